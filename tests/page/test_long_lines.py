"""Answers of every shape render at start-up in time linear in their size: a code block with a
line too long for highlighting shows it plain, a long block is highlighted in pieces, and the
text of every block stays exactly the code."""
import json

from harness.patience import PATIENCE
from harness.state import history_of, write_state

LONG_LINE = "x" * 200_000  # as one unbroken line of JavaScript: minutes of highlighting before
ORDINARY = "const a = 1; // one\n"
MANY_LINES = "function f(a) { return a + 1; }\n" * 3000  # ~96 KiB, many pieces
ANSWERS = [
    "```js\n" + ORDINARY + LONG_LINE + "\n" + ORDINARY + "```",
    "```js\n" + MANY_LINES + "```",
    "word" * 80_000,  # one paragraph of 320 KiB without a break
    "[ref]: https://example.org\n\n" + "see [ref] " * 20_000,
]

SHAPES = """
    return [...document.querySelectorAll('#context .aiStory')].map((area) => {
      const code = area.querySelector('pre > code');
      return {
        code: code ? code.textContent : null,
        keywords: code ? code.querySelectorAll('.hljs-keyword').length : 0,
        spansInLongLine: code ? [...code.querySelectorAll('span')].filter((s) => s.textContent.includes('xxxxxxxxxx')).length : 0,
        paragraphs: area.querySelectorAll(':scope > p').length,
        links: area.querySelectorAll('a[href="https://example.org"]').length,
        text: area.querySelector(':scope > p')?.textContent.length,
      };
    });
"""


def test_long_lines_and_long_blocks_render_whole_and_in_pieces(start_page, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(*[(f"q{n}", a) for n, a in enumerate(ANSWERS)]),
                                          "settings": {"model": "m"}})
    page = start_page()
    page.history_rendered()
    long_line, many_lines, paragraph, references = page.run(SHAPES)

    assert long_line["code"] == ORDINARY + LONG_LINE + "\n" + ORDINARY
    assert long_line["spansInLongLine"] == 0
    assert long_line["keywords"] == 2  # the ordinary lines around it are highlighted
    assert many_lines["code"] == MANY_LINES
    assert many_lines["keywords"] == 2 * 3000  # "function" and "return" on every line
    assert paragraph["paragraphs"] == 1 and paragraph["text"] == len(ANSWERS[2])
    assert references["links"] == 20_000
    assert page.stderr() == ""


def test_a_streaming_open_fence_shows_all_that_arrived(start_page, service):
    from harness.stand_in import Stream, chunk_event

    pieces = ["```js\n"] + ["y" * 40_000] * 10
    stream = service.queue(Stream([chunk_event([{"text": p}]) for p in pieces], hold_after=len(pieces)))
    page = start_page()
    box = page.ask("a long line")["box"]
    assert stream.holding.wait(PATIENCE)
    code = f"document.getElementById({json.dumps(box)}).querySelector('pre > code')?.textContent.length ?? 0"
    page.wait_for(f"{code} >= 400000")
    stream.release()
    page.wait_for(f"document.getElementById({json.dumps(box)}).getAttribute('q-id') !== null")
    assert page.js(code) == 400_000
