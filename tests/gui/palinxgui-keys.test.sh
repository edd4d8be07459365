#!/usr/bin/env bash
# The desktop program from the keyboard alone, under a real X server (Xvfb) with real keys
# (xdotool): Alt+F opens the File menu, Alt alone and F10 take the menu bar, Ctrl+Q exits,
# Shift+F10 and the menu key open the list's pop-up menu (whose Remove All empties the list),
# Ctrl+S saves the report under the name it suggests (and only while images are listed), and F1 shows the manual that travels with
# the program. A menu opened by a key is proved by picking its last item with Up and Enter: in
# the File menu that is Exit, which ends the program with status 0.
# Then under a window manager (openbox), on the 1280x800 screen at scale factors 1 (light), 1.5
# (dark) and 2 (light), with the main window moved low on the screen: the main window and the trim
# dialog (and at scale 2 the about box, the manual, a message box and the Save Report dialog) lie
# with their frames inside the work area; Alt alone marks the menu bar's first title; the pointer's
# and the menu key's pop-up menus on the tool and menu bars show nothing.
# Skips (exit 77 with a note) when Xvfb, xdotool, openbox, xprop, xwininfo or mkfs.ext4 are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import mkfs.ext4 python3 openbox xprop xwininfo

work="$(mktemp -d /tmp/palinxkeys.XXXXXX)"
xpid=""
gpid=""
wmpid=""
cleanup() {
  [ -n "$gpid" ] && kill -TERM "$gpid" 2>/dev/null && wait "$gpid" 2>/dev/null
  [ -n "$wmpid" ] && kill -TERM "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

gui_display 1280x800
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb
head -c 16M /dev/urandom >"$work/disk.img"
mkfs.ext4 -q -F -E nodiscard "$work/disk.img"
cd "$work"

# Starts the program with the image listed and waits until it is analysed; sets gpid and main.
start() {
  : >"$work/log"
  "$gui" "$work/disk.img" 2>>"$work/err" &
  gpid=$!
  main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
  for _ in $(seq 600); do log_has "disk.img	Ready to trim" && break; nap 0.1; done
  log_has "disk.img	Ready to trim" || fail "disk.img was never analysed"
  xdotool windowfocus --sync "$main"
  nap 0.3
}
# Sends the keys (xdotool key arguments, one group at a time) to the main window.
keys() {
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    nap 0.3
  done
}
# Waits for the program to end by the keys just sent; $1 names them.
ends() {
  for _ in $(seq 100); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && fail "$1 did not reach Exit"
  local rc=0
  wait "$gpid" || rc=$?
  gpid=""
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc after $1"
  echo "$1: the program ended"
}
# A visible window of the program whose name holds $1.
window_named() {
  local i
  for ((i = 0; i < 50; i++)); do
    first_window --all --pid "$gpid" --onlyvisible --name "$1" && return 0
    nap 0.1
  done
  return 1
}

start
keys alt+f Up Return
ends "Alt+F, Up, Enter"

start
keys F10 Up Return
ends "F10, Up, Enter"

start
keys alt Down Up Return
ends "Alt, Down, Up, Enter"

start
keys ctrl+q
ends "Ctrl+Q"

# Ctrl+S, then Enter in the file dialog to take the name it suggests; false when no dialog opens.
save_report() {
  rm -f "$work/palinor-report.json"
  keys ctrl+s
  local dialog
  dialog="$(window_named "Save Report")" || return 1
  xdotool windowfocus --sync "$dialog"
  nap 0.3
  keys Return
  for _ in $(seq 100); do [ -s "$work/palinor-report.json" ] && break; nap 0.1; done
  xdotool windowfocus --sync "$main"
  [ -s "$work/palinor-report.json" ] || fail "Enter in the file dialog saved no palinor-report.json"
}

# Ctrl+S suggests a file name in the working folder: Enter saves the report there.
start
save_report || fail "Ctrl+S and Enter saved no palinor-report.json"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert len(r["images"]) == 1, r' "$work/palinor-report.json" ||
  fail "the report does not hold the one image"
# The pop-up menu from Shift+F10 and from the menu key: with the one image selected (Ctrl+A) the
# two last enabled items are Remove All and Show in Folder. Save Report is offered only while the
# list holds an image, so Ctrl+S and Enter, which saved the report above, now save none. A second
# start lists the image again for the next key.
for key in shift+F10 Menu; do
  keys ctrl+a "$key" Up Up Return
  save_report && fail "$key, Up, Up, Enter did not reach Remove All"
  echo "$key: the pop-up menu's Remove All emptied the list"
  : >"$work/log"
  "$gui" "$work/disk.img" 2>>"$work/err"
  for _ in $(seq 600); do log_has "disk.img	Ready to trim" && break; nap 0.1; done
  xdotool windowfocus --sync "$main"
  nap 0.3
done
save_report || fail "the image listed again was not saved in the report"

# F1 shows the manual in a window of the program's own. (Without a window manager the closed file
# dialog hands the focus back to nobody.)
xdotool windowfocus --sync "$main"
keys F1
manual="$(window_named "User Manual")" || fail "F1 showed no manual"
import -window "$manual" "$work/manual.png"
xdotool windowfocus --sync "$manual"
keys Escape
nap 0.3
xdotool search --all --pid "$gpid" --onlyvisible --name "User Manual" >/dev/null 2>&1 && fail "Escape left the manual open"
xdotool windowfocus --sync "$main"
keys ctrl+q
ends "Ctrl+Q after the manual"

# Under a window manager.
start_openbox
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
# within WINDOW WHAT: the window, with the frame the window manager gives it, lies in the work
# area once it is framed and has kept the same place and size over two looks.
within() {
  local w="$1" what="$2" i l t r b last="" now=""
  for ((i = 0; i < 20; i++)); do
    nap 0.2
    last="$now"
    now="$(frame_look "$w")" || continue
    read -r l t r b <<<"$now"
    if [ "$now" = "$last" ] && ((l >= area_x && t >= area_y && r <= area_x + area_w && b <= area_y + area_h)); then
      echo "scale $scale: $what framed at $now"
      return 0
    fi
  done
  fail "at scale $scale the $what lies framed at $now, not inside the work area $area_x,$area_y ${area_w}x$area_h"
}
# The number of the program's windows on the screen (menus included).
shown() { xdotool search --all --pid "$gpid" --onlyvisible 2>/dev/null | wc -l; }
# The mean brightness of the menu bar's first title in a picture of the main window.
first_title() {
  import -window "$main" "$work/bar.png"
  /usr/bin/convert "$work/bar.png" -crop 30x14+3+3 -format '%[fx:mean]' info:
}
# opens KEY NAME: the key opens a window of the program whose name holds NAME, inside the work
# area; Escape closes it.
opens() {
  local w
  xdotool windowfocus --sync "$main"
  keys "$1"
  w="$(window_named "$2")" || fail "$1 opened no $2 at scale $scale"
  within "$w" "$2"
  [ -n "${3:-}" ] && import -window root "$shots/$3.png"
  xdotool windowfocus --sync "$w"
  keys Escape
}
for run in 1:light 1.5:dark 2:light; do
  scale="${run%:*}"
  export QT_SCALE_FACTOR="$scale" PALINX_THEME="${run#*:}"
  start
  within "$main" "main window"
  import -window root "$shots/main-$PALINX_THEME-$scale.png"
  # Alt alone marks the first title; Escape leaves the menu bar. The pointer stays off the bar.
  xdotool mousemove 1279 799
  before="$(first_title)"
  keys alt
  after="$(first_title)"
  python3 -c 'import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) < 0.01)' "$before" "$after" ||
    fail "Alt left the menu bar's first title as it was ($before, $after) at scale $scale"
  # With the menu bar taken, the menu key opens nothing; nor does the pointer on the tool bar.
  count="$(shown)"
  keys Menu
  [ "$(shown)" = "$count" ] || fail "the menu key opened a menu on the menu bar at scale $scale"
  keys Escape Escape
  case "$scale" in 1) bar=46 ;; 1.5) bar=69 ;; *) bar=92 ;; esac  # the tool bar's middle
  xdotool mousemove --window "$main" 300 "$bar" click 3
  nap 0.3
  [ "$(shown)" = "$count" ] || fail "the pointer opened a menu on the tool bar at scale $scale"
  keys Escape
  # The main window low on the screen: the trim dialog, centred over it, is moved into the work area.
  xdotool windowmove "$main" 60 360
  nap 0.3
  opens F9 Trim "trim-$PALINX_THEME-$scale"
  if [ "$scale" = 2 ]; then
    opens shift+F1 About
    opens F1 "User Manual"
    opens ctrl+s "Save Report"
    # A message box: Help, Language, the first language asks for a restart.
    xdotool windowfocus --sync "$main"
    keys alt+h Down Right Return
    box="$(focus_other)" || fail "choosing a language showed no message box"
    within "$box" "message box"
    keys Escape
  fi
  xdotool windowfocus --sync "$main"
  keys ctrl+q
  ends "Ctrl+Q at scale $scale"
done
unset QT_SCALE_FACTOR PALINX_THEME
echo "palinxgui answers the keyboard and keeps its windows on the screen"
