"""Answers grounded in Google Search: the toggle beside the field asks for it, the sources come
under the answer with marks at the byte offsets the service gives, whatever the service sends
is never markup, and the sources are stored with the answer, replayed, and never sent back."""
import json

from harness.stand_in import GROUNDED_SENTENCES, SHAPES, Stream, chunk_event
from harness.state import write_state

GROUNDED = "".join(GROUNDED_SENTENCES)
METADATA = SHAPES["grounded_unicode"][-1]["candidates"][0]["groundingMetadata"]

SHOWN = """
    const area = document.getElementById(%s);
    const list = area.querySelector(':scope > .answerSources');
    return {
      marks: [...area.querySelectorAll(':scope > p a')].map((a) => [a.textContent, a.getAttribute('href')]),
      text: area.querySelector(':scope > p').textContent,
      sources: list ? [...list.querySelectorAll('li')].map((li) => [li.value, li.textContent, li.querySelector('a').getAttribute('href')]) : null,
      elements: [...area.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()).filter((t) => !['p', 'a', 'div', 'ol', 'li'].includes(t)),
      javascript: [...document.querySelectorAll('a[href]')].some((a) => !/^https?:/.test(a.getAttribute('href'))),
    };
"""
BEAR = "https://vertexaisearch.cloud.google.com/grounding-api-redirect/b%C3%A4r"
WINTER = "https://example.org/winter"
WANT = {
    # The first mark stands where 26 bytes end ("Winter." has an umlaut before it), not after
    # the blank that 26 characters would reach; a chunk index past the chunks is passed over.
    "marks": [["[1]", BEAR], ["[2]", WINTER]],
    "text": "Bären schlafen im Winter.[1] Sie wachen im März auf 🐻.[2]",
    "sources": [[1, "zoo.example", BEAR], [2, "<b>Winter</b> & Schlaf", WINTER]],
    "elements": ["iframe"],
    "javascript": False,
}


def shown(page, box):
    return page.run(SHOWN % json.dumps(box))


def pressed(page):
    return page.js("document.getElementById('googleSearchToggle').getAttribute('aria-pressed')")


def test_the_toggle_grounds_one_question_whose_sources_show_store_and_replay(start_page, service, tmp_path):
    service.queue(Stream(SHAPES["grounded_unicode"]), Stream([chunk_event([{"text": "Plain."}], "STOP")]))
    page = start_page()
    assert pressed(page) == "false"
    page.click("#googleSearchToggle")
    assert pressed(page) == "true"
    box = page.ask("Wann schlafen Bären?")["box"]
    # The toggle asked for this question only: the next one goes as the setting says.
    assert pressed(page) == "false"
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    page.fence()
    assert service.generate_requests()[0].json["tools"] == [{"google_search": {}}]
    assert shown(page, box) == WANT
    stored = page.stores()[-1]
    assert stored["chatHistory"][1] == {"role": "model", "parts": [{"text": GROUNDED}], "groundingMetadata": METADATA}

    # The answer button copies the answer as written, without the marks.
    page.run(f"document.getElementById({json.dumps(box)}).parentElement.querySelector('.copyAnswer').click();")
    page.wait_messages(lambda m: any(x.startswith("copy=") for x in m))
    assert [m for m in page.messages if m.startswith("copy=")] == ["copy=" + GROUNDED]

    # The next question sends the answer back as the service gave it, and asks for no search.
    page.ask("Und im Sommer?")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    second = service.generate_requests()[1].json
    assert second["contents"][1] == {"role": "model", "parts": [{"text": GROUNDED}]}
    assert "tools" not in second

    # A later start shows the same sources from the stored state.
    again = tmp_path / "again"
    again.mkdir()
    write_state(again / "lstr.strg", page.stores()[-1])
    replayed = start_page(cwd=again)
    first = replayed.boxes()[0]["areaId"]
    assert shown(replayed, first) == WANT


