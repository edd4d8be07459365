#!/usr/bin/env bash
# Seeds for Orlix.Vp8: the "VP8 " payloads of small lossy files made by cwebp (both loop filters,
# segments, noise that takes the sub-block modes), each behind a layout byte, written into the
# corpus folder given as $1.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
"$magick" -seed 1 -size 37x29 plasma:fractal "$work/p.png"
"$magick" -seed 2 -size 24x18 xc: +noise Random "$work/n.png"
i=0
for spec in "p.png -q 50" "p.png -q 90 -nostrong -sharpness 4" "p.png -q 10 -segments 1 -f 0" "n.png -q 20" "n.png -q 80 -sns 100"; do
  set -- $spec
  cwebp -quiet "$work/$1" "${@:2}" -o "$work/s.webp"
  # The RIFF header (12 bytes) and the chunk header (8 bytes) off; a layout byte in front.
  { printf '\x0'"$((i % 5))"; tail -c +21 "$work/s.webp"; } >"$out/lossy-$i"
  i=$((i + 1))
done
