"""The program's stored state as the tests and the benchmark see it: the storage file, encrypted
with this build's key and IV through the openssl tool, and the "storeText=" message that carries a
state from the page.

The key and IV come from MURMEL_STORAGE_KEY / MURMEL_STORAGE_IV when both are set, else from
generated/storage_settings.json (mode 0600), which configuring a build writes into its tree.
"""
import collections
import json
import os
import subprocess

StorageSettings = collections.namedtuple("StorageSettings", "key iv")

SETTINGS_FILE = os.path.join("generated", "storage_settings.json")


def storage_settings(build=None):
    """This build's key and IV. BUILD (default: MURMEL_BUILD_DIR) is only read when the
    environment does not name both; raises LookupError when neither has them."""
    key, iv = os.environ.get("MURMEL_STORAGE_KEY"), os.environ.get("MURMEL_STORAGE_IV")
    if key and iv:
        return StorageSettings(key, iv)
    build = build or os.environ.get("MURMEL_BUILD_DIR")
    if not build:
        raise LookupError("neither MURMEL_STORAGE_KEY/IV nor a build directory (MURMEL_BUILD_DIR) is given")
    path = os.path.join(build, SETTINGS_FILE)
    try:
        with open(path, encoding="ascii") as f:
            found = json.load(f)
    except OSError as error:
        raise LookupError(f"{path} cannot be read (configure the build with its tests): {error}") from None
    return StorageSettings(found["key"], found["iv"])


def _openssl(data, settings, decrypt):
    key, iv = settings or storage_settings()
    command = ["openssl", "enc", "-aes-256-cbc", "-K", key.encode("ascii").hex(), "-iv", iv.encode("ascii").hex()]
    if decrypt:
        command.append("-d")
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def encrypt(data, settings=None):
    """The storage file's bytes for DATA (bytes), with SETTINGS or this build's key and IV."""
    return _openssl(data, settings, decrypt=False)


def decrypt(data, settings=None):
    """The plain bytes of a storage file; raises CalledProcessError for a file openssl refuses."""
    return _openssl(data, settings, decrypt=True)


def compact(value):
    """JSON text as the page writes it: no blanks, non-ASCII kept."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def write_state(path, state, settings=None):
    """Writes a storage file as the program would, from a state object or a raw JSON text."""
    text = state if isinstance(state, (str, bytes)) else compact(state)
    with open(path, "wb") as f:
        f.write(encrypt(text.encode("utf-8") if isinstance(text, str) else text, settings))


def read_state(path, settings=None):
    """The state text in a storage file."""
    with open(path, "rb") as f:
        return decrypt(f.read(), settings).decode("utf-8")


def encode_store(text):
    """The "storeText=" message by which the page hands the engine the state TEXT: the text itself."""
    return "storeText=" + text


def decode_store(message):
    """The state text a "storeText=" message carries."""
    assert message.startswith("storeText="), message
    return message[len("storeText="):]


def exchange(question, answer):
    """One question and its answer as history entries."""
    return [{"role": "user", "parts": [{"text": question}]},
            {"role": "model", "parts": [{"text": answer}]}]


def history_of(*pairs):
    """The history of (question, answer) pairs, in order."""
    return [entry for q, a in pairs for entry in exchange(q, a)]
