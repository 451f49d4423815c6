"""Two copies of the page on one storage file, used in turns as a person at two popups would:
after each step the file holds what that person expects, whichever copy saved last."""
import json

from harness.state import exchange, history_of, read_state, write_state


def stored(path):
    return json.loads(read_state(path))


def saved(page, before):
    """Waits for the page's next save and for the engine to have written it."""
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) > before)
    page.fence()  # handled after the store, on the same thread: the file is written by now


def stores(page):
    return sum(m.startswith("store=") for m in page.messages)


def test_two_copies_lose_nothing_of_each_other(start_page, tmp_path):
    storage = tmp_path / "lstr.strg"
    write_state(storage, {"chatHistory": exchange("x", "old"), "settings": {"apiKey": "k", "model": "m"}})
    a, b = start_page(), start_page()

    def step(page, action):
        before = stores(page)
        action(page)
        saved(page, before)
        return [entry["parts"][0]["text"] for entry in stored(storage)["chatHistory"]][::2]

    assert step(a, lambda p: p.ask("a1")) == ["x", "a1"]
    assert step(b, lambda p: p.ask("b1")) == ["x", "a1", "b1"], "B's save dropped A's answer"
    first = a.boxes()[0]["id"]
    assert step(a, lambda p: p.delete_box(first)) == ["a1", "b1"]
    assert step(b, lambda p: p.ask("b2")) == ["a1", "b1", "b2"], "B's save brought back what A deleted"
    # B clears what it shows; A's answer, which B never showed, stays.
    assert step(b, lambda p: p.click("#delete")) == ["a1"]
    assert step(a, lambda p: p.ask("a2")) == ["a1", "a2"], "A's save brought back what B cleared"
    assert stored(storage)["chatHistory"] == history_of(("a1", "Echo: a1"), ("a2", "Echo: a2"))
    # Each page still shows only its own view; a new start shows the file.
    assert [box["question"] for box in a.boxes()] == ["You: a1", "You: a2"]
    assert [box["question"] for box in start_page().boxes()] == ["You: a1", "You: a2"]
