#!/usr/bin/env bash
# SVG against headless Chromium: the SVG pictures below are rendered by `orlix-tool svg`
# and by Chromium at 100 x 100 px, both laid on white; more than a small anti-aliasing tolerance
# (ImageMagick's fuzz) may differ in at most 0.5% of the pixels. Chromium is the oracle here
# because rsvg-convert draws no square cap on a closed subpath of no length and follows a handle a
# hair long at a curve's end; the other pictures of tests/orlix/svg/diff are compared with
# rsvg-convert by the SvgAgainstRsvg tests.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
[ -x "$tool" ] || { echo "FAIL: no orlix-tool at $tool"; exit 1; }
command -v chromium >/dev/null || { echo "FAIL: chromium is not installed (scripts/setup.sh)"; exit 1; }
for t in convert compare; do
  command -v "$t" >/dev/null || { echo "FAIL: ImageMagick's $t is missing (scripts/setup.sh)"; exit 1; }
done
scratch="$(mktemp -d)"; chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen
# Open subpaths ending where they start, subpaths of no length under each cap, handles a hair from
# their end points, a cubic shorter than a pixel between two lines.
pictures=(stroke-ends stroke-curves)
failures=0
for name in "${pictures[@]}"; do
  svg="$root/tests/orlix/svg/diff/$name.svg"
  if ! "$tool" svg "$svg" --width 100 --height 100 --out "$scratch/$name-ours.png" 2>"$scratch/err"; then
    echo "FAIL: $name: orlix-tool svg: $(cat "$scratch/err")"; failures=$((failures + 1)); continue
  fi
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --hide-scrollbars \
    --force-device-scale-factor=1 --default-background-color=00000000 --window-size=100,100 \
    --screenshot="$scratch/$name-chromium.png" "file://$svg" >/dev/null 2>&1
  if [ ! -s "$scratch/$name-chromium.png" ]; then
    echo "FAIL: $name: chromium made no picture"; failures=$((failures + 1)); continue
  fi
  for side in ours chromium; do
    convert "$scratch/$name-$side.png" -background white -alpha remove -alpha off "$scratch/$name-$side-white.png"
  done
  differing="$(compare -metric AE -fuzz 15% "$scratch/$name-ours-white.png" "$scratch/$name-chromium-white.png" null: 2>&1)"
  if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt 50 ]; then
    echo "FAIL: $name: $differing of 10000 pixels differ from Chromium's (at most 50)"; failures=$((failures + 1))
  else
    echo "ok: $name: $differing of 10000 pixels differ"
  fi
done
# Pages of tests/orlix/svg/pages drawn by `orlix-tool render` and by Chromium at 100 x 120 px: an
# SVG with a view box but no size of its own as a CSS background.
pages=(background-fit)
for name in "${pages[@]}"; do
  html="$root/tests/orlix/svg/pages/$name.html"
  if ! "$tool" render "$html" --width 100 --out "$scratch/$name-full.png" 2>"$scratch/err"; then
    echo "FAIL: $name: orlix-tool render: $(cat "$scratch/err")"; failures=$((failures + 1)); continue
  fi
  convert "$scratch/$name-full.png" -background white -alpha remove -alpha off -crop 100x120+0+0 +repage \
    "$scratch/$name-ours-white.png"
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --hide-scrollbars \
    --force-device-scale-factor=1 --window-size=100,120 --screenshot="$scratch/$name-chromium.png" \
    "file://$html" >/dev/null 2>&1
  if [ ! -s "$scratch/$name-chromium.png" ]; then
    echo "FAIL: $name: chromium made no picture"; failures=$((failures + 1)); continue
  fi
  convert "$scratch/$name-chromium.png" -background white -alpha remove -alpha off -crop 100x120+0+0 +repage \
    "$scratch/$name-chromium-white.png"
  differing="$(compare -metric AE -fuzz 15% "$scratch/$name-ours-white.png" "$scratch/$name-chromium-white.png" null: 2>&1)"
  if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt 60 ]; then
    echo "FAIL: $name: $differing of 12000 pixels differ from Chromium's (at most 60)"; failures=$((failures + 1))
  else
    echo "ok: $name: $differing of 12000 pixels differ"
  fi
done
echo "$((${#pictures[@]} + ${#pages[@]})) pictures, $failures failures"
[ "$failures" -eq 0 ]
