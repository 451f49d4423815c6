"""The benchmark's chart: start-up time against history size, murmel beside its floor, as an
SVG of its own (no plotting library: the benchmark must run where only the build's packages are).

A series is {"label": TEXT, "points": {exchanges: ms}, "style": "after" | "before",
"who": "murmel" | "floor"}; before-series are dashed, floor series grey.
"""
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 560, 320
LEFT, RIGHT, TOP, BOTTOM = 60, 180, 20, 45
COLOURS = {"murmel": "#0a84ff", "floor": "#8e8e93"}


def nice_step(span):
    for step in (50, 100, 200, 250, 500, 1000):
        if span / step <= 8:
            return step
    return 2000


def chart_svg(series, max_exchanges=1000):
    top_ms = max([v for s in series for v in s["points"].values()] + [100.0])
    step = nice_step(top_ms)
    top_ms = step * (int(top_ms // step) + 1)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(n):
        return LEFT + plot_w * n / max_exchanges

    def y(ms):
        return TOP + plot_h * (1 - ms / top_ms)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="11">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>']
    for ms in range(0, int(top_ms) + 1, step):
        out.append(f'<line x1="{LEFT}" y1="{y(ms):.1f}" x2="{LEFT + plot_w}" y2="{y(ms):.1f}" stroke="#e5e5ea"/>')
        out.append(f'<text x="{LEFT - 6}" y="{y(ms) + 4:.1f}" text-anchor="end">{ms}</text>')
    for n in range(0, max_exchanges + 1, max_exchanges // 4):
        out.append(f'<text x="{x(n):.1f}" y="{TOP + plot_h + 16}" text-anchor="middle">{n}</text>')
    out.append(f'<line x1="{LEFT}" y1="{TOP + plot_h}" x2="{LEFT + plot_w}" y2="{TOP + plot_h}" stroke="black"/>')
    out.append(f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{TOP + plot_h}" stroke="black"/>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 8}" text-anchor="middle">stored exchanges</text>')
    out.append(f'<text x="14" y="{TOP + plot_h / 2:.1f}" text-anchor="middle" '
               f'transform="rotate(-90 14 {TOP + plot_h / 2:.1f})">start to interactive (ms, median)</text>')
    for i, s in enumerate(series):
        colour = COLOURS.get(s["who"], "black")
        dash = ' stroke-dasharray="5 4"' if s["style"] == "before" else ""
        points = sorted(s["points"].items())
        path = " ".join(f"{x(n):.1f},{y(ms):.1f}" for n, ms in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        for n, ms in points:
            out.append(f'<circle cx="{x(n):.1f}" cy="{y(ms):.1f}" r="2.5" fill="{colour}"/>')
        ly = TOP + 10 + 18 * i
        lx = LEFT + plot_w + 12
        out.append(f'<line x1="{lx}" y1="{ly}" x2="{lx + 24}" y2="{ly}" stroke="{colour}" stroke-width="2"{dash}/>')
        out.append(f'<text x="{lx + 30}" y="{ly + 4}">{escape(s["label"])}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
