#!/usr/bin/env python3
"""Whole posting runs beside their floors: runs the AllUsers benchmarks (or reads their JSON
output) and draws microseconds per message against users, both kinds of home beside their
floors, into docs/bench_posting.svg, and writes the table of the same figures into README.md
between its two bench_plot markers.

    scripts/bench_plot.py --cpu 5 --repetitions 5     # run pinned to CPU 5, five runs, medians
    scripts/bench_plot.py --json docs/bench_posting.json   # redraw from a saved run

Each case is shown by its repetition with the median ratio of run to floor (the lower middle one
of an even count): its time, its floor and that ratio. Needs only Python's standard library.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE_BEGIN = "<!-- bench_plot: table -->"
TABLE_END = "<!-- bench_plot: end -->"
KINDS = [(0, "unshared", "#1f6fb4"), (2, "networked, journaled", "#d0621a")]
RUNS = [(0, "first posting"), (1, "second run")]
USERS = [1000, 10000, 100000]


def run_benchmark(args):
    exe = os.path.join(args.build, "bench", "bulletix_bench")
    if os.path.exists(os.path.join(args.build, "CMakeCache.txt")):
        # The benchmark and the program it runs as they stand in the sources.
        subprocess.run(["cmake", "--build", args.build, "--target", "bulletix_bench", "-j4"], check=True,
                       stdout=subprocess.DEVNULL)
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not found: build it first (cmake --build {args.build} --target bulletix_bench)")
    cmd = [exe, "--benchmark_filter=^AllUsers/", f"--benchmark_repetitions={args.repetitions}",
           f"--benchmark_out={args.out_json}", "--benchmark_out_format=json"]
    if args.cpu is not None:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    print("running:", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True)
    return args.out_json


def bench_place():
    """Where the benchmark made its homes, and that file system's type."""
    where = os.environ.get("BULLETIX_BENCH_DIR") or tempfile.gettempdir()
    where = os.path.realpath(where)
    kind, best = "?", ""
    try:
        with open("/proc/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[1]
                inside = where == point or where.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return where, kind


def load(path):
    """The cases of a run, keyed (net, second, users): medians of its repetitions."""
    with open(path) as f:
        data = json.load(f)
    samples, failed = {}, {}
    for b in data["benchmarks"]:
        if not b["name"].startswith("AllUsers/") or b.get("run_type", "iteration") != "iteration":
            continue
        key = parse_name(b["run_name"])
        if b.get("error_occurred") or b.get("skipped"):
            failed[key] = b.get("error_message") or b.get("skip_message") or "failed"
            continue
        samples.setdefault(key, []).append(b)
    cases = {}
    for key, runs in samples.items():
        # The repetition whose ratio is the median (the lower middle one of an even count), so
        # that each row's time, floor and ratio belong together.
        middle = statistics.median_low(r["ratio"] for r in runs)
        chosen = next(r for r in runs if r["ratio"] == middle)
        cases[key] = {field: chosen[field] for field in ("us_per_msg", "floor_us_per_msg", "ratio", "messages", "msg_bytes")}
        cases[key]["repetitions"] = len(runs)
    return data.get("context", {}), cases, failed


def parse_name(name):
    parts = dict(p.split(":", 1) for p in name.split("/")[1:] if ":" in p)
    return int(parts["net"]), int(parts["second"]), int(parts["users"])


def number(x):
    return f"{x:,.0f}"


def table(context, cases, failed, cpu, place):
    lines = [
        "| Users | Run | Home | µs per message | Floor, µs per message | Ratio to the floor | Messages | Bytes per message |",
        "|---:|---|---|---:|---:|---:|---:|---:|",
    ]
    for second, run in RUNS:
        for net, home, _ in KINDS:
            floor_kind = "with the lock" if net else "no locks"
            for users in USERS:
                key = (net, second, users)
                if key in cases:
                    c = cases[key]
                    lines.append(f"| {number(users)} | {run} | {home} | {c['us_per_msg']:.1f} | "
                                 f"{c['floor_us_per_msg']:.1f} ({floor_kind}) | {c['ratio']:.1f} | "
                                 f"{number(c['messages'])} | {number(c['msg_bytes'])} |")
                elif key in failed:
                    lines.append(f"| {number(users)} | {run} | {home} | failed: {failed[key]} | | | | |")
    reps = sorted({c["repetitions"] for c in cases.values()}) or [0]
    date = context.get("date", "")[:10]
    load_avg = context.get("load_avg")
    pinned = f"pinned to CPU {cpu}" if cpu is not None else "not pinned"
    note = (f"Measured {date} on {context.get('num_cpus', '?')} cores at {context.get('mhz_per_cpu', '?')} MHz, "
            f"{pinned}, homes in {place[0]} ({place[1]}), each case the run with the median ratio of {'/'.join(map(str, reps))}")
    if load_avg:
        note += f", load average {load_avg[0]:.1f} at the start"
    lines.append("")
    lines.append(note + ".")
    return "\n".join(lines)


def write_readme(path, text):
    with open(path, encoding="utf-8") as f:
        readme = f.read()
    begin, end = readme.find(TABLE_BEGIN), readme.find(TABLE_END)
    if begin < 0 or end < begin:
        sys.exit(f"{path} has no {TABLE_BEGIN} ... {TABLE_END} markers")
    readme = readme[: begin + len(TABLE_BEGIN)] + "\n" + text + "\n" + readme[end:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(readme)


def nice_top(value):
    """The smallest round axis top (1, 2 or 5 times a power of ten, or a multiple) above value."""
    if value <= 0:
        return 1.0, 0.2
    step = 10 ** math.floor(math.log10(value / 5))
    for m in (1, 2, 2.5, 5, 10):
        if value / (step * m) <= 6:
            step *= m
            break
    return step * math.ceil(value / step), step


def svg(cases, failed):
    panel_w, panel_h = 400, 300
    top, left0, gap = 60, 80, 90
    width, height = left0 + 2 * panel_w + gap + 50, 470
    x_lo, x_hi = math.log10(1000), math.log10(100000)
    y_top, y_step = nice_top(max([max(c["us_per_msg"], c["floor_us_per_msg"]) for c in cases.values()] or [1]) * 1.08)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Arial, sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="24" text-anchor="middle" font-size="16" font-weight="bold">'
           'Posting to all users: µs per message beside the bare file work</text>']
    for index, (second, title) in enumerate(RUNS):
        left = left0 + index * (panel_w + gap)

        def px(users):
            return left + (math.log10(users) - x_lo) / (x_hi - x_lo) * panel_w

        def py(us):
            return top + panel_h - us / y_top * panel_h

        subtitle = "every message starts a ring" if second == 0 else "every ring extended"
        out.append(f'<text x="{left + panel_w / 2}" y="{top - 12}" text-anchor="middle" font-size="13">'
                   f'{escape(title.capitalize())} of /L:* ({subtitle})</text>')
        # Grid and axes.
        y = 0.0
        while y <= y_top + 1e-9:
            out.append(f'<line x1="{left}" y1="{py(y):.1f}" x2="{left + panel_w}" y2="{py(y):.1f}" stroke="#e4e4e4"/>')
            out.append(f'<text x="{left - 6}" y="{py(y) + 4:.1f}" text-anchor="end">{y:g}</text>')
            y += y_step
        for decade in (1000, 10000):
            for m in range(2, 10):
                x = px(decade * m)
                out.append(f'<line x1="{x:.1f}" y1="{top + panel_h}" x2="{x:.1f}" y2="{top + panel_h + 4}" stroke="#888"/>')
        for users in USERS:
            x = px(users)
            out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + panel_h + 7}" stroke="#d0d0d0"/>')
            out.append(f'<text x="{x:.1f}" y="{top + panel_h + 21}" text-anchor="middle">{number(users)}</text>')
        out.append(f'<rect x="{left}" y="{top}" width="{panel_w}" height="{panel_h}" fill="none" stroke="#555"/>')
        out.append(f'<text x="{left + panel_w / 2}" y="{top + panel_h + 40}" text-anchor="middle">users (log scale)</text>')
        out.append(f'<text transform="translate({left - 48},{top + panel_h / 2}) rotate(-90)" text-anchor="middle">'
                   'µs per message</text>')
        # Series: each home's run (solid, filled marks, ratio beside) and its floor (dashed).
        for net, _, colour in KINDS:
            points = [(u, cases[(net, second, u)]) for u in USERS if (net, second, u) in cases]
            for field, dash in (("us_per_msg", ""), ("floor_us_per_msg", ' stroke-dasharray="6 4"')):
                if len(points) > 1:
                    path = " ".join(f"{px(u):.1f},{py(c[field]):.1f}" for u, c in points)
                    out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
                for u, c in points:
                    x, y = px(u), py(c[field])
                    if field == "us_per_msg":
                        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4" fill="{colour}"/>')
                        last = u == USERS[-1]  # its label inside the panel
                        out.append(f'<text x="{x - 7 if last else x + 7:.1f}" y="{y - 7:.1f}" fill="{colour}" '
                                   f'font-size="11" stroke="white" stroke-width="3" paint-order="stroke" '
                                   f'text-anchor="{"end" if last else "start"}">{c["ratio"]:.1f}×</text>')
                    else:
                        out.append(f'<rect x="{x - 3.5:.1f}" y="{y - 3.5:.1f}" width="7" height="7" fill="white" '
                                   f'stroke="{colour}" stroke-width="1.5"/>')
        if second == 1:
            out.append(f'<text x="{left + panel_w - 8}" y="{top + 18}" text-anchor="end" font-size="11" fill="#555">'
                       'no second run at 100,000 users: the base holds</text>')
            out.append(f'<text x="{left + panel_w - 8}" y="{top + 32}" text-anchor="end" font-size="11" fill="#555">'
                       'at most 65,534 messages, the first run fills it</text>')
    # Legend.
    lx, ly = left0, top + panel_h + 68
    entries = []
    for net, home, colour in KINDS:
        entries.append((colour, "", f"{home} home: the run", True))
        entries.append((colour, ' stroke-dasharray="6 4"',
                        "its floor, " + ("with the base's lock" if net else "without locks"), False))
    for i, (colour, dash, label, filled) in enumerate(entries):
        x = lx + (i % 2) * 300 + (i // 2) * 0
        y = ly + (i // 2) * 18
        out.append(f'<line x1="{x}" y1="{y}" x2="{x + 30}" y2="{y}" stroke="{colour}" stroke-width="2"{dash}/>')
        if filled:
            out.append(f'<circle cx="{x + 15}" cy="{y}" r="4" fill="{colour}"/>')
        else:
            out.append(f'<rect x="{x + 11.5}" y="{y - 3.5}" width="7" height="7" fill="white" stroke="{colour}" '
                       'stroke-width="1.5"/>')
        out.append(f'<text x="{x + 38}" y="{y + 4}">{escape(label)}</text>')
    out.append(f'<text x="{lx + 600}" y="{ly + 4}">n.n× beside a run: its time over its floor\'s</text>')
    if failed:
        out.append(f'<text x="{lx + 600}" y="{ly + 22}" fill="#b00">failed: '
                   f'{escape(", ".join(f"{u} users net {n} run {s + 1}" for n, s, u in sorted(failed)))}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--json", help="read this benchmark output instead of running the benchmarks")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory (default build)")
    p.add_argument("--cpu", type=int, help="pin the run to this CPU (taskset -c N)")
    p.add_argument("--repetitions", type=int, default=1, help="runs of each case; figures are medians (default 1)")
    p.add_argument("--out-json", default=os.path.join(ROOT, "docs", "bench_posting.json"),
                   help="where the run's JSON output goes (default docs/bench_posting.json)")
    p.add_argument("--svg", default=os.path.join(ROOT, "docs", "bench_posting.svg"), help="the plot written")
    p.add_argument("--readme", default=os.path.join(ROOT, "README.md"),
                   help="the file whose table is replaced (default README.md; '' for none)")
    args = p.parse_args()

    source = args.json or run_benchmark(args)
    context, cases, failed = load(source)
    if not cases:
        sys.exit(f"{source} holds no AllUsers results")
    cpu = args.cpu
    if args.json:
        cpu = context.get("bench_plot_cpu")
    place = tuple(context.get("bench_plot_place") or bench_place())
    if not args.json:
        # Keep what the table's note says with the run itself, for a later redraw.
        with open(source) as f:
            data = json.load(f)
        data["context"]["bench_plot_cpu"] = cpu
        data["context"]["bench_plot_place"] = list(place)
        with open(source, "w") as f:
            json.dump(data, f, indent=2)
            f.write("\n")
    text = table(context, cases, failed, cpu, place)
    with open(args.svg, "w", encoding="utf-8") as f:
        f.write(svg(cases, failed))
    if args.readme:
        write_readme(args.readme, text)
    print(text)
    print(f"wrote {os.path.relpath(args.svg)}" + (f" and the table in {os.path.relpath(args.readme)}" if args.readme else ""),
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
