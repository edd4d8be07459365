#!/usr/bin/env bash
# Copies into a folder that cannot be written (a read-only bind mount, which refuses root too), as
# a person meets them under Xvfb with xdotool:
# 1. A trim to copies queued while the folder could be written (behind a trim in place whose
#    renames strace holds up 4 s each), the folder made read-only before it runs: the trim fails,
#    and its row names the folder it could not write ("Cannot write to folder out"), not "Access
#    denied" alone.
# 2. The trim dialog opened on that folder says beside it that it cannot be written, and Trim is
#    off.
# Skips (exit 77 with a note) when a tool is missing or the folder cannot be made read-only (not
# root).
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 strace mount umount
[ "$(id -u)" -eq 0 ] || { echo "skipped: a read-only bind mount needs root"; exit 77; }

work="/tmp/palinxrocopies$$$RANDOM"
mkdir -m 700 "$work"
xpid="" tracer=""
pids=()
out="$work/out"
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  mountpoint -q "$out" 2>/dev/null && umount "$out"
  gui_end_all
}
trap cleanup EXIT

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots" "$out" "$work/big"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=1\r\nOutputFolder=%s\r\n' "$out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/readonly-$1.png"; }
# dialog_says OUTPUT STATE: F9 on the selected row; waits until the dialog's last logged line tells
# OUTPUT ("replace", "copies") with Trim STATE ("on", "off"), and sets "dialog".
dialog_says() {
  local i
  xdotool windowfocus --sync "$main"
  xdotool key F9
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
  for ((i = 0; i < 300; i++)); do
    [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	$1	Trim $2"* ]] && return 0
    nap 0.1
  done
  fail "the dialog never said \"$1\" with Trim $2: $(grep "^Trim dialog" "$work/log" | tail -n 1)"
}
big="$work/big/big.img" small="$work/small.img"
filled_ext4 "$big" 64M 8M
filled_ext4 "$small" 64M 8M

: >"$work/log"
start_gui "$big" "$small"
wait_state big.img "Ready to trim" 120
wait_state small.img "Ready to trim" 120
# 1. The trim in place of the first image is held up in its renames.
strace -f -qq -p "$gpid" -o /dev/null -e trace=rename,renameat,renameat2 -P "$big" -P "$work/big" \
  -e inject=rename,renameat,renameat2:delay_enter=4000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
dialog_says replace on
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state big.img "Finishing" 120
# The second image to a copy in the folder, which can be written now.
xdotool windowfocus --sync "$main"
xdotool key Down
dialog_says replace on
xdotool windowfocus --sync "$dialog"
xdotool key Down
for ((i = 0; i < 300; i++)); do
  [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	copies	Trim on"* ]] && break
  nap 0.1
done
xdotool key Return
wait_state small.img "Queued" 20
mount --bind "$out" "$out"
mount -o remount,bind,ro "$out"
kill "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
tracer=""
wait_state big.img "Trimmed" 120
for ((i = 0; i < 600; i++)); do
  case "$(grep "^small.img	" "$work/log" | tail -n 1 | cut -f 2)" in Queued | Trimming* | Waiting) nap 0.1 ;; *) break ;; esac
done
state="$(grep "^small.img	" "$work/log" | tail -n 1 | cut -f 2)"
shot row
[ "$state" = "Cannot write to folder out" ] || fail "the failed copy's row says \"$state\""
[ -z "$(ls -A "$out")" ] || fail "the failed copy left $(ls -A "$out")"
echo "the copy refused its folder says \"$state\""

# 2. The dialog on that folder.
dialog_says copies off
line="$(grep "^Trim dialog" "$work/log" | tail -n 1)"
[[ "$line" == *"The folder $out cannot be written: it is read-only, or you may not write to it."* ]] ||
  fail "the dialog does not say that the folder cannot be written: $line"
shot dialog
xdotool windowfocus --sync "$dialog"
xdotool key Return
nap 1
[ "$(grep "^small.img	" "$work/log" | tail -n 1 | cut -f 2)" = "Queued" ] && fail "Return queued a copy into the folder"
[ "$(count_windows)" -ge 2 ] || fail "Return closed the dialog"
xdotool key Escape
echo "the dialog says beside the folder that it cannot be written, and Trim is off"
kill -TERM "$gpid"
wait "$gpid" || fail "palinxgui ended with status $?"
pids=()
