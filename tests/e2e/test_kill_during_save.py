"""A copy that a later start closes while it is saving a long conversation, again and again:
the next start finds one whole state that was saved, sets nothing aside as damaged, shows the
complete conversation, and after its own first save nothing but the storage file is left."""
import signal
import subprocess

from conftest import TIMEOUT, binary, wait_for
from harness.scratch import prepare
from harness.state import compact, exchange, read_state, write_state

EXCHANGES = 200
ANSWER_CHARS = 15000  # about 3 MiB of state in all, so every save takes a while
PRESSES = 80
REPLY = "Saved again."
SETTINGS = {"apiKey": "k", "model": "gemini-1.0-pro", "theme": ""}


def long_answer(n):
    line = f"Answer {n}: Grüße, 字, 😀 </script> \"quoted\" \\ with *some* `markdown` in it.\n"
    return (line * (ANSWER_CHARS // len(line) + 1))[:ANSWER_CHARS]


def state_after(history, answers):
    """The state text the page saves once `answers` questions (empty, as Return sends them) have
    been answered: each save carries the whole state."""
    added = [entry for _ in range(answers) for entry in exchange("", REPLY)]
    return compact({"chatHistory": history + added, "settings": SETTINGS})


def temporaries(directory):
    return sorted(p.name for p in directory.glob(".lstr.strg.tmp-??????"))


def test_a_copy_killed_during_its_saves_leaves_a_whole_saved_state(desktop, model_service):
    history = [entry for n in range(EXCHANGES) for entry in exchange(f"Question {n} <b>?</b>", long_answer(n))]
    storage = prepare(desktop.cwd, state_after(history, 0), storage_dir=True)
    gui = storage.parent
    model_service.answer = REPLY
    args = ("default", "0", "0", ".", "apiBase=" + model_service.base)

    first = desktop.start(*args)
    window = first.window()
    # The replay of a long conversation asks for the tallest window; keys typed from then on
    # wait for the main script, so they reach the chat field.
    assert wait_for(lambda: desktop.geometry(window)[3] == 800, 90), "the stored conversation was not replayed"
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    assert wait_for(lambda: storage.exists() and read_state(storage) == state_after(history, 1), 60), \
        "the first answer was not saved"

    # Every Return asks a question; every answer saves the whole conversation.
    burst = subprocess.Popen(["xdotool", "key", "--delay", "30", *["Return"] * PRESSES], env=desktop.env)
    try:
        saves_seen = []

        def saves_finished():
            # Each save renames a new file into place (its inode number may be an old one).
            try:
                info = storage.stat()
            except FileNotFoundError:
                return False
            if not saves_seen or saves_seen[-1] != (info.st_ino, info.st_mtime_ns, info.st_size):
                saves_seen.append((info.st_ino, info.st_mtime_ns, info.st_size))
            return len(saves_seen) >= 4

        assert wait_for(saves_finished, 90, interval=0.002), f"the saves did not keep coming ({len(saves_seen)} seen)"
        # The toggle from another parent: sh stays the new copy's parent, as a launcher would be.
        second = subprocess.run(["sh", "-c", '"$0" "$@"; exit $?', str(binary()), *args], cwd=desktop.cwd,
                                env=desktop.env, capture_output=True, timeout=TIMEOUT)
        assert second.returncode == 1 and second.stdout == b"" and second.stderr == b""
        assert first.wait() == -signal.SIGKILL, "the saving copy was not ended by SIGKILL"
    finally:
        burst.kill()
        burst.wait()
        # Killed between a press and its release, the burst leaves Return down in the X server,
        # which then drops the next press of it: the key goes up, as a keyboard's would.
        desktop.run(["xdotool", "keyup", "Return"], check=True)

    left = temporaries(gui)
    answered = len(model_service.generate_requests())
    text = read_state(storage)
    saved = [n for n in range(answered + 1) if state_after(history, n) == text]
    assert saved, f"the storage file holds no state that was saved ({len(text)} characters)"
    kept = saved[0]
    assert kept >= 4, "the file is older than the saves that were seen to finish"
    print(f"answers {answered}, saves kept {kept}, temporaries left by the kill: {left}")

    # The next start reads the file as it is, shows the whole conversation and saves it again.
    third = desktop.start(*args)
    window = third.window()
    assert wait_for(lambda: desktop.geometry(window)[3] == 800, 90), "the conversation was not replayed"
    assert not list(gui.glob("*.damaged-*")), "the storage file was set aside as damaged"
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    assert wait_for(lambda: read_state(storage) == state_after(history, kept + 1), 60), \
        "the next start did not save the complete conversation plus its new exchange"
    assert wait_for(lambda: sorted(p.name for p in gui.iterdir()) == ["lstr.strg"]), \
        f"left beside the storage file: {sorted(p.name for p in gui.iterdir())}"
