"""The real murmel binary on a private X server with openbox, driven with xdotool and wmctrl.

Every program is started from this pytest process (one parent), so the instance toggle leaves
the copies of one test alone; only the toggle tests start a copy from another parent.
"""
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest
from Xlib import X
from Xlib import display as xdisplay

from harness.display import Display, have_display_tools  # noqa: E402
from harness.patience import PATIENCE  # noqa: E402
from harness.stand_in import StandIn  # noqa: E402

TIMEOUT = PATIENCE  # seconds for anything to show up; polled, so a healthy run never waits this long


def wait_for(probe, timeout=TIMEOUT, interval=0.05):
    """Polls `probe` until it returns something true; returns that, or the last value on timeout."""
    deadline = time.monotonic() + timeout
    value = probe()
    while not value and time.monotonic() < deadline:
        time.sleep(interval)
        value = probe()
    return value


def binary():
    build = os.environ.get("MURMEL_BUILD_DIR")
    if not build:
        pytest.fail("MURMEL_BUILD_DIR is not set (run the tests through ctest)")
    path = Path(build) / "murmel"
    if not path.is_file():
        pytest.fail(f"{path} has not been built")
    return path


def processes():
    """(pid, name, parent pid, state, owner uid) of every process that can be read."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
            uid = stat.parent.stat().st_uid
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        found.append((int(stat.parent.name), text[text.index("(") + 1:text.rindex(")")],
                      int(fields[1]), fields[0], uid))
    return found


def children_named(pid, prefix):
    return [p[0] for p in processes() if p[2] == pid and p[1].startswith(prefix)]


def foreign_instances():
    """Running processes named murmel whose parent is not this process: the toggle would close them.

    Besides copies started elsewhere, these are a running copy's own children in the moment
    between fork and exec (WebKit's helper processes, a browser being launched), which still
    bear its name; a start in that moment would close the copy.
    """
    table = processes()
    # A copy that an installed launcher started by this process runs as the launcher's child.
    launchers = {pid for pid, name, parent, state, uid in table if name == "murmel-popup" and parent == os.getpid()}
    return [pid for pid, name, parent, state, uid in table
            if name == "murmel" and state != "Z" and uid == os.getuid() and parent != os.getpid()
            and parent not in launchers]


# --- the display ---------------------------------------------------------------------------

@pytest.fixture(scope="session")
def display():
    if not have_display_tools():
        pytest.fail("Xvfb, openbox, xdotool and wmctrl are needed (scripts/install-deps test)")
    d = Display(window_manager=True)
    yield d
    d.stop()


class Program:
    """One started murmel process."""

    def __init__(self, desktop, args, cwd, env):
        self.desktop = desktop
        self.args = args
        self.proc = subprocess.Popen([str(binary()), *args], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @property
    def pid(self):
        return self.proc.pid

    def window(self, timeout=TIMEOUT):
        """The id of this process's window titled exactly "Murmel"."""
        found = wait_for(lambda: self.desktop.windows_of(self.pid), timeout)
        assert found, f"murmel {self.args} showed no window (exit status {self.proc.poll()})"
        # Its web helpers started (each a child that bears murmel's name until it has exec'd),
        # so a start that follows cannot mistake one of them for another copy.
        wait_for(lambda: children_named(self.pid, "WebKitWebProc") and children_named(self.pid, "WebKitNetwor")
                 and not children_named(self.pid, "murmel"), timeout)
        return found[0]

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        pytest.fail(f"murmel {self.args} still runs after {timeout}s")

    def stderr(self):
        return self.proc.stderr.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()


class Desktop:
    """The display plus what the tests ask of it; starts programs and ends them afterwards."""

    def __init__(self, display, root):
        self.display = display
        self.root = root
        self.cwd = root / "cwd"
        self.cwd.mkdir()
        self.opened_log = root / "opened.txt"
        self.env = display.env(**self._browser_env(root))
        self.programs = []

    def _browser_env(self, root):
        # A default browser for http and https that only writes down what it was asked to open,
        # and the switches of WebKit's memory polling and renderer when it was handed one.
        data, config, cache = root / "data", root / "config", root / "cache"
        (data / "applications").mkdir(parents=True)
        config.mkdir()
        cache.mkdir()
        browser = root / "browser"
        switches = "".join(f"${{{name}+ with {name}=${name}}}"
                           for name in ("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "WEBKIT_DISABLE_DMABUF_RENDERER"))
        # It writes down the activation tokens it was handed as well (a launch gives it its own).
        tokens = "".join(f"${{{name}+ with {name}=${name}}}" for name in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"))
        browser.write_text(f'#!/bin/sh\nprintf "%s%s%s\\n" "$1" "{switches}" "{tokens}"'
                           f' >> "{self.opened_log}"\n')
        browser.chmod(0o755)
        (data / "applications" / "murmel-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\n"
            f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            "x-scheme-handler/http=murmel-test-browser.desktop\n"
            "x-scheme-handler/https=murmel-test-browser.desktop\n")
        return {"XDG_DATA_HOME": str(data), "XDG_CONFIG_HOME": str(config),
                "XDG_CACHE_HOME": str(cache), "LANG": "C.UTF-8"}

    def start(self, *args, cwd=None, env=None):
        others = [] if wait_for(lambda: not foreign_instances()) else foreign_instances()
        if others:
            pytest.fail(f"murmel runs outside these tests (pids {others}); its toggle would interfere")
        program = Program(self, list(args), cwd or self.cwd, env or self.env)
        self.programs.append(program)
        return program

    def toggle(self):
        """Starts murmel once more from another parent, as a second click on the launcher does:
        it closes the running copy and exits. Returns the finished run (output captured)."""
        # The command after it keeps sh from exec'ing murmel, so sh stays the new copy's parent.
        return subprocess.run(["sh", "-c", '"$0"; exit $?', str(binary())], cwd=self.cwd,
                              env=self.env, capture_output=True, timeout=TIMEOUT)

    def run(self, command, **kwargs):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, **kwargs)

    def move_pointer(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        assert wait_for(lambda: self.pointer() == (x, y)), "the pointer did not move"

    def pointer(self):
        out = self.run(["xdotool", "getmouselocation", "--shell"]).stdout
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values.get("X", -1)), int(values.get("Y", -1))

    def windows_of(self, pid):
        out = self.run(["wmctrl", "-lp"]).stdout
        found = []
        for line in out.splitlines():
            parts = line.split(None, 4)
            if len(parts) == 5 and parts[2] == str(pid) and parts[4] == "Murmel":
                found.append(parts[0])
        return found

    def titled_murmel(self):
        out = self.run(["wmctrl", "-l"]).stdout
        return [line.split()[0] for line in out.splitlines()
                if len(line.split(None, 3)) == 4 and line.split(None, 3)[3] == "Murmel"]

    def geometry(self, window):
        """(x, y, width, height, depth) of the window's client area, in root coordinates."""
        out = self.run(["xwininfo", "-id", window]).stdout
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"), field("Depth"))

    def window_pixels(self, window):
        """The window's client area as the screen shows it: (left, top, width, BGRX bytes), the
        bytes row by row, four a pixel (24-bit TrueColor: blue, green, red, unused)."""
        left, top, width, height, _ = self.geometry(window)
        connection = xdisplay.Display(self.env["DISPLAY"])
        try:
            data = connection.screen().root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            connection.close()
        return left, top, width, bytes(data)

    def frame_extents(self, window):
        """The window manager's frame (left, right, top, bottom), or None before it has set one."""
        out = self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout
        numbers = re.findall(r"-?\d+", out.split("=", 1)[1]) if "=" in out else []
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else None

    def close(self, window, how):
        if how == "wmctrl":
            self.run(["wmctrl", "-i", "-c", window], check=True)
        else:
            # openbox closes the active window, so the key waits until that is the popup (an
            # activation can be lost while the window manager is still busy with the window).
            assert wait_for(lambda: self.activate(window)), "the popup did not become the active window"
            # Through XTEST, as a keyboard would: openbox takes its shortcuts only from there.
            self.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)

    def activate(self, window):
        """Asks for window to be the active one; True once it is."""
        self.run(["xdotool", "windowactivate", "--sync", window], timeout=TIMEOUT)
        active = self.run(["xdotool", "getactivewindow"]).stdout.strip()
        return active.isdigit() and int(active) == int(window, 0)

    def opened(self):
        return self.opened_log.read_text().splitlines() if self.opened_log.exists() else []

    def finish(self):
        for program in self.programs:
            program.stop()


@pytest.fixture
def desktop(display, tmp_path):
    d = Desktop(display, tmp_path)
    yield d
    d.finish()


# --- a stand-in for the model service on loopback ------------------------------------------

@pytest.fixture
def model_service():
    """Answers every generateContent request with its `answer`; keeps the requests it saw."""
    service = StandIn(answer="Hello.")
    yield service
    service.stop()
