"""Start to interactive beside the floor: settings-mode starts with 20 stored exchanges,
alternating with the floor, and Chromium's --app= where it is installed."""
import os

from bench.context import READY_HEIGHT, alternating
from bench.states import state_text
from bench.table import goal_text, row, summary
from bench.watching import Watched


def measure(ctx):
    state = state_text(20)
    times = {"murmel": [], "floor": []}
    maps = {"murmel": [], "floor": []}
    for i, order in alternating(ctx.runs, ["murmel", "floor"]):
        for who in order:
            if who == "murmel":
                cwd = ctx.run_dir("start", state, storage_dir=True)
                w = Watched(ctx, ctx.settings_start(cwd), cwd, READY_HEIGHT)
            else:
                cwd = ctx.run_dir("floor")
                w = Watched(ctx, [ctx.floor], cwd, READY_HEIGHT)
            if w.ok and ctx.check_loaded(cwd, f"start-up run {i}"):
                times[who].append(w.result["done_ms"])
                maps[who].append(w.result["map_ms"])
            else:
                ctx.notes.append(f"start-up run {i} of {who} did not reach the ready height: {w.result}")
            w.stop()
    ratios = summary([a / b for a, b in zip(times["murmel"], times["floor"])])
    rows = [
        row("Start to interactive, 20 exchanges: murmel", summary(times["murmel"]), " ms"),
        row("Start to interactive: floor (bench/floor.cpp)", summary(times["floor"]), " ms"),
        row("Start to interactive: murmel / floor (pairwise)", ratios, "x",
            goal_text(ratios, lambda v: v <= 1.10, "<= 1.10x"), digits=2),
        row("Start to window mapped: murmel", summary(maps["murmel"]), " ms"),
        row("Start to window mapped: floor", summary(maps["floor"]), " ms"),
    ]
    if os.path.exists("/usr/bin/chromium"):
        rows.append(chromium(ctx))
    else:
        ctx.notes.append("Chromium --app= not measured: /usr/bin/chromium is not installed.")
    return rows


def chromium(ctx):
    page = ("data:text/html,<html><body><input autofocus><script>"
            f"window.resizeTo(500,{READY_HEIGHT})</script></body></html>")
    times = []
    for _ in range(ctx.runs):
        profile = ctx.run_dir("chromium")
        w = Watched(ctx, ["/usr/bin/chromium", f"--user-data-dir={profile}", "--no-first-run",
                          "--window-size=500,250", f"--app={page}"], profile, READY_HEIGHT)
        if w.ok:
            times.append(w.result["done_ms"])
        w.stop()
    return row("Start to interactive: Chromium --app= (same trivial page)", summary(times), " ms")
