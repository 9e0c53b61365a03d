#!/usr/bin/python3
"""Runs the shell's update pipeline and the peer command chain in turns and
prints medians of paired ratios (time and peak memory)."""
import argparse
import base64
import os
import shutil
import statistics
import subprocess
import time


def measured(argv, env=None):
    """(wall seconds, peak RSS in KiB) of a command, from GNU time."""
    t0 = time.monotonic()
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True, env=env)
    wall = time.monotonic() - t0
    if out.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {out.stderr}")
    return wall, int(out.stderr.strip().splitlines()[-1])


def fresh_install(work, swap):
    folder = os.path.join(work, "opt", "velmora-ft")
    shutil.rmtree(os.path.join(work, "opt"), ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(swap, folder)
    with open(os.path.join(folder, "velmora-desktop"), "w") as f:
        f.write("#!/bin/sh\n")
    return folder


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--work", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--swap", required=True)
    p.add_argument("--endpoint", required=True)
    p.add_argument("--package", required=True)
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
    shell_t, shell_m, peer_t, peer_m = [], [], [], []
    for r in range(a.rounds + 1):  # the first round warms the caches and is dropped
        order = ["shell", "peer"] if r % 2 == 0 else ["peer", "shell"]
        for who in order:
            if who == "shell":
                folder = fresh_install(a.work, a.swap)
                t, m = measured([a.tool, a.endpoint, pubkey, folder])
                if r:
                    shell_t.append(t); shell_m.append(m)
            else:
                t, m = measured(["/bin/sh", "-c", peer_script])
                if r:
                    peer_t.append(t); peer_m.append(m)
    size_kib = os.path.getsize(os.path.join(a.work, "www", a.package)) / 1024
    ratios = [s / p for s, p in zip(shell_t, peer_t)]
    print(f"update pipeline, {size_kib / 1024:.0f} MiB package, {a.rounds} rounds (median [min-max])")
    print(f"  shell: {statistics.median(shell_t):.2f} s, peak {statistics.median(shell_m) / 1024:.0f} MiB")
    print(f"  curl + minisign -V + tar -xzf: {statistics.median(peer_t):.2f} s, "
          f"peak of the largest step {statistics.median(peer_m) / 1024:.0f} MiB")
    print(f"  ratio time shell/peers: {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]")
    print(f"  ratio peak memory shell/package size: {statistics.median(shell_m) / size_kib:.2f}")


if __name__ == "__main__":
    main()
