"""The page's texts through the catalogue: the shipped translations, compiled by msgfmt, and
that they cover every text the page translates."""
import json
import os
import re
import subprocess

import pytest

from harness.patience import PATIENCE
from harness.stand_in import BAD_KEY, Reply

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


def page_keys():
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    keys = set()
    for match in re.finditer(r'(?:translate|fillIn)\(\s*("(?:[^"\\]|\\.)*"|kPlaceholderKey)', text):
        literal = match.group(1)
        keys.add("<b>Gemini: </b> Thinking..." if literal == "kPlaceholderKey" else json.loads(literal))
    assert 'const kPlaceholderKey = "<b>Gemini: </b> Thinking...";' in text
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
        "heading": "Settings",
        "themes": ["Dark", "Light", "Standard"],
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
