"""An installation of this build into a scratch prefix, and murmel started through its launcher."""
import os
import subprocess
from pathlib import Path

from conftest import Program, binary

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
    """murmel started through the launcher, which exec's it: the process is the program."""

    # Not through Program.__init__, which starts the build's own copy.
    def __init__(self, desktop, launcher, args, env):
        self.desktop = desktop
        self.args = [str(launcher), *args]
        self.proc = subprocess.Popen(self.args, cwd=env["HOME"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        desktop.programs.append(self)
