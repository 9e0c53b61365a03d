#!/usr/bin/env bash
# Second-launch hand-off benchmark: our executable against a second
# `chromium --app` launch and against a floor program that only connects and
# writes the same message. Usage: bench/handoff/run.sh [ROUNDS]
# The table and its chart go to out/bench/handoff.{txt,png} (BENCH_OUT).
# Builds its own Release build (own identifier and port, so it never meets a
# test run's socket) in build/bench-handoff, or in $BUILD.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/bench-handoff}
rounds=${1:-15}

"$root/scripts/install-deps" --bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_IDENTIFIER=com.velmora.handoffbench \
  -DVELMORA_PLATFORM_ORIGIN=http://localhost:47843 \
  -DVELMORA_UPDATE_ENDPOINT=http://localhost:47844/latest.json \
  -DVELMORA_UPDATE_INSECURE_TRANSPORT=ON >/dev/null
if ! cmake --build "$build" -j "${JOBS:-2}" --target velmora-desktop velmora_gtk \
    >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
cc -O2 -o "$build/handoff-floor" "$root/bench/handoff/floor.c"
exec /usr/bin/python3 "$root/bench/handoff/handoff_bench.py" --build "$build" \
  --floor "$build/handoff-floor" --rounds "$rounds" --out "${BENCH_OUT:-$root/out/bench}"
