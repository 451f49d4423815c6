"""Asking questions: the request the service gets, the answer's rendering, overlapping
requests, and the line a failed request leaves."""
import json
import socket

import pytest

from harness.patience import PATIENCE
from harness.stand_in import BAD_KEY, INPUT_TOO_LONG, QUOTA_PER_DAY, QUOTA_PER_MINUTE, Reply, error_reply
from harness.state import compact, exchange, history_of, write_state

PLACEHOLDER_HTML = "<b>Gemini: </b> Thinking..."


def stores_after(page, count):
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) >= count)
    return page.stores()


def test_request_carries_history_model_key_and_question(start_page, service, tmp_path):
    history = history_of(("earlier question", "earlier *answer*"))
    write_state(tmp_path / "lstr.strg", {"chatHistory": history,
                                         "settings": {"apiKey": " k-123_x\n", "model": "gemini-pro-latest", "theme": ""}})
    page = start_page()
    question = 'Wie geht\'s? "quoted" \\ ✓ <b>'
    sent = page.ask(question)
    assert sent["prevented"] and sent["left"] == ""

    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    request = service.generate_requests()[0]
    assert request.path == "/v1beta/models/gemini-pro-latest:streamGenerateContent"
    # The key goes in the service's header, without the blanks it was stored with, and not
    # in the address.
    assert request.query == {"alt": ["sse"]}
    assert request.header_key == "k-123_x"
    assert request.headers["content-type"] == "application/json"
    want = {"contents": history + [{"role": "user", "parts": [{"text": question}]}]}
    assert request.raw_body.decode() == compact(want)

    state = stores_after(page, 1)[-1]
    assert state["chatHistory"] == history + exchange(question, "Echo: " + question)


KEY_MISSING = """
    const area = document.getElementById(%s);
    const button = area.querySelector('button.openSettings');
    return {text: area.textContent, button: button ? button.textContent : null, q: area.getAttribute('q-id')};
"""


def test_without_a_key_nothing_is_sent_and_the_box_leads_to_the_settings(start_page, service):
    page = start_page(key=None)
    page.watch_answers()
    page.run("""
        const field = document.getElementById('chat');
        field.value = 'not yet';
        field.dispatchEvent(new KeyboardEvent('keypress', {key: 'a', bubbles: true}));
        field.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
    """)
    page.answers_handled()
    page.fence()
    assert service.generate_requests() == []
    assert page.boxes() == []

    page.run("document.getElementById('chat').value = '';")
    box = page.ask("")["box"]  # an empty field is asked like any other text
    page.fence()
    assert page.run(KEY_MISSING % json.dumps(box)) == {
        "text": "Add your Gemini API key in the settings. Open the settings", "button": "Open the settings", "q": None}
    assert service.generate_requests() == []
    assert not any(m.startswith("storeText=") for m in page.messages)

    # Its button opens the settings; a key of blanks alone is no key either.
    page.run(f"document.getElementById({json.dumps(box)}).querySelector('button.openSettings').click();")
    assert page.js("document.querySelector('.wrapper.settings').style.display") == "block"
    page.run("document.getElementById('apiKey').value = ' \\t ';")
    page.click("#closeSettings")
    second = page.ask("still none")["box"]
    page.fence()
    assert page.run(KEY_MISSING % json.dumps(second))["button"] == "Open the settings"
    assert service.generate_requests() == []

    page.click("#settings")
    page.run("document.getElementById('apiKey').value = '  AIza-typed\\n';")
    page.click("#closeSettings")
    page.fence()
    assert page.stores()[-1]["settings"]["apiKey"] == "AIza-typed"
    page.ask("")
    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    request = service.generate_requests()[0]
    assert request.path == "/v1beta/models/gemini-flash-latest:streamGenerateContent"
    assert (request.query, request.header_key) == ({"alt": ["sse"]}, "AIza-typed")
    assert request.json == {"contents": [{"role": "user", "parts": [{"text": ""}]}]}


