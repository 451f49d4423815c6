"""Memory and idleness in the ordinary mode (chat field focused, caret blinking), with 20
stored exchanges, alternating with the floor."""
import time

from bench.context import alternating
from bench.processes import CLK_TCK, anon_by_role, cpu_ticks, process_tree, role, tree_pss_mib
from bench.states import state_text
from bench.table import goal_text, row, summary
from bench.watching import Watched

SETTLE_S = 2.0
TAIL_S = 4.0
IDLE_S = 10.0


def measure(ctx):
    state = state_text(20)
    pss = {"murmel": [], "floor": []}
    anon = {"murmel": [], "floor": []}
    ticks = {}
    last_change = []
    for i, order in alternating(ctx.runs, ["murmel", "floor"]):
        for who in order:
            if who == "murmel":
                w = Watched(ctx, [ctx.program], ctx.run_dir("idle", state), quiet_ms=500)
            else:
                w = Watched(ctx, [ctx.floor, "resize=0,800"], ctx.run_dir("floor"), quiet_ms=500)
            if not w.ok:
                ctx.notes.append(f"idle run {i} of {who} never changed its size: {w.result}")
                w.stop()
                continue
            if who == "murmel":
                last_change.append(w.result["done_ms"])
            time.sleep(SETTLE_S)
            tree = process_tree(w.pid)
            # Two windows: the seconds right after start-up, when the web view still
            # animates (the overlay scrollbars fade), and then true idleness. Memory is
            # taken between them, once that animation has let go of its buffers.
            marks = [{p: cpu_ticks(p) for p in tree}]
            time.sleep(TAIL_S)
            marks.append({p: cpu_ticks(p) for p in tree})
            # A run whose processes went away measured nothing; it is kept as None, so the
            # pairs of murmel and floor stay those of one turn.
            pss[who].append(tree_pss_mib(tree))
            anon[who].append(anon_by_role(tree, w.pid))
            if anon[who][-1] is None:
                ctx.notes.append(f"idle run {i} of {who}: a process was gone when its memory was read")
            time.sleep(IDLE_S)
            marks.append({p: cpu_ticks(p) for p in tree})
            for window, (a, b) in (("tail", (marks[0], marks[1])), ("idle", (marks[1], marks[2]))):
                used = {}
                for p in tree:
                    r = role(p, w.pid)
                    used[r] = used.get(r, 0) + b[p] - a[p]
                for r, t in used.items():
                    ticks.setdefault((window, who, r), []).append(t)
            w.stop()
    rows = memory_rows(f"{SETTLE_S + TAIL_S:.0f} s after", pss, anon)
    start, stop = SETTLE_S, SETTLE_S + TAIL_S
    # The goals are the floor's figures (medians) times a factor: what a web view costs
    # when it shows a page and sits still is not ours to remove.
    factors = {("tail", "web"): 2.0, ("idle", "web"): 1.5, ("idle", "engine"): 1.0}
    for (window, who, r), values in sorted(ticks.items(), key=lambda kv: (kv[0][0] != "tail",) + kv[0][1:]):
        goal = ""
        floor = summary(ticks.get((window, "floor", r), []))
        if who == "murmel" and (window, r) in factors and floor:
            limit = factors[window, r] * floor[0]
            goal = goal_text(summary(values), lambda v, limit=limit: v <= limit,
                             f"<= {factors[window, r]:g}x the floor's ({limit:g})")
        span = (f"{start:.0f}-{stop:.0f} s after start-up" if window == "tail"
                else f"idle {IDLE_S:.0f} s ({stop:.0f}-{stop + IDLE_S:.0f} s after start-up)")
        rows.append(row(f"Processor ticks (1/{CLK_TCK} s), {span}: {who} {r} process", summary(values), "", goal,
                        digits=0))
    rows.append(row("Start to last size change, ordinary start, 20 exchanges: murmel", summary(last_change), " ms"))
    return rows


def pairwise(a, b, value):
    """value(x, y) of each turn's pair where both runs measured something."""
    return [value(x, y) for x, y in zip(a, b) if x is not None and y is not None]


def memory_rows(taken, pss, anon, label="Memory after start-up", goal_mib=10.0):
    """Anonymous memory (Pss_Anon) per process first: it is the program's own, where the
    file-backed share of PSS moves with whatever else maps the same libraries. Then the summed
    PSS."""
    rows = []
    total = {who: [None if a is None else sum(a.values()) for a in anon[who]] for who in anon}
    for who in ("murmel", "floor"):
        for r in ("engine", "web", "network"):
            values = [a.get(r, 0.0) for a in anon[who] if a is not None]
            rows.append(row(f"{label}, anonymous (Pss_Anon, {taken}), {r} process: {who}", summary(values), " MiB"))
    for r in ("engine", "web", "network"):
        extra = summary(pairwise(anon["murmel"], anon["floor"], lambda a, b, r=r: a.get(r, 0.0) - b.get(r, 0.0)))
        rows.append(row(f"{label}, anonymous, {r} process: murmel - floor (pairwise)", extra, " MiB"))
    extra = summary(pairwise(total["murmel"], total["floor"], lambda a, b: a - b))
    rows.append(row(f"{label}, anonymous, all processes: murmel - floor (pairwise)", extra, " MiB",
                    goal_text(extra, lambda v: v <= goal_mib, f"<= {goal_mib:.0f} MiB")))
    rows += [
        row(f"{label} (PSS, all processes, {taken}): murmel", summary(pss["murmel"]), " MiB"),
        row(f"{label} (PSS): floor", summary(pss["floor"]), " MiB"),
        row(f"{label} (PSS): murmel - floor (pairwise)", summary(pairwise(pss["murmel"], pss["floor"], lambda a, b: a - b)),
            " MiB"),
    ]
    return rows
