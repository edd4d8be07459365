#!/usr/bin/env bash
# Seeds for Orlix.WebP: small files made by cwebp and img2webp (lossy, lossy with raw and
# compressed alpha, lossless, a lossy animation), each behind the mode byte that routes it to the
# still decoder (1) or the animation decoder (0), written into the corpus folder given as $1.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
"$magick" -seed 1 -size 31x23 plasma:fractal -alpha set -channel A -fx '(i+j)/(w+h)' +channel "$work/a.png"
"$magick" -seed 2 -size 31x23 plasma:fractal "$work/b.png"
seed() {  # name, mode byte, file
  { printf "\\x0$2"; cat "$3"; } >"$out/$1"
}
cwebp -quiet -q 60 "$work/b.png" -o "$work/1.webp" && seed lossy 1 "$work/1.webp"
cwebp -quiet -q 60 -alpha_method 0 "$work/a.png" -o "$work/2.webp" && seed lossy-raw-alpha 1 "$work/2.webp"
cwebp -quiet -q 60 -alpha_method 1 -alpha_filter best "$work/a.png" -o "$work/3.webp" && seed lossy-alpha 1 "$work/3.webp"
cwebp -quiet -lossless "$work/a.png" -o "$work/4.webp" && seed lossless 1 "$work/4.webp"
img2webp -lossy -q 40 "$work/b.png" "$work/a.png" -o "$work/5.webp" >/dev/null 2>&1
seed lossy-animation 0 "$work/5.webp"
