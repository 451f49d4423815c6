"""Wide answers stay in the panel: prose, lists and quotes wrap at its width (long words and
addresses break), code blocks and tables scroll sideways inside themselves with their copy
button in view, and the panel itself never scrolls sideways."""
import pytest

from harness.state import history_of, write_state

LONG_LINE = "result = compute_something(" + ", ".join(f"argument_{n}" for n in range(12)) + ")"
PROSE = " ".join(["Every word of this paragraph after the block must be readable in the panel."] * 3)

SHAPES = {
    "long code line": f"Here is the call:\n\n```python\n{LONG_LINE}\n```\n\n{PROSE}",
    "long address": "See https://example.org/" + "a-very-long-path-segment/" * 8 + f"index.html for more.\n\n{PROSE}",
    "long link": "[" + "linktext" * 20 + "](https://example.org/" + "x" * 200 + ")\n\n" + PROSE,
    "wide table": "| " + " | ".join(f"column {n}" for n in range(14)) + " |\n|" + "---|" * 14 + "\n| "
                  + " | ".join(f"value {n}" for n in range(14)) + f" |\n\n{PROSE}",
    "long word": "Pneumonoultramicroscopicsilicovolcanoconiosis" * 4 + f"\n\n> A quote: {'Quoted' * 30}\n\n{PROSE}",
    "nested list with code": "- one\n  - two\n    - three\n\n      ```\n      " + LONG_LINE + "\n      ```\n\n"
                             f"    - four {'word' * 40}\n\n{PROSE}",
}

# What sticks out of the panel, what does not fit the view, and how the scrolling blocks behave.
MEASURE = """
    const panel = document.querySelector('.wrapper.home');
    const view = panel.getBoundingClientRect();
    const right = view.left + panel.clientWidth - parseFloat(getComputedStyle(panel).paddingRight) + 1;
    const area = document.querySelector('.chatBox .aiStory');
    const scrollsItself = (e) => e.closest('pre > code, .aiStory table') !== null;
    const wider = [...area.querySelectorAll('*')].filter((e) => !scrollsItself(e) || e.matches('pre > code, .aiStory table'))
      .filter((e) => e.getBoundingClientRect().right > right).map((e) => e.tagName + ':' + e.textContent.slice(0, 30));
    const buttons = [...document.querySelectorAll('.chatBox button')].map((b) => b.getBoundingClientRect())
      .filter((r) => r.left < view.left || r.right > view.left + panel.clientWidth).length;
    const blocks = [...area.querySelectorAll('pre > code, table')].map((block) => {
      const scrolled = block.scrollWidth > block.clientWidth;
      block.scrollLeft = block.scrollWidth;
      const pre = block.closest('pre');
      const copy = pre && pre.querySelector('.copyCode').getBoundingClientRect();
      const box = pre && pre.getBoundingClientRect();
      return {scrolled, copyInCorner: !pre || (copy.right <= box.right && copy.left >= box.left && copy.top >= box.top)};
    });
    return {panelScrollsSideways: panel.scrollWidth > panel.clientWidth, wider, buttons, blocks};
"""


@pytest.mark.parametrize("shape", SHAPES)
def test_wide_answers_stay_in_the_panel(start_page, tmp_path, shape):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("Show me", SHAPES[shape])), "settings": {}})
    page = start_page("light")
    page.wait_for("document.readyState === 'complete'")
    seen = page.run(MEASURE)
    assert not seen["panelScrollsSideways"]
    assert seen["wider"] == []
    assert seen["buttons"] == 0
    if shape in ("long code line", "wide table", "nested list with code"):
        assert seen["blocks"] and all(b["scrolled"] for b in seen["blocks"]), seen["blocks"]
    assert all(b["copyInCorner"] for b in seen["blocks"]), seen["blocks"]
