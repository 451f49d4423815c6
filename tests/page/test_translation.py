"""The page's texts through the catalogue: the shipped translations, compiled by msgfmt, and
that they cover every text the page translates."""
import html
import json
import os
import re
import subprocess

import pytest

from harness.patience import PATIENCE
from harness.stand_in import BAD_KEY, SHAPES, Reply, Stream, chunk_event
from harness.state import write_state

SOURCE = os.environ.get("MURMEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The page as built, with its modules inlined: every text it translates is in there.
PAGE = os.path.join(os.environ.get("MURMEL_BUILD_DIR", os.path.join(SOURCE, "build")), "page", "chat.html")
PO_DIR = os.path.join(SOURCE, "po")

TEXTS = """
    return {placeholder: document.getElementById('chat').placeholder,
            apiKeyText: document.getElementById('apiKeyText').textContent,
            howTo: document.getElementById('howTo').textContent,
            selectModelText: document.getElementById('selectModelText').textContent,
            selectThemeText: document.getElementById('selectThemeText').textContent,
            heading: document.querySelector('.wrapper.settings p').textContent,
            themes: [...document.getElementById('theme').options].map((o) => o.textContent)};
"""


def po_entries(path):
    """msgid -> msgstr of a PO file (single-line entries, as ours are), header left out."""
    entries = {}
    msgid = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("msgid "):
                msgid = json.loads(line[6:])
            elif line.startswith("msgstr ") and msgid:
                entries[msgid] = json.loads(line[7:])
    return entries


def install_catalogue(directory, lang):
    target = os.path.join(directory, "locales", lang, "LC_MESSAGES")
    os.makedirs(target)
    subprocess.run(["msgfmt", "--check", "-o", os.path.join(target, lang + ".mo"),
                    os.path.join(PO_DIR, lang + ".po")], check=True)


# How the page's code names a text to translate: a literal handed to translate, fillIn or
# nameControl (or the copy buttons' maker), a constant named k...Key, or a data-text, data-name
# or data-label attribute of the markup.
LITERAL = r'"((?:[^"\\]|\\.)*)"'
KEY_PATTERNS = [
    r"\b(?:translate|fillIn)\(\s*" + LITERAL,
    r"\bnameControl\([^,()]+,\s*" + LITERAL,
    r"\bcopyButton\(" + LITERAL + r",\s*" + LITERAL,
    r"\bconst k\w*Key = " + LITERAL + ";",
]
MARKUP_KEY = r'\bdata-(?:text|name|label)="([^"]*)"'


def page_keys():
    """Every text the built page names for translation."""
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    keys = set()
    for pattern in KEY_PATTERNS:
        for match in re.finditer(pattern, text):
            keys.add(json.loads('"' + match.groups()[-1] + '"'))
    keys.update(html.unescape(m) for m in re.findall(MARKUP_KEY, text))
    return keys


@pytest.mark.parametrize("lang", ["de", "fr", "es"])
def test_every_page_text_has_a_translation(lang):
    entries = po_entries(os.path.join(PO_DIR, lang + ".po"))
    keys = page_keys()
    assert keys == set(entries), "texts the page translates and the catalogue's entries differ"
    for key, value in entries.items():
        assert value and value != key, key
        assert re.findall(r"\{\w+\}", value) == re.findall(r"\{\w+\}", key), key


def test_german_catalogue_translates_the_page(start_page, service, tmp_path):
    install_catalogue(str(tmp_path), "de")
    held, _ = service.queue(Reply("spät", hold=True), Reply(status=400, body=json.dumps(BAD_KEY)))
    page = start_page(lang="de_DE.UTF-8")
    assert page.run(TEXTS) == {
        "placeholder": "Was beschäftigt dich?",
        "apiKeyText": "Gemini-API-Schlüssel",
        "howTo": "Wie bekomme ich einen API-Schlüssel?",
        "selectModelText": "Gemini-Modell wählen",
        "selectThemeText": "Design wählen",
        "heading": "Einstellungen",
        "themes": ["Dunkel", "Hell", "Standard"],
    }
    pending = page.ask("eins")["box"]
    assert held.arrived.wait(PATIENCE)
    assert page.js(f"document.getElementById('{pending}').innerHTML") == "<b>Gemini: </b> Denkt nach …"
    assert page.js("document.querySelector('.userStory b').textContent") == "Du:"

    failed = page.ask("zwei")["box"]
    page.wait_for(f"document.getElementById('{failed}').textContent.startsWith('Gemini meldet')")
    assert page.js(f"document.getElementById('{failed}').textContent") == \
        "Gemini meldet einen Fehler: API key not valid. Please pass a valid API key."
    held.release()


def test_what_an_answer_cost_reads_in_the_pages_language(start_page, service, tmp_path):
    install_catalogue(str(tmp_path), "de")
    service.queue(Stream(SHAPES["priced"]), Stream(SHAPES["thinking"]))
    page = start_page(lang="de_DE.UTF-8")
    for question in ["eins", "zwei"]:
        page.ask(question)
    page.wait_for("document.querySelectorAll('.answerUsage').length === 2")
    lines = page.js("[...document.querySelectorAll('.answerUsage')].map((line) => line.textContent)")
    # The sum as German writes it: a decimal comma, the sign after the number.
    lines = [re.sub(r"\s", " ", line) for line in lines]
    assert lines == [
        "gemini-3.5-flash · 1234 Tokens in der Frage · 321 in der Antwort · 100 zum Nachdenken · "
        "davon 1000 zwischengespeichert · etwa 0,0056 $ · 1655 Tokens in diesem Gespräch, etwa 0,0056 $",
        "gemini-2.5-flash · 8 Tokens in der Frage · 5 in der Antwort · 40 zum Nachdenken · "
        "1668 Tokens in diesem Gespräch, etwa 0,0056 $ für die Antworten mit bekanntem Preis",
    ]


def test_without_a_catalogue_the_page_is_english(start_page, tmp_path):
    page = start_page(lang="fr_FR.UTF-8")  # no locales directory below the current directory
    texts = page.run(TEXTS)
    assert (texts["placeholder"], texts["apiKeyText"], texts["howTo"]) == (
        "What's on your mind?", "Geminiai API Key", "How to get API key?")
    assert page.js("translator") == {}
    # Only the table's own keys count, never what every object inherits.
    assert page.js("[translate('constructor'), translate('toString'), translate('__proto__')]") == [
        "constructor", "toString", "__proto__"]
    assert page.js("document.getElementById('howTo').getAttribute('href')") == "https://ai.google.dev/gemini-api/docs/api-key"
    assert page.js("document.getElementById('howTo').target") == "_blank"


# A catalogue in which every text of the page's catalogues stands between these marks: a text
# the page shows without them came from no catalogue entry.
OPEN, CLOSE = "\u27e6", "\u27e7"

# Every text a person sees or hears in the page now, as the page shows it, that is not all in
# marks: text nodes of what is shown (a text may span elements, so the marks are matched over
# the document's text as one), the texts of attributes that are shown or spoken, and what a
# control's description points at. Whatever HTML's translate attribute exempts (the person's
# own questions, the answers, the model names) is left out.
UNMARKED = """
    const open = %s, close = %s;
    // Which characters of text lie between matching marks.
    const covered = (text) => {
      const inside = new Array(text.length).fill(false);
      const opened = [];
      [...text].forEach((c, i) => {
        if (c === open) opened.push(i);
        else if (c === close && opened.length > 0) inside.fill(true, opened.pop(), i + 1);
      });
      return inside;
    };
    const shown = (el) => {
      const at = el.closest('select') || el;
      return at.getClientRects().length > 0 && getComputedStyle(at).visibility !== 'hidden';
    };
    const counts = (el) => el.translate && !el.closest('script, style') && shown(el);
    const found = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (counts(node.parentElement)) nodes.push(node);
    }
    const whole = nodes.map((n) => n.data).join('');
    const inside = covered(whole);
    let at = 0;
    for (const node of nodes) {
      const [...chars] = node.data;
      if (chars.some((c, i) => !inside[at + i] && /\\p{L}/u.test(c))) found.add(node.data.trim());
      at += chars.length;
    }
    const spoken = ['placeholder', 'title', 'aria-label', 'alt', 'aria-description', 'aria-roledescription', 'aria-valuetext'];
    const check = (text) => {
      const inside = covered(text);
      if ([...text].some((c, i) => !inside[i] && /\\p{L}/u.test(c))) found.add(text.trim());
    };
    for (const el of document.body.querySelectorAll('*')) {
      if (!counts(el)) continue;
      for (const name of spoken) if (el.hasAttribute(name)) check(el.getAttribute(name));
      for (const name of ['aria-describedby', 'aria-labelledby']) {
        for (const id of (el.getAttribute(name) || '').split(/\\s+/)) {
          const target = id && document.getElementById(id);
          if (target) check(target.textContent);
        }
      }
    }
    return [...found];
""" % (json.dumps(OPEN), json.dumps(CLOSE))


def install_marked_catalogue(directory, lang):
    keys = set(po_entries(os.path.join(PO_DIR, "de.po")))
    source = os.path.join(directory, "marked.po")
    with open(source, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n')
        for key in sorted(keys):
            f.write(f"\nmsgid {json.dumps(key, ensure_ascii=False)}\nmsgstr {json.dumps(OPEN + key + CLOSE, ensure_ascii=False)}\n")
    target = os.path.join(directory, "locales", lang, "LC_MESSAGES")
    os.makedirs(target)
    subprocess.run(["msgfmt", "-o", os.path.join(target, lang + ".mo"), source], check=True)


CODE_ANSWER = "Some code:\n\n```python\nprint(1)\n```"


def test_every_text_shown_in_every_state_comes_from_the_catalogue(start_page, service, tmp_path):
    install_marked_catalogue(str(tmp_path), "de")
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"model": "gemini-flash-latest", "apiKey": "k"}})
    page = start_page(lang="de_DE.UTF-8")
    seen = {}

    def look(state):
        seen[state] = page.run(UNMARKED)

    look("start")
    service.queue(Reply(CODE_ANSWER))
    page.ask("code")
    page.wait_for("document.querySelector('.copyCode') !== null")
    look("answered")
    page.click(".copyCode")
    page.wait_for("document.querySelector('.copied') !== null")
    look("copied")

    # Six answers being written hold every connection the engine gives; the seventh waits.
    streams = [Stream([chunk_event([{"text": f"part {n}"}]), chunk_event([{"text": "."}], "STOP")], hold_after=1)
               for n in range(6)]
    service.queue(*streams, Reply("last"))
    boxes = [page.ask(f"q{n}")["box"] for n in range(7)]
    for stream in streams:
        assert stream.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{boxes[5]}').textContent.includes('part 5')")
    page.wait_for(f"document.getElementById('{boxes[6]}').textContent.includes('Waiting')")
    look("writing and waiting")
    # The header's stop button stops the newest: the question still waiting.
    page.click("#stop")
    page.wait_for(f"document.getElementById('{boxes[6]}').textContent.includes('Stopped')")
    look("stopped")
    for stream in streams:
        stream.release()
    page.wait_for("document.getElementById('stop').hidden")

    service.queue(Reply(status=400, body=json.dumps(BAD_KEY)), Stream(SHAPES["safety"]), Stream(SHAPES["blocked"]),
                  Stream([chunk_event([{"text": "cut"}])], end="drop"))
    page.watch_answers()
    for n in range(4):
        page.ask(f"fails {n}")
    page.answers_handled()
    look("failed")

    page.delete_box(boxes[0])
    page.fence()
    look("deleted")
    page.click("#delete")
    page.fence()
    look("cleared")
    page.click("#settings")
    look("settings")
    page.run("document.getElementById('apiKey').value = '';")
    page.click("#closeSettings")
    page.watch_answers()
    page.ask("without a key")
    page.answers_handled()
    page.fence()
    look("no key")
    assert {state: texts for state, texts in seen.items() if texts} == {}, \
        "texts shown without a catalogue entry, by state"
