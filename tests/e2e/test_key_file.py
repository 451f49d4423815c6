"""The checkout's key file: a build tree configured afresh reads what another tree's program saved."""
import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import wait_for
from test_launcher import painted
from harness.state import read_state, storage_settings, write_state

SOURCE = Path(__file__).resolve().parents[2]


def configure(tree, *options):
    """Configures a fresh tree of this checkout (nothing built); returns its storage settings."""
    subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(tree), "-DMURMEL_TESTS=OFF",
                    "-DMURMEL_BENCH=OFF", *options], check=True, capture_output=True)
    return compiled_settings(tree)


def compiled_settings(tree):
    """The key and IV the program of that tree is compiled with; neither is in its cache."""
    header = (tree / "generated" / "storage_settings.hpp").read_text()
    key, iv = (re.search(rf'storage_bytes<{n}>\("([^"]*)"\)', header).group(1) for n in (32, 16))
    cache = (tree / "CMakeCache.txt").read_text()
    assert key not in cache and iv not in cache, "the cache holds the storage key or IV"
    return key, iv


def decrypt(data, key, iv):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.encode().hex(),
                           "-iv", iv.encode().hex()], input=data, capture_output=True, check=True).stdout


def test_a_fresh_tree_reads_what_this_trees_program_saved(desktop, model_service, tmp_path):
    key_file = SOURCE / ".murmel-storage-key"
    if f"MURMEL_STORAGE_KEY={storage_settings().key}\n" not in key_file.read_text():
        pytest.skip("this tree's storage key was given explicitly, so it does not share the checkout's")
    (desktop.cwd / "gui").mkdir()
    storage = desktop.cwd / "gui" / "lstr.strg"
    write_state(storage, {"chatHistory": [], "settings": {"apiKey": "k"}})  # a page asks only with a key
    program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base)
    painted(desktop, program.window())
    desktop.run(["xdotool", "type", "--delay", "20", "Kept?"], check=True)
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    assert wait_for(lambda: "Kept?" in read_state(storage)), "nothing was saved"

    assert key_file.stat().st_mode & 0o777 == 0o600
    before = key_file.read_bytes()
    key, iv = configure(tmp_path / "fresh")
    state = json.loads(decrypt(storage.read_bytes(), key, iv))
    assert state["chatHistory"][0] == {"role": "user", "parts": [{"text": "Kept?"}]}

    # A value given explicitly wins for its tree and leaves the checkout's file alone.
    pinned = "P" * 32
    assert configure(tmp_path / "pinned", f"-DMURMEL_STORAGE_KEY={pinned}") == (pinned, iv)
    assert key_file.read_bytes() == before


SCRATCH_LISTS = """cmake_minimum_required(VERSION 3.25)
project(scratch NONE)
include(cmake/StorageSettings.cmake)
"""


def key_file_values(path):
    text = path.read_text() if path.exists() else ""
    return dict(re.findall(r"^MURMEL_STORAGE_(KEY|IV)=(.*)$", text, re.M))


def test_configure_sequences_on_a_scratch_checkout(tmp_path):
    """Each row: configures of one fresh checkout in turn. A step gives -D options (FILE_KEY
    stands for the key file's key at that moment) and what it should give: the tree's key
    ("file": the key file's), or the text of its refusal."""
    P, Q = "P" * 32, "Q" * 32
    rows = [
        ("a mistyped key does not stick", [(["-DMURMEL_STORAGE_KEY=short"], "has 5 characters"), ([], "file")]),
        ("a mistyped IV does not stick", [(["-DMURMEL_STORAGE_IV=ABCDEFGHIJKLMNOP"], "has 16 characters"),
                                          ([], "file")]),
        ("a good first key starts the key file", [([f"-DMURMEL_STORAGE_KEY={Q}"], Q), ([], Q),
                                                  (["-DMURMEL_STORAGE_KEY="], "file")]),
        ("a given key wins for its tree until emptied", [([], "file"), ([f"-DMURMEL_STORAGE_KEY={P}"], P), ([], P),
                                                         (["-DMURMEL_STORAGE_KEY="], "file")]),
        ("a bad value leaves the tree as it was", [([f"-DMURMEL_STORAGE_KEY={P}"], P),
                                                   (["-DMURMEL_STORAGE_KEY=x!"], "has 2 characters"), ([], P)]),
        ("a bad key file is refused with its path", [("write MURMEL_STORAGE_KEY=short\nMURMEL_STORAGE_IV=" + "a" * 16,
                                                      "holds a MURMEL_STORAGE_KEY of 5 characters"),
                                                     ("write MURMEL_STORAGE_KEY=" + P, "holds no MURMEL_STORAGE_IV= line"),
                                                     ("write MURMEL_STORAGE_KEY=" + P + "\nMURMEL_STORAGE_IV=" + "a" * 16,
                                                      P)]),
        # A tree configured before kept the key file's values in its cache: they do not pin it.
        ("an older tree's cache follows the key file", [([], "file"),
                                                        (["-DMURMEL_STORAGE_KEY=FILE_KEY",
                                                          "-D_MURMEL_FROM_KEY_FILE_MURMEL_STORAGE_KEY:INTERNAL=FILE_KEY"],
                                                         "file"),
                                                        ("write MURMEL_STORAGE_KEY=" + Q + "\nMURMEL_STORAGE_IV=" + "a" * 16,
                                                         Q)]),
    ]
    for n, (what, steps) in enumerate(rows):
        checkout = tmp_path / f"checkout{n}"
        (checkout / "cmake").mkdir(parents=True)
        for name in ("StorageSettings.cmake", "storage_settings.hpp.in"):
            (checkout / "cmake" / name).write_bytes((SOURCE / "cmake" / name).read_bytes())
        (checkout / "CMakeLists.txt").write_text(SCRATCH_LISTS)
        key_file = checkout / ".murmel-storage-key"
        tree = checkout / "build"
        for step, (action, want) in enumerate(steps):
            where = f"{what}, step {step + 1}"
            options = []
            if isinstance(action, str):
                key_file.unlink(missing_ok=True)
                with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                    f.write(action.removeprefix("write ") + "\n")
            else:
                options = [o.replace("FILE_KEY", key_file_values(key_file).get("KEY", "")) for o in action]
            # Under umask 000 as well, nothing that holds the values may be readable by others.
            done = subprocess.run(["cmake", "-S", str(checkout), "-B", str(tree), *options],
                                  capture_output=True, text=True, preexec_fn=lambda: os.umask(0))
            if want.startswith(("has ", "holds ")):
                assert done.returncode != 0 and want in done.stderr, f"{where}: {done.stderr}"
                if "holds" in want:
                    assert str(key_file) in done.stderr.replace("\n", ""), where
                else:
                    assert "short" not in key_file.read_text() if key_file.exists() else True, where
                continue
            assert done.returncode == 0, f"{where}: {done.stderr}"
            key, iv = compiled_settings(tree)
            assert key == (key_file_values(key_file)["KEY"] if want == "file" else want), where
            assert iv == key_file_values(key_file)["IV"], where
            assert key_file.stat().st_mode & 0o777 == 0o600, where
            assert (tree / "generated").stat().st_mode & 0o777 == 0o700, where
            assert (tree / "generated" / "storage_settings.hpp").stat().st_mode & 0o777 == 0o600, where
