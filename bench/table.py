"""The benchmark's table: each figure the median of its runs, with min and max, and whether
its goal is met. A row is (measure, median, min, max, runs, goal)."""
import statistics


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


def row(what, stat, unit, goal="", digits=1):
    med, lo, hi = fmt(stat, unit, digits)
    return (what, med, lo, hi, stat[3] if stat else 0, goal)


def goal_text(stat, test, goal, worst=False, shown=None):
    if stat is None:
        return f"{goal}: no data"
    value = stat[2] if worst else stat[0]
    verdict = "met" if test(value) else "NOT met"
    return f"{goal}: {verdict}" + (f" ({shown})" if shown else "")


def markdown(machine, runs, rows, notes):
    lines = [f"Machine: {machine}", "",
             f"Runs per figure: {runs}, alternating.", "",
             "| Measure | Median | Min | Max | Runs | Goal |", "|---|---:|---:|---:|---:|---|"]
    for what, med, lo, hi, count, goal in rows:
        lines.append(f"| {what} | {med} | {lo} | {hi} | {count} | {goal} |")
    if notes:
        lines.append("")
        lines.extend(f"- {n}" for n in notes)
    return "\n".join(lines) + "\n"
