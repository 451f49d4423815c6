"""A private X server (Xvfb) and, when asked, a window manager for tests that need a display."""
import os
import shlex
import shutil
import subprocess
import tempfile
import time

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

    def stop(self):
        for proc in (self.wm, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self._scratch:
            shutil.rmtree(self._scratch, ignore_errors=True)


def have_display_tools():
    return all(shutil.which(t) for t in ("Xvfb", "openbox", "xdotool", "wmctrl"))
