"""The stored history as a window: at start-up only the newest exchanges that fill the window,
the older ones in groups above them, built near the view (and a few more) and dropped again
far from it. Scrolling, clearing, deleting, retrying, copying, undoing and saving work on boxes
dropped and built again; the test holds the page's steps and runs them itself (HOLD_SLICES)."""
import json

import pytest

from harness.page import HOLD_SLICES, assert_places_right
from harness.stand_in import Reply
from harness.state import compact, encode_store, exchange, history_of, write_state

# 300 exchanges, answers of several heights, and two stray answers before q10, so that the
# places of the later exchanges in the history are not simply twice their number.
PAIRS = [(f"q{n}", f"a{n}" + "\n\nmore" * (n % 4)) for n in range(300)]
STRAYS = exchange("stray", "x")[1:] * 2


def stored_form(pairs):
    """The history of PAIRS with the stray entries where the stored one has them."""
    at = next(i for i, (q, _) in enumerate(pairs) if q == "q10")
    return history_of(*pairs[:at]) + STRAYS + history_of(*pairs[at:])


HISTORY = stored_form(PAIRS)
STATE = {"chatHistory": HISTORY, "settings": {"apiKey": "k", "model": "gemini-pro-latest", "theme": ""}}

# The top of the box asked for, in the panel's view, and the panel's height.
BOX_TOP = """
    const panel = document.querySelector('.wrapper.home');
    const box = [...document.querySelectorAll('.chatBox')].find((b) => b.getAttribute('ai-id') === %s);
    return [box.getBoundingClientRect().top - panel.getBoundingClientRect().top, panel.clientHeight];
"""

SCROLL_TO = """
    const panel = document.querySelector('.wrapper.home');
    const top = %s === null ? panel.scrollHeight : %s;
    if (Math.abs(panel.scrollTop - Math.min(top, panel.scrollHeight - panel.clientHeight)) >= 1) {
      await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); panel.scrollTop = top; });
    }
"""

GROUPS = """
    return [...document.querySelectorAll('#context > .olderBoxes')].map((g) => g.childElementCount);
"""


