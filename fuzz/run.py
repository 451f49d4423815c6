#!/usr/bin/env python3
"""Runs every fuzz target for a bounded time and sums up what happened.

    fuzz/run.py --seconds 30                                  # the test command's short run
    fuzz/run.py --seconds 3600 --runs 10000000 --report FILE  # the long run, figures in FILE

With --runs a target stops at that many executions or after --seconds, whichever comes first.

Each target starts from its seeds in fuzz/corpus/<target> plus whatever earlier runs in the
same build directory found (build-fuzz/corpus/<target>); new inputs go only to the latter,
so the source tree is never written. A crash, a sanitizer report or a broken property leaves
its input in build-fuzz/findings/ and makes the run fail.
"""

import argparse
import datetime
import os
import pathlib
import re
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TARGETS = ["catalogue", "page_message", "storage_load", "assembly", "show_request", "ready_answer", "merge_states"]

# Per target: libFuzzer flags beyond the common ones, and the largest input worth trying.
EXTRA = {
    "catalogue": ["-max_len=8192"],
    "page_message": ["-max_len=4096"],
    # The load writes one line to standard error for every damaged file; libFuzzer keeps its
    # own reports on a copy of the stream.
    "storage_load": ["-max_len=4096", "-close_fd_mask=2"],
    # JavaScriptCore frees on its own schedule, which would make libFuzzer re-run nearly every
    # input looking for a leak; leaks are still checked once at exit, minus the engine's own.
    "assembly": ["-max_len=2048", "-detect_leaks=0"],
    # A little past the longest line either side takes.
    "show_request": ["-max_len=512"],
    "ready_answer": ["-max_len=64"],
    # Three states in one input; deep nesting needs room.
    "merge_states": ["-max_len=8192"],
}


def stat(log: str, name: str) -> int:
    found = re.findall(rf"stat::{name}:\s+(\d+)", log)
    return int(found[-1]) if found else 0


def start(target: str, build: pathlib.Path, seconds: int, runs: int) -> tuple[subprocess.Popen, pathlib.Path]:
    work = build / "corpus" / target
    findings = build / "findings"
    logs = build / "logs"
    for folder in (work, findings, logs):
        folder.mkdir(parents=True, exist_ok=True)
    log_path = logs / f"{target}.log"
    command = [
        str(build / "fuzz" / f"fuzz_{target}"),
        f"-max_total_time={seconds}",
        *([f"-runs={runs}"] if runs else []),
        f"-dict={HERE / 'page.dict'}",
        "-print_final_stats=1",
        "-timeout=20",
        "-rss_limit_mb=4096",
        f"-artifact_prefix={findings}/{target}-",
        *EXTRA[target],
        str(work),
        str(HERE / "corpus" / target),
    ]
    env = dict(os.environ)
    env["LSAN_OPTIONS"] = f"suppressions={HERE / 'lsan.supp'}"
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    log = open(log_path, "w")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env)
    log.close()
    return process, log_path


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30, help="fuzzing time per target")
    parser.add_argument("--build", default=str(HERE.parent / "build-fuzz"))
    parser.add_argument("--runs", type=int, default=0, help="stop a target after this many executions")
    parser.add_argument("--parallel", type=int, default=2, help="targets run at the same time")
    parser.add_argument("--report", help="also write the summary table to this file")
    parser.add_argument("targets", nargs="*", default=TARGETS)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()

    started = datetime.datetime.now().astimezone()
    pending = list(args.targets)
    running: list[tuple[str, subprocess.Popen, pathlib.Path, float]] = []
    results = []
    while pending or running:
        while pending and len(running) < max(1, args.parallel):
            target = pending.pop(0)
            process, log_path = start(target, build, args.seconds, args.runs)
            running.append((target, process, log_path, time.monotonic()))
        time.sleep(0.5)
        for entry in list(running):
            target, process, log_path, began = entry
            if process.poll() is None:
                continue
            seconds = round(time.monotonic() - began)
            running.remove(entry)
            log = log_path.read_text(errors="replace")
            found = re.findall(r"Test unit written to (\S+)", log)
            results.append({
                "target": target,
                "seconds": seconds,
                "status": process.returncode,
                "executions": stat(log, "number_of_executed_units"),
                "new": stat(log, "new_units_added"),
                "peak_rss_mb": stat(log, "peak_rss_mb"),
                "corpus": len(list((build / "corpus" / target).iterdir())),
                "findings": found,
            })
            if process.returncode != 0:
                print(f"--- {target} failed (status {process.returncode}); end of {log_path}:")
                print("\n".join(log.splitlines()[-60:]))

    results.sort(key=lambda r: TARGETS.index(r["target"]))
    lines = [
        f"Fuzzing run of {started:%Y-%m-%d %H:%M %Z}: `fuzz/run.py --seconds {args.seconds}"
        f"{f' --runs {args.runs}' if args.runs else ''}`, "
        f"{len(os.sched_getaffinity(0))} CPUs, libFuzzer with ASan and UBSan.",
        "",
        "| target | time per target | executions | crashes | new inputs | corpus after | peak RSS |",
        "|---|---|---|---|---|---|---|",
    ]
    for r in results:
        lines.append(
            f"| {r['target']} | {r['seconds']} s | {r['executions']:,} | "
            f"{len(r['findings']) if r['status'] else 0} | {r['new']:,} | {r['corpus']:,} | "
            f"{r['peak_rss_mb']} MB |")
    summary = "\n".join(lines)
    print(summary)
    if args.report:
        pathlib.Path(args.report).write_text(summary + "\n")
    failed = [r for r in results if r["status"] != 0]
    for r in failed:
        print(f"FINDING in {r['target']}: " + (", ".join(r["findings"]) or "see its log"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
