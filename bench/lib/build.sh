#!/usr/bin/env bash
# Builds what the page benchmarks launch into BUILD: a Release shell whose
# start address is http://localhost:PORT/ (and whose identifier carries the
# port, so its single-instance socket is its own), and the bare window.
#   bench/lib/build.sh BUILD PORT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
port=$2
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_PLATFORM_ORIGIN="http://localhost:$port" -DVELMORA_IDENTIFIER="com.velmora.bench$port" \
  -DVELMORA_UPDATE_ENDPOINT="http://localhost:1/latest.json" \
  -DVELMORA_UPDATE_INSECURE_TRANSPORT=ON >"$build/bench-configure.log" 2>&1 ||
  { cat "$build/bench-configure.log" >&2; exit 1; }
if ! cmake --build "$build" -j "${JOBS:-2}" --target velmora-desktop velmora_gtk \
    >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
cc -O2 -Wall -o "$build/bare-window" "$root/bench/lib/bare_window.c" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
