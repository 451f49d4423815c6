"""Runs inside a headless GNOME Shell session (harness/gnome_headless.sh), as its user: starts
murmel under the shell's Wayland with and without an activation token the shell made, and
prints one JSON object of what the shell says about focus and place, and whether each token
went to the shell (test_gnome.py reads it).

    python3 gnome_scenario.py WORK REPEATS
WORK holds murmel, murmel-desktop.so, the storage folders "fresh" (the setting off) and
"ready" (the setting on) and launch.json (the launch arguments after the storage folder)."""
import json
import os
import subprocess
import sys
import time

WORK = sys.argv[1]
REPEATS = int(sys.argv[2])
LAUNCH = json.load(open(os.path.join(WORK, "launch.json")))
LOG = os.path.join(WORK, "wayland.log")
PATIENCE = 20


def shell(script):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                          "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script],
                         capture_output=True, text=True, timeout=PATIENCE).stdout.strip()
    ok, _, value = out[1:-1].partition(", ")
    if ok != "true":
        raise RuntimeError(f"the shell refused {script!r}: {out}")
    value = value.strip("'")
    return json.loads(value) if value else None


def wait_for(probe, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    value = probe()
    while not value and time.monotonic() < deadline:
        time.sleep(0.05)
        value = probe()
    return value


def token():
    """A token the shell makes for a launch now, as its app grid does."""
    return shell('global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)'
                 '.get_startup_notify_id(imports.gi.Gio.AppInfo.create_from_commandline("murmel", "murmel", 0), [])')


def focused():
    return shell('global.display.focus_window ? global.display.focus_window.title : ""')


def murmel_rect():
    """The popup's frame [x, y, width, height] while it is shown, else None."""
    return shell('(() => { const w = global.get_window_actors().map(a => a.meta_window)'
                 '.find(w => w.title === "Murmel" && w.showing_on_its_workspace());'
                 ' if (!w) return null; const r = w.get_frame_rect(); return [r.x, r.y, r.width, r.height]; })()')


def focus_other():
    shell('global.get_window_actors().map(a => a.meta_window).find(w => w.title === "other")'
          '.activate(global.display.get_current_time_roundtrip())')
    return wait_for(lambda: focused() == "other")


def presented(activation_token):
    """Whether the running start's Wayland traffic (LOG) asked the shell to activate a surface
    with ACTIVATION_TOKEN."""
    with open(LOG, errors="replace") as log:
        return f'.activate("{activation_token}", wl_surface@' in log.read()


def environment(activation_token=None):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "DISPLAY")}
    env["GDK_BACKEND"] = "wayland"
    env["WAYLAND_DEBUG"] = "client"
    if activation_token:
        env["XDG_ACTIVATION_TOKEN"] = activation_token
    return env


def start(folder, position, activation_token, wait=False):
    """A start from a parent of its own (sh), as a key daemon's; one that goes on running writes
    its Wayland traffic to LOG (anew)."""
    x, y = position
    command = ["sh", "-c", '"$0" "$@"; exit $?', os.path.join(WORK, "murmel"), "default", x, y,
               os.path.join(WORK, folder), *LAUNCH]
    if wait:
        return subprocess.run(command, env=environment(activation_token), capture_output=True, timeout=PATIENCE).returncode
    with open(LOG, "w") as log:
        return subprocess.Popen(command, env=environment(activation_token), stdout=subprocess.DEVNULL, stderr=log)


def end(process):
    """Ends a start and the murmel it runs (its child, ended first while it still is one)."""
    subprocess.run(["pkill", "-KILL", "-P", str(process.pid)])
    process.kill()
    process.wait()
    wait_for(lambda: not murmel_rect())


def fresh_start(with_token, activation_token=None):
    """(focused, presented): whether a fresh popup, started while another window has the keys,
    gets them, and whether it presented its token (a new one, or ACTIVATION_TOKEN) to the shell."""
    assert focus_other(), "the other window did not take the focus"
    if with_token and activation_token is None:
        activation_token = token()
    process = start("fresh", ("0", "0"), activation_token)
    try:
        assert wait_for(murmel_rect), "the popup did not show"
        # The shell decides as the window maps, and an activation follows at once: a popup that
        # has the keys then has them within the patience below, one that has not never will.
        got = bool(wait_for(lambda: focused() == "Murmel", timeout=3))
        return got, bool(activation_token) and bool(wait_for(lambda: presented(activation_token)))
    finally:
        end(process)


def main():
    other = subprocess.Popen([sys.executable, "-c",
                              "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
                              "w = Gtk.Window(title='other'); w.set_default_size(300, 200); "
                              "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()"],
                             env=dict(environment(), WAYLAND_DEBUG=""))
    assert wait_for(lambda: focused() == "other"), "the other window never had the focus"
    result = {"repeats": REPEATS}
    for name in ("fresh_with_token", "fresh_without_token", "fresh_tokens_presented",
                 "fresh_with_used_token", "reshown_with_token", "reshown_without_token", "reshown_tokens_presented"):
        result[name] = 0
    for _ in range(REPEATS):
        for with_token in (True, False):
            got, presented_token = fresh_start(with_token)
            result["fresh_with_token" if with_token else "fresh_without_token"] += got
            result["fresh_tokens_presented"] += presented_token
        # A token the shell has had already (stale): the start goes on as one without.
        used = token()
        fresh_start(True, used)
        result["fresh_with_used_token"] += fresh_start(True, used)[0]

    # Where a fresh popup stands with a position asked for: the shell places it itself.
    process = start("fresh", ("600", "400"), token())
    result["placed"] = wait_for(lambda: (murmel_rect() or [0, 0, 0, 0])[2] > 1 and murmel_rect())
    result["monitor"] = shell('(() => { const r = global.display.get_monitor_geometry(0); return [r.x, r.y, r.width, r.height]; })()')
    end(process)

    # A copy kept ready: hidden and shown again by later starts, each from a parent of its own.
    waiting = start("ready", ("0", "0"), token())
    assert wait_for(murmel_rect), "the copy kept ready did not show"
    assert wait_for(lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], "murmel", "ready")))
    toggles = []
    for with_token in [True, False] * REPEATS:
        toggles.append(start("ready", ("0", "0"), None, wait=True))  # showing: hidden
        hidden = wait_for(lambda: not murmel_rect())
        assert focus_other()
        handed = token() if with_token else None
        toggles.append(start("ready", ("0", "0"), handed, wait=True))
        assert hidden and wait_for(murmel_rect), "the waiting copy was not shown again"
        got = bool(wait_for(lambda: focused() == "Murmel", timeout=3))
        result["reshown_with_token" if with_token else "reshown_without_token"] += got
        if handed:
            result["reshown_tokens_presented"] += bool(wait_for(lambda: presented(handed)))
    result["toggle_statuses"] = toggles
    result["waiting_alive"] = waiting.poll() is None
    end(waiting)
    other.kill()
    print(json.dumps(result), flush=True)


main()
