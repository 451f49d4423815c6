"""A clear or a deletion is saved at once and can be undone for a few seconds: Undo brings the
conversation back as it was, boxes and places included, and saves it; a new question, or the
offer running out, makes the change final."""
import pytest

from harness.stand_in import Reply
from harness.state import history_of, write_state

FOUR = history_of(*[(f"q{n}", f"a{n}") for n in range(4)])

BAR = """
    const bar = document.getElementById('undoBar');
    return {shown: !bar.hidden, text: bar.querySelector('.undoText').textContent,
            button: document.getElementById('undo').textContent, role: bar.getAttribute('role')};
"""


def start(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": FOUR, "settings": {"model": "m", "apiKey": "k"}})
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    return page


def shown(page):
    return [(b["question"], b["answer"], b["q"], b["a"]) for b in page.boxes()]


def stored(page):
    return page.stores()[-1]["chatHistory"]


# The action, what the offer says, and what the history is until Undo.
ACTIONS = [
    ("clear", "document.getElementById('delete').click();", "Conversation cleared.", []),
    ("delete-first", "document.querySelectorAll('.chatBox')[0].querySelector('.invDel button').click();", "Exchange deleted.", FOUR[2:]),
    ("delete-middle", "document.querySelectorAll('.chatBox')[1].querySelector('.invDel button').click();", "Exchange deleted.",
     FOUR[:2] + FOUR[4:]),
    ("delete-last", "document.querySelectorAll('.chatBox')[3].querySelector('.invDel button').click();", "Exchange deleted.", FOUR[:6]),
]


@pytest.mark.parametrize("action, said, edited", [row[1:] for row in ACTIONS], ids=[row[0] for row in ACTIONS])
def test_undo_brings_it_back_as_it_was_and_saves(start_page, tmp_path, action, said, edited):
    page = start(start_page, tmp_path)
    before = shown(page)
    page.run(action)
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert stored(page) == edited
    assert page.run(BAR) == {"shown": True, "text": said, "button": "Undo", "role": "status"}
    stores = len(page.stores())
    page.wait_for("window.innerHeight === neededHeight()")  # the bar has its place
    page.click_element("#undo")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > stores)
    page.history_rendered()
    assert stored(page) == FOUR
    assert shown(page) == before
    assert page.run(BAR)["shown"] is False
    assert page.js("document.activeElement.id") == "chat"


def test_a_restored_exchange_can_be_deleted_again_exactly(start_page, tmp_path):
    page = start(start_page, tmp_path)
    page.run(ACTIONS[2][1])
    page.run("document.getElementById('undo').click();")
    page.run("document.querySelectorAll('.chatBox')[2].querySelector('.invDel button').click();")
    page.fence()
    assert stored(page) == FOUR[:4] + FOUR[6:]


def test_a_new_question_makes_the_clear_final(start_page, service, tmp_path):
    page = start(start_page, tmp_path)
    service.queue(Reply("fresh"))
    page.run(ACTIONS[0][1])
    page.ask("after the clear")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) >= 2)
    assert page.run(BAR)["shown"] is False
    assert stored(page) == history_of(("after the clear", "fresh"))


def test_the_offer_goes_after_a_few_seconds_and_the_change_stays(start_page, tmp_path):
    page = start(start_page, tmp_path)
    page.run(ACTIONS[0][1])
    page.wait_for("!document.getElementById('undoBar').hidden")
    page.wait_for("document.getElementById('undoBar').hidden")
    page.fence()
    assert len(page.stores()) == 1 and stored(page) == []
    assert page.boxes() == []


def test_ctrl_z_in_the_empty_field_undoes(start_page, tmp_path):
    page = start(start_page, tmp_path)
    before = shown(page)
    page.run(ACTIONS[2][1])
    page.wait_for("!document.getElementById('undoBar').hidden")
    page.run("document.getElementById('chat').focus();")
    page.press("ctrl+z")
    page.wait_for("document.getElementById('undoBar').hidden")
    page.history_rendered()
    assert shown(page) == before and stored(page) == FOUR


def test_the_offer_stands_below_the_last_line_of_a_conversation_taller_than_the_window(start_page, tmp_path):
    long = [(f"q{n}", f"Answer {n} is a paragraph long enough to take a few lines of the panel. " * 3 + "island.")
            for n in range(12)]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(*long), "settings": {"model": "m", "apiKey": "k"}})
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    # At its tallest, showing the conversation's end.
    page.wait_for("innerHeight === 800 && (() => { const p = document.querySelector('.wrapper.home');"
                  " return p.scrollTop > 0 && p.scrollHeight - p.scrollTop - p.clientHeight < 2; })()")
    # The older exchanges are built near the view a step a frame after start-up.
    page.wait_for("document.querySelectorAll('.chatBox').length === 12")
    page.run("document.querySelectorAll('.chatBox')[5].querySelector('.invDel button').click();")
    page.wait_for("!document.getElementById('undoBar').hidden")
    page.wait_for("window.innerHeight === neededHeight()")
    seen = page.run("""
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const bar = document.getElementById('undoBar').getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents([...document.querySelectorAll('.chatBox .aiStory')].pop());
        const last = [...range.getClientRects()].filter((r) => r.height > 0).pop();
        return {lastBottom: last.bottom, barTop: bar.top};
    """)
    assert seen["lastBottom"] <= seen["barTop"], seen


def test_after_a_clear_the_offer_stands_clear_of_the_clear_buttons_tooltip(start_page, tmp_path):
    """The tooltip of the button just clicked shows just below the pointer (GTK's own, some 25
    pixels tall): the offer, under what the emptied panel says, stands well below it."""
    page = start(start_page, tmp_path)
    page.click_element("#delete")
    page.wait_for("!document.getElementById('undoBar').hidden")
    page.wait_for("window.innerHeight === neededHeight()")
    gap = page.js("document.getElementById('undoBar').getBoundingClientRect().top"
                  " - document.getElementById('delete').getBoundingClientRect().bottom")
    assert gap >= 60, gap
