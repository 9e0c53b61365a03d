#!/usr/bin/python3
"""Runs the shell's update pipeline and the peer command chain in turns and
prints medians of paired ratios (time and peak memory). Both sides put what
they unpacked on disk the same way: the shell in each flush mode, the peer
chain with `sync` of every unpacked file and folder (fsync each, as the
shell's default) or `sync -f` (one syncfs). The shell without any flush is
measured too, so the flush's own cost shows."""
import argparse
import base64
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import chart  # noqa: E402
import report  # noqa: E402


def measured(argv, env=None):
    """(wall seconds, peak RSS in KiB, standard output) of a command, from GNU time."""
    t0 = time.monotonic()
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True, env=env)
    wall = time.monotonic() - t0
    if out.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {out.stderr}")
    return wall, int(out.stderr.strip().splitlines()[-1]), out.stdout


def check_seconds(stdout):
    for line in stdout.splitlines():
        if line.startswith("startup-check-seconds "):
            return float(line.split()[1])
    raise SystemExit("the pipeline did not run the start-up check")


def fresh_install(work, swap):
    folder = os.path.join(work, "opt", "velmora-ft")
    shutil.rmtree(os.path.join(work, "opt"), ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(swap, folder)
    with open(os.path.join(folder, "velmora-desktop"), "w") as f:
        f.write("#!/bin/sh\n")  # the installed version is never run
    return folder


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--work", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--swap", required=True)
    p.add_argument("--endpoint", required=True)
    p.add_argument("--package", required=True)
    p.add_argument("--out", required=True, help="folder for the table and the chart")
    a = p.parse_args()
    with open(os.path.join(a.work, "key.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    base = a.endpoint.rsplit("/", 1)[0]
    peer_script = (
        f"set -e; cd {a.work}; rm -rf peer; mkdir peer; "
        f"curl -s -f -o peer/latest.json {a.endpoint}; "
        f"curl -s -f -o peer/{a.package} {base}/{a.package}; "
        f"curl -s -f -o peer/{a.package}.sig {base}/{a.package}.sig; "
        f"minisign -V -q -p key.pub -m peer/{a.package} -x peer/{a.package}.sig; "
        f"mkdir peer/out; tar -xzf peer/{a.package} -C peer/out"
    )
    peer_flush = {
        "each": "; find peer/out -print0 | xargs -0 sync --",
        "filesystem": "; sync -f peer/out",
    }
    sides = {f"shell-{m}": None for m in ("each", "each-nocheck", "filesystem", "none")}
    sides.update({f"peer-{m}": peer_script + f for m, f in peer_flush.items()})
    times = {k: [] for k in sides}
    mems = {k: [] for k in sides}
    checks = []  # the start-up check's share of each shell-each run
    names = list(sides)
    for r in range(a.rounds + 1):  # the first round warms the caches and is dropped
        order = names if r % 2 == 0 else list(reversed(names))
        for who in order:
            if who.startswith("shell"):
                folder = fresh_install(a.work, a.swap)
                mode = who.split("-")[1]
                extra = ["no-check"] if who.endswith("-nocheck") else []
                t, m, out = measured([a.tool, a.endpoint, pubkey, folder, mode, *extra])
                if r and who == "shell-each":
                    checks.append((check_seconds(out), t))
            else:
                t, m, _ = measured(["/bin/sh", "-c", sides[who]])
            if r:
                times[who].append(t); mems[who].append(m)
    size_kib = os.path.getsize(os.path.join(a.work, "www", a.package)) / 1024
    med = {k: statistics.median(v) for k, v in times.items()}

    medians = {}

    def ratio(x, y):
        rs = [s / p for s, p in zip(times[x], times[y])]
        medians[x, y] = statistics.median(rs)
        return f"{statistics.median(rs):.2f} [{min(rs):.2f}-{max(rs):.2f}]"

    memory = statistics.median(mems["shell-each"]) / size_kib
    shares = [c / t for c, t in checks]
    # What the check adds to the pipeline, round by round: it runs beside the
    # flush, so its own time is not its cost.
    added = [(w - n) / w for w, n in zip(times["shell-each"], times["shell-each-nocheck"])]
    load = os.getloadavg()
    lines = [f"update pipeline, {size_kib / 1024:.0f} MiB package, {a.rounds} rounds (median [min-max]), "
             f"load average at the end {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores"]
    for k in names:
        lines.append(f"  {k}: {med[k]:.2f} s, peak {statistics.median(mems[k]) / 1024:.0f} MiB")
    lines += [
        "  (peer: curl + minisign -V + tar -xzf + sync of the unpacked tree)",
        f"  ratio time shell/peers, fsync of each file on both sides: {ratio('shell-each', 'peer-each')}",
        f"  ratio time shell/peers, one syncfs on both sides: {ratio('shell-filesystem', 'peer-filesystem')}",
        f"  ratio time shell fsync-each / shell syncfs: {ratio('shell-each', 'shell-filesystem')}",
        f"  cost of the flush (fsync each): {med['shell-each'] - med['shell-none']:+.2f} s, "
        f"ratio {ratio('shell-each', 'shell-none')}",
        f"  cost of the flush (syncfs): {med['shell-filesystem'] - med['shell-none']:+.2f} s, "
        f"ratio {ratio('shell-filesystem', 'shell-none')}",
        f"  ratio peak memory shell/package size: {memory:.2f}",
        f"  start-up check of the new version (in shell-each): takes "
        f"{statistics.median(c for c, _ in checks):.3f} s beside the flush "
        f"({statistics.median(shares) * 100:.1f} % of the pipeline's time); adds "
        f"{med['shell-each'] - med['shell-each-nocheck']:+.3f} s, "
        f"{statistics.median(added) * 100:.1f} % [{min(added) * 100:.1f}-{max(added) * 100:.1f}] "
        f"of the pipeline against the same run without it (target < 10 %)",
    ]
    bars = {
        "time / peers\nfsync each on both sides": medians["shell-each", "peer-each"],
        "time / peers\none syncfs on both sides": medians["shell-filesystem", "peer-filesystem"],
        "time\nfsync each / syncfs": medians["shell-each", "shell-filesystem"],
        "peak memory\n/ package size": memory,
        "time the start-up check\nadds / pipeline": statistics.median(added),
    }
    report.publish(a.out, "pipeline", lines, lambda path: chart.ratio_bars(
        path, f"Update pipeline against curl + minisign -V + tar -xzf + sync "
        f"({size_kib / 1024:.0f} MiB package, {a.rounds} rounds)", list(bars), ["shell"],
        {g: {"shell": v} for g, v in bars.items()}, 1.0, "target <= 1.00", "ratio (medians)"))


if __name__ == "__main__":
    main()
