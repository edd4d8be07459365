#!/usr/bin/env bash
# Exit during a trim in place, and a start after the program was killed during one, as a person
# meets them under Xvfb with xdotool:
# 1. Ctrl+Q while the trim replaces its image (its renames held up 4 s by strace, so that the row
#    reads "Finishing" long enough): the question offers to exit once the trim is done, Enter
#    takes that, and the program ends by itself with the image replaced and no other box shown.
# 2. The program killed while its trim in place writes the trimmed copy: a start with no path
#    lists the image again and offers Clean Up; Enter cleans up, and the image is as it was.
# 3. Ctrl+Q while the trim in place can still be stopped (its fsyncs and renames held up 3 s each by
#    strace), the question left unanswered: once the trim passes its last stop the question turns
#    to the one about the image being replaced, and once the trim is done it closes and the
#    program ends as asked, the image replaced.
# Each window ends with status 0. Skips (exit 77 with a note) when a tool is missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 strace

work="/tmp/palinxquit$$$RANDOM"
mkdir -m 700 "$work"
xpid="" tracer=""
pids=()
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  gui_end_all
}
trap cleanup EXIT

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
shot() { import -window root "$shots/quit-$1.png"; }
# Trims the listed image in place: F9, then Enter on the dialog (in place is the first choice).
trim_in_place() {
  xdotool windowfocus --sync "$main"
  xdotool key F9
  local dialog
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
  nap 0.5
  xdotool windowfocus --sync "$dialog"
  xdotool key Return
}
# ended SECONDS: the program ended within SECONDS, with status 0.
ended() {
  local i rc=0
  for ((i = 0; i < $1 * 10; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && return 1
  wait "$gpid" || rc=$?
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc"
}

# 1. Ctrl+Q while the image is being replaced.
image="$work/disk.img"
filled_ext4 "$image" 256M 150M
inode="$(stat -c %i "$image")"
: >"$work/log"
start_gui "$image"
wait_state disk.img "Ready to trim" 120
# The swap renames relative to the image's folder, which strace matches by the folder's handle.
strace -f -qq -p "$gpid" -o /dev/null -e trace=rename,renameat,renameat2 -P "$image" -P "$work" \
  -e inject=rename,renameat,renameat2:delay_enter=4000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
trim_in_place
wait_state disk.img "Finishing" 120
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
box="$(focus_other)" || fail "Ctrl+Q asked nothing while the image was being replaced"
nap 0.3
shot finishing-question
xdotool key Return
# The window stays while the replacing is held up, and then the program ends by itself; no other
# box shows. (strace lets go first: the leak check at the end does not work under it.)
# On a loaded machine the held-up renames may all be done before Return is pressed: a program
# that ended then must have replaced its image.
for ((i = 0; i < 20; i++)); do
  if ! kill -0 "$gpid" 2>/dev/null; then
    [ "$(stat -c %i "$image")" != "$inode" ] || fail "the program ended before the image was replaced"
    break
  fi
  [ "$(count_windows)" -gt 1 ] && { shot second-box; fail "a box showed after \"Exit When Done\""; }
  nap 0.1
done
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
tracer=""
for ((i = 0; i < 300; i++)); do
  kill -0 "$gpid" 2>/dev/null || break
  [ "$(count_windows)" -gt 1 ] && { shot second-box; fail "a box showed after \"Exit When Done\""; }
  nap 0.1
done
ended 1 || fail "the program did not end once the image was replaced"
[ "$(stat -c %i "$image")" != "$inode" ] || fail "the image was not replaced"
leftovers="$(ls -a "$work" | grep -F '.palinx-' || true)"
[ -z "$leftovers" ] || fail "the exit left $leftovers"
echo "Ctrl+Q while the image is replaced offers to exit once done, and does"

# 2. Killed during the trim in place; a start with no path offers Clean Up.
rm -f "$image"
filled_ext4 "$image" 256M 150M
before="$(sum "$image")"
: >"$work/log"
start_gui "$image"
wait_state disk.img "Ready to trim" 120
trim_in_place
for ((i = 0; i < 1200; i++)); do
  [ "$(stat -c %s "$image.palinx-tmp" 2>/dev/null || echo 0)" -gt 1048576 ] && break
  nap 0.05
done
kill -KILL "$gpid"
wait "$gpid" 2>/dev/null || true
[ -e "$image.palinx-tmp" ] || fail "the trim was not caught writing its copy"
: >"$work/log"
start_gui
box="$(focus_other)" || fail "a start after the killed trim offered no clean-up"
nap 0.3
shot clean-up-offer
xdotool key Return
for _ in $(seq 300); do [ -e "$image.palinx-tmp" ] || break; nap 0.1; done
wait_state disk.img "Ready to trim" 120
leftovers="$(ls -a "$work" | grep -F '.palinx-' || true)"
[ -z "$leftovers" ] || fail "Clean Up left $leftovers"
[ "$(sum "$image")" = "$before" ] || fail "the clean-up changed the image"
nap 0.5
shot cleaned
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
ended 10 || fail "Ctrl+Q did not end the program"
grep -q "TrimsInPlace" "$work/config/palinx.ini" && fail "the cleaned-up image is still remembered"
echo "a start after a killed trim in place offers Clean Up, which puts the image back in order"

# 3. The question left open while the trim goes past its last stop and ends.
rm -f "$image"
filled_ext4 "$image" 256M 150M
inode="$(stat -c %i "$image")"
: >"$work/log"
# The leak check at the end does not work under strace.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" start_gui "$image"
wait_state disk.img "Ready to trim" 120
strace -f -qq -p "$gpid" -o /dev/null -e trace=rename,renameat,renameat2,fsync,fdatasync -P "$image" -P "$work" \
  -P "$image.palinx-tmp" -e inject=rename,renameat,renameat2,fsync,fdatasync:delay_enter=3000000 \
  2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
trim_in_place
wait_state disk.img "Trimming" 120
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
box="$(focus_other)" || fail "Ctrl+Q asked nothing while the image was being trimmed"
for ((i = 0; i < 100; i++)); do log_has "(exit question)	" && break; nap 0.1; done
[ "$(grep "^(exit question)" "$work/log" | head -n 1)" = "(exit question)	running" ] ||
  fail "the first question was not about a trim that can be stopped (the trim was past its last stop already?)"
nap 0.3
shot running-question
# Unanswered, the question follows the trim: about the image being replaced once it passed its
# last stop, then none once it is done; the program then ends. A question that stays on screen
# keeps the program for as long as it is not answered.
for ((i = 0; i < 1200; i++)); do log_has "(exit question)	replacing" && break; nap 0.1; done
log_has "(exit question)	replacing" || fail "the question did not turn to the image being replaced"
nap 0.3
shot replacing-question
wait_state disk.img "Trimmed" 120
for ((i = 0; i < 300; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && { shot question-stays; fail "the question stayed 30 s after the trim ended"; }
wait "$gpid" || fail "palinxgui ended with status $?"
pids=()
# strace ended with the program it traced.
kill "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
tracer=""
[ "$(stat -c %i "$image")" != "$inode" ] || fail "the image was not replaced"
log_has "(window)	Quitting" || fail "the window did not close as asked"
echo "an exit question left open follows the trim past its last stop and closes with the program once it is done"
