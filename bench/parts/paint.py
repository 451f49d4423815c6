"""What a person sees: the first contentful paint of an ordinary start (the history shown, the
field focused) beside the floor's, read from outside the same way for both (bench/xwatch.cpp),
with each process's anonymous memory once the start has settled; with 20 and 10,000 exchanges
also the processor ticks of the 10 s from 6 s after start, when the page is to be idle whatever
the history's size."""
import time

from bench.context import alternating
from bench.parts.memory import memory_rows
from bench.processes import CLK_TCK, anon_by_role, cpu_ticks, process_tree, role, tree_pss_mib
from bench.states import state_text
from bench.table import goal_text, row, summary
from bench.watching import Watched

SIZES = (20, 1000)
LARGE = 10000
# Memory is read this long after start: the older exchanges near the view are built by then.
MEMORY_AT_S = 8.0
# Idleness is read from 6 s to 16 s after start, as the start-up part does with 20 exchanges.
IDLE_FROM_S = 6.0
IDLE_S = 10.0
# What 10,000 exchanges may hold over the floor, all processes' anonymous memory together.
LARGE_MEMORY_GOAL_MIB = 30.0


def start(ctx, who, state=None):
    if who == "floor":
        return Watched(ctx, [ctx.floor, "resize=0,800"], ctx.run_dir("floor"), quiet_ms=500, paint=True)
    return Watched(ctx, [ctx.program], ctx.run_dir("paint", state), quiet_ms=500, paint=True)


def sleep_until(began, seconds):
    time.sleep(max(0.0, began + seconds - time.monotonic()))


def measure(ctx):
    rows = []
    ticks = {}
    for n in SIZES:
        more, ticks[n] = series(ctx, n, ctx.runs, MEMORY_AT_S, idle=n == 20)
        rows += more
    # Each run takes a quarter of a minute: fewer of them.
    more, ticks[LARGE] = series(ctx, LARGE, max(3, ctx.runs // 5), IDLE_FROM_S + IDLE_S, idle=True,
                                memory_goal=LARGE_MEMORY_GOAL_MIB)
    rows += more
    # With 10,000 exchanges the page is to be as idle as with 20.
    small = summary(ticks[20].get(("murmel", "web"), []))
    large = summary(ticks[LARGE].get(("murmel", "web"), []))
    if small and large:
        rows.append(row(f"Processor ticks (1/{CLK_TCK} s), idle 6-16 s after start, murmel web process: 10,000 exchanges",
                        large, "", goal_text(large, lambda v: v <= small[0] * 1.5 + 1,
                                             f"as with 20 exchanges (<= 1.5x {small[0]:.0f} + 1)"), digits=0))
    return rows


def series(ctx, n, runs, memory_at_s, idle=False, memory_goal=10.0):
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
                sleep_until(began, IDLE_FROM_S)
                mark = {p: cpu_ticks(p) for p in tree}
                sleep_until(began, IDLE_FROM_S + IDLE_S)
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
    rows += memory_rows(f"{memory_at_s:.0f} s after start", pss, anon, label=f"Memory, {label}", goal_mib=memory_goal)
    for (who, r), values in sorted(ticks.items()):
        rows.append(row(f"Processor ticks (1/{CLK_TCK} s), {label}, idle {IDLE_FROM_S:.0f}-"
                        f"{IDLE_FROM_S + IDLE_S:.0f} s after start: {who} {r} process",
                        summary(values), "", digits=0))
    return rows, ticks
