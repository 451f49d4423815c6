"""A copy kept ready: with "Open instantly" on, closing the popup only hides it, and the next
start has it shown again (or hidden, when it is showing) instead of starting afresh; a copy that
is gone, hung or another user's is never waited for, and with the setting off nothing changes."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest
from Xlib import X
from Xlib import display as xdisplay

from conftest import TIMEOUT, binary, children_named, wait_for
from harness.portal import SessionBus
from harness.scratch import prepare
from harness.shortcuts_portal import ShortcutsPortal
from harness.state import exchange, read_state

SETTINGS = {"apiKey": "k", "model": "gemini-1.0-pro", "theme": "", "keepReady": True}
OTHER_UID = 64123


@pytest.fixture
def ready(desktop, model_service, tmp_path):
    """The desktop with a private runtime directory, and the launch every start uses."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    desktop.env = dict(desktop.env, XDG_RUNTIME_DIR=str(runtime))
    desktop.socket = runtime / "murmel" / "ready"
    desktop.launch = ["default", "0", "0", ".", "apiBase=" + model_service.base]
    return desktop


def waiting(desktop, settings=SETTINGS, history=()):
    """A copy started with SETTINGS, its window shown and its page loaded."""
    prepare(desktop.cwd, {"chatHistory": list(history), "settings": settings}, storage_dir=True)
    program = desktop.start(*desktop.launch)
    window = program.window()
    if settings.get("keepReady"):
        assert wait_for(lambda: listening(desktop)), "the copy kept ready does not listen"
    return program, window


def start_again(desktop, *args, env=None):
    """A start from another parent (as a second press of the key), run to its end."""
    launch = list(args) if args else desktop.launch
    return subprocess.run(["sh", "-c", '"$0" "$@"; exit $?', str(binary()), *launch], cwd=desktop.cwd,
                          env=env or desktop.env, capture_output=True, timeout=TIMEOUT)


def start_in_background(desktop, *args, env=None, user=None, program=None):
    """A start from another parent that goes on running; returns (sh process, murmel's pid)."""
    command = ["sh", "-c", '"$0" "$@"; exit $?', str(program or binary()), *(args or desktop.launch)]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    shell = subprocess.Popen(command, cwd=desktop.cwd if user is None else env["HOME"], env=env or desktop.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = wait_for(lambda: children_named(shell.pid, "murmel"))
    assert pid, "the start did not run murmel"
    return shell, pid[0]


def escape(desktop, window):
    """Escape, through XTEST as a keyboard would, into the focused popup."""
    desktop.run(["xdotool", "windowactivate", "--sync", window], timeout=TIMEOUT)
    desktop.run(["xdotool", "key", "Escape"], check=True)


def listening(desktop):
    """Whether a copy answers the door now (a socket left by a killed copy does not)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(desktop.socket))
            return True
        except OSError:
            return False


def viewable(desktop, window):
    connection = xdisplay.Display(desktop.env["DISPLAY"])
    try:
        return connection.create_resource_object("window", int(window, 16)).get_attributes().map_state == X.IsViewable
    finally:
        connection.close()


def shown_at(desktop, window, x, y):
    """Waits until WINDOW is on screen with its client area's top left at (x, y)."""
    return wait_for(lambda: viewable(desktop, window) and desktop.geometry(window)[:2] == (x, y))


def test_shown_hidden_and_shown_again_where_the_pointer_is(ready, model_service):
    ready.move_pointer(300, 300)
    program, window = waiting(ready)
    assert shown_at(ready, window, 400, 300)

    # Escape with nothing to stop closes the popup: hidden, the copy and its page alive.
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window)), "Escape did not hide the popup"
    assert program.proc.poll() is None

    ready.move_pointer(500, 200)
    assert start_again(ready).returncode == 0
    assert shown_at(ready, window, 600, 200), "the second show is not beside the pointer"

    # A start while it shows hides it, as the toggle closes a running copy.
    assert start_again(ready).returncode == 1
    assert wait_for(lambda: not viewable(ready, window))
    assert program.proc.poll() is None

    ready.move_pointer(600, 400)
    again = start_again(ready)
    assert (again.returncode, again.stdout, again.stderr) == (0, b"", b"")
    assert shown_at(ready, window, 700, 400)

    # Typed at once into the question field, answered and saved.
    model_service.answer = "Third time."
    ready.run(["xdotool", "type", "--delay", "12", "after the third show"], check=True)
    ready.run(["xdotool", "key", "Return"], check=True)
    asked = wait_for(lambda: model_service.generate_requests())
    assert [r.question for r in asked] == ["after the third show"]
    stored = ready.cwd / "gui" / "lstr.strg"
    assert wait_for(lambda: json.loads(read_state(stored))["chatHistory"] == exchange("after the third show", "Third time."))

    # The window manager's close hides it too; the page stays as it was.
    ready.close(window, "wmctrl")
    assert wait_for(lambda: not viewable(ready, window))
    assert program.proc.poll() is None
    # The position arguments of a later start place it as they place a fresh one.
    launch = list(ready.launch)
    launch[1:3] = ["900", "300"]
    assert start_again(ready, *launch).returncode == 0
    assert shown_at(ready, window, 570, 300)
    # And Escape still closes it as the first time.
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    assert program.proc.poll() is None

    # The start that a waiting copy answers loads no toolkit (the dynamic loader's own list).
    traced = start_again(ready, env=dict(ready.env, LD_DEBUG="files"))
    assert traced.returncode == 0
    loaded = re.findall(r"file=(\S+) \[0\];\s+needed by", traced.stderr.decode())
    assert "libcrypto.so.3" in loaded and not [f for f in loaded if "gtk" in f or "webkit" in f or "secret" in f], loaded
    assert shown_at(ready, window, 700, 400)


