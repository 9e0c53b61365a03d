#!/usr/bin/python3
"""Where the shell's window process spends memory beyond the bare window's.

    bench/startup/memory_parts.py --shell BIN --bare BIN --port PORT [--rounds N] [--mode off]

Launches the shell and the bare window on the start-up page (same compositing
setting for both), waits for the frame beacon and a settle, and reads the PSS
of every mapping of each program's own process (WebKit's web and network
processes are left out: they are the same engine in both). Mappings are
grouped into parts; each part's difference is the median over the rounds."""
import argparse
import collections
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import programs  # noqa: E402
import stats  # noqa: E402
from page_server import PageServer  # noqa: E402
from xsession import XSession  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "startup")
# What each mapping belongs to, first match wins.
PARTS = [
    ("update engine: libcurl and what it links",
     r"libcurl|libssl|libcrypto|libgnutls|libnettle|libhogweed|libgmp|libp11-kit|libtasn1|"
     r"libssh2|libldap|liblber|libsasl2|librtmp|libidn2|libpsl|libnghttp2|libbrotli|"
     r"libgssapi|libkrb5|libk5crypto|libcom_err|libkeyutils|libunistring|libzstd"),
    ("update engine: libarchive, libsodium", r"libarchive|libsodium|libacl|liblzma|libbz2"),
    ("the shell's executable and its modules", r"velmora|memfd:"),
    ("malloc heap", r"^\[heap\]$"),
    ("GTK and GDK", r"libgtk-3|libgdk-3"),
    ("GL (Mesa, GLX, EGL)", r"GL|EGL|mesa|dri|LLVM|libgbm|libdrm|xcb-glx|Xxf86vm"),
    ("anonymous memory and shared images", r"^\[anon|^SYSV|^/memfd|^\[stack"),
]


def mapping_pss(pid):
    """PSS in kB of each mapping of a process, by the mapping's name."""
    out, name = collections.Counter(), None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 5)
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                name = os.path.basename(head[5].strip()) if len(head) > 5 else "[anon]"
            elif head[0] == "Pss:":
                out[name] += int(head[1])
    return out


def part_of(name):
    for part, pattern in PARTS:
        if re.search(pattern, name):
            return part
    return "everything else"


def measure(args, desktop, server, work, name, rnd):
    tag = "parts-%d-r%d-%s" % (os.getpid(), rnd, name)
    launch = programs.Launch(name, args.mode, tag, work, desktop.env, server.url(), args.shell,
                             args.bare, os.devnull)
    try:
        t0 = launch.started_ns
        frame = server.beacons.wait_for(lambda b: b["ev"] == "frame" and b["who"] == name
                                        and b["mono_ns"] >= t0, t0 + int(60e9))
        if frame is None:
            raise SystemExit("%s: no frame beacon in 60 s" % name)
        time.sleep(args.settle)
        return mapping_pss(launch.proc.pid)
    finally:
        launch.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--mode", choices=programs.MODES, default="off")
    ap.add_argument("--settle", type=float, default=3.0)
    args = ap.parse_args()
    # The programs start in their own home folders.
    args.shell, args.bare = os.path.abspath(args.shell), os.path.abspath(args.bare)
    work = tempfile.mkdtemp(prefix="bench-parts-")
    desktop = XSession(os.path.join(work, "runtime"))
    server = PageServer(PAGE, args.port)
    desktop.start()
    diffs, totals = collections.defaultdict(list), collections.defaultdict(list)
    named = collections.defaultdict(list)
    try:
        for rnd in range(args.rounds):
            got = {n: measure(args, desktop, server, work, n, rnd) for n in ("shell", "bare")}
            for n in got:
                totals[n].append(sum(got[n].values()) / 1024)
            by_part = {n: collections.Counter() for n in got}
            for n, maps in got.items():
                for name, kb in maps.items():
                    by_part[n][part_of(name)] += kb
            for part in set(by_part["shell"]) | set(by_part["bare"]):
                diffs[part].append((by_part["shell"][part] - by_part["bare"][part]) / 1024)
            for name in set(got["shell"]) | set(got["bare"]):
                named[name].append((got["shell"][name] - got["bare"][name]) / 1024)
    finally:
        server.stop()
        desktop.stop()
    print("window process PSS, %s: %s; %d rounds, medians" % (args.mode, programs.describe(args.mode),
                                                              args.rounds))
    shell, bare = stats.median(totals["shell"]), stats.median(totals["bare"])
    print("shell %.1f MB, bare window %.1f MB: %+.1f MB (%.3fx)" % (shell, bare, shell - bare,
                                                                    shell / bare))
    print("%-52s %8s" % ("part", "MB"))
    for part, values in sorted(diffs.items(), key=lambda kv: -stats.median(kv[1])):
        print("%-52s %+8.2f" % (part, stats.median(values)))
    print("largest single mappings:")
    for name, values in sorted(named.items(), key=lambda kv: -abs(stats.median(kv[1])))[:12]:
        print("  %-50s %+8.2f" % (name, stats.median(values)))


if __name__ == "__main__":
    main()
