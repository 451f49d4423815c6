"""highlight.js and KaTeX are not in the page: the program serves each one at its own scheme
when the page first needs it, so a page that never shows code or a formula never holds their
text, and the first code and formula still render from what is served. The stored state is
served there too, once: the page reads it as it starts, and nothing can read it again."""
from harness.stand_in import Reply
from harness.state import history_of, write_state

# Text that stands only in the served libraries: KaTeX's script and style sheet, highlight.js.
NEEDLES = {"katex.js": "KaTeX parse error", "katex.css": "KaTeX_Main", "highlight.js": "highlightAuto"}

WATCH_VIOLATIONS = """
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push([e.effectiveDirective, e.blockedURI]));
"""

HELD = """
    const texts = [document.documentElement.outerHTML,
                   ...[...document.querySelectorAll('script, style')].map((e) => e.textContent)];
    return {needles: %s.filter((needle) => texts.some((text) => text.includes(needle))),
            hljs: typeof hljs, katex: typeof katex};
""" % list(NEEDLES.values())

SERVED = """
    const fetchText = (name) => {
        const request = new XMLHttpRequest();
        request.open('GET', 'murmel-library:' + name, false);
        try { request.send(); } catch (e) { return 'failed'; }
        return request.responseText;
    };
    return Object.fromEntries(%s.map((name) => [name, fetchText(name)]));
"""


def test_a_page_without_code_or_formulas_holds_neither_library(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg",
                {"chatHistory": history_of(("plain", "No *code*, no maths, `inline` only; $5.")), "settings": {"apiKey": "k"}})
    page = start_page()
    page.history_rendered()
    assert page.run(HELD) == {"needles": [], "hljs": "undefined", "katex": "undefined"}
    # The needles are the libraries' own text, as the program serves them; any other name is
    # refused.
    served = page.run(SERVED % (list(NEEDLES) + ["missing.js", "../katex.js"]))
    assert {name: needle in served[name] for name, needle in NEEDLES.items()} == dict.fromkeys(NEEDLES, True)
    assert [served["missing.js"], served["../katex.js"]] == ["failed", "failed"]


def test_the_first_code_and_formula_render_from_the_served_libraries(start_page, service):
    page = start_page()
    page.run(WATCH_VIOLATIONS)
    service.queue(Reply("So $x^2$ and:\n\n```python\nimport os\nprint('a')\n```\n"))
    box = page.ask("both")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.run(f"""
        const area = document.getElementById('{box}');
        return {{tex: area.querySelector('.katex annotation')?.textContent,
                keyword: [...area.querySelectorAll('code .hljs-keyword')].map((s) => s.textContent),
                styled: getComputedStyle(area.querySelector('.katex')).fontFamily.split(',')[0],
                violations: window.violations}};
    """) == {"tex": "x^2", "keyword": ["import"], "styled": "KaTeX_Main", "violations": []}
    assert page.run(HELD)["needles"] == ["KaTeX_Main"]  # the style sheet is in the page now
    assert [r.path for r in service.requests if r.method == "GET" and r.path != "/v1beta/models"] == []


def test_the_stored_state_is_served_once_and_is_no_part_of_the_page(start_page, tmp_path):
    nasty = "</script><script>window.injected = 1</script> var storage; \u2028 \u00e9 \U0001f600"
    write_state(tmp_path / "lstr.strg",
                {"chatHistory": history_of(("first", nasty)), "settings": {"apiKey": "the-secret-key"}, "kept": [1]})
    page = start_page()
    page.history_rendered()
    seen = page.run("""
        return {answer: storage.chatHistory[1].parts[0].text, kept: storage.kept, key: storage.settings.apiKey,
                injected: window.injected ?? null,
                inPage: document.documentElement.outerHTML.includes('the-secret-key')};
    """)
    assert seen == {"answer": nasty, "kept": [1], "key": "the-secret-key", "injected": None, "inPage": False}
    assert page.run(SERVED % ["state"]) == {"state": "failed"}