class Dripper:
    """A caller of this user that sends one byte of a request every 90 ms, as long as the
    waiting copy keeps its connection open (at most a request's length and some)."""

    def __init__(self, path, gap=0.09):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))
        self.sent = 0
        self.first = threading.Event()
        self.thread = threading.Thread(target=self._drip, args=(gap,), daemon=True)
        self.thread.start()

    def _drip(self, gap):
        request = b"show pointer " + b"a" * 300
        try:
            for byte in request:
                self.sock.send(bytes([byte]))
                self.sent += 1
                self.first.set()
                time.sleep(gap)
        except OSError:
            pass  # hung up on by the copy
        finally:
            self.first.set()

    def finish(self):
        self.thread.join(timeout=60)
        self.sock.close()
        return self.sent


def test_slow_callers_hold_up_no_start(ready):
    program, window = waiting(ready)
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    # Several callers at once: three that dribble and one that says nothing at all.
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.connect(str(ready.socket))
    drippers = [Dripper(ready.socket) for _ in range(3)]
    for dripper in drippers:
        dripper.first.wait(timeout=TIMEOUT)
    # Answered within the start's 300 ms: shown by the same copy, which lives on.
    again = start_again(ready)
    assert (again.returncode, again.stderr) == (0, b"")
    assert wait_for(lambda: viewable(ready, window))
    assert program.proc.poll() is None
    assert ready.windows_of(program.pid) == [window]
    # Each slow caller was hung up on long before its line could have ended (one deadline per
    # request, not per byte), and so was the silent one.
    sent = [dripper.finish() for dripper in drippers]
    assert all(0 < count < 40 for count in sent), sent
    silent.settimeout(TIMEOUT)
    assert silent.recv(16) == b""
    silent.close()
    # Still kept ready: the next start hides it.
    assert start_again(ready).returncode == 1
    assert wait_for(lambda: not viewable(ready, window))
    assert program.proc.poll() is None


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGSTOP], ids=["killed", "hung"])
def test_a_gone_or_hung_copy_is_replaced_by_a_fresh_start(ready, signal_number):
    program, window = waiting(ready)
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    os.kill(program.pid, signal_number)

    shell, fresh = start_in_background(ready)
    assert program.wait() == -signal.SIGKILL
    assert wait_for(lambda: ready.windows_of(fresh)), "no fresh popup after the waiting copy was replaced"
    assert shell.poll() is None
    # The fresh copy is the one that now waits.
    assert wait_for(lambda: listening(ready))
    assert start_again(ready).returncode == 1
    assert shell.poll() is None
    shell.kill()
    shell.wait()
    os.kill(fresh, signal.SIGKILL)