def test_the_setting_turns_search_on_for_every_question_and_says_what_it_costs(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k", "googleSearch": True}})
    service.queue(Stream([chunk_event([{"text": "One."}], "STOP")]), Stream([chunk_event([{"text": "Two."}], "STOP")]))
    page = start_page()
    assert pressed(page) == "true"
    page.click("#settings")
    assert page.js("document.getElementById('googleSearch').checked") is True
    assert "billed" in page.js("document.getElementById('googleSearchNote').textContent")
    page.click("#closeSettings")
    page.ask("first")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    page.click("#googleSearchToggle")
    assert pressed(page) == "false"
    page.ask("second, without")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 3)
    assert [r.json.get("tools") for r in service.generate_requests()] == [[{"google_search": {}}], None]
    assert pressed(page) == "true"


def test_links_in_a_question_are_read_unless_turned_off_and_unread_ones_are_named(start_page, service, tmp_path):
    service.queue(Stream(SHAPES["url_context"]), Stream([chunk_event([{"text": "No links."}], "STOP")]),
                  Stream([chunk_event([{"text": "Not read."}], "STOP")]))
    page = start_page()
    question = "Compare https://example.org/open with https://news.example/paid and https://bad.example/"
    box = page.ask(question)["box"]
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 1)
    page.fence()
    assert service.generate_requests()[0].json["tools"] == [{"url_context": {}}]
    notes = page.run(f"""
        const area = document.getElementById({json.dumps(box)});
        return {{notes: [...area.querySelectorAll('.unreadLink')].map((n) => n.textContent),
                 images: area.querySelectorAll('img').length}};
    """)
    assert notes == {"notes": [
        "Gemini could not read https://news.example/paid: it is behind a paywall.",
        "Gemini could not read https://bad.example/: it was judged unsafe.",
        "Gemini could not read https://x.example/<img src=x onerror=alert(1)>: it could not be retrieved.",
    ], "images": 0}
    assert page.stores()[-1]["chatHistory"][1]["urlContextMetadata"] == \
        SHAPES["url_context"][-1]["candidates"][0]["urlContextMetadata"]

    # A question without an address asks for no reading; with the setting off, none at all.
    page.ask("and without a link?")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    page.click("#settings")
    assert page.js("document.getElementById('readLinks').checked") is True
    page.click("#readLinks")
    page.click("#closeSettings")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 3)
    assert page.stores()[-1]["settings"]["readLinks"] is False
    page.ask("now https://example.org/open")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 4)
    assert ["tools" in r.json for r in service.generate_requests()] == [True, False, False]


def test_search_suggestions_show_as_given_in_a_frame_where_their_script_never_runs(start_page, service):
    from harness.stand_in import RENDERED_SUGGESTIONS
    service.queue(Stream(SHAPES["grounded_unicode"]))
    page = start_page()
    page.run("window.__heard = []; addEventListener('message', (e) => window.__heard.push(String(e.data)));")
    page.click("#googleSearchToggle")
    box = page.ask("Wann schlafen Bären?")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    frame = page.run(f"""
        const area = document.getElementById({json.dumps(box)});
        const frame = area.querySelector(':scope > iframe.searchSuggestions');
        return {{sandbox: frame.getAttribute('sandbox'), srcdoc: frame.srcdoc,
                 wide: frame.getBoundingClientRect().width >= area.querySelector(':scope > p').getBoundingClientRect().width,
                 reachable: (() => {{ try {{ return frame.contentDocument !== null; }} catch (_) {{ return false; }} }})()}};
    """)
    assert frame == {"sandbox": "allow-popups", "srcdoc": RENDERED_SUGGESTIONS, "wide": True, "reachable": False}
    # The same markup in a frame that may run scripts does run them: the fence that the frame
    # above had its chance and did not.
    page.run("""
        const control = document.createElement('iframe');
        control.setAttribute('sandbox', 'allow-scripts');
        control.srcdoc = %s;
        document.body.append(control);
    """ % json.dumps(RENDERED_SUGGESTIONS))
    page.wait_for("window.__heard.length > 0")
    page.fence()
    assert page.js("window.__heard") == ["suggestions ran"]
    assert page.js("document.title") != "suggestions ran"
