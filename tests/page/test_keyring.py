"""The API key in the desktop's keyring: GNOME Keyring's daemon on a private session bus, a bus
with no Secret Service, a locked collection and a keyring that never answers."""
import fcntl
import json
import os
import time

import pytest

from harness.keyring import Keyring, SilentSecrets
from harness.patience import PATIENCE
from harness.portal import SessionBus
from harness.state import history_of, read_state, write_state

KEY = "AIzaSyTestKey-0123456789abcdefghijklm"
NOTE = "document.getElementById('apiKeyNote').textContent"


@pytest.fixture
def bus():
    b = SessionBus()
    yield b
    b.stop()


@pytest.fixture
def keyring(bus, tmp_path):
    k = Keyring(bus, tmp_path)
    yield k
    k.stop()


def storage(tmp_path):
    return os.path.join(str(tmp_path), "lstr.strg")


def leave_settings_with(page, keyring_on, key=None):
    page.click("#settings")
    if key is not None:
        page.run(f"document.getElementById('apiKey').value = {json.dumps(key)};")
    if page.js("document.getElementById('keyring').checked") != keyring_on:
        page.click("#keyring")
    page.click("#closeSettings")


def test_the_key_moves_to_the_keyring_comes_back_from_it_and_returns_to_the_file(start_page, bus, keyring, tmp_path):
    history = history_of(("first question", "first answer"))
    write_state(storage(tmp_path), {"chatHistory": history, "settings": {"apiKey": KEY, "model": "gemini-flash-latest"}})
    page = start_page(env=bus.env())
    # Off, as every stored state was: nothing is asked of the keyring.
    assert page.js(NOTE) == ""
    leave_settings_with(page, True)
    page.wait_for(f"{NOTE} === 'The key is kept in the keyring.'")
    messages = page.fence()
    assert f"keepKey={KEY}" in messages
    assert all(KEY not in json.dumps(state) for state in page.stores())
    stored = json.loads(read_state(storage(tmp_path)))
    assert stored == {"chatHistory": history, "settings": {"model": "gemini-flash-latest", "theme": "", "keyring": True}}
    assert keyring.lookup() == KEY
    assert keyring.items() == ["murmel: Gemini API key"]
    assert KEY not in page.stderr()
    page.close()

    # The next start fills the field from the keyring, and the key serves a question at once.
    again = start_page(env=bus.env())
    again.wait_for(f"document.getElementById('apiKey').value === {json.dumps(KEY)}")
    assert again.js(NOTE) == "The key is kept in the keyring."
    again.history_rendered()
    assert [box["question"] for box in again.boxes()] == ["You: first question"]

    # Off: the key is back in the file first, then the item goes.
    leave_settings_with(again, False)
    again.wait_for(f"{NOTE} === ''")
    again.fence()
    assert json.loads(read_state(storage(tmp_path)))["settings"]["apiKey"] == KEY
    assert keyring.lookup() is None
    assert keyring.items() == []
    messages = again.fence()
    assert [m for m in messages if m.startswith("forgetKey=")] == ["forgetKey="]
    assert KEY not in again.stderr()


def test_a_new_key_replaces_the_kept_one_and_an_emptied_field_deletes_it(start_page, bus, keyring, tmp_path):
    keyring.store("old-key")
    write_state(storage(tmp_path), {"chatHistory": [], "settings": {"model": "gemini-flash-latest", "keyring": True}})
    page = start_page(env=bus.env())
    page.wait_for("document.getElementById('apiKey').value === 'old-key'")
    leave_settings_with(page, True, key=" new-key ")
    assert _eventually(keyring.lookup, "new-key")
    assert keyring.items() == ["murmel: Gemini API key"]
    leave_settings_with(page, True, key="")
    assert _eventually(keyring.lookup, None)
    assert "apiKey" not in json.loads(read_state(storage(tmp_path)))["settings"]


def _eventually(read, want):
    """Whether read() gives want once the keyring has done what the page asked: the page's note
    changes only after the keyring's answer, so a handful of reads settles it."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        if read() == want:
            return True
        time.sleep(0.05)
    return False


def started_with_keyring_on(start_page, tmp_path, env):
    write_state(storage(tmp_path), {"chatHistory": history_of(("kept question", "kept answer")),
                                    "settings": {"model": "gemini-flash-latest", "keyring": True}})
    return start_page(env=env)


@pytest.mark.parametrize("case", ["absent", "locked"])
def test_a_keyring_that_cannot_give_the_key_is_told_and_nothing_else_is_lost(start_page, bus, tmp_path, service, case):
    helper = None
    if case == "locked":
        helper = Keyring(bus, tmp_path)
        helper.store(KEY)
        helper.lock()
    try:
        page = started_with_keyring_on(start_page, tmp_path, bus.env())
        want = {"absent": "No keyring answers on this desktop.", "locked": "The keyring is locked."}[case]
        page.wait_for(f"{NOTE} === {json.dumps(want + ' Type the key to use it in this session.')}")
        assert page.js("document.getElementById('apiKey').value") == ""
        page.history_rendered()
        assert [box["question"] for box in page.boxes()] == ["You: kept question"]

        # A key typed now serves the session; the keyring cannot take it either, and the file
        # still gets none: the note says it is kept for this session only.
        leave_settings_with(page, True, key="typed-key")
        page.wait_for(f"{NOTE} === {json.dumps(want + ' The key is kept for this session only, and not in the storage file.')}")
        stored = json.loads(read_state(storage(tmp_path)))
        assert stored["settings"] == {"model": "gemini-flash-latest", "theme": "", "keyring": True}
        assert stored["chatHistory"] == history_of(("kept question", "kept answer"))
        page.ask("a question now")
        service.wait_for(lambda requests: any(r.method == "POST" for r in requests))
        assert [r.headers.get("x-goog-api-key") for r in service.generate_requests()] == ["typed-key"]
        if helper:
            assert helper.lookup() is None  # still locked: what was kept there stays there
            assert helper.items() == ["murmel: Gemini API key"]
        assert "typed-key" not in page.stderr()
    finally:
        if helper:
            helper.stop()


def test_a_keyring_that_never_answers_holds_nothing_up(start_page, bus, tmp_path):
    with SilentSecrets(bus):
        page = started_with_keyring_on(start_page, tmp_path, bus.env())
        # Only the page's own patience can say this: the keyring never answers.
        page.wait_for(f"{NOTE} === 'The keyring has not answered yet. A key typed here is used meanwhile.'")
        page.history_rendered()
        assert [box["question"] for box in page.boxes()] == ["You: kept question"]
        assert page.js("document.activeElement.id") == "chat"


def test_turned_off_while_the_save_waits_for_the_lock_the_item_goes_only_after_the_save(start_page, bus, keyring, tmp_path):
    """Another copy holds the folder lock: the save that brings the key back to the file waits,
    and so does the deletion of the keyring's copy, so the key is never in neither place."""
    keyring.store(KEY)
    write_state(storage(tmp_path), {"chatHistory": [], "settings": {"model": "gemini-flash-latest", "keyring": True}})
    page = start_page(env=bus.env())
    page.wait_for(f"document.getElementById('apiKey').value === {json.dumps(KEY)}")
    folder = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        leave_settings_with(page, False)
        page.wait_messages(lambda m: "forgetKey=" in m)
        page.fence()
        assert "apiKey" not in json.loads(read_state(storage(tmp_path)))["settings"]
        assert keyring.lookup() == KEY
    finally:
        os.close(folder)  # the lock goes with it
    assert _eventually(keyring.lookup, None)
    assert json.loads(read_state(storage(tmp_path)))["settings"]["apiKey"] == KEY
