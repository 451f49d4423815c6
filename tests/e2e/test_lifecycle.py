"""How a run ends: the instance toggle between copies, and a start without a display."""
import os
import signal

import pytest

from conftest import children_named, wait_for


def test_start_from_another_parent_closes_the_running_copy(desktop):
    first = desktop.start()
    first.window()
    second = desktop.toggle()
    assert second.returncode == 1
    assert second.stdout == b"" and second.stderr == b""
    assert first.wait() == -signal.SIGKILL
    assert wait_for(lambda: not desktop.titled_murmel()), "a Murmel window is still open"


def test_two_starts_from_one_parent_both_stay(desktop):
    first = desktop.start()
    first_window = first.window()
    second = desktop.start()
    second_window = second.window()
    assert first_window != second_window
    assert first.proc.poll() is None
    assert second.proc.poll() is None


@pytest.mark.parametrize("display_name, says", [
    (None, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
    (":99999", "could not open a window on the display named (DISPLAY=:99999)"),
])
def test_without_a_display_the_start_fails(desktop, tmp_path, display_name, says):
    env = {k: v for k, v in desktop.env.items() if k not in ("DISPLAY", "GDK_BACKEND")}
    # No Wayland socket to fall back on either.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    if display_name:
        env["DISPLAY"] = display_name
    program = desktop.start(env=env)
    assert program.wait() == 1
    stderr = program.stderr()
    assert "Failed to initialize gtk backend!\n" in stderr
    assert says in stderr
    assert list(desktop.cwd.iterdir()) == []


@pytest.mark.parametrize("when", ["starting", "running"])
def test_losing_the_web_process_ends_with_an_error(desktop, when):
    if when == "running":
        # Settings mode asks for its height once the page's scripts have run.
        program = desktop.start("default", "0", "0", ".", "settings=1")
        window = program.window()
        assert wait_for(lambda: desktop.geometry(window)[3] == 425), "the page did not come up"
    else:
        # Killed as soon as it is there: WebKit may not even have heard from it yet.
        program = desktop.start()
    # The kernel keeps 15 bytes of the name: "WebKitWebProces".
    web = wait_for(lambda: children_named(program.pid, "WebKitWebProc"), interval=0.002)
    assert web, "no web process under murmel"
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    status = program.wait()
    lines = program.stderr().splitlines()
    assert status == 1, lines
    assert len(lines) == 1 and lines[0].startswith("Error: ") and len(lines[0]) > len("Error: "), lines
    assert wait_for(lambda: not desktop.titled_murmel()), "a Murmel window is still open"
