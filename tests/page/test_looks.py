"""How the page looks, measured in the real engine: a header that keeps its shape while an
answer streams, no line of a question or an answer under a button, Markdown styled in each
theme, settings controls drawn in the theme's colours, the page's own buttons, the empty state,
failures set apart with their action, the undo offer below the last line, and the document's
title and language. Each case runs in light and dark, at the popup's 500 px and at the screen's
full width, in English and in German."""
import json
import os
import subprocess

import pytest

from harness.patience import PATIENCE
from harness.png import read_rgba
from harness.stand_in import BAD_KEY, NOT_FOUND, Reply
from harness.state import history_of, write_state
from test_translation import install_catalogue

LONG_QUESTION = ("Why does LONGCODE in the eventsource stream arrive before the first chunk of text, "
                 "and what should the client do with events that come after the connection is closed?")
ANSWER = """Here is what happens, in a table:

| Step | What the client sees |
|---|---|
| 1 | `retry: 3000` |
| 2 | the first chunk |

> The stream is one response.

---

- outer point
  - inner point
- [ ] a task still open
- [x] a task done

```sh
printf '%s\\n' "a shell line that is far longer than the popup is wide, so that it scrolls sideways"
```
"""

# (theme, window width, LANG): light and dark, the popup's width and the screen's, English and German.
CASES = [("light", 500, "C"), ("dark", 500, "de_DE.UTF-8"), ("dark", 1280, "C"), ("light", 1280, "de_DE.UTF-8")]
CASE_IDS = ["light-500-en", "dark-500-de", "dark-1280-en", "light-1280-de"]

HEADER = """
    const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
    const header = document.querySelector('.wrapper.home > .actions');
    const stop = document.getElementById('stop');
    return {header: rect(header), field: rect(document.getElementById('chat')),
            buttons: [...document.querySelectorAll('.wrapper.home .btns > button')].map(rect),
            stop: stop.hidden ? null : rect(stop), panel: rect(document.querySelector('.wrapper.home'))};
"""

# Every line box of a question's or an answer's text (clipped by what scrolls it) that meets a
# button of its box, and the line that does.
UNDER_BUTTONS = """
    const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5
      && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const clip = (r, node) => {
      let out = {left: r.left, right: r.right, top: r.top, bottom: r.bottom};
      for (let e = node.parentElement; e && !e.classList.contains('chatBox'); e = e.parentElement) {
        if (getComputedStyle(e).overflowX === 'visible') continue;
        const c = e.getBoundingClientRect();
        out = {left: Math.max(out.left, c.left), right: Math.min(out.right, c.left + e.clientWidth),
               top: Math.max(out.top, c.top), bottom: Math.min(out.bottom, c.top + e.clientHeight)};
      }
      return out;
    };
    const found = [];
    let lines = 0;
    for (const box of document.querySelectorAll('.chatBox')) {
      const buttons = [...box.querySelectorAll('button')].map((b) => b.getBoundingClientRect());
      const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.data.trim() === '' || node.parentElement.closest('button')) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          lines++;
          const shown = clip(r, node);
          if (buttons.some((b) => meets(shown, b))) found.push(node.data.slice(0, 30));
        }
      }
    }
    return {lines, found};
"""

MARKDOWN = """
    const area = document.querySelector('.chatBox .aiStory');
    const style = (selector) => getComputedStyle(area.querySelector(selector));
    const px = (v) => parseFloat(v);
    const td = style('td'), th = style('th'), quote = style('blockquote'), hr = style('hr');
    const inline = style(':not(pre) > code'), panel = getComputedStyle(document.querySelector('.wrapper.home'));
    return {
      cellPadding: Math.min(px(td.paddingLeft), px(td.paddingTop), px(th.paddingLeft)),
      cellBorder: px(td.borderBottomWidth) >= 1 && td.borderBottomStyle === 'solid',
      headerApart: th.backgroundColor !== panel.backgroundColor && th.backgroundColor !== 'rgba(0, 0, 0, 0)',
      quoteBar: px(quote.borderLeftWidth) >= 2 && quote.borderLeftStyle === 'solid',
      inlineTint: inline.backgroundColor !== 'rgba(0, 0, 0, 0)' && inline.backgroundColor !== panel.backgroundColor,
      rule: px(hr.borderTopWidth) >= 1 && px(hr.borderLeftWidth) === 0,
      nested: style('ul ul').listStyleType !== style('ul').listStyleType,
      tasks: [...area.querySelectorAll('li.taskItem')].map((li) => [getComputedStyle(li).listStyleType,
        li.querySelector('input.taskBox').checked]),
    };
"""

# The centre of each settings control, and of the unticked checkbox, in the view's own picture.
CONTROLS = ["apiKey", "theme", "aiModel", "systemInstruction", "keepReady"]
CONTROL_CENTRES = """
    return %s.map((id) => { const r = document.getElementById(id).getBoundingClientRect();
                            return [Math.round(r.right - 8), Math.round(r.top + r.height / 2)]; });
""" % json.dumps(CONTROLS)


