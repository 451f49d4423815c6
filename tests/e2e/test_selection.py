"""The selected text: the primary selection, set with xclip as another program would set it,
is offered above the question field when the popup opens; its actions and a question asked
beside it send it quoted, nothing is sent without them, a copy kept ready offers a new
selection when it is shown again and never the same one twice; ask= starts with a question in
the field."""
import os
import select
import subprocess
import threading
import time

import pytest

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.protocol import event

from conftest import TIMEOUT, wait_for
from harness.scratch import prepare
from test_ready import SETTINGS, escape, listening, ready, start_again, viewable  # noqa: F401 (ready: a fixture)

SELECTED = "The quick brown fox\njumps over the lazy dog."
QUOTED = "> The quick brown fox\n> jumps over the lazy dog."


class Selection:
    """The primary selection of the display, held by xclip processes this test started."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.owners = []

    def set(self, data, target="UTF8_STRING"):
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "primary", "-target", target],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=self.desktop.env)
        owner.stdin.write(data.encode() if isinstance(data, str) else data)
        owner.stdin.close()
        self.owners.append(owner)
        # It holds the selection once another client can read it back.
        wanted = data if isinstance(data, str) else None
        assert wait_for(lambda: self.read(target) == wanted if wanted is not None else self.holds(target)), \
            "xclip did not take the primary selection"

    def read(self, target):
        # As bytes: until the new owner has it, the selection may still hold the last one's
        # binary data.
        out = subprocess.run(["xclip", "-o", "-selection", "primary", "-target", target], env=self.desktop.env,
                             capture_output=True, timeout=TIMEOUT)
        return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None

    def holds(self, target):
        out = self.desktop.run(["xclip", "-o", "-selection", "primary", "-target", "TARGETS"], timeout=TIMEOUT)
        return target in out.stdout

    def stop(self):
        for owner in self.owners:
            owner.kill()
            owner.wait()


class SlowOwner:
    """Owns the primary selection with text and answers no one until release(): a program that
    is slow to hand over what is selected. asked is set at the first request, answered once
    the text itself has gone out."""

    def __init__(self, desktop, text):
        self.text = text.encode()
        self.asked = threading.Event()
        self.released = threading.Event()
        self.answered = threading.Event()
        self.done = threading.Event()
        self.d = xdisplay.Display(desktop.env["DISPLAY"])
        self.window = self.d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.window.set_selection_owner(Xatom.PRIMARY, X.CurrentTime)
        self.d.flush()
        assert self.d.get_selection_owner(Xatom.PRIMARY).id == self.window.id
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _answer(self, request):
        targets, utf8 = self.d.intern_atom("TARGETS"), self.d.intern_atom("UTF8_STRING")
        prop = request.property or request.target
        if request.target == targets:
            request.requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8])
        elif request.target == utf8:
            request.requestor.change_property(prop, utf8, 8, self.text)
        else:
            prop = X.NONE
        request.requestor.send_event(event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop))
        self.d.flush()
        if request.target == utf8:
            self.answered.set()

    def _serve(self):
        held = []
        while not self.done.is_set():
            if self.d.pending_events() == 0:
                select.select([self.d], [], [], 0.05)
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.SelectionRequest:
                    self.asked.set()
                    held.append(e)
            if self.released.is_set():
                for request in held:
                    self._answer(request)
                held = []

    def release(self):
        self.released.set()

    def stop(self):
        self.done.set()
        self.thread.join(timeout=TIMEOUT)
        self.d.close()


@pytest.fixture
def selection(desktop):
    held = Selection(desktop)
    yield held
    held.stop()


def keys(desktop, *names):
    for name in names:
        desktop.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def type_question(desktop, text):
    desktop.run(["xdotool", "type", "--delay", "12", text], check=True)
    keys(desktop, "Return")


def said(program, _heard={}):
    """What program has written to standard error so far, read without waiting for its end."""
    pipe = program.proc.stderr
    os.set_blocking(pipe.fileno(), False)
    chunk = pipe.read()
    _heard[program.pid] = _heard.get(program.pid, b"") + (chunk or b"")
    return _heard[program.pid].decode("utf-8", "replace")


def questions(service):
    return [r.question for r in service.generate_requests()]


def press_until_asked(desktop, service, key, count):
    """Presses key until the service has count questions: a fresh popup's page hears of the
    selection some time after its window shows, and the key does nothing before."""
    deadline = time.monotonic() + TIMEOUT
    while len(service.generate_requests()) < count and time.monotonic() < deadline:
        keys(desktop, key)
        wait_for(lambda: len(service.generate_requests()) >= count, timeout=0.3)
    return questions(service)


def test_a_fresh_popup_offers_the_selection_and_sends_it_only_when_asked(desktop, model_service, selection):
    selection.set(SELECTED)
    prepare(desktop.cwd, {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemini-1.0-pro"}}, storage_dir=True)
    program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base)
    program.window()

    # Alt+2 is Translate: the quotation, then its prompt; nothing went before it.
    assert press_until_asked(desktop, model_service, "alt+2", 1) == [f"{QUOTED}\n\nTranslate this text into English."]

    # The offer went with its action: the next question goes alone, and Alt+2 sends nothing
    # more (the question is the fence: it arrives after anything the key would have sent).
    keys(desktop, "alt+2")
    type_question(desktop, "And now?")
    assert wait_for(lambda: len(model_service.generate_requests()) == 2)
    assert questions(model_service) == [f"{QUOTED}\n\nTranslate this text into English.", "And now?"]


def test_a_copy_kept_ready_offers_a_new_selection_once(ready, model_service, selection):
    desktop = ready
    selection.set(SELECTED)
    prepare(desktop.cwd, {"chatHistory": [], "settings": SETTINGS}, storage_dir=True)
    program = desktop.start(*desktop.launch)
    window = program.window()
    assert wait_for(lambda: listening(desktop)), "the copy kept ready does not listen"
    # The fresh popup offers it; the question asked beside it takes it along.
    assert press_until_asked(desktop, model_service, "alt+1", 1) == [f"{QUOTED}\n\nExplain this text."]

    def shown_again():
        escape(desktop, window)
        assert wait_for(lambda: not viewable(desktop, window)), "Escape did not hide the popup"
        assert start_again(desktop).returncode == 0
        assert wait_for(lambda: viewable(desktop, window)), "the copy was not shown again"

    # A new selection is offered as the copy is shown again, before the first key reaches it:
    # the question typed at once goes with it.
    selection.set("Second selection")
    shown_again()
    type_question(desktop, "What is it?")
    assert wait_for(lambda: len(model_service.generate_requests()) == 2)
    assert questions(model_service)[1] == "> Second selection\n\nWhat is it?"

    # The same selection once more: not offered again, the question goes alone.
    shown_again()
    type_question(desktop, "Plain question")
    assert wait_for(lambda: len(model_service.generate_requests()) == 3)
    assert questions(model_service)[2] == "Plain question"

    # A selection that holds no text is not offered, and says so in one line.
    selection.set(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", target="image/png")
    shown_again()
    type_question(desktop, "Still plain")
    assert wait_for(lambda: len(model_service.generate_requests()) == 4)
    assert questions(model_service)[3] == "Still plain"

    # Nor is a binary file's bytes offered as text.
    selection.set(b"\x7fELF\x02\x01\x01\x00\x00\x00\xff\xfe\x03\x00", target="UTF8_STRING")
    shown_again()
    type_question(desktop, "Plain again")
    assert wait_for(lambda: len(model_service.generate_requests()) == 5)
    assert questions(model_service)[4] == "Plain again"

    # Offered but removed with its cross (Tab from the field back to it is Shift+Tab): the
    # question after goes alone.
    selection.set("Third selection")
    shown_again()
    keys(desktop, "shift+Tab", "Return")
    type_question(desktop, "After the cross")
    assert wait_for(lambda: len(model_service.generate_requests()) == 6)
    assert questions(model_service)[5] == "After the cross"
    assert program.proc.poll() is None
    # One line for each selection that was not offered.
    lines = lambda: [line for line in said(program).splitlines() if line.startswith("murmel: the selection is not offered: ")]  # noqa: E731
    assert wait_for(lambda: len(lines()) == 2), said(program)
    assert lines()[0] == "murmel: the selection is not offered: it holds no text (image/png)"
    assert lines()[1] == "murmel: the selection is not offered: it holds control characters, as binary data does"


def test_a_slow_selection_holds_up_no_show_and_a_late_one_is_dropped(ready, model_service):
    desktop = ready
    prepare(desktop.cwd, {"chatHistory": [], "settings": SETTINGS}, storage_dir=True)
    program = desktop.start(*desktop.launch)
    window = program.window()
    assert wait_for(lambda: listening(desktop))

    def shown_while_held(text):
        escape(desktop, window)
        assert wait_for(lambda: not viewable(desktop, window))
        owner = SlowOwner(desktop, text)
        assert start_again(desktop).returncode == 0
        # Shown while the selection's owner still holds its answer back.
        assert owner.asked.wait(TIMEOUT), "the copy did not ask for the selection"
        assert wait_for(lambda: viewable(desktop, window)), "the popup waited for the selection"
        assert not owner.answered.is_set()
        return owner

    # Answered soon after the popup showed: still offered. The text reached the program before
    # the keys typed after it (one connection to the X server), and the page before them too.
    owner = shown_while_held("Slow words")
    try:
        owner.release()
        assert owner.answered.wait(TIMEOUT)
        type_question(desktop, "And?")
        assert wait_for(lambda: len(model_service.generate_requests()) == 1)
        assert questions(model_service) == ["> Slow words\n\nAnd?"]
    finally:
        owner.stop()

    # Answered after the program stopped counting on it (a second after asking): dropped, with
    # a line that says so.
    owner = shown_while_held("Too late")
    try:
        time.sleep(1.2)  # past kSelectionLateMs
        owner.release()
        assert owner.answered.wait(TIMEOUT)
        type_question(desktop, "Alone")
        assert wait_for(lambda: len(model_service.generate_requests()) == 2)
        assert questions(model_service)[1] == "Alone"
    finally:
        owner.stop()
    assert wait_for(lambda: "too late: not offered" in said(program)), said(program)


def test_with_the_setting_off_no_selection_goes(ready, model_service, selection):
    desktop = ready
    prepare(desktop.cwd, {"chatHistory": [], "settings": dict(SETTINGS, offerSelection=False)}, storage_dir=True)
    program = desktop.start(*desktop.launch)
    window = program.window()
    assert wait_for(lambda: listening(desktop))
    escape(desktop, window)
    assert wait_for(lambda: not viewable(desktop, window))
    selection.set(SELECTED)
    assert start_again(desktop).returncode == 0
    assert wait_for(lambda: viewable(desktop, window))
    keys(desktop, "alt+1")
    type_question(desktop, "Only this")
    assert wait_for(lambda: len(model_service.generate_requests()) == 1)
    assert questions(model_service) == ["Only this"]


def test_ask_starts_with_the_question_in_the_field(desktop, model_service):
    prepare(desktop.cwd, {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemini-1.0-pro"}}, storage_dir=True)
    program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base, "ask=What is a fox?")
    program.window()
    # Not asked until Return; the text typed after it joins it.
    desktop.run(["xdotool", "type", "--delay", "12", " Briefly."], check=True)
    keys(desktop, "Return")
    assert wait_for(lambda: model_service.generate_requests())
    assert questions(model_service) == ["What is a fox? Briefly."]
