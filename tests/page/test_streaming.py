"""Answers as they are written: the stand-in streams in the service's framing (CRLF events,
text/event-stream, chunked), the page shows the text so far, stops on request, and keeps only
what an answer's ending allows."""
import json

import pytest

from harness.patience import PATIENCE
from harness.stand_in import MID_STREAM_ERROR, SHAPES, Reply, StandIn, Stream, chunk_event
from harness.state import exchange

ESCAPE = """
    const ev = new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true});
    (document.activeElement || document.body).dispatchEvent(ev);
    return ev.defaultPrevented;
"""


def text_events(*texts, finish="STOP"):
    """One event a text, the last one ending the answer with FINISH."""
    return [chunk_event([{"text": t}], finish if n == len(texts) - 1 else None) for n, t in enumerate(texts)]


def shown(page, box):
    """The answer area of BOX: its text without the line under it, that line, and its stop button."""
    return page.run(f"""
        const area = document.getElementById({json.dumps(box)});
        const note = area.querySelector(':scope > .answerNote');
        return {{text: area.textContent.slice(0, note ? -note.textContent.length : undefined),
                 note: note ? note.textContent : null, kept: area.getAttribute('q-id') !== null,
                 stop: !document.getElementById('stop').hidden}};
    """)


def stores(page):
    return [m for m in page.messages if m.startswith("storeText=")]


def test_the_text_shows_as_it_arrives_and_is_kept_once_complete(start_page, service):
    stream = service.queue(Stream(SHAPES["thinking"], hold_after=2))
    page = start_page()
    box = page.ask("hi")["box"]
    assert stream.holding.wait(PATIENCE)
    # The thought came first and is never shown; the answer's first words are.
    page.wait_for(f"document.getElementById('{box}').textContent === 'Hello\\n'")
    page.fence()
    assert shown(page, box) == {"text": "Hello\n", "note": None, "kept": False, "stop": True}
    assert stores(page) == []

    stream.release()
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    # The answer's signature is kept with its text, and goes back with it in the next request;
    # the thought summary, not asked to be shown, is neither shown nor kept.
    signed = [{"role": "user", "parts": [{"text": "hi"}]},
              {"role": "model", "parts": [{"text": "Hello there.", "thoughtSignature": "CiQBVKhc7v3x9n0yZ2lnbmF0dXJl"}]}]
    assert page.stores()[-1]["chatHistory"] == signed
    assert shown(page, box) == {"text": "Hello there.\n", "note": None, "kept": True, "stop": False}
    assert page.js(f"document.getElementById('{box}').parentElement.querySelector('.thoughts')") is None
    page.ask("next")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    assert service.generate_requests()[-1].json["contents"][:2] == signed


def test_stopping_keeps_the_text_so_far_and_takes_nothing_more(start_page, service):
    stream = service.queue(Stream(text_events("First part.", " Never shown."), hold_after=1))
    page = start_page()
    page.watch_answers()
    box = page.ask("tell me")["box"]
    assert stream.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{box}').textContent === 'First part.\\n'")
    page.run("document.activeElement.blur();")
    page.run("document.getElementById('stop').click();")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    # The next question can be typed at once.
    assert page.run("return document.activeElement.id;") == "chat"

    stream.release()
    assert stream.finished.wait(PATIENCE)
    page.answers_handled()
    page.fence()
    assert len(stores(page)) == 1
    assert page.stores()[-1]["chatHistory"] == exchange("tell me", "First part.")
    assert shown(page, box) == {"text": "First part.\n", "note": "Stopped.", "kept": True, "stop": False}


SHAPE_ENDINGS = [
    ("finish_without_content", "Done\n", None, "Done"),
    ("max_tokens", "A long answer that runs\n", "The answer reached the longest answer the model writes.", "A long answer that runs"),
    ("safety", "The first words\n", "Gemini stopped: the answer touched on something its safety rules hold back.", "The first words"),
    # With no text at all only the line shows, where the answer would have been.
    ("recitation", "Gemini stopped: the answer would have repeated a published text too closely.", None, None),
    ("blocked", "Gemini declined the question: it asks for content Gemini never gives.", None, None),
    # What arrived before a refusal stays; the service's own words follow the plain line.
    ("spii_with_message", "Her number is\n",
     "Gemini stopped: the answer would have held sensitive personal information. Gemini said: Personal data withheld.",
     "Her number is"),
    ("blocklist_question", "Gemini declined the question: it holds terms on a list of blocked terms."
     " Gemini said: The prompt holds blocked terms.", None, None),
    ("language", "Gemini stopped: the answer would have been in a language it does not support.", None, None),
    ("unknown_reason", "Some\n", "The answer was cut short: NEW_REASON_2027", "Some"),
    # A last event with no parts ends the answer and adds nothing.
    ("role_only_end", "All of it.\n", None, "All of it."),
    # An answer without any text is told, and not kept.
    ("empty_text", "Gemini sent an empty answer.", None, None),
    ("inline_data_only", "Gemini sent an empty answer.", None, None),
]
OTHER_ENDINGS = [
    ("mid-stream-error", Stream(text_events("Half an", " answer", finish=None), end="error"),
     "Half an answer\n", "Gemini reported an error: " + MID_STREAM_ERROR["error"]["message"], None),
    # Held before the break until the page shows the text: a stream that breaks discards what
    # the page had received but not yet read, so only text already read can be promised.
    ("dropped", Stream(text_events("Cut", " off", finish=None), hold_after=2, end="drop"),
     "Cut off\n", "The connection to Gemini was lost.", None),
    ("leftover", Reply(body='data: {"candidates":[{"content":{"parts":[{"text":"x"}]}}]}\r\n\r\ndata: {"cand',
                       content_type="text/event-stream"),
     "x\n", "Gemini sent an answer that could not be read.", None),
    ("one-piece-no-candidates", Reply(body='{"candidates":[]}'), "Gemini sent an empty answer.", None, None),
    ("one-piece-cut", Reply(body='{"candidates":[{"finishReason":"SAFETY"}]}'),
     "Gemini stopped: the answer touched on something its safety rules hold back.", None, None),
]


