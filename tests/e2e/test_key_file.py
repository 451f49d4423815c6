"""The checkout's key file: a build tree configured afresh reads what another tree's program saved."""
import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import wait_for
from test_launcher import painted

SOURCE = Path(__file__).resolve().parents[2]


def configure(tree, *options):
    """Configures a fresh tree of this checkout (nothing built); returns its storage settings."""
    subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(tree), "-DMURMEL_TESTS=OFF",
                    "-DMURMEL_BENCH=OFF", *options], check=True, capture_output=True)
    cache = (tree / "CMakeCache.txt").read_text()
    header = (tree / "generated" / "storage_settings.hpp").read_text()
    key, iv = (re.search(rf"^MURMEL_STORAGE_{name}:STRING=(.*)$", cache, re.M).group(1) for name in ("KEY", "IV"))
    # What the program of that tree is compiled with.
    assert f'storage_bytes<32>("{key}")' in header and f'storage_bytes<16>("{iv}")' in header
    return key, iv


def decrypt(data, key, iv):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.encode().hex(),
                           "-iv", iv.encode().hex()], input=data, capture_output=True, check=True).stdout


def test_a_fresh_tree_reads_what_this_trees_program_saved(desktop, model_service, tmp_path):
    key_file = SOURCE / ".murmel-storage-key"
    if f"MURMEL_STORAGE_KEY={os.environ['MURMEL_STORAGE_KEY']}\n" not in key_file.read_text():
        pytest.skip("this tree's storage key was given explicitly, so it does not share the checkout's")
    (desktop.cwd / "gui").mkdir()
    storage = desktop.cwd / "gui" / "lstr.strg"
    program = desktop.start("default", "0", "0", ".", "apiBase=" + model_service.base)
    painted(desktop, program.window())
    desktop.run(["xdotool", "type", "--delay", "20", "Kept?"], check=True)
    desktop.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    assert wait_for(storage.exists), "nothing was saved"

    assert key_file.stat().st_mode & 0o777 == 0o600
    before = key_file.read_bytes()
    key, iv = configure(tmp_path / "fresh")
    state = json.loads(decrypt(storage.read_bytes(), key, iv))
    assert state["chatHistory"][0] == {"role": "user", "parts": [{"text": "Kept?"}]}

    # A value given explicitly wins for its tree and leaves the checkout's file alone.
    pinned = "P" * 32
    assert configure(tmp_path / "pinned", f"-DMURMEL_STORAGE_KEY={pinned}") == (pinned, iv)
    assert key_file.read_bytes() == before