def test_a_start_the_page_cannot_take_ends_the_waiting_copy(ready):
    program, window = waiting(ready)
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    shell, fresh = start_in_background(ready, *ready.launch, "settings=1")
    assert program.wait() == 0
    assert wait_for(lambda: ready.windows_of(fresh))
    assert shell.poll() is None
    shell.kill()
    shell.wait()
    os.kill(fresh, signal.SIGKILL)


def test_with_the_setting_off_the_toggle_is_as_before(ready):
    settings = {k: v for k, v in SETTINGS.items() if k != "keepReady"}
    program, window = waiting(ready, settings)
    second = start_again(ready)
    assert (second.returncode, second.stdout, second.stderr) == (1, b"", b"")
    assert program.wait() == -signal.SIGKILL
    assert not ready.socket.exists()


def test_turned_off_the_copy_ends_when_its_popup_closes(ready):
    ready.launch = [*ready.launch, "settings=1"]
    program, window = waiting(ready)
    # The settings open with the key field focused; the checkbox is seven Tabs on (past the
    # key's show button, the help link, the theme, width and model lists and the instructions),
    # and the engine hears of the change at once.
    keys = ["xdotool", "key", "--clearmodifiers", "--delay", "30"]
    ready.run([*keys, *["Tab"] * 7, "space"], check=True)
    assert wait_for(lambda: not listening(ready)), "the copy still waits with the setting off"
    # Saved with the others when the view is left (its button is eight Tabs back).
    ready.run([*keys, *["shift+Tab"] * 8, "Return"], check=True)
    stored = ready.cwd / "gui" / "lstr.strg"
    assert wait_for(lambda: json.loads(read_state(stored))["settings"]["keepReady"] is False)
    assert program.proc.poll() is None
    ready.close(window, "wmctrl")
    assert program.wait() == 0
    assert not ready.socket.exists()
    # The next start is a fresh one, and the toggle closes it as before.
    again, fresh = start_in_background(ready)
    assert wait_for(lambda: ready.windows_of(fresh))
    assert start_again(ready).returncode == 1
    assert again.wait(timeout=TIMEOUT) == 128 + signal.SIGKILL  # its shell reports the kill


def polls_memory(pid):
    """Whether the engine runs WebKit's thread that reads the system's memory figures every
    few seconds ("MemoryPressureMonitor", cut to the 15 characters a thread name keeps)."""
    names = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass  # a thread that ended meanwhile
    return "PressureMonitor" in names


@pytest.mark.parametrize("keep_ready", [True, False], ids=["kept ready", "setting off"])
def test_a_copy_kept_ready_has_webkits_memory_polling_off_and_its_browser_not(ready, keep_ready):
    prepare(ready.cwd, {"chatHistory": [], "settings": dict(SETTINGS, keepReady=keep_ready)}, storage_dir=True)
    program = ready.start(*ready.launch, "settings=1")
    program.window()
    # The help link, next after the key field the settings open with and its show button. Once
    # the browser has it, the web context (which starts the thread) was made long before.
    ready.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", "Tab", "Tab", "Return"], check=True)
    assert wait_for(lambda: ready.opened()) == ["https://ai.google.dev/gemini-api/docs/api-key"]
    assert polls_memory(program.pid) is not keep_ready


