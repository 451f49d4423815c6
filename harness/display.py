"""A private X server (Xvfb) and, when asked, a window manager for tests that need a display."""
import os
import shlex
import shutil
import subprocess
import tempfile
import time

from harness.helper_process import stop_process
from harness.patience import PATIENCE


class Display:
    """Starts Xvfb on a free display number (-displayfd) and optionally openbox; stop() ends both."""

    def __init__(self, window_manager=False, size="1280x1024x24"):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.wm = None
        self._scratch = None
        if window_manager:
            # openbox runs its start-up command once it has started up in full. A window mapped
            # before then can be lost to it (never managed, never mapped) although it already
            # answers as the window manager.
            self._scratch = tempfile.mkdtemp(prefix="murmel-display-")
            started = os.path.join(self._scratch, "started")
            self.wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(started)],
                                       env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_for_wm(started)
            self._settle_keyboard()

    def env(self, **extra):
        """The environment for a client of this display: no D-Bus session, no accessibility bus."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
        env.update(DISPLAY=self.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    def _wait_for_wm(self, started, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.wm.poll() is None:
            if os.path.exists(started) and subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("openbox did not start")

    def _settle_keyboard(self):
        # The first key a test sends through XTEST switches the server's keyboard to XTEST's
        # device, and every client hears that the keyboard map changed: openbox drops its key
        # bindings and takes them again, and a shortcut pressed in between reaches the focused
        # window instead (about one alt+F4 in a hundred was lost). So one key now, before any
        # client is there to take it, and then a round trip through openbox, which handles its
        # events in order: once it has changed the number of desktops there and back, it has
        # reloaded its bindings.
        subprocess.run(["xdotool", "key", "shift"], env=self.env(), check=True, capture_output=True)
        count = self._desktops()
        for wanted in (count + 1, count):
            subprocess.run(["wmctrl", "-n", str(wanted)], env=self.env(), check=True, capture_output=True)
            deadline = time.monotonic() + PATIENCE
            while self._desktops() != wanted:
                if time.monotonic() > deadline:
                    raise RuntimeError("openbox did not take the number of desktops")
                time.sleep(0.01)

    def _desktops(self):
        out = subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], env=self.env(), capture_output=True,
                             text=True).stdout
        return int(out.rsplit("=", 1)[1]) if "=" in out else 0

    def stop(self):
        for proc in (self.wm, self.xvfb):
            stop_process(proc)
        if self._scratch:
            shutil.rmtree(self._scratch, ignore_errors=True)


def have_display_tools():
    return all(shutil.which(t) for t in ("Xvfb", "openbox", "xdotool", "wmctrl"))
