#!/usr/bin/python3
"""WebKit's own levers for memory, tried on the trading-day page: the bare
WebKitGTK window as it is (the floor), with memory-pressure settings, and with
the smallest cache model, side by side on desktops of their own, fresh
profiles, compositing set the same way for all. Every minute: CPU seconds
spent and PSS at its end over each process tree. Prints each lever's memory
and CPU against the floor in the same minutes.

    bench/tradingday/levers.py --bare BUILD/bare-window [--minutes 6]
        [--limit-mb 300] [--poll-s 10] [--mode off] --out DIR"""
import argparse
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import proctree  # noqa: E402
import programs  # noqa: E402
import stats  # noqa: E402
from page_server import PageServer  # noqa: E402
from xsession import XSession  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tradingday")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bare", required=True)
    ap.add_argument("--minutes", type=int, default=6)
    ap.add_argument("--limit-mb", type=int, default=300)
    ap.add_argument("--poll-s", type=float, default=10.0)
    ap.add_argument("--mode", default="off", choices=programs.MODES)
    ap.add_argument("--port", type=int, default=47895)
    ap.add_argument("--out", required=True)
    ap.add_argument("--levers", default="pressure,docviewer,guard",
                    help="which levers run beside the floor")
    args = ap.parse_args()
    args.bare = os.path.abspath(args.bare)
    variants = {
        "floor": {},
        "pressure": {"BARE_MEMORY_LIMIT_MB": str(args.limit_mb), "BARE_MEMORY_POLL_S": str(args.poll_s)},
        "docviewer": {"BARE_CACHE_MODEL": "document-viewer"},
        # The shell's guard: WebKit's own limit and poll, the page's process
        # ended past the limit.
        "guard": {"BARE_MEMORY_KILL": "1.0"},
    }
    chosen = ["floor"] + [n for n in args.levers.split(",") if n]
    if not set(chosen) <= set(variants):
        raise SystemExit("unknown lever in %s" % args.levers)
    variants = {n: variants[n] for n in chosen}
    work = tempfile.mkdtemp(prefix="levers-bench.")
    server = PageServer(PAGE, args.port)
    desktops, launches, rows = {}, {}, []
    try:
        for name, extra in variants.items():
            desktops[name] = XSession(os.path.join(work, "runtime-" + name)).start()
            env = dict(desktops[name].env, **extra)
            launches[name] = programs.Launch("bare", args.mode, "levers-%d-%s" % (os.getpid(), name),
                                             work, env, server.url(), None, args.bare, os.devnull)
        for name, launch in launches.items():
            if server.beacons.wait_for(lambda b: b["ev"] == "load" and b["mono_ns"] >= launch.started_ns,
                                       time.monotonic_ns() + int(90e9)) is None:
                raise SystemExit("%s did not load the page" % name)
        start = time.monotonic()
        previous = {n: proctree.sample(proctree.pids_of(l.tag, l.proc.pid)) for n, l in launches.items()}
        for minute in range(1, args.minutes + 1):
            time.sleep(max(0.0, start + minute * 60 - time.monotonic()))
            for name, launch in launches.items():
                s = proctree.sample(proctree.pids_of(launch.tag, launch.proc.pid))
                rows.append({"program": name, "minute": minute, "cpu_s": s.cpu_since(previous[name]),
                             "pss_mb": s.pss_kb / 1024, "ok": launch.proc.poll() is None})
                previous[name] = s
            print("minute %d: %s" % (minute, "  ".join("%s %.1f s %.0f MB" % (r["program"], r["cpu_s"], r["pss_mb"])
                                                      for r in rows[-len(launches):])), file=sys.stderr, flush=True)
    finally:
        programs.stop_everything(launches, desktops, server, work)
    at = lambda n, m: next(r for r in rows if r["program"] == n and r["minute"] == m)
    steady = range(2, args.minutes + 1)
    lines = ["levers on the trading-day page: %d minutes side by side, %s; pressure: limit %d MB, "
             "thresholds 1/3 and 1/2, polled every %.0f s; docviewer: WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER; "
             "guard: WebKit's own limit and poll, the process ended past the limit"
             % (args.minutes, programs.describe(args.mode), args.limit_mb, args.poll_s)]
    for name in variants:
        lines.append("%-10s CPU %.2f s/min (median of minutes 2-%d), PSS %.0f MB at minute 1, %.0f MB at %d"
                     % (name, stats.median([at(name, m)["cpu_s"] for m in steady]), args.minutes,
                        at(name, 1)["pss_mb"], at(name, args.minutes)["pss_mb"], args.minutes))
    for name in chosen[1:]:
        cpu = stats.median([at(name, m)["cpu_s"] / at("floor", m)["cpu_s"] for m in steady])
        pss = stats.median([at(name, m)["pss_mb"] / at("floor", m)["pss_mb"] for m in steady])
        lines.append("ratio %s/floor: PSS %.2f, CPU %.2f (paired by minute)" % (name, pss, cpu))
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "levers.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(args.out, "levers.jsonl"), "w") as f:
        f.writelines(json.dumps(r) + "\n" for r in rows)
    print("\n".join(lines))
    return 0 if all(r["ok"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
