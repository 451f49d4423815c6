"""The popup under sway (a wlroots compositor), where it is a layer surface.

Sway runs on its X11 backend in a private Xvfb, with the pixman renderer: headless sway's seat
has no pointer and no keyboard, so nothing could enter or type into the popup there, while the
X11 backend gives the seat both (xdotool types through Xvfb; `seat - cursor set` moves the
pointer). What the compositor shows is read back from it: its frames through the screencopy
protocol (grim), its windows from `swaymsg -t get_tree` (sway 1.7 reports no layer surfaces
there). A bar along the bottom reserves PANEL pixels, as a desktop panel does. Sway refuses to
run as root, so as root the compositor and every copy of murmel run as an ordinary user made
for them; the program and its desktop module are copied where that user may read them.
"""
import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import TIMEOUT, binary, wait_for
from harness.state import history_of, write_state

USER = "murmel-wayland"
OUTPUT = (1280, 1024)
PANEL = 40
USABLE = (OUTPUT[0], OUTPUT[1] - PANEL)
BACKGROUND = (63, 63, 63)  # sway's own background without a wallpaper client

TALL_HISTORY = history_of(*[(f"Question {n}", "An answer of a few lines.\n\n" * 4) for n in range(12)])


def ordinary_user():
    """(uid, gid) to run the compositor as: ours, or as root a system user made once for it."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, grp.getgrnam(USER).gr_gid


class Sway:
    def __init__(self, root, uid, gid):
        self.root, self.uid, self.gid = root, uid, gid
        self.runtime = root / "runtime"
        self.home = root / "home"
        for folder in (self.runtime, self.home, self.home / "gui", root / "bin"):
            folder.mkdir(mode=0o700)
        for name in ("murmel", "murmel-desktop.so"):
            shutil.copy2(binary().parent / name, root / "bin" / name)
        self.program = root / "bin" / "murmel"
        (root / "sway.conf").write_text(
            f"output * resolution {OUTPUT[0]}x{OUTPUT[1]}\n"
            "default_border none\nfocus_follows_mouse no\n"
            f"bar {{\n  position bottom\n  height {PANEL}\n  tray_output none\n}}\n")
        for path in [root, *root.rglob("*")]:
            os.chown(path, uid, gid)
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home), "LANG": "C.UTF-8",
                "XDG_RUNTIME_DIR": str(self.runtime)}
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(self.as_user(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                                   "-screen", "0", f"{OUTPUT[0]}x{OUTPUT[1]}x24"]),
                                     env=base, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.x_display = ":" + pipe.readline().strip()
        self.log = open(root / "sway.log", "wb")
        self.sway = subprocess.Popen(self.as_user(["sway", "-c", str(root / "sway.conf")]),
                                     env={**base, "DISPLAY": self.x_display, "WLR_BACKENDS": "x11",
                                          "WLR_RENDERER": "pixman", "WLR_X11_OUTPUTS": "1"},
                                     stdout=self.log, stderr=subprocess.STDOUT)
        up = wait_for(lambda: (self.runtime / "wayland-1").exists() and list(self.runtime.glob("sway-ipc.*.sock")))
        if not up:
            self.stop()
            pytest.fail(f"sway did not come up: {(root / 'sway.log').read_text(errors='replace')[-2000:]}")
        self.env = {**base, "WAYLAND_DISPLAY": "wayland-1", "SWAYSOCK": str(up[0]), "GDK_BACKEND": "wayland",
                    "NO_AT_BRIDGE": "1"}
        # The bar has taken its place once the frame shows it.
        assert wait_for(lambda: self.pixel(OUTPUT[0] // 2, OUTPUT[1] - 1) != BACKGROUND), "the bar did not show"

    def as_user(self, command):
        if os.geteuid() != 0:
            return command
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", *command]

    def run(self, command, **kwargs):
        return subprocess.run(self.as_user(command), env=self.env, capture_output=True, timeout=TIMEOUT, **kwargs)

    def cursor(self, x, y):
        self.run(["swaymsg", "seat", "-", "cursor", "set", str(x), str(y)], check=True)

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], env={"DISPLAY": self.x_display}, check=True,
                       timeout=TIMEOUT)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], env={"DISPLAY": self.x_display}, check=True,
                       timeout=TIMEOUT)

    def frame(self):
        """What the output shows now: (width, rows of (r, g, b))."""
        data = self.run(["grim", "-t", "ppm", "-"]).stdout
        fields = data.split(maxsplit=4)
        width, height = int(fields[1]), int(fields[2])
        return width, height, fields[4][-width * height * 3:]

    def pixel(self, x, y):
        width, height, pixels = self.frame()
        return tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def popup_rect(self):
        """(left, top, width) of what is painted over the background above the bar, or None."""
        width, height, pixels = self.frame()
        bg = bytes(BACKGROUND)
        rows = [y for y in range(USABLE[1]) if pixels[y * width * 3:(y + 1) * width * 3] != bg * width]
        if not rows:
            return None
        top = rows[0]
        line = pixels[top * width * 3:(top + 1) * width * 3]
        painted = [x for x in range(width) if line[x * 3:x * 3 + 3] != bg]
        return painted[0], top, painted[-1] + 1 - painted[0]

    def views(self):
        """The toplevels in sway's tree: (pid, name, rect) each."""
        import json
        tree = json.loads(self.run(["swaymsg", "-t", "get_tree"]).stdout)
        found = []

        def walk(node):
            if node.get("pid"):
                r = node["rect"]
                found.append((node["pid"], node.get("name"), (r["x"], r["y"], r["width"], r["height"])))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def stop(self):
        for proc in (self.sway, self.xvfb):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()


