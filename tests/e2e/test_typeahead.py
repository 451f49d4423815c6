"""Keys typed the moment the popup shows. A popup opened by a key binding is typed into at once,
while its page is still loading and its history still being drawn: every key from the moment
the window is mapped reaches the question field, in order, and Return sends it."""
import time

import pytest
from Xlib import X, Xatom
from Xlib import display as xdisplay

from conftest import TIMEOUT, wait_for
from harness.scratch import prepare
from harness.state import exchange

SETTINGS = {"apiKey": "k", "model": "gemini-1.0-pro", "theme": ""}


def history(exchanges):
    answer = "An answer with *some* `markdown`, a list:\n\n- one\n- two\n\n```python\nprint('code')\n```\n"
    return [entry for n in range(exchanges) for entry in exchange(f"Question {n}?", f"{n}. {answer}")]


def mapped_window(env, pid, timeout=TIMEOUT):
    """Asks the X server again and again until a client window of PID is viewable, and returns
    its id as soon as it is (None on timeout)."""
    connection = xdisplay.Display(env["DISPLAY"])
    root = connection.screen().root
    client_list = connection.intern_atom("_NET_CLIENT_LIST")
    wm_pid = connection.intern_atom("_NET_WM_PID")
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            listed = root.get_full_property(client_list, Xatom.WINDOW)
            for wid in listed.value if listed else ():
                window = connection.create_resource_object("window", wid)
                try:
                    owner = window.get_full_property(wm_pid, Xatom.CARDINAL)
                    if owner and owner.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                        return wid
                except Exception:  # gone between the questions: not the one looked for
                    continue
            time.sleep(0.001)
    finally:
        connection.close()
    return None


# The larger histories are still being drawn, slice by slice, while the keys arrive. An empty
# field sends too: a Return alone is a question of its own.
@pytest.mark.parametrize("exchanges, question", [
    (0, "early bird 0"),
    (20, "early bird 20"),
    (300, "early bird 300"),
    (1000, "early bird 1000"),
    (300, ""),
], ids=["empty", "20", "300", "1000", "return-alone"])
def test_keys_typed_as_the_window_maps_are_all_sent(desktop, model_service, exchanges, question):
    prepare(desktop.cwd, {"chatHistory": history(exchanges), "settings": SETTINGS}, storage_dir=True)
    model_service.answer = "Noted."
    program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base)

    assert mapped_window(desktop.env, program.pid), "the popup never showed"
    if question:
        desktop.run(["xdotool", "type", "--delay", "12", question], check=True)
    desktop.run(["xdotool", "key", "Return"], check=True)

    asked = wait_for(lambda: model_service.generate_requests())
    assert [r.question for r in asked] == [question]
    assert len(asked[0].json["contents"]) == 2 * exchanges + 1, "the question did not follow the whole history"
