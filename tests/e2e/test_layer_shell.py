"""The popup where the compositor offers the layer shell: under sway (wlroots) and KWin (KDE
Plasma), where it is a layer surface.

Sway runs on its X11 backend in a private Xvfb, with the pixman renderer: headless sway's seat
has no pointer and no keyboard (one case runs there, the popup without a pointer), while the
X11 backend gives the seat both (xdotool types through Xvfb; `seat - cursor set` moves the
pointer). What the compositor shows is read back from it: its frames through the screencopy
protocol (grim), its windows from `swaymsg -t get_tree` (sway 1.7 reports no layer surfaces
there). A bar along the bottom reserves PANEL pixels, as a desktop panel does.

KWin runs on its X11 backend in a private Xvfb too (a pointer and a keyboard), and on its
virtual backend (`kwin_wayland --virtual`, no input devices) for the popup without a pointer,
each on a private session bus; what it holds is read with a KWin script loaded through
org.kde.kwin.Scripting, which prints each window's place, size, layer, decoration and focus to
KWin's log. A small layer-shell client (GTK, through gtk-layer-shell's introspection data) is
the panel that reserves PANEL pixels along its bottom.

Neither compositor runs as root (sway refuses to; KWin's binary carries a file capability that
a container may not grant, and a copy without it starts as an ordinary user), so as root the
compositors and every copy of murmel run as an ordinary user made for them; the programs are
copied where that user may read them.
"""
import grp
import itertools
import json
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
from harness.helper_process import stop_process
from harness.portal import BUS_CONFIG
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


class Compositor:
    """A scratch folder for the compositor's user: its runtime directory, a home whose gui/
    holds the stored state, and the program with its desktop module."""

    def __init__(self, root, uid, gid):
        self.root, self.uid, self.gid = root, uid, gid
        self.runtime = root / "runtime"
        self.home = root / "home"
        for folder in (self.runtime, self.home, self.home / "gui", root / "bin"):
            folder.mkdir(mode=0o700)
        for name in ("murmel", "murmel-desktop.so"):
            shutil.copy2(binary().parent / name, root / "bin" / name)
        self.program = root / "bin" / "murmel"
        self.base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home), "LANG": "C.UTF-8",
                     "XDG_RUNTIME_DIR": str(self.runtime)}

    def own(self):
        for path in [self.root, *self.root.rglob("*")]:
            os.chown(path, self.uid, self.gid)

    def as_user(self, command):
        if os.geteuid() != 0:
            return command
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", *command]

    def run(self, command, **kwargs):
        return subprocess.run(self.as_user(command), env=self.env, capture_output=True, timeout=TIMEOUT, **kwargs)

    def start_xvfb(self):
        """An X server of the output's size for the compositor's X11 backend, whose pointer and
        keyboard become the compositor's seat; xdotool drives them."""
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(self.as_user(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                                   "-screen", "0", f"{OUTPUT[0]}x{OUTPUT[1]}x24"]),
                                     env=self.base, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.x_display = ":" + pipe.readline().strip()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env={"DISPLAY": self.x_display}, check=True, timeout=TIMEOUT)

    def keys(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)


