#!/usr/bin/env bash
# The whole update pipeline (check, download, verify, unpack, swap) for a
# 100 MiB package, against curl, minisign -V and tar -xzf run one after
# another on the same files; interleaved rounds, wall time and peak memory,
# and the new version's start-up check's share of the pipeline.
#   bench/pipeline/run.sh [ROUNDS]      Environment: SIZE_MIB (default 100)
# The table and its chart go to out/bench/pipeline.{txt,png} (BENCH_OUT).
set -euo pipefail
rounds=${1:-5}
size_mib=${SIZE_MIB:-100}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build/bench}

# The package carries a real shell at 0.3.0, so the new version's start-up
# check runs as it does in the field.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_NEXT_VERSION=0.3.0 >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target velmora-bench-pipeline velmora-swap velmora-desktop-next >/dev/null

work=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/input/velmora-ft"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/input/velmora-ft/payload.bin"
cp "$build/velmora-swap" "$work/input/velmora-ft/"
cp "$build/next/velmora-desktop" "$work/input/velmora-ft/"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
"$root/tools/velmora-release" --install-dir "$work/input/velmora-ft" --version 0.3.0 \
  --secret-key "$work/key.sec" --base-url http://127.0.0.1:47899/ --out "$work/www" </dev/null >/dev/null
# The update package, not the install bundle written beside it.
package=$(cd "$work/www" && ls -- *.tar.gz | grep -v -- "-install\.tar\.gz$")
(cd "$work/www" && exec /usr/bin/python3 -m http.server 47899 --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 0.5

/usr/bin/python3 "$here/bench_pipeline.py" --rounds "$rounds" --work "$work" \
  --tool "$build/bench/pipeline/velmora-bench-pipeline" --swap "$build/velmora-swap" \
  --endpoint http://127.0.0.1:47899/latest.json --package "$package" \
  --out "${BENCH_OUT:-$root/out/bench}"
