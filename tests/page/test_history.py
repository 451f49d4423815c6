"""The stored conversation: replay, deleting, clearing, the store message and what a stored
state looks like after it has been through the page."""

import pytest

from harness.patience import PATIENCE
from harness.stand_in import Reply
from harness.state import compact, decode_store, encode_store, exchange, history_of, read_state, write_state

THREE = history_of(("q0", "a0"), ("q1", "*a1*"), ("q2", "a2"))


def store_count(page):
    return sum(m.startswith("storeText=") for m in page.messages)


def next_store(page, before):
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
    return page.stores()[-1]


def test_replay_shows_each_exchange_with_its_positions_and_asks_for_sizes(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": THREE, "settings": {"model": "gemini-pro-latest"}})
    page = start_page()
    boxes = page.boxes()
    assert [(b["question"], b["answerHtml"], b["q"], b["a"]) for b in boxes] == [
        ("You: q0", "<p>a0</p>\n", "0", "1"),
        ("You: q1", "<p><em>a1</em></p>\n", "2", "3"),
        ("You: q2", "<p>a2</p>\n", "4", "5"),
    ]
    # Made within one millisecond, the boxes still get ids of their own.
    assert len({b["id"] for b in boxes}) == 3
    assert all(b["id"] == b["areaId"] and b["id"].startswith("ar_") for b in boxes)

    # Boxes two and three each ask for a size, then one request after the replay; the style
    # rules were read before the script, so the panel measured as it shows from the first box
    # and nothing is asked again once the document is complete; no save.
    page.fence()
    assert len(page.messages) == 3 and all(m.startswith("resize=0,") for m in page.messages)
    heights = [int(m.split(",")[1]) for m in page.messages]
    assert heights[0] < heights[1] <= heights[2]


def test_a_long_replay_asks_for_at_most_800_and_every_box_stays_its_own(start_page, tmp_path):
    pairs = [(f"question {i}", f"answer {i}\n\n" + "line\n\n" * 3) for i in range(40)]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(*pairs), "settings": {}})
    page = start_page()
    page.history_rendered()
    page.fence()
    assert page.messages[-1] == "resize=0,800"
    assert page.messages[0] != "resize=0,800"

    boxes = page.boxes()
    assert len({b["id"] for b in boxes}) == len(pairs)
    page.delete_box(boxes[25]["id"])
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["chatHistory"] == history_of(*(pairs[:25] + pairs[26:]))
    assert [b["question"] for b in page.boxes()] == [f"You: {q}" for q, _ in pairs[:25] + pairs[26:]]


def delete(page, box_id):
    """Deletes a box; a deletion saves once, then the window fits what is left (and the offer
    to undo it)."""
    before = len(page.messages)
    page.delete_box(box_id)
    page.wait_messages(lambda m: len(m) > before)
    page.fence()
    after = page.messages[before:]
    assert after[0].startswith("storeText=") and len(after) > 1
    assert all(m.startswith("resize=0,") for m in after[1:])
    return page.stores()[-1]["chatHistory"]


