"""Hostile text through every way outside text reaches the page: launch arguments, catalogue
texts, the stored state (whole and damaged), typed questions and the model's answers.

Every injected script would post a "pwned:" page message and mark the document, so a row
proves three things: the page came up with all its scripts run (the static texts, the settings
view, the handlers, and the main script's last statement, which asks the stand-in for the
models of the stored key), nothing injected ran, and the text came back exactly as it went in.
"""
import json
import os
import re
import subprocess

import pytest

from harness.patience import PATIENCE
from harness.scratch import prepare
from harness.stand_in import Reply
from harness.state import StorageSettings, compact, decode_store, encrypt, exchange, history_of, read_state, write_state

SOURCE = os.environ.get("MURMEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_STATE = '{"chatHistory":[],"settings":{"model":"gemini-flash-latest"}}'
PLACEHOLDER_KEY = "<b>Gemini: </b> Thinking..."


def payload(tag, quote='"'):
    """Script that, if it ever runs, says so twice: a page message and a mark on the document.
    It holds no "=" and no blank, so it survives a launch variable and an unquoted attribute."""
    return (f"window.ipc.postMessage({quote}pwned:{tag}{quote});"
            f"document.documentElement.classList.add({quote}pwned{quote})")


def hostile_text(name, tag):
    """A text that ends a string literal, a script element or a comment if pasted in raw."""
    p = payload(tag)
    return {
        "double-quote": f'";{p};"',
        "single-quote": f"';{p};'",
        "backslash": f'\\";{p};//\\',
        "line-break": f"a\n{p}//\r\nb",
        "u2028": f"a\u2028{p}//\u2029b",
        "script-end": f"</script><script>{p}</script>",
        "comment": f"<!--<script>{p}//",  # an unclosed script in a comment swallows the next end tag
        "markers": "var storage; let translator; var sysVars; class='default' ${x}",
        "nul": f"a\x00{p}",
    }[name]


HOSTILE = ["double-quote", "single-quote", "backslash", "line-break", "u2028", "script-end", "comment", "markers"]


def template_scripts():
    with open(os.path.join(SOURCE, "page", "chat.html"), encoding="utf-8") as f:
        return sum(1 for line in f if line.startswith("<script"))


def launch_vars(args):
    """The launch variables as the page must see them: key before the first "=", value up to
    the second; a later key wins."""
    found = {}
    for arg in args:
        if "=" in arg:
            key, rest = arg.split("=", 1)
            found[key] = rest.split("=", 1)[0]
    return found


def po_string(text):
    return '"' + (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                  .replace("\r", "\\r").replace("\t", "\\t")) + '"'


def install_catalogue(directory, lang, entries, plurals=(), contexts=()):
    """Writes CWD/./locales/LANG/LC_MESSAGES/LANG.mo with msgfmt from plain entries, plural
    entries (msgid, msgid_plural, [forms]) and context entries (context, msgid, msgstr)."""
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"',
             '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"', ""]
    for key, value in entries.items():
        lines += [f"msgid {po_string(key)}", f"msgstr {po_string(value)}", ""]
    for key, plural, forms in plurals:
        lines += [f"msgid {po_string(key)}", f"msgid_plural {po_string(plural)}"]
        lines += [f"msgstr[{n}] {po_string(form)}" for n, form in enumerate(forms)] + [""]
    for context, key, value in contexts:
        lines += [f"msgctxt {po_string(context)}", f"msgid {po_string(key)}", f"msgstr {po_string(value)}", ""]
    target = os.path.join(directory, "locales", lang, "LC_MESSAGES")
    os.makedirs(target)
    po = os.path.join(directory, lang + ".po")
    with open(po, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    subprocess.run(["msgfmt", "-o", os.path.join(target, lang + ".mo"), po], check=True, capture_output=True)


def plain_state(tag):
    """A harmless stored state whose key makes the main script's last statement ask the stand-in."""
    return {"chatHistory": [], "settings": {"apiKey": "sentinel-" + tag, "model": "gemini-1.5-pro", "theme": ""}}


# --- the table --------------------------------------------------------------------------------
# Each row: way, id, and what that way needs. Rows are built below, one list for all ways.

ROWS = []


def row(way, ident, **fields):
    ROWS.append(pytest.param(dict(way=way, tag=f"{way}-{ident}", **fields), id=f"{way}-{ident}"))


# Launch arguments: values, keys that are no identifiers, and theme classes.
for name in HOSTILE:  # no NUL: an argument cannot hold one
    text = hostile_text(name, "launch-value-" + name)
    row("launch", "value-" + name, theme="default", extra=["userName=" + text, "note=" + text, "x=" + text + "=dropped"])
row("launch", "keys", theme="default", extra=[
    "my-key=1", "a b=2", "=3", "1x=4", '"k=5', "k\\=6", "</script>=7", "k\nl=8", "\u2028=9", "é=10",
    payload("launch-keys") + "=11", "constructor=12", "toString=13", "hasOwnProperty=14", "$_=15", "dup=a", "dup=b", "__proto__=16"])
for ident, theme in {
    "theme-apostrophe": "x' onload='" + payload("launch-theme-apostrophe") + "' y='",
    "theme-quote-tag": 'dark"><img src=x onerror=' + payload("launch-theme-quote-tag", "'") + '><b class="',
    "theme-entities": "a&amp;b &lt; <i>\r\n\t</i> &#39;",
}.items():
    row("launch", ident, theme=theme, extra=[])

# Catalogue texts: the page's own keys translated to hostile text, hostile keys, plural and
# context entries.
for name in HOSTILE:  # NUL and U+0004 come with the plural and context entries of each row
    row("catalogue", name, text=hostile_text(name, "catalogue-" + name))
row("catalogue", "placeholder", placeholder="<b>Bitte</b> <i>warten</i>&nbsp;<img src=x onerror=" +
    payload("catalogue-placeholder", "'") + "><script>" + payload("catalogue-placeholder") + "</script>")

# The stored state: hostile texts everywhere a state holds text, then damaged files.
for name in HOSTILE + ["nul"]:
    row("stored", name, text=hostile_text(name, "stored-" + name))
row("damaged", "invalid-utf8", plain=b'{"chatHistory":[{"role":"user","parts":[{"text":"\xff\xfe\xc0\xaf"}]}],"settings":{}}')
row("damaged", "script-after-json", plain=('{"chatHistory":[],"settings":{}};' + payload("damaged-script-after-json")).encode())
row("damaged", "not-json", plain=b"undefined")
row("damaged", "truncated", cut=5)
row("damaged", "truncated-at-block", cut=16)
row("damaged", "other-key", key="0" * 32, iv="1" * 16)
row("damaged", "empty-file", raw=b"")

# Typed questions.
for ident, question in {
    "img": "<img src=x onerror=" + payload("typed-img", "'") + ">",
    "script": "<script>" + payload("typed-script") + "</script>",
    "svg": "\"'><svg/onload=" + payload("typed-svg", "'") + "> & &amp; \u2028",
}.items():
    row("typed", ident, question=question)

# Answers from the model service.
row("answer", "raw-html", answer="<img src=x onerror=" + payload("answer-raw-html", "'") + ">\n\n"
    "<div onmouseover=\"" + payload("answer-raw-html", "'") + "\">hover</div> <script>" +
    payload("answer-raw-html") + "</script>")
row("answer", "javascript-links", answer="\n".join([
    "[a](javascript:" + payload("answer-js-a") + ")",
    "[b](JaVaScRiPt:" + payload("answer-js-b") + ")",
    "[c](&#106;avascript:" + payload("answer-js-c") + ")",
    "[d](vbscript:msgbox)", "[e](data:text/html;base64,PHNjcmlwdD4=)", "[f](file:///etc/passwd)",
    "<javascript:" + payload("answer-js-g") + ">",
    "[h][ref]", "", "[ref]: javascript:" + payload("answer-js-h")]))
row("answer", "remote-image", answer=(
    "![x]({base}/leak?conversation=secret) ![y][img] <img src=\"{base}/leak-raw.png\">\n\n[img]: {base}/leak-ref.png"))
row("answer", "code-blocks", answer="```<img/src=x/onerror=" + payload("answer-code", "'") + ">\n<b>x</b>\n```\n\n"
    "```html\n<img src=x onerror=\"" + payload("answer-code", "'") + "\">\n```\n\n`<script>" +
    payload("answer-code") + "</script>`")
row("answer", "navigation", answer="[away](about:blank) [scheme](murmel-test:go) [frag](#context) [rel](other.html)",
    click=True)
row("answer", "error-message", status=400,
    body=json.dumps({"error": {"code": 400, "message": "<img src=x onerror=" + payload("answer-error", "'") +
                               "> $& $' $` $$", "status": "INVALID_ARGUMENT"}}),
    line="Gemini reported an error: <img src=x onerror=" + payload("answer-error", "'") + "> $& $' $` $$")


# --- checks shared by every row -----------------------------------------------------------------

PAGE_STATE = """
    const handlers = [...document.querySelectorAll('*')].filter(
        (e) => [...e.attributes].some((a) => a.name.startsWith('on')));
    return {placeholder: document.getElementById('chat').placeholder,
            apiKeyText: document.getElementById('apiKeyText').textContent,
            scripts: document.scripts.length,
            handlers: handlers.map((e) => e.tagName),
            frames: document.querySelectorAll('iframe, object, embed, frame').length,
            pwned: document.documentElement.classList.contains('pwned')};
"""


def page_state(page):
    return page.run(PAGE_STATE)


def assert_ran_and_nothing_injected(page, service, key, placeholder="What's on your mind?", api_key_text="Geminiai API Key"):
    """The main script ran to its end, its handlers answer, and no injected script ran."""
    if key is None:
        # No stored key: the key field's change handler asks for the models instead.
        key = "sentinel-from-the-field"
        page.run(f"""const f = document.getElementById('apiKey'); f.value = {json.dumps(key)};
                     f.dispatchEvent(new Event('change'));""")
    service.wait_for(lambda rs: any(r.path == "/v1beta/models" and r.header_key == key for r in rs))
    page.click("#settings")
    assert page.js("document.querySelector('.wrapper.settings').style.display") == "block"
    page.fence()  # after the images' loads, and the error handlers of those refused
    seen = page_state(page)
    assert not [m for m in page.messages if m.startswith("pwned")]
    assert seen["pwned"] is False
    assert seen["handlers"] == [] and seen["frames"] == 0
    assert seen["scripts"] == template_scripts()
    assert seen["placeholder"] == placeholder and seen["apiKeyText"] == api_key_text
    return seen


def save_through_settings(page):
    """The one save that changes nothing but the settings' order: leave the settings view."""
    before = len(page.stores())
    page.click("#closeSettings")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) > before)
    return [m for m in page.messages if m.startswith("storeText=")][-1]


