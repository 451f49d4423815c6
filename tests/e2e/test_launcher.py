"""The installed launcher on the test X server: where the state and the catalogues are found,
and the second start that closes the popup."""
import json
import os
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import TIMEOUT, binary, processes, wait_for
from installed import Launched, install
from harness.state import read_state, write_state


@pytest.fixture
def launcher(tmp_path):
    # Another prefix than the one configured: the launcher finds the program beside itself.
    return install(tmp_path / "prefix") / "bin" / "murmel-popup"


def user_env(desktop, tmp_path, **extra):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    return {**desktop.env, "HOME": str(home), **extra}


def pixels(desktop, window):
    return desktop.window_pixels(window)[3]


def test_conversation_lands_in_the_data_directory_and_a_second_start_closes_it(
        desktop, model_service, launcher, tmp_path):
    env = user_env(desktop, tmp_path)
    data = tmp_path / "data" / "murmel"
    assert env["XDG_DATA_HOME"] == str(data.parent)
    program = Launched(desktop, launcher, ["apiBase=" + model_service.base], env)
    window = program.window()
    assert (data / "gui").stat().st_mode & 0o777 == 0o700
    assert os.readlink(data / "locales") == str(launcher.parent / ".." / "share" / "murmel" / "locales")

    # From the same long-lived process, as a key binding, a panel or a launcher daemon starts
    # every copy: the launcher's own child is the new copy, so the toggle closes the first.
    popup = program.pid
    second = subprocess.run([str(launcher)], env=env, cwd=env["HOME"], capture_output=True, timeout=TIMEOUT)
    assert (second.returncode, second.stdout, second.stderr) == (1, b"", b"")
    # The toggle's SIGKILL is how a popup ends: the first launcher ends with status 0, so the
    # shell or make that started it reports nothing.
    assert program.wait() == 0
    assert wait_for(lambda: not desktop.titled_murmel()), "a Murmel window is still open"
    assert desktop.windows_of(popup) == []
    assert not any(pid == popup for pid, *_ in processes())

    # With a key in the state it finds there, a question asked is answered and saved there.
    storage = data / "gui" / "lstr.strg"
    write_state(storage, {"chatHistory": [], "settings": {"apiKey": "k"}})
    program = Launched(desktop, launcher, ["apiBase=" + model_service.base], env)
    window = program.window()
    painted(desktop, window)  # the page's script has run, so the chat field has the focus
    desktop.run(["xdotool", "type", "--delay", "20", "Hello there"], check=True)
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    state = wait_for(lambda: (lambda s: s if s["chatHistory"] else None)(json.loads(read_state(storage))))
    assert state, "the answer was not saved"
    assert state["chatHistory"] == [{"role": "user", "parts": [{"text": "Hello there"}]},
                                    {"role": "model", "parts": [{"text": model_service.answer}]}]
    assert os.listdir(env["HOME"]) == [], "something was written to the home directory"


def test_signals_reach_the_program_and_its_status_comes_back(desktop, launcher, tmp_path):
    # SIGINT and SIGQUIT cannot reach a script's background command: they arrive as SIGTERM.
    for sent, ended_by in [(signal.SIGTERM, signal.SIGTERM), (signal.SIGHUP, signal.SIGHUP),
                           (signal.SIGINT, signal.SIGTERM)]:
        program = Launched(desktop, launcher, [], user_env(desktop, tmp_path))
        program.window()
        popup = program.pid
        program.proc.send_signal(sent)
        assert program.wait() == -ended_by, sent
        assert wait_for(lambda: not any(pid == popup for pid, *_ in processes())), f"murmel outlived {sent!r}"
    # Without a display the program ends with status 1, and so does the launcher.
    env = user_env(desktop, tmp_path)
    del env["DISPLAY"]
    done = subprocess.run([str(launcher)], env=env, cwd=env["HOME"], capture_output=True, timeout=TIMEOUT)
    assert done.returncode == 1 and b"Failed to initialize gtk backend" in done.stderr