@pytest.fixture
def held(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", STATE)
    return start_page(env={"PAGE_HOST_PRELUDE": HOLD_SLICES})


def questions(page):
    return [b["question"] for b in page.boxes()]


def busy(page):
    return page.js("document.getElementById('context').getAttribute('aria-busy')")


def last_store(page, before):
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
    return page.stores()[-1]


def scroll_to(page, top=None):
    """Scrolls the panel to top (None: the end) and lets the window follow."""
    page.run(SCROLL_TO % (json.dumps(top), json.dumps(top)))
    page.run_slices()


def box_of(page, question):
    return next(b for b in page.boxes() if b["question"] == f"You: {question}")



def test_the_newest_come_first_older_groups_near_the_view_follow_and_the_rest_waits(held):
    shown = questions(held)
    assert 1 < len(shown) < 40 and busy(held) == "true"
    assert shown == [f"You: {q}" for q, _ in PAIRS[-len(shown):]]
    assert held.js("document.activeElement.id") == "chat"
    held.wait_for("document.querySelector('.wrapper.home').scrollTop > 0")

    # What start-up posted: growing size requests up to the tallest window, no save.
    started = held.fence()
    heights = [int(m.split(",")[1]) for m in started if m.startswith("resize=0,")]
    assert len(heights) == len(started) == len(shown) and heights == sorted(heights) and heights[-2:] == [800, 800]

    # The older groups are built, newest first, without moving the newest box in the view,
    # up to a few groups; the oldest stay empty blocks, which give the scroll bar its size.
    newest = held.boxes()[-1]["id"]
    top = held.run(BOX_TOP % f"'{newest}'")
    assert held.run(GROUPS) and not any(held.run(GROUPS))
    held.run_slices()
    assert held.run(BOX_TOP % f"'{newest}'") == top and busy(held) is None
    groups = held.run(GROUPS)
    built = [n for n in groups if n > 0]
    assert groups[-len(built):] == built and 0 < len(built) < len(groups)
    assert questions(held) == [f"You: {q}" for q, _ in PAIRS[-(len(shown) + sum(built)):]]
    assert held.js("document.querySelector('.wrapper.home').scrollHeight") > 300 * 40
    assert_places_right(held)

    # The background asked for no size and saved nothing; a save hands back the stored state.
    assert held.fence() == started
    held.click("#settings")
    held.click("#closeSettings")
    held.wait_messages(lambda m: any(x.startswith("storeText=") for x in m[len(started):]))
    assert [m for m in held.messages[len(started):] if m.startswith("storeText=")] == [encode_store(compact(STATE))]


def test_the_top_of_the_history_is_built_and_shown_and_the_far_end_dropped(held):
    held.run_slices()
    newest = questions(held)[-held.js("document.querySelectorAll('#context > .chatBox').length"):]
    scroll_to(held, 0)
    # The first exchange stands at the top of the view; the older groups near the end are
    # empty again, the newest boxes (never in a group) stay.
    assert questions(held)[0] == "You: q0"
    first_top, height = held.run(BOX_TOP % f"'{held.boxes()[0]['id']}'")
    assert 0 <= first_top < height
    groups = held.run(GROUPS)
    assert groups[0] > 0 and groups[-1] == 0
    assert questions(held)[-len(newest):] == newest
    assert_places_right(held)

    # Read down to the end again: the top goes, the end comes back as it was.
    scroll_to(held)
    groups = held.run(GROUPS)
    assert groups[0] == 0 and groups[-1] > 0
    assert questions(held)[-1] == f"You: {PAIRS[-1][0]}"
    assert held.js("document.querySelector('.wrapper.home').scrollHeight - document.querySelector('.wrapper.home').scrollTop"
                   " - document.querySelector('.wrapper.home').clientHeight") < 2
    assert_places_right(held)


def test_boxes_built_again_are_deleted_copied_and_retried_as_their_own_exchange(held, service):
    held.run_slices()
    kept = list(PAIRS)
    # Deleting a newest box while the top is dropped moves the places waiting there too.
    held.delete_box(held.boxes()[-1]["id"])
    kept.pop()
    assert last_store(held, 0)["chatHistory"] == stored_form(kept)

    scroll_to(held, 0)
    scroll_to(held)
    scroll_to(held, 0)  # built, dropped and built again
    assert_places_right(held)
    for n, question in enumerate(("q3", "q12")):
        held.delete_box(box_of(held, question)["id"])
        kept = [p for p in kept if p[0] != question]
        assert last_store(held, 1 + n)["chatHistory"] == stored_form(kept)
    assert_places_right(held)

    service.queue(Reply("anew"))
    held.run(f"viewHooks.retryBox(chatboxOf(document.getElementById({json.dumps(box_of(held, 'q7')['areaId'])}).parentElement));")
    kept = [(q, "anew" if q == "q7" else a) for q, a in kept]
    assert last_store(held, 3)["chatHistory"] == stored_form(kept)
    assert box_of(held, "q7")["answer"].strip() == "anew"
    assert_places_right(held)

    # The retried box stays built through a trip to the end and back; all else is as stored.
    scroll_to(held)
    scroll_to(held, 0)
    assert questions(held)[:12] == [f"You: {q}" for q, _ in kept[:12]]
    assert box_of(held, "q7")["answer"].strip() == "anew"
    assert_places_right(held)

    # The copy button of a box built again copies its own answer.
    held.run(f"document.getElementById({json.dumps(box_of(held, 'q5')['areaId'])}).parentElement.querySelector('.copyAnswer').click();")
    held.wait_messages(lambda m: any(x.startswith("copy=") for x in m))
    assert [m for m in held.messages if m.startswith("copy=")] == ["copy=" + dict(PAIRS)["q5"]]


def test_undoing_a_deletion_whose_group_was_dropped_puts_it_back_in_place(held):
    held.run_slices()
    scroll_to(held, 0)
    held.delete_box(box_of(held, "q4")["id"])
    without = [p for p in PAIRS if p[0] != "q4"]
    assert last_store(held, 0)["chatHistory"] == stored_form(without)
    scroll_to(held)
    assert held.run(GROUPS)[0] == 0
    held.run("document.getElementById('undo').click();")
    assert last_store(held, 1)["chatHistory"] == HISTORY
    scroll_to(held, 0)
    assert questions(held)[:10] == [f"You: {q}" for q, _ in PAIRS[:10]]
    assert_places_right(held)


def test_clearing_and_its_undo_while_groups_wait(held, service):
    held.click("#delete")
    assert last_store(held, 0)["chatHistory"] == []
    before = len(held.messages)
    held.run_slices()
    assert held.boxes() == [] and busy(held) is None and held.run(GROUPS) == []
    held.fence()
    assert held.messages[before:] == []

    held.run("document.getElementById('undo').click();")
    assert last_store(held, 1)["chatHistory"] == HISTORY
    held.run_slices()
    scroll_to(held, 0)
    assert questions(held)[0] == "You: q0"
    assert_places_right(held)

    held.click("#delete")
    held.ask("afresh")
    assert last_store(held, 3)["chatHistory"] == exchange("afresh", "Echo: afresh")
    assert questions(held) == ["You: afresh"]
    assert_places_right(held)


def test_a_question_meanwhile_goes_last_and_every_save_holds_the_whole_history(held):
    # A save before any group was built holds the exchanges not built too.
    held.click("#settings")
    held.click("#closeSettings")
    assert last_store(held, 0)["chatHistory"] == HISTORY

    held.run_slices(1)
    held.ask("meanwhile")
    assert last_store(held, 1)["chatHistory"] == HISTORY + exchange("meanwhile", "Echo: meanwhile")
    assert questions(held)[-1] == "You: meanwhile"
    held.run_slices()
    scroll_to(held, 0)
    scroll_to(held)
    assert questions(held)[-1] == "You: meanwhile"
    assert_places_right(held)
    held.delete_box(held.boxes()[-1]["id"])
    assert last_store(held, 2)["chatHistory"] == HISTORY


def test_a_hidden_page_can_drop_what_it_built_and_build_it_again(held):
    held.run_slices()
    scroll_to(held, 0)
    newest = held.js("document.querySelectorAll('#context > .chatBox').length")
    # Far boxes go however few are built; then every group, the view's too.
    held.run("dropFarBoxes();")
    groups = held.run(GROUPS)
    assert groups[0] > 0 and not any(groups[len(groups) // 2:])
    held.run("keepOnlyNewest();")
    assert not any(held.run(GROUPS)) and len(held.boxes()) == newest
    # Nothing is built while they stay dropped; once asked, the view's groups are built again,
    # the first exchange on top.
    held.run("scheduleUpdate();")
    held.run_slices()
    assert not any(held.run(GROUPS))
    held.run("buildNearView();")
    held.run_slices()
    assert questions(held)[0] == "You: q0"
    assert_places_right(held)
