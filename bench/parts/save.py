"""The save path: murmel_save_bench (bench/save_bench.cpp) beside openssl's own AES speed, and
the time from an answer's arrival to its saved file with ten 3 MB pictures in the history."""
import json
import os
import re
import subprocess

from bench.parts.scale import answer_to_save
from bench.states import pictures_state_text
from bench.table import goal_text, row, summary

NAMES = {
    "BM_TextFromScriptValue": "Save 1 MiB: text out of the script value",
    "BM_Parse": "Save 1 MiB: parse the storeText= message",
    "BM_Encrypt": "Save 1 MiB: encrypt",
    "BM_ParseEncrypt": "Save 1 MiB: parse + encrypt",
    "BM_SaveStorage/0 (tmpfs)": "Save 1 MiB: save_storage on tmpfs (no disk sync)",
    "BM_SaveStorage/1 (disk)": "Save 1 MiB: save_storage on disk (with sync)",
    "BM_WholeStore/0 (tmpfs)": "Save 1 MiB: whole handler path, tmpfs (no disk sync)",
    "BM_WholeStore/1 (disk)": "Save 1 MiB: whole handler path, disk (with sync)",
    "BM_WholeFromScriptValue/0 (tmpfs)": "Save 1 MiB: script value to file, tmpfs (no disk sync)",
    "BM_WholeFromScriptValue/1 (disk)": "Save 1 MiB: script value to file, disk (with sync)",
    "BM_WholeFromScriptValuePictures/0 (tmpfs)": "Save ten 3 MB pictures: script value to file, tmpfs (no disk sync)",
    "BM_WholeFromScriptValuePictures/1 (disk)": "Save ten 3 MB pictures: script value to file, disk (with sync)",
}


def measure(ctx):
    out = subprocess.run([ctx.save_bench, "--benchmark_format=json",
                          f"--benchmark_repetitions={ctx.runs}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_min_time=0.05"],
                         capture_output=True, text=True, check=True,
                         env={**os.environ, "MURMEL_BENCH_DISK_DIR": str(ctx.scratch.root)})
    report = json.loads(out.stdout)
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"] + (f" ({b['label']})" if b.get("label") else "")
        times.setdefault(name, []).append(b["real_time"])
    aes = openssl_speed(ctx.runs)
    rows = []
    for key, label in NAMES.items():
        stat = summary(times.get(key, []))
        goal = ""
        if key == "BM_ParseEncrypt" and stat and aes:
            rate = 1.0 / (stat[0] / 1e3)  # MiB/s
            goal = goal_text((rate, 0, 0, 0), lambda v: v >= aes[0] / 4, f">= {aes[0] / 4:.0f} MiB/s",
                             shown=f"{rate:.0f} MiB/s")
        if key == "BM_WholeFromScriptValue/0 (tmpfs)":
            goal = goal_text(stat, lambda v: v < 20.0, "< 20 ms")
        rows.append(row(label, stat, " ms", goal, digits=2))
    rows.append(row("AES-256-CBC, openssl speed -evp, 1 MiB blocks", aes, " MiB/s", digits=0))
    rows.append(answer_to_save(ctx, pictures_state_text(10, 3_000_000), "Answer arrival to saved file, ten 3 MB pictures"))
    return rows


def openssl_speed(runs):
    rates = []
    for _ in range(runs):
        out = subprocess.run(["openssl", "speed", "-evp", "aes-256-cbc", "-bytes", str(1 << 20),
                              "-seconds", "1"], capture_output=True, text=True)
        m = re.search(r"^aes-256-cbc\s+([\d.]+)k\s*$", out.stdout, re.M | re.I)
        if m:
            rates.append(float(m.group(1)) * 1000 / (1 << 20))
    return summary(rates)
