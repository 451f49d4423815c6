"""The real program with the key in GNOME Keyring's daemon on a private session bus: the key
comes from the keyring, serves the question, and the file the program writes holds none."""
import json

from conftest import wait_for
from harness.keyring import Keyring
from harness.portal import SessionBus
from harness.scratch import prepare
from harness.state import read_state, write_state

KEY = "AIzaSyE2eKeyringKey-0123456789abcdefgh"
EARLIER = [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": "Hello.\n\n- one\n- two"}]}]


def test_the_program_takes_the_key_from_the_keyring_and_writes_none(desktop, model_service, tmp_path):
    storage = prepare(desktop.cwd, storage_dir=True)
    write_state(storage, {"chatHistory": EARLIER, "settings": {"model": "gemini-flash-latest", "keyring": True}})
    with SessionBus() as bus, Keyring(bus, tmp_path) as keyring:
        keyring.store(KEY)
        program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base,
                                env={**desktop.env, **bus.env()})
        window = program.window()
        assert wait_for(lambda: desktop.geometry(window)[3] != 250), "the stored conversation was not replayed"
        desktop.run(["xdotool", "type", "--delay", "20", "Hello there"], check=True)
        desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        state = wait_for(lambda: (lambda s: s if len(s["chatHistory"]) > 2 else None)(json.loads(read_state(storage))))
        assert state is not None, "the answer was not saved"
        assert [p.header_key for p in model_service.generate_requests()] == [KEY]
        assert state["settings"] == {"model": "gemini-flash-latest", "keyring": True}
        assert KEY.encode() not in storage.read_bytes()
        assert keyring.lookup() == KEY
        desktop.close(window, "wmctrl")
        assert program.wait() == 0
        assert KEY not in program.stderr()
