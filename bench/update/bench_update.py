#!/usr/bin/python3
"""Runs the update benchmark rounds for run.sh. Every program runs as its own
process; wall time and peak RSS come from wait4. Rounds rotate the order of
the programs, and each ratio is taken within a round, then the median."""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chart  # noqa: E402
import report  # noqa: E402


def run(argv, rss_file):
    # /usr/bin/time reports the peak RSS of the program alone; a child forked
    # straight from Python would count Python's pages before the exec.
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv,
                           capture_output=True, text=True)
    wall = time.perf_counter() - start
    if child.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({child.returncode}): {child.stderr.strip()}")
    with open(rss_file) as f:
        rss = int(f.read().split()[-1]) * 1024
    return {"wall": wall, "rss": rss, "out": child.stdout.split()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True, help="folder for the table and the chart")
    args = parser.parse_args()
    w = args.work
    package = os.path.join(w, "package.tar.gz")
    size = os.path.getsize(package)

    server = subprocess.Popen([args.tool, "serve", package], stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    url = f"http://127.0.0.1:{port}/package.tar.gz"
    shm_copy = f"/dev/shm/velmora-bench-{os.getpid()}.tar.gz"
    rss_file = os.path.join(w, "rss.txt")
    programs = {
        "verify": [args.tool, "verify", package, f"{w}/signature.b64", f"{w}/pubkey.b64", "0.3.0"],
        "minisign": ["minisign", "-Vm", package, "-p", f"{w}/key.pub",
                     "-x", f"{w}/package.tar.gz.sig", "-q"],
        "floor": [args.tool, "hash", package],
        "download": [args.tool, "download", url],
        "curl": ["curl", "-s", "-o", "/dev/null", url],
        # The like-for-like peer: curl keeping the bytes in memory too (tmpfs).
        "curl-shm": ["curl", "-s", "-o", shm_copy, url],
    }
    order = list(programs)
    samples = {name: [] for name in programs}
    try:
        for round_no in range(args.rounds + 1):
            rotated = order[round_no % len(order):] + order[:round_no % len(order)]
            results = {}
            for name in rotated:
                results[name] = run(programs[name], rss_file)
                if os.path.exists(shm_copy):
                    os.unlink(shm_copy)
            if round_no == 0:
                continue  # warm-up: page cache, binaries
            for name, result in results.items():
                samples[name].append(result)
    finally:
        server.kill()
        server.wait()
        if os.path.exists(shm_copy):
            os.unlink(shm_copy)

    def med(values):
        return statistics.median(values)

    def ratio(a, b, key="wall"):
        return med([x[key] / y[key] for x, y in zip(samples[a], samples[b])])

    mib = 1024 * 1024
    lines = [f"package {size / mib:.0f} MiB, {args.rounds} rounds (medians)"]
    for name in programs:
        s = samples[name]
        step = f", measured step {med([float(x['out'][0]) for x in s]):.3f} s" if name in (
            "verify", "floor", "download") else ""
        lines.append(f"  {name:9s} wall {med([x['wall'] for x in s]):.3f} s, "
                     f"peak RSS {med([x['rss'] for x in s]) / mib:.1f} MiB{step}")
    in_process = med([float(v["out"][0]) / float(f["out"][0])
                      for v, f in zip(samples["verify"], samples["floor"])])
    download_rss = med([x["rss"] / size for x in samples["download"]])
    lines += [
        "ratios (paired per round, median):",
        f"  verify / minisign -Vm   time {ratio('verify', 'minisign'):.3f}  "
        f"peak RSS {ratio('verify', 'minisign', 'rss'):.2f}",
        f"  verify / BLAKE2b floor  time {ratio('verify', 'floor'):.3f}  "
        f"peak RSS {ratio('verify', 'floor', 'rss'):.3f}  "
        f"(in-process step {in_process:.3f})",
        f"  download / curl -o /dev/null        time {ratio('download', 'curl'):.3f}  "
        f"peak RSS / package size {download_rss:.3f}",
        f"  download / curl -o /dev/shm (tmpfs) time {ratio('download', 'curl-shm'):.3f}",
    ]
    # A log scale: minisign streams the file, so its peak memory is a
    # hundredth of ours while the other ratios lie within a few times 1.
    bars = {
        "verify\n/ minisign -Vm": {"time": ratio("verify", "minisign"),
                                   "peak RSS": ratio("verify", "minisign", "rss")},
        "verify\n/ BLAKE2b floor": {"time": ratio("verify", "floor"),
                                    "peak RSS": ratio("verify", "floor", "rss")},
        "download\n/ curl -o /dev/null": {"time": ratio("download", "curl")},
        "download\n/ curl -o /dev/shm": {"time": ratio("download", "curl-shm")},
        "download\n/ package size": {"peak RSS": download_rss},
    }
    report.publish(args.out, "update", lines, lambda path: chart.ratio_bars(
        path, f"Updater: verify and download against minisign, BLAKE2b and curl "
        f"({size / mib:.0f} MiB package, {args.rounds} rounds)", list(bars), ["time", "peak RSS"],
        bars, 1.0, "target <= 1.00", "ratio (median of paired rounds, log scale)", log=True))


if __name__ == "__main__":
    main()