@pytest.fixture
def other_user(tmp_path):
    """A home of its own for a user id no account has, removed afterwards."""
    if os.geteuid() != 0:
        pytest.skip("needs root to start a copy as another user")
    home = Path(tempfile.mkdtemp(prefix="murmel-other-"))
    for sub in ("runtime", "data", "config", "cache", "gui", "bin"):
        (home / sub).mkdir()
    # Their own copy of the program and its desktop module: the build tree may lie below a
    # folder only we may enter (a checkout in root's home).
    programs = [home / "bin" / "murmel", home / "bin" / "murmel-desktop.so"]
    for program in programs:
        shutil.copy2(binary().parent / program.name, program)
    (home / "runtime").chmod(0o700)
    for path in [home, *home.iterdir(), *programs]:
        os.chown(path, OTHER_UID, OTHER_UID)
    yield home
    shutil.rmtree(home, ignore_errors=True)


def test_another_user_cannot_reach_the_waiting_copy(ready, other_user):
    program, window = waiting(ready)
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    # Even pointed at this user's runtime directory, the other user's start cannot use it: it
    # starts a popup of its own and this one stays hidden.
    env = dict(ready.env, HOME=str(other_user), XDG_DATA_HOME=str(other_user / "data"),
               XDG_CONFIG_HOME=str(other_user / "config"), XDG_CACHE_HOME=str(other_user / "cache"))
    shell, theirs = start_in_background(ready, "default", "0", "0", str(other_user), env=env, user=OTHER_UID,
                                        program=other_user / "bin" / "murmel")
    assert wait_for(lambda: ready.windows_of(theirs)), "the other user's start opened no popup"
    assert program.proc.poll() is None and not viewable(ready, window)
    shell.kill()
    shell.wait()
    os.kill(theirs, signal.SIGKILL)


def startup_id(desktop, window):
    """The window's _NET_STARTUP_ID, or None."""
    out = desktop.run(["xprop", "-id", window, "_NET_STARTUP_ID"]).stdout
    found = re.search(r'= "(.*)"', out)
    return found.group(1) if found else None


def test_the_start_token_reaches_the_window_and_no_link_opened_from_it(ready):
    # A launcher's token (here X11's form) is the window's, on a fresh start and when a waiting
    # copy is shown by a later start; the browser a link opens never gets it.
    first, second = "murmel-test-1_TIME1000", "murmel-test-2_TIME2000"
    prepare(ready.cwd, {"chatHistory": [], "settings": SETTINGS}, storage_dir=True)
    program = ready.start(*ready.launch, "settings=1", env=dict(ready.env, DESKTOP_STARTUP_ID=first))
    window = program.window()
    assert wait_for(lambda: startup_id(ready, window)) == first
    assert wait_for(lambda: listening(ready))
    ready.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", "Tab", "Tab", "Return"], check=True)
    opened = wait_for(lambda: ready.opened())
    assert opened and opened[0].startswith("https://ai.google.dev/") and first not in opened[0], opened

    ready.close(window, "wmctrl")
    assert wait_for(lambda: not viewable(ready, window))
    shown = start_again(ready, *ready.launch, "settings=1",
                        env=dict(ready.env, XDG_ACTIVATION_TOKEN="bad token", DESKTOP_STARTUP_ID=second))
    assert shown.returncode == 0, shown.stderr
    assert wait_for(lambda: viewable(ready, window) and startup_id(ready, window) == second), startup_id(ready, window)


@pytest.fixture
def bus():
    b = SessionBus()
    yield b
    b.stop()


class ErrorLines:
    """What a running program has written on standard error so far, read without blocking."""

    def __init__(self, program):
        self.pipe = program.proc.stderr
        os.set_blocking(self.pipe.fileno(), False)
        self.text = b""

    def lines(self):
        try:
            while chunk := os.read(self.pipe.fileno(), 65536):
                self.text += chunk
        except BlockingIOError:
            pass
        return self.text.decode("utf-8", "replace").splitlines()


