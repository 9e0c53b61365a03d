#!/usr/bin/env bash
# The updater's benchmark: verifying a package against `minisign -Vm` and a
# BLAKE2b floor, downloading it against `curl -o /dev/null`, interleaved in
# the same run. Prints medians of paired ratios.
#   bench/update/run.sh [ROUNDS]        (default 7 measured rounds + 1 warm-up)
# Environment: SIZE_MIB (default 256), BUILD_DIR (default build/bench).
# The table and its chart go to out/bench/update.{txt,png} (BENCH_OUT).
set -euo pipefail

rounds=${1:-7}
size_mib=${SIZE_MIB:-256}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON \
  -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target velmora-bench-update >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/package.tar.gz"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/package.tar.gz.sig" \
  -t "$(printf 'timestamp:0\tfile:package.tar.gz\tversion:0.3.0')" >/dev/null
base64 -w0 "$work/package.tar.gz.sig" >"$work/signature.b64"
base64 -w0 "$work/key.pub" >"$work/pubkey.b64"

/usr/bin/python3 "$here/bench_update.py" --rounds "$rounds" \
  --tool "$build/bench/update/velmora-bench-update" --work "$work" \
  --out "${BENCH_OUT:-$root/out/bench}"
