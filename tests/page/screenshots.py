"""Takes the README's screenshots of the chat page with page_host (MURMEL_BUILD_DIR names the
build; its storage key and IV are read from there unless the environment gives them).

    PYTHONPATH=. MURMEL_BUILD_DIR=build python3 tests/page/screenshots.py docs/screenshots
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from harness.display import Display  # noqa: E402
from harness.page import PageHost  # noqa: E402
from harness.scratch import Scratch  # noqa: E402
from harness.stand_in import StandIn  # noqa: E402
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


def shoot(display, service, scratch, out, name, history, args):
    cwd = scratch.fresh(name, {"chatHistory": history,
                               "settings": {"apiKey": "", "model": "gemini-flash-latest", "theme": ""}})
    host = PageHost(display, str(cwd), [*args, "userName=Ada", "apiBase=" + service.base])
    try:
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
                                        ("settings", [], ["light", "settings=1"]),
                                        ("code-answer", CODE, ["dark"])):
                shoot(display, service, scratch, out, name, history, args)
    finally:
        service.stop()
        display.stop()


if __name__ == "__main__":
    main()