@pytest.fixture(scope="module")
def sway():
    for tool in ("sway", "swaymsg", "swaybar", "grim", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed (scripts/install-deps test)")
    uid, gid = ordinary_user()
    root = Path(tempfile.mkdtemp(prefix="murmel-sway-"))
    os.chmod(root, 0o755)
    compositor = Sway(root, uid, gid)
    yield compositor
    compositor.stop()
    shutil.rmtree(root, ignore_errors=True)


class Copy:
    """One start of murmel as the compositor's user, from this process or from `sh` (another
    parent, as a second press of the key)."""

    def __init__(self, sway, args, shell=False):
        command = [str(sway.program), *args]
        if shell:
            command = ["sh", "-c", '"$0" "$@"; exit $?', *command]
        self.proc = subprocess.Popen(sway.as_user(command), cwd=sway.home, env=sway.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait(self):
        return self.proc.wait(TIMEOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


@pytest.fixture
def start(sway):
    copies = []

    def begin(x, y, *variables, shell=False, state=None):
        if state is not None:
            write_state(sway.home / "gui" / "lstr.strg", state)
            os.chown(sway.home / "gui" / "lstr.strg", sway.uid, sway.gid)
        copies.append(Copy(sway, ["light", x, y, str(sway.home), *variables], shell))
        return copies[-1]
    yield begin
    for copy in copies:
        copy.stop()
    # Each case starts from a desktop without a popup.
    (sway.home / "gui" / "lstr.strg").unlink(missing_ok=True)
    assert wait_for(lambda: sway.popup_rect() is None), "a popup stayed on the output"


def settled(sway, want):
    found = wait_for(lambda: sway.popup_rect() == want)
    return want if found else sway.popup_rect()


def test_the_given_position_is_kept_and_typing_reaches_the_popup(sway, start, model_service):
    state = {"chatHistory": [], "settings": {"model": "m", "apiKey": "k"}}
    copy = start("600", "400", "apiBase=" + model_service.base, state=state)
    assert settled(sway, (270, 400, 500)) == (270, 400, 500)
    # No click first: the popup has the keyboard as soon as it shows.
    sway.type("hello")
    sway.keys("Return")
    assert wait_for(lambda: [r.question for r in model_service.requests if r.question]) == ["hello"]
    assert copy.proc.poll() is None


# pointer, tall history, where the popup's top left corner ends up
@pytest.mark.parametrize("pointer, tall, want", [
    ((640, 500), False, (740, 500)),
    ((640, 500), True, (740, 184)),            # grows upward rather than over the bar
    ((1279, 0), False, (679, 0)),              # no room on the right: left of the pointer
    ((0, 983), False, (100, 733)),             # just above the bar: above the pointer
    ((300, 1010), False, (400, 734)),          # on the bar itself
    ((1270, 1010), True, (670, 184)),
], ids=["middle", "middle-tall", "top-right", "bottom-left", "on-the-bar", "bottom-right-tall"])
def test_the_popup_at_the_pointer_stays_in_the_usable_area(sway, start, pointer, tall, want):
    sway.cursor(*pointer)
    start("0", "0", state={"chatHistory": TALL_HISTORY if tall else [], "settings": {"model": "m"}})
    assert settled(sway, (*want, 500)) == (*want, 500)


def test_a_second_start_closes_the_popup(sway, start):
    first = start("600", "400")
    assert settled(sway, (270, 400, 500)) == (270, 400, 500)
    second = start("600", "400", shell=True)
    assert second.wait() == 1
    assert first.wait() == -signal.SIGKILL
    assert wait_for(lambda: sway.popup_rect() is None)


def test_escape_closes_the_popup(sway, start):
    copy = start("600", "400", state={"chatHistory": [], "settings": {"model": "m"}})
    assert settled(sway, (270, 400, 500)) == (270, 400, 500)
    sway.keys("Escape")
    assert copy.wait() == 0


def listening(sway):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(sway.runtime / "murmel" / "ready"))
            return True
        except OSError:
            return False


def test_open_instantly_hides_and_shows_the_same_popup_at_the_pointer(sway, start):
    settings = {"model": "m", "apiKey": "k", "theme": "", "keepReady": True}
    sway.cursor(640, 500)
    kept = start("0", "0", state={"chatHistory": [], "settings": settings})
    assert settled(sway, (740, 500, 500)) == (740, 500, 500)
    assert wait_for(lambda: listening(sway)), "the copy kept ready does not listen"

    assert start("0", "0", shell=True).wait() == 1
    assert wait_for(lambda: sway.popup_rect() is None), "the popup was not hidden"
    assert kept.proc.poll() is None

    sway.cursor(1279, 0)
    assert start("0", "0", shell=True).wait() == 0
    assert settled(sway, (679, 0, 500)) == (679, 0, 500)
    # Shown again with the keyboard: Escape hides it, and the copy waits on.
    sway.keys("Escape")
    assert wait_for(lambda: sway.popup_rect() is None), "Escape did not hide the popup"
    assert kept.proc.poll() is None


def test_popping_out_makes_an_ordinary_window(sway, start):
    copy = start("600", "400", "settings=1", state={"chatHistory": [], "settings": {"model": "m"}})
    # A toplevel of the copy's in sway's tree, tiled over the usable area as windows are.
    views = wait_for(lambda: [v for v in sway.views() if v[0] == copy.proc.pid or v[1] == "Murmel"])
    assert views and views[0][1] == "Murmel", sway.views()
    assert views[0][2] == (0, 0, *USABLE)
