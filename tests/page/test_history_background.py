"""The stored history shown in the background: at start-up only the newest exchanges that fill
the window, the older ones in slices afterwards. Clearing, deleting, asking and saving work at
every moment of it; the test holds the slices and runs them itself (HOLD_SLICES)."""
import pytest

from harness.page import HOLD_SLICES
from harness.state import compact, encode_store, exchange, history_of, write_state

# Sixty exchanges, answers of several heights, and two stray answers before q10, so that the
# places of the later exchanges in the history are not simply twice their number.
PAIRS = [(f"q{n}", f"a{n}" + "\n\nmore" * (n % 4)) for n in range(60)]
STRAYS = exchange("stray", "x")[1:] * 2


def stored_form(pairs):
    """The history of PAIRS with the stray entries where the stored one has them."""
    at = next(i for i, (q, _) in enumerate(pairs) if q == "q10")
    return history_of(*pairs[:at]) + STRAYS + history_of(*pairs[at:])


HISTORY = stored_form(PAIRS)
STATE = {"chatHistory": HISTORY, "settings": {"apiKey": "k", "model": "gemini-pro-latest", "theme": ""}}

# The top of the box asked for, in the panel's view.
BOX_TOP = """
    const panel = document.querySelector('.wrapper.home');
    const box = [...document.querySelectorAll('.chatBox')].find((b) => b.getAttribute('ai-id') === %s);
    return box.getBoundingClientRect().top - panel.getBoundingClientRect().top;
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
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) > before)
    return page.stores()[-1]


def assert_places_right(page):
    """Each box's places name its own question and answer in the page's history."""
    history = page.js("storage.chatHistory")
    for box in page.boxes():
        q, a = int(box["q"]), int(box["a"])
        assert (history[q]["role"], "You: " + history[q]["parts"][0]["text"]) == ("user", box["question"])
        assert (a, history[a]["role"]) == (q + 1, "model")


def test_the_newest_come_first_the_older_above_them_and_the_page_posts_as_before(held, tmp_path):
    shown = questions(held)
    assert 1 < len(shown) < len(PAIRS) and busy(held) == "true"
    assert shown == [f"You: {q}" for q, _ in PAIRS[-len(shown):]]
    assert held.js("document.activeElement.id") == "chat"
    held.wait_for("document.querySelector('.wrapper.home').scrollTop > 0")

    # What start-up posted: growing size requests up to the tallest window, no save.
    started = held.fence()
    heights = [int(m.split(",")[1]) for m in started if m.startswith("resize=0,")]
    assert len(heights) == len(started) == len(shown) and heights == sorted(heights) and heights[-2:] == [800, 800]

    # A slice puts older boxes above; the newest stays where it was in the view.
    newest = held.boxes()[-1]["id"]
    top = held.run(BOX_TOP % f"'{newest}'")
    held.run_slices(1)
    assert len(held.boxes()) > len(shown)
    assert held.run(BOX_TOP % f"'{newest}'") == top

    # Scrolled up to the oldest box shown, the person keeps reading it while older ones arrive.
    oldest = held.boxes()[0]["id"]
    held.run("""
        const panel = document.querySelector('.wrapper.home');
        await new Promise((resolve) => { panel.addEventListener('scroll', resolve, {once: true}); panel.scrollTop = 0; });
    """)
    top = held.run(BOX_TOP % f"'{oldest}'")
    held.run_slices(1)
    assert held.run(BOX_TOP % f"'{oldest}'") == top

    assert held.run_slices() == 0 and busy(held) is None
    assert questions(held) == [f"You: {q}" for q, _ in PAIRS]
    assert_places_right(held)
    # The background asked for no size and saved nothing; a save hands back the stored state.
    assert held.fence() == started
    held.click("#settings")
    held.click("#closeSettings")
    held.wait_messages(lambda m: any(x.startswith("store=") for x in m[len(started):]))
    assert [m for m in held.messages[len(started):] if m.startswith("store=")] == [encode_store(compact(STATE))]


def test_clearing_while_older_boxes_wait_leaves_nothing_of_them(held, service):
    held.click("#delete")
    assert last_store(held, 0)["chatHistory"] == []
    before = len(held.messages)
    held.run_slices()
    assert held.boxes() == [] and busy(held) is None
    held.fence()
    assert held.messages[before:] == []

    held.ask("afresh")
    assert last_store(held, 1)["chatHistory"] == exchange("afresh", "Echo: afresh")
    assert questions(held) == ["You: afresh"]
    assert_places_right(held)


def test_deleting_beside_boxes_not_yet_shown_keeps_every_place_right(held):
    # The oldest box shown, whose older neighbours are not shown yet, and the newest.
    boxes = held.boxes()
    kept = PAIRS[:len(PAIRS) - len(boxes)] + PAIRS[len(PAIRS) - len(boxes) + 1:-1]
    held.delete_box(boxes[0]["id"])
    held.delete_box(boxes[-1]["id"])
    assert last_store(held, 1)["chatHistory"] == stored_form(kept)

    held.run_slices()
    assert questions(held) == [f"You: {q}" for q, _ in kept]
    assert_places_right(held)

    # Boxes that came in the background go as exactly their own exchange: one before the
    # stray entries, one behind them.
    for n, question in enumerate(("q3", "q20")):
        held.delete_box(next(b["id"] for b in held.boxes() if b["question"] == f"You: {question}"))
        kept = [p for p in kept if p[0] != question]
        assert last_store(held, 2 + n)["chatHistory"] == stored_form(kept)
    assert_places_right(held)


def test_a_question_meanwhile_goes_last_and_every_save_holds_the_whole_history(held):
    # A save before any slice ran holds the boxes not yet shown too.
    held.click("#settings")
    held.click("#closeSettings")
    assert last_store(held, 0)["chatHistory"] == HISTORY

    held.run_slices(1)
    held.ask("meanwhile")
    assert last_store(held, 1)["chatHistory"] == HISTORY + exchange("meanwhile", "Echo: meanwhile")
    assert questions(held)[-1] == "You: meanwhile"

    held.run_slices()
    assert questions(held) == [f"You: {q}" for q, _ in PAIRS] + ["You: meanwhile"]
    assert_places_right(held)
    held.delete_box(held.boxes()[-1]["id"])
    assert last_store(held, 2)["chatHistory"] == HISTORY


def test_older_boxes_far_from_view_are_left_out_at_the_height_they_had(held):
    held.run_slices()
    result = held.run("""
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        await frame(); await frame(); await frame();
        const groups = [...document.querySelectorAll('#context > .olderBoxes')];
        const leftOut = groups.map((g) => !g.firstElementChild.checkVisibility({contentVisibilityAuto: true}));
        const heights = groups.map((g) => g.getBoundingClientRect().height);
        const whole = document.createElement('style');
        whole.textContent = '.olderBoxes { content-visibility: visible !important; }';
        document.head.append(whole);
        const laidOut = groups.map((g) => g.getBoundingClientRect().height);
        whole.remove();
        return {leftOut, heights, laidOut, boxes: groups.map((g) => g.childElementCount)};
    """)
    # The oldest exchanges, far above the view, are neither laid out nor painted...
    assert len(result["boxes"]) >= 2 and result["leftOut"][0] is True
    # ...and keep the height they had laid out, so scrolling up to them moves nothing.
    assert result["heights"] == result["laidOut"]
    assert_places_right(held)
