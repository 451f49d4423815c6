"""A copy kept ready beside a fresh start: how soon each start gives a window to type into, with
20 and 1,000 stored exchanges, beside the floor; and what the waiting copy costs while its
popup is hidden, after its shows and two minutes hidden: anonymous memory per process (the
main figure) and in all, summed PSS, processor ticks over each of the two minutes.

A fresh start is interactive when its page is (the settings-mode start reaching READY_HEIGHT,
as in the start-up rows). A waiting copy's page is loaded already: it is interactive once its
window is mapped and has the input focus, which is measured from outside through the X server.
"""
import os
import socket
import subprocess
import time

from Xlib import X, Xatom
from Xlib import display as xdisplay

from bench.context import READY_HEIGHT, alternating
from bench.processes import CLK_TCK, anon_by_role, cpu_ticks, process_tree, role, running, tree_pss_mib, wait_quiet
from bench.states import state_text
from bench.table import goal_text, row, summary
from bench.watching import Watched

HIDDEN_S = 60.0
MINUTES = ("first", "second")
SIZES = (20, 1000)


def listening(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
            return True
        except OSError:
            return False


def wait_until(probe, timeout=30.0, interval=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(interval)
    return False


class Screen:
    """One connection to the X server: the window of a process, and its map and focus."""

    def __init__(self, env):
        self.connection = xdisplay.Display(env["DISPLAY"])
        self.root = self.connection.screen().root
        self.client_list = self.connection.intern_atom("_NET_CLIENT_LIST")
        self.wm_pid = self.connection.intern_atom("_NET_WM_PID")

    def window_of(self, pid):
        listed = self.root.get_full_property(self.client_list, Xatom.WINDOW)
        for wid in listed.value if listed else ():
            window = self.connection.create_resource_object("window", wid)
            owner = window.get_full_property(self.wm_pid, Xatom.CARDINAL)
            if owner and owner.value[0] == pid:
                return window
        return None

    def viewable(self, window):
        return window.get_attributes().map_state == X.IsViewable

    def focused(self, window):
        """The input focus is on WINDOW or inside it (GTK focuses a child of its own)."""
        focus = self.connection.get_input_focus().focus
        while focus and focus != X.NONE and not isinstance(focus, int):
            if focus.id == window.id:
                return True
            tree = focus.query_tree()
            if not tree.parent or tree.parent.id == self.root.id:
                return False
            focus = tree.parent
        return False

    def close(self):
        self.connection.close()


def ask(command, cwd, env):
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=30).returncode


def measure(ctx):
    rows = []
    runtime = os.path.join(ctx.scratch.root, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {**ctx.env, "XDG_RUNTIME_DIR": runtime}
    sock = os.path.join(runtime, "murmel", "ready")
    for size in SIZES:
        fresh, fresh_maps, floor = [], [], []
        for i, order in alternating(ctx.runs, ["murmel", "floor"]):
            for who in order:
                if who == "murmel":
                    cwd = ctx.run_dir("fresh", state_text(size), storage_dir=True)
                    w = Watched(ctx, ctx.settings_start(cwd), cwd, READY_HEIGHT)
                else:
                    cwd = ctx.run_dir("floor")
                    w = Watched(ctx, [ctx.floor], cwd, READY_HEIGHT)
                if w.ok and (who == "floor" or ctx.check_loaded(cwd, f"fresh start {i}, {size} exchanges")):
                    (fresh if who == "murmel" else floor).append(w.result["done_ms"])
                    if who == "murmel":
                        fresh_maps.append(w.result["map_ms"])
                else:
                    ctx.notes.append(f"fresh start {i} of {who}, {size} exchanges, not interactive: {w.result}")
                w.stop()
        rows.append(row(f"Open instantly off, {size} exchanges: start to interactive (fresh start)",
                        summary(fresh), " ms"))
        rows.append(row(f"Open instantly off, {size} exchanges: start to window mapped (fresh start)",
                        summary(fresh_maps), " ms"))
        rows.append(row("Floor (bench/floor.cpp) beside those starts: start to interactive", summary(floor), " ms"))
        rows += waiting_rows(ctx, size, env, sock)
    return rows


def waiting_rows(ctx, size, env, sock):
    cwd = ctx.run_dir("waiting", state_text(size, apiKey="k", keepReady=True), storage_dir=True)
    command = [ctx.program, "default", "0", "0", cwd]
    errors = os.path.join(cwd, "stderr.txt")
    with open(errors, "w") as sink:
        copy = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=sink)
    screen = Screen(env)
    shows, notes = [], ctx.notes
    by_role, pss, anon, ticks = {}, None, None, {}
    try:
        if not wait_until(lambda: listening(sock)) or not wait_quiet(copy.pid):
            notes.append(f"the waiting copy with {size} exchanges never listened or settled")
            return []
        window = screen.window_of(copy.pid)
        for i in range(ctx.runs):
            if ask(command, cwd, env) != 1 or not wait_until(lambda: not screen.viewable(window)):
                notes.append(f"waiting copy, {size} exchanges, run {i}: the start did not hide it")
                continue
            wait_quiet(copy.pid)
            began = time.monotonic()
            start = subprocess.Popen(command, cwd=cwd, env=env)
            if not wait_until(lambda: screen.viewable(window) and screen.focused(window), 10, 0.0005):
                notes.append(f"waiting copy, {size} exchanges, run {i}: not shown and focused")
            else:
                shows.append((time.monotonic() - began) * 1000.0)
            if start.wait(30) != 0:
                notes.append(f"waiting copy, {size} exchanges, run {i}: the start ended with {start.returncode}")
        # Hidden, then left alone.
        ask(command, cwd, env)
        wait_until(lambda: not screen.viewable(window))
        wait_quiet(copy.pid)
        # Two minutes one after the other: the first holds what the last show left to do (the
        # page's garbage collection, WebKit's first checks on a hidden page); the second is the
        # copy as it waits for hours.
        tree = process_tree(copy.pid)
        marks = [{p: cpu_ticks(p) for p in tree}]
        for _ in MINUTES:
            time.sleep(HIDDEN_S)
            marks.append({p: cpu_ticks(p) for p in tree})
        # A process that ended takes no more ticks: its minutes would read as the goal met.
        status = copy.poll()
        if status is not None or not all(running(p) for p in tree[1:]):
            with open(errors) as f:
                said = f.read().strip().splitlines()[-1:]
            notes.append(f"the waiting copy with {size} exchanges did not live through its minutes hidden "
                         f"(status {status}{': ' + said[0] if said else ''})")
            return rows_of(size, shows, None, None, {}, {})
        pss = tree_pss_mib(tree)
        anon = anon_by_role(tree, copy.pid)
        for minute, (before, after) in enumerate(zip(marks, marks[1:])):
            ticks[minute] = sum(after[p] - before[p] for p in tree)
            split = by_role.setdefault(minute, {})
            for p in tree:
                split[role(p, copy.pid)] = split.get(role(p, copy.pid), 0) + after[p] - before[p]
    finally:
        screen.close()
        copy.kill()
        copy.wait()
    return rows_of(size, shows, pss, anon, ticks, by_role)


def rows_of(size, shows, pss, anon, ticks, by_role):
    stat = summary(shows)
    total = summary([sum(anon.values())] if anon else [])
    split = ", ".join(f"{r} {v:.1f}" for r, v in sorted(anon.items())) if anon else ""
    rows = [
        row(f"Open instantly, {size} exchanges: start to shown and focused (waiting copy)", stat, " ms",
            goal_text(stat, lambda v: v <= 50, "<= 50 ms") if size == 1000 else ""),
        row(f"Open instantly, {size} exchanges: waiting copy hidden, anonymous memory (Pss_Anon, all processes)",
            total, " MiB", goal_text(total, lambda v: v <= 100, "<= 100 MiB", shown=split) if size == 1000
            else f"({split})"),
        row(f"Open instantly, {size} exchanges: waiting copy hidden, memory (PSS, all processes)",
            summary([pss]), " MiB"),
    ]
    # Per process, the main memory figure: the web process is the one the history weighs on.
    for r in ("engine", "web", "network"):
        rows.append(row(f"Open instantly, {size} exchanges: waiting copy hidden, anonymous memory (Pss_Anon), {r} process",
                        summary([anon[r]] if anon and r in anon else []), " MiB"))
    for minute, name in enumerate(MINUTES):
        split = ", ".join(f"{r} {t}" for r, t in sorted(by_role.get(minute, {}).items()))
        figure = summary([ticks[minute]] if minute in ticks else [])
        rows.append(row(f"Open instantly, {size} exchanges: waiting copy hidden, processor ticks over the "
                        f"{name} {HIDDEN_S:.0f} s (1/{CLK_TCK} s)", figure, "",
                        goal_text(figure, lambda v: v == 0, "0", shown=split), digits=0))
    return rows
