#!/usr/bin/env bash
# Black-box check of Orlix on Windows: `orlix-tool.exe render` of a sample page (text in the serif,
# sans-serif and monospace families, flex boxes, borders, a gradient, a table, inline SVG) under
# Wine must give the picture the Linux `orlix-tool render` gives, within a small tolerance: the same
# size, and few pixels apart by more than a quarter of the range once both are blurred by 1.5 px
# (glyph edges are drawn by two different rasterisers, and Windows' strokes come out lighter; the
# blur evens that out, while a box, a colour or a line out of place still shows). The Wine prefix
# maps the generic families to the same DejaVu faces as fontconfig does on Linux (wine-x.sh start).
# Usage: orlix-render-wine.sh ORLIX-TOOL.EXE
set -uo pipefail
exe="$1"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
linux="${ORLIX_TOOL_LINUX:-$root/build/test/tools/orlix-tool}"
out="${PNX_BINARY_DIR:-$root/build/windows}/orlix-render"
page="$root/tests/windows/orlix/sample-page.html"
# The share of pixels that may differ, in parts per thousand.
limit_permille="${PNX_RENDER_LIMIT:-15}"
if [ ! -x "$linux" ]; then
  echo "FAIL: the Linux orlix-tool ($linux) is needed to compare with; build the test flavour"
  exit 1
fi
mkdir -p "$out"
rm -f "$out"/*.png
QT_QPA_PLATFORM=offscreen "$linux" render "$page" --width 640 --out "$out/linux.png" || {
  echo "FAIL: the Linux render failed"
  exit 1
}
bash "$root/tests/windows/wine-x.sh" run "$exe" render "Z:$page" --width 640 --out "Z:$out/windows.png" || {
  echo "FAIL: orlix-tool.exe render failed"
  exit 1
}
size() { /usr/bin/identify -format '%wx%h' "$1"; }
if [ "$(size "$out/linux.png")" != "$(size "$out/windows.png")" ]; then
  echo "FAIL: sizes differ: Linux $(size "$out/linux.png"), Windows $(size "$out/windows.png")"
  exit 1
fi
pixels=$(/usr/bin/identify -format '%[fx:w*h]' "$out/linux.png")
/usr/bin/convert "$out/linux.png" -blur 0x1.5 "$out/linux-blurred.png"
/usr/bin/convert "$out/windows.png" -blur 0x1.5 "$out/windows-blurred.png"
differ=$(/usr/bin/compare -metric AE -fuzz 25% "$out/linux-blurred.png" "$out/windows-blurred.png" "$out/diff.png" 2>&1 >/dev/null)
differ="${differ%% *}"
permille=$((differ * 1000 / pixels))
echo "$differ of $pixels pixels differ (${permille} per thousand, limit $limit_permille); pictures in $out"
if [ "$permille" -gt "$limit_permille" ]; then
  echo "FAIL: the Windows render differs from the Linux one"
  exit 1
fi
echo "PASS"
