"""Every text on the page keeps a contrast of at least 4.5:1 with what is behind it, in each
theme and with the default theme on a light and on a dark desktop. The page measures its own
colours: each element that holds text, its colour and the colours behind it, composited."""
import json

import pytest

from harness.stand_in import BAD_KEY, NOT_FOUND, Reply
from harness.state import history_of, write_state

ANSWER = """A paragraph with `inline code` and a [link](https://example.org/page).

| Name | Value |
|---|---|
| first | 1 |

> A quote from somewhere.

---

- outer
  - inner
- [ ] a task
- [x] a task done

```python
# a comment, a string and a number
print("text", 42)
```
"""

# [text, its colour, what is behind it, the ratio] for every element that shows text of its own,
# and for the question field's placeholder; the view shown (home or settings) is measured.
MEASURE = """
    const rgba = (text) => {
      const m = text.match(/rgba?\\(([^)]*)\\)/);
      const [r, g, b, a] = m[1].split(',').map(Number);
      return [r, g, b, a === undefined || Number.isNaN(a) ? 1 : a];
    };
    const over = (top, under) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat([1]);
    };
    // What is behind element: its own background and its ancestors', down to the first opaque one.
    const behind = (element) => {
      const layers = [];
      for (let e = element; e; e = e.parentElement) {
        const colour = rgba(getComputedStyle(e).backgroundColor);
        if (colour[3] > 0) layers.push(colour);
        if (colour[3] === 1) break;
      }
      if (layers.length === 0 || layers[layers.length - 1][3] !== 1) return null;
      return layers.reduceRight((under, top) => over(top, under));
    };
    const luminance = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible';
    const rows = [];
    const measure = (element, name, colourText) => {
      const back = behind(element);
      const colour = over(rgba(colourText), back || [0, 0, 0, 1]);
      rows.push([name, colourText, back && back.join(','), back ? Math.round(ratio(colour, back) * 100) / 100 : null]);
    };
    const view = document.querySelector(VIEW);
    for (const element of view.querySelectorAll('*')) {
      const own = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
      if (!own || !visible(element)) continue;
      measure(element, element.tagName + '.' + element.className + ': ' + element.textContent.trim().slice(0, 24),
              getComputedStyle(element).color);
    }
    for (const control of view.querySelectorAll('select, input.settings-text, textarea.settings-text')) {
      if (visible(control)) measure(control, control.tagName + '#' + control.id, getComputedStyle(control).color);
    }
    for (const field of view.querySelectorAll('#chat')) {
      if (field.value === '') measure(field, 'placeholder', getComputedStyle(field, '::placeholder').color);
    }
    return rows;
"""

THEMES = [("light", {}), ("dark", {}), ("default", {}), ("default", {"GTK_THEME": "Adwaita:dark"})]


@pytest.mark.parametrize("theme, env", THEMES, ids=["light", "dark", "default-light-desktop", "default-dark-desktop"])
def test_every_text_is_legible(start_page, service, tmp_path, theme, env):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("A question", ANSWER)),
                                         "settings": {"model": "m", "apiKey": "k"}})
    held = service.answer_to("pending", Reply("late", hold=True))
    service.answer_to("refused", Reply(status=400, body=json.dumps(BAD_KEY)))
    service.answer_to("missing", Reply(status=404, body=NOT_FOUND))
    page = start_page(theme, "userName=Ada", env=env)
    page.watch_answers()
    page.ask("refused")
    page.ask("missing")
    page.ask("pending")
    page.wait_for("document.getElementById('context').textContent.includes('API key not valid')")
    page.wait_for("document.getElementById('context').textContent.includes('Not found')")
    page.wait_for("matchMedia('(prefers-color-scheme: dark)').matches === %s" % ("true" if env else "false"))
    rows = page.run(MEASURE.replace("VIEW", "'.wrapper.home'"))
    page.click("#settings")
    rows += page.run(MEASURE.replace("VIEW", "'.wrapper.settings'"))
    held.release()
    page.click("#closeSettings")
    page.click("#delete")  # the offer to undo it
    rows += page.run(MEASURE.replace("VIEW", "'.wrapper.home'"))
    names = " ".join(row[0] for row in rows)
    # What the table covers: the label, the answer's parts, the lines under answers, the
    # placeholder of a pending answer and of the field, the settings' texts.
    for shown in ("B.: Ada:", "TD.", "TH.", "A.: link", "P.: A quote", "CODE.: inline", "hljs-comment",
                  "Gemini reported", "Thinking", "placeholder", "A.: How to get", "settings-label", "SELECT#theme", "INPUT#apiKey", "TEXTAREA#systemInstruction",
                  "LI.taskItem: a task", "LI.: inner",
                  "SPAN.undoText: Conversation cleared.", "BUTTON.undoButton pageButton: Undo",
                  "P.emptyText: Type a question", "BUTTON.pageButton: Retry", "BUTTON.pageButton: Open the settings"):
        assert shown in names, shown
    weak = [row for row in rows if row[3] is None or row[3] < 4.5]
    assert weak == []
