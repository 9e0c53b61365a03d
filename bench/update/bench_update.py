#!/usr/bin/python3
"""Runs the update benchmark rounds for run.sh. Every program runs as its own
process; wall time and peak RSS come from wait4. Rounds rotate the order of
the programs, and each ratio is taken within a round, then the median."""
import argparse
import os
import statistics
import subprocess
import time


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
    print(f"package {size / mib:.0f} MiB, {args.rounds} rounds (medians)")
    for name in programs:
        s = samples[name]
        step = f", measured step {med([float(x['out'][0]) for x in s]):.3f} s" if name in (
            "verify", "floor", "download") else ""
        print(f"  {name:9s} wall {med([x['wall'] for x in s]):.3f} s, "
              f"peak RSS {med([x['rss'] for x in s]) / mib:.1f} MiB{step}")
    in_process = med([float(v["out"][0]) / float(f["out"][0])
                      for v, f in zip(samples["verify"], samples["floor"])])
    print("ratios (paired per round, median):")
    print(f"  verify / minisign -Vm   time {ratio('verify', 'minisign'):.3f}  "
          f"peak RSS {ratio('verify', 'minisign', 'rss'):.2f}")
    print(f"  verify / BLAKE2b floor  time {ratio('verify', 'floor'):.3f}  "
          f"peak RSS {ratio('verify', 'floor', 'rss'):.3f}  "
          f"(in-process step {in_process:.3f})")
    print(f"  download / curl -o /dev/null        time {ratio('download', 'curl'):.3f}  "
          f"peak RSS / package size {med([x['rss'] / size for x in samples['download']]):.3f}")
    print(f"  download / curl -o /dev/shm (tmpfs) time {ratio('download', 'curl-shm'):.3f}")


if __name__ == "__main__":
    main()
