#!/usr/bin/env bash
# Another program's trim in place of a listed image, as a person meets it under Xvfb with xdotool.
# The console program trims the image in place and is held, its copy beside the image (strace
# stops it at the copy's first fsync):
# 1. The row says "Being trimmed by another program" (not "Ready to trim"), and once the console's
#    trim ends (status 0), what the image is now.
# 2. The window's own trim in place of the image, queued before the console's began (behind a
#    larger image whose renames strace holds up), is declined while the console's runs; once that
#    ends, the row turns back to what the image is now: it never stays "In use".
# Skips (exit 77 with a note) when a tool is missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
cli="$PNX_BINARY_DIR/palinx"
[ -x "$cli" ] || cli="$PNX_BINARY_DIR/console/palinx"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 strace
[ -x "$cli" ] || { echo "palinx not built"; exit 1; }

tracer="" console="" stopper=""
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$stopper" ] && kill "$stopper" 2>/dev/null
  [ -n "$console" ] && kill -KILL "$console" 2>/dev/null
  gui_end_all
}
gui_replace_workspace palinxother cleanup
shot() { import -window root "$shots/other-$1.png"; }
ms() { date +%s%3N; }
# last_state NAME: the status the row of NAME showed last.
last_state() {
  local line state=""
  while IFS=$'\t' read -r -a line; do
    [ "${line[0]}" = "$1" ] && state="${line[1]}"
  done <"$work/log"
  echo "$state"
}
# settles NAME SECONDS: the row of NAME turns, within SECONDS, to what an idle image says once
# nothing holds it ("Ready to trim" or "Nothing to trim").
settles() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    case "$(last_state "$1")" in "Ready to trim" | "Nothing to trim") return 0 ;; esac
    nap 0.1
  done
  return 1
}
# console_trim IMAGE: the console's trim in place of IMAGE, stopped at the first fsync of its copy
# ("console"; "stopper" the strace that stopped it).
console_trim() {
  local i
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P "$1.palinx-tmp" -e trace=fsync \
    -e inject=fsync:signal=SIGSTOP:when=1 "$cli" trim --replace "$1" >"$work/console.out" 2>&1 &
  stopper=$!
  for ((i = 0; i < 600; i++)); do
    console="$(pgrep -P "$stopper" palinx || true)"
    [ -n "$console" ] && case "$(ps -o stat= -p "$console")" in [tT]*) return 0 ;; esac
    nap 0.1
  done
  fail "the console's trim of $1 was not stopped at its copy's fsync: $(cat "$work/console.out")"
}
# console_ends: lets the console's trim go on and checks that it ends with status 0.
console_ends() {
  local rc=0
  kill -CONT "$console"
  wait "$stopper" || rc=$?
  stopper="" console=""
  [ "$rc" -eq 0 ] || fail "the console's trim ended with status $rc: $(cat "$work/console.out")"
}

mkdir "$work/big"
big="$work/big/big.img" image="$work/disk.img"
filled_ext4 "$big" 256M 150M
filled_ext4 "$image" 64M 8M
: >"$work/log"
start_gui "$big" "$image"
wait_state big.img "Ready to trim" 120
wait_state disk.img "Ready to trim" 120

# 1. Listed while the console trims it in place.
console_trim "$image"
start=$(ms)
wait_state disk.img "Being trimmed by another program" 20
echo "the row of the image the console trims said so in $(($(ms) - start)) ms"
shot being-trimmed
console_ends
settles disk.img 20 || fail "disk.img did not turn back once the console's trim ended (it says $(last_state disk.img))"
echo "the row turned back to \"$(last_state disk.img)\" once the console's trim ended"

# 2. The window's trim of both images: the larger first, its renames held up 6 s each, so that the
#    console's trim of the other begins while the window's waits in the queue.
filled_ext4 "$image.new" 64M 8M
: >"$work/log"
mv "$image.new" "$image"
wait_state disk.img "Ready to trim" 60
strace -f -qq -p "$gpid" -o /dev/null -e trace=rename,renameat,renameat2 -P "$big" -P "$work/big" \
  -e inject=rename,renameat,renameat2:delay_enter=6000000 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
xdotool key ctrl+a F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
nap 0.5
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state big.img "Finishing" 120
wait_state disk.img "Queued" 5
console_trim "$image"
for ((i = 0; i < 1200; i++)); do
  [ "$(last_state disk.img)" = "Being trimmed by another program" ] && break
  nap 0.1
done
[ "$(last_state disk.img)" = "Being trimmed by another program" ] ||
  fail "the window's trim of disk.img was not declined while the console's ran (it says $(last_state disk.img))"
kill "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
tracer=""
shot declined
console_ends
start=$(ms)
settles disk.img 20 || { shot stays; fail "disk.img still says \"$(last_state disk.img)\" 20 s after the console's trim ended"; }
echo "the row the window's declined trim left turned back to \"$(last_state disk.img)\" in $(($(ms) - start)) ms"
shot turned-back
grep -q "disk.img	In use" "$work/log" && fail "disk.img said \"In use\" while no other program wrote it"
kill -TERM "$gpid"
wait "$gpid" || fail "palinxgui ended with status $?"
pids=()
