"""The question field: a multi-line field typed into with real keys on the test's X server,
Enter and Shift+Enter, pasted text, its height, Up for the last question, and the question
shown with its line breaks."""
import json
import subprocess
import time

import pytest

from harness.patience import PATIENCE
from harness.state import history_of, write_state


class Keyboard:
    """Real key presses and pastes into the page's window, through the X server."""

    def __init__(self, display, page):
        self.env = display.env()
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(page.proc.pid)],
                                 env=self.env, capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "10", text], env=self.env, check=True)

    def key(self, *names):
        subprocess.run(["xdotool", "key", "--delay", "10", *names], env=self.env, check=True)

    def paste(self, text):
        """Puts text on the CLIPBOARD selection (xclip serves it until the paste is done) and
        presses Ctrl+V."""
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            owner.stdin.write(text.encode())
            owner.stdin.close()
            deadline = time.monotonic() + PATIENCE
            while subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                 capture_output=True).stdout != text.encode():
                assert time.monotonic() < deadline, "xclip never offered the text"
                time.sleep(0.05)
            self.key("ctrl+v")
            return owner
        except BaseException:
            owner.kill()
            raise


@pytest.fixture
def typing(display, start_page):
    """typing(*args) starts the page and returns it with a Keyboard on its window."""
    def start(*args):
        page = start_page(*args)
        page.wait_for("document.activeElement.id === 'chat'")
        return page, Keyboard(display, page)

    return start


def field(page):
    return page.run("""
        const f = document.getElementById('chat');
        return {value: f.value, height: f.getBoundingClientRect().height, tag: f.tagName,
                overflow: getComputedStyle(f).overflowY, focused: document.activeElement === f};
    """)


def test_shift_enter_starts_a_line_enter_sends_and_a_paste_keeps_its_line_breaks(typing, service):
    page, keys = typing()
    one_line = field(page)
    assert one_line["tag"] == "TEXTAREA" and one_line["height"] == 35  # the single-line field's height

    keys.type("first line")
    keys.key("shift+Return")
    keys.type("second")
    page.wait_for("document.getElementById('chat').value === 'first line\\nsecond'")
    assert service.generate_requests() == []
    grown = field(page)
    line = grown["height"] - one_line["height"]
    assert line > 10 and grown["overflow"] == "hidden"

    pasted = "\n\tdef f(x):\r\n        y = x\n        return y == 1  # <b>\n\n\n"
    owner = keys.paste(pasted)
    try:
        want = "first line\nsecond" + pasted  # even the blank lines at its end
        page.wait_for(f"document.getElementById('chat').value === {json.dumps(want)}")
    finally:
        owner.kill()
        owner.wait()
    tall = field(page)  # eight lines: six shown, the rest scrolls
    assert tall["height"] == pytest.approx(one_line["height"] + 5 * line, abs=1) and tall["overflow"] == "auto"

    keys.key("Return")
    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    assert [r.question for r in service.generate_requests()] == [want]
    after = field(page)
    assert (after["value"], after["height"], after["focused"]) == ("", one_line["height"], True)

    # The question box shows the lines as typed, as text.
    shown = page.run("""
        const story = document.querySelector('.chatBox .userStory');
        return {text: story.textContent, rendered: story.innerText,
                elements: [...story.querySelectorAll('*')].filter((e) => !e.closest('.invDel')).map((e) => e.tagName)};
    """)
    assert shown["text"] == "You: " + want
    assert shown["rendered"] == shown["text"]  # as laid out: not a line break is folded into a blank
    assert shown["elements"] == ["B"]


def test_up_in_an_empty_field_brings_back_the_last_question(typing, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("older", "b"), ("stored\nquestion", "a")),
                                         "settings": {"apiKey": "k"}})
    page, keys = typing()
    keys.key("Up")
    page.wait_for("document.getElementById('chat').value === 'stored\\nquestion'")

    keys.type(" more")  # the caret was put at the end
    page.wait_for("document.getElementById('chat').value === 'stored\\nquestion more'")
    keys.key("Up", "BackSpace")  # in a field with text, Up only moves the caret
    page.wait_for("document.getElementById('chat').value === 'store\\nquestion more'")

    page.run("document.getElementById('chat').value = '';")
    keys.type("new one")
    keys.key("shift+Return")
    keys.type("two")
    keys.key("Return")
    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    keys.key("Up")
    page.wait_for("document.getElementById('chat').value === 'new one\\ntwo'")
    assert field(page)["height"] > 35
    assert [r.question for r in service.generate_requests()] == ["new one\ntwo"]


@pytest.mark.parametrize("event, composing", [
    ("{key: 'Enter', shiftKey: true}", False),
    ("{key: 'Enter', isComposing: true}", False),
    ("{key: 'Enter'}", True),
], ids=["shift", "composing-event", "between-composition-events"])
def test_an_enter_that_belongs_to_a_line_or_a_composition_sends_nothing(start_page, service, event, composing):
    page = start_page()
    page.watch_answers()
    sent = page.run(f"""
        const f = document.getElementById('chat');
        f.value = 'half';
        if ({json.dumps(composing)}) f.dispatchEvent(new CompositionEvent('compositionstart', {{bubbles: true}}));
        const ev = new KeyboardEvent('keypress', Object.assign({event}, {{bubbles: true, cancelable: true}}));
        f.dispatchEvent(ev);
        return ev.defaultPrevented;
    """)
    page.answers_handled()
    page.fence()
    assert not sent and service.generate_requests() == [] and page.boxes() == []
    if composing:  # once the composition ends, Enter sends again
        page.run("document.getElementById('chat').dispatchEvent(new CompositionEvent('compositionend', {bubbles: true}));")
        assert page.ask("whole")["prevented"]
        service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
