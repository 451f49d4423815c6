"""The real program with the keyboard alone (keys through the X server, the pointer never
used): ask, copy, stop, delete, clear and change the theme, each reached with Tab in the page's
order and pressed with Enter. What each did is read where it lands: the stand-in's requests,
the desktop's clipboard and the storage file."""
import json
import subprocess

from harness.clipboard import read_clipboard
from conftest import TIMEOUT, wait_for
from harness.scratch import prepare
from harness.stand_in import Reply, Stream, chunk_event
from harness.state import exchange, history_of, read_state
from test_copy import FIELD_BACKGROUND, pixels

DARK_FIELD = (0x2C, 0x2C, 0x2E)  # the question field, in the dark theme


def test_ask_copy_stop_delete_clear_and_theme_without_a_pointer(desktop, model_service):
    storage = prepare(desktop.cwd, {"chatHistory": [], "settings": {"model": "gemini-flash-latest", "apiKey": "k"}},
                      storage_dir=True)
    model_service.answer_to("first", Reply("The first answer."))
    held = model_service.answer_to("second", Stream([chunk_event([{"text": "So far"}]),
                                                     chunk_event([{"text": " and more."}], "STOP")], hold_after=1))
    program = desktop.start("light", "0", "0", ".", "apiBase=" + model_service.base)
    window = program.window()
    assert wait_for(lambda: FIELD_BACKGROUND in pixels(desktop, window)), "the page did not come up"

    def keys(*names):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", *names], env=desktop.env,
                       check=True, capture_output=True, timeout=TIMEOUT)

    def type_text(text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=desktop.env, check=True, timeout=TIMEOUT)

    def stored():
        try:
            return json.loads(read_state(storage))
        except (OSError, subprocess.CalledProcessError, ValueError):
            return None

    def stored_becomes(predicate):
        assert wait_for(lambda: (s := stored()) is not None and predicate(s)), stored()
        return stored()

    # Ask: the question field has the keys from the start.
    type_text("first")
    keys("Return")
    stored_becomes(lambda s: s["chatHistory"] == exchange("first", "The first answer."))

    # Copy: the field, search, the microphone, clear, settings, pop-out, the box's delete and
    # retry, the box's copy.
    keys(*["Tab"] * 8, "Return")
    assert wait_for(lambda: read_clipboard(desktop.display) == "The first answer."), read_clipboard(desktop.display)

    # Copying gave the keys back to the field: ask again and stop the answer being written
    # with the stop button, which stands right after the field while an answer streams.
    type_text("second")
    keys("Return")
    assert held.holding.wait(TIMEOUT)
    keys("Tab", "Return")
    assert held.peer_closed(), "the stop did not end the answer's request"
    state = stored_becomes(lambda s: len(s["chatHistory"]) == 4)
    assert state["chatHistory"] == history_of(("first", "The first answer."), ("second", "So far"))

    # Stopping gave the keys back to the field: delete the first exchange with its button
    # (search, the microphone, clear, settings, pop-out, then the first box's; it is no longer
    # the newest, so it offers no retry).
    keys(*["Tab"] * 6, "Return")
    stored_becomes(lambda s: s["chatHistory"] == exchange("second", "So far"))

    # Deleting gave them back too: clear the conversation (after the search toggle and the
    # microphone).
    keys("Tab", "Tab", "Tab", "Return")
    stored_becomes(lambda s: s["chatHistory"] == [])

    # Clearing as well: the settings, after clear. The keys land on the key field; the theme
    # list is three Tabs on (past the key's show button and the help link), where it shows the
    # page's theme (Light) and Up picks the one above (Dark); the close button before the key
    # field saves. The dark theme shows at once.
    keys("Tab", "Tab", "Tab", "Tab", "Return")
    keys("Tab", "Tab", "Tab", "Up")
    keys(*["shift+Tab"] * 4, "Return")
    state = stored_becomes(lambda s: s["settings"].get("theme") == "dark")
    assert state["settings"] == {"apiKey": "k", "model": "gemini-flash-latest", "theme": "dark"}
    assert wait_for(lambda: DARK_FIELD in pixels(desktop, window)), "the dark theme did not show"
    assert [r.question for r in model_service.generate_requests()] == ["first", "second"]
