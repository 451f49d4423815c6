"""The real program under a headless Wayland compositor (weston's headless backend).

The compositor writes every request of its clients to its log (the "proto" scope); that log is
how these tests see the window. Headless weston has no seat: no pointer and no keyboard, so
nothing can be typed or clicked here, and GTK (in murmel and in its web process) complains
during its own start-up that there is no seat to take a keyboard from; those lines are GTK's,
not the program's, and are the only ones allowed.
"""
import os
import re
import shutil
import signal
import subprocess

import pytest

from conftest import TIMEOUT, Program, binary, children_named, wait_for
from harness.helper_process import stop_process
from harness.state import write_state

SEATLESS = re.compile(r"^\((murmel|WebKitWebProcess):\d+\): Gdk-CRITICAL \*\*: [\d:.]+: "
                      r"gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed$")


class Weston:
    def __init__(self, root):
        self.runtime = root / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.log = root / "weston.log"
        self.socket = "murmel-test"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DISPLAY", "DBUS"))}
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", "--idle-time=0",
             "--no-config", f"--log={self.log}", "--logger-scopes=log,proto"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The lock file is taken before the socket listens; the log names the shell once it runs.
        up = wait_for(lambda: (self.runtime / self.socket).exists() and "weston-desktop-shell"
                      in self.log.read_text(errors="replace"))
        if not up:
            self.stop()
            pytest.fail(f"weston did not come up: {self.log.read_text(errors='replace')[-2000:]}")
        self.env = {**env, "WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1",
                    "LANG": "C.UTF-8"}

    def requests_of_window(self, title):
        """The requests logged by the client that set this window title, oldest first."""
        text = self.log.read_text(errors="replace")
        found = re.search(rf'client (0x[0-9a-f]+) rq xdg_toplevel@\d+\.set_title\("{re.escape(title)}"\)', text)
        if not found:
            return []
        return re.findall(rf"client {found.group(1)} rq (.*)$", text, re.M)

    def geometries(self, title):
        return [tuple(int(n) for n in m.group(1).split(", ")) for r in self.requests_of_window(title)
                if (m := re.match(r"xdg_surface@\d+\.set_window_geometry\((.*)\)$", r))]

    def stop(self):
        stop_process(self.proc)


@pytest.fixture
def weston(tmp_path):
    if not shutil.which("weston"):
        pytest.fail("weston is needed (scripts/install-deps test)")
    compositor = Weston(tmp_path)
    yield compositor
    compositor.stop()


@pytest.fixture
def started(tmp_path):
    programs = []

    def start(env, *args):
        cwd = tmp_path / "cwd"
        cwd.mkdir(exist_ok=True)
        programs.append(Program(None, list(args), cwd, env))
        return programs[-1]
    yield start
    for program in programs:
        program.stop()


def own_lines(program):
    """What the program printed besides GTK's complaints about the seat; read once it ended."""
    return [line for line in program.stderr().splitlines() if line and not SEATLESS.match(line)]


def test_the_popup_pops_out_and_a_second_start_closes_it(weston, started, tmp_path):
    program = started(weston.env, "default", "0", "0", ".", "settings=1")
    web = wait_for(lambda: children_named(program.pid, "WebKitWebProc"))
    assert len(web) == 1, "no web process under murmel"
    # Opened at its start size, undecorated; then the page's "popout=" and "resize=" reach it:
    # the client-side title bar on top of the 595 that the settings view asks for.
    assert wait_for(lambda: weston.geometries("Murmel")[:1] == [(0, 0, 500, 250)]), weston.geometries("Murmel")
    assert wait_for(lambda: [g for g in weston.geometries("Murmel") if g[2] == 500 and g[3] > 595]), \
        weston.geometries("Murmel")
    assert children_named(program.pid, "WebKitWebProc") == web, "the web process did not stay"

    # From another parent: the running copy is closed, the new one ends with 1 before any window.
    second = subprocess.run(["sh", "-c", '"$0"; exit $?', str(binary())], env=weston.env,
                            cwd=tmp_path / "cwd", capture_output=True, timeout=TIMEOUT)
    assert (second.returncode, second.stdout, second.stderr) == (1, b"", b"")
    assert program.wait() == -signal.SIGKILL
    assert own_lines(program) == []


# An answer tall enough for the window to grow when it is replayed.
EARLIER = [{"role": "user", "parts": [{"text": "Hi"}]},
           {"role": "model", "parts": [{"text": "Hello.\n\nHow can I help?\n\n- with words\n- with code\n- with lists"}]}]


@pytest.mark.parametrize("position", [("0", "0"), ("1000", "40")])
def test_the_page_replays_and_the_web_process_stays(weston, started, tmp_path, position):
    (tmp_path / "cwd" / "gui").mkdir(parents=True)
    write_state(tmp_path / "cwd" / "gui" / "lstr.strg",
                {"chatHistory": EARLIER, "settings": {"model": "gemini-1.0-pro", "apiKey": "k"}})
    program = started(weston.env, "default", *position, ".")
    web = wait_for(lambda: children_named(program.pid, "WebKitWebProc"))
    assert web, "no web process under murmel"
    # The replayed exchange asks for its height: the page's scripts ran in the web process.
    assert wait_for(lambda: [g for g in weston.geometries("Murmel") if g[3] != 250]), weston.geometries("Murmel")
    assert children_named(program.pid, "WebKitWebProc") == web and program.proc.poll() is None
    program.proc.kill()
    program.proc.wait()
    # Placement at the pointer and at given positions alike: xdg-shell has no request that
    # places a toplevel, so the compositor's log cannot show where the window was asked to go;
    # what shows is that neither form stops or troubles the start.
    assert own_lines(program) == []
