"""The popup in a real GNOME Shell session (Wayland, headless; harness/gnome_headless.sh):
focus through GNOME's focus-stealing prevention with and without an activation token the
shell made, a copy kept ready shown again by a later start, the toggle, and the place GNOME
gives it (GNOME has no layer shell: the shell places a toplevel itself). gnome_scenario.py runs
inside the session as its ordinary user and reports what the shell says."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import binary
from harness.scratch import prepare

HERE = Path(__file__).resolve().parent
HARNESS = HERE.parent.parent / "harness"
SETTINGS = {"apiKey": "k", "model": "gemini-1.0-pro", "theme": ""}
USER = "murmelgnome"
REPEATS = 6


@pytest.fixture(scope="module")
def gnome_run():
    if os.geteuid() != 0:
        pytest.skip("needs root to make the session's user and its buses")
    if not shutil.which("gnome-shell"):
        pytest.fail("gnome-shell is needed (scripts/install-deps test)")
    work = Path(tempfile.mkdtemp(prefix="murmel-gnome-"))
    try:
        # Copies the session's user can run and read, wherever the build tree lies.
        for name in ("murmel", "murmel-desktop.so"):
            shutil.copy2(binary().parent / name, work / name)
        shutil.copy2(HERE / "gnome_scenario.py", work / "gnome_scenario.py")
        prepare(work / "fresh", {"chatHistory": [], "settings": SETTINGS}, storage_dir=True)
        prepare(work / "ready", {"chatHistory": [], "settings": dict(SETTINGS, keepReady=True)}, storage_dir=True)
        # No service at all: nothing here asks one.
        (work / "launch.json").write_text(json.dumps(["apiBase=http://127.0.0.1:9"]))
        subprocess.run(["id", USER], capture_output=True).returncode == 0 or subprocess.run(
            ["useradd", "-m", USER], check=True)
        subprocess.run(["chown", "-R", USER, str(work)], check=True)
        work.chmod(0o755)
        done = subprocess.run(["sh", str(HARNESS / "gnome_headless.sh"),
                               f"python3 {work}/gnome_scenario.py {work} {REPEATS}"],
                              env=dict(os.environ, GNOME_USER=USER), capture_output=True, text=True, timeout=280)
        lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
        assert done.returncode == 0 and lines, done.stdout[-3000:] + done.stderr[-3000:]
        yield json.loads(lines[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_the_shells_token_is_presented_and_the_popup_takes_the_keys(gnome_run):
    print(gnome_run)
    # Each token went to the shell (xdg-activation), from a fresh popup and from the waiting
    # copy that a later start handed it to, and each popup took the keys from the other window.
    assert gnome_run["fresh_tokens_presented"] == gnome_run["reshown_tokens_presented"] == REPEATS
    assert gnome_run["fresh_with_token"] == gnome_run["reshown_with_token"] == REPEATS
    # Without one GNOME 43 focuses them too: a new toplevel with no time of its own steals from
    # nobody, and GTK 3 maps a window shown again as a new toplevel.
    assert gnome_run["fresh_without_token"] == gnome_run["reshown_without_token"] == REPEATS
    # A token that was used up before (stale) changes nothing either.
    assert gnome_run["fresh_with_used_token"] == REPEATS


def test_the_waiting_copy_toggles_and_stays(gnome_run):
    # Each pair: the start that hid it (1), the start that showed it again (0).
    assert gnome_run["toggle_statuses"] == [1, 0] * 2 * REPEATS
    assert gnome_run["waiting_alive"]


def test_gnome_places_the_popup_inside_its_monitor(gnome_run):
    x, y, width, height = gnome_run["placed"]
    mx, my, mwidth, mheight = gnome_run["monitor"]
    assert mx <= x and my <= y and x + width <= mx + mwidth and y + height <= my + mheight, gnome_run
