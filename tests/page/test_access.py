"""The page for someone on the keyboard alone or with a screen reader: the real keyboard (Tab)
reaches every control in order, each with a role, a name and a focus ring that stands out in
its theme; a finished answer is announced once.

Names and roles are the DOM's, computed as a screen reader's bridge does (labelledby, label,
aria-label, content, title), since the engine does not tell a page its own."""
import json
import re

import pytest

from harness.patience import PATIENCE
from harness.stand_in import BAD_KEY, SHAPES, Reply, Stream, chunk_event

# Installed once: every element that gets the focus is described at that moment.
WATCH_FOCUS = """
    if (window.__focused) return;
    window.__focused = [];
    const visibleText = (node) => [...node.childNodes].map((n) => n.nodeType === Node.TEXT_NODE ? n.data
        : n.nodeType === Node.ELEMENT_NODE && n.getAttribute('aria-hidden') !== 'true' ? visibleText(n) : '').join('');
    const textOf = (ids) => ids.split(/\\s+/).map((id) => document.getElementById(id))
        .filter((e) => e).map((e) => e.textContent).join(' ').trim();
    const roleOf = (el) => {
      if (el.getAttribute('role')) return el.getAttribute('role');
      switch (el.localName) {
        case 'button': return 'button';
        case 'a': return el.hasAttribute('href') ? 'link' : 'generic';
        case 'textarea': return 'textbox';
        case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
        case 'input': return el.type === 'password' ? 'password' : 'textbox';
      }
      return 'generic';
    };
    const nameOf = (el) => {
      if (el.getAttribute('aria-labelledby')) return textOf(el.getAttribute('aria-labelledby'));
      if ((el.getAttribute('aria-label') || '').trim()) return el.getAttribute('aria-label').trim();
      if (el.labels && el.labels.length) return [...el.labels].map((l) => l.textContent).join(' ').trim();
      if (el.localName === 'button' || el.localName === 'a') {
        const text = visibleText(el).trim();
        if (text) return text;
      }
      return (el.title || el.placeholder || '').trim();
    };
    // The colour behind the ring: the first background that is not see-through around the element.
    const behind = (el) => {
      for (let at = el.parentElement; at; at = at.parentElement) {
        const colour = getComputedStyle(at).backgroundColor;
        if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') return colour;
      }
      return 'rgb(255, 255, 255)';
    };
    document.addEventListener('focusin', (event) => {
      const el = event.target;
      const style = getComputedStyle(el);
      window.__focused.push({
        control: el.id ? '#' + el.id : '.' + [...el.classList].filter((c) => c !== 'btn' && c !== 'miniBtn').join('.'),
        role: roleOf(el), name: nameOf(el), title: el.title,
        description: el.getAttribute('aria-describedby') ? textOf(el.getAttribute('aria-describedby')) : '',
        ring: {visible: el.matches(':focus-visible'), style: style.outlineStyle, width: parseFloat(style.outlineWidth),
               colour: style.outlineColor, behind: behind(el)},
      });
    });
"""

CODE_ANSWER = "Here:\n\n```python\nprint(1)\n```"

# The chat view with one answered box (its code block too) and one still being written, whose
# stop button is the header's.
HOME = [
    ("#chat", "textbox", "Your question"),
    ("#stop", "button", "Stop"),
    ("#googleSearchToggle", "button", "Search the web with Google"),
    ("#voice", "button", "Hold to ask aloud (or hold Ctrl+Space)"),
    ("#delete", "button", "Clear the conversation"),
    ("#settings", "button", "Settings"),
    ("#popout", "button", "Open in a window of its own"),
    (".deleteExchange", "button", "Delete this question and its answer"),
    (".copyAnswer", "button", "Copy the answer"),
    (".copyCode", "button", "Copy the code"),
    (".deleteExchange", "button", "Delete this question and its answer"),
    (".copyAnswer", "button", "Copy the answer"),
]
SETTINGS = [
    ("#closeSettings", "button", "Save the settings and go back"),
    ("#apiKey", "password", "Geminiai API Key"),
    ("#showKey", "button", "Show the key"),
    ("#howTo", "link", "How to get API key?"),
    ("#theme", "combobox", "Select Theme"),
    ("#popupWidth", "combobox", "Popup width"),
    ("#aiModel", "combobox", "Select Gemini Model"),
]


def luminance(colour):
    channels = [int(c) / 255 for c in re.findall(r"\d+(?:\.\d+)?", colour)[:3]]
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    high, low = sorted([luminance(a), luminance(b)], reverse=True)
    return (high + 0.05) / (low + 0.05)


def tab_through(page, count, key="Tab"):
    """Presses KEY (Tab) COUNT times on the real keyboard; returns what got the focus, in order."""
    start = page.js("window.__focused.length")
    for n in range(count):
        page.press(key)
        page.wait_for(f"window.__focused.length >= {start + n + 1}")
    return page.js(f"window.__focused.slice({start})")


