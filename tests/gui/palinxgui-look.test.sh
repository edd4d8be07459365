#!/usr/bin/env bash
# The window's thread never waits on the file system. First, for the once-a-second look at the
# listed images: with an image listed and analysed, no stat of it is made on the main thread,
# while another thread of the program keeps looking at it; and when every stat of the image hangs
# for 30 s (a share that stopped answering), the window goes on and its row says it waits, and
# SIGTERM ends the program within 2 s, its settings saved. A program that holds the ready image
# open for writing without writing turns its row "In use" within seconds.
# Then as a person uses the window under Xvfb with xdotool: an image handed over by a second start
# with a file beside it that Clean Up leaves alone (its note is shown and closed), and F9 and then
# Trim pressed in the trim dialog to save a copy into a folder not yet made, make no call about
# those files or that folder on the window's thread; Trim pressed for a folder whose drive hangs
# leaves the dialog open, saying it waits for the drive, and Escape closes it at once; with the
# copies' folder hanging, F9 opens the dialog at once, Escape closes it and Alt+F opens the File
# menu; and while the image named by a second start hangs, the window still opens its About box.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude strace mkfs.ext4 Xvfb xdotool import
work="$(mktemp -d)"; chmod 700 "$work"
pid=""; tracer=""; xpid=""; pids=()
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  [ -n "$xpid" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
image="$work/disk.img"
head -c $((8 << 20)) /dev/urandom >"$image"
mkfs.ext4 -q -F "$image"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" PALINX_CONFIG_DIR="$work/config" \
  PALINX_GUI_LOG="$work/log" "$gui" "$image" 2>"$work/err" &
pid=$!
for _ in $(seq 1200); do
  grep -q "Ready to trim" "$work/log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Ready to trim" "$work/log" || { echo "the image was not analysed within 120 s"; cat "$work/err"; exit 1; }
# Whether strace follows here the stats a running program makes of a file (attaching, as below):
# a probe of the tool alone, a shell that looks at a file of its own over and over. Only its answer
# decides a skip: a trace of the program that saw nothing is a look that stopped looking.
probe="$work/probe"
: >"$probe"
bash -c 'while :; do [ -e "$0" ]; sleep 0.05; done' "$probe" &
prober=$!
pids+=("$prober")
strace -f -qq -p "$prober" -o "$work/probe.trace" -e trace=stat,lstat,newfstatat,statx -P "$probe" 2>"$work/strace.err" &
tracer=$!
wait_traced "$prober"
sleep 1
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
tracer=""
kill "$prober" 2>/dev/null; wait "$prober" 2>/dev/null || true
[ -s "$work/probe.trace" ] || { echo "skipped: strace follows no stat of a running program here ($(cat "$work/strace.err"))"; exit 77; }
# Every thread of the program, for three seconds: the stats of the image, each line under the
# id of the thread that made it.
strace -f -qq -p "$pid" -o "$work/trace" -e trace=stat,lstat,newfstatat,statx -P "$image" 2>"$work/strace.err" &
tracer=$!
wait_traced "$pid"
sleep 3.5
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
tracer=""
[ -s "$work/trace" ] || { echo "no thread of the program looked at the image in 3.5 s ($(cat "$work/strace.err"))"; exit 1; }
main=$(awk -v p="$pid" '$1 == p' "$work/trace" | wc -l)
others=$(awk -v p="$pid" '$1 != p' "$work/trace" | wc -l)
if [ "$main" -ne 0 ]; then
  echo "the window's thread asked the file system about the image $main times in 3.5 s:"
  awk -v p="$pid" '$1 == p' "$work/trace" | head -5
  exit 1
fi
[ "$others" -gt 0 ] || { echo "no thread looked at the image in 3.5 s"; exit 1; }
echo "no stat of the image on the window's thread; $others on the looking threads in 3.5 s"
# Another program holds the image open for reading and writing and writes nothing, as a paused
# virtual machine holds its disk: the ready row says it is in use within a few seconds, and is
# ready again once the program lets go.
bash -c 'exec 3<>"$0"; exec sleep 600' "$image" &
holder=$!
pids+=("$holder")
for _ in $(seq 50); do
  grep -q "disk.img	In use" "$work/log" && break
  sleep 0.1
done
grep -q "disk.img	In use" "$work/log" || { echo "the ready row did not say In use within 5 s of a program holding it"; tail -3 "$work/log"; exit 1; }
kill "$holder"; wait "$holder" 2>/dev/null || true
readies=$(grep -c "disk.img	Ready to trim" "$work/log")
for _ in $(seq 100); do
  [ "$(grep -c "disk.img	Ready to trim" "$work/log")" -gt "$readies" ] && break
  sleep 0.1
done
[ "$(grep -c "disk.img	Ready to trim" "$work/log")" -gt "$readies" ] || { echo "the row was not ready again within 10 s of the program letting go"; tail -3 "$work/log"; exit 1; }
echo "a program holding the image for writing turns its row In use, and letting go makes it ready again"
# Every stat of the image now takes 30 s to return.
strace -f -qq -p "$pid" -o /dev/null -e trace=stat,lstat,newfstatat,statx -P "$image" \
  -e inject=stat,lstat,newfstatat,statx:delay_exit=30000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$pid"
for _ in $(seq 100); do
  grep -q "Waiting for the drive" "$work/log" && break
  sleep 0.1
done
grep -q "Waiting for the drive" "$work/log" || {
  echo "the row did not say it waits within 10 s of the image's file hanging:"
  tail -3 "$work/log"
  exit 1
}
echo "the row says it waits while the image's file hangs"
# Asked to end while the look waits on that file (as at logout), the program saves its settings and
# ends within 2 s.
# The program has ended once its process has exited: the thread held in the hanging call stays
# until the tracer that holds it lets go (a drive's hung call is ended with the process).
ended() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || true
  [ -z "$state" ] || [ "$state" = Z ]
}
rm -f "$work/config/palinx.ini"
kill -TERM "$pid"
for _ in $(seq 20); do ended && break; sleep 0.1; done
if ! ended; then
  echo "the program still ran 2 s after SIGTERM while a listed image's drive hangs"
  exit 1
