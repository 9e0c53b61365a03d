#!/usr/bin/env bash
# Bridge round trips in a real window. Uses the build in $VELMORA_BUILD_DIR
# (default build/test, whose platform origin is a loopback port).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 bench/bridge/bench.py
