"""A copy kept ready, hidden: the engine calls window.engineHidden(true) when it hides the popup,
and the page lets go of the groups of older boxes above the view; engineHidden(false), when
shown again, builds them again from the history, in slices above the boxes that stayed. The
test holds the slices and runs them itself (HOLD_SLICES)."""
import pytest

from harness.page import HOLD_SLICES
from harness.state import exchange, history_of, write_state

# Enough exchanges for several groups of older boxes, answers of several heights.
PAIRS = [(f"q{n}", f"a{n}" + "\n\nmore" * (n % 3)) for n in range(90)]
HISTORY = history_of(*PAIRS)
STATE = {"chatHistory": HISTORY, "settings": {"apiKey": "k", "model": "gemini-pro-latest", "theme": "", "keepReady": True}}
ALL = [f"You: {q}" for q, _ in PAIRS]

# The top of the box with the question asked for, in the panel's view.
BOX_TOP = """
    const panel = document.querySelector('.wrapper.home');
    const box = [...document.querySelectorAll('.chatBox')].find((b) => b.querySelector('.userStory').textContent === %r);
    return box.getBoundingClientRect().top - panel.getBoundingClientRect().top;
"""
SCROLL_TO = """
    const panel = document.querySelector('.wrapper.home');
    if (Math.abs(panel.scrollTop - (%s)) >= 1) {
      await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); panel.scrollTop = %s; });
    }
"""
SCROLL_INTO_VIEW = """
    const panel = document.querySelector('.wrapper.home');
    const box = [...document.querySelectorAll('.chatBox')].find((b) => b.querySelector('.userStory').textContent === %r);
    await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); box.scrollIntoView(); });
"""


@pytest.fixture
def shown(start_page, tmp_path):
    """The page with its whole history built, as a copy kept ready has it before it is hidden."""
    write_state(tmp_path / "lstr.strg", STATE)
    page = start_page(env={"PAGE_HOST_PRELUDE": HOLD_SLICES})
    page.run_slices()
    assert questions(page) == ALL
    return page


def questions(page):
    return [b["question"] for b in page.boxes()]


def groups(page):
    return page.js("document.querySelectorAll('#context > .olderBoxes').length")


def assert_places_right(page):
    """Each box's places name its own question and answer in the page's history."""
    history = page.js("storage.chatHistory")
    for box in page.boxes():
        q, a = int(box["q"]), int(box["a"])
        assert (history[q]["role"], "You: " + history[q]["parts"][0]["text"]) == ("user", box["question"])
        assert (a, history[a]["role"]) == (q + 1, "model")


def hide(page):
    page.js("window.engineHidden(true)")


def show(page):
    page.js("window.engineHidden(false)")


def last_store(page, before):
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) > before)
    return page.stores()[-1]


def test_hidden_lets_go_of_the_older_boxes_and_shown_has_the_whole_conversation_again(shown):
    newest = ALL[-1]
    top = shown.run(BOX_TOP % newest)
    assert groups(shown) >= 2
    before = shown.fence()
    issued = {b["id"] for b in shown.boxes()}

    hide(shown)
    kept = questions(shown)
    kept_ids = {b["id"] for b in shown.boxes()}
    # Only the newest exchanges stay, the ones that fill the window; the view does not move.
    assert groups(shown) == 0 and 0 < len(kept) < 20 and kept == ALL[-len(kept):]
    assert shown.run(BOX_TOP % newest) == top
    assert_places_right(shown)

    show(shown)
    assert shown.js("document.getElementById('context').getAttribute('aria-busy')") == "true"
    assert shown.run_slices() == 0
    assert questions(shown) == ALL and groups(shown) >= 2
    # The boxes built again have ids never handed out before (a late answer finds no other box).
    ids = [b["id"] for b in shown.boxes()]
    assert len(set(ids)) == len(ids) and set(ids) & issued == kept_ids
    assert shown.js("document.getElementById('context').getAttribute('aria-busy')") is None
    assert shown.run(BOX_TOP % newest) == top
    assert_places_right(shown)
    # Neither hiding nor showing posted anything: no size, no save.
    assert shown.fence() == before

    # The conversation scrolls up to its first exchange...
    shown.run(SCROLL_TO % (0, 0))
    assert 0 <= shown.run(BOX_TOP % ALL[0]) < 100
    # ...and a question still works, its save holding the whole history.
    shown.run(SCROLL_TO % ("panel.scrollHeight", "panel.scrollHeight"))
    shown.ask("after")
    assert last_store(shown, 0)["chatHistory"] == HISTORY + exchange("after", "Echo: after")
    assert questions(shown) == ALL + ["You: after"]
    assert_places_right(shown)


def test_the_box_being_read_stays_with_what_is_below_it(shown):
    # Scrolled up to an older exchange in the middle of the history: it stays where it is read,
    # with every box after it; only what lies above the view goes.
    read = ALL[40]
    shown.run(SCROLL_INTO_VIEW % read)
    top = shown.run(BOX_TOP % read)

    hide(shown)
    kept = questions(shown)
    assert read in kept and kept == ALL[-len(kept):] and len(kept) < len(ALL)
    assert shown.run(BOX_TOP % read) == top

    show(shown)
    shown.run_slices()
    assert questions(shown) == ALL
    assert shown.run(BOX_TOP % read) == top
    assert_places_right(shown)


def test_hidden_while_the_history_is_still_built_and_after_a_deletion(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", STATE)
    page = start_page(env={"PAGE_HOST_PRELUDE": HOLD_SLICES})
    page.run_slices(2)

    # A deletion in a group offers to undo; hiding ends the offer, the deletion stays.
    old = page.boxes()[0]
    assert page.js("document.querySelector('#context > .olderBoxes .chatBox') !== null")
    page.delete_box(old["id"])
    assert page.js("document.getElementById('undoBar').hidden") is False
    stored = last_store(page, 0)["chatHistory"]
    left = [q for q in ALL if q != old["question"]]

    hide(page)
    assert page.js("document.getElementById('undoBar').hidden") is True
    # The slices held from before the hiding do nothing any more.
    assert page.run_slices() == 0
    assert groups(page) == 0

    show(page)
    page.run_slices()
    assert questions(page) == left
    assert page.js("storage.chatHistory") == stored
    assert_places_right(page)
    # Ctrl+Z has nothing to put back.
    page.run("document.getElementById('chat').focus();")
    page.press("ctrl+z")
    page.fence()
    assert questions(page) == left