def luminance(r, g, b):
    lin = [c / 255 / 12.92 if c / 255 <= 0.04045 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in (r, g, b)]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def start(start_page, tmp_path, theme, width, lang, history=(), key="k"):
    if lang != "C":
        install_catalogue(str(tmp_path), lang.split("_")[0])
    settings = {"model": "m", "apiKey": key} if key else {"model": "m"}
    write_state(tmp_path / "lstr.strg", {"chatHistory": list(history), "settings": settings})
    page = start_page(theme, "userName=Ada", lang=lang)
    page.wait_for("document.readyState === 'complete'")
    if width != 500:
        subprocess.run(["xdotool", "windowsize", str(page.window_id()), str(width), "800"], env=page._env, check=True,
                       capture_output=True, timeout=PATIENCE)
    page.wait_for(f"innerWidth === {width}")
    return page


@pytest.mark.parametrize("theme, width, lang", CASES, ids=CASE_IDS)
def test_the_header_keeps_its_shape_and_no_line_runs_under_a_button(start_page, service, tmp_path, theme, width, lang):
    held = service.answer_to("streams", Reply("late", hold=True))
    page = start(start_page, tmp_path, theme, width, lang, history_of((LONG_QUESTION, ANSWER), ("short", "Two.")))
    before = page.run(HEADER)
    # The field takes the row up to the buttons, at every width.
    field_right = before["field"][0] + before["field"][2]
    assert before["buttons"][0][0] - 12 <= field_right < before["buttons"][0][0], before
    page.ask("streams")
    page.wait_for("!document.getElementById('stop').hidden")
    during = page.run(HEADER)
    assert {k: v for k, v in during.items() if k != "stop"} == {k: v for k, v in before.items() if k != "stop"}
    field, stop = during["field"], during["stop"]
    assert field[0] <= stop[0] and stop[0] + stop[2] <= field[0] + field[2] and field[1] <= stop[1]
    assert stop[1] + stop[3] <= field[1] + field[3]
    held.release()
    page.wait_for("document.getElementById('stop').hidden")
    assert page.run(HEADER) == before
    # Retry and copy buttons now stand in the newest box too.
    page.wait_for("document.querySelectorAll('.chatBox:last-child .invDel button').length === 3")
    seen = page.run(UNDER_BUTTONS)
    assert seen["lines"] > 10 and seen["found"] == []


@pytest.mark.parametrize("theme, width, lang", CASES, ids=CASE_IDS)
def test_markdown_and_the_settings_controls_wear_the_theme(start_page, tmp_path, theme, width, lang):
    page = start(start_page, tmp_path, theme, width, lang, history_of(("show me", ANSWER)))
    styles = page.run(MARKDOWN)
    assert styles.pop("cellPadding") >= 8
    assert styles.pop("tasks") == [["none", False], ["none", True]]
    assert all(styles.values()), styles

    page.click("#settings")
    page.wait_for("getComputedStyle(document.querySelector('.wrapper.settings')).display !== 'none'")
    centres = page.run(CONTROL_CENTRES)
    picture = tmp_path / "settings.png"
    page.snapshot(picture)
    w, _, pixels = read_rgba(str(picture))
    drawn = {}
    for name, (x, y) in zip(CONTROLS, centres):
        at = (y * w + x) * 4
        drawn[name] = round(luminance(*pixels[at:at + 3]), 2)
    # Dark controls on the dark panel (the unticked box shows the panel through it), light ones
    # on the light panel.
    if theme == "dark":
        assert all(v < 0.05 for v in drawn.values()), drawn
    else:
        assert all(v > 0.8 for v in drawn.values()), drawn
    # The key field's button shows the key and hides it again, a toggle under one name.
    page.click("#showKey")
    assert page.js("[apiKey.type, showKey.getAttribute('aria-pressed')]") == ["text", "true"]
    page.click("#showKey")
    assert page.js("[apiKey.type, showKey.getAttribute('aria-pressed')]") == ["password", "false"]
    assert page.js("showKey.getAttribute('aria-label')") == ("Show the key" if lang == "C" else "Schlüssel anzeigen")


def click_in_view(page, selector):
    """Clicks what SELECTOR names with the X server's pointer, once it is scrolled into view."""
    page.run(f"document.querySelector({json.dumps(selector)}).scrollIntoView({{block: 'center'}});")
    # The window may still be growing to the page's new size, and the view scrolling with it:
    # the click waits until the element is the one under its own middle, two frames running.
    page.wait_for(f"""(() => {{
        const e = document.querySelector({json.dumps(selector)}), r = e.getBoundingClientRect();
        const here = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const key = [r.left, r.top, r.width, r.height].join();
        const steady = here !== null && e.contains(here) && window.lastClickRect === key;
        window.lastClickRect = key;
        return steady;
    }})()""")
    page.click_element(selector)


