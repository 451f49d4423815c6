"""The "copy=" page message: its text on the desktop's CLIPBOARD, read from outside with
xclip, and handed to the clipboard manager at once so that it outlives the program (which the
instance toggle ends with SIGKILL)."""
import json
import signal

from harness.clipboard import ClipboardManager, read_clipboard

CODE = "def f(x):\n    return x == 1  # a = b\n\tgrüße 🙂\n"


def post(page, expression):
    """Posts the page message EXPRESSION evaluates to, as the page's own code would."""
    page.run(f"window.ipc.postMessage({expression});")
    return page.fence()


def kill(page):
    page.proc.send_signal(signal.SIGKILL)
    page.proc.wait()


def test_copy_puts_exactly_its_text_on_the_clipboard(start_page, display):
    page = start_page()
    post(page, json.dumps("copy=" + CODE))
    assert read_clipboard(display) == CODE
    # Larger than 10 MiB: ignored whole, the text copied before stays.
    post(page, "'copy=' + 'x'.repeat(10 * 1024 * 1024)")
    assert read_clipboard(display) == CODE
    # Not valid Unicode (a lone surrogate), which would otherwise arrive cut off before it.
    post(page, json.dumps("copy=cut") + " + '\\ud800 off'")
    assert read_clipboard(display) == CODE
    post(page, json.dumps("copy=second"))
    assert read_clipboard(display) == "second"
    assert page.stderr() == ""


def test_a_text_with_nul_characters_arrives_whole(start_page, display):
    page = start_page()
    text = "before\0after, 30 bytes\0\0 end"
    post(page, json.dumps("copy=" + text))
    assert [m for m in page.messages if m.startswith("copy=")] == ["copy=" + text]
    assert read_clipboard(display) == text


def test_the_clipboard_manager_keeps_the_text_after_a_kill(start_page, display):
    with ClipboardManager(display) as manager:
        page = start_page()
        post(page, json.dumps("copy=" + CODE))
        assert manager.wait_saved() == len(CODE.encode())
        kill(page)
        assert read_clipboard(display) == CODE


def test_without_a_clipboard_manager_the_text_dies_with_the_program(start_page, display):
    page = start_page()
    post(page, json.dumps("copy=short-lived"))
    assert read_clipboard(display) == "short-lived"
    kill(page)
    assert read_clipboard(display) is None
