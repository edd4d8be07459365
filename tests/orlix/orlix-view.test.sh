#!/usr/bin/env bash
# End-to-end test of the HTML view control under a real X server (Xvfb): `orlix-view` shows a page
# with a link, a PNG picture, inline SVG and a scroll bar; a screenshot of the screen must show the
# window drawn (neither blank nor cut off, the picture and the SVG where the page puts them, the
# scroll bar while the pointer rests on its strip, dark with --dark), and a click on the link must
# print its address on standard output. A page that sets no colours of its own is shown with --dark
# on a dark canvas with light text and a light blue link. The screenshots stay in the build folder
# (orlix-view-light.png, orlix-view-dark.png, orlix-view-dark-plain.png) for a look by eye.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
bin="${PNX_BINARY_DIR:-$root/build/test}"
view="$bin/tools/orlix-view"
convert=/usr/bin/convert
for tool in "$view" /usr/bin/Xvfb /usr/bin/xdotool /usr/bin/import "$convert"; do
  if [ ! -x "$tool" ]; then
    echo "FAIL: $tool is missing (scripts/setup.sh installs the X tools)"
    exit 1
  fi
done
work=$(mktemp -d)
xpid=""
vpid=""
cleanup() {
  [ -n "$vpid" ] && kill "$vpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/tests/support/xvfb.sh"
start_xvfb "$work" 1024x768 || { echo "FAIL: no X display"; exit 1; }
xpid="$XVFB_PID"
unset QT_QPA_PLATFORM

"$convert" -size 120x90 xc:'#d02020' "$work/red.png"
cat >"$work/page.html" <<'HTML'
<!DOCTYPE html><html><head><style>
body { margin: 0; font: 16px sans-serif; background: #ffffff; color: #202020 }
a { display: block; font-size: 28px; padding: 8px 12px; color: #0645ad }
@media (prefers-color-scheme: dark) { body { background: #1e1e1e; color: #dddddd } a { color: #8ab4f8 } }
</style></head><body>
<a href="https://example.org/next">Next page</a>
<p style="margin: 8px 12px"><img src="red.png" width="120" height="90"></p>
<p style="margin: 8px 12px"><svg width="100" height="100"><circle cx="50" cy="50" r="40" fill="#2060d0"/></svg></p>
<div style="height: 2000px; margin: 0 12px">A tall page, so that it scrolls.</div>
<p>The end.</p>
</body></html>
HTML

mean() {  # mean of one channel expression over a region of the screenshot: shot W H X Y expr
  "$convert" "$1" -crop "$2x$3+$4+$5" +repage -format "%[fx:$6]" info:
}
check() {  # check DESCRIPTION EXPRESSION: fails the test when the awk expression is false
  if ! awk "BEGIN { exit !($2) }"; then
    echo "FAIL: $1"
    exit 1
  fi
}

run_view() {  # run_view PAGE SCHEME-ARGS...: starts orlix-view and finds its window
  "$view" "$@" --size 600x400 >"$work/out.txt" 2>"$work/err.txt" &
  vpid=$!
  wid=""
  for _ in $(seq 100); do
    wid=$(/usr/bin/xdotool search --pid "$vpid" --onlyvisible 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || {
    echo "FAIL: orlix-view showed no window"
    cat "$work/err.txt"
    xvfb_report "$work"
    exit 1
  }
  eval "$(/usr/bin/xdotool getwindowgeometry --shell "$wid")"
  # Rest the pointer on the scroll bar's strip, so that the bar shows, and wait for the window to
  # paint: two looks at it alike in a row and not blank, for at most 60 s (a loaded machine may
  # take seconds to paint; a fixed pause would look too early there).
  /usr/bin/xdotool mousemove --window "$wid" 596 200
  local i now prev="" spread
  for ((i = 0; i < 300; i++)); do
    sleep 0.2
    /usr/bin/import -window "$wid" "$work/look.png" 2>/dev/null || continue
    now=$(md5sum <"$work/look.png")
    spread=$("$convert" "$work/look.png" -format "%[fx:standard_deviation]" info: 2>/dev/null)
    [ "$now" = "$prev" ] && awk "BEGIN { exit !(${spread:-0} > 0.05) }" && break
    prev="$now"
  done
}

stop_view() {
  kill "$vpid" 2>/dev/null
  wait "$vpid" 2>/dev/null
  vpid=""
}

# ---- light ----
run_view "$work/page.html"
shot="$work/light.png"
/usr/bin/import -window root "$shot"
cp "$shot" "$bin/orlix-view-light.png" 2>/dev/null
check "the window is not 600x400 (got ${WIDTH}x${HEIGHT})" "$WIDTH == 600 && $HEIGHT == 400"
whole=$(mean "$shot" 600 400 "$X" "$Y" "mean")
spread=$(mean "$shot" 600 400 "$X" "$Y" "standard_deviation")
check "the light window is blank or dark (mean $whole, spread $spread)" "$whole > 0.6 && $spread > 0.05"
corner=$(mean "$shot" 40 40 $((X + 540)) $((Y + 350)) "mean")
check "the window's lower right corner is not drawn (mean $corner)" "$corner > 0.8"
red=$(mean "$shot" 60 40 $((X + 40)) $((Y + 90)) "mean.r")
blue=$(mean "$shot" 60 40 $((X + 40)) $((Y + 90)) "mean.b")
check "the PNG picture is not where the page puts it (red $red, blue $blue)" "$red > 0.7 && $blue < 0.3"
svg=$(mean "$shot" 20 20 $((X + 52)) $((Y + 205)) "mean.b")
svgr=$(mean "$shot" 20 20 $((X + 52)) $((Y + 205)) "mean.r")
check "the inline SVG circle is not drawn (blue $svg, red $svgr)" "$svg > 0.6 && $svgr < 0.3"
bar=$(mean "$shot" 4 40 $((X + 594)) $((Y + 4)) "mean")
check "no scroll bar thumb at the right edge (mean $bar)" "$bar < 0.85"
# A click on the link prints its address, once.
/usr/bin/xdotool mousemove --window "$wid" 60 24 click 1
for _ in $(seq 50); do
  [ -s "$work/out.txt" ] && break
  sleep 0.1
done
sleep 0.3
out=$(cat "$work/out.txt")
if [ "$out" != "https://example.org/next" ]; then
  echo "FAIL: a click on the link printed \"$out\", expected https://example.org/next"
  exit 1
fi
stop_view

# ---- dark ----
run_view "$work/page.html" --dark
shot="$work/dark.png"
/usr/bin/import -window root "$shot"
cp "$shot" "$bin/orlix-view-dark.png" 2>/dev/null
whole=$(mean "$shot" 600 400 "$X" "$Y" "mean")
spread=$(mean "$shot" 600 400 "$X" "$Y" "standard_deviation")
check "the dark window is not dark or is blank (mean $whole, spread $spread)" "$whole < 0.35 && $spread > 0.05"
red=$(mean "$shot" 60 40 $((X + 40)) $((Y + 90)) "mean.r")
check "the PNG picture is missing in the dark window (red $red)" "$red > 0.7"
stop_view

# ---- dark, a page without colours ----
cat >"$work/plain.html" <<'HTML'
<!DOCTYPE html><html><body style="font-size: 28px">
<h1>No colours of its own</h1><p>Words that must stay readable, <a href="https://example.org/x">and a link</a>.</p>
</body></html>
HTML
run_view "$work/plain.html" --dark
shot="$work/dark-plain.png"
/usr/bin/import -window root "$shot"
cp "$shot" "$bin/orlix-view-dark-plain.png" 2>/dev/null
canvas=$(mean "$shot" 40 40 $((X + 540)) $((Y + 350)) "mean")
check "the canvas behind a page without colours is not dark (mean $canvas)" "$canvas < 0.2"
light=$(mean "$shot" 600 400 "$X" "$Y" "maxima")
check "the text of a page without colours is not light on the dark canvas (brightest $light)" "$light > 0.85"
link=$("$convert" "$shot" -crop "600x400+$X+$Y" +repage -fx "b > 0.75 && r > 0.45 && b - r > 0.15" -format "%[fx:mean]" info:)
check "the link of a page without colours is not a light blue (share $link)" "$link > 0.0005"
stop_view
echo "ok: orlix-view shows the page light and dark and prints the clicked link"