@pytest.mark.parametrize("make, text, note, kept", [
    *[pytest.param(lambda name=name: Stream(SHAPES[name], pause=0.02), text, note, kept, id=name)
      for name, text, note, kept in SHAPE_ENDINGS],
    *[pytest.param(lambda reply=reply: reply, text, note, kept, id=name) for name, reply, text, note, kept in OTHER_ENDINGS],
])
def test_every_ending(start_page, service, make, text, note, kept):
    reply = make()
    service.queue(reply)
    page = start_page()
    page.watch_answers()
    box = page.ask("q")["box"]
    if getattr(reply, "hold_after", None) is not None:
        assert reply.holding.wait(PATIENCE)
        page.wait_for(f"document.getElementById('{box}').textContent === {json.dumps(text)}")
        reply.release()
    page.answers_handled()
    page.fence()
    assert shown(page, box) == {"text": text, "note": note, "kept": kept is not None, "stop": False}
    assert [s["chatHistory"] for s in page.stores()] == ([exchange("q", kept)] if kept is not None else [])

    # Whatever the ending, the next question is asked with the history as it was kept.
    page.ask("next")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == (2 if kept is not None else 1))
    assert service.generate_requests()[-1].json["contents"][:-1] == (exchange("q", kept) if kept is not None else [])


def test_overlapping_streams_fill_their_own_boxes_and_escape_stops_the_newest(start_page, service):
    older, newer = service.queue(Stream(text_events("Older", " answer."), hold_after=1),
                                 Stream(text_events("Newer", " answer."), hold_after=1))
    page = start_page()
    first = page.ask("one")["box"]
    assert older.holding.wait(PATIENCE)
    second = page.ask("two")["box"]
    assert newer.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{first}').textContent === 'Older\\n' && "
                  f"document.getElementById('{second}').textContent === 'Newer\\n'")

    assert page.run(ESCAPE) is True
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["chatHistory"] == exchange("two", "Newer")
    assert shown(page, first)["stop"] is True

    older.release()
    newer.release()
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    assert page.stores()[-1]["chatHistory"] == exchange("two", "Newer") + exchange("one", "Older answer.")
    assert shown(page, first) == {"text": "Older answer.\n", "note": None, "kept": True, "stop": False}
    assert shown(page, second) == {"text": "Newer\n", "note": "Stopped.", "kept": True, "stop": False}


def test_escape_in_the_settings_view_leaves_it_and_saves(start_page):
    page = start_page()
    page.click("#settings")
    page.run("document.getElementById('apiKey').value = 'typed-key';")
    assert page.run(ESCAPE) is True
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["settings"]["apiKey"] == "typed-key"
    assert page.js("getComputedStyle(document.querySelector('.wrapper.home')).display") == "block"
    assert page.js("getComputedStyle(document.querySelector('.wrapper.settings')).display") == "none"


def test_a_service_that_allows_no_page_origin_still_answers(start_page, tmp_path):
    # No answer names an allowed origin, and a preflight allows nothing: only the view's CORS
    # allowance for apiBase's origin lets the answers in.
    strict = StandIn(cors=False, models=[{"name": "models/strict-model", "supportedGenerationMethods": ["generateContent"]}])
    try:
        strict.queue(Stream(text_events("Through", " anyway.")))
        page = start_page("default", "apiBase=" + strict.base, api=False)
        page.run("document.getElementById('apiKey').value = 'k'; listModels('k');")
        page.ask("hello?")
        page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
        assert page.stores()[-1]["chatHistory"] == exchange("hello?", "Through anyway.")
        page.wait_for("[...document.getElementById('aiModel').options].some((o) => o.value === 'strict-model')")
    finally:
        strict.stop()


