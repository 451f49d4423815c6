"""Thinking the person chooses: the level goes as the model takes it, and the thought summary,
when asked to be shown, streams collapsed above the answer, apart from it: never its text,
never copied with it, kept beside it and replayed."""
import json

import pytest

from harness.stand_in import SHAPES, Stream
from harness.state import write_state

THOUGHTS = """
    const box = document.getElementById(%s).parentElement;
    const details = box.querySelector(':scope > .thoughts');
    return details && {open: details.open, summary: details.querySelector('summary').textContent,
                       text: details.querySelector('.thoughtText').textContent,
                       before: details.nextElementSibling === document.getElementById(%s),
                       answer: document.getElementById(%s).textContent};
"""


def thoughts(page, box):
    return page.run(THOUGHTS % (json.dumps(box), json.dumps(box), json.dumps(box)))


@pytest.mark.parametrize("model, level, want", [
    ("gemini-flash-latest", "high", {"thinkingLevel": "high", "includeThoughts": True}),
    ("gemini-2.5-pro", "minimal", {"thinkingBudget": 128, "includeThoughts": True}),
    ("gemini-2.0-flash", "high", None),
])
def test_the_chosen_thinking_goes_as_the_model_takes_it(start_page, service, tmp_path, model, level, want):
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {
        "apiKey": "k", "model": model, "thinking": level, "showThinking": True}})
    service.queue(Stream(SHAPES["thinking"]))
    page = start_page()
    page.ask("hi")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    sent = service.generate_requests()[0].json
    assert sent.get("generationConfig", {}).get("thinkingConfig") == want
    assert not {"temperature", "topP", "topK"} & set(sent.get("generationConfig", {}))


def test_the_thought_summary_shows_collapsed_above_the_answer_and_is_kept_apart(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k", "showThinking": True}})
    service.queue(Stream(SHAPES["thinking"]))
    page = start_page()
    page.click("#settings")
    assert page.js("document.getElementById('showThinking').checked") is True
    assert page.js("document.getElementById('thinking').value") == ""
    page.click("#closeSettings")
    box = page.ask("hi")["box"]
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    want = {"open": False, "summary": "How Gemini thought", "text": "Planning the reply to a greeting\n",
            "before": True, "answer": "Hello there.\n"}
    assert thoughts(page, box) == want
    stored = page.stores()[-1]["chatHistory"][1]
    assert stored["thoughts"] == "**Planning** the reply to a greeting"
    assert stored["parts"] == [{"text": "Hello there.", "thoughtSignature": "CiQBVKhc7v3x9n0yZ2lnbmF0dXJl"}]
    page.run(f"document.getElementById({json.dumps(box)}).parentElement.querySelector('.copyAnswer').click();")
    page.wait_messages(lambda m: any(x.startswith("copy=") for x in m))
    assert [m for m in page.messages if m.startswith("copy=")] == ["copy=Hello there."]

    again = tmp_path / "again"
    again.mkdir()
    write_state(again / "lstr.strg", page.stores()[-1])
    replayed = start_page(cwd=again)
    assert thoughts(replayed, replayed.boxes()[0]["areaId"]) == want


def ask_for_usage(page, question):
    """Asks, and returns the line under the answer once it shows (past whatever action a
    cut-short answer offers)."""
    box = json.dumps(page.ask(question)["box"])
    line = f"document.getElementById({box}).parentElement.querySelector(':scope > .answerUsage')"
    page.wait_for(f"{line} !== null")
    return page.js(f"{line}.textContent")


def test_each_answer_says_what_it_cost_and_the_conversation_adds_up(start_page, service):
    # USAGE: 8 in, 5 out, 40 thinking, 13 in all (the service's own total), by gemini-2.5-flash,
    # which has no price.
    service.queue(Stream(SHAPES["thinking"]), Stream(SHAPES["max_tokens"]), Stream(SHAPES["priced"]), Stream(SHAPES["thinking"]))
    page = start_page()
    each = "gemini-2.5-flash · 8 tokens in the question · 5 in the answer · 40 thinking · "
    assert ask_for_usage(page, "hi") == each + "13 tokens in this conversation"
    assert ask_for_usage(page, "more") == each + "26 tokens in this conversation"
    # The line is no part of the answer: the answer button copies the answer alone.
    page.run("document.querySelector('.copyAnswer').click();")
    page.wait_messages(lambda m: any(x.startswith("copy=") for x in m))
    assert [m for m in page.messages if m.startswith("copy=")] == ["copy=Hello there."]

    # A new conversation counts from nothing; once an answer in it is priced (SHAPES["priced"]:
    # $0.00564) its total has money too, said to be only theirs once an answer in it is not.
    page.click("#delete")
    assert ask_for_usage(page, "priced") == (
        "gemini-3.5-flash · 1234 tokens in the question · 321 in the answer · 100 thinking · "
        "1000 of them cached · about $0.0056 · 1655 tokens in this conversation, about $0.0056")
    assert ask_for_usage(page, "unpriced") == (
        each + "1668 tokens in this conversation, about $0.0056 for the priced answers")