def test_answer_is_rendered_as_markdown_with_raw_html_as_text(start_page, service):
    answer = "\n".join([
        'Some *emphasis*, "quotes" -- and a [link](https://example.com/x).',
        "",
        "- one",
        "- two",
        "",
        "<div>raw <b>html</b></div>",
        "",
        "```python",
        "def f():",
        "    return '<tag>'",
        "```",
        "",
        "```nosuchlanguage",
        "<script>not run</script>",
        "```",
    ])
    service.queue(Reply(answer))
    page = start_page()
    assert page.js("typeof hljs") == "undefined"  # evaluated only once code in a language shows
    page.ask("show me")
    stores_after(page, 1)
    seen = page.run("""
        const area = document.querySelector('.aiStory');
        const code = area.querySelectorAll('pre > code');
        return {
          em: area.querySelector('em') && area.querySelector('em').textContent,
          link: area.querySelector('a') && area.querySelector('a').getAttribute('href'),
          items: area.querySelectorAll('li').length,
          rawElements: area.querySelectorAll('div, script, b').length,
          paragraphs: [...area.querySelectorAll('p')].map((p) => p.textContent),
          keyword: [...code[0].querySelectorAll('.hljs-keyword')].map((s) => s.textContent),
          string: [...code[0].querySelectorAll('.hljs-string')].map((s) => s.textContent),
          unknownSpans: code[1].querySelectorAll('span').length,
          unknownText: code[1].textContent,
          preColour: getComputedStyle(area.querySelector('pre')).backgroundColor,
        };
    """)
    assert seen["em"] == "emphasis"
    assert seen["link"] == "https://example.com/x"
    assert seen["items"] == 2
    assert seen["rawElements"] == 0
    assert "<div>raw <b>html</b></div>" in seen["paragraphs"]
    assert "Some emphasis, \u201cquotes\u201d \u2013 and a link." in seen["paragraphs"]  # typographer
    assert seen["keyword"] == ["def", "return"]
    assert seen["string"] == ["'<tag>'"]
    assert seen["unknownSpans"] == 0 and seen["unknownText"] == "<script>not run</script>\n"
    assert seen["preColour"] == "rgb(13, 17, 23)"


def test_question_and_label_are_text_as_asked_and_after_a_restart(start_page, service, tmp_path):
    question = '<b>bold?</b> <img src="x.png" onerror="window.hit=1"> &amp;'
    label = "<i>me</i>"
    page = start_page("default", "userName=" + label)
    page.ask(question)
    stores_after(page, 1)
    assert service.generate_requests()[0].json["contents"][-1]["parts"][0]["text"] == question
    for run in (page, None):
        if run is None:
            page.close()
            run = start_page("default", "userName=" + label)
        seen = run.run("""
            const story = document.querySelector('.userStory');
            return {text: story.textContent, elements: [...story.querySelectorAll('*')].filter((e) => !e.closest('.invDel')).map((e) => e.tagName),
                    hit: window.hit === 1};
        """)
        assert seen["text"] == label + ": " + question
        assert seen["elements"][0] == "B" and "IMG" not in seen["elements"] and "I" not in seen["elements"]
        assert not seen["hit"]


def test_overlapping_requests_each_carry_their_own_history_and_answers_land_in_their_boxes(start_page, service):
    first, second = service.queue(Reply("first answer", hold=True), Reply("second answer", hold=True))
    page = start_page()
    box1 = page.ask("one")["box"]
    assert first.arrived.wait(PATIENCE)
    box2 = page.ask("two")["box"]
    assert second.arrived.wait(PATIENCE)
    assert box1 != box2
    contents = [r.json["contents"] for r in service.generate_requests()]
    assert contents == [[{"role": "user", "parts": [{"text": "one"}]}],
                        [{"role": "user", "parts": [{"text": "two"}]}]]

    second.release()
    assert stores_after(page, 1)[-1]["chatHistory"] == exchange("two", "second answer")
    boxes = {b["id"]: b for b in page.boxes()}
    assert boxes[box1]["answerHtml"] == PLACEHOLDER_HTML and boxes[box1]["q"] is None
    assert (boxes[box2]["answer"], boxes[box2]["q"], boxes[box2]["a"]) == ("second answer\n", "0", "1")

    first.release()
    assert stores_after(page, 2)[-1]["chatHistory"] == exchange("two", "second answer") + exchange("one", "first answer")
    boxes = {b["id"]: b for b in page.boxes()}
    assert (boxes[box1]["answer"], boxes[box1]["q"], boxes[box1]["a"]) == ("first answer\n", "2", "3")

    # The box shown first holds the exchange stored second: deleting it takes its own entries.
    page.delete_box(box1)
    assert stores_after(page, 3)[-1]["chatHistory"] == exchange("two", "second answer")
    page.delete_box(box2)
    assert stores_after(page, 4)[-1]["chatHistory"] == []
    assert page.boxes() == []