PARTS_ANSWER = "\n".join([
    "## First",
    "",
    "A [link](https://example.org/a \"a title\") and **bold** text.",
    "",
    "```python",
    "def f(x):",
    "",
    "    return x < 1",
    "```",
    "",
    "- one",
    "- two",
    "",
    "```js",
    "let y = '<b>';",
    "```",
    "",
    "The end.",
])

# Drives the box of a pending question as a stream would, one frame at every cut of the text;
# marks each element it has seen and reports which marked ones are still shown.
STREAM_BY_HAND = """
    const text = %s;
    const handle = createChatbox("q");
    const box = streamingBox(handle);
    const area = handle.area;
    const id = handle.id;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const oneFrom = (markdown) => {
      const alone = document.createElement("div");
      renderAnswer(alone, markdown);
      return alone;
    };
    const seen = [];
    for (let end = 7; end < text.length; end += 7) {
      box.show(text.slice(0, end));
      await frame();
      const kept = [...area.children].filter((e) => e.seen).length;
      for (const element of area.children) element.seen = true;
      seen.push({kept, sameText: area.textContent === oneFrom(text.slice(0, end)).textContent});
    }
    const first = area.firstElementChild;
    box.end(text, null);
    return {seen, firstKept: area.firstElementChild === first, html: area.innerHTML,
            oneHtml: oneFrom(text).innerHTML, id};
"""


def test_a_streaming_answer_keeps_its_final_blocks_and_ends_as_one_piece_renders(start_page):
    page = start_page()
    got = page.run(STREAM_BY_HAND % json.dumps(PARTS_ANSWER))
    # Every frame shows the text so far; the blocks that are final stay the very elements they
    # were: by the last frame the heading, the paragraph, the first code block and the list
    # (the second code block is final only once the last line is complete).
    assert all(frame["sameText"] for frame in got["seen"])
    kept = [frame["kept"] for frame in got["seen"]]
    assert kept == sorted(kept) and kept[-1] == 4
    assert got["firstKept"]
    assert got["html"] == got["oneHtml"]

    # The buttons of the kept blocks and of those rendered at the end copy their own code.
    box = got["id"]
    for n in range(2):
        page.run(f"document.getElementById({json.dumps(box)}).querySelectorAll('pre > .copyCode')[{n}].click();")
    page.run(f"document.getElementById({json.dumps(box)}).closest('.chatBox').querySelector('.copyAnswer').click();")
    copied = [m[len("copy="):] for m in page.fence() if m.startswith("copy=")]
    assert copied == ["def f(x):\n\n    return x < 1", "let y = '<b>';", PARTS_ANSWER]
    titles = page.js(f"[...document.getElementById({json.dumps(box)}).querySelectorAll('a')].map((a) => a.title)")
    assert titles == ["https://example.org/a"]


@pytest.mark.parametrize("remove", [
    pytest.param(lambda page, box: page.delete_box(box), id="deleted"),
    pytest.param(lambda page, box: page.click("#delete"), id="cleared"),
])
def test_a_streaming_answer_whose_box_goes_ends_its_request_at_once(start_page, service, remove):
    stream = service.queue(Stream(text_events("Shown", " never"), hold_after=1))
    page = start_page()
    box = page.ask("q")["box"]
    assert stream.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{box}').textContent === 'Shown\\n'")
    remove(page, box)
    # The connection closes while the rest of the answer is still held back.
    assert stream.peer_closed()
    stream.release()
    assert stream.finished.wait(PATIENCE)
    page.fence()
    assert [s["chatHistory"] for s in page.stores()] == [[]]


def test_a_question_beyond_the_engines_six_connections_says_it_waits(start_page, service):
    streams = [Stream(text_events(f"part {n}", "."), hold=True) for n in range(6)]
    service.queue(*streams, Reply("the seventh"))
    page = start_page()
    boxes = [page.ask(f"q{n}")["box"] for n in range(7)]
    for stream in streams:
        assert stream.arrived.wait(PATIENCE)
    placeholder = lambda box: page.js(f"document.getElementById('{box}').innerHTML")
    page.wait_for(f"document.getElementById('{boxes[6]}').textContent.includes('Waiting')")
    assert placeholder(boxes[6]) == "<b>Gemini: </b> Waiting for the earlier answers..."
    assert [placeholder(box) for box in boxes[:6]] == ["<b>Gemini: </b> Thinking..."] * 6
    # The engine's own limit, which the page counts on: the seventh request has not gone out.
    assert len(service.generate_requests()) == 6

    # One answer ends: its connection serves the seventh question.
    streams[2].release()
    page.wait_for(f"document.getElementById('{boxes[6]}').textContent === 'the seventh\\n'")
    assert page.js(f"document.getElementById('{boxes[2]}').textContent") == "part 2.\n"
    for stream in streams:
        stream.release()
