#!/usr/bin/env bash
# Start to first frame and memory of the shell against a bare WebKitGTK
# window, surf and chromium --app on the same local page, interleaved rounds.
# Usage: bench/startup/run.sh [ROUNDS] [extra options for the harness]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
harness=${VELMORA_BENCH_HARNESS:-$root/../shared/bench}
port=47890
rounds=${1:-7}
shift || true

cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_PLATFORM_ORIGIN="http://localhost:$port" -DVELMORA_IDENTIFIER=com.velmora.benchmarks \
  -DVELMORA_UPDATE_ENDPOINT="http://localhost:1/latest.json" -DVELMORA_UPDATE_INSECURE_TRANSPORT=ON >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)" --target velmora-desktop >/dev/null

export BENCH_OUT=${BENCH_OUT:-$root/out/bench}
bash "$harness/anchors.sh" "$rounds" --port "$port" --no-handoff \
  --programs minimal_webview,surf,chromium \
  --add "shell=$root/build/bench/velmora-desktop" \
  --ratio shell/minimal_webview --ratio surf/minimal_webview --ratio chromium/shell "$@"