@pytest.mark.parametrize("theme, desktop_dark", [("default", False), ("default", True), ("light", False), ("dark", False)])
def test_the_keyboard_reaches_every_control_in_order_named_and_ringed(start_page, service, theme, desktop_dark):
    service.queue(Reply(CODE_ANSWER), Stream([chunk_event([{"text": "Half"}]), chunk_event([{"text": "."}], "STOP")], hold_after=1))
    page = start_page(theme, env={"GTK_THEME": "Adwaita:dark"} if desktop_dark else None)
    page.run(WATCH_FOCUS)
    page.ask("code")
    page.wait_for("document.querySelector('.copyCode') !== null")
    page.ask("slow")
    page.wait_for("document.querySelectorAll('.copyAnswer').length === 2")

    # Sending a question leaves the focus in the question field.
    assert page.js("document.activeElement.id") == "chat"
    home = tab_through(page, len(HOME) - 1)
    page.run("document.getElementById('settings').focus();")
    page.press("Return")
    # The keys go to the first setting; the close button is before it.
    page.wait_for("document.activeElement.id === 'apiKey'")
    settings = tab_through(page, 1, "shift+Tab") + tab_through(page, len(SETTINGS) - 1)
    # Escape stops the answer still being written first, then leaves the settings.
    page.press("Escape")
    page.wait_for("document.getElementById('stop').hidden")
    page.press("Escape")
    page.wait_for("document.activeElement.id === 'chat'")
    chat = page.js("window.__focused[window.__focused.length - 1]")

    assert [(c["control"], c["role"], c["name"]) for c in [chat] + home] == HOME
    assert [(c["control"], c["role"], c["name"]) for c in settings] == SETTINGS
    assert chat["description"] == "What's on your mind?"
    for control in [chat] + home + settings:
        # An icon button's tooltip says what its name says.
        if control["role"] == "button":
            assert control["title"] == control["name"], control
        ring = control["ring"]
        assert ring["visible"] and ring["style"] in ("solid", "auto") and ring["width"] >= 2, control
        assert contrast(ring["colour"], ring["behind"]) >= 3, control


# Whatever mutates the live region, in order: what a screen reader would be told.
WATCH_ANNOUNCER = """
    window.__said = [];
    new MutationObserver(() => {
      const text = document.getElementById('announcer').textContent;
      if (text !== '') window.__said.push(text);
    }).observe(document.getElementById('announcer'), {childList: true, subtree: true, characterData: true});
"""


@pytest.mark.parametrize("make, said", [
    (lambda: Stream([chunk_event([{"text": "Hello"}]), chunk_event([{"text": " **there**."}]),
                     chunk_event([{"text": " Bye."}], "STOP")], pause=0.05),
     ["Gemini's answer: Hello there. Bye."]),
    (lambda: Stream(SHAPES["safety"]), ["Gemini's answer: The first words Gemini stopped: the answer touched on something its safety rules hold back."]),
    (lambda: Stream(SHAPES["blocked"]), ["Gemini declined the question: it asks for content Gemini never gives."]),
    (lambda: Reply(status=400, body=json.dumps(BAD_KEY)),
     ["Gemini reported an error: API key not valid. Please pass a valid API key."]),
], ids=["answer", "cut", "declined", "error"])
def test_an_ended_answer_is_announced_once_politely(start_page, service, make, said):
    service.queue(make())
    page = start_page()
    assert page.js("[document.getElementById('announcer').getAttribute('role'), "
                   "document.getElementById('announcer').getAttribute('aria-live')]") == ["status", "polite"]
    # The conversation is no live region: its streamed frames are not read out.
    assert page.js("document.getElementById('context').closest('[aria-live], [role=log], [role=status]')") is None
    page.run(WATCH_ANNOUNCER)
    page.watch_answers()
    page.ask("hi")
    page.answers_handled()
    page.fence()
    assert page.js("window.__said") == said


def test_a_stop_is_announced_with_what_arrived(start_page, service):
    stream = service.queue(Stream([chunk_event([{"text": "So far"}]), chunk_event([{"text": " more"}], "STOP")], hold_after=1))
    page = start_page()
    page.run(WATCH_ANNOUNCER)
    box = page.ask("long")["box"]
    assert stream.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{box}').textContent === 'So far\\n'")
    page.click("#stop")
    page.wait_for("window.__said.length > 0")
    page.fence()
    assert page.js("window.__said") == ["Gemini's answer: So far Stopped."]
    stream.release()


def test_without_a_key_the_box_says_so_once_and_its_button_leads_to_the_key_field(start_page):
    page = start_page(key=None)
    page.run(WATCH_ANNOUNCER)
    page.run(WATCH_FOCUS)
    page.ask("hello")
    page.wait_for("document.querySelector('.openSettings') !== null")
    page.fence()
    assert page.js("window.__said") == ["Add your Gemini API key in the settings."]
    # The field, search, the microphone, clear, settings, pop-out, the box's delete and retry,
    # then the box's own button.
    reached = tab_through(page, 8)
    assert [(c["control"], c["role"], c["name"]) for c in reached[-2:]] == [
        (".retryAnswer", "button", "Retry"), (".openSettings", "button", "Open the settings")]
    page.press("Return")
    page.wait_for("document.activeElement.id === 'apiKey'")


def test_the_offer_to_undo_a_deletion_is_a_status_reached_after_the_header(start_page, service):
    page = start_page()
    page.run(WATCH_FOCUS)
    page.watch_answers()
    page.ask("one")
    page.answers_handled()
    # The field, search, the microphone, clear, settings, pop-out, the box's delete: pressed, the
    # box goes.
    tab_through(page, 6)
    page.press("Return")
    page.wait_for("document.getElementById('undo').getClientRects().length > 0")
    assert page.js("document.activeElement.id") == "chat"
    undo = tab_through(page, 6)[-1]
    assert (undo["control"], undo["role"], undo["name"]) == ("#undo", "button", "Undo")
    assert undo["ring"]["visible"] and contrast(undo["ring"]["colour"], undo["ring"]["behind"]) >= 3
    assert page.js("document.getElementById('undoBar').getAttribute('role')") == "status"
