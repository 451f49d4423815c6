#!/usr/bin/env python3
"""murmel's performance benchmark: start-up, memory, idle, save and history scale.

Starts its own Xvfb and openbox, runs murmel and its floor (bench/floor.cpp) alternately,
watches them from outside (bench/xwatch.cpp reports when the window is mapped and every size
it takes), and prints one Markdown table: each figure the median of N runs, with min and max.
Nothing here fails on a time; the goal column only says whether a goal is met.

usage: bench/run.py [--build DIR] [--runs N] [--program PATH] [--output FILE] [--chart FILE.svg]
                    [--before FILE.json]
"""
import argparse
import ctypes
import json
import os
import platform
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
from chart import chart_svg  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.scratch import Scratch  # noqa: E402
from harness.stand_in import StandIn  # noqa: E402
from harness.state import compact, exchange as history_entries, storage_settings  # noqa: E402
import ready  # noqa: E402
import streaming  # noqa: E402

# The settings-mode start asks for this height only after the history replay and the
# settings have been done, so reaching it is the end of the page's start-up (see
# docs/PERFORMANCE.md); the floor's page asks for the same change from its first script.
READY_HEIGHT = 425
SETTLE_S = 2.0
TAIL_S = 4.0
IDLE_S = 10.0
CLK_TCK = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- stored histories

def exchange(i):
    question = f"Question {i}: how do I reverse a list in place, and what does it cost?"
    answer = (
        f"Answer {i}. Use **`list.reverse()`**; it works in place:\n\n"
        "```python\n"
        "items = [1, 2, 3, 4]\n"
        "items.reverse()  # O(n), no copy\n"
        "print(items)\n"
        "```\n\n"
        "In C++ the same is `std::reverse`:\n\n"
        "```cpp\n"
        "#include <algorithm>\n"
        "std::reverse(v.begin(), v.end());\n"
        "```\n\n"
        "- both are linear\n- neither allocates\n"
    )
    return history_entries(question, answer)


def state_text(exchanges, **settings):
    history = [entry for i in range(exchanges) for entry in exchange(i)]
    return compact({"chatHistory": history, "settings": {"model": "gemini-flash-latest", **settings}})


# ---------------------------------------------------------------- processes

def process_tree(root):
    """root and every process that descends from it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def role(pid, root):
    if pid == root:
        return "engine"
    name = comm(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return name


def pss_kib(pid, field="Pss:"):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def anon_by_role(tree, root):
    """MiB of anonymous memory (its proportional share) per process role."""
    out = {}
    for pid in tree:
        r = role(pid, root)
        out[r] = out.get(r, 0.0) + pss_kib(pid, "Pss_Anon:") / 1024.0
    return out


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def running(pid):
    """False once the process has ended, zombie included. In the benchmark's own process table
    this script is the first process, so the web engine's processes, orphaned when their
    program is killed, become its children and are reaped here."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def wait_quiet(root, quiet=0.5, timeout=30.0):
    """Waits until root's processes together take less than two ticks in QUIET seconds: a long
    history is still being rendered in the background after the page became interactive."""
    deadline = time.monotonic() + timeout
    before = sum(cpu_ticks(p) for p in process_tree(root))
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = sum(cpu_ticks(p) for p in process_tree(root))
        if now - before < 2:
            return True
        before = now
    return False


