#!/usr/bin/env bash
# A trading day: the shell, a bare WebKitGTK window and chromium --app side by
# side for BENCH_MINUTES (default 10) on a page updating ten times a second;
# CPU per minute, PSS over time, CPU minimised. See README.md here.
#
#   bench/tradingday/run.sh [--mode off|default] [--programs shell,bare,chromium]
#
# --mode off (the default) paints the same way in every program: WebKit's
# compositing off, chromium --disable-gpu. BENCH_PORT as in bench/startup.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
port=${BENCH_PORT:-47890}
build=$root/build/bench-page-$port
"$root/bench/lib/build.sh" "$build" "$port"
exec /usr/bin/python3 "$root/bench/tradingday/tradingday_bench.py" --minutes "${BENCH_MINUTES:-10}" \
  --port "$port" --shell "$build/velmora-desktop" --bare "$build/bare-window" \
  --out "${BENCH_OUT:-$root/out/bench}" "$@"
