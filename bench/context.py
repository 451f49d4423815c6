"""What every measured part is given: the programs, the display's environment, fresh
directories to start in, the number of runs and the notes of the table."""
import os
import sys

from harness.scratch import Scratch
from harness.state import storage_settings

# The settings-mode start asks for this height only after the history replay and the
# settings have been done, so reaching it is the end of the page's start-up (see
# docs/PERFORMANCE.md); the floor's page asks for the same change from its first script.
READY_HEIGHT = 595


class Context:
    def __init__(self, build, program, runs):
        self.build = os.path.abspath(build)
        self.program = os.path.abspath(program or os.path.join(self.build, "murmel"))
        self.floor = os.path.join(self.build, "bench", "murmel_floor")
        self.xwatch = os.path.join(self.build, "bench", "murmel_xwatch")
        self.save_bench = os.path.join(self.build, "bench", "murmel_save_bench")
        for path in (self.program, self.floor, self.xwatch, self.save_bench):
            if not os.access(path, os.X_OK):
                sys.exit(f"bench: {path} is missing; build the bench_programs target first")
        try:
            self.storage = storage_settings(self.build)
        except LookupError as error:
            sys.exit(f"bench: {error}")
        self.runs = runs
        self.scratch = Scratch("murmel-bench-")
        self.notes = []
        self.env = None  # the display's, once it runs
        self.scale = None  # the history scale's medians, for the chart

    def run_dir(self, name, state=None, storage_dir=False):
        """A fresh directory for one start, holding the storage file where murmel looks for it:
        "lstr.strg" in the current directory, or "gui/lstr.strg" below a storage directory."""
        return str(self.scratch.fresh(name, state, storage_dir, self.storage))

    def settings_start(self, directory):
        """Settings mode needs a launch variable, which only counts after the four positional
        arguments; the storage directory is the fourth."""
        return [self.program, "default", "0", "0", directory, "settings=1"]

    def check_loaded(self, directory, what):
        """A storage file the program refused is set aside; such a run measured no history."""
        for _, _, files in os.walk(directory):
            if any(".damaged" in f for f in files):
                self.notes.append(f"{what}: the storage file was refused, so the run had no history")
                return False
        return True


def alternating(runs, turn):
    """(run, order) for each of RUNS runs: the programs of TURN in their order, then in the
    reverse order at the next run, so that neither always goes first (a warm cache, a busy
    moment of the machine)."""
    for i in range(runs):
        yield i, list(turn) if i % 2 == 0 else list(reversed(turn))