fi
[ -f "$work/config/palinx.ini" ] || { echo "the program ended without saving its settings"; exit 1; }
echo "SIGTERM ends the program within 2 s while a listed image's drive hangs, its settings saved"
# A tracer asked to end waits for the thread it holds, which is being ended: it is killed.
kill -KILL "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
tracer=""
wait "$pid" 2>/dev/null || true
pid=""

# The window as a person uses it.
gui_display 1280x800
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
: >"$work/log"
export QT_QPA_PLATFORM=xcb
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
shot() { import -window root "$shots/look-$1.png"; }
wait_windows() {
  local i
  for ((i = 0; i < 100; i++)); do [ "$(count_windows)" -eq "$1" ] && return 0; nap 0.1; done
  fail "$2"
}
# A file the user made under a leftover's name beside the image, which Clean Up leaves alone; the
# copies go to a folder that is not there yet.
image2="$work/second.img"
mkfs.ext4 -q -F "$image2" 8M >/dev/null
echo half >"$image2.palinx-tmp"
out="$work/out/new"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$out" >"$work/config/palinx.ini"
# trace NAME: follows every thread of the program, asking which of them calls the file system
# about the image, the file beside it, the copies' folder or the copy.
trace() {
  strace -f -qq -p "$gpid" -o "$work/trace.$1" -e trace=%%stat,%statfs,access,faccessat,faccessat2,mkdir,mkdirat,openat,readlink,readlinkat \
    -P "$image2" -P "$image2.palinx-tmp" -P "$work/out" -P "$out" -P "$out/second.img" 2>"$work/strace.err" &
  tracer=$!
  wait_traced "$gpid"
}
untrace() {
  kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
  tracer=""
}
# on_window NAME WHAT: none of the traced calls was made on the window's thread, and some on others.
on_window() {
  local main others
  main=$(awk -v p="$gpid" '$1 == p' "$work/trace.$1" | wc -l)
  others=$(awk -v p="$gpid" '$1 != p' "$work/trace.$1" | wc -l)
  if [ "$main" -ne 0 ]; then
    echo "$2 asked the file system $main times on the window's thread:"
    awk -v p="$gpid" '$1 == p' "$work/trace.$1" | head -8
    exit 1
  fi
  [ "$others" -gt 0 ] || fail "$2 made no traced call on any thread: the trace saw nothing"
  echo "$2: no call on the window's thread, $others on the program's other threads"
}
"$gui" 2>>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
trace add
# A second start hands the image over, as a file manager's "Open With" does.
"$gui" "$image2" 2>>"$work/err" || fail "the second start failed"
wait_windows 2 "the file beside the image was not told about"
nap 0.5
shot stranger-note
focus_other >/dev/null
xdotool key Return
wait_windows 1 "the note about the file beside the image did not close"
wait_state second.img "Ready"
nap 1.5  # a few polls and looks of the listed image
untrace
on_window add "adding the image with a file beside it"
nap 0.3
shot stranger-row
# The dialog opens (its plan looks at the folder as it opens); Trim is pressed.
trace ok
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
nap 0.5
shot dialog
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_windows 1 "Trim did not close the dialog"
wait_state second.img "Copy written"
untrace
on_window ok "F9 and Trim in the trim dialog"
[ -f "$out/second.img" ] || fail "no copy in $out"
nap 0.3
shot copy-written
# Trim pressed for copies into a folder whose every stat hangs for 60 s (until the trace ends): the
# dialog stays open and says it waits for the drive, and Escape closes it at once.
slow="$work/slow"
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog the second time"
nap 0.5
xdotool windowfocus --sync "$dialog"
xdotool key Tab ctrl+a
xdotool type --delay 20 "$slow"
# Leaving the field plans for the folder (while it still answers); the focus goes back to the
# choice of copies, where Return presses Trim.
xdotool key Tab shift+Tab shift+Tab
nap 0.5
strace -f -qq -p "$gpid" -o /dev/null -e trace=stat,lstat,newfstatat,statx,mkdir -P "$slow" \
  -e inject=stat,lstat,newfstatat,statx,mkdir:delay_exit=60000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