def test_size_requests_come_from_the_answer_and_from_later_boxes(start_page, service):
    held = service.queue(Reply("a\n\nb\n\nc", hold=True))
    page = start_page()
    page.ask("first")
    assert held.arrived.wait(PATIENCE)
    page.fence()
    assert page.messages == []  # the first box asks for no size of its own

    held.release()
    messages = page.wait_messages(lambda m: len(m) >= 2)
    assert messages[0].startswith("resize=0,") and messages[1].startswith("storeText=")
    height = page.js("neededHeight()")
    assert messages[0] == f"resize=0,{height}"

    service.queue(Reply("x", hold=True))
    page.ask("second")
    grown = page.wait_messages(lambda m: len(m) >= 3)[2]
    assert grown.startswith("resize=0,") and int(grown.split(",")[1]) > height


@pytest.mark.parametrize("reply, line", [
    (Reply(status=400, body=json.dumps(BAD_KEY)),
     "Gemini reported an error: API key not valid. Please pass a valid API key."),
    (Reply(status=403, body='{"error":{"code":403,"message":"<b>broken</b> & gone","status":"PERMISSION_DENIED"}}'),
     "Gemini reported an error: <b>broken</b> & gone"),
    (Reply(status=404, body="<html>Not Found</html>", content_type="text/html"),
     "Gemini answered with HTTP status 404."),
    (Reply(status=200, body="this is not JSON", content_type="text/plain"),
     "Gemini sent an answer that could not be read."),
    (Reply(status=200, body='{"candidates":[{"content":{"role":"model"}}]}'),
     "Gemini sent an empty answer."),
    (Reply(status=200, body='{"promptFeedback":{"blockReason":"SAFETY"}}'),
     "Gemini declined the question: it touches on something its safety rules hold back."),
    # Quota: the service's message says nothing of when; its details do.
    (error_reply(QUOTA_PER_MINUTE), "Gemini reported an error: " + QUOTA_PER_MINUTE["error"]["message"] + " Try again in 26 s."),
    (error_reply(QUOTA_PER_DAY),
     "Gemini reported an error: " + QUOTA_PER_DAY["error"]["message"] + " The daily quota is used up; it resets tomorrow."),
    (error_reply(INPUT_TOO_LONG), "Gemini reported an error: " + INPUT_TOO_LONG["error"]["message"] +
     " The conversation is too long for this model: delete older exchanges or clear it."),
], ids=["bad-key", "message-with-markup", "status-only", "not-json", "no-parts", "blocked", "quota-per-minute",
        "quota-per-day", "input-too-long"])
def test_a_failed_request_shows_a_line_and_keeps_the_history(start_page, service, reply, line):
    service.queue(reply)
    page = start_page()
    box = page.ask("doomed")["box"]
    page.wait_for(f"document.getElementById('{box}').textContent !== 'Gemini:  Thinking...'")
    seen = page.run(f"""
        const area = document.getElementById('{box}');
        return {{text: area.textContent, elements: area.children.length, q: area.getAttribute('q-id')}};
    """)
    assert seen == {"text": line, "elements": 0, "q": None}

    # Nothing was stored; the next question works and is sent without the failed one.
    page.ask("next")
    state = stores_after(page, 1)[-1]
    assert state["chatHistory"] == exchange("next", "Echo: next")
    assert service.generate_requests()[-1].json["contents"] == [{"role": "user", "parts": [{"text": "next"}]}]
    assert sum(m.startswith("storeText=") for m in page.messages) == 1


def test_an_unreachable_service_shows_a_line(start_page):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"http://127.0.0.1:{s.getsockname()[1]}"
    page = start_page("default", "apiBase=" + closed, api=False)
    box = page.ask("anyone?")["box"]
    page.wait_for(f"document.getElementById('{box}').textContent === 'Gemini could not be reached.'")
    page.fence()
    assert not any(m.startswith("storeText=") for m in page.messages)
