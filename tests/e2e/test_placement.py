"""The popup opened at the pointer lies wholly in the work area of the screen (here 1280x1024
with a 40 pixel panel along the bottom), also once the page has grown it to its tallest."""
import pytest
from Xlib import X, Xatom
from Xlib import display as xdisplay

from conftest import wait_for
from harness.state import history_of, write_state

PANEL = 40
WORK_AREA = (0, 0, 1280, 1024 - PANEL)

# Enough exchanges for the page to ask for its tallest window (800).
TALL_HISTORY = history_of(*[(f"Question {n}", "An answer of a few lines.\n\n" * 4) for n in range(12)])


@pytest.fixture(scope="module")
def bottom_panel(display):
    """A dock along the bottom of the screen that reserves PANEL pixels, as a desktop panel does.
    One for all the cases: the window manager does not always give back the space of a dock
    that goes while another window is open, and nothing after these cases needs it back."""
    connection = xdisplay.Display(display.name)
    screen = connection.screen()
    window = screen.root.create_window(0, 1024 - PANEL, 1280, PANEL, 0, screen.root_depth,
                                       X.InputOutput, X.CopyFromParent, background_pixel=screen.black_pixel)
    atom = connection.intern_atom
    window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, [0, 0, 0, PANEL, 0, 0, 0, 0, 0, 0, 0, 1279])
    window.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, PANEL])
    window.map()
    connection.sync()

    def work_area():
        value = screen.root.get_full_property(atom("_NET_WORKAREA"), Xatom.CARDINAL)
        return tuple(value.value[:4]) if value else None

    assert wait_for(lambda: work_area() == WORK_AREA), f"the window manager's work area is {work_area()}"
    yield
    window.destroy()
    connection.close()


def settled(desktop, window, want):
    found = wait_for(lambda: desktop.geometry(window)[:4] == want)
    return want if found else desktop.geometry(window)[:4]


# pointer, with a tall history, where the window first opens, where it ends up (500 wide)
@pytest.mark.parametrize("pointer, tall, want", [
    ((640, 500), False, (740, 500, 250)),
    ((640, 500), True, (740, 184, 800)),           # grows upward rather than past the panel
    ((0, 0), True, (100, 0, 800)),
    ((1279, 0), False, (679, 0, 250)),             # no room on the right: left of the pointer
    ((0, 1023), False, (100, 734, 250)),           # on the panel: above it
    ((1270, 1010), False, (670, 734, 250)),
    ((1270, 1010), True, (670, 184, 800)),
    ((640, 1023), False, (740, 734, 250)),
    ((1279, 512), True, (679, 184, 800)),
], ids=["middle", "middle-tall", "top-left-tall", "top-right", "bottom-left", "bottom-right",
        "bottom-right-tall", "bottom-edge", "right-edge-tall"])
def test_popup_at_the_pointer_stays_in_the_work_area(desktop, bottom_panel, pointer, tall, want):
    if tall:
        write_state(desktop.cwd / "lstr.strg", {"chatHistory": TALL_HISTORY, "settings": {"model": "m"}})
    desktop.move_pointer(*pointer)
    program = desktop.start()
    window = program.window()
    x, y, height = want
    geometry = settled(desktop, window, (x, y, 500, height))
    assert geometry == (x, y, 500, height)
    left, top, width, h = geometry
    assert left >= 0 and top >= 0 and left + width <= WORK_AREA[2] and top + h <= WORK_AREA[3]


def test_position_arguments_are_kept_even_off_the_screen(desktop, bottom_panel):
    """Given a position, the window goes exactly there, partly off the screen, and stays there
    as it grows."""
    write_state(desktop.cwd / "lstr.strg", {"chatHistory": TALL_HISTORY, "settings": {"model": "m"}})
    desktop.move_pointer(640, 500)
    program = desktop.start("default", "100", "0")
    window = program.window()
    assert settled(desktop, window, (-230, 0, 500, 800)) == (-230, 0, 500, 800)


def input_rectangles(desktop, window):
    """The window's input shape as (x, y, width, height) rectangles of its own coordinates."""
    from Xlib.ext import shape
    connection = xdisplay.Display(desktop.env["DISPLAY"])
    try:
        found = connection.create_resource_object("window", int(window, 0)).shape_get_rectangles(shape.SK.Input)
        return [(r.x, r.y, r.width, r.height) for r in found.rectangles]
    finally:
        connection.close()


def pop_out(desktop, window):
    """Clicks the pop-out button, the header's last (its middle 40 pixels from the right edge)."""
    width = desktop.geometry(window)[2]
    desktop.run(["xdotool", "mousemove", "--window", window, str(width - 40), "40", "click", "1"], check=True)


def test_the_window_takes_clicks_only_over_its_card_and_pops_out_onto_the_screen(desktop, bottom_panel):
    """At its tallest the see-through strip below the card lets clicks through (the input shape
    ends where the card does); popped out, the window is all card, and its frame, title bar
    included, stays in the work area although the window filled it to the panel."""
    write_state(desktop.cwd / "lstr.strg", {"chatHistory": TALL_HISTORY, "settings": {"model": "m"}})
    desktop.move_pointer(640, 500)
    program = desktop.start()
    window = program.window()
    assert settled(desktop, window, (740, 184, 500, 800)) == (740, 184, 500, 800)
    card = lambda: (lambda rs: max(y + h for _, y, _, h in rs) if len(rs) == 1 else None)(input_rectangles(desktop, window))
    # The card's height reaches the engine once the panel has grown with the window, a moment
    # after the window's own size: the shape is read once it ends where the card does.
    bottom = wait_for(lambda: (lambda b: b if b is not None and 640 <= b <= 720 else None)(card()))
    assert bottom is not None, input_rectangles(desktop, window)
    (x, y, w, h), = input_rectangles(desktop, window)
    assert (x, y) == (0, 0) and w >= 500

    pop_out(desktop, window)
    assert wait_for(lambda: (desktop.frame_extents(window) or (0,))[0] > 0), "no frame after pop-out"

    def frame_in_work_area():
        left, right, top, bottom_border = desktop.frame_extents(window)
        gx, gy, gw, gh, _ = desktop.geometry(window)
        return (gx - left >= 0 and gy - top >= 0 and gx + gw + right <= WORK_AREA[2]
                and gy + gh + bottom_border <= WORK_AREA[3])
    assert wait_for(frame_in_work_area), (desktop.geometry(window), desktop.frame_extents(window))
    assert wait_for(lambda: input_rectangles(desktop, window) == [(0, 0) + desktop.geometry(window)[2:4]]), \
        input_rectangles(desktop, window)
