"""Streamed answers and Escape in the real program: Escape stops an answer on its way and the
popup stays; with nothing to stop it leaves the settings view, or closes the popup as the
window manager's close does; a copy closed by the toggle mid-answer leaves the last saved
state."""
import signal

from conftest import TIMEOUT, wait_for
from harness.scratch import prepare
from harness.stand_in import Stream, chunk_event
from harness.state import compact, exchange, read_state, write_state

# An answer tall enough for the window to grow when it is replayed.
EARLIER = exchange("Hi", "Hello.\n\nHow can I help?\n\n- with words\n- with code\n- with lists")
SETTINGS = {"apiKey": "k", "model": "gemini-1.0-pro", "theme": ""}


def keys(desktop, *names):
    for name in names:
        desktop.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def start_with_history(desktop, *extra):
    """A copy whose stored exchange has been replayed, so the page takes keys from now on."""
    storage = prepare(desktop.cwd, storage_dir=True)
    write_state(storage, {"chatHistory": EARLIER, "settings": SETTINGS})
    program = desktop.start("default", "0", "0", ".", *extra)
    window = program.window()
    assert wait_for(lambda: desktop.geometry(window)[3] != 250), "the stored conversation was not replayed"
    return program, window, storage


# The part of an answer sent before the stand-in holds the rest back: tall enough that showing
# it grows the window to its tallest, which tells from outside that the page has read it.
PARTIAL = "Partial:\n\n" + "\n".join(f"- line {n}" for n in range(1, 41))
TALLEST = 800


def held_stream():
    return Stream([chunk_event([{"text": PARTIAL}]), chunk_event([{"text": " rest."}], "STOP")], hold_after=1)


def test_escape_stops_a_streaming_answer_and_the_popup_stays(desktop, model_service):
    stream = model_service.queue(held_stream())
    program, window, storage = start_with_history(desktop, "apiBase=" + model_service.base)
    assert desktop.geometry(window)[3] < TALLEST, "the window is at its tallest before the answer"
    desktop.run(["xdotool", "type", "--delay", "20", "Go on"], check=True)
    keys(desktop, "Return")
    assert stream.holding.wait(TIMEOUT)
    # Sent is not yet read: an Escape before the page has the text would stop an answer with
    # nothing in it, which keeps nothing.
    assert wait_for(lambda: desktop.geometry(window)[3] == TALLEST), "the partial answer was not shown"

    keys(desktop, "Escape")
    kept = compact({"chatHistory": EARLIER + exchange("Go on", PARTIAL), "settings": SETTINGS})
    assert wait_for(lambda: read_state(storage) == kept), read_state(storage)
    stream.release()
    assert stream.finished.wait(TIMEOUT)
    assert program.proc.poll() is None
    assert desktop.windows_of(program.pid) == [window]

    # With the answer stopped, the next Escape closes the popup.
    keys(desktop, "Escape")
    assert program.wait() == 0
    assert read_state(storage) == kept


def test_escape_with_nothing_streaming_closes_with_0_and_writes_nothing(desktop):
    program, window, storage = start_with_history(desktop)
    saved = storage.read_bytes()
    keys(desktop, "Escape")
    assert program.wait() == 0
    assert storage.read_bytes() == saved
    assert wait_for(lambda: not desktop.titled_murmel()), "a Murmel window is still open"


def test_escape_in_settings_mode_leaves_the_settings_view(desktop):
    storage = prepare(desktop.cwd, storage_dir=True)
    program = desktop.start("default", "0", "0", ".", "settings=1")
    window = program.window()
    assert wait_for(lambda: desktop.geometry(window)[2:4] == (500, 595)), "the settings view did not come up"
    keys(desktop, "Escape")
    # Leaving the settings view saves them, as its close button does; the popup stays.
    assert wait_for(lambda: storage.exists()), "Escape in the settings view saved nothing"
    assert program.proc.poll() is None
    # Now in the chat view, Escape closes.
    keys(desktop, "Escape")
    assert program.wait() == 0


def test_a_copy_closed_by_the_toggle_mid_answer_leaves_the_last_saved_state(desktop, model_service):
    stream = model_service.queue(held_stream())
    program, window, storage = start_with_history(desktop, "apiBase=" + model_service.base)
    saved = storage.read_bytes()
    keys(desktop, "Return")
    assert stream.holding.wait(TIMEOUT)

    assert desktop.toggle().returncode == 1
    assert program.wait() == -signal.SIGKILL
    stream.release()
    assert storage.read_bytes() == saved
    assert list(storage.parent.iterdir()) == [storage]