PAGE_BUTTON = """
    const b = getComputedStyle(document.querySelector(%s)), body = getComputedStyle(document.querySelector('.wrapper'));
    return [b.fontFamily === body.fontFamily, b.fontSize === body.fontSize, parseFloat(b.borderTopLeftRadius) >= 4,
            b.backgroundColor !== 'rgb(239, 239, 239)' && b.backgroundColor !== 'rgb(192, 192, 192)'];
"""


@pytest.mark.parametrize("theme, width, lang", CASES, ids=CASE_IDS)
def test_first_run_failures_and_the_undo_offer(start_page, service, tmp_path, theme, width, lang):
    german = lang != "C"
    # No key yet: the panel says what to do, and its button opens the settings.
    page = start(start_page, tmp_path, theme, width, lang, key=None)
    assert page.js("document.documentElement.lang") == ("de" if german else "en")
    assert page.js("document.title") == "murmel"
    assert page.js("emptyState.hidden") is False
    assert page.js("emptyState.textContent").startswith("Füge" if german else "Add your Gemini API key")
    assert all(page.run(PAGE_BUTTON % "'#emptyOpenSettings'"))
    page.click("#emptyOpenSettings")
    page.wait_for("getComputedStyle(document.querySelector('.wrapper.settings')).display !== 'none'")
    page.run("apiKey.value = 'k'; apiKey.dispatchEvent(new Event('change'));")
    page.click("#closeSettings")
    assert page.js("[emptyState.hidden, emptyOpenSettings.hidden]") == [False, True]

    # A refused key offers the settings; another failure, Retry. Both stand apart from answers.
    service.answer_to("refused", Reply(status=400, body=json.dumps(BAD_KEY)))
    service.answer_to("missing", Reply(status=404, body=NOT_FOUND))
    page.watch_answers()
    refused = page.ask("refused")["box"]
    missing = page.ask("missing")["box"]
    page.answers_handled()
    assert page.js("emptyState.hidden") is True
    failures = page.run("""
        return [%s, %s].map((id) => { const area = document.getElementById(id);
          const line = area.querySelector('.answerNote') ?? area, s = getComputedStyle(line);
          return [area.classList.contains('failure') || line.classList.contains('failure'), parseFloat(s.borderLeftWidth) >= 2,
                  s.backgroundColor !== getComputedStyle(document.querySelector('.wrapper.home')).backgroundColor,
                  [...area.parentElement.querySelectorAll(':scope > .failureActions button')].map((b) => b.textContent)]; });
    """ % (json.dumps(refused), json.dumps(missing)))
    retry, settings = ("Erneut versuchen", "Einstellungen öffnen") if german else ("Retry", "Open the settings")
    assert failures == [[True, True, True, [settings]], [True, True, True, [retry]]]
    assert all(page.run(PAGE_BUTTON % "'.failureActions .pageButton'"))
    service.answer_to("missing", "Found it.")
    click_in_view(page, f"[ai-id='{missing}'] .failureActions button")
    page.wait_for(f"document.querySelector(\"[ai-id='{missing}'] .failureActions\") === null")
    page.answers_handled()
    page.wait_for(f"document.getElementById('{missing}').textContent.includes('Found it.')")
    assert page.js(f"document.querySelector('[ai-id=\"{missing}\"] .failureActions')") is None
    assert page.js("document.activeElement.id") == "chat"

    # The undo offer stands below the conversation's last line (the refused key's), a button of
    # the page's.
    click_in_view(page, f"[ai-id='{missing}'] .deleteExchange")
    page.wait_for("!undoBar.hidden")
    assert all(page.run(PAGE_BUTTON % "'#undo'"))
    covered = page.run("""
        const bar = undoBar.getBoundingClientRect();
        const area = document.querySelector('.chatBox:last-child .aiStory'), range = document.createRange();
        range.selectNodeContents(area);
        const last = [...range.getClientRects()].pop();
        return last.bottom > bar.top;
    """)
    assert covered is False


def test_a_width_chosen_applies_at_once_is_kept_and_the_field_follows_it(start_page, tmp_path):
    page = start(start_page, tmp_path, "light", 500, "C")
    narrow = page.js("document.getElementById('chat').getBoundingClientRect().width")
    page.click("#settings")
    page.run("popupWidth.value = '900'; popupWidth.dispatchEvent(new Event('change'));")
    page.wait_for("innerWidth === 900")
    page.click("#closeSettings")
    page.wait_for("document.getElementById('chat').getBoundingClientRect().width > %d" % (narrow + 350))
    assert page.stores()[-1]["settings"]["width"] == 900
    page.close()
    # The next popup opens at the engine's 500 and takes the kept width at once.
    again = start_page("light")
    again.wait_for("innerWidth === 900")
    assert [m for m in again.messages if m.startswith("resize=900,")]
