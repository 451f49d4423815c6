"""The real chat page inside the real program: its window requests, saves, and links.

The keyboard reaches the page without a click (the view takes the focus at start), so the
tests drive it with keys: typing into the chat field, Tab through the page's own focus order.
"""
import json

from conftest import wait_for
from harness.scratch import prepare
from harness.state import read_state, write_state

HOW_TO = "https://ai.google.dev/gemini-api/docs/api-key"


def stored(path):
    """The page state in the storage file, or None while there is none."""
    return json.loads(read_state(path)) if path.exists() else None


def keys(desktop, *names):
    for name in names:
        desktop.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def test_settings_mode_pops_out_saves_and_sends_the_help_link_to_the_browser(desktop):
    storage = prepare(desktop.cwd, storage_dir=True)
    program = desktop.start("default", "0", "0", ".", "settings=1")
    window = program.window()

    # "popout=" turns the frame on, then the size request keeps the width and asks for 595.
    assert wait_for(lambda: (desktop.frame_extents(window) or (0,))[0] > 0), "no frame after popout"
    assert wait_for(lambda: desktop.geometry(window)[2:4] == (500, 595)), desktop.geometry(window)
    assert not storage.exists(), "settings mode saved at start-up"

    # The settings view starts with the key field focused; the button that shows the key and
    # the help link are next, the close button before it.
    keys(desktop, "Tab", "Tab", "Return")
    assert wait_for(lambda: desktop.opened()) == [HOW_TO]

    # The view is still the chat page: leaving the settings view saves them.
    keys(desktop, "shift+Tab", "shift+Tab")
    desktop.run(["xdotool", "type", "--delay", "20", "key-123"], check=True)
    keys(desktop, "shift+Tab", "Return")
    state = wait_for(lambda: stored(storage))
    assert state is not None, "leaving the settings view saved nothing"
    assert state["chatHistory"] == []
    assert state["settings"]["apiKey"] == "key-123"
    assert list(state["settings"]) == ["apiKey", "model", "theme"]
    assert program.proc.poll() is None
    assert desktop.opened() == [HOW_TO]


EARLIER = [
    {"role": "user", "parts": [{"text": "Hi"}]},
    # An answer tall enough for the window to grow when it is replayed.
    {"role": "model", "parts": [{"text": "Hello.\n\nHow can I help?\n\n- with words\n- with code\n- with lists"}]},
]


def test_conversation_survives_a_restart_and_its_links_open_outside(desktop, model_service):
    storage = prepare(desktop.cwd, storage_dir=True)
    write_state(storage, json.dumps(
        {"chatHistory": EARLIER, "settings": {"model": "gemini-1.0-pro", "apiKey": "k"}},
        separators=(",", ":")))
    link = model_service.base + "/answer-link"
    model_service.answer = f"See [the docs]({link})."
    args = ("default", "0", "0", ".", "apiBase=" + model_service.base, "userName=Tester")

    first = desktop.start(*args)
    window = first.window()
    # The replayed exchange asks for its height: the page is up and the chat field focused.
    replayed = wait_for(lambda: (lambda h: h if h != 250 else None)(desktop.geometry(window)[3]))
    assert replayed, "the stored conversation was not replayed"
    desktop.run(["xdotool", "type", "--delay", "20", "Hello there"], check=True)
    keys(desktop, "Return")

    question = {"role": "user", "parts": [{"text": "Hello there"}]}
    answer = {"role": "model", "parts": [{"text": model_service.answer}]}
    state = wait_for(lambda: (lambda s: s if s and len(s["chatHistory"]) > 2 else None)(stored(storage)))
    assert state is not None, "the answer was not saved"
    assert state["chatHistory"] == [*EARLIER, question, answer]
    posts = model_service.generate_requests()
    # The key goes in the service's header, never in the address.
    assert [(p.target, p.header_key) for p in posts] == [("/v1beta/models/gemini-1.0-pro:streamGenerateContent?alt=sse", "k")]
    assert json.loads(posts[0].raw_body) == {"contents": [*EARLIER, question]}
    # The answer asks for a height that fits the longer conversation; the width stays.
    height = wait_for(lambda: (lambda h: h if h > replayed else None)(desktop.geometry(window)[3]))
    assert height, "the answer did not resize the window"
    assert desktop.geometry(window)[2] == 500

    # Focus order from the chat field: the search toggle, the microphone, clear, settings,
    # pop-out, each box's delete (the newest box's Retry after it) and copy, the link.
    keys(desktop, "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return")
    assert wait_for(lambda: desktop.opened()) == [link]
    assert not [r for r in model_service.requests if r.target == "/answer-link"], "the view followed the link"

    saved = storage.read_bytes()
    desktop.close(window, "wmctrl")
    assert first.wait() == 0
    assert storage.read_bytes() == saved

    # The next start replays the saved conversation.
    second = desktop.start(*args)
    window = second.window()
    # The replay measures before the page's style sheets apply, so the height is not the one
    # the live answer asked for; it does grow with the second exchange that was saved.
    assert wait_for(lambda: desktop.geometry(window)[3] > replayed), (desktop.geometry(window), replayed)
    assert len(model_service.generate_requests()) == 1
    assert storage.read_bytes() == saved


def test_a_grounded_answer_names_its_sources_whose_links_open_outside(desktop, model_service):
    from harness.stand_in import SHAPES, Stream
    storage = prepare(desktop.cwd, storage_dir=True)
    write_state(storage, json.dumps({"chatHistory": [], "settings": {"apiKey": "k", "googleSearch": True}}))
    model_service.queue(Stream(SHAPES["grounded_unicode"]))
    window = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base).window()
    assert wait_for(lambda: desktop.geometry(window) is not None)
    desktop.run(["xdotool", "type", "--delay", "20", "bears"], check=True)
    keys(desktop, "Return")
    state = wait_for(lambda: (lambda s: s if s and len(s["chatHistory"]) == 2 else None)(stored(storage)))
    assert state is not None, "the answer was not saved"
    assert model_service.generate_requests()[0].json["tools"] == [{"google_search": {}}]
    # From the field: the search toggle, the microphone, clear, settings, pop-out, the box's
    # delete, retry and copy, the two citation marks, then the first source under the answer.
    keys(desktop, *["Tab"] * 11, "Return")
    bear = "https://vertexaisearch.cloud.google.com/grounding-api-redirect/b%C3%A4r"
    assert wait_for(lambda: desktop.opened() == [bear]), desktop.opened()
    keys(desktop, "Tab", "Return")
    assert wait_for(lambda: len(desktop.opened()) == 2), desktop.opened()
    assert desktop.opened()[1] == "https://example.org/winter"
    assert not [r for r in model_service.requests if "google" in r.target]
