"""The popup window as the window system sees it: attributes, placement, and how it closes."""
import pytest

from conftest import wait_for
from harness.state import encrypt

POINTER = (250, 300)


def settled_geometry(desktop, window, want_position):
    """The geometry once the queued move has been applied (or whatever it is at the timeout)."""
    return wait_for(lambda: (lambda g: g if g[:2] == want_position else None)(desktop.geometry(window))) or desktop.geometry(window)


def test_window_opens_see_through_undecorated_at_the_pointer(desktop):
    desktop.move_pointer(*POINTER)
    program = desktop.start()
    window = program.window()
    x, y, width, height, depth = settled_geometry(desktop, window, (POINTER[0] + 100, POINTER[1]))
    assert (x, y) == (POINTER[0] + 100, POINTER[1])
    assert (width, height) == (500, 250)
    assert depth == 32, "the window should use the RGBA visual so the desktop shows through"
    assert wait_for(lambda: desktop.frame_extents(window)) == (0, 0, 0, 0)
    hints = desktop.run(["xprop", "-id", window, "_MOTIF_WM_HINTS"]).stdout
    # flags has the decorations bit, and the decorations field is 0.
    assert "0x2, 0x0" in hints, hints
    state = desktop.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout
    assert "_NET_WM_STATE_ABOVE" not in state
    assert program.proc.poll() is None


@pytest.mark.parametrize("args, want", [
    (["default", "1000", "40"], (670, 40)),
    (["default", "1000.5", "40"], (671, 40)),
    (["light", "1e3", "40.4"], (670, 40)),
    (["default", "0.0", "40"], (-330, 40)),   # "0.0" is a number, not the pointer form
    (["default", "00", "7"], (-330, 7)),
    (["default", "0", "40"], None),           # "0" means: at the pointer; argument 3 unread
    (["default", "0"], None),
    (["default", "abc", "40"], None),         # not a number: falls back to the pointer
    (["default", "1000"], None),              # argument 3 missing: falls back to the pointer
    (["dark", "1000", "x"], None),
    ([], None),
])
def test_placement(desktop, args, want):
    desktop.move_pointer(*POINTER)
    want = want or (POINTER[0] + 100, POINTER[1])
    program = desktop.start(*args)
    window = program.window()
    assert settled_geometry(desktop, window, want)[:4] == (*want, 500, 250)


# An answer tall enough for the window to grow when it is replayed.
STORED_EXCHANGE = ('{"chatHistory":[{"role":"user","parts":[{"text":"Hi"}]},'
                   '{"role":"model","parts":[{"text":"Hello.\\n\\nHow can I help?\\n\\n- with words\\n- with code\\n- with lists"}]}],"settings":{"model":"gemini-1.0-pro"}}')


@pytest.mark.parametrize("how, stored_before", [
    ("wmctrl", None),
    ("alt+F4", STORED_EXCHANGE),
], ids=["wmctrl-without-file", "alt+F4-with-stored-history"])
def test_close_ends_with_status_0_and_writes_nothing(desktop, how, stored_before):
    storage = desktop.cwd / "lstr.strg"
    before = encrypt(stored_before.encode()) if stored_before else None
    if before:
        storage.write_bytes(before)
    program = desktop.start()
    window = program.window()
    if before:
        # The replayed history asks for its own height: the page has run before the close.
        assert wait_for(lambda: desktop.geometry(window)[3] != 250), "the stored history was not replayed"
    desktop.close(window, how)
    assert program.wait() == 0
    assert program.stderr() == ""
    if before:
        assert storage.read_bytes() == before
    assert sorted(p.name for p in desktop.cwd.iterdir()) == (["lstr.strg"] if before else [])
