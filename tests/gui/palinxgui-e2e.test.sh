#!/usr/bin/env bash
# The desktop program end to end under a real X server (Xvfb) with real input (xdotool): two
# images made here are analysed; one is trimmed to a folder through the trim dialog (F9, "Save
# copies to", Trim) and the copy is checked with palinx while the source stays as it was; a second
# start hands a third image to the first and ends; Save Report writes the keys the console's report
# has; bad input (a text file, a FIFO, a damaged VHDX) shows its reason and the window keeps
# answering; an interrupted replace found at start is offered for clean-up; closing while a trim
# runs asks, and "Stop and Exit" leaves the source as it was and nothing beside it.
# Skips (exit 0 with a note) when Xvfb, xdotool or the fixture tools are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
cli="$PNX_BINARY_DIR/palinx"
[ -x "$cli" ] || cli="$PNX_BINARY_DIR/console/palinx"
for tool in Xvfb xdotool mkfs.ext4 mkntfs qemu-img sfdisk python3; do
  command -v "$tool" >/dev/null || [ -x "/sbin/$tool" ] || [ -x "/usr/sbin/$tool" ] ||
    { echo "skipped: $tool is not installed"; exit 0; }
done
export PATH="$PATH:/sbin:/usr/sbin"
[ -x "$gui" ] || { echo "palinxgui not built"; exit 1; }

work="$(mktemp -d)"
display=$((100 + $$ % 800))
xpid=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$xpid" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  [ -f "$work/log" ] && { echo "--- state log"; cat "$work/log"; }
  [ -f "$work/err" ] && { echo "--- standard error"; tail -20 "$work/err"; }
  exit 1
}

Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/runtime" "$work/config" "$work/out" "$work/shots"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"

# Fixtures: file systems over random bytes, so their free blocks hold data a trim leaves out.
head -c 48M /dev/urandom >"$work/linux.img"
mkfs.ext4 -q -F "$work/linux.img"
head -c 48M /dev/urandom >"$work/win.raw"
mkntfs -F -Q -q "$work/win.raw" >/dev/null
qemu-img convert -f raw -O vhdx "$work/win.raw" "$work/win.vhdx"
rm "$work/win.raw"
head -c 16M /dev/urandom >"$work/third.img"
mkfs.ext4 -q -F "$work/third.img"
sum() { sha256sum "$1" | cut -d' ' -f1; }
linux_sum="$(sum "$work/linux.img")"

# Waits up to $3 seconds for the state log to hold a line "$1<TAB>$2..." (a prefix of the status).
wait_state() {
  local name="$1" state="$2" limit="${3:-60}"
  for _ in $(seq $((limit * 10))); do
    grep -qF "$name	$state" "$work/log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$name never reached \"$state\""
}
# The visible top-level window of a process whose name holds $2 (the main window: "Palinor").
find_window() {
  local pid="$1" name="$2"
  for _ in $(seq 100); do
    local w
    w="$(xdotool search --all --pid "$pid" --onlyvisible --name "$name" 2>/dev/null | head -1 || true)"
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
shot() { import -window root "$shots/$1.png"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

"$gui" "$work/linux.img" "$work/win.vhdx" 2>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
wait_state linux.img "Ready to trim"
wait_state win.vhdx "Ready to trim"
sleep 0.5
shot main-analysed

# Select the first image (ext4), F9, "Save copies to" the out folder, Trim.
xdotool windowfocus --sync "$main"
click "$main" 120 120
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
sleep 0.5
shot trim-dialog
xdotool windowfocus --sync "$dialog"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The copy radio is the second one in the Output group; the folder field lies below it.
click "$dialog" 60 108
click "$dialog" 200 136
xdotool key ctrl+a
xdotool type --delay 5 "$work/out"
xdotool key Tab
sleep 0.3
shot trim-dialog-copy
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state linux.img "Copy written" 120
[ -f "$work/out/linux.img" ] || fail "no copy in the out folder"
"$cli" analyse "$work/out/linux.img" >"$work/copy.txt" 2>&1 || fail "palinx cannot analyse the copy: $(cat "$work/copy.txt")"
[ "$(sum "$work/linux.img")" = "$linux_sum" ] || fail "the source changed"
shot main-copied

# A second start hands its image to the first and ends.
"$gui" "$work/third.img" 2>>"$work/err" &
second=$!
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "the second start did not end"
wait "$second" || fail "the second start failed"
wait_state third.img "Ready to trim"

# Bad input: a text file, a FIFO and a damaged VHDX show their reasons; the window keeps working.
echo "just some notes" >"$work/notes.img"
mkfifo "$work/pipe.img"
cp "$work/win.vhdx" "$work/broken.vhdx"
printf 'garbage!' | dd of="$work/broken.vhdx" bs=1 seek=65536 conv=notrunc status=none
"$gui" "$work/notes.img" "$work/pipe.img" "$work/broken.vhdx" 2>>"$work/err" || fail "the third start failed"
for name in notes.img pipe.img broken.vhdx; do
  for _ in $(seq 300); do
    line="$(grep -F "$name	" "$work/log" | tail -1 | cut -f2 || true)"
    case "$line" in "" | Waiting | Analysing | "Not analysed") sleep 0.1 ;; *) break ;; esac
  done
  case "$line" in "" | Waiting | Analysing | "Not analysed" | "Ready to trim") fail "$name shows \"$line\"" ;; esac
  echo "$name: $line"
