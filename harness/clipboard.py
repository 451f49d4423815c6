"""The X clipboard seen from outside the program: reading CLIPBOARD with xclip, and a stand-in
of the desktop's clipboard manager.

The manager owns CLIPBOARD_MANAGER. Asked for SAVE_TARGETS (what gtk_clipboard_store asks),
it fetches the clipboard's text from its owner, becomes the owner of CLIPBOARD itself, answers
the request and prints "saved N" (N bytes of text); from then on it serves that text to
anyone who asks, whatever happened to the program that put it there.

Run as a script (python3 clipboard.py, with DISPLAY set), it is the manager process itself and
prints "ready" once it owns CLIPBOARD_MANAGER.

ClipboardOwner is a program that copied something offering several targets at once, as a file
manager offers copied files (text/uri-list and their paths as text) and a browser a link: run
as "python3 clipboard.py own", it reads {target: base64 of the bytes} from stdin, owns
CLIPBOARD, prints "ready" and serves each target (small ones only: no INCR) until killed.
"""
import base64
import json
import os
import select
import subprocess
import sys

from harness.helper_process import HelperProcess
from harness.patience import PATIENCE


def read_clipboard(display):
    """The text on CLIPBOARD of DISPLAY, or None when no one holds any."""
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-target", "UTF8_STRING"],
                            env=display.env(), capture_output=True, timeout=PATIENCE)
    return result.stdout.decode("utf-8") if result.returncode == 0 else None


class ClipboardManager(HelperProcess):
    """The stand-in manager on DISPLAY; stop() ends it (and with it what it saved)."""

    def __init__(self, display):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)], env=display.env(),
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the clipboard manager stand-in did not start")

    def wait_saved(self, timeout=PATIENCE):
        """The size in bytes of the next text handed over for saving."""
        if not select.select([self.proc.stdout], [], [], timeout)[0]:
            raise TimeoutError("nothing was handed to the clipboard manager")
        line = self.proc.stdout.readline().split()
        if line[:1] != ["saved"]:
            raise RuntimeError(f"the clipboard manager stand-in said {line}")
        return int(line[1])


class ClipboardOwner(HelperProcess):
    """Owns CLIPBOARD of DISPLAY offering each target of offers ({target: bytes}) until stop()."""

    def __init__(self, display, offers):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "own"], env=display.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.proc.stdin.write(json.dumps({t: base64.b64encode(b).decode() for t, b in offers.items()}))
        self.proc.stdin.close()
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the clipboard owner stand-in did not start")


def own():
    from Xlib import X, Xatom
    from Xlib import display as xdisplay
    from Xlib.protocol import event

    offers = {name: base64.b64decode(data) for name, data in json.load(sys.stdin).items()}
    d = xdisplay.Display()
    clipboard, targets = d.intern_atom("CLIPBOARD"), d.intern_atom("TARGETS")
    served = {d.intern_atom(name): data for name, data in offers.items()}
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    window.set_selection_owner(clipboard, X.CurrentTime)
    d.flush()
    if d.get_selection_owner(clipboard).id != window.id:
        sys.exit("CLIPBOARD could not be taken")
    print("ready", flush=True)
    while True:
        e = d.next_event()
        if e.type != X.SelectionRequest:
            continue
        prop = e.property or e.target
        if e.target == targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [targets, *served])
        elif e.target in served:
            e.requestor.change_property(prop, e.target, 8, served[e.target])
        else:
            prop = X.NONE
        e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                     target=e.target, property=prop))
        d.flush()


def serve():
    from Xlib import X, Xatom
    from Xlib import display as xdisplay
    from Xlib.protocol import event

    d = xdisplay.Display()
    atom = lambda name: d.intern_atom(name)  # noqa: E731
    manager, clipboard, save_targets = atom("CLIPBOARD_MANAGER"), atom("CLIPBOARD"), atom("SAVE_TARGETS")
    targets, utf8, saved_property = atom("TARGETS"), atom("UTF8_STRING"), atom("MURMEL_SAVED")
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    window.set_selection_owner(manager, X.CurrentTime)
    d.flush()
    if d.get_selection_owner(manager).id != window.id:
        sys.exit("CLIPBOARD_MANAGER is owned by someone else")
    print("ready", flush=True)
    text = None

    def answer(request, prop):
        request.requestor.send_event(event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop))
        d.flush()

    def fetch_clipboard(time):
        window.convert_selection(clipboard, utf8, saved_property, time)
        d.flush()
        while True:
            e = d.next_event()
            if e.type == X.SelectionNotify and e.selection == clipboard:
                break
        if e.property == X.NONE:
            return None
        value = window.get_full_property(saved_property, X.AnyPropertyType)
        window.delete_property(saved_property)
        return bytes(value.value) if value else None

    while True:
        e = d.next_event()
        if e.type != X.SelectionRequest:
            continue
        prop = e.property or e.target
        if e.selection == manager and e.target == save_targets:
            data = fetch_clipboard(e.time)
            if data is None:
                answer(e, X.NONE)
                continue
            text = data
            window.set_selection_owner(clipboard, e.time)
            answer(e, prop)
            print(f"saved {len(text)}", flush=True)
        elif e.selection == clipboard and text is not None and e.target == targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8])
            answer(e, prop)
        elif e.selection == clipboard and text is not None and e.target == utf8:
            e.requestor.change_property(prop, utf8, 8, text)
            answer(e, prop)
        else:
            answer(e, X.NONE)


if __name__ == "__main__":
    own() if sys.argv[1:] == ["own"] else serve()
