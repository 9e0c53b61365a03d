#!/usr/bin/python3
"""Start-up of the shell against a bare WebKitGTK window, surf and
chromium --app on three kinds of trading page, served on loopback:

  own      2000 rows built by a script at the end of the body, as before
  settled  the same rows built by a deferred script, with a filter field:
           nothing of the page's own is left between DOMContentLoaded and
           load, so whatever comes between them is the program's
  light    four rows and no script of its own: the page's work cannot hide
           the program's start-up

Rounds are interleaved: every round launches each program under each
compositing setting once, in an order that rotates from round to round, and
the first round is a discarded warm-up. For every launch:

  load ms    exec -> the page's `load` beacon reaches the server
  frame ms   exec -> the beacon sent once the first frame after load is painted
  page dcl / page load / page frame
             the page's own clock (ms from navigation start):
             DOMContentLoaded, loadEventStart, the first frame after load
  load-dcl   page load - page dcl: what holds the load event back once
             the document is parsed
  nav ms     exec -> navigation start (wall clocks of two processes: indicative)
  PSS/RSS MB, CPU s, procs
             summed over the program's whole process tree (web and network
             processes included), `--settle` s after the frame beacon

Ratios are medians of per-round ratios, each printed with the page and the
setting both sides ran under, beside each program's load-dcl. The run ends
with one "over: ..." line for each figure past its bound (BOUNDS)."""
import argparse
import json
import os
import shutil
import signal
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

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages")
PAGES = {"own": os.path.join(PAGES_DIR, "startup"),
         "settled": os.path.join(PAGES_DIR, "startup-settled"),
         "light": os.path.join(PAGES_DIR, "startup-light")}
FIGURES = [("load_ms", "load ms", "%.0f"), ("frame_ms", "frame ms", "%.0f"),
           ("dcl", "page dcl", "%.0f"), ("page_load", "page load", "%.0f"),
           ("page_frame", "page frame", "%.0f"), ("gap", "load-dcl", "%.0f"),
           ("nav_ms", "nav ms", "%.0f"),
           ("pss_mb", "PSS MB", "%.1f"), ("rss_mb", "RSS MB", "%.1f"),
           ("cpu_s", "CPU s", "%.2f"), ("procs", "procs", "%.0f")]
RATIOS = [("shell", "bare"), ("surf", "bare"), ("shell", "chromium")]
RATIO_FIGURES = ["load_ms", "frame_ms", "pss_mb", "cpu_s"]
# The shell against the bare window, on every page and setting: load at most
# the bare window's, and load-dcl at most 20 ms above the bare window's.
LOAD_BOUND = 1.00
GAP_BOUND_MS = 20.0


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def measure(args, desktop, server, work, page, name, mode, rnd):
    tag = "startup-%d-r%d-%s-%s-%s" % (os.getpid(), rnd, page, name, mode)
    result = {"program": name, "page_kind": page, "mode": mode, "round": rnd, "ok": False}
    server.serve(PAGES[page])
    launch = programs.Launch(name, mode, tag, work, desktop.env, server.url(), args.shell,
                             args.bare, os.path.join(args.logs, tag + ".log"))
    try:
        t0 = launch.started_ns
        deadline = t0 + int(args.timeout * 1e9)
        load = server.beacons.wait_for(lambda b: b["ev"] == "load" and b["who"] == name and b["mono_ns"] >= t0,
                                       deadline)
        if load is None:
            result["error"] = "no load beacon in %.0f s (exit status %s)" % (args.timeout,
                                                                             launch.proc.poll())
            return result
        frame = server.beacons.wait_for(
            lambda b: b["ev"] == "frame" and b["page"] == load["page"], deadline)
        if frame is None:
            result["error"] = "no frame beacon after load"
            return result
        body, frame_body = load["body"], frame["body"]
        nav = body.get("nav") or {}
        result.update({
            "load_ms": (load["mono_ns"] - t0) / 1e6,
            "frame_ms": (frame["mono_ns"] - t0) / 1e6,
            "nav_ms": body["timeOrigin"] - launch.started_wall_ms if body.get("timeOrigin") else None,
            "dcl": nav.get("dcl"),
            "page_load": nav.get("load"),
            "page_frame": (frame_body.get("extra") or {}).get("frame"),
        })
        if result["dcl"] is not None and result["page_load"] is not None:
            result["gap"] = result["page_load"] - result["dcl"]
        time.sleep(max(0.0, (frame["mono_ns"] + args.settle * 1e9 - time.monotonic_ns()) / 1e9))
        s = proctree.sample(proctree.pids_of(tag, launch.proc.pid))
        result.update({"pss_mb": s.pss_kb / 1024, "rss_mb": s.rss_kb / 1024, "cpu_s": s.cpu_s,
                       "procs": s.procs, "ok": True})
        return result
    finally:
        result["stopped_clean"] = launch.stop()


