"""Markdown rendering by size: bench/render_bench.mjs (the page's renderer in node), the
largest size of each shape."""
import os
import subprocess

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(ctx):
    modules = os.path.join(ctx.build, "npm", "node_modules")
    out = subprocess.run(["node", os.path.join(HERE, "render_bench.mjs"), modules], capture_output=True, text=True)
    largest = {}
    for line in out.stdout.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[1].isdigit():
            largest[cells[0]] = (int(cells[1]), float(cells[2]), float(cells[3]))
    if out.returncode != 0 or not largest:
        ctx.notes.append(f"Markdown rendering not measured: {out.stderr.strip()[:200]}")
    return [(f"Markdown rendering (node, best of 3), {shape}, {size // 1000} KB ({per_100k:.1f} ms per 100 KB)",
             f"{ms:.1f} ms", "", "", 1, "") for shape, (size, ms, per_100k) in largest.items()]
