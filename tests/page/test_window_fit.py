"""The window shows exactly the page and is as tall as the panel on show needs: after clearing,
deleting and switching views it shrinks, and nothing of the earlier state stays drawn; while it
can still grow nothing scrolls, so a first exchange is never hidden under the header row."""
import time

import pytest

from harness.patience import PATIENCE
from harness.stand_in import Reply
from harness.state import history_of, write_state

TWENTY = history_of(*[(f"Question {n}", "An answer of some words.\n\n" * 3) for n in range(20)])
THREE = history_of(*[(f"Question {n}", "An answer of some words.\n\n" * 3) for n in range(3)])

FITS = "window.innerHeight === neededHeight()"
# The header row's bottom, and where the panel's chat boxes and questions are.
LAYOUT = """
    const panel = document.querySelector('.wrapper.home');
    const header = panel.querySelector(':scope > .actions').getBoundingClientRect();
    const questions = [...document.querySelectorAll('.chatBox .userStory')].map((q) => q.getBoundingClientRect().top);
    return {scrollTop: panel.scrollTop, scrolls: panel.scrollHeight > panel.clientHeight,
            headerBottom: header.bottom, questions};
"""


def settled(page):
    page.wait_for("document.readyState === 'complete'")
    page.wait_for(FITS)
    page.run("document.activeElement.blur();")  # no caret blinking in the pictures


def drawn_as_the_page_is(page, scratch):
    """Waits until the screen shows the page's own picture (all but 1% of its pixels); returns
    True, or how many pixels still differ when it never does."""
    deadline = time.monotonic() + PATIENCE
    while True:
        stale = page.stale_pixels(scratch)
        limit = page.js("window.innerWidth * window.innerHeight") // 100
        if stale <= limit:
            return True
        if time.monotonic() > deadline:
            return stale
        page.run("await new Promise((r) => setTimeout(r, 100));")


DELETE_FIRST = "document.querySelector('.chatBox .invDel button').click();"


@pytest.mark.parametrize("history, actions, height", [
    (TWENTY, ["document.getElementById('delete').click();"], 250),
    (TWENTY, ["document.getElementById('settings').click();"], None),
    (TWENTY, ["document.getElementById('settings').click();", "document.getElementById('closeSettings').click();"], 800),
    (TWENTY, ["document.getElementById('delete').click();", "document.getElementById('settings').click();",
              "document.getElementById('closeSettings').click();"], 250),
    (THREE, [DELETE_FIRST], None),
], ids=["clear", "open-settings", "leave-settings", "clear-then-settings-and-back", "delete-an-exchange"])
def test_nothing_stale_is_drawn_and_the_window_fits(start_page, tmp_path, history, actions, height):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {}})
    page = start_page("light")
    settled(page)
    before = page.js("window.innerHeight")
    for action in actions:
        page.run(action)
        settled(page)
    after = page.js("window.innerHeight")
    if height is not None:
        assert after == height
    else:
        assert after < before
    assert drawn_as_the_page_is(page, tmp_path) is True


@pytest.mark.parametrize("stored", [True, False], ids=["restored", "asked"])
def test_a_first_short_exchange_is_shown_whole_and_nothing_scrolls(start_page, service, tmp_path, stored):
    if stored:
        write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("A short question", "A short answer.")),
                                             "settings": {}})
    page = start_page("light")
    if not stored:
        service.queue(Reply("A short answer.\n\n" * 6))
        page.ask("A short question")
        page.wait_for("storage.chatHistory.length === 2")
    settled(page)
    seen = page.run(LAYOUT)
    assert page.js("window.innerHeight") < 800
    assert (seen["scrollTop"], seen["scrolls"]) == (0, False)
    assert len(seen["questions"]) == 1 and seen["questions"][0] >= seen["headerBottom"]


def test_a_focused_earlier_button_is_scrolled_clear_of_the_header(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": TWENTY, "settings": {}})
    page = start_page("light")
    page.history_rendered()
    settled(page)
    page.wait_for("document.querySelector('.wrapper.home').scrollTop > 0")
    found = page.run("""
        const panel = document.querySelector('.wrapper.home');
        const header = panel.querySelector(':scope > .actions').getBoundingClientRect();
        const boxes = [...document.querySelectorAll('.chatBox')];
        const results = [];
        // Each button focused while it stands under the header row, as Shift+Tab would reach it.
        for (const box of boxes.slice(-8).reverse()) {
          const button = box.querySelector('.invDel button');
          document.activeElement.blur();
          panel.scrollTop += button.getBoundingClientRect().top - (header.bottom - 12);
          await new Promise((r) => requestAnimationFrame(r));
          button.focus();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const r = button.getBoundingClientRect();
          results.push({top: r.top, bottom: r.bottom});
        }
        return {header: header.bottom, viewBottom: panel.getBoundingClientRect().top + panel.clientHeight, results};
    """)
    for button in found["results"]:
        assert button["top"] >= found["header"] and button["bottom"] <= found["viewBottom"] + 1, found