def summarize(args, rows, stamp, load_start, load_end):
    lines = ["start-up benchmark %s: %d rounds (+%d warm-up), interleaved, fresh profile per "
             "launch, settle %.1f s, screen %s, pages on loopback"
             % (stamp, args.rounds, args.warmup, args.settle, args.screen),
             "median [min-max]; load/frame: exec -> beacon at the server; page *: the page's "
             "own clock from navigation start; memory and CPU over the whole process tree"]
    width = max(len(n) for n in args.programs) + 2
    settings = [(page, mode) for page in args.pages for mode in args.modes]
    for page, mode in settings:
        lines.append("")
        lines.append("page %s, setting %s: %s" % (page, mode, programs.describe(mode)))
        lines.append("%-*s %3s  " % (width, "program", "ok")
                     + " ".join("%-20s" % label for _, label, _ in FIGURES))
        for name in args.programs:
            tried = [r for r in rows if (r["program"], r["page_kind"], r["mode"]) == (name, page, mode)]
            ok = [r for r in tried if r["ok"]]
            cells = " ".join("%-20s" % stats.spread([r.get(k) for r in ok], fmt)
                             for k, _, fmt in FIGURES)
            lines.append("%-*s %3s  %s" % (width, name, "%d/%d" % (len(ok), len(tried)), cells))
    lines.append("")
    ratios, intervals, gaps, gap_differences = {}, {}, {}, {}
    for page, mode in settings:
        measured = [r for r in rows if r["page_kind"] == page and r["mode"] == mode and r["ok"]]
        for name in args.programs:
            gaps[(name, page, mode)] = stats.median(
                [r["gap"] for r in measured if r["program"] == name and r.get("gap") is not None])
        differences = stats.paired_differences(measured, "shell", "bare", "gap")
        gap_differences[(page, mode)] = stats.median(differences)
        for a, b in RATIOS:
            if a not in args.programs or b not in args.programs:
                continue
            cells = []
            for key in RATIO_FIGURES:
                values = stats.paired_ratios(measured, a, b, key)
                ratios[(a, b, page, mode, key)] = stats.median(values)
                if key == "load_ms":
                    intervals[(a, b, page, mode)] = stats.median_interval(values)
                cells.append("%s %s" % (key.split("_")[0], stats.spread(values, "%.2f")))
            line = ("ratio %s/%s [%s, %s]: %s; load-dcl ms %s %s / %s %s"
                    % (a, b, page, mode, "; ".join(cells), a,
                       _ms(gaps[(a, page, mode)]), b, _ms(gaps[(b, page, mode)])))
            if (a, b) == ("shell", "bare") and differences:
                line += ", paired difference %s" % stats.spread(differences, "%+.0f")
            interval = intervals[(a, b, page, mode)]
            if interval:
                line += "; load's median lies in %s (95 %%)" % _interval(interval)
            lines.append(line)
    for r in rows:
        if not r["ok"]:
            lines.append("FAILED %s [%s, %s] round %d: %s" % (r["program"], r["page_kind"],
                                                              r["mode"], r["round"], r.get("error")))
    lines.append("load average %.2f at start, %.2f at end (%d cores)"
                 % (load_start, load_end, os.cpu_count()))
    return lines, ratios, over_bounds(settings, ratios, intervals, gap_differences)


def _ms(value):
    return "-" if value is None else "%.0f" % value


def _interval(interval):
    return "%.2f-%.2f" % interval


def over_bounds(settings, ratios, intervals, gap_differences):
    """One line for each figure past its bound: the shell against the bare
    window, page by page and setting by setting. Both are judged round by
    round, as every ratio is: load-dcl falls into one of two clusters ~50 ms
    apart at random in every WebKit program, so the difference of two medians
    swings by that much between runs, while launches of the same round share
    the machine's state. The load line also says where the run puts the true
    median, so a figure over its bound by less than the run can tell apart
    reads as such."""
    over = []
    for page, mode in settings:
        load = ratios.get(("shell", "bare", page, mode, "load_ms"))
        if load is not None and load > LOAD_BOUND:
            line = ("over: start-up load shell/bare [%s, %s] %.2f > %.2f"
                    % (page, mode, load, LOAD_BOUND))
            interval = intervals.get(("shell", "bare", page, mode))
            if interval:
                line += " (its median lies in %s, 95 %%%s)" % (
                    _interval(interval), ": within the run's spread" if interval[0] <= LOAD_BOUND
                    else "")
            over.append(line)
        difference = gap_differences.get((page, mode))
        if difference is not None and difference > GAP_BOUND_MS:
            over.append("over: start-up load-dcl shell - bare [%s, %s] %.0f ms > %.0f ms"
                        % (page, mode, difference, GAP_BOUND_MS))
    return over


