"""The installed launcher on the test X server: where the state and the catalogues are found,
and the second start that closes the popup."""
import json
import os
import signal
import subprocess

import pytest

from conftest import TIMEOUT, binary, wait_for
from installed import Launched, install
from harness.state import read_state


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

    painted(desktop, window)  # the page's script has run, so the chat field has the focus
    desktop.run(["xdotool", "type", "--delay", "20", "Hello there"], check=True)
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    storage = data / "gui" / "lstr.strg"
    state = wait_for(lambda: storage.exists() and json.loads(read_state(storage)))
    assert state, "the answer was not saved"
    assert state["chatHistory"] == [{"role": "user", "parts": [{"text": "Hello there"}]},
                                    {"role": "model", "parts": [{"text": model_service.answer}]}]
    assert os.listdir(env["HOME"]) == [], "something was written to the home directory"

    # From another parent, as a second press of the key or the panel button would be.
    second = subprocess.run(["sh", "-c", '"$0"; exit $?', str(launcher)], env=env, cwd=env["HOME"],
                            capture_output=True, timeout=TIMEOUT)
    assert (second.returncode, second.stdout, second.stderr) == (1, b"", b"")
    assert program.wait() == -signal.SIGKILL
    assert wait_for(lambda: not desktop.titled_murmel(), 10), "a Murmel window is still open"
    assert desktop.windows_of(program.pid) == []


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
    """The settings view once the page has laid it out (it then asks for 425) and painted it."""
    window = program.window()
    assert wait_for(lambda: desktop.geometry(window)[3] == 425), "the settings view did not come up"
    return painted(desktop, window)


def test_the_page_is_german_from_the_installed_catalogues(desktop, model_service, launcher, tmp_path):
    # The settings view holds no caret and only texts of the catalogue, so two starts in one
    # language paint the same pixels.
    args = ["apiBase=" + model_service.base, "settings=1"]
    desktop.move_pointer(200, 200)
    german = settings_view(desktop, Launched(desktop, launcher, args, user_env(
        desktop, tmp_path, LANG="de_DE.UTF-8")))
    english = settings_view(desktop, Launched(desktop, launcher, args, user_env(
        desktop, tmp_path, LANG="C.UTF-8")))
    # The build's own copy, reading the catalogues that the build compiled.
    build = binary().parent
    reference = settings_view(desktop, desktop.start(
        "default", "0", "0", str(build), *args, env={**desktop.env, "LANG": "de_DE.UTF-8"}))
    assert german != english, "LANG made no difference to the page"
    assert german == reference, "the installed copy does not show the build's German page"
