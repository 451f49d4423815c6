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
    page.wait_messages(lambda m: any(x.startswith("store=") for x in m))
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
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) == 2)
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


def test_each_answer_says_what_it_cost_and_the_conversation_adds_up(start_page, service):
    # USAGE: 8 in, 5 out, 40 thinking, 13 in all (the service's own total), by gemini-2.5-flash.
    service.queue(Stream(SHAPES["thinking"]), Stream(SHAPES["max_tokens"]))
    page = start_page()
    first = page.ask("hi")["box"]
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) == 1)
    second = page.ask("more")["box"]
    page.wait_messages(lambda m: sum(x.startswith("store=") for x in m) == 2)
    lines = page.run(f"""
        return [{json.dumps(first)}, {json.dumps(second)}].map((id) => {{
          // Under the answer, past whatever action a cut-short answer offers.
          const line = document.getElementById(id).parentElement.querySelector(':scope > .answerUsage');
          return line ? line.textContent : null;
        }});
    """)
    each = "gemini-2.5-flash · 8 tokens in the question · 5 in the answer · 40 thinking · "
    assert lines == [each + "13 tokens in this conversation", each + "26 tokens in this conversation"]
    # The line is no part of the answer: the answer button copies the answer alone.
    page.run(f"document.getElementById({json.dumps(first)}).parentElement.querySelector('.copyAnswer').click();")
    page.wait_messages(lambda m: any(x.startswith("copy=") for x in m))
    assert [m for m in page.messages if m.startswith("copy=")] == ["copy=Hello there."]