def draw(args, ratios, path):
    groups = [("load_ms", "load"), ("frame_ms", "first frame"), ("pss_mb", "PSS"),
              ("cpu_s", "CPU")]
    pairs = (("shell", "bare"), ("shell", "chromium"))
    series = ["%s/%s [%s, %s]" % (a, b, page, mode) for a, b in pairs for page in args.pages
              for mode in args.modes]
    values = {}
    for key, label in groups:
        values[label] = {}
        for a, b in pairs:
            for page in args.pages:
                for mode in args.modes:
                    values[label]["%s/%s [%s, %s]" % (a, b, page, mode)] = ratios.get(
                        (a, b, page, mode, key))
    return chart.ratio_bars(path, "Start-up: the shell against a bare WebKitGTK window and "
                            "chromium --app (%d rounds)" % args.rounds, [g[1] for g in groups],
                            series, values, LOAD_BOUND, "target: shell <= 1.00x bare window")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shell", required=True, help="the shell built for this page's port")
    ap.add_argument("--bare", required=True, help="the built bare window")
    ap.add_argument("--port", type=int, required=True, help="the port compiled into the shell")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--modes", default="default,off", help="compositing settings: default,off")
    ap.add_argument("--programs", default="shell,bare,surf,chromium")
    ap.add_argument("--pages", default="own,settled,light",
                    help="kinds of page: own,settled,light")
    ap.add_argument("--settle", type=float, default=2.0, help="s after the frame before sampling")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--screen", default="1280x800x24")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    args.modes = [m for m in args.modes.split(",") if m]
    args.programs = [p for p in args.programs.split(",") if p]
    args.pages = [p for p in args.pages.split(",") if p]
    for p in args.pages:
        if p not in PAGES:
            raise SystemExit("unknown page %r (own, settled, light)" % p)
    args.shell, args.bare = os.path.abspath(args.shell), os.path.abspath(args.bare)
    for m in args.modes:
        if m not in programs.MODES:
            raise SystemExit("unknown setting %r (default, off)" % m)
    programs.available(args.programs)
    # A stopped run still ends what it started (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))

    stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    os.makedirs(args.out, exist_ok=True)
    args.logs = os.path.join(args.out, "startup-%s-logs" % stamp)
    os.makedirs(args.logs)
    work = tempfile.mkdtemp(prefix="startup-bench.")
    server = PageServer(PAGES[args.pages[0]], args.port)
    desktop = XSession(os.path.join(work, "runtime"), args.screen,
                       os.path.join(args.logs, "desktop.log"))
    rows = []
    load_start = os.getloadavg()[0]
    try:
        desktop.start()
        combos = [(page, name, mode) for page in args.pages for mode in args.modes
                  for name in args.programs]
        with open(os.path.join(args.out, "startup-%s.jsonl" % stamp), "w") as raw:
            for rnd in range(args.warmup + args.rounds):
                k = rnd % len(combos)
                for page, name, mode in combos[k:] + combos[:k]:
                    r = measure(args, desktop, server, work, page, name, mode, rnd)
                    r["warmup"] = rnd < args.warmup
                    raw.write(json.dumps(r) + "\n")
                    raw.flush()
                    log("  round %d%s %-8s [%-7s %-7s] %s" % (
                        rnd, " (warm-up)" if r["warmup"] else "", name, page, mode,
                        "load %(load_ms)5.0f ms frame %(frame_ms)5.0f ms PSS %(pss_mb)5.1f MB" % r
                        if r["ok"] else "FAILED: " + r.get("error", "")))
                    if not r["warmup"]:
                        rows.append(r)
                    time.sleep(1.0)
    finally:
        desktop.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    lines, ratios, over = summarize(args, rows, stamp, load_start, os.getloadavg()[0])
    text_path = os.path.join(args.out, "startup-%s.txt" % stamp)
    try:
        svg = draw(args, ratios, os.path.join(args.out, "startup-%s.png" % stamp))
    except OSError as e:  # the figures stand without their chart
        svg = None
        lines.append("chart not drawn: %s" % e)
    lines.append("table: %s" % text_path)
    lines.append("chart: %s" % (svg or "none (no ratio with the shell to draw)"))
    lines.extend(over)
    with open(text_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0 if all(r["ok"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
