#!/usr/bin/env bash
# SVG against headless Chromium: the SVG pictures below, rendered by `orlix-tool svg` at
# 100 x 100 px, and the pages below, rendered by `orlix-tool render`, are compared with Chromium's
# screenshots, all laid on white; more than a small anti-aliasing tolerance (ImageMagick's fuzz) may
# differ in at most 0.5% of the pixels. Chromium is the oracle here because rsvg-convert draws no
# square cap on a closed subpath of no length and follows a handle a hair long at a curve's end;
# the other pictures of tests/orlix/svg/diff are compared with rsvg-convert by the SvgAgainstRsvg
# tests.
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
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# judge NAME WIDTH HEIGHT FILE: Chromium's screenshot of FILE at WIDTH x HEIGHT against
# $scratch/NAME-ours.png, both cropped to that size on white; at most 0.5% of the pixels may differ.
judge() {
  local name="$1" w="$2" h="$3" file="$4" side differing allowed=$(($2 * $3 / 200))
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --hide-scrollbars \
    --force-device-scale-factor=1 --default-background-color=00000000 --window-size="$w,$h" \
    --screenshot="$scratch/$name-chromium.png" "file://$file" >/dev/null 2>&1
  [ -s "$scratch/$name-chromium.png" ] || { fail "$name: chromium made no picture"; return; }
  for side in ours chromium; do
    convert "$scratch/$name-$side.png" -background white -alpha remove -alpha off -crop "${w}x$h+0+0" +repage \
      "$scratch/$name-$side-white.png"
  done
  differing="$(compare -metric AE -fuzz 15% "$scratch/$name-ours-white.png" "$scratch/$name-chromium-white.png" null: 2>&1)"
  if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
    fail "$name: $differing of $((w * h)) pixels differ from Chromium's (at most $allowed)"
  else
    echo "ok: $name: $differing of $((w * h)) pixels differ"
  fi
}
# Open subpaths ending where they start, subpaths of no length under each cap, handles a hair from
# their end points, a cubic shorter than a pixel between two lines.
pictures=(stroke-ends stroke-curves)
for name in "${pictures[@]}"; do
  svg="$root/tests/orlix/svg/diff/$name.svg"
  if "$tool" svg "$svg" --width 100 --height 100 --out "$scratch/$name-ours.png" 2>"$scratch/err"; then
    judge "$name" 100 100 "$svg"
  else
    fail "$name: orlix-tool svg: $(cat "$scratch/err")"
  fi
done
# Pages of tests/orlix/svg/pages drawn by `orlix-tool render` at 100 x 120 px: an SVG with a view
# box but no size of its own as a CSS background, tiled.
pages=(background-fit)
for name in "${pages[@]}"; do
  html="$root/tests/orlix/svg/pages/$name.html"
  if "$tool" render "$html" --width 100 --out "$scratch/$name-ours.png" 2>"$scratch/err"; then
    judge "$name" 100 120 "$html"
  else
    fail "$name: orlix-tool render: $(cat "$scratch/err")"
  fi
done
echo "$((${#pictures[@]} + ${#pages[@]})) pictures, $failures failures"
[ "$failures" -eq 0 ]