def test_deleting_restored_boxes_removes_exactly_their_entries(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": THREE, "settings": {"apiKey": "k"}})
    page = start_page()
    page.fence()
    ids = [b["id"] for b in page.boxes()]

    assert delete(page, ids[1]) == history_of(("q0", "a0"), ("q2", "a2"))
    assert [(b["question"], b["q"], b["a"]) for b in page.boxes()] == [("You: q0", "0", "1"), ("You: q2", "2", "3")]
    assert delete(page, ids[2]) == exchange("q0", "a0")

    # A new exchange after the deletions lands behind the one left, and goes with its box.
    new = page.ask("q3")["box"]
    assert next_store(page, 2)["chatHistory"] == exchange("q0", "a0") + exchange("q3", "Echo: q3")
    assert delete(page, ids[0]) == exchange("q3", "Echo: q3")
    assert [(b["id"], b["q"], b["a"]) for b in page.boxes()] == [(new, "0", "1")]


def test_deleting_a_pending_box_drops_its_late_answer(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": exchange("kept", "yes"), "settings": {"apiKey": "k"}})
    held = service.queue(Reply("too late", hold=True))
    page = start_page()
    page.watch_answers()
    box = page.ask("pending")["box"]
    assert held.arrived.wait(PATIENCE)
    page.delete_box(box)
    assert next_store(page, 0)["chatHistory"] == exchange("kept", "yes")
    held.release()
    page.answers_handled()
    page.fence()
    assert store_count(page) == 1
    assert [b["question"] for b in page.boxes()] == ["You: kept"]
    assert page.js("document.body.textContent.includes('too late')") is False


def test_clearing_empties_everything_and_drops_pending_answers(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": THREE, "settings": {"apiKey": "k"}})
    held = service.queue(Reply("too late", hold=True))
    page = start_page()
    page.watch_answers()
    page.ask("pending")
    assert held.arrived.wait(PATIENCE)
    page.run("document.getElementById('chat').value = 'half typed';")
    before = len(page.messages)
    page.click("#delete")
    assert next_store(page, 0)["chatHistory"] == []
    assert page.js("document.getElementById('context').childNodes.length") == 0
    assert page.js("document.getElementById('chat').value") == ""
    held.release()
    page.answers_handled()
    page.fence()
    assert store_count(page) == 1
    # The window shrinks back to its start-up height.
    assert {m for m in page.messages[before:] if m.startswith("resize=")} == {"resize=0,250"}

    # After a clear the container is empty: only from the third box on does creating one ask
    # for a size. (The first question also ends the offer to undo the clear, which re-fits.)
    service.queue(Reply("x", hold=True))
    page.ask("a")
    page.fence()
    before = len(page.messages)
    for question in ["b", "c"]:
        service.queue(Reply("x", hold=True))
        page.ask(question)
        page.fence()
    sizes = [m for m in page.messages[before:] if m.startswith("resize=")]
    assert len(sizes) == 1


def test_the_state_goes_to_the_engine_as_its_text_and_the_file_holds_its_utf8(start_page, tmp_path):
    page = start_page(key=None)
    page.run("saveStorage();")
    message = page.wait_messages(lambda m: m)[0]
    assert message == encode_store('{"chatHistory":[],"settings":{"model":"gemini-flash-latest"}}')

    page.run("storage.settings.apiKey = 'k';")
    page.ask("grüße ✓ \U0001f600")
    page.wait_messages(lambda m: len(m) >= 3)
    page.fence()  # handled after the store, on the same thread: the file is written by now
    want = compact({"chatHistory": exchange("grüße ✓ \U0001f600", "Echo: grüße ✓ \U0001f600"),
                    "settings": {"model": "gemini-flash-latest", "apiKey": "k"}})
    assert decode_store(page.messages[-1]) == want
    assert read_state(tmp_path / "lstr.strg") == want
    # The page's contract keeps window.engineStorage, which posts a byte list as "store=".
    page.run("window.engineStorage(new TextEncoder().encode('{}'));")
    assert page.wait_messages(lambda m: m[-1].startswith("store="))[-1] == "store=123,125"


def test_saved_state_is_in_the_file_and_comes_back_at_the_next_start(start_page, tmp_path):
    page = start_page()
    page.ask("remember me")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    saved = decode_store([m for m in page.messages if m.startswith("storeText=")][-1])
    page.close()
    assert read_state(tmp_path / "lstr.strg") == saved

    again = start_page()
    assert [(b["question"], b["answer"]) for b in again.boxes()] == [("You: remember me", "Echo: remember me\n")]


def test_a_hostile_stored_state_runs_and_goes_back_unchanged(start_page, tmp_path):
    nasty = '</script><script>window.injected=1</script><!-- var storage; let translator; \u2028 \\ "'
    state = {
        "chatHistory": history_of((nasty, nasty), ("<b>bold</b>", "<img src=x onerror=window.injected=2>")),
        "settings": {"apiKey": "k", "model": "gemini-1.5-pro", "theme": "", "extra": [1, {"deep": nasty}]},
        "unknown": {"kept": True, "text": nasty},
    }
    text = compact(state)
    write_state(tmp_path / "lstr.strg", text)
    page = start_page()
    seen = page.run("""
        return {injected: window.injected === undefined, placeholder: document.getElementById('chat').placeholder,
                boxes: document.querySelectorAll('.chatBox').length,
                images: document.querySelectorAll('#context img, #context script').length};
    """)
    assert seen == {"injected": True, "placeholder": "What's on your mind?", "boxes": 2, "images": 0}
    assert [b["question"] for b in page.boxes()] == ["You: " + nasty, "You: <b>bold</b>"]

    page.click("#settings")
    page.click("#closeSettings")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert decode_store([m for m in page.messages if m.startswith("storeText=")][-1]) == text


@pytest.mark.parametrize("stored", ["5", "null", "[1,2]", '"text"', "true"])
def test_a_stored_state_that_is_no_object_gives_the_default(start_page, tmp_path, stored):
    write_state(tmp_path / "lstr.strg", stored)
    page = start_page()
    assert page.js("JSON.stringify(storage)") == '{"chatHistory":[],"settings":{"model":"gemini-flash-latest"}}'
    assert page.js("document.getElementById('aiModel').value") == "gemini-flash-latest"
    page.fence()
    assert page.messages == []