def without_display(launcher, env):
    env = {name: value for name, value in env.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([str(launcher)], env=env, cwd=env["HOME"], capture_output=True, timeout=TIMEOUT)


def test_the_launcher_links_the_catalogues_and_leaves_what_is_not_its_own(desktop, launcher, tmp_path):
    ours = str(launcher.parent / ".." / "share" / "murmel" / "locales")
    moved = "/an/old/prefix/bin/../share/murmel/locales"
    # What stands at DATA/murmel/locales before the start, and what is there after it.
    rows = [
        ("nothing", None, ("link", ours)),
        ("a link of a moved installation", ("link", moved), ("link", ours)),
        ("a dangling link of this one", ("link", ours), ("link", ours)),
        ("a link of the user's own", ("link", "/srv/my-catalogues"), ("link", "/srv/my-catalogues")),
        ("a file of the user's", ("file", "notes"), ("file", "notes")),
        ("a folder of the user's", ("folder", "de"), ("folder", "de")),
    ]
    for n, (what, before, after) in enumerate(rows):
        data = tmp_path / f"row{n}" / "murmel"
        place = data / "locales"
        data.mkdir(parents=True)
        if before and before[0] == "link":
            place.symlink_to(before[1])
        elif before and before[0] == "file":
            place.write_text(before[1])
        elif before:
            (place / before[1]).mkdir(parents=True)
        if what == "a dangling link of this one":
            (launcher.parent / ".." / "share" / "murmel" / "locales").rename(tmp_path / "away")
        try:
            assert without_display(launcher, user_env(desktop, tmp_path, XDG_DATA_HOME=str(data.parent))).returncode == 1
        finally:
            if what == "a dangling link of this one":
                (tmp_path / "away").rename(launcher.parent / ".." / "share" / "murmel" / "locales")
        if after[0] == "link":
            assert os.readlink(place) == after[1], what
        elif after[0] == "file":
            assert place.read_text() == after[1], what
        else:
            assert not place.is_symlink() and os.listdir(place) == [after[1]], what
        assert (data / "gui").is_dir(), what


def test_a_relative_xdg_data_home_is_ignored(desktop, launcher, tmp_path):
    env = user_env(desktop, tmp_path, XDG_DATA_HOME="relative/data")
    assert without_display(launcher, env).returncode == 1
    assert (tmp_path / "home" / ".local" / "share" / "murmel" / "gui").is_dir()
    assert not (tmp_path / "home" / "relative").exists()


def test_without_xdg_data_home_the_state_goes_below_home(desktop, launcher, tmp_path):
    env = user_env(desktop, tmp_path)
    del env["XDG_DATA_HOME"]
    program = Launched(desktop, launcher, [], env)
    program.window()
    assert (tmp_path / "home" / ".local" / "share" / "murmel" / "gui").is_dir()
    assert (tmp_path / "home" / ".local" / "share" / "murmel" / "locales" / "de" / "LC_MESSAGES"
            / "de.mo").is_file()


def painted(desktop, window):
    """The window's pixels once the page has painted them: two grabs in a row alike, not blank."""
    grabs = [b""]

    def settled():
        grabs.append(pixels(desktop, window))
        return grabs[-1] == grabs[-2] and grabs[-1].strip(b"\0")
    assert wait_for(settled, interval=0.2), "the page was not painted"
    return grabs[-1]


def settings_view(desktop, program):
    """The settings view once the page has laid it out (it then asks for 595) and painted it."""
    window = program.window()
    assert wait_for(lambda: desktop.geometry(window)[3] == 595), "the settings view did not come up"
    return painted(desktop, window)


def test_the_page_is_german_from_the_installed_catalogues_whatever_the_data_path(
        desktop, model_service, launcher, tmp_path):
    # The settings view holds no caret and only texts of the catalogue, so two starts in one
    # language paint the same pixels.
    args = ["apiBase=" + model_service.base, "settings=1"]
    desktop.move_pointer(200, 200)
    # The build's own copy, reading the catalogues that the build compiled.
    build = binary().parent
    def look(program):
        seen = settings_view(desktop, program)
        program.stop()  # or the next start would close it and end at once
        # A web helper the killed copy had just forked still bears its name until it has
        # exec'd; the next start's toggle would take it for a running copy.
        assert wait_for(lambda: not [p for p in processes() if p[1] == "murmel" and p[3] != "Z"]), "a copy outlived its stop"
        return seen
    reference = look(desktop.start("default", "0", "0", str(build), *args, env={**desktop.env, "LANG": "de_DE.UTF-8"}))
    english = look(Launched(desktop, launcher, args, user_env(desktop, tmp_path, LANG="C.UTF-8")))
    assert reference != english, "LANG made no difference to the page"
    # Where the state goes: XDG_DATA_HOME, or HOME/.local/share without it.
    rows = [
        ("the test's data folder", {}),
        ("blanks", {"XDG_DATA_HOME": str(tmp_path / "my data")}),
        ("quotes and shell syntax", {"XDG_DATA_HOME": str(tmp_path / "it's \"$(x)\" `y` \\ *")}),
        ("a line feed at the end", {"XDG_DATA_HOME": str(tmp_path / "line") + "\n"}),
        ("a home called target", {"HOME": str(tmp_path / "target"), "XDG_DATA_HOME": None}),
        ("target deeper in the path", {"XDG_DATA_HOME": str(tmp_path / "a" / "target" / "b" / "c")}),
        ("a name that is not UTF-8", {"XDG_DATA_HOME": os.fsdecode(os.fsencode(tmp_path) + b"/caf\xe9")}),
    ]
    for what, change in rows:
        env = user_env(desktop, tmp_path, LANG="de_DE.UTF-8")
        for name, value in change.items():
            if value is None:
                del env[name]
            else:
                env[name] = value
        Path(env["HOME"]).mkdir(exist_ok=True)
        assert look(Launched(desktop, launcher, args, env)) == reference, what

    # `make run`: the build tree's own launcher, with the state where the installed one keeps it.
    env = user_env(desktop, tmp_path, LANG="de_DE.UTF-8")
    run = build / "run" / "bin" / "murmel-popup"
    assert look(Launched(desktop, run, args, env)) == reference, "make run"
    data = Path(env["XDG_DATA_HOME"]) / "murmel"
    assert (data / "locales").resolve() == (build / "locales").resolve()
    assert (data / "gui").is_dir()
