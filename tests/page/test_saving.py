"""Nothing lost, whatever comes: a save that fails is said in the page until one succeeds, and
an answer without end stops at its bound, keeping what arrived."""
import json
import os
import shutil
import tempfile

import pytest

from harness.stand_in import Stream, chunk_event
from harness.state import history_of, write_state

NOTE = "document.getElementById('saveNote')?.textContent ?? null"

# The engine's calls into the page, counted as they come.
COUNT_NOTICES = """
    const real = window.engineSaveNotice;
    window.notices = [];
    window.engineSaveNotice = (kind, reason) => { window.notices.push([kind, reason]); real(kind, reason); };
"""


def saved(page):
    """Clears the conversation, which saves the state, and waits for the store to arrive; the
    engine's notice of it, if any, reaches the page before the fence's script runs."""
    stores = len(page.stores())
    page.click("#delete")
    page.fence()
    assert len(page.stores()) == stores + 1


def test_a_failed_save_is_said_once_until_one_succeeds(start_page, tmp_path):
    storage = tmp_path / "storage"
    storage.mkdir()
    # No "gui" folder below the storage directory: no save can make the file.
    page = start_page("default", "10", "10", str(storage))
    page.run(COUNT_NOTICES)

    saved(page)
    assert page.js(NOTE) == "Could not save the conversation: No such file or directory."
    saved(page)
    assert page.js("window.notices") == [["failed", "No such file or directory"]]
    assert page.js("document.getElementById('saveNote').getAttribute('role')") == "alert"

    (storage / "gui").mkdir()
    saved(page)
    assert page.js(NOTE) is None
    assert page.js("window.notices") == [["failed", "No such file or directory"], ["saved", ""]]
    assert (storage / "gui" / "lstr.strg").exists()
    errors = page.stderr().splitlines()
    assert len(errors) == 1 and "No such file or directory" in errors[0] and str(storage) in errors[0]


def test_an_answer_without_end_stops_at_its_bound_and_keeps_what_arrived(start_page, service):
    piece = "word " * 13107 + "\n"  # 65,536 characters
    bound = 4 * 1024 * 1024
    # One event more than the bound holds; then the stand-in waits for the page to hang up.
    events = [chunk_event([{"text": piece}]) for _ in range(bound // len(piece) + 1)]
    stream = service.queue(Stream(events, hold_after=len(events)))
    page = start_page()
    box = page.ask("tell me everything")["box"]
    assert stream.peer_closed(), "the page kept reading past the bound"
    stream.release()
    page.wait_for(f"document.getElementById({json.dumps(box)}).querySelector('.answerNote') !== null")
    note = page.js(f"document.getElementById({json.dumps(box)}).querySelector('.answerNote').textContent")
    assert note == "The answer was cut short: too long"
    page.fence()
    kept = page.stores()[-1]["chatHistory"]
    assert [entry["role"] for entry in kept] == ["user", "model"]
    assert kept[1]["parts"][0]["text"] == (piece * len(events))[:bound]


@pytest.fixture
def other_users_file():
    """A storage directory whose gui/lstr.strg holds a conversation this page may not read and
    whose folder it may not change (owned by root, as after a run under sudo), and the command
    that runs the page host as a user other than the file's owner: as nobody under root, as
    ourselves otherwise (the file is then mode 0000, the folder 0555)."""
    top = tempfile.mkdtemp(prefix="murmel-other-")
    os.chmod(top, 0o711)
    home = os.path.join(top, "home")
    os.mkdir(home)
    os.chmod(home, 0o777)
    gui = os.path.join(top, "storage", "gui")
    os.makedirs(gui)
    os.chmod(os.path.dirname(gui), 0o755)
    file = os.path.join(gui, "lstr.strg")
    write_state(file, {"chatHistory": history_of(("kept?", "Kept.")), "settings": {"apiKey": "the-key"}})
    with open(file, "rb") as f:
        before = f.read()
    os.chmod(file, 0o000)
    os.chmod(gui, 0o555)
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    yield top, file, before, prefix, {"HOME": home}
    os.chmod(gui, 0o755)
    shutil.rmtree(top)


def test_a_file_this_user_may_not_read_is_never_replaced(start_page, other_users_file):
    top, file, before, prefix, env = other_users_file
    page = start_page("default", "10", "10", os.path.join(top, "storage"), cwd=top, env=env, prefix=prefix)
    page.run(COUNT_NOTICES)
    # Said at once, before any save.
    page.wait_for(f"{NOTE} === 'Your conversation cannot be saved: permission denied.'")
    saved(page)
    saved(page)
    assert page.js("window.notices") == []  # the first notice came before these were counted
    assert page.js(NOTE) == "Your conversation cannot be saved: permission denied."
    os.chmod(file, 0o600)
    with open(file, "rb") as f:
        assert f.read() == before
    assert sorted(os.listdir(os.path.dirname(file))) == ["lstr.strg"]
    ours = [line for line in page.stderr().splitlines() if line.startswith("murmel:")]
    assert len(ours) == 1 and file in ours[0] and "moved aside" in ours[0], page.stderr()