def settings_after_save(settings, theme_shown):
    """What leaving the settings view makes of stored settings: the three in order, then the rest."""
    kept = {k: v for k, v in settings.items() if k not in ("apiKey", "model", "theme")}
    return {"apiKey": settings.get("apiKey", ""), "model": settings.get("model", ""), "theme": theme_shown, **kept}


def boxes_text(page):
    return page.run("""
        return [...document.querySelectorAll('.chatBox')].map((b) => ({
            label: b.querySelector('.userStory > b').textContent,
            question: b.querySelector('.userStory').textContent,
            elements: [...b.querySelectorAll('.userStory *')].map((e) => e.tagName)
                .filter((t) => !['DIV', 'BUTTON', 'SVG', 'PATH', 'B'].includes(t.toUpperCase()))}));
    """)


# --- one runner per way -------------------------------------------------------------------------

def run_launch(r, start_page, service, tmp_path):
    # Placement at the pointer and this directory for the state, so that the variables after
    # them are only variables.
    prepare(tmp_path, plain_state(r["tag"]), storage_dir=True)
    args = [r["theme"], "0", "0", str(tmp_path), *r["extra"]]
    page = start_page(*args)
    args.append("apiBase=" + service.base)
    # Serialised in the page: the way back to the test drops a member named __proto__.
    assert json.loads(page.js("JSON.stringify(sysVars)")) == launch_vars(args)
    own = page.run("return Object.keys(sysVars);")
    assert sorted(own) == sorted(launch_vars(args))
    assert page.js("document.body.getAttribute('class')") == r["theme"]
    if "userName" in launch_vars(args):
        page.ask("who am I?")
        page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
        box = boxes_text(page)[0]
        assert box["label"] == launch_vars(args)["userName"] + ":"
        assert box["elements"] == []
    assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"])


