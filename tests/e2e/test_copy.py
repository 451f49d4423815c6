"""The copy buttons in the real program: clicked with the pointer, their text is on the
desktop's CLIPBOARD as another program reads it (xclip), and with a clipboard manager running
it is still there after the instance toggle has ended the popup with SIGKILL.

The buttons are found on the screen itself: the code block is the only area in the code
colour, and every icon is drawn in one grey."""
import json
import signal

from harness.clipboard import ClipboardManager, read_clipboard
from conftest import wait_for
from harness.scratch import prepare
from harness.state import write_state

CODE = "for name in ('grüße', '🙂'):\n\tprint(name == \"x\")\n\nend = [1, 2]"
ANSWER = f"Try this:\n\n```python\n{CODE}\n```\n\nThen *run* it."

CODE_BACKGROUND = (0x0D, 0x11, 0x17)
ICON_GREY = (0x8E, 0x8E, 0x93)
FIELD_BACKGROUND = (0xF2, 0xF2, 0xF7)  # the question field, in the light theme
ICON_WIDTH = 13  # the drawn part of a 16-pixel copy icon


def pixels(desktop, window):
    """Where each colour is in the window's client area: {(r, g, b): [(x, y) in root coordinates]}."""
    left, top, width, data = desktop.window_pixels(window)
    found = {}
    for i in range(0, len(data), 4):
        blue, green, red = data[i:i + 3]
        found.setdefault((red, green, blue), []).append((left + i // 4 % width, top + i // 4 // width))
    return found


def centre(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def copy_buttons(desktop, window):
    """(code block's button, answer's button) as points to click, or None while the answer's
    code block is not drawn. The answer's button is the rightmost icon of the row between the
    header and the code block (the box's delete button and its own)."""
    found = pixels(desktop, window)
    block, grey = found.get(CODE_BACKGROUND, []), found.get(ICON_GREY, [])
    field = found.get(FIELD_BACKGROUND, [])
    if not (block and grey and field):
        return None
    left, top = min(p[0] for p in block), min(p[1] for p in block)
    right, bottom = max(p[0] for p in block), max(p[1] for p in block)
    in_block = [p for p in grey if left <= p[0] <= right and top <= p[1] <= bottom]
    header_end = max(p[1] for p in field)
    in_row = [p for p in grey if header_end < p[1] < top]
    if not (in_block and in_row):
        return None
    rightmost = max(p[0] for p in in_row)
    return centre(in_block), centre([p for p in in_row if p[0] > rightmost - ICON_WIDTH])


def click(desktop, point):
    desktop.move_pointer(*point)
    desktop.run(["xdotool", "click", "1"], check=True)


def test_copied_text_reaches_the_desktop_and_outlives_the_toggle(desktop, model_service):
    storage = prepare(desktop.cwd, storage_dir=True)
    write_state(storage, json.dumps({"chatHistory": [], "settings": {"model": "gemini-1.0-pro", "apiKey": "k"}}))
    model_service.answer = ANSWER
    program = desktop.start("light", "0", "0", ".", "apiBase=" + model_service.base, "userName=Tester")
    window = program.window()
    # The field is drawn in its colour once the page's scripts have run (its style sheet comes
    # after them) and given it the focus; keys before that would be lost.
    assert wait_for(lambda: FIELD_BACKGROUND in pixels(desktop, window)), "the page did not come up"
    desktop.run(["xdotool", "type", "--delay", "20", "code please"], check=True)
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    buttons = wait_for(lambda: copy_buttons(desktop, window))
    assert buttons, "no code block with its copy button came up"
    code_button, answer_button = buttons
    assert read_clipboard(desktop.display) is None

    # No clipboard manager: the program itself serves what it copied.
    click(desktop, code_button)
    assert wait_for(lambda: read_clipboard(desktop.display) == CODE), read_clipboard(desktop.display)

    with ClipboardManager(desktop.display) as manager:
        click(desktop, answer_button)
        assert manager.wait_saved() == len(ANSWER.encode())
        assert read_clipboard(desktop.display) == ANSWER

        assert desktop.toggle().returncode == 1
        assert program.wait() == -signal.SIGKILL
        assert read_clipboard(desktop.display) == ANSWER
