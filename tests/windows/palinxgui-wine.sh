#!/usr/bin/env bash
# End-to-end run of palinxgui.exe under Wine on the private X display (xdotool drives it, as on
# Linux): started with a disk image it shows its main window, light and then dark (the registry's
# AppsUseLightTheme), analyses the image, and with the image selected F9 opens the trim dialog. In
# the light run Enter trims it to a copy in the folder the settings name, which qemu-img checks;
# the dark run closes the dialog. Screenshots of each step go to $PNX_BINARY_DIR/palinxgui-wine/
# (window-light.png, window-dark.png, trim-light.png, trim-dark.png).
# Usage: palinxgui-wine.sh PALINXGUI.EXE
set -uo pipefail
exe="$1"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
shots="${PNX_BINARY_DIR:-$root/build/windows}/palinxgui-wine"
winex="$root/tests/windows/wine-x.sh"
state="${PNX_WINEX_STATE:-${PNX_BINARY_DIR:-$root/build/windows}/winex}"
wineserver="$(dirname "${PNX_WINE:-/usr/lib/wine/wine64}")/wineserver"
source "$root/tests/support/xvfb.sh"
use_xvfb "$state"
export PATH="$PATH:/sbin:/usr/sbin"
work="$(mktemp -d)"
app_pid=""
# Ends every process of the prefix, so that the next start is the primary instance again, and
# starts the prefix's server anew to stay up as the display's start left it.
end_app() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  "$wineserver" -k 2>/dev/null
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null
  app_pid=""
  bash "$root/tests/windows/wine-server.sh" start
}
cleanup() {
  end_app
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mkdir -p "$shots" "$work/config" "$work/out"
# The Windows name of a path here (Wine's drive Z: is the root).
winpath() { echo "Z:${1//\//\\}"; }

mean() { /usr/bin/convert "$1" -format '%[fx:mean]' info:; }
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
# Waits up to $3 seconds for the program's state log to hold "$1<TAB>$2...".
wait_state() {
  for _ in $(seq $(($3 * 5))); do
    grep -qF "$1	$2" "$work/log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
theme() {
  bash "$winex" run reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
    /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

bash "$root/scripts/make-demo-image.sh" "$work/disk.img" 4 8 >/dev/null 2>&1 || fail "no demo image"
qemu-img convert -O vhdx "$work/disk.img" "$work/disk.vhdx" || fail "no VHDX"
rm -f "$work/disk.img"
# The copies go to a folder of the test's own (a trim's default replaces the image).
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$(winpath "$work/out")" >"$work/config/palinx.ini"
export PALINX_CONFIG_DIR="$(winpath "$work/config")" PALINX_GUI_LOG="$(winpath "$work/log")"

for mode in light dark; do
  [ "$mode" = light ] && theme 1 || theme 0
  : >"$work/log"
  bash "$winex" run "$exe" "$(winpath "$work/disk.vhdx")" >"$work/$mode.out" 2>&1 &
  app_pid=$!
  win="$(window_named Palinor 60)"
  if [ -z "$win" ]; then
    fail "$mode: no main window within 60 s"
    end_app
    continue
  fi
  xdotool windowmove "$win" 0 0 windowsize "$win" 900 480 2>/dev/null
  wait_state disk.vhdx "Ready to trim" 60 || fail "$mode: the image was not analysed: $(cat "$work/log")"
  sleep 1
  shot "$win" "$shots/window-$mode.png"
  m="$(mean "$shots/window-$mode.png")"
  echo "$mode main window: mean brightness $m"
  if [ "$mode" = light ]; then
    awk -v m="$m" 'BEGIN { exit !(m > 0.6) }' || fail "light: the window is not light ($m)"
  else
    awk -v m="$m" 'BEGIN { exit !(m < 0.4) }' || fail "dark: the window is not dark ($m)"
  fi
  # The list has the keyboard focus: Home selects its first row, F9 trims the selection. On a busy
  # machine Wine may hand the window the focus after the keys went elsewhere: then they are sent
  # again.
  dialog=""
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key Home
    sleep 0.3
    xdotool key F9
    dialog="$(window_named Trim 10)"
    [ -n "$dialog" ] && break
  done
  if [ -z "$dialog" ]; then
    fail "$mode: F9 opened no trim dialog"
    end_app
    continue
  fi
  sleep 1
  shot "$dialog" "$shots/trim-$mode.png"
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  if [ "$mode" = light ]; then
    xdotool key Return
    if ! wait_state disk.vhdx "Copy written" 150; then
      fail "no trimmed copy written within 150 s: $(tail -n 3 "$work/log")"
    elif ! qemu-img check "$work/out/disk.vhdx" >/dev/null 2>&1; then
      fail "the copy is not a sound VHDX"
    else
      echo "trimmed copy: $(stat -c %s "$work/out/disk.vhdx") bytes (source $(stat -c %s "$work/disk.vhdx"))"
    fi
  else
    xdotool key Escape
  fi
  end_app
done
theme 1
[ "$failures" -eq 0 ] && echo "PASS: screenshots in $shots"
exit $((failures > 0))
