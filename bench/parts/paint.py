"""What a person sees: the first contentful paint of an ordinary start (the history shown, the
field focused) beside the floor's, read from outside the same way for both (bench/xwatch.cpp),
with each process's anonymous memory once the start has settled; with 10,000 exchanges also
the processor ticks of the 10 s from 20 s after start."""
import time

from bench.context import alternating
from bench.parts.memory import memory_rows
from bench.processes import CLK_TCK, anon_by_role, cpu_ticks, process_tree, role, tree_pss_mib
from bench.states import state_text
from bench.table import goal_text, row, summary
from bench.watching import Watched

SIZES = (20, 1000)
LARGE = 10000
# Memory is read this long after start: the older exchanges of 1,000 are rendered by then.
MEMORY_AT_S = 8.0
# With 10,000 the background work runs longer; idleness is read from 20 s to 30 s.
LARGE_IDLE_FROM_S = 20.0
LARGE_IDLE_S = 10.0


def start(ctx, who, state=None):
    if who == "floor":
        return Watched(ctx, [ctx.floor, "resize=0,800"], ctx.run_dir("floor"), quiet_ms=500, paint=True)
    return Watched(ctx, [ctx.program], ctx.run_dir("paint", state), quiet_ms=500, paint=True)


def sleep_until(began, seconds):
    time.sleep(max(0.0, began + seconds - time.monotonic()))


def measure(ctx):
    rows = []
    for n in SIZES:
        rows += series(ctx, n, ctx.runs, MEMORY_AT_S)
    # Each run takes half a minute: fewer of them.
    rows += series(ctx, LARGE, max(3, ctx.runs // 5), LARGE_IDLE_FROM_S + LARGE_IDLE_S, idle=True)
    return rows


def series(ctx, n, runs, memory_at_s, idle=False):
    state = state_text(n)
    paint = {"murmel": [], "floor": []}
    pss = {"murmel": [], "floor": []}
    anon = {"murmel": [], "floor": []}
    ticks = {}
    for i, order in alternating(runs, ["murmel", "floor"]):
        for who in order:
            began = time.monotonic()
            w = start(ctx, who, state)
            painted = w.ok and w.result["paint_ms"] >= 0
            paint[who].append(w.result["paint_ms"] if painted else None)
            if not painted:
                ctx.notes.append(f"paint run {i} of {who}, {n} exchanges: no first paint seen: {w.result}")
            tree = process_tree(w.pid) if w.pid > 0 else []
            if idle and painted:
                sleep_until(began, LARGE_IDLE_FROM_S)
                mark = {p: cpu_ticks(p) for p in tree}
                sleep_until(began, LARGE_IDLE_FROM_S + LARGE_IDLE_S)
                for p in tree:
                    r = role(p, w.pid)
                    ticks.setdefault((who, r), []).append(cpu_ticks(p) - mark[p])
            sleep_until(began, memory_at_s)
            pss[who].append(tree_pss_mib(tree) if painted else None)
            anon[who].append(anon_by_role(tree, w.pid) if painted else None)
            if painted and anon[who][-1] is None:
                ctx.notes.append(f"paint run {i} of {who}, {n} exchanges: a process was gone when its memory was read")
            w.stop()
    pairs = [(a, b) for a, b in zip(paint["murmel"], paint["floor"]) if a is not None and b is not None]
    ratios = summary([a / b for a, b in pairs])
    label = f"{n:,} exchanges"
    rows = [
        row(f"First contentful paint, ordinary start, {label}: murmel", summary(paint["murmel"]), " ms"),
        row(f"First contentful paint, {label}: floor (alternating)", summary(paint["floor"]), " ms"),
        row(f"First contentful paint, {label}: murmel / floor (pairwise)", ratios, "x",
            goal_text(ratios, lambda v: v <= 1.10, "<= 1.10x"), digits=2),
    ]
    rows += memory_rows(f"{memory_at_s:.0f} s after start", pss, anon, label=f"Memory, {label}")
    for (who, r), values in sorted(ticks.items()):
        rows.append(row(f"Processor ticks (1/{CLK_TCK} s), {label}, {LARGE_IDLE_FROM_S:.0f}-"
                        f"{LARGE_IDLE_FROM_S + LARGE_IDLE_S:.0f} s after start: {who} {r} process",
                        summary(values), "", digits=0))
    return rows
