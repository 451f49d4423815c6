"""Two copies of the page on one storage file, used in turns as a person at two popups would:
after each step the file holds what that person expects, whichever copy saved last."""
import fcntl
import json
import os
import statistics
import sys
import time

from harness.state import exchange, history_of, read_state, write_state


def stored(path):
    return json.loads(read_state(path))


def saved(page, before):
    """Waits for the page's next save and for the engine to have written it."""
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
    page.fence()  # handled after the store, on the same thread: the file is written by now


def stores(page):
    return sum(m.startswith("storeText=") for m in page.messages)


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


def test_a_save_waiting_for_the_other_copys_lock_leaves_the_page_answering(start_page, tmp_path):
    """Another copy holds the folder lock (as in its save, or stopped in it): the page's save
    waits for it off the loop, so the page answers meanwhile; once the lock is free the save
    lands, with nothing lost."""
    storage = tmp_path / "lstr.strg"
    write_state(storage, {"chatHistory": exchange("x", "old"), "settings": {"apiKey": "k", "model": "m"}})
    page = start_page()
    questions = lambda: [entry["parts"][0]["text"] for entry in stored(storage)["chatHistory"]][::2]
    folder = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        before = stores(page)
        page.ask("a1")
        page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
        trips = []
        for _ in range(10):
            started = time.monotonic()
            page.fence()  # the page and the engine's loop answer while the save waits
            trips.append((time.monotonic() - started) * 1000)
        assert questions() == ["x"], "the save went on while the other copy held the lock"
        print(f"round trip while a save waits: median {statistics.median(trips):.1f} ms, "
              f"max {max(trips):.1f} ms", file=sys.stderr)
    finally:
        os.close(folder)  # the lock goes with it
    deadline = time.monotonic() + 30
    while questions() != ["x", "a1"]:
        assert time.monotonic() < deadline, f"the waiting save never landed: {questions()}"
        time.sleep(0.02)
    assert "could not be saved" not in page.stderr()


def test_a_save_still_waiting_for_the_lock_is_made_before_the_copy_ends(start_page, tmp_path):
    """Closed while its save waits for the other copy's lock, the copy makes the save before it
    ends (without the lock once its wait is over, as any save does then)."""
    storage = tmp_path / "lstr.strg"
    write_state(storage, {"chatHistory": exchange("x", "old"), "settings": {"apiKey": "k", "model": "m"}})
    page = start_page()
    folder = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        before = stores(page)
        page.ask("a1")
        page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
        page.fence()
        assert [e["parts"][0]["text"] for e in stored(storage)["chatHistory"]][::2] == ["x"]
        page.run("setTimeout(() => window.close(), 0);")  # the page's own close, as Escape does
        assert page.proc.wait(60) == 0
    finally:
        os.close(folder)
    assert [e["parts"][0]["text"] for e in stored(storage)["chatHistory"]][::2] == ["x", "a1"]
