"""Scratch directories for runs of the program, laid out as it looks for its storage file:
"lstr.strg" in the current directory, or "gui/lstr.strg" below a storage directory given as
the fourth launch argument."""
import shutil
import tempfile
from pathlib import Path

from harness.state import write_state

STORAGE_NAME = "lstr.strg"


def storage_path(directory, storage_dir=False):
    """Where a run in DIRECTORY (or with DIRECTORY as its storage directory) keeps its state."""
    return Path(directory, "gui", STORAGE_NAME) if storage_dir else Path(directory, STORAGE_NAME)


def prepare(directory, state=None, storage_dir=False, settings=None):
    """Makes DIRECTORY ready for a run: its "gui" folder, and STATE (an object or a JSON text)
    stored where the run will read it, if one is given. Returns the storage file's path."""
    Path(directory, "gui").mkdir(parents=True, exist_ok=True)
    path = storage_path(directory, storage_dir)
    if state is not None:
        write_state(path, state, settings)
    return path


class Scratch:
    """One temporary tree for many runs, each in a fresh directory of its own; remove() (or
    leaving a with block) deletes it all."""

    def __init__(self, prefix="murmel-"):
        self.root = Path(tempfile.mkdtemp(prefix=prefix))

    def fresh(self, name, state=None, storage_dir=False, settings=None):
        """An empty directory NAME (whatever an earlier run left there is gone), prepared as
        prepare() does; returns its path."""
        directory = self.root / name
        shutil.rmtree(directory, ignore_errors=True)
        prepare(directory, state, storage_dir, settings)
        return directory

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