def test_the_desktops_shortcut_shows_and_hides_the_copy_kept_ready(ready, bus):
    with ShortcutsPortal(bus) as portal:
        ready.env = dict(ready.env, **bus.env())
        program, window = waiting(ready)
        errors = ErrorLines(program)
        # Registered as the installed desktop file first, then one shortcut in a session of its own.
        assert portal.wait_for_call("Register")[0] == "org.murmel.Murmel"
        session_options = portal.wait_for_call("CreateSession")[0]
        session, shortcuts, parent, _ = portal.wait_for_call("BindShortcuts")
        assert session.endswith("/" + session_options["session_handle_token"])
        assert shortcuts == [["toggle", {"description": "Show or hide murmel", "preferred_trigger": "CTRL+ALT+m"}]]
        # All on one connection, on which the registration came first.
        assert [c["call"] for c in portal.calls[:3]] == ["Register", "CreateSession", "BindShortcuts"]
        assert len({c["sender"] for c in portal.calls[:3]}) == 1

        # Each press toggles as a launcher start does; a press's activation token is the window's.
        portal.activate("portal-token_TIME3000")
        assert wait_for(lambda: not viewable(ready, window)), "the press did not hide the popup"
        portal.activate("portal-token_TIME4000")
        assert wait_for(lambda: viewable(ready, window) and startup_id(ready, window) == "portal-token_TIME4000")
        portal.activate(None)
        assert wait_for(lambda: not viewable(ready, window))
        # And a launcher start still shows it.
        assert start_again(ready).returncode == 0
        assert wait_for(lambda: viewable(ready, window))
        assert program.proc.poll() is None
        assert errors.lines() == []


@pytest.mark.parametrize("mode, registry", [("refuse", True), ("silent", True), ("answer", False)],
                         ids=["refusing", "never answering", "before the registry"])
def test_a_portal_that_refuses_or_hangs_costs_nothing_but_one_line(ready, bus, mode, registry):
    with ShortcutsPortal(bus, mode=mode, registry=registry) as portal:
        ready.env = dict(ready.env, **bus.env())
        program, window = waiting(ready)
        errors = ErrorLines(program)
        # Without the registry the call fails at once, and the session is asked all the same.
        portal.wait_for_call({"refuse": "CreateSession", "silent": "Register", "answer": "BindShortcuts"}[mode])
        # The popup goes on as without a portal, during the wait and after it.
        escape(ready, window)
        assert wait_for(lambda: not viewable(ready, window))
        assert start_again(ready).returncode == 0
        assert wait_for(lambda: viewable(ready, window))
        if mode != "answer":
            assert wait_for(lambda: errors.lines()), "the failure was not said"
        assert start_again(ready).returncode == 1
        assert wait_for(lambda: not viewable(ready, window))
        assert program.proc.poll() is None
        lines = errors.lines()
        if mode == "answer":
            assert lines == []
        else:
            assert len(lines) == 1 and "shortcut portal" in lines[0], lines


def test_a_long_conversation_hidden_and_shown_again_is_all_there(ready, model_service):
    # Hidden, the page lets go of its older boxes and builds them again on show: the next
    # question goes out with the whole conversation before it, and is saved after it.
    history = [entry for n in range(150) for entry in exchange(f"question {n}", f"answer {n}\n\n" + "line\n\n" * (n % 4))]
    program, window = waiting(ready, history=history)
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    assert start_again(ready).returncode == 0
    assert wait_for(lambda: viewable(ready, window))
    escape(ready, window)
    assert wait_for(lambda: not viewable(ready, window))
    assert start_again(ready).returncode == 0
    assert wait_for(lambda: viewable(ready, window))

    model_service.answer = "Still here."
    ready.run(["xdotool", "type", "--delay", "12", "after hiding"], check=True)
    ready.run(["xdotool", "key", "Return"], check=True)
    asked = wait_for(lambda: model_service.generate_requests())
    sent = [(c["role"], c["parts"][0]["text"]) for c in asked[0].json["contents"]]
    assert sent == [(e["role"], e["parts"][0]["text"]) for e in history] + [("user", "after hiding")]
    stored = ready.cwd / "gui" / "lstr.strg"
    assert wait_for(lambda: json.loads(read_state(stored))["chatHistory"] == history + exchange("after hiding", "Still here."))
    assert program.proc.poll() is None
