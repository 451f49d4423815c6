"""Formulas in answers, typeset with KaTeX in the real engine: its fonts come from the page
itself, the library is evaluated only once an answer holds a formula, money and shell
variables stay text, and the copy of an answer is its Markdown."""
import json

from harness.patience import PATIENCE
from harness.stand_in import Reply, Stream, chunk_event
from harness.state import history_of, write_state

ANSWER = "\n".join([
    "It costs $5 or $10; run `echo $HOME` or set $HOME/$USER.",
    "",
    "Euler: $e^{i\\pi} + 1 = 0$ and \\(a^2\\).",
    "",
    "$$",
    "\\int_0^1 x^2\\,dx = \\frac{1}{3}",
    "$$",
    "",
    "\\[\\sqrt{2}\\]",
    "",
    "Broken: $\\frac{1}{$ stays.",
])

WATCH_VIOLATIONS = """
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push([e.effectiveDirective, e.blockedURI]));
"""

SHOWN = """
    await document.fonts.ready;
    const area = document.getElementById(%s);
    const paragraphs = [...area.querySelectorAll(':scope > p')];
    return {loaded: typeof katex === 'object',
            inline: area.querySelectorAll('p > .katex').length,
            display: area.querySelectorAll('.katex-display').length,
            tex: [...area.querySelectorAll('annotation')].map((a) => a.textContent),
            first: paragraphs[0].textContent, code: area.querySelector('code').textContent,
            last: paragraphs[paragraphs.length - 1].textContent,
            font: getComputedStyle(area.querySelector('.katex')).fontFamily.split(',')[0],
            digit: getComputedStyle(area.querySelector('.katex-html .mord:not(.mathnormal)')).fontFamily.split(',')[0],
            fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
            violations: window.violations};
"""


def test_formulas_are_typeset_with_the_pages_own_fonts_and_the_rest_stays_text(start_page, service):
    page = start_page()
    page.run(WATCH_VIOLATIONS)
    assert page.js("typeof katex") == "undefined"  # nothing in the page holds a formula yet
    service.queue(Reply(ANSWER))
    box = page.ask("math")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    seen = page.run(SHOWN % json.dumps(box))
    fonts = seen.pop("fonts")
    assert "KaTeX_Main" in fonts and all(family.startswith("KaTeX_") for family in fonts)
    assert seen == {
        "loaded": True, "inline": 2, "display": 2,
        "tex": ["e^{i\\pi} + 1 = 0", "a^2", "\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n", "\\sqrt{2}"],
        "first": "It costs $5 or $10; run echo $HOME or set $HOME/$USER.",
        "code": "echo $HOME",
        "last": "Broken: $\\frac{1}{$ stays.",
        "font": "KaTeX_Main",
        "digit": "KaTeX_Main",  # the page's own font, set on every element, stays out of formulas
        "violations": [],  # the fonts are data: URLs inside the page, and nothing else was let in
    }
    assert [r.path for r in service.requests if r.method == "GET" and r.path != "/v1beta/models"] == []
    page.click(".copyAnswer")
    assert [m for m in page.fence() if m.startswith("copy=")] == ["copy=" + ANSWER]


def test_a_stored_formula_is_typeset_at_start_and_a_history_without_one_loads_nothing(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("plain", "No *maths*, $5 only.")), "settings": {"apiKey": "k"}})
    plain = start_page()
    plain.history_rendered()
    assert plain.run("""
        return [typeof katex, [...document.querySelectorAll('style')].some((s) => s.textContent.includes('KaTeX_Main')),
                document.fonts.size];
    """) == ["undefined", False, 0]
    plain.close()

    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("q", "So $x^2$.")), "settings": {"apiKey": "k"}})
    page = start_page()
    assert page.js("document.querySelector('.aiStory .katex annotation').textContent") == "x^2"


def test_a_formula_typesets_once_its_end_arrives_while_streaming(start_page, service):
    held = service.queue(Stream([chunk_event([{"text": "Area: $\\pi r"}]), chunk_event([{"text": "^2$ exactly."}], "STOP")],
                                hold_after=1))
    page = start_page()
    box = page.ask("area")["box"]
    assert held.holding.wait(PATIENCE)
    page.wait_for(f"document.getElementById('{box}').textContent === 'Area: $\\\\pi r\\n'")
    assert page.js(f"document.getElementById('{box}').querySelector('.katex') === null")
    held.release()
    page.wait_for(f"document.getElementById('{box}').querySelector('.katex annotation')?.textContent === '\\\\pi r^2'")
    assert page.js(f"document.getElementById('{box}').querySelector('p').lastChild.textContent") == " exactly."