def wait_gone(pids, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any(running(p) for p in pids):
            return
        time.sleep(0.02)


class Watched:
    """One program under murmel_xwatch: started at construction, measured, then stopped."""

    def __init__(self, bench, command, cwd, height=None, quiet_ms=300):
        args = [bench.xwatch, "--quiet", str(quiet_ms), "--timeout", "60000"]
        if height is not None:
            args += ["--height", str(height)]
        self.proc = subprocess.Popen(args + ["--"] + command, cwd=cwd, env=bench.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        self.result = json.loads(line) if line else {"ok": False, "pid": -1}
        self.pid = self.result["pid"]

    @property
    def ok(self):
        return self.result["ok"] and not self.result["exited"]

    def stop(self):
        pids = process_tree(self.pid) if self.pid > 0 else []
        self.proc.stdin.close()
        self.proc.wait(30)
        wait_gone(pids)


class DirectoryWatch:
    """inotify on one directory: the moment a file of a given name is complete."""
    IN_CLOSE_WRITE = 0x08
    IN_MOVED_TO = 0x80

    def __init__(self, directory):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(directory), self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def wait_for(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            now = time.monotonic()
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                entry = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if entry == name:
                    return now

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------- figures

def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values), len(values)


def fmt(stat, unit="", digits=1):
    if stat is None:
        return "n/a", "n/a", "n/a"
    med, lo, hi, _ = stat
    return (f"{med:.{digits}f}{unit}", f"{lo:.{digits}f}", f"{hi:.{digits}f}")


class Bench:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.build = build
        self.program = os.path.abspath(args.program or os.path.join(build, "murmel"))
        self.floor = os.path.join(build, "bench", "murmel_floor")
        self.xwatch = os.path.join(build, "bench", "murmel_xwatch")
        self.save_bench = os.path.join(build, "bench", "murmel_save_bench")
        for path in (self.program, self.floor, self.xwatch, self.save_bench):
            if not os.access(path, os.X_OK):
                sys.exit(f"bench: {path} is missing; build the bench_programs target first")
        try:
            self.storage = storage_settings(build)
        except LookupError as error:
            sys.exit(f"bench: {error}")
        self.scratch = Scratch("murmel-bench-")
        self.rows = []
        self.notes = []
        self.display = None
        self.env = None
        self.scale = None

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    def run_dir(self, name, state=None, storage_dir=False):
        """A fresh directory for one start, holding the storage file where murmel looks for it:
        "lstr.strg" in the current directory, or "gui/lstr.strg" below a storage directory."""
        return str(self.scratch.fresh(name, state, storage_dir, self.storage))

    def settings_start(self, directory):
        """Settings mode needs a launch variable, which only counts after the four positional
        arguments; the storage directory is the fourth."""
        return [self.program, "default", "0", "0", directory, "settings=1"]

    def check_loaded(self, directory, what):
        """A storage file the program refused is set aside; such a run measured no history."""
        for _, _, files in os.walk(directory):
            if any(".damaged" in f for f in files):
                self.notes.append(f"{what}: the storage file was refused, so the run had no history")
                return False
        return True

    def row(self, what, stat, unit, goal="", digits=1):
        med, lo, hi = fmt(stat, unit, digits)
        runs = stat[3] if stat else 0
        self.rows.append((what, med, lo, hi, runs, goal))

    # ---------------- 1. start to interactive, beside the floor

    def startup_pair(self):
        """Settings-mode starts with 20 stored exchanges, alternating with the floor."""
        state = state_text(20)
        times = {"murmel": [], "floor": []}
        maps = {"murmel": [], "floor": []}
        for i in range(self.args.runs):
            order = ["murmel", "floor"] if i % 2 == 0 else ["floor", "murmel"]
            for who in order:
                if who == "murmel":
                    cwd = self.run_dir("start", state, storage_dir=True)
                    w = Watched(self, self.settings_start(cwd), cwd, READY_HEIGHT)
                else:
                    cwd = self.run_dir("floor")
                    w = Watched(self, [self.floor], cwd, READY_HEIGHT)
                if w.ok and self.check_loaded(cwd, f"start-up run {i}"):
                    times[who].append(w.result["done_ms"])
                    maps[who].append(w.result["map_ms"])
                else:
                    self.notes.append(f"start-up run {i} of {who} did not reach the ready height: {w.result}")
                w.stop()
        m, f = summary(times["murmel"]), summary(times["floor"])
        self.row("Start to interactive, 20 exchanges: murmel", m, " ms")
        self.row("Start to interactive: floor (bench/floor.cpp)", f, " ms")
        ratios = [a / b for a, b in zip(times["murmel"], times["floor"])]
        self.row("Start to interactive: murmel / floor (pairwise)", summary(ratios), "x",
                 goal_text(summary(ratios), lambda v: v <= 1.10, "<= 1.10x"), digits=2)
        self.row("Start to window mapped: murmel", summary(maps["murmel"]), " ms")
        self.row("Start to window mapped: floor", summary(maps["floor"]), " ms")
        if os.path.exists("/usr/bin/chromium"):
            self.chromium()
        else:
            self.notes.append("Chromium --app= not measured: /usr/bin/chromium is not installed.")

    def chromium(self):
        page = ("data:text/html,<html><body><input autofocus><script>"
                f"window.resizeTo(500,{READY_HEIGHT})</script></body></html>")
        times = []
        for i in range(self.args.runs):
            profile = self.run_dir("chromium")
            w = Watched(self, ["/usr/bin/chromium", f"--user-data-dir={profile}", "--no-first-run",
                               "--window-size=500,250", f"--app={page}"], profile, READY_HEIGHT)
            if w.ok:
                times.append(w.result["done_ms"])
            w.stop()
        self.row("Start to interactive: Chromium --app= (same trivial page)", summary(times), " ms")

    # ---------------- 2, 3. memory and idle, in the ordinary (chat field focused) mode

    def memory_and_idle(self):
        """Ordinary starts (chat field focused, caret blinking) with 20 stored exchanges."""
        state = state_text(20)
        pss = {"murmel": [], "floor": []}
        anon = {"murmel": [], "floor": []}
        ticks = {}
        last_change = []
        for i in range(self.args.runs):
            order = ["murmel", "floor"] if i % 2 == 0 else ["floor", "murmel"]
            for who in order:
                if who == "murmel":
                    w = Watched(self, [self.program], self.run_dir("idle", state), quiet_ms=500)
                else:
                    w = Watched(self, [self.floor, "resize=0,800"], self.run_dir("floor"), quiet_ms=500)
                if not w.ok:
                    self.notes.append(f"idle run {i} of {who} never changed its size: {w.result}")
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
                pss[who].append(sum(pss_kib(p) for p in tree) / 1024.0)
                anon[who].append(anon_by_role(tree, w.pid))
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
        self.memory_at = f"{SETTLE_S + TAIL_S:.0f} s after"
        self.memory_rows("", pss, anon)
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
            self.row(f"Processor ticks (1/{CLK_TCK} s), {span}: {who} {r} process",
                     summary(values), "", goal, digits=0)
        self.row("Start to last size change, ordinary start, 20 exchanges: murmel", summary(last_change), " ms")

    def memory_rows(self, label, pss, anon):
        m, f = summary(pss["murmel"]), summary(pss["floor"])
        self.row(f"Memory after start-up{label} (PSS, all processes, {self.memory_at}): murmel", m, " MiB")
        self.row(f"Memory after start-up{label}: floor", f, " MiB")
        extra = [a - b for a, b in zip(pss["murmel"], pss["floor"])]
        self.row(f"Memory{label}: murmel - floor (pairwise)", summary(extra), " MiB",
                 goal_text(summary(extra), lambda v: v <= 10.0, "<= 10 MiB"))
        # The anonymous part is the program's own: file pages are shared with every other
        # process that maps the same libraries, so their share moves with what else runs.
        for r in ("engine", "web", "network"):
            extra = [a.get(r, 0.0) - b.get(r, 0.0) for a, b in zip(anon["murmel"], anon["floor"])]
            self.row(f"Memory{label}, anonymous part (Pss_Anon), {r} process: murmel - floor",
                     summary(extra), " MiB")

    # ---------------- 4. the save path

    def save(self):
        out = subprocess.run([self.save_bench, "--benchmark_format=json",
                              f"--benchmark_repetitions={self.args.runs}",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_min_time=0.05"],
                             capture_output=True, text=True, check=True,
                             env={**os.environ, "MURMEL_BENCH_DISK_DIR": str(self.scratch.root)})
        report = json.loads(out.stdout)
        times = {}
        for b in report["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            name = b["run_name"] + (f" ({b['label']})" if b.get("label") else "")
            times.setdefault(name, []).append(b["real_time"])
        names = {
            "BM_TextFromScriptValue": "Save 1 MiB: text out of the script value",
            "BM_Parse": "Save 1 MiB: parse the store= message",
            "BM_Encrypt": "Save 1 MiB: encrypt",
            "BM_ParseEncrypt": "Save 1 MiB: parse + encrypt",
            "BM_SaveStorage/0 (tmpfs)": "Save 1 MiB: save_storage on tmpfs (no disk sync)",
            "BM_SaveStorage/1 (disk)": "Save 1 MiB: save_storage on disk (with sync)",
            "BM_WholeStore/0 (tmpfs)": "Save 1 MiB: whole handler path, tmpfs (no disk sync)",
            "BM_WholeStore/1 (disk)": "Save 1 MiB: whole handler path, disk (with sync)",
            "BM_WholeFromScriptValue/0 (tmpfs)": "Save 1 MiB: script value to file, tmpfs (no disk sync)",
            "BM_WholeFromScriptValue/1 (disk)": "Save 1 MiB: script value to file, disk (with sync)",
        }
        aes = self.openssl_speed()
        for key, label in names.items():
            stat = summary(times.get(key, []))
            goal = ""
            if key == "BM_ParseEncrypt" and stat and aes:
                rate = 1.0 / (stat[0] / 1e3)  # MiB/s
                goal = goal_text((rate, 0, 0, 0), lambda v: v >= aes[0] / 4, f">= {aes[0] / 4:.0f} MiB/s",
                                 shown=f"{rate:.0f} MiB/s")
            if key == "BM_WholeFromScriptValue/0 (tmpfs)":
                goal = goal_text(stat, lambda v: v < 20.0, "< 20 ms")
            self.row(label, stat, " ms", goal, digits=2)
        self.row("AES-256-CBC, openssl speed -evp, 1 MiB blocks", aes, " MiB/s", digits=0)

    def openssl_speed(self):
        rates = []
        for _ in range(self.args.runs):
            out = subprocess.run(["openssl", "speed", "-evp", "aes-256-cbc", "-bytes", str(1 << 20),
                                  "-seconds", "1"], capture_output=True, text=True)
            m = re.search(r"^aes-256-cbc\s+([\d.]+)k\s*$", out.stdout, re.M | re.I)
            if m:
                rates.append(float(m.group(1)) * 1000 / (1 << 20))
        return summary(rates)

    # ---------------- 5. history scale

    def history_scale(self):
        """Settings-mode starts with growing histories, the floor alternating with them."""
        sizes = (0, 100, 250, 500, 1000)
        states = {n: state_text(n) for n in sizes}
        times = {n: [] for n in sizes}
        floor_times = []
        ratios = []
        for i in range(self.args.runs):
            turn = list(sizes) + ["floor"]
            for n in (turn if i % 2 == 0 else reversed(turn)):
                if n == "floor":
                    w = Watched(self, [self.floor], self.run_dir("floor"), READY_HEIGHT)
                    if w.ok:
                        floor_times.append(w.result["done_ms"])
                    w.stop()
                    continue
                cwd = self.run_dir(f"scale{n}", states[n], storage_dir=True)
                w = Watched(self, self.settings_start(cwd), cwd, READY_HEIGHT)
                if w.ok and self.check_loaded(cwd, f"scale run {i} with {n} exchanges"):
                    times[n].append(w.result["done_ms"])
                else:
                    self.notes.append(f"scale run {i} with {n} exchanges did not reach the ready height")
                w.stop()
            if times[1000] and floor_times and len(times[1000]) == len(floor_times) == i + 1:
                ratios.append(times[1000][-1] / floor_times[-1])
        for n in sizes:
            self.row(f"Start to interactive, {n} exchanges ({len(states[n]) // 1024} KiB state)",
                     summary(times[n]), " ms")
        self.row("Start to interactive, history scale: floor (alternating)", summary(floor_times), " ms")
        self.row("Start to interactive, 1000 exchanges: murmel / floor (pairwise)", summary(ratios), "x",
                 goal_text(summary(ratios), lambda v: v <= 1.25, "<= 1.25x"), digits=2)
        self.scale = {"murmel": {n: statistics.median(times[n]) for n in sizes if times[n]},
                      "floor": statistics.median(floor_times) if floor_times else None}
        if all(times[n] for n in sizes):
            med = {n: statistics.median(times[n]) for n in sizes}
            early = (med[100] - med[0]) / 100
            late = (med[1000] - med[100]) / 900
            self.rows.append(("Start-up cost per exchange, 0-100 / 100-1000", f"{early:.2f} / {late:.2f} ms",
                              "", "", self.args.runs,
                              # Once only what fills the view is rendered at start-up, both are
                              # about nothing and their ratio is noise.
                              f"{'met' if late <= max(early * 1.25, 0.25) else 'NOT met'}"
                              " (at most linear: second <= first, or under 0.25 ms)"))
        self.answer_to_save()

    def answer_to_save(self):
        standin = StandIn(answer=exchange(10 ** 6)[1]["parts"][0]["text"])
        state = state_text(1000, apiKey="bench-key")
        times = []
        try:
            for i in range(self.args.runs):
                cwd = self.run_dir("answer", state)
                w = Watched(self, [self.program, "apiBase=" + standin.base], cwd, quiet_ms=500)
                if not w.ok:
                    self.notes.append(f"answer run {i}: the page never settled")
                    w.stop()
                    continue
                # The page is interactive long before the older exchanges are all rendered: the
                # answer is to meet an idle page.
                if not wait_quiet(w.pid):
                    self.notes.append(f"answer run {i}: the page did not go quiet")
                watch = DirectoryWatch(cwd)
                asked = len(standin.generate_requests())
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=self.env, check=True)
                saved = watch.wait_for("lstr.strg", 30.0)
                watch.close()
                sent = [r.answered_at for r in standin.generate_requests()[asked:] if r.answered_at is not None]
                if saved is None or not sent:
                    self.notes.append(f"answer run {i}: no save seen after the answer")
                else:
                    times.append((saved - sent[-1]) * 1e3)
                w.stop()
        finally:
            standin.stop()
        self.row("Answer arrival to saved file, 1,000 exchanges", summary(times), " ms",
                 goal_text(summary(times), lambda v: v <= 40.0, "<= 40 ms"))

    # ---------------- 6. streaming

    def streaming(self):
        """A 20 KB answer in 200 events, in the page that page_host shows."""
        streaming.build_dir_for_pages(self.build)
        if not os.access(os.path.join(self.build, "tests", "page", "page_host"), os.X_OK):
            self.rows.append((STREAM_ROW + ", median", "not available", "", "", 0,
                              "<= 4 ms: not measured (page_host is not built)"))
            return
        text = streaming_answer(streaming.ANSWER_BYTES)
        pieces = streaming.answer_pieces(text)
        stand_in = StandIn()
        display = Display(window_manager=False)
        medians, longest, events, ends = [], [], [], []
        try:
            for i in range(self.args.runs):
                cwd = self.run_dir("stream", state_text(20, apiKey="bench-key"))
                work = streaming.stream_once(display, cwd, stand_in, pieces, f"Question {i}: stream it")
                if work is None:
                    self.rows.append((STREAM_ROW + ", median", "not available", "", "", 0,
                                      "<= 4 ms: not measured (the page asks for whole answers, no stream)"))
                    return
                if not work["work"]:
                    self.notes.append(f"streaming run {i}: the page read no events")
                    continue
                medians.append(statistics.median(work["work"]))
                longest.append(max(work["work"]))
                events.append(len(work["work"]))
                ends.append(work["end"])
        finally:
            display.stop()
            stand_in.stop()
        self.row(STREAM_ROW + ", median", summary(medians), " ms",
                 goal_text(summary(medians), lambda v: v <= 4.0, "<= 4 ms"))
        self.row(STREAM_ROW + ", longest event", summary(longest), " ms",
                 goal_text(summary(longest), lambda v: v <= 16.0, "none over 16 ms", worst=True))
        self.row("Streaming: the page's work at the end of the stream (last rendering, save)", summary(ends), " ms")
        self.row("Streaming: stream reads by the page (200 events sent)", summary(events), "", digits=0)

    # ---------------- 7. Markdown rendering by size

    def ready(self):
        """A copy kept ready beside a fresh start (bench/ready.py)."""
        self.rows += ready.measure(self, sys.modules[__name__])

    def rendering(self):
        """bench/render_bench.mjs (the page's renderer in node): the largest size of each shape."""
        modules = os.path.join(self.build, "npm", "node_modules")
        out = subprocess.run(["node", os.path.join(HERE, "render_bench.mjs"), modules],
                             capture_output=True, text=True)
        largest = {}
        for line in out.stdout.splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) == 5 and cells[1].isdigit():
                largest[cells[0]] = (int(cells[1]), float(cells[2]), float(cells[3]))
        if out.returncode != 0 or not largest:
            self.notes.append(f"Markdown rendering not measured: {out.stderr.strip()[:200]}")
        for shape, (size, ms, per_100k) in largest.items():
            self.rows.append((f"Markdown rendering (node, best of 3), {shape}, {size // 1000} KB "
                              f"({per_100k:.1f} ms per 100 KB)", f"{ms:.1f} ms", "", "", 1, ""))

    # ---------------- all

    def machine(self):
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
        gtk = subprocess.run(["pkg-config", "--modversion", "gtk+-3.0"], capture_output=True,
                             text=True).stdout.strip()
        return (f"{os.cpu_count()} processors ({cpu}), {mem} MiB memory, Linux {platform.release()}, "
                f"WebKitGTK {webkit}, GTK {gtk}, Xvfb + openbox")

    def markdown(self):
        lines = [f"Machine: {self.machine()}", "",
                 f"Runs per figure: {self.args.runs}, alternating.", "",
                 "| Measure | Median | Min | Max | Runs | Goal |", "|---|---:|---:|---:|---:|---|"]
        for what, med, lo, hi, runs, goal in self.rows:
            lines.append(f"| {what} | {med} | {lo} | {hi} | {runs} | {goal} |")
        if self.notes:
            lines.append("")
            lines.extend(f"- {n}" for n in self.notes)
        return "\n".join(lines) + "\n"

    def run(self):
        self.display = Display(window_manager=True)
        self.env = self.display.env()
        try:
            parts = self.args.only.split(",") if self.args.only else list(PARTS)
            for part in parts:
                began = time.monotonic()
                self.log(f"bench: {part} ...")
                getattr(self, PARTS[part])()
                self.log(f"bench: {part} took {time.monotonic() - began:.0f} s")
        finally:
            self.display.stop()
            self.scratch.remove()
        text = self.markdown()
        print(text)
        if self.args.output:
            with open(self.args.output, "w") as f:
                f.write(text)
        if self.args.chart and self.scale:
            self.write_chart()

    def write_chart(self):
        """The chart, and beside it (FILE.json) the figures it shows, to be a later run's
        --before."""
        with open(self.args.before) as f:
            before = json.load(f)
        after = {"label": "after", "murmel": self.scale["murmel"],
                 "floor": {0: self.scale["floor"], 1000: self.scale["floor"]} if self.scale["floor"] else {}}
        points = lambda side, who: {int(n): ms for n, ms in side.get(who, {}).items()}  # noqa: E731
        series = [{"label": f"murmel, {side['label']}", "who": "murmel", "style": style,
                   "points": points(side, "murmel")} for side, style in ((before, "before"), (after, "after"))]
        series += [{"label": f"floor, {side['label']}", "who": "floor", "style": style,
                    "points": points(side, "floor")} for side, style in ((before, "before"), (after, "after"))]
        with open(self.args.chart, "w") as f:
            f.write(chart_svg([s for s in series if s["points"]]))
        with open(os.path.splitext(self.args.chart)[0] + ".json", "w") as f:
            json.dump({**after, "label": "before",
                       "source": f"make bench of {self.machine()}"}, f, indent=1)


PARTS = {"startup": "startup_pair", "memory": "memory_and_idle", "save": "save", "scale": "history_scale",
         "streaming": "streaming", "rendering": "rendering", "ready": "ready"}
STREAM_ROW = "Streaming a 20 KB answer in 200 events: page work per event"


def streaming_answer(size):
    """Markdown of SIZE characters shaped like the stored answers: text, code blocks, lists."""
    text = ""
    for i in range(size):
        if len(text) >= size:
            break
        text += exchange(i)[1]["parts"][0]["text"] + "\n"
    return text[:size]


def row_of(what, stat, unit, goal="", digits=1):
    med, lo, hi = fmt(stat, unit, digits)
    return (what, med, lo, hi, stat[3] if stat else 0, goal)


def goal_text(stat, test, goal, worst=False, shown=None):
    if stat is None:
        return f"{goal}: no data"
    value = stat[2] if worst else stat[0]
    verdict = "met" if test(value) else "NOT met"
    return f"{goal}: {verdict}" + (f" ({shown})" if shown else "")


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
    Bench(parser.parse_args()).run()


if __name__ == "__main__":
    main()