done
sleep 0.5
shot main-bad-input

# Save Report through the File menu and Qt's file dialog.
xdotool windowfocus --sync "$main"
click "$main" 20 10
xdotool key Down Down Down Return
sleep 0.8
xdotool type --delay 5 "$work/report.json"
xdotool key Return
for _ in $(seq 50); do [ -s "$work/report.json" ] && break; sleep 0.1; done
[ -s "$work/report.json" ] || fail "Save Report wrote nothing"
"$cli" analyse "$work/third.img" --json "$work/console.json" >/dev/null 2>&1 || true
python3 - "$work/report.json" "$work/console.json" <<'PY' || fail "the report's keys differ from the console's"
import json, sys
gui, cli = (json.load(open(p)) for p in sys.argv[1:3])
assert list(gui) == list(cli), (list(gui), list(cli))
ready = [i for i in gui["images"] if i.get("analysis")]
assert ready and set(ready[0]) >= set(cli["images"][0]), (sorted(ready[0]), sorted(cli["images"][0]))
PY

# Closing while a trim runs asks; "Stop and Exit" leaves the source as it was and nothing beside it.
head -c 1536M /dev/urandom >"$work/big.img" 2>/dev/null || head -c 512M /dev/urandom >"$work/big.img"
mkfs.ext4 -q -F "$work/big.img"
big_sum="$(sum "$work/big.img")"
"$gui" "$work/big.img" 2>>"$work/err"
wait_state big.img "Ready to trim" 120
xdotool windowfocus --sync "$main"
click "$main" 20 10
xdotool key Escape
# Select big.img (the last row) with the keyboard and trim it in place.
click "$main" 120 120
xdotool key End F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog for big.img"
xdotool windowfocus --sync "$dialog"
click "$dialog" 60 82
xdotool key Return
wait_state big.img "Trimming" 30
xdotool windowfocus --sync "$main"
click "$main" 20 10
xdotool key Down Down Down Down Return
sleep 0.8
shot close-question
xdotool key Return
for _ in $(seq 300); do kill -0 "$gpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "the program did not end after Stop and Exit"
wait "$gpid" || fail "the program ended with an error"
pids=()
[ "$(sum "$work/big.img")" = "$big_sum" ] || fail "the source changed after Stop and Exit"
leftovers="$(ls "$work" | grep -F 'palinx-' || true)"
[ -z "$leftovers" ] || fail "files were left beside the image: $leftovers"

# An interrupted replace found at start is offered for clean-up; Return picks "Clean Up".
echo "half a copy" >"$work/third.img.palinx-tmp"
"$gui" "$work/third.img" 2>>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed again"
for _ in $(seq 100); do
  question="$(xdotool search --all --pid "$gpid" --onlyvisible --name "Palinor" | wc -l)"
  [ "$question" -ge 2 ] && break
  sleep 0.1
done
[ "$question" -ge 2 ] || fail "no clean-up question"
shot cleanup-question
xdotool key Return
for _ in $(seq 100); do [ -e "$work/third.img.palinx-tmp" ] || break; sleep 0.1; done
[ -e "$work/third.img.palinx-tmp" ] && fail "the interrupted trim was not cleaned up"
echo "palinxgui works end to end"
