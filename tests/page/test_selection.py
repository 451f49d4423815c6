"""The selected text offered above the question field, as the engine hands it over
(engineSelection): its first words and the note when it was cut at 20,000 characters, its four
actions by button and by Alt+1 to Alt+4, its cross, and a question asked beside it."""
import json

import pytest

from harness.state import write_state

CHIP = """
    const chip = document.getElementById('selectionOffer');
    const cut = chip.querySelector('.selectionCut');
    return {shown: !chip.hidden, words: chip.querySelector('.selectionWords').textContent,
            cut: cut.hidden ? null : cut.textContent,
            actions: [...chip.querySelectorAll('.selectionAction')].map((b) => [b.textContent, b.getAttribute('aria-keyshortcuts')]),
            cross: chip.querySelector('.removeSelection').getAttribute('aria-label'),
            aboveField: chip.getBoundingClientRect().bottom <= document.getElementById('chat').getBoundingClientRect().top};
"""

PROMPTS = ["Explain this text.", "Translate this text into English.", "Summarise this text.",
           "Fix the spelling and grammar of this text, and give it back corrected."]


def start(start_page, tmp_path, settings=None):
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"model": "m", "apiKey": "k", **(settings or {})}})
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    return page


def select(page, text):
    page.run(f"window.engineSelection({json.dumps(text)});")


def chip(page):
    return page.run(CHIP)


def asked(service, count):
    """The questions of the service's first count requests for an answer, once they are there."""
    service.wait_for(lambda requests: len([r for r in requests if r.method == "POST"]) >= count)
    return [r.question for r in service.generate_requests()]


@pytest.mark.parametrize("text, words, cut", [
    ("Short and sweet", "Selected: Short and sweet", None),
    ("word " * 4000, "Selected: word word word word word word word word word…", None),
    ("a" * 20000, "Selected: " + "a" * 48 + "…", None),
    ("b" * 20001, "Selected: " + "b" * 48 + "…", "(cut to its first 20,000 characters)"),
], ids=["short", "exactly-20000-in-words", "exactly-20000", "one-more"])
def test_the_offer_shows_its_first_words_and_says_when_it_was_cut(start_page, tmp_path, service, text, words, cut):
    page = start(start_page, tmp_path)
    assert chip(page)["shown"] is False
    select(page, text)
    shown = chip(page)
    assert shown == {"shown": True, "words": words, "cut": cut, "cross": "Remove the selected text", "aboveField": True,
                     "actions": [["Explain", "Alt+1"], ["Translate", "Alt+2"], ["Summarise", "Alt+3"], ["Fix", "Alt+4"]]}
    # What goes is what the note says: no more than 20,000 characters.
    page.ask("Which?")
    assert asked(service, 1) == ["> " + text[:20000] + "\n\nWhich?"]


@pytest.mark.parametrize("number", [1, 2, 3, 4])
def test_each_action_key_sends_its_prompt_after_the_quotation(start_page, tmp_path, service, number):
    page = start(start_page, tmp_path)
    page.press("d", "r", "a", "f", "t")
    select(page, "line one\nline two")
    page.press(f"alt+{number}")
    assert asked(service, 1) == [f"> line one\n> line two\n\n{PROMPTS[number - 1]}"]
    # The offer went with it; what the field held stays for the next question.
    assert chip(page)["shown"] is False
    assert page.js("document.getElementById('chat').value") == "draft"
    # The key does nothing without an offer.
    page.press(f"alt+{number}")
    page.fence()
    assert page.js("document.querySelectorAll('.chatBox').length") == 1


def test_a_button_sends_its_action_and_the_same_text_is_not_offered_again(start_page, tmp_path, service):
    page = start(start_page, tmp_path)
    select(page, "Fix me plz")
    page.click_element(".selectionAction[data-action='fix']")
    page.wait_for("document.querySelectorAll('.chatBox').length === 1")
    select(page, "Fix me plz")
    assert chip(page)["shown"] is False
    select(page, "Something else")
    assert chip(page)["words"] == "Selected: Something else"
    assert asked(service, 1) == [f"> Fix me plz\n\n{PROMPTS[3]}"]


def test_the_cross_removes_it_and_the_next_question_goes_alone(start_page, tmp_path, service):
    page = start(start_page, tmp_path)
    select(page, "Not wanted")
    page.click_element(".removeSelection")
    page.wait_for("document.getElementById('selectionOffer').hidden")
    assert page.js("document.activeElement.id") == "chat"
    page.ask("Just this")
    assert asked(service, 1) == ["Just this"]


def test_a_question_asked_beside_it_goes_after_the_quotation_and_nothing_goes_before(start_page, tmp_path, service):
    page = start(start_page, tmp_path)
    select(page, "Quoted\n\nparagraphs")
    # Offered, and nothing sent for it: the question is the first request.
    page.ask("What is it?")
    assert asked(service, 1) == ["> Quoted\n>\n> paragraphs\n\nWhat is it?"]
    assert chip(page)["shown"] is False


def test_with_the_setting_off_nothing_is_offered(start_page, tmp_path, service):
    page = start(start_page, tmp_path, {"offerSelection": False})
    select(page, "Private")
    assert chip(page)["shown"] is False
    assert page.js("document.getElementById('offerSelection').checked") is False


def test_turning_the_setting_off_tells_the_engine_at_once(start_page, tmp_path, service):
    page = start(start_page, tmp_path)
    page.click_element("#settings")
    page.wait_for("document.getElementById('offerSelection').checked === true")
    page.click_element("#offerSelection")
    page.wait_messages(lambda m: "offerSelection=0" in m)
    page.click_element("#offerSelection")
    page.wait_messages(lambda m: m.count("offerSelection=1") == 1)
