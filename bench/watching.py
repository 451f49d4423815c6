"""Watching from outside: a program's window under murmel_xwatch (bench/xwatch.cpp), and the
moment a file in a directory is complete (inotify)."""
import ctypes
import json
import os
import select
import struct
import subprocess
import time

from bench.processes import process_tree, wait_gone


class Watched:
    """One program under murmel_xwatch: started at construction, measured, then stopped."""

    def __init__(self, ctx, command, cwd, height=None, quiet_ms=300, paint=False):
        args = [ctx.xwatch, "--quiet", str(quiet_ms), "--timeout", "60000"]
        if height is not None:
            args += ["--height", str(height)]
        if paint:
            args.append("--paint")  # and wait for the first contentful paint
        self.proc = subprocess.Popen(args + ["--"] + command, cwd=cwd, env=ctx.env, stdin=subprocess.PIPE,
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
