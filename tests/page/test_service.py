"""What the page makes of a busy service, and of a conversation longer than the model takes in:
a busy service is asked again a little later while no text has come, and the request carries
only the newest exchanges that fit."""
import json

import pytest

from harness.patience import PATIENCE
from harness.stand_in import OVERLOADED, Reply, Stream, chunk_event, error_reply, listed_model
from harness.state import exchange, history_of, write_state

BUSY = "Gemini is busy, trying again…"

# Holds each wait of half a second or more that the page starts (its pauses before asking
# again) until the test runs it: a pause that was cancelled can then be shown never to ask.
HOLD_WAITS = """
    window.heldWaits = [];
    const realSetTimeout = window.setTimeout;
    const realClearTimeout = window.clearTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      if (!(ms >= 500)) return realSetTimeout.call(window, fn, ms, ...rest);
      window.heldWaits.push({fn, ms, cleared: false});
      return -window.heldWaits.length;
    };
    window.clearTimeout = function (id) {
      if (typeof id === 'number' && id < 0) window.heldWaits[-id - 1].cleared = true;
      else realClearTimeout.call(window, id);
    };
"""
RUN_HELD_WAITS = """
    const waits = window.heldWaits.splice(0);
    for (const wait of waits) if (!wait.cleared) wait.fn();
    return waits.map((w) => w.ms);
"""


def area(page, box):
    return page.run(f"""
        const area = document.getElementById({json.dumps(box)});
        if (!area) return null;
        const note = area.querySelector(':scope > .answerNote');
        return {{text: area.textContent.slice(0, note ? -note.textContent.length : undefined),
                 note: note ? note.textContent : null, kept: area.getAttribute('q-id') !== null}};
    """)


@pytest.mark.parametrize("busy", [
    pytest.param(lambda: error_reply(OVERLOADED), id="503-with-its-error"),
    pytest.param(lambda: Reply(status=504, body="<html>Gateway Timeout</html>", content_type="text/html"), id="504-page"),
    # The stream began fine, but the service's error came before any text.
    pytest.param(lambda: Stream([], end="error"), id="error-event-first"),
])
def test_a_busy_service_is_asked_again_and_its_answer_kept(start_page, service, busy):
    later = Stream([chunk_event([{"text": "Here"}]), chunk_event([{"text": " now."}], "STOP")], hold=True)
    service.queue(busy(), later)
    page = start_page()
    box = page.ask("busy?")["box"]
    # The second request is held: meanwhile the box says what goes on.
    assert later.arrived.wait(PATIENCE)
    assert area(page, box) == {"text": BUSY, "note": None, "kept": False}
    later.release()
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["chatHistory"] == exchange("busy?", "Here now.")
    assert area(page, box) == {"text": "Here now.\n", "note": None, "kept": True}
    first, second = service.generate_requests()
    assert first.raw_body == second.raw_body and second.header_key == "stand-in-key"


def test_a_service_busy_three_times_is_told_and_nothing_kept(start_page, service):
    service.queue(error_reply(OVERLOADED), Reply(status=502, body="", content_type="text/html"), error_reply(OVERLOADED))
    page = start_page()
    page.watch_answers()
    box = page.ask("still busy?")["box"]
    page.wait_for(f"document.getElementById('{box}').textContent.startsWith('Gemini reported')")
    page.answers_handled()
    page.fence()
    assert area(page, box) == {"text": "Gemini reported an error: " + OVERLOADED["error"]["message"], "note": None, "kept": False}
    assert len(service.generate_requests()) == 3
    assert not any(m.startswith("storeText=") for m in page.messages)


@pytest.mark.parametrize("end", [
    pytest.param(lambda page, box: page.run("document.getElementById('stop').click();"), id="stop"),
    pytest.param(lambda page, box: page.delete_box(box), id="delete"),
    pytest.param(lambda page, box: page.click("#delete"), id="clear"),
])
def test_stopping_or_removing_the_box_ends_the_wait(start_page, service, end):
    service.queue(error_reply(OVERLOADED))
    page = start_page(env={"PAGE_HOST_PRELUDE": HOLD_WAITS})
    page.watch_answers()
    box = page.ask("never mind")["box"]
    page.wait_for("window.heldWaits.length === 1")
    assert area(page, box) == {"text": BUSY, "note": None, "kept": False}
    end(page, box)
    # The wait's time comes: nothing more is asked.
    assert page.run(RUN_HELD_WAITS) == [1000]
    page.answers_handled()
    page.fence()
    assert len(service.generate_requests()) == 1
    shown = area(page, box)
    assert shown is None or shown == {"text": "Stopped.", "note": None, "kept": False}
    assert all(s["chatHistory"] == [] for s in page.stores())

    # The next question is asked at once and answered.
    saved = len(page.stores())
    page.ask("next")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > saved)
    assert page.stores()[-1]["chatHistory"] == exchange("next", "Echo: next")


def test_a_long_conversation_sends_the_newest_exchanges_that_fit_and_keeps_all(start_page, service, tmp_path):
    # 15,000 tokens of room once the answer has its own: seven of the exchanges of about 2,008.
    service.models = [listed_model("small-model", "Small", input_limit=20000)]
    history = history_of(*[(f"q{n} " + "q" * 4000, f"a{n} " + "a" * 4000) for n in range(30)])
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {"apiKey": "k", "model": "small-model"}})
    page = start_page()
    page.wait_for("document.getElementById('aiModel').selectedOptions[0].textContent === 'Small'")
    box = page.ask("and now?")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    [request] = service.generate_requests()
    assert request.json["contents"] == history[-14:] + [{"role": "user", "parts": [{"text": "and now?"}]}]
    assert page.stores()[-1]["chatHistory"] == history + exchange("and now?", "Echo: and now?")
    assert area(page, box) == {"text": "Echo: and now?\n", "note": "23 older exchanges were not sent.", "kept": True}
