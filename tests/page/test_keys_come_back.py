"""After a click on copy, delete, clear or stop, the next keys typed go to the question field;
the stop button is a target of at least 24 by 24 pixels in the header row, where it does not
move while the answer grows, and Escape stops too. Clicks and keys come from the X server."""
import base64

import pytest

from harness.patience import PATIENCE
from harness.stand_in import Reply, Stream, chunk_event
from harness.state import history_of, write_state

CODE_ANSWER = "Some code:\n\n```python\nprint(1)\n```\n\nThat is all."


def events(*texts):
    return [chunk_event([{"text": t}], "STOP" if n == len(texts) - 1 else None) for n, t in enumerate(texts)]


def stop_button(page):
    return page.run("""
        const stop = document.getElementById('stop');
        const r = stop.getBoundingClientRect();
        const row = document.querySelector('.wrapper.home > .actions').getBoundingClientRect();
        return {shown: !stop.hidden, rect: [r.left, r.top, r.width, r.height],
                inRow: r.top >= row.top && r.bottom <= row.bottom && r.right <= row.right,
                label: stop.getAttribute('aria-label'), title: stop.title};
    """)


def streaming(page, service, question, parts=1):
    """Asks QUESTION with an answer held after its first PARTS parts, shown in the page."""
    stream = service.answer_to(question, Stream(events(*(["Part of a long answer. " * 20 + "\n\n"] * parts), "End."),
                                                hold_after=parts))
    page.ask(question)
    assert stream.holding.wait(PATIENCE)
    page.wait_for("document.querySelector('.chatBox:last-child .aiStory').textContent.includes('Part of')")
    return stream


# A picture in a stored question, shown as its thumbnail.
PICTURE = base64.b64encode(bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763f8cfc0"
    "00000301010018dd8db00000000049454e44ae426082")).decode()
PICTURED = {"role": "user", "parts": [{"inlineData": {"mimeType": "image/png", "data": PICTURE}}, {"text": "this?"}]}

# The buttons give the field the focus back at once; a click on text or a picture, or a
# right-click, leaves nothing with the focus, and the first key typed goes to the field.
TARGETS = {"copy-answer": ".chatBox .copyAnswer", "copy-code": ".chatBox pre .copyCode",
           "delete": ".chatBox:last-child .invDel button", "clear": "#delete", "stop": "#stop",
           "retry": ".chatBox:last-child .retryAnswer", "thumbnail": ".chatBox .questionPictures .thumbnail",
           "answer-text": ".chatBox:last-child .aiStory", "right-click": ".chatBox:last-child .aiStory"}


@pytest.mark.parametrize("target", TARGETS)
def test_typing_goes_to_the_question_field_after_a_click(start_page, service, tmp_path, target):
    history = [PICTURED, {"role": "model", "parts": [{"text": "A dot."}]}] + history_of(("first", CODE_ANSWER), ("second", "Two."))
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {"model": "m", "apiKey": "k"}})
    if target == "retry":
        service.answer_to("second", Reply("Two again."))
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    selector = TARGETS[target]
    stream = streaming(page, service, "go on") if target == "stop" else None
    page.run("document.activeElement.blur();")
    if target == "right-click":
        x, y = page.run(f"const r = document.querySelector({selector!r}).getBoundingClientRect(); return [r.left + 10, r.top + 8];")
        page.run("document.addEventListener('contextmenu', () => { window.rightClicked = true; }, {once: true});")
        page.right_click(x, y)
        page.wait_for("window.rightClicked === true")
    else:
        page.click_element(selector)
    if target in ("answer-text", "thumbnail", "right-click"):
        assert page.js("document.activeElement.id") != "chat"
    else:
        page.wait_for("document.activeElement.id === 'chat'")
    if target == "retry":
        page.wait_for("document.querySelector('.chatBox:last-child .aiStory').textContent.trim() === 'Two again.'")
    page.type_keys("next one")
    page.wait_for("document.getElementById('chat').value === 'next one'")
    if stream:
        assert page.js("document.querySelector('.chatBox:last-child .answerNote').textContent") == "Stopped."
        stream.release()


def test_the_stop_button_is_big_labelled_and_stays_put_while_the_answer_grows(start_page, service):
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    assert stop_button(page)["shown"] is False
    stream = service.answer_to("long", Stream(events(*(["A line of a long answer.\n\n"] * 60), "End."), hold_after=60))
    page.ask("long")
    page.wait_for("!document.getElementById('stop').hidden")
    early = stop_button(page)
    assert stream.holding.wait(PATIENCE)
    # Grown past the tallest window: the panel follows the answer while the button stays.
    page.wait_for("document.querySelector('.wrapper.home').scrollTop > 0")
    late = stop_button(page)
    assert early == late
    assert late["inRow"] and late["rect"][2] >= 24 and late["rect"][3] >= 24
    assert late["label"] == late["title"] == "Stop"
    stream.release()
    page.wait_for("document.getElementById('stop').hidden")


def test_escape_stops_the_newest_answer(start_page, service):
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    stream = streaming(page, service, "stop me")
    page.click_element("#chat")
    page.key("Escape")
    page.wait_for("document.querySelector('.chatBox:last-child .answerNote') !== null")
    assert page.js("document.querySelector('.chatBox:last-child .answerNote').textContent") == "Stopped."
    assert page.js("document.getElementById('stop').hidden") is True
    stream.release()