def run_catalogue(r, start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", plain_state(r["tag"]))
    if "placeholder" in r:
        install_catalogue(str(tmp_path), "xx", {PLACEHOLDER_KEY: r["placeholder"]})
        held = service.queue(Reply("later", hold=True))
        page = start_page(lang="xx_YY.UTF-8")
        page.ask("wait")
        assert held.arrived.wait(PATIENCE)
        assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"])
        # The installation's own markup stays markup; nothing that could run survives.
        area = page.run("""const a = document.querySelector('.aiStory');
                           return {b: a.querySelector('b').textContent, i: a.querySelector('i').textContent,
                                   others: [...a.querySelectorAll('*')].map((e) => e.tagName)};""")
        assert area == {"b": "Bitte", "i": "warten", "others": ["B", "I"]}
        held.release()
        return
    text = r["text"]
    shown = text.replace("\n", "<br>")
    install_catalogue(str(tmp_path), "xx",
                      {"What's on your mind?": text, "Geminiai API Key": text, "You": text, text: "key:" + text,
                       "__proto__": text},
                      plurals=[("apple", "apples", [text, "two"])],
                      contexts=[("ctx", "What's on your mind?", "in context")])
    page = start_page(lang="xx_YY.UTF-8")
    looked_up = page.run(f"""return [translate({json.dumps(shown)}), translate({json.dumps("apple" + chr(0) + "apples")}),
                                     translate({json.dumps("ctx" + chr(4) + "What's on your mind?")}),
                                     translate('apple'), translate({json.dumps(text)}), translate('__proto__'),
                                     Object.getPrototypeOf(translator) === Object.prototype];""")
    assert looked_up == ["key:" + shown, shown + "\x00two", "in context", "apple",
                         text if "\n" in text else "key:" + text, shown, True]
    page.ask("hello")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    box = boxes_text(page)[0]
    assert box["label"] == shown + ":" and box["elements"] == []
    assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"], placeholder=shown, api_key_text=shown)


def run_stored(r, start_page, service, tmp_path):
    text, tag = r["text"], r["tag"]
    img = "<img src=x onerror=" + payload(tag, "'") + ">"
    state = {
        "chatHistory": history_of((text, text), (img, img), ("*" + text + "*", "[" + text + "](" + text + ")")),
        "settings": {"apiKey": "sentinel-" + tag, "model": text, "theme": text, "more": [text, 1, None, True]},
        "unknown": {"text": text, "list": [text, {"deep": text}]},
    }
    stored = compact(state)
    (tmp_path / "lstr.strg").write_bytes(encrypt(stored.encode()))
    page = start_page()
    assert_ran_and_nothing_injected(page, service, "sentinel-" + tag)
    assert json.loads(page.js("JSON.stringify(storage)")) == state
    boxes = boxes_text(page)
    assert [b["question"] for b in boxes] == ["You: " + q for q in (text, img, "*" + text + "*")]
    assert all(b["elements"] == [] for b in boxes)
    assert page.js("document.getElementById('aiModel').value") == text
    has_blank = re.search(r"\s", text) is not None
    assert page.js("[...document.body.classList]") == (["default"] if has_blank else [text])

    saved = decode_store(save_through_settings(page))
    want = dict(state, settings=settings_after_save(state["settings"], ""))  # no theme option matches
    assert json.loads(saved) == want
    assert json.loads(read_state(tmp_path / "lstr.strg")) == want
    assert not [m for m in page.messages if m.startswith("pwned")]


def run_damaged(r, start_page, service, tmp_path):
    if "raw" in r:
        original = r["raw"]
    elif "plain" in r:
        original = encrypt(r["plain"])
    elif "cut" in r:
        original = encrypt(compact(plain_state(r["tag"])).encode())[:-r["cut"]]
    else:
        original = encrypt(compact(plain_state(r["tag"])).encode(), StorageSettings(r["key"], r["iv"]))
    storage = tmp_path / "lstr.strg"
    storage.write_bytes(original)
    page = start_page()
    aside = sorted(tmp_path.glob("lstr.strg.damaged-*"))
    assert [p.name for p in aside] and re.fullmatch(r"lstr\.strg\.damaged-\d{8}-\d{6}", aside[0].name), aside
    assert len(aside) == 1 and aside[0].read_bytes() == original
    assert not storage.exists()
    assert page.js("JSON.stringify(storage)") == DEFAULT_STATE
    assert page.js("document.querySelectorAll('.chatBox').length") == 0

    saved = decode_store(save_through_settings(page))
    assert json.loads(read_state(storage)) == json.loads(saved)
    assert aside[0].read_bytes() == original, "the first save destroyed the damaged copy"
    assert sorted(tmp_path.glob("lstr.strg.damaged-*")) == aside
    assert_ran_and_nothing_injected(page, service, None)


def run_typed(r, start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", plain_state(r["tag"]))
    page = start_page()
    question = r["question"]
    page.ask(question)
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"])
    box = boxes_text(page)[0]
    assert box["question"] == "You: " + question and box["elements"] == []
    assert service.generate_requests()[0].json["contents"][-1]["parts"][0]["text"] == question
    assert json.loads(read_state(tmp_path / "lstr.strg"))["chatHistory"] == exchange(question, "Echo: " + question)


def run_answer(r, start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", plain_state(r["tag"]))
    if "status" in r:
        service.queue(Reply(status=r["status"], body=r["body"]))
    else:
        answer = r["answer"].replace("{base}", service.base)
        service.queue(Reply(answer))
    page = start_page()
    page.run("window.stayed = 'here';")
    box_id = page.ask("tell me")["box"]
    if "status" in r:
        page.wait_for(f"document.getElementById('{box_id}').textContent.startsWith('Gemini')")
        assert page.js(f"document.getElementById('{box_id}').textContent") == r["line"]
        assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"])
        return
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    if r.get("click"):
        page.run("for (const a of document.querySelectorAll('.aiStory a')) a.click();")
        # The clicks' navigations were put to the view's policy before the fence was posted.
        page.fence()
        assert page.js("window.stayed") == "here", "a link took the view away from the page"
    assert_ran_and_nothing_injected(page, service, "sentinel-" + r["tag"])
    assert json.loads(read_state(tmp_path / "lstr.strg"))["chatHistory"] == exchange("tell me", answer)
    links = page.run("return [...document.querySelectorAll('.aiStory a')].map((a) => a.getAttribute('href'));")
    assert not [h for h in links if re.match(r"\s*(javascript|vbscript|data|file):", h or "", re.I)], links
    assert not [q for q in service.requests if q.path.startswith("/leak")]


RUNNERS = {"launch": run_launch, "catalogue": run_catalogue, "stored": run_stored, "damaged": run_damaged,
           "typed": run_typed, "answer": run_answer}


@pytest.mark.parametrize("r", ROWS)
def test_hostile_input_runs_nothing_and_comes_back_unchanged(r, start_page, service, tmp_path):
    RUNNERS[r["way"]](r, start_page, service, tmp_path)
