"""The newest exchange in view: the header row stays at the top of the panel, a long history
starts at its end, a sent question's box is shown and its answer followed as it grows, unless
the person scrolled up."""
import time

import pytest

from harness.patience import PATIENCE
from harness.stand_in import Reply, Stream, chunk_event
from harness.state import history_of, write_state

# Where things are, in the panel's own terms; `id` names a chat box or its answer area.
VIEW = """
    const panel = document.querySelector('.wrapper.home');
    const header = panel.querySelector(':scope > .actions').getBoundingClientRect();
    const view = panel.getBoundingClientRect();
    const field = document.getElementById('chat').getBoundingClientRect();
    const boxes = [...document.querySelectorAll('.chatBox')];
    const box = (id) => (id ? document.getElementById(id).closest('.chatBox') : boxes[boxes.length - 1]).getBoundingClientRect();
    const shown = (r) => r.top >= header.bottom - 1 && r.bottom <= view.top + panel.clientHeight + 1;
    const hit = document.elementFromPoint(field.left + field.width / 2, field.top + field.height / 2);
    return {scrollTop: panel.scrollTop, scrolls: panel.scrollHeight > panel.clientHeight + 100,
            endShown: box(ID).bottom <= view.top + panel.clientHeight + 1 && box(ID).bottom > header.bottom,
            newestShown: shown(box(null)), firstShown: boxes.length > 0 && box(boxes[0].getAttribute('ai-id')).bottom > header.bottom,
            fieldTop: field.top, fieldOnTop: hit === document.getElementById('chat'),
            headerColour: getComputedStyle(panel.querySelector(':scope > .actions')).backgroundColor,
            panelColour: getComputedStyle(panel).backgroundColor};
"""

SCROLL_TO = """
    const panel = document.querySelector('.wrapper.home');
    await new Promise((resolve) => {
      panel.addEventListener('scroll', resolve, {once: true});
      panel.scrollTop = %s;
    });
"""

LONG = "\n\n".join(f"Paragraph {n} of a long answer." for n in range(40))


def wait_until(probe, done, timeout=PATIENCE):
    """Polls probe() until done(value); returns the last value."""
    deadline = time.monotonic() + timeout
    value = probe()
    while not done(value) and time.monotonic() < deadline:
        time.sleep(0.05)
        value = probe()
    return value


def view(page, box_id=None):
    return page.run(VIEW.replace("ID", f"'{box_id}'" if box_id else "null"))


def twenty(tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(*[(f"q{n}", f"a{n}") for n in range(20)]),
                                         "settings": {"apiKey": "k"}})


@pytest.mark.parametrize("theme, colour", [("default", "rgb(255, 255, 255)"), ("dark", "rgb(28, 28, 30)")])
def test_a_long_history_starts_with_the_newest_exchange_in_view_under_the_field(start_page, tmp_path, theme, colour):
    twenty(tmp_path)
    page = start_page(theme)
    # The panel follows the newest exchange once the window has grown to its tallest.
    page.wait_for("window.innerHeight === 800 && document.querySelector('.wrapper.home').scrollTop > 0")
    seen = wait_until(lambda: view(page), lambda seen: seen["newestShown"])
    assert seen["scrolls"] and seen["newestShown"] and not seen["firstShown"]
    # The field is where it is in an unscrolled panel, and nothing of the conversation covers it.
    assert (seen["fieldTop"], seen["fieldOnTop"]) == (25, True)
    assert seen["headerColour"] == seen["panelColour"] == colour
    # The header reaches over the panel's padding, never past it: nothing scrolls sideways.
    assert page.js("(w => w.scrollWidth <= w.clientWidth)(document.querySelector('.wrapper.home'))")
    assert page.js("document.activeElement.id") == "chat"


def test_a_sent_question_is_shown_and_its_growing_answer_followed_unless_scrolled_up(start_page, service, tmp_path):
    twenty(tmp_path)
    # The second answer streams: its first part, then (once released) the rest.
    first, streamed, second = service.queue(
        Reply(LONG, hold=True),
        Stream([chunk_event([{"text": LONG}]), chunk_event([{"text": "\n\n" + LONG}], "STOP")], hold_after=1),
        Reply(LONG, hold=True))
    page = start_page()
    page.wait_for("document.querySelector('.wrapper.home').scrollTop > 0")
    # The older exchanges are drawn after the start, each slice keeping the view where it is
    # (its scroll position moves by what was added above); the person's scrolling comes after.
    page.wait_for("document.querySelectorAll('.chatBox').length === 20")

    # Scrolled up, then a question: its box comes into view.
    page.run(SCROLL_TO % "0")
    box = page.ask("one")["box"]
    assert first.arrived.wait(PATIENCE)
    assert view(page, box)["endShown"]
    assert page.js("document.activeElement.id") == "chat"

    # The person scrolls up while the answer is on its way: it does not pull the view down.
    page.run(SCROLL_TO % "100")
    first.release()
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    seen = view(page, box)
    assert seen["scrollTop"] == 100 and not seen["endShown"]

    # A streamed answer: scrolled away from its end and back there, the panel follows it again
    # as it grows.
    growing = page.ask("three")["box"]
    assert streamed.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{growing}').textContent.includes('Paragraph 39')")
    page.run(SCROLL_TO % "0")
    page.run(SCROLL_TO % "panel.scrollHeight")
    streamed.release()
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) >= 2)
    assert page.js(f"document.getElementById('{growing}').textContent.split('Paragraph 39').length") == 3
    seen = view(page, growing)
    assert seen["endShown"] and seen["fieldOnTop"]

    # A new answer taller than the panel is followed only until its question reaches the top
    # of the view, just under the header: reading starts at its beginning. End in the empty
    # field shows its end.
    other = page.ask("two")["box"]
    assert second.arrived.wait(PATIENCE)
    second.release()
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) >= 3)
    seen = view(page, other)
    assert not seen["endShown"] and seen["fieldTop"] == 25 and seen["fieldOnTop"]
    under_header = page.js(f"document.querySelector('[ai-id=\"{other}\"]').getBoundingClientRect().top"
                           " - document.querySelector('.wrapper.home > .actions').getBoundingClientRect().bottom")
    assert 0 <= under_header <= 12
    page.press("End")
    page.wait_for(f"document.getElementById('{other}').getBoundingClientRect().bottom"
                  " <= document.querySelector('.wrapper.home').getBoundingClientRect().bottom")
    seen = view(page, other)
    assert seen["endShown"] and seen["fieldTop"] == 25 and page.js("document.activeElement.id") == "chat"
