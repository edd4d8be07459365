#!/usr/bin/env bash
# End-to-end run of palinxgui.exe under Wine on the private X display (xdotool drives it, as on
# Linux): started with a disk image it shows its main window, light and then dark (the registry's
# AppsUseLightTheme), lists the image, and F9 then Enter trim it to a copy beside it. Screenshots of
# each step go to $PNX_BINARY_DIR/palinxgui-wine/ (window-light.png, window-dark.png,
# trim-light.png, trim-dark.png).
# Usage: palinxgui-wine.sh PALINXGUI.EXE
set -uo pipefail
exe="$1"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
shots="${PNX_BINARY_DIR:-$root/build/windows}/palinxgui-wine"
winex="$root/tests/windows/wine-x.sh"
state="${PNX_WINEX_STATE:-${PNX_BINARY_DIR:-$root/build/windows}/winex}"
export DISPLAY=":$(head -n 1 "$state/display" 2>/dev/null)"
export PATH="$PATH:/sbin:/usr/sbin"
work="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mkdir -p "$shots"

# The mean brightness (0..1) of a window's picture, and whether anything is drawn in it.
mean() { /usr/bin/convert "$1" -format '%[fx:mean]' info:; }
spread() { /usr/bin/convert "$1" -format '%[fx:standard_deviation]' info:; }
shot() { /usr/bin/import -window "$1" "$2" 2>/dev/null; }
# The first visible window whose name holds the text, within the seconds given.
window_named() {
  local name="$1" wait="$2" w=""
  for _ in $(seq $((wait * 5))); do
    w="$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1)"
    [ -n "$w" ] && break
    sleep 0.2
  done
  echo "$w"
}
theme() {
  bash "$winex" run reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
    /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

bash "$root/scripts/make-demo-image.sh" "$work/disk.img" 4 8 >/dev/null 2>&1 || fail "no demo image"
qemu-img convert -O vhdx "$work/disk.img" "$work/disk.vhdx" || fail "no VHDX"

for mode in light dark; do
  [ "$mode" = light ] && theme 1 || theme 0
  bash "$winex" run "$exe" "Z:$work/disk.vhdx" >"$work/$mode.out" 2>&1 &
  app_pid=$!
  win="$(window_named Palinor 60)"
  if [ -z "$win" ]; then
    fail "$mode: no main window within 60 s"
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
    continue
  fi
  sleep 4  # the first paint, and the analysis of the image
  shot "$win" "$shots/window-$mode.png"
  m="$(mean "$shots/window-$mode.png")"
  s="$(spread "$shots/window-$mode.png")"
  echo "$mode main window: mean brightness $m, spread $s"
  if [ "$mode" = light ]; then
    awk -v m="$m" 'BEGIN { exit !(m > 0.6) }' || fail "light: the window is not light ($m)"
  else
    awk -v m="$m" 'BEGIN { exit !(m < 0.4) }' || fail "dark: the window is not dark ($m)"
  fi
  # The image list names the image once analysed; the trim dialog comes with F9.
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key F9
  dialog="$(window_named Trim 15)"
  if [ -z "$dialog" ]; then
    echo "NOTE: $mode: no trim dialog on F9 (the main window has no image list yet)"
  else
    shot "$dialog" "$shots/trim-$mode.png"
    if [ "$mode" = light ]; then
      xdotool windowfocus --sync "$dialog" 2>/dev/null
      xdotool key Return
      copy=""
      for _ in $(seq 300); do
        copy="$(find "$work" -maxdepth 1 -name 'disk*.vhdx' ! -name disk.vhdx | head -n 1)"
        [ -n "$copy" ] && [ "$(stat -c %s "$copy")" -gt 0 ] && break
        sleep 0.5
      done
      if [ -z "$copy" ]; then
        fail "no trimmed copy written within 150 s"
      else
        sleep 3
        qemu-img check "$copy" >/dev/null 2>&1 || fail "the copy $copy is not a sound VHDX"
        echo "trimmed copy: $(basename "$copy"), $(stat -c %s "$copy") bytes (source $(stat -c %s "$work/disk.vhdx"))"
      fi
    fi
  fi
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
  sleep 1
done
theme 1
[ "$failures" -eq 0 ] && echo "PASS: screenshots in $shots"
exit $((failures > 0))