class Sway(Compositor):
    """Sway on its X11 backend in a private Xvfb, or with headless=True on its headless backend
    (no input devices at all)."""

    def __init__(self, root, uid, gid, headless=False):
        super().__init__(root, uid, gid)
        (root / "sway.conf").write_text(
            f"output * resolution {OUTPUT[0]}x{OUTPUT[1]}\n"
            "default_border none\nfocus_follows_mouse no\n"
            f"bar {{\n  position bottom\n  height {PANEL}\n  tray_output none\n}}\n")
        self.own()
        base = self.base
        self.xvfb = None
        backend = {"WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "1", "WLR_LIBINPUT_NO_DEVICES": "1"}
        if not headless:
            self.start_xvfb()
            backend = {"DISPLAY": self.x_display, "WLR_BACKENDS": "x11", "WLR_X11_OUTPUTS": "1"}
        self.log = open(root / "sway.log", "wb")
        self.sway = subprocess.Popen(self.as_user(["sway", "-c", str(root / "sway.conf")]),
                                     env={**base, **backend, "WLR_RENDERER": "pixman"},
                                     stdout=self.log, stderr=subprocess.STDOUT)
        up = wait_for(lambda: (self.runtime / "wayland-1").exists() and list(self.runtime.glob("sway-ipc.*.sock")))
        if not up:
            self.stop()
            pytest.fail(f"sway did not come up: {(root / 'sway.log').read_text(errors='replace')[-2000:]}")
        self.env = {**base, "WAYLAND_DISPLAY": "wayland-1", "SWAYSOCK": str(up[0]), "GDK_BACKEND": "wayland",
                    "NO_AT_BRIDGE": "1"}
        # The bar has taken its place once the frame shows it.
        assert wait_for(lambda: self.pixel(OUTPUT[0] // 2, OUTPUT[1] - 1) != BACKGROUND), "the bar did not show"

    def cursor(self, x, y):
        self.run(["swaymsg", "seat", "-", "cursor", "set", str(x), str(y)], check=True)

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
            if proc is not None:
                stop_process(proc)
        self.log.close()


def running_sway(headless):
    for tool in ("sway", "swaymsg", "swaybar", "grim", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed (scripts/install-deps test)")
    uid, gid = ordinary_user()
    root = Path(tempfile.mkdtemp(prefix="murmel-sway-"))
    os.chmod(root, 0o755)
    compositor = Sway(root, uid, gid, headless)
    yield compositor
    compositor.stop()
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def sway():
    yield from running_sway(headless=False)


class Copy:
    """One start of murmel as the compositor's user, from this process or from `sh` (another
    parent, as a second press of the key)."""

    def __init__(self, compositor, args, shell=False):
        command = [str(compositor.program), *args]
        if shell:
            command = ["sh", "-c", '"$0" "$@"; exit $?', *command]
        self.proc = subprocess.Popen(compositor.as_user(command), cwd=compositor.home, env=compositor.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait(self):
        return self.proc.wait(TIMEOUT)

    def stderr(self):
        """What it wrote on standard error; read once it has ended."""
        return self.proc.stderr.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


class Starts:
    """The copies a case starts on a compositor, each with the stored state it is given; all
    ended afterwards, and the stored state removed."""

    def __init__(self, compositor):
        self.compositor = compositor
        self.copies = []

    def __call__(self, x, y, *variables, shell=False, state=None):
        stored = self.compositor.home / "gui" / "lstr.strg"
        if state is not None:
            write_state(stored, state)
            os.chown(stored, self.compositor.uid, self.compositor.gid)
        self.copies.append(Copy(self.compositor, ["light", x, y, str(self.compositor.home), *variables], shell))
        return self.copies[-1]

    def finish(self):
        for copy in self.copies:
            copy.stop()
        (self.compositor.home / "gui" / "lstr.strg").unlink(missing_ok=True)


@pytest.fixture
def start(sway):
    starts = Starts(sway)
    yield starts
    starts.finish()
    # Each case starts from a desktop without a popup.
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


def test_a_given_position_is_kept_even_partly_off_the_output(sway, start):
    start("100", "0")
    # Left edge at -230: what shows of it is its right 270 pixels.
    assert settled(sway, (0, 0, 270)) == (0, 0, 270)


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
    assert copy.stderr() == ""


def listening(compositor):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(compositor.runtime / "murmel" / "ready"))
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


def test_headless_sway_without_a_pointer_centres_the_popup_and_keeps_a_given_position(tmp_path):
    """Headless sway's seat has no pointer: the transparent surface is entered by none, and the
    popup is centred above the bar once the bounded wait is over."""
    for compositor in running_sway(headless=True):
        starts = Starts(compositor)
        try:
            assert compositor.run(["swaymsg", "-t", "get_seats"]).stdout.count(b'"capabilities": 0') == 1
            centred = starts("0", "0", state={"chatHistory": TALL_HISTORY, "settings": {"model": "m"}})
            want = ((OUTPUT[0] - 500) // 2, (USABLE[1] - 800) // 2, 500)
            assert settled(compositor, want) == want
            centred.stop()
            starts("600", "400")
            assert settled(compositor, (270, 400, 500)) == (270, 400, 500)
        finally:
            starts.finish()


# --- KWin ------------------------------------------------------------------------------------

# A panel as desktops have one: a layer surface along the bottom that reserves its height.
PANEL_CLIENT = f"""
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GtkLayerShell", "0.1")
from gi.repository import Gtk, GtkLayerShell
window = Gtk.Window()
GtkLayerShell.init_for_window(window)
GtkLayerShell.set_namespace(window, "murmel-test-panel")
for edge in (GtkLayerShell.Edge.BOTTOM, GtkLayerShell.Edge.LEFT, GtkLayerShell.Edge.RIGHT):
    GtkLayerShell.set_anchor(window, edge, True)
GtkLayerShell.set_exclusive_zone(window, {PANEL})
window.set_size_request(-1, {PANEL})
window.add(Gtk.Label(label="panel"))
window.show_all()
Gtk.main()
"""

# Prints each window KWin manages, tagged with the run's token.
WINDOWS_SCRIPT = """
const windows = workspace.clientList();
for (let i = 0; i < windows.length; ++i) {
  const w = windows[i];
  const g = w.frameGeometry;
  print("murmel-windows %s " + JSON.stringify({pid: w.pid, class: String(w.resourceClass), x: g.x, y: g.y,
    width: g.width, height: g.height, layer: w.layer, decorated: !w.noBorder, active: w.active,
    shown: !w.minimized && !w.hidden}));
}
print("murmel-windows %s end");
"""

CLOSE_SCRIPT = """
const windows = workspace.clientList();
for (let i = 0; i < windows.length; ++i) if (String(windows[i].resourceClass) == "murmel") windows[i].closeWindow();
"""

# KWin's layers, as its scripts name them: toplevels are in the normal layer, a layer surface of
# the layer shell's top layer is above them.
KWIN_NORMAL_LAYER = 2
KWIN_ABOVE_LAYER = 4


class KWin(Compositor):
    """KWin on its X11 backend in a private Xvfb (a pointer and a keyboard), or with
    virtual=True on its virtual backend (no input devices)."""

    def __init__(self, root, uid, gid, virtual=False):
        super().__init__(root, uid, gid)
        self.xvfb = None
        # The binary by its own name (its platform plugin insists), without the file capability.
        (root / "kwin").mkdir()
        shutil.copy(shutil.which("kwin_wayland"), root / "kwin" / "kwin_wayland")
        (root / "bus").mkdir()
        (root / "bus.conf").write_text(BUS_CONFIG % (root / "bus"))
        (root / "panel.py").write_text(PANEL_CLIENT)
        self.own()
        self.bus = subprocess.Popen(self.as_user(["dbus-daemon", "--nofork", "--print-address", "--config-file",
                                                  str(root / "bus.conf")]),
                                    env=self.base, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        self.env = {**self.base, "DBUS_SESSION_BUS_ADDRESS": address, "WAYLAND_DISPLAY": "murmel-kwin",
                    "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"}
        self.log_path = root / "kwin.log"
        self.log = open(self.log_path, "wb")
        backend = ["--virtual"]
        if not virtual:
            self.start_xvfb()
            backend = ["--x11-display", self.x_display]
        self.kwin = subprocess.Popen(
            self.as_user([str(root / "kwin" / "kwin_wayland"), *backend, "--no-lockscreen", "--socket",
                          "murmel-kwin", "--width", str(OUTPUT[0]), "--height", str(OUTPUT[1])]),
            env={**self.env, "QT_LOGGING_RULES": "kwin_scripting.debug=true"}, stdout=self.log,
            stderr=subprocess.STDOUT)
        self.panel = None
        self.tokens = itertools.count()
        if not address or not wait_for(lambda: (self.runtime / "murmel-kwin").exists() and self.scripting()):
            self.stop()
            pytest.fail(f"KWin did not come up: {self.log_path.read_text(errors='replace')[-2000:]}")
        self.panel = subprocess.Popen(self.as_user(["/usr/bin/python3", str(root / "panel.py")]), env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: self.panel_shown()), "the panel did not show"

    def scripting(self):
        """Whether KWin's scripting answers (its object is there a little before its interface)."""
        return self.call("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", "string:none").returncode == 0

    def call(self, path, method, *args):
        return self.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", path, method, *args])

    def script(self, text):
        """Runs a KWin script; returns its token."""
        token = str(next(self.tokens))
        path = self.root / f"script-{token}.js"
        path.write_text(text.replace("%s", token))
        os.chown(path, self.uid, self.gid)
        name = f"murmel-{token}"
        loaded = self.call("/Scripting", "org.kde.kwin.Scripting.loadScript", f"string:{path}", f"string:{name}")
        assert loaded.returncode == 0, loaded.stderr
        script_id = loaded.stdout.split()[-1].decode()
        self.call(f"/{script_id}", "org.kde.kwin.Script.run")
        self.call("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{name}")
        return token

    def windows(self):
        """Every window KWin manages, as its script sees it (a dict each)."""
        token = self.script(WINDOWS_SCRIPT)
        tag = f"murmel-windows {token} "
        ended = wait_for(lambda: tag + "end" in self.log_path.read_text(errors="replace"))
        assert ended, "the KWin script printed nothing"
        return [json.loads(line.split(tag, 1)[1]) for line in self.log_path.read_text(errors="replace").splitlines()
                if tag in line and not line.endswith(tag + "end")]

    def popups(self):
        return [w for w in self.windows() if w["class"] == "murmel" and w["shown"]]

    def panel_shown(self):
        return [w for w in self.windows() if w["height"] == PANEL and w["y"] == OUTPUT[1] - PANEL]

    def close_popup(self):
        self.script(CLOSE_SCRIPT)

    def stop(self):
        for proc in (self.panel, self.kwin, self.bus, self.xvfb):
            if proc is not None:
                stop_process(proc)
        self.log.close()


def running_kwin(virtual):
    for tool in ("kwin_wayland", "dbus-daemon", "dbus-send", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed (scripts/install-deps test)")
    uid, gid = ordinary_user()
    root = Path(tempfile.mkdtemp(prefix="murmel-kwin-"))
    os.chmod(root, 0o755)
    compositor = KWin(root, uid, gid, virtual)
    yield compositor
    compositor.stop()
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def kwin():
    yield from running_kwin(virtual=False)


@pytest.fixture(scope="module")
def virtual_kwin():
    yield from running_kwin(virtual=True)


def starts_on(kwin):
    starts = Starts(kwin)
    yield starts
    starts.finish()
    assert wait_for(lambda: not kwin.popups()), "a popup stayed on the output"


@pytest.fixture
def kwin_start(kwin):
    yield from starts_on(kwin)


@pytest.fixture
def virtual_kwin_start(virtual_kwin):
    yield from starts_on(virtual_kwin)


def kwin_settled(kwin, want):
    """The one popup shown, once its place and size are `want` (x, y, width, height) or the wait is over."""
    def place():
        popups = kwin.popups()
        return (popups[0]["x"], popups[0]["y"], popups[0]["width"], popups[0]["height"]) if len(popups) == 1 else popups
    found = wait_for(lambda: place() == want)
    return want if found else place()


def test_kwin_keeps_the_given_position_above_windows_and_typing_reaches_it(kwin, kwin_start, model_service):
    copy = kwin_start("600", "400", "apiBase=" + model_service.base,
                      state={"chatHistory": [], "settings": {"model": "m", "apiKey": "k"}})
    assert kwin_settled(kwin, (270, 400, 500, 250)) == (270, 400, 500, 250)
    (popup,) = kwin.popups()
    assert (popup["layer"], popup["decorated"], popup["active"]) == (KWIN_ABOVE_LAYER, False, True)
    kwin.type("hello")
    kwin.keys("Return")
    assert wait_for(lambda: [r.question for r in model_service.requests if r.question]) == ["hello"]
    # The compositor's close ends it as the window manager's close does.
    kwin.close_popup()
    assert copy.wait() == 0
    assert copy.stderr() == ""


# pointer, tall history, where the popup's top left corner ends up
@pytest.mark.parametrize("pointer, tall, want", [
    ((640, 500), True, (740, 184)),            # grows upward rather than over the panel
    ((1270, 10), False, (670, 10)),            # no room on the right: left of the pointer
    ((300, 1010), False, (400, 734)),          # on the panel itself
], ids=["middle-tall", "top-right", "on-the-panel"])
def test_kwin_popup_at_the_pointer_stays_in_the_usable_area(kwin, kwin_start, pointer, tall, want):
    kwin.xdotool("mousemove", str(pointer[0]), str(pointer[1]))
    kwin_start("0", "0", state={"chatHistory": TALL_HISTORY if tall else [], "settings": {"model": "m"}})
    size = (500, 800 if tall else 250)
    assert kwin_settled(kwin, (*want, *size)) == (*want, *size)


def test_kwin_without_a_pointer_centres_the_popup_above_the_panel(virtual_kwin, virtual_kwin_start):
    virtual_kwin_start("0", "0", state={"chatHistory": TALL_HISTORY, "settings": {"model": "m"}})
    # Grown to its tallest: still centred in the usable area, over no part of the panel.
    want = ((OUTPUT[0] - 500) // 2, (USABLE[1] - 800) // 2, 500, 800)
    assert kwin_settled(virtual_kwin, want) == want


def test_kwin_toggle_and_open_instantly(kwin, kwin_start):
    settings = {"model": "m", "apiKey": "k", "theme": "", "keepReady": True}
    first = kwin_start("600", "400")
    assert wait_for(lambda: kwin.popups())
    assert kwin_start("600", "400", shell=True).wait() == 1
    assert first.wait() == -signal.SIGKILL

    kwin.xdotool("mousemove", "640", "500")
    kept = kwin_start("0", "0", state={"chatHistory": [], "settings": settings})
    assert kwin_settled(kwin, (740, 500, 500, 250)) == (740, 500, 500, 250)
    assert wait_for(lambda: listening(kwin)), "the copy kept ready does not listen"
    assert kwin_start("0", "0", shell=True).wait() == 1
    assert wait_for(lambda: not kwin.popups()), "the popup was not hidden"
    kwin.xdotool("mousemove", "1270", "10")
    assert kwin_start("0", "0", shell=True).wait() == 0
    assert kwin_settled(kwin, (670, 10, 500, 250)) == (670, 10, 500, 250)
    assert kwin.popups()[0]["active"]
    # Escape hides it again, and the copy waits on.
    kwin.keys("Escape")
    assert wait_for(lambda: not kwin.popups()), "Escape did not hide the popup"
    assert kept.proc.poll() is None


def test_kwin_pop_out_makes_an_ordinary_window(kwin, kwin_start):
    kwin_start("600", "400", "settings=1", state={"chatHistory": [], "settings": {"model": "m"}})
    popups = wait_for(lambda: [p for p in kwin.popups() if p["decorated"]])
    assert popups, kwin.windows()
    assert (len(kwin.popups()), popups[0]["layer"], popups[0]["active"]) == (1, KWIN_NORMAL_LAYER, True)


def test_the_selected_text_is_offered_under_wayland(sway, start, model_service):
    # Another program's selection, set through the compositor's own protocol.
    owner = subprocess.Popen(sway.as_user(["wl-copy", "--primary", "--foreground", "Words from Wayland"]),
                             env=sway.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: sway.run(["wl-paste", "--primary", "--no-newline"]).stdout == b"Words from Wayland")
        state = {"chatHistory": [], "settings": {"model": "m", "apiKey": "k"}}
        start("600", "400", "apiBase=" + model_service.base, state=state)
        assert settled(sway, (270, 400, 500)) == (270, 400, 500)
        # The page hears of it some time after the popup shows; Alt+1 does nothing before.
        deadline = time.monotonic() + TIMEOUT
        while not model_service.generate_requests() and time.monotonic() < deadline:
            sway.keys("alt+1")
            wait_for(lambda: model_service.generate_requests(), timeout=0.3)
        assert [r.question for r in model_service.generate_requests()] == ["> Words from Wayland\n\nExplain this text."]
    finally:
        stop_process(owner)
