#!/usr/bin/env bash
# A Trim press while another program takes the image, as a person meets it under Xvfb with xdotool:
# the trim dialog's checks pass, and before the trim is queued (the dialog's saving of its choices
# held up 3 s by strace) a shell opens the image for writing. The dialog stays open and names the
# image as left out, in use by another program; nothing is queued. Once the holder lets go, Trim
# trims the image in place. The program ends with status 0. Skips (exit 77 with a note) when a tool
# is missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import mkfs.ext4 strace

tracer="" holder=""
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  gui_end_all
}
gui_replace_workspace palinxtaken cleanup
shot() { import -window root "$shots/taken-$1.png"; }
image="$work/disk.img"
filled_ext4 "$image" 16M 1M
before="$(sum "$image")"

: >"$work/log"
# The leak check at the end does not work under strace.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" start_gui "$image"
wait_state disk.img "Ready to trim" 120
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
for ((i = 0; i < 300; i++)); do log_has "Trim dialog	replace	Trim on" && break; nap 0.1; done
log_has "Trim dialog	replace	Trim on" || fail "the dialog never let Trim be pressed"
# Trim saves the choices (palinx.ini.tmp, then a rename onto palinx.ini) once its checks passed and
# before it queues the trim: the renames are held up 3 s each. (strace's -P does not match the
# program's renames once attached.)
strace -f -qq -p "$gpid" -o /dev/null -e trace=rename,renameat,renameat2 \
  -e inject=rename,renameat,renameat2:delay_enter=3000000 2>"$work/strace.err" &
tracer=$!
for ((i = 0; i < 100; i++)); do
  grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$gpid/status" 2>/dev/null && break
  nap 0.1
done
xdotool windowfocus --sync "$dialog"
xdotool key Return
for ((i = 0; i < 300; i++)); do [ -e "$work/config/palinx.ini.tmp" ] && break; nap 0.1; done
[ -e "$work/config/palinx.ini.tmp" ] || fail "Trim saved no choices"
# Taken now, after the checks: the window's look finds it held while the save is held up.
sh -c 'exec 3<>"$0" && exec sleep 600' "$image" &
holder=$!
for ((i = 0; i < 300; i++)); do
  log_has "Left out, in use by another program: disk.img" && break
  [ "$(count_windows)" -lt 2 ] && { shot closed; fail "the dialog closed as after Trim, with the image taken"; }
  nap 0.1
done
log_has "Left out, in use by another program: disk.img" || fail "the dialog did not name the image taken"
[ "$(count_windows)" -ge 2 ] || fail "the dialog closed"
log_has "disk.img	Queued" && fail "the taken image was queued"
shot left-out
kill "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
tracer=""
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""
# Let go, the image is offered again and Trim trims it.
for ((i = 0; i < 300; i++)); do
  [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	replace	Trim on"* ]] && break
  nap 0.1
done
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state disk.img "Trimmed" 120
[ "$(sum "$image")" != "$before" ] || fail "the image was not trimmed"
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
for ((i = 0; i < 100; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
wait "$gpid" || fail "palinxgui ended with status $?"
echo "an image taken between the dialog's checks and the queueing keeps the dialog open, named as left out"
