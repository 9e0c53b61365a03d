#!/usr/bin/env bash
# Start-up of the shell against a bare WebKitGTK window, surf and
# chromium --app on trading pages served on loopback; see README.md here.
#
#   bench/startup/run.sh [ROUNDS] [--modes default,off] [--programs shell,bare,surf,chromium]
#
# ROUNDS measured rounds (default 7) after one warm-up round. The shell's
# start address is compiled in, so it gets a Release build of its own in
# build/bench-page-PORT; BENCH_PORT (default 47890) picks the port, so two
# worktrees can measure at once. Results go to out/bench/ (BENCH_OUT).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=7
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
port=${BENCH_PORT:-47890}
build=$root/build/bench-page-$port
"$root/bench/lib/build.sh" "$build" "$port"
exec /usr/bin/python3 "$root/bench/startup/startup_bench.py" --rounds "$rounds" --port "$port" \
  --shell "$build/velmora-desktop" --bare "$build/bare-window" --out "${BENCH_OUT:-$root/out/bench}" "$@"
