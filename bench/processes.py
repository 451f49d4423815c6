"""What the benchmark reads of running processes, from /proc: their tree, roles, processor
ticks and memory."""
import os
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (field 3, the state, first), or
    None once the process is gone. The name may hold blanks and parentheses, so the fields
    start after its last ")"."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()


def process_tree(root):
    """root and every process that descends from it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(name)
        if fields is not None:
            children.setdefault(int(fields[1]), []).append(int(name))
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
    """KiB of FIELD in the process's memory summary, or None once the process is gone (a
    process that ended has no memory to read, which must not read as none used)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def tree_pss_mib(tree):
    """MiB of PSS summed over the processes of TREE, or None when any of them is gone."""
    values = [pss_kib(p) for p in tree]
    return None if None in values else sum(values) / 1024.0


def anon_by_role(tree, root):
    """MiB of anonymous memory (its proportional share) per process role, or None when any
    process of TREE is gone or there is no web process: such a run measured nothing."""
    out = {}
    for pid in tree:
        kib = pss_kib(pid, "Pss_Anon:")
        if kib is None:
            return None
        r = role(pid, root)
        out[r] = out.get(r, 0.0) + kib / 1024.0
    return out if "web" in out else None


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return 0 if fields is None else int(fields[11]) + int(fields[12])  # utime + stime


def running(pid):
    """False once the process has ended, zombie included. In the benchmark's own process table
    this script is the first process, so the web engine's processes, orphaned when their
    program is killed, become its children and are reaped here."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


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