xdotool windowfocus --sync "$dialog"
xdotool key Return
nap 3
[ "$(count_windows)" -eq 2 ] || fail "the dialog did not wait for the folder's drive"
shot dialog-waiting
xdotool windowfocus --sync "$dialog"
xdotool key Escape
# A dialog that waits for the folder's 60 s stat before it closes misses this limit (10 s and the
# looks, a working one closes in well under a second) by far.
for _ in $(seq 100); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Escape did not close the dialog at once while its folder's drive hangs"
untrace
echo "the trim dialog waits for a folder that hangs and closes at once on Escape"
# The copies' folder hangs for 60 s at every stat and statfs: F9 opens the dialog all the same
# (its plan waits on the looking thread), Escape closes it, and the File menu opens.
strace -f -qq -p "$gpid" -o /dev/null -e trace=%stat,%statfs -P "$out" \
  -e inject=%stat,%statfs:delay_exit=60000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
xdotool windowfocus --sync "$main"
start=$(date +%s%3N)
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog while the copies' folder hangs"
took=$(($(date +%s%3N) - start))
# A dialog that asks the hung folder before it shows opens only when the 60 s stat returns; a
# working one opens in well under a second idle, a few seconds on a loaded machine.
[ "$took" -lt 15000 ] || fail "F9 took $took ms to open the trim dialog while the copies' folder hangs"
nap 0.5
shot dialog-folder-hangs
xdotool windowfocus --sync "$dialog"
xdotool key Escape
wait_windows 1 "Escape did not close the dialog while the copies' folder hangs"
xdotool windowfocus --sync "$main"
# The File menu is a window of its own, without a name.
menus() { xdotool search --all --pid "$gpid" --onlyvisible --name "" 2>/dev/null | wc -l; }
shown="$(menus)"
xdotool key alt+f
for _ in $(seq 50); do [ "$(menus)" -gt "$shown" ] && break; nap 0.1; done
[ "$(menus)" -gt "$shown" ] || fail "Alt+F opened no menu while the copies' folder hangs"
shot menu-folder-hangs
xdotool key Escape
for _ in $(seq 50); do [ "$(menus)" -eq "$shown" ] && break; nap 0.1; done
untrace
echo "F9 opens the trim dialog in $took ms while the copies' folder hangs, and the menus answer"
# Every stat of a third image hangs for 20 s while a second start hands it over: the window still
# opens its About box at once.
image3="$work/third.img"
mkfs.ext4 -q -F "$image3" 8M >/dev/null
strace -f -qq -p "$gpid" -o /dev/null -e trace=stat,lstat,newfstatat,statx -P "$image3" \
  -e inject=stat,lstat,newfstatat,statx:delay_exit=20000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
"$gui" "$image3" 2>>"$work/err" &
pids+=($!)
nap 1
xdotool windowfocus --sync "$main"
xdotool key shift+F1
wait_windows 2 "the window did not open its About box while the added image's file hangs"
shot about-while-adding
focus_other >/dev/null
xdotool key Escape
wait_windows 1 "the About box did not close"
untrace
echo "the window answers while an image being added hangs"
