"""A copy kept ready, hidden: the engine calls window.engineHidden(true) when it hides the popup,
and the page lets go of every group of older boxes it built (the newest exchanges stay);
engineHidden(false), when shown again, builds the groups near the view again, as after
start-up. The test holds the page's steps and runs them itself (HOLD_SLICES)."""
import pytest

from harness.page import HOLD_SLICES, assert_places_right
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
    const top = %s === null ? panel.scrollHeight : %s;
    if (Math.abs(panel.scrollTop - Math.min(top, panel.scrollHeight - panel.clientHeight)) >= 1) {
      await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); panel.scrollTop = top; });
    }
"""
SCROLL_INTO_VIEW = """
    const panel = document.querySelector('.wrapper.home');
    const box = [...document.querySelectorAll('.chatBox')].find((b) => b.querySelector('.userStory').textContent === %r);
    await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); box.scrollIntoView(); });
"""
# How many boxes each group of older boxes holds built.
GROUPS = "return [...document.querySelectorAll('#context > .olderBoxes')].map((g) => g.childElementCount);"


@pytest.fixture
def shown(start_page, tmp_path):
    """The page with the groups near its view built, as a copy kept ready has it before it is
    hidden."""
    write_state(tmp_path / "lstr.strg", STATE)
    page = start_page(env={"PAGE_HOST_PRELUDE": HOLD_SLICES})
    page.run_slices()
    assert sum(page.run(GROUPS)) > 0
    return page


def questions(page):
    return [b["question"] for b in page.boxes()]



def hide(page):
    page.js("window.engineHidden(true)")


def show(page):
    page.js("window.engineHidden(false)")


def last_store(page, before):
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
    return page.stores()[-1]


def test_hidden_lets_go_of_the_older_boxes_and_shown_builds_them_again(shown):
    newest = ALL[-1]
    top = shown.run(BOX_TOP % newest)
    before = shown.fence()
    issued = {b["id"] for b in shown.boxes()}

    hide(shown)
    kept = questions(shown)
    kept_ids = {b["id"] for b in shown.boxes()}
    # Only the newest exchanges stay, the ones that fill the window; the view does not move, and
    # steps held from before build nothing while hidden.
    assert sum(shown.run(GROUPS)) == 0 and 0 < len(kept) < 20 and kept == ALL[-len(kept):]
    assert shown.run_slices() == 0 and sum(shown.run(GROUPS)) == 0
    assert shown.run(BOX_TOP % newest) == top
    assert_places_right(shown)

    show(shown)
    assert shown.run_slices() == 0
    # The groups near the view are built again: the newest exchanges, more of them than stayed.
    again = questions(shown)
    assert len(again) > len(kept) and again == ALL[-len(again):] and sum(shown.run(GROUPS)) > 0
    # The boxes built again have ids never handed out before (a late answer finds no other box).
    ids = [b["id"] for b in shown.boxes()]
    assert len(set(ids)) == len(ids) and set(ids) & issued == kept_ids
    assert shown.run(BOX_TOP % newest) == top
    assert_places_right(shown)
    # Neither hiding nor showing posted anything: no size, no save.
    assert shown.fence() == before

    # The conversation scrolls up to its first exchange...
    shown.run(SCROLL_TO % (0, 0))
    shown.run_slices()
    shown.run(SCROLL_TO % (0, 0))
    assert 0 <= shown.run(BOX_TOP % ALL[0]) < 100
    # ...and a question still works, its save holding the whole history.
    shown.run(SCROLL_TO % ("null", "null"))
    shown.run_slices()
    shown.ask("after")
    assert last_store(shown, 0)["chatHistory"] == HISTORY + exchange("after", "Echo: after")
    assert questions(shown)[-1] == "You: after"
    assert_places_right(shown)


def test_the_box_being_read_is_where_it_was_once_shown_again(shown):
    # One of the older exchanges built near the view, scrolled to.
    read = shown.js("document.querySelector('#context > .olderBoxes .chatBox .userStory').textContent")
    shown.run(SCROLL_INTO_VIEW % read)
    shown.run_slices()
    top = shown.run(BOX_TOP % read)

    hide(shown)
    assert read not in questions(shown)
    show(shown)
    shown.run_slices()
    assert read in questions(shown)
    assert shown.run(BOX_TOP % read) == top
    assert_places_right(shown)


def test_hidden_after_a_deletion_ends_the_undo_offer(shown):
    # A deletion in a group offers to undo; hiding ends the offer, the deletion stays.
    old = next(b for b in shown.boxes() if b["question"] != ALL[-1] and shown.js(
        f"document.querySelector(\"#context > .olderBoxes [ai-id='{b['id']}']\") !== null"))
    shown.delete_box(old["id"])
    assert shown.js("document.getElementById('undoBar').hidden") is False
    stored = last_store(shown, 0)["chatHistory"]

    hide(shown)
    assert shown.js("document.getElementById('undoBar').hidden") is True
    show(shown)
    shown.run_slices()
    assert old["question"] not in questions(shown)
    assert shown.js("storage.chatHistory") == stored
    assert_places_right(shown)
    # Ctrl+Z has nothing to put back.
    shown.run("document.getElementById('chat').focus();")
    shown.press("ctrl+z")
    shown.fence()
    assert old["question"] not in questions(shown)
