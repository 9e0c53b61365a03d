#!/usr/bin/python3
"""A trading day: the shell, a bare WebKitGTK window and chromium --app kept
open side by side, each on a virtual desktop of its own and in a fresh
profile, on a page that rewrites 320 price cells and redraws a chart ten
times a second. Every minute, for each program's whole process tree: the CPU
seconds spent in that minute and the PSS at its end. The windows are
minimised for the last minutes.

Targets: the shell's CPU <= 1.00x the bare window's and <= 0.5x chromium's
(visible minutes, paired minute by minute); its PSS grows <= 5 % from the
first minute to the last; minimised, it spends <= 0.2x its visible CPU."""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chart  # noqa: E402
import proctree  # noqa: E402
import programs  # noqa: E402
import stats  # noqa: E402
from page_server import PageServer  # noqa: E402
from xsession import XSession  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tradingday")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def minimise(desktop):
    """Minimises every visible window of a desktop; their ids."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=desktop.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
    windows = found.stdout.decode().split()
    for w in windows:
        subprocess.run(["xdotool", "windowminimize", w], env=desktop.env, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return windows


def hidden_minutes(minutes):
    return 2 if minutes >= 5 else 1


SETTLE_MINUTES = 10  # a long day's growth is read after the page and caches settle


def hourly_growth(rows, program, first, last, key="pss_mb", part=None):
    """PSS at the first minute and every hour after it, and the growth in % of
    the first figure per hour, from a least-squares line over every minute in
    between (one minute's noise does not move it the way two end points do)."""
    def value(r):
        return r.get(key) if part is None else r.get("pss_mb_by_process", {}).get(part)
    points = [(r["minute"], value(r)) for r in rows if r["program"] == program and r.get("ok")
              and first <= r["minute"] <= last and value(r) is not None]
    if len(points) < 2:
        return None, None
    mx = sum(m for m, _ in points) / len(points)
    my = sum(v for _, v in points) / len(points)
    slope = (sum((m - mx) * (v - my) for m, v in points)
             / sum((m - mx) ** 2 for m, _ in points))  # MB per minute
    base = next(v for m, v in points if m == min(m for m, _ in points))
    marks = {m: v for m, v in points if (m - first) % 60 == 0 or m == last}
    return marks, slope * 60 / base * 100 if base else None


def summarize(args, rows, stamp, load_start, load_end):
    n, hidden = args.minutes, hidden_minutes(args.minutes)
    visible = [m for m in range(1, n - hidden + 1)]
    # The first minute carries the start-up's tail; leave it out when there
    # are others.
    steady = visible[1:] or visible
    at = lambda name, m: next((r for r in rows if r["program"] == name and r["minute"] == m), {})
    lines = ["trading day %s: %d minutes side by side (last %d minimised), %s, fresh profile "
             "each, one virtual desktop %s each, 320 cells + chart redrawn every 100 ms"
             % (stamp, n, hidden, programs.describe(args.mode), args.screen),
             "per minute: CPU s spent in that minute / PSS MB at its end, summed over the "
             "program's process tree"]
    lines.append("minute   " + "".join("%-22s" % p for p in args.programs))
    for m in range(1, n + 1):
        lines.append("%3d %-4s " % (m, "min" if m > n - hidden else "") + "".join(
            "%-22s" % ("%.2f s / %.0f MB" % (at(p, m)["cpu_s"], at(p, m)["pss_mb"])
                       if at(p, m).get("ok") else "-") for p in args.programs))
    lines.append("")
    figures = {}
    for p in args.programs:
        cpu_visible = stats.median([at(p, m)["cpu_s"] for m in steady if at(p, m).get("ok")])
        cpu_hidden = stats.median([at(p, m)["cpu_s"] for m in range(n - hidden + 1, n + 1)
                                   if at(p, m).get("ok")])
        pss = {m: at(p, m).get("pss_mb") for m in (1, max(1, n // 2), n)}
        figures[p] = {"cpu_visible": cpu_visible, "cpu_hidden": cpu_hidden, "pss": pss}
        growth = (pss[n] / pss[1] - 1) * 100 if pss[1] and pss[n] else None
        figures[p]["growth"] = growth
        uss = [at(p, m).get("uss_mb") for m in (1, n)]
        uss_growth = (uss[1] / uss[0] - 1) * 100 if all(uss) else None
        lines.append("%-9s CPU s/min visible %s, minimised %s; PSS MB at minutes %s: %s; growth "
                     "1->%d %s (private memory %s)"
                     % (p, fmt(cpu_visible, "%.2f"), fmt(cpu_hidden, "%.2f"),
                        ",".join(str(m) for m in pss),
                        " ".join(fmt(v, "%.0f") for v in pss.values()), n,
                        fmt(growth, "%+.1f %%"), fmt(uss_growth, "%+.1f %%")))
        names = sorted({k for m in steady for k in at(p, m).get("cpu_by_process", {})})
        split = {k: stats.median([at(p, m).get("cpu_by_process", {}).get(k, 0) for m in steady])
                 for k in names}
        lines.append("%-9s   where the visible CPU goes (s/min): %s" % ("", ", ".join(
            "%s %.2f" % (k, v) for k, v in sorted(split.items(), key=lambda kv: -kv[1]) if v)))
    long_day = n - hidden >= SETTLE_MINUTES + 60
    if long_day:
        last = n - hidden
        lines.append("")
        lines.append("after the first %d minutes (minutes %d-%d, visible): PSS MB every hour, and "
                     "growth per hour (least squares over every minute, in %% of minute %d's)"
                     % (SETTLE_MINUTES, SETTLE_MINUTES, last, SETTLE_MINUTES))
        for p in args.programs:
            marks, per_hour = hourly_growth(rows, p, SETTLE_MINUTES, last)
            _, private_per_hour = hourly_growth(rows, p, SETTLE_MINUTES, last, key="uss_mb")
            figures[p]["per_hour"] = per_hour
            parts = sorted({k for r in rows if r["program"] == p
                            for k in r.get("pss_mb_by_process", {})})
            split = []
            for part in parts:
                part_marks, part_growth = hourly_growth(rows, p, SETTLE_MINUTES, last, part=part)
                if part_marks:
                    first_mb, last_mb = part_marks[min(part_marks)], part_marks[max(part_marks)]
                    split.append("%s %.0f->%.0f MB" % (part, first_mb, last_mb))
            lines.append("%-9s %s; %s per hour (private memory %s per hour); by process: %s"
                         % (p, ", ".join("min %d %.0f" % kv for kv in sorted((marks or {}).items())),
                            fmt(per_hour, "%+.2f %%"), fmt(private_per_hour, "%+.2f %%"),
                            ", ".join(split) or "-"))
    lines.append("")
    verdicts = []

    def target(label, value, limit):
        ok = value is not None and value <= limit
        verdicts.append(ok)
        lines.append("%-48s %-8s target <= %-6s %s [%s]" % (label, fmt(value, "%.2f"), limit,
                                                            "met" if ok else "MISSED", args.mode))

    if "shell" in args.programs:
        for peer, limit in (("bare", 1.00), ("chromium", 0.5)):
            if peer in args.programs:
                per_minute = stats.paired_ratios(
                    [r for r in rows if r.get("ok") and r["minute"] in steady], "shell", peer,
                    "cpu_s", pair_on="minute")
                target("CPU shell/%s (median of visible minutes)" % peer,
                       stats.median(per_minute), limit)
        s = figures["shell"]
        target("PSS growth shell minute 1->%d (fraction)" % n,
               None if s["growth"] is None else s["growth"] / 100, 0.05)
        if long_day:
            target("PSS growth per hour, shell, after minute %d (%%)" % SETTLE_MINUTES,
                   s.get("per_hour"), 2.0)
            if "bare" in args.programs and s.get("per_hour") is not None \
                    and figures["bare"].get("per_hour") is not None:
                target("PSS growth per hour, shell minus bare (points)",
                       s["per_hour"] - figures["bare"]["per_hour"], 0.0)
        target("CPU shell minimised/visible",
               s["cpu_hidden"] / s["cpu_visible"] if s["cpu_visible"] else None, 0.2)
    lines.append("load average %.2f at start, %.2f at end (%d cores; other work on the machine "
                 "counts against every program alike)" % (load_start, load_end, os.cpu_count()))
    return lines, figures, all(verdicts)


def fmt(value, f):
    return "-" if value is None else f % value


def draw(args, rows, path):
    series = args.programs
    cpu = {p: [(r["minute"], r["cpu_s"]) for r in rows if r["program"] == p and r.get("ok")]
           for p in series}
    pss = {p: [(r["minute"], r["pss_mb"]) for r in rows if r["program"] == p and r.get("ok")]
           for p in series}
    hidden_from = args.minutes - hidden_minutes(args.minutes) + 0.5
    return chart.timeline(path, "Trading day: %d minutes side by side [%s]" % (args.minutes,
                                                                          args.mode),
                          [("CPU s per minute", cpu), ("PSS MB", pss)], hidden_from,
                          "minimised")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--port", type=int, required=True, help="the port compiled into the shell")
    ap.add_argument("--minutes", type=int, default=10)
    ap.add_argument("--mode", default="off", choices=programs.MODES)
    ap.add_argument("--programs", default="shell,bare,chromium")
    ap.add_argument("--screen", default="1280x800x24")
    ap.add_argument("--out", required=True)
    ap.add_argument("--summarize", metavar="JSONL",
                    help="print the summary of an earlier run's rows and run nothing")
    args = ap.parse_args()
    args.programs = [p for p in args.programs.split(",") if p]
    if args.summarize:
        with open(args.summarize) as f:
            rows = [json.loads(line) for line in f]
        lines, _, _ = summarize(args, rows, os.path.basename(args.summarize), 0.0, 0.0)
        print("\n".join(lines[:-1]))  # the load line belongs to the run itself
        print("chart: %s" % draw(args, rows, os.path.join(
            args.out, os.path.basename(args.summarize)[:-len(".jsonl")] + ".png")))
        return 0
    args.shell, args.bare = os.path.abspath(args.shell), os.path.abspath(args.bare)
    if args.minutes < 2:
        raise SystemExit("at least 2 minutes: one visible, one minimised")
    programs.available(args.programs)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))

    stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    os.makedirs(args.out, exist_ok=True)
    logs = os.path.join(args.out, "tradingday-%s-logs" % stamp)
    os.makedirs(logs)
    work = tempfile.mkdtemp(prefix="tradingday-bench.")
    server = PageServer(PAGE, args.port)
    desktops, launches, rows = {}, {}, []
    load_start = os.getloadavg()[0]
    try:
        for p in args.programs:
            desktops[p] = XSession(os.path.join(work, "runtime-" + p), args.screen,
                                   os.path.join(logs, "desktop-%s.log" % p)).start()
        for p in args.programs:
            tag = "tradingday-%d-%s" % (os.getpid(), p)
            launches[p] = programs.Launch(p, args.mode, tag, work, desktops[p].env, server.url(),
                                          args.shell, args.bare, os.path.join(logs, tag + ".log"))
        for p, launch in launches.items():
            loaded = server.beacons.wait_for(
                lambda b: b["ev"] == "load" and b["who"] == p and b["mono_ns"] >= launch.started_ns,
                time.monotonic_ns() + int(90e9))
            if loaded is None:
                raise SystemExit("%s did not load the page (exit status %s)"
                                 % (p, launch.proc.poll()))
        log("tradingday: all %d programs loaded; %d minutes" % (len(launches), args.minutes))
        start = time.monotonic()
        previous = {p: proctree.sample(proctree.pids_of(l.tag, l.proc.pid))
                    for p, l in launches.items()}
        hide_at = args.minutes - hidden_minutes(args.minutes) + 1
        with open(os.path.join(args.out, "tradingday-%s.jsonl" % stamp), "w") as raw:
            for minute in range(1, args.minutes + 1):
                if minute == hide_at:
                    for p in args.programs:
                        log("tradingday: minimised %s: windows %s" % (p, minimise(desktops[p])))
                time.sleep(max(0.0, start + minute * 60 - time.monotonic()))
                for p, launch in launches.items():
                    row = {"program": p, "minute": minute, "minimised": minute >= hide_at,
                           "ok": False}
                    if launch.proc.poll() is None:
                        s = proctree.sample(proctree.pids_of(launch.tag, launch.proc.pid))
                        row.update({"cpu_s": s.cpu_since(previous[p]), "pss_mb": s.pss_kb / 1024,
                                    "uss_mb": s.uss_kb / 1024, "rss_mb": s.rss_kb / 1024,
                                    "procs": s.procs, "ok": True,
                                    "cpu_by_process": s.cpu_by_name_since(previous[p]),
                                    "pss_mb_by_process": {k: v / 1024 for k, v in
                                                          s.pss_by_name.items()}})
                        previous[p] = s
                    else:
                        row["error"] = "exited with %s" % launch.proc.returncode
                    rows.append(row)
                    raw.write(json.dumps(row) + "\n")
                    raw.flush()
                log("tradingday: minute %d: %s" % (minute, "  ".join(
                    "%s %.2f s %.0f MB" % (r["program"], r["cpu_s"], r["pss_mb"])
                    for r in rows[-len(launches):] if r["ok"])))
    finally:
        programs.stop_everything(launches, desktops, server, work)
    lines, _, _ = summarize(args, rows, stamp, load_start, os.getloadavg()[0])
    text_path = os.path.join(args.out, "tradingday-%s.txt" % stamp)
    svg = draw(args, rows, os.path.join(args.out, "tradingday-%s.png" % stamp))
    lines.append("table: %s" % text_path)
    lines.append("chart: %s" % svg)
    with open(text_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0 if all(r.get("ok") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
