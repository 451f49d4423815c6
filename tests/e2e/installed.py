"""An installation of this build into a scratch prefix, and murmel started through its launcher."""
import os
import signal
import subprocess
from pathlib import Path

from conftest import Program, binary, processes, wait_for

DESKTOP_ID = "org.murmel.Murmel"


def install(prefix, destdir=None):
    """`cmake --install` of this build to `prefix` (below `destdir` when given); returns the root."""
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = str(destdir)
    # One component, so cmake writes its list of files apart from the one of a real install.
    subprocess.run(["cmake", "--install", str(binary().parent), "--prefix", str(prefix),
                    "--component", "Unspecified"], env=env, check=True, capture_output=True)
    return Path(str(destdir) + str(prefix)) if destdir else Path(prefix)


class Launched(Program):
    """murmel started through the launcher, which runs it as its child; `proc` is the launcher."""

    # Not through Program.__init__, which starts the build's own copy.
    def __init__(self, desktop, launcher, args, env):
        self.desktop = desktop
        self.args = [str(launcher), *args]
        self.proc = subprocess.Popen(self.args, cwd=env["HOME"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._program = None
        desktop.programs.append(self)

    @property
    def pid(self):
        """The program's own process (its window bears it), once the launcher has started it."""
        if self._program is None:
            found = wait_for(lambda: [pid for pid, name, parent, *_ in processes()
                                      if parent == self.proc.pid and name == "murmel"])
            ended = self.proc.poll()
            said = self.proc.stderr.read().decode(errors="replace") if ended is not None else ""
            assert found, f"the launcher started no murmel (exit status {ended}): {said}"
            self._program = found[0]
        return self._program

    def stop(self):
        """Ends the program first: a launcher ended by SIGKILL passes nothing on."""
        if self.proc.poll() is None:
            for pid, name, parent, *_ in processes():
                if parent == self.proc.pid and name == "murmel":
                    os.kill(pid, signal.SIGKILL)
        super().stop()
