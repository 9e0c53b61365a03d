#!/usr/bin/env bash
# Redraws the Velmora FT mark in every packaged size (needs ImageMagick).
set -euo pipefail
cd "$(dirname "$0")"
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#0b0e14' -draw 'roundrectangle 32,32 991,991 208,208' \
  -fill none -stroke '#1fd1a5' -strokewidth 136 -draw 'stroke-linecap round stroke-linejoin round polyline 208,312 512,760 816,312' \
  -stroke '#e6e9ef' -strokewidth 56 -draw 'stroke-linecap round stroke-linejoin round polyline 600,448 736,312 816,392' \
  "$big"
convert "$big" -resize 32x32 PNG32:32x32.png
convert "$big" -resize 128x128 PNG32:128x128.png
convert "$big" -resize 256x256 PNG32:128x128@2x.png
convert "$big" -define icon:auto-resize=256,128,48,32,16 icon.ico
for s in 16 48 64 256 512; do convert "$big" -resize ${s}x${s} PNG32:hicolor-$s.png; done
python3 - <<'PY'
# icns: "icns" + total length, then (type, length, PNG bytes) entries.
import struct
entries = [(b"ic07", "128x128.png"), (b"ic08", "hicolor-256.png"), (b"ic09", "hicolor-512.png")]
body = b""
for kind, name in entries:
    data = open(name, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
