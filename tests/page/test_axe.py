"""axe-core (the accessibility engine, pinned in package-lock.json) over the chat view and the
settings view, in the light and the dark theme, in English and in German: no serious or
critical violation."""
import json
import os

import pytest

from harness.page import BUILD_DIR
from harness.stand_in import BAD_KEY, Reply
from harness.state import write_state
from test_translation import install_catalogue

AXE = os.path.join(BUILD_DIR, "npm", "node_modules", "axe-core", "axe.min.js")

# A picture of one pixel, for a question that came with one.
PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
ANSWER = "A paragraph with `code`, a [link](https://example.org/) and a table:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n" \
         "```python\nprint('x')\n```\n"
HISTORY = [
    {"role": "user", "parts": [{"inlineData": {"mimeType": "image/png", "data": PIXEL}}, {"text": "What is this?"}]},
    {"role": "model", "parts": [{"text": ANSWER}]},
]

# The violations of the serious and critical kinds on the whole page as it shows, each as its
# rule and the elements it found.
RUN_AXE = """
    const result = await axe.run(document, {resultTypes: ['violations']});
    return {
      violations: result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => ({rule: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' '))})),
      passed: result.passes.map((p) => p.id),
    };
"""

# Rules that must have found something to check, and passed it: axe looked at the controls and
# the texts of the view.
CHECKED = {"button-name", "color-contrast", "label", "image-alt", "document-title", "html-has-lang", "html-lang-valid"}

LANGS = [("C", None), ("de_DE.UTF-8", "de")]


@pytest.fixture(scope="module")
def axe_source():
    with open(AXE, encoding="utf-8") as f:
        return f.read()


@pytest.mark.parametrize("theme", ["light", "dark"])
@pytest.mark.parametrize("lang, catalogue", LANGS, ids=["en", "de"])
def test_no_serious_violation_in_either_view(start_page, service, tmp_path, axe_source, theme, lang, catalogue):
    if catalogue:
        install_catalogue(str(tmp_path), catalogue)
    write_state(tmp_path / "lstr.strg", {"chatHistory": HISTORY, "settings": {"model": "m", "apiKey": "k"}})
    service.answer_to("refused", Reply(status=400, body=json.dumps(BAD_KEY)))
    held = service.answer_to("pending", Reply("late", hold=True))
    page = start_page(theme, "userName=Ada", lang=lang)
    page.watch_answers()
    # The chat view with what its boxes show: a picture, an answer with code and a table, a
    # failure with its Retry button, a pending answer with the stop button.
    page.ask("refused")
    page.ask("pending")
    page.wait_for("document.getElementById('context').textContent.includes('API key not valid')")
    page.wait_for("document.querySelectorAll('.retryAnswer').length > 0 && !document.getElementById('stop').hidden")
    if catalogue:
        assert page.js("document.getElementById('chat').placeholder") != "What's on your mind?"
    # The engine itself, run as part of the script (the page allows no eval).
    run = axe_source + "\n" + RUN_AXE
    chat = page.run(run)
    assert chat["violations"] == []
    assert CHECKED <= set(chat["passed"])
    page.click("#settings")
    page.wait_for("document.querySelector('.wrapper.settings').style.display === 'block'")
    settings = page.run(run)
    assert settings["violations"] == []
    assert CHECKED - {"image-alt"} <= set(settings["passed"])
    held.release()
