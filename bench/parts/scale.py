"""History scale: settings-mode starts with growing histories, the floor alternating with
them; then the time from an answer's arrival to its saved file with 1,000 exchanges, and with
20 and 10,000."""
import statistics
import subprocess

from bench.context import READY_HEIGHT, alternating
from bench.processes import wait_quiet
from bench.states import answer_text, state_text
from bench.table import goal_text, row, summary
from bench.watching import DirectoryWatch, Watched
from harness.stand_in import StandIn

SIZES = (0, 100, 250, 500, 1000)


def measure(ctx):
    states = {n: state_text(n) for n in SIZES}
    times = {n: [] for n in SIZES}
    floor_times = []
    ratios = []
    for i, order in alternating(ctx.runs, list(SIZES) + ["floor"]):
        for n in order:
            if n == "floor":
                w = Watched(ctx, [ctx.floor], ctx.run_dir("floor"), READY_HEIGHT)
                if w.ok:
                    floor_times.append(w.result["done_ms"])
                w.stop()
                continue
            cwd = ctx.run_dir(f"scale{n}", states[n], storage_dir=True)
            w = Watched(ctx, ctx.settings_start(cwd), cwd, READY_HEIGHT)
            if w.ok and ctx.check_loaded(cwd, f"scale run {i} with {n} exchanges"):
                times[n].append(w.result["done_ms"])
            else:
                ctx.notes.append(f"scale run {i} with {n} exchanges did not reach the ready height")
            w.stop()
        if times[1000] and floor_times and len(times[1000]) == len(floor_times) == i + 1:
            ratios.append(times[1000][-1] / floor_times[-1])
    rows = [row(f"Start to interactive, {n} exchanges ({len(states[n]) // 1024} KiB state)", summary(times[n]), " ms")
            for n in SIZES]
    rows.append(row("Start to interactive, history scale: floor (alternating)", summary(floor_times), " ms"))
    rows.append(row("Start to interactive, 1000 exchanges: murmel / floor (pairwise)", summary(ratios), "x",
                    goal_text(summary(ratios), lambda v: v <= 1.25, "<= 1.25x"), digits=2))
    ctx.scale = {"murmel": {n: statistics.median(times[n]) for n in SIZES if times[n]},
                 "floor": statistics.median(floor_times) if floor_times else None}
    if all(times[n] for n in SIZES):
        med = {n: statistics.median(times[n]) for n in SIZES}
        early = (med[100] - med[0]) / 100
        late = (med[1000] - med[100]) / 900
        rows.append(("Start-up cost per exchange, 0-100 / 100-1000", f"{early:.2f} / {late:.2f} ms",
                     "", "", ctx.runs,
                     # Once only what fills the view is rendered at start-up, both are
                     # about nothing and their ratio is noise.
                     f"{'met' if late <= max(early * 1.25, 0.25) else 'NOT met'}"
                     " (at most linear: second <= first, or under 0.25 ms)"))
    rows.append(answer_to_save(ctx, state_text(1000, apiKey="bench-key"), "Answer arrival to saved file, 1,000 exchanges",
                               goal_ms=40.0))
    # A question answered and saved with the longest history beside the shortest: the window
    # keeps the page's work the same, the message carries the whole state.
    for n in (20, 10000):
        rows.append(answer_to_save(ctx, state_text(n, apiKey="bench-key"), f"Answer arrival to saved file, {n:,} exchanges"))
    return rows


# The time from an answer's arrival to its saved file, starting with state.
def answer_to_save(ctx, state, label, goal_ms=None):
    standin = StandIn(answer=answer_text(10 ** 6))
    times = []
    try:
        for i in range(ctx.runs):
            cwd = ctx.run_dir("answer", state)
            w = Watched(ctx, [ctx.program, "apiBase=" + standin.base], cwd, quiet_ms=500)
            if not w.ok:
                ctx.notes.append(f"answer run {i}: the page never settled")
                w.stop()
                continue
            # The page is interactive long before the older exchanges are all rendered: the
            # answer is to meet an idle page.
            if not wait_quiet(w.pid):
                ctx.notes.append(f"answer run {i}: the page did not go quiet")
            watch = DirectoryWatch(cwd)
            asked = len(standin.generate_requests())
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=ctx.env, check=True)
            saved = watch.wait_for("lstr.strg", 30.0)
            watch.close()
            sent = [r.answered_at for r in standin.generate_requests()[asked:] if r.answered_at is not None]
            if saved is None or not sent:
                ctx.notes.append(f"answer run {i}: no save seen after the answer")
            else:
                times.append((saved - sent[-1]) * 1e3)
            w.stop()
    finally:
        standin.stop()
    goal = goal_text(summary(times), lambda v: v <= goal_ms, f"<= {goal_ms:.0f} ms") if goal_ms else ""
    return row(label, summary(times), " ms", goal)
