"""No program or module of the build, an install or the package loads a library from the
folder it is started in.

An empty entry of a run path stands for the current folder: the dynamic loader would take a
libcrypto.so.3 (or a murmel-desktop.so) lying there over the system's. Checked on the files
(readelf) and on the real start: a planted library's constructor writes a marker and ends the
process with 42. No display: each start loads its libraries and its module and then fails to
open one. Runs in a process table of its own, since every start runs the instance toggle."""
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import binary
from installed import install

MARK = 42
PLANTED_SOURCE = r"""
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
  int fd = open(MARKER, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) { write(fd, NAME "\n", sizeof NAME); close(fd); }
  _exit(42);
}
"""
# What a start looks for by name: a library the program is linked with, and its module.
PLANTED_NAMES = ["libcrypto.so.3", "murmel-desktop.so"]


def elf_files(root):
    found = []
    for path in Path(root).rglob("*"):
        if path.is_file() and not path.is_symlink() and "node_modules" not in path.parts:
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(path)
    return found


def run_paths(path):
    """The RPATH and RUNPATH entries of one ELF file, each split at its colons."""
    dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True).stdout
    return [entry for value in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
            for entry in value.split(":")]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    return install(tmp_path_factory.mktemp("prefix"))


@pytest.fixture(scope="module")
def packaged(tmp_path_factory):
    """The Debian package of this build, unpacked; returns its /usr."""
    folder = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "--config", str(binary().parent / "CPackConfig.cmake"), "-B", str(folder)],
                   check=True, capture_output=True)
    unpacked = folder / "unpacked"
    subprocess.run(["dpkg-deb", "-x", str(next(folder.glob("*.deb"))), str(unpacked)], check=True)
    return unpacked / "usr"


@pytest.fixture
def planted(tmp_path):
    """A scratch current folder holding the planted libraries; returns (folder, marker file)."""
    folder = tmp_path / "cwd"
    folder.mkdir()
    marker = tmp_path / "loaded"
    for name in PLANTED_NAMES:
        source = tmp_path / "planted.c"
        source.write_text(PLANTED_SOURCE)
        subprocess.run(["cc", "-shared", "-fPIC", f'-DMARKER="{marker}"', f'-DNAME="{name}"',
                        "-o", str(folder / name), str(source)], check=True)
    return folder, marker


def start_in(folder, command, home, extra_env=None):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    env.update(HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
               XDG_CACHE_HOME=str(home / "cache"), **(extra_env or {}))
    return subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=60)


def test_no_program_or_module_of_the_build_an_install_or_the_package_has_an_empty_run_path_entry(installed, packaged):
    files = elf_files(binary().parent) + elf_files(installed) + elf_files(packaged)
    names = [path.name for path in files]
    assert names.count("murmel") == 3 and names.count("murmel-desktop.so") == 3, names
    empty = {str(path): run_paths(path) for path in files if "" in run_paths(path)}
    assert empty == {}


def programs(installed, packaged):
    build = binary().parent
    state = installed.parent / "state"
    (state / "gui").mkdir(parents=True, exist_ok=True)
    return {
        "build": [str(build / "murmel"), "default", "0", "0", str(state)],
        "make run's launcher": [str(build / "run" / "bin" / "murmel-popup")],
        "install": [str(installed / "bin" / "murmel"), "default", "0", "0", str(state)],
        "installed launcher": [str(installed / "bin" / "murmel-popup")],
        "package": [str(packaged / "bin" / "murmel"), "default", "0", "0", str(state)],
    }


@pytest.mark.parametrize("tree", ["build", "make run's launcher", "install", "installed launcher", "package"])
def test_a_start_loads_nothing_from_the_current_folder(tree, installed, packaged, planted, tmp_path):
    folder, marker = planted
    done = start_in(folder, programs(installed, packaged)[tree], tmp_path / "home")
    # The start is over (no display to open), so whatever it loaded has run its constructor.
    assert not marker.exists(), marker.read_text()
    assert done.returncode != MARK, done.stderr
    # It found its own module, which then had no display to open.
    assert "Failed to initialize gtk backend!" in done.stderr, done.stderr


def test_the_planted_library_is_loaded_where_the_loader_is_told_to_look(planted, tmp_path):
    # The fixture's library does what the checks above expect of it, once it is looked for.
    folder, marker = planted
    state = tmp_path / "state"
    (state / "gui").mkdir(parents=True)
    done = start_in(folder, [str(binary()), "default", "0", "0", str(state)], tmp_path / "home",
                    {"LD_LIBRARY_PATH": str(folder)})
    assert done.returncode == MARK, done.stderr
    assert marker.read_text() == "libcrypto.so.3\n"
