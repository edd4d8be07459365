#!/usr/bin/env bash
# Seeds for Orlix.WebP, written into the corpus folder given as $1: small files made by cwebp and
# img2webp (lossy, lossy with raw and compressed alpha, lossless, a lossy animation), each behind
# the mode byte that routes it to the still decoder (1) or the animation decoder (0).
# With "payloads" as $2, the seeds of Orlix.Vp8 instead: the "VP8 " payloads of small lossy files
# (both loop filters, segments, noise that takes the sub-block modes), each behind a layout byte.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
seed() {  # name, leading byte (0-9), file
  { printf "\\x0$2"; cat "$3"; } >"$out/$1"
}

if [ "${2:-}" = payloads ]; then
  "$magick" -seed 1 -size 37x29 plasma:fractal "$work/p.png"
  "$magick" -seed 2 -size 24x18 xc: +noise Random "$work/n.png"
  i=0
  for options in "p.png -q 50" "p.png -q 90 -nostrong -sharpness 4" "p.png -q 10 -segments 1 -f 0" "n.png -q 20" \
    "n.png -q 80 -sns 100"; do
    set -- $options
    cwebp -quiet "$work/$1" "${@:2}" -o "$work/s.webp"
    tail -c +21 "$work/s.webp" >"$work/s.vp8"  # without the RIFF header and the chunk header
    seed "lossy-$i" $((i % 5)) "$work/s.vp8"
    i=$((i + 1))
  done
  exit 0
fi

"$magick" -seed 1 -size 31x23 plasma:fractal -alpha set -channel A -fx '(i+j)/(w+h)' +channel "$work/a.png"
"$magick" -seed 2 -size 31x23 plasma:fractal "$work/b.png"
cwebp -quiet -q 60 "$work/b.png" -o "$work/1.webp" && seed lossy 1 "$work/1.webp"
cwebp -quiet -q 60 -alpha_method 0 "$work/a.png" -o "$work/2.webp" && seed lossy-raw-alpha 1 "$work/2.webp"
cwebp -quiet -q 60 -alpha_method 1 -alpha_filter best "$work/a.png" -o "$work/3.webp" && seed lossy-alpha 1 "$work/3.webp"
cwebp -quiet -lossless "$work/a.png" -o "$work/4.webp" && seed lossless 1 "$work/4.webp"
img2webp -lossy -q 40 "$work/b.png" "$work/a.png" -o "$work/5.webp" >/dev/null 2>&1
seed lossy-animation 0 "$work/5.webp"
