"""Retry: which boxes offer it, what it asks the service, and how the new answer takes the old
one's place in the box and in the history (only once it is kept)."""
import json

from harness.patience import PATIENCE
from harness.stand_in import BAD_KEY, Reply, Stream, chunk_event
from harness.state import exchange, history_of, write_state

BOXES = """
    return [...document.querySelectorAll('#context .chatBox')].map((box) => {
      const area = box.querySelector(':scope > .aiStory');
      const retry = box.querySelector('.invDel .retryAnswer');
      return {id: box.getAttribute('ai-id'), answer: area.textContent, q: area.getAttribute('q-id'),
              a: area.getAttribute('answ-id'),
              retry: retry && [retry.title, retry.getAttribute('aria-label')]};
    });
"""


def boxes(page):
    return page.run(BOXES)


def offering_retry(page):
    return [b["answer"] for b in boxes(page) if b["retry"]]


def retry(page, box_id):
    page.run(f"""
        const box = [...document.querySelectorAll('.chatBox')].find((b) => b.getAttribute('ai-id') === {json.dumps(box_id)});
        box.querySelector('.invDel .retryAnswer').click();
    """)


def stores_after(page, count):
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) >= count)
    return page.stores()


def test_the_newest_answer_is_asked_for_again_with_the_same_history_and_replaced(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("q0", "a0"), ("q1", "a1")), "settings": {"apiKey": "k"}})
    page = start_page()
    page.history_rendered()
    assert [(b["answer"], b["retry"]) for b in boxes(page)] == [("a0\n", None), ("a1\n", ["Retry", "Retry"])]

    held = service.queue(Stream([chunk_event([{"text": "b1"}]), chunk_event([{"text": " better"}], "STOP")],
                                hold_after=1))
    newest = boxes(page)[-1]["id"]
    retry(page, newest)
    assert held.holding.wait(PATIENCE)
    request = service.generate_requests()[-1]
    assert request.json["contents"] == history_of(("q0", "a0")) + [{"role": "user", "parts": [{"text": "q1"}]}]
    page.wait_for(f"document.getElementById('{newest}').textContent === 'b1\\n'")
    assert offering_retry(page) == []  # none while it is being written
    page.fence()
    assert not any(m.startswith("storeText=") for m in page.messages)  # the old answer is kept until then

    held.release()
    state = stores_after(page, 1)[-1]
    assert state["chatHistory"] == history_of(("q0", "a0"), ("q1", "b1 better"))
    assert [(b["answer"], b["q"], b["a"]) for b in boxes(page)] == [("a0\n", "0", "1"), ("b1 better\n", "2", "3")]
    assert offering_retry(page) == ["b1 better\n"]

    # A newer question takes the button to its own box, once its answer is there.
    page.ask("q2")
    stores_after(page, 2)
    page.wait_for("document.querySelectorAll('.retryAnswer').length === 1 && "
                  "document.querySelector('#context > .chatBox:last-child .retryAnswer') !== null")
    # Deleting the newest box gives the one before it the button again.
    page.delete_box(boxes(page)[-1]["id"])
    assert offering_retry(page) == ["b1 better\n"]


def test_a_failed_answer_keeps_its_retry_and_is_stored_where_its_box_stands(start_page, service):
    page = start_page()
    service.queue(Reply(status=400, body=json.dumps(BAD_KEY)))
    failed = page.ask("first")["box"]
    page.wait_for(f"document.getElementById('{failed}').textContent.startsWith('Gemini reported')")
    page.ask("second")
    assert stores_after(page, 1)[-1]["chatHistory"] == exchange("second", "Echo: second")
    page.wait_for("document.querySelectorAll('.retryAnswer').length === 2")
    assert offering_retry(page) == ["Gemini reported an error: API key not valid. Please pass a valid API key.",
                                    "Echo: second\n"]

    retry(page, failed)
    state = stores_after(page, 2)[-1]
    # Asked with the history that stood before it (none), and stored before the later exchange.
    assert service.generate_requests()[-1].json["contents"] == [{"role": "user", "parts": [{"text": "first"}]}]
    assert state["chatHistory"] == exchange("first", "Echo: first") + exchange("second", "Echo: second")
    assert [(b["answer"], b["q"], b["a"]) for b in boxes(page)] == [("Echo: first\n", "0", "1"),
                                                                     ("Echo: second\n", "2", "3")]
    assert offering_retry(page) == ["Echo: second\n"]
    page.delete_box(boxes(page)[1]["id"])  # the moved places are right: each box deletes its own
    assert stores_after(page, 3)[-1]["chatHistory"] == exchange("first", "Echo: first")


def test_a_retry_that_fails_shows_the_old_answer_again_and_stores_nothing(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("q", "the *old* answer")), "settings": {"apiKey": "k"}})
    page = start_page()
    service.queue(Reply(status=403, body="<html>refused</html>", content_type="text/html"))
    box = boxes(page)[0]["id"]
    retry(page, box)
    page.wait_for(f"document.getElementById('{box}').querySelector('.answerNote') !== null")
    shown = page.run(f"""
        const area = document.getElementById('{box}');
        return [area.querySelector('em').textContent, area.querySelector('.answerNote').textContent];
    """)
    assert shown == ["old", "Gemini answered with HTTP status 403."]
    page.fence()
    assert not any(m.startswith("storeText=") for m in page.messages)
    assert offering_retry(page) == ["the old answer\nGemini answered with HTTP status 403."]

    retry(page, box)  # and again, now with success
    assert stores_after(page, 1)[-1]["chatHistory"] == exchange("q", "Echo: q")


def test_a_stopped_answer_keeps_its_retry_and_is_replaced_in_place(start_page, service):
    page = start_page()
    page.ask("first")
    stores_after(page, 1)
    held = service.queue(Stream([chunk_event([{"text": "half"}]), chunk_event([{"text": " of it"}], "STOP")],
                                hold_after=1))
    stopped = page.ask("stopped")["box"]
    assert held.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{stopped}').textContent === 'half\\n'")
    page.click("#stop")
    assert stores_after(page, 2)[-1]["chatHistory"][2:] == exchange("stopped", "half")
    held.release()
    page.ask("third")
    stores_after(page, 3)
    page.wait_for("document.querySelectorAll('.retryAnswer').length === 2")
    assert offering_retry(page) == ["half\nStopped.", "Echo: third\n"]

    retry(page, stopped)
    state = stores_after(page, 4)[-1]
    assert state["chatHistory"] == history_of(("first", "Echo: first"), ("stopped", "Echo: stopped"),
                                              ("third", "Echo: third"))
    assert service.generate_requests()[-1].json["contents"] == history_of(("first", "Echo: first")) + [
        {"role": "user", "parts": [{"text": "stopped"}]}]
    assert offering_retry(page) == ["Echo: third\n"]


def test_a_question_stored_without_its_answer_gets_one(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("q0", "a0"))
                                         + [{"role": "user", "parts": [{"text": "lone"}]}], "settings": {"apiKey": "k"}})
    page = start_page()
    lone = boxes(page)[-1]
    assert (lone["answer"], lone["q"], lone["a"], lone["retry"]) == ("", "2", None, ["Retry", "Retry"])
    retry(page, lone["id"])
    assert stores_after(page, 1)[-1]["chatHistory"] == history_of(("q0", "a0"), ("lone", "Echo: lone"))
    assert [(b["q"], b["a"]) for b in boxes(page)] == [("0", "1"), ("2", "3")]
