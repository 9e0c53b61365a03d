#!/usr/bin/env bash
# Refused bridge calls per second from a real page, over each transport,
# against fetch round trips to a loopback HTTP server from the same page.
# Uses the build in $VELMORA_BUILD_DIR when given (its platform origin must be
# a loopback port); otherwise builds build/bench-bridge for that purpose.
# Environment: BENCH_CALLS (default 300 per round), BENCH_ROUNDS (default 7).
# The table and its chart go to out/bench/bridge.{txt,png} (BENCH_OUT).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z "${VELMORA_BUILD_DIR:-}" ]]; then
  export VELMORA_BUILD_DIR=$root/build/bench-bridge
  cmake -S "$root" -B "$VELMORA_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_PLATFORM_ORIGIN=http://localhost:47893 \
    -DVELMORA_UPDATE_ENDPOINT=http://localhost:47894/latest.json \
    -DVELMORA_UPDATE_INSECURE_TRANSPORT=ON -DVELMORA_IDENTIFIER=com.velmora.benchbridge >/dev/null
  cmake --build "$VELMORA_BUILD_DIR" -j "${JOBS:-2}" --target velmora-desktop >/dev/null
fi
exec /usr/bin/python3 "$root/bench/bridge/bench.py" --out "${BENCH_OUT:-$root/out/bench}"
