"""Takes the README's screenshots of the chat page with page_host (MURMEL_BUILD_DIR names the
build; its storage key and IV are read from there unless the environment gives them).

    PYTHONPATH=. MURMEL_BUILD_DIR=build python3 tests/page/screenshots.py docs/screenshots
"""
import base64
import json
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

from harness.display import Display  # noqa: E402
from harness.page import PageHost  # noqa: E402
from harness.scratch import Scratch  # noqa: E402
from harness.stand_in import Reply, StandIn  # noqa: E402
from harness.state import history_of  # noqa: E402

CHAT = history_of(
    ("What should I pack for a weekend in the mountains?",
     "A short list that covers most weather:\n\n"
     "- **Layers**: a base layer, a fleece and a rain shell\n"
     "- Sturdy shoes that are already worn in\n"
     "- Water, snacks and a *paper* map\n\n"
     "Check the forecast the evening before you go."),
    ("And how far is a comfortable day hike?",
     "For most people 10 to 15 km with a few hundred metres of climbing is a relaxed day."),
)

CODE = history_of(
    ("How do I read a file line by line in Python?",
     "Open it in a `with` block and iterate over the file object:\n\n"
     "```python\n"
     "from pathlib import Path\n\n"
     "def count_words(path: Path) -> int:\n"
     "    total = 0\n"
     "    with path.open(encoding=\"utf-8\") as f:\n"
     "        for line in f:\n"
     "            total += len(line.split())\n"
     "    return total\n"
     "```\n\n"
     "The file is closed again when the block ends, even after an error."),
)


MATH = history_of(
    ("What is the area under x² from 0 to 1?",
     "Integrate and evaluate at the bounds:\n\n"
     "$$\n\\int_0^1 x^2\\,dx = \\left[\\frac{x^3}{3}\\right]_0^1 = \\frac{1}{3}\n$$\n\n"
     "So the area is $\\tfrac{1}{3}$, about 0.333 — and it costs nothing but $5 of chalk."),
)


def chart_png(width, height):
    """A PNG of a small bar chart, the kind of picture a question asks about."""
    bars = [0.35, 0.6, 0.45, 0.8, 0.7]
    rows = []
    for y in range(height):
        row = bytearray(b"\x00")
        for x in range(width):
            bar = x * len(bars) // width
            inside = (x % (width // len(bars))) > 6 and y > height * (1 - bars[bar]) - 1
            row += bytes((66, 133, 244) if inside else (248, 249, 250))
        rows.append(bytes(row))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


CHART = base64.b64encode(chart_png(240, 150)).decode()
PICTURE = [{"role": "user", "parts": [{"inlineData": {"mimeType": "image/png", "data": CHART}},
                                      {"text": "Which quarter grew most?"}]},
           {"role": "model", "parts": [{"text": "The **fourth**: its bar is the tallest, well above the third."}]}]

# A picture waiting for the next question, as a drop leaves it.
DROP_CHART = """
    const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'chart.png'));
    for (const type of ['dragover', 'drop']) {
      document.querySelector('.wrapper.home').dispatchEvent(new DragEvent(type, {dataTransfer: dt, bubbles: true, cancelable: true}));
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    document.getElementById('chat').value = 'And this one?';
""" % json.dumps(CHART)

# A question whose answer fails, so that its box offers Retry.
FAIL = """
    document.getElementById('chat').value = 'Summarise the article I pasted';
    document.getElementById('chat').dispatchEvent(new KeyboardEvent('keypress', {key: 'Enter', bubbles: true, cancelable: true}));
    await new Promise((resolve) => setTimeout(resolve, 500));
"""


# Text selected in another program, as the engine hands it to the page when the popup opens.
SELECTED = """
    window.engineSelection("Die Wanderung beginnt am Parkplatz und führt in drei Stunden zur Hütte.");
"""


def shoot(display, service, scratch, out, name, history, args, settings=None, before=None):
    cwd = scratch.fresh(name, {"chatHistory": history,
                               "settings": {"apiKey": "", "model": "gemini-flash-latest", "theme": "", **(settings or {})}})
    # Launch variables count as positional arguments too: a fourth argument would name the
    # storage directory, so the settings view (which shows no name) goes without userName.
    user = [] if "settings=1" in args else ["userName=Ada"]
    host = PageHost(display, str(cwd), [*args, *user, "apiBase=" + service.base])
    try:
        if before:
            host.run(before)
        # The replay measured the page before its style sheets were read; ask again, as the
        # next answer would.
        host.run("document.activeElement.blur(); if (!sysVars.settings) updateSize();")
        time.sleep(1.0)  # the size requests reach the window through the main loop
        host.snapshot(os.path.join(out, name + ".png"))
    finally:
        host.close()


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "docs/screenshots")
    os.makedirs(out, exist_ok=True)
    display = Display(window_manager=False)
    service = StandIn()
    try:
        with Scratch("murmel-screenshots-") as scratch:
            for name, history, args in (("light", CHAT, ["light"]), ("dark", CHAT, ["dark"]),
                                        ("code-answer", CODE, ["dark"]), ("formulas", MATH, ["light"])):
                shoot(display, service, scratch, out, name, history, args)
            shoot(display, service, scratch, out, "settings", [], ["light", "settings=1"],
                  settings={"systemInstruction": "Answer briefly, in British English.\nUse metric units."})
            shoot(display, service, scratch, out, "pictures", PICTURE, ["light"], before=DROP_CHART)
            service.queue(Reply(status=400, body=json.dumps(
                {"error": {"code": 400, "message": "Request contains an invalid argument.", "status": "INVALID_ARGUMENT"}})))
            shoot(display, service, scratch, out, "retry", CHAT[:2], ["dark"], settings={"apiKey": "demo"}, before=FAIL)
            shoot(display, service, scratch, out, "selection", CHAT[:2], ["light"], settings={"apiKey": "demo"},
                  before=SELECTED)
    finally:
        service.stop()
        display.stop()


if __name__ == "__main__":
    main()
