#!/usr/bin/env python3
"""murmel's performance benchmark: start-up, memory, idle, save and history scale.

Starts its own Xvfb and openbox, runs murmel and its floor (bench/floor.cpp) alternately,
watches them from outside (bench/xwatch.cpp reports when the window is mapped and every size
it takes), and prints one Markdown table: each figure the median of N runs, with min and max.
Nothing here fails on a time; the goal column only says whether a goal is met. Each measured
part is a module of bench/parts/.

usage: PYTHONPATH=SOURCE bench/run.py [--build DIR] [--runs N] [--program PATH] [--only PARTS]
                                      [--output FILE] [--chart FILE.svg] [--before FILE.json]
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import time

from bench.chart import chart_svg
from bench.context import Context
from bench.parts import PARTS
from bench.table import markdown
from harness.display import Display

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def log(text):
    print(text, file=sys.stderr, flush=True)


def machine():
    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = 0
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal:"):
            mem = int(line.split()[1]) // 1024
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                            text=True).stdout.strip()
    gtk = subprocess.run(["pkg-config", "--modversion", "gtk+-3.0"], capture_output=True, text=True).stdout.strip()
    return (f"{os.cpu_count()} processors ({cpu}), {mem} MiB memory, Linux {platform.release()}, "
            f"WebKitGTK {webkit}, GTK {gtk}, Xvfb + openbox")


def run(args):
    ctx = Context(args.build, args.program, args.runs)
    display = Display(window_manager=True)
    ctx.env = display.env()
    rows = []
    try:
        for part in args.only.split(",") if args.only else list(PARTS):
            began = time.monotonic()
            log(f"bench: {part} ...")
            rows += PARTS[part](ctx)
            log(f"bench: {part} took {time.monotonic() - began:.0f} s")
    finally:
        display.stop()
        ctx.scratch.remove()
    text = markdown(machine(), args.runs, rows, ctx.notes)
    print(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    if args.chart and ctx.scale:
        write_chart(args, ctx.scale)


def write_chart(args, scale):
    """The chart, and beside it (FILE.json) the figures it shows, to be a later run's
    --before."""
    with open(args.before) as f:
        before = json.load(f)
    after = {"label": "after", "murmel": scale["murmel"],
             "floor": {0: scale["floor"], 1000: scale["floor"]} if scale["floor"] else {}}
    points = lambda side, who: {int(n): ms for n, ms in side.get(who, {}).items()}  # noqa: E731
    series = [{"label": f"murmel, {side['label']}", "who": "murmel", "style": style,
               "points": points(side, "murmel")} for side, style in ((before, "before"), (after, "after"))]
    series += [{"label": f"floor, {side['label']}", "who": "floor", "style": style,
                "points": points(side, "floor")} for side, style in ((before, "before"), (after, "after"))]
    with open(args.chart, "w") as f:
        f.write(chart_svg([s for s in series if s["points"]]))
    with open(os.path.splitext(args.chart)[0] + ".json", "w") as f:
        json.dump({**after, "label": "before", "source": f"make bench of {machine()}"}, f, indent=1)


def isolate():
    """Runs the benchmark again in a process table of its own where the system allows: the
    instance toggle of every copy started here then can neither see nor close a copy that
    runs outside (someone's popup, another test run), nor be closed by one."""
    if os.environ.get("MURMEL_BENCH_ISOLATED") == "1" or not shutil.which("unshare"):
        return
    command = ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if subprocess.run(command + ["true"], capture_output=True).returncode != 0:
        print("bench: no PID namespace here; other copies of murmel must not run meanwhile", file=sys.stderr)
        return
    env = {**os.environ, "MURMEL_BENCH_ISOLATED": "1"}
    sys.exit(subprocess.run(command + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode)


def main():
    isolate()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--program", help="the murmel binary (default: BUILD/murmel)")
    parser.add_argument("--only", help="comma-separated parts: " + ",".join(PARTS))
    parser.add_argument("--output", help="also write the table to this file")
    parser.add_argument("--chart", help="draw start-up against history size into this SVG file (and keep its "
                                        "figures beside it as .json)")
    parser.add_argument("--before", default=os.path.join(HERE, "scale-before.json"),
                        help="the chart's before-figures: a .json a --chart run left (default: the last round's)")
    run(parser.parse_args())


if __name__ == "__main__":
    main()
