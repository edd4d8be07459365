#!/usr/bin/env bash
# A start while the window quits, as a logout or `kill` followed by a new start meets it under
# Xvfb with xdotool: the window is sent SIGTERM, and its settings' save is held up 6 s by strace,
# so that it is still quitting when the program is started again with another image. The quitting
# window takes no hand-over: the new start waits for it to end and opens its own window, which
# lists the new image. Both programs end with status 0. Skips (exit 77 with a note) when a tool is
# missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import mkfs.ext4 strace

work="/tmp/palinxquitstart$$$RANDOM"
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
shot() { import -window root "$shots/quit-start-$1.png"; }
for name in first second; do
  head -c 8M /dev/urandom >"$work/$name.img"
  mkfs.ext4 -q -F -E nodiscard "$work/$name.img"
done

: >"$work/log"
# The leak check at the end does not work under strace: the first window, which ends traced, goes
# without it.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" start_gui "$work/first.img"
old="$gpid"
wait_state first.img "Ready to trim" 120
# The settings are saved as the window closes, by a rename onto palinx.ini; the idle window renames
# nothing before. (strace's -P does not match the program's renames once attached to it.)
strace -f -qq -p "$old" -o /dev/null -e trace=rename,renameat,renameat2 \
  -e inject=rename,renameat,renameat2:delay_enter=6000000 2>"$work/strace.err" &
tracer=$!
# strace has attached once the program's threads show it as their tracer.
for ((i = 0; i < 100; i++)); do
  grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$old/status" 2>/dev/null && break
  nap 0.1
done
grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$old/status" || fail "strace did not attach"
kill -TERM "$old"
for ((i = 0; i < 300; i++)); do log_has "(window)	Quitting" && break; nap 0.1; done
log_has "(window)	Quitting" || fail "SIGTERM did not close the window"
shot quitting

# Started again while the window quits: a window of its own shows, with the new image.
"$gui" "$work/second.img" 2>>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || {
  kill -0 "$gpid" 2>/dev/null || fail "the start while the window quit ended without a window"
  # The old window takes 6 s to end; a new window shows once it has.
  main="$(find_window "$gpid" "Palinor")" || fail "the start while the window quit showed no window"
}
wait "$old" || fail "the quitting window ended with status $?"
wait_state second.img "Ready to trim" 120
shot new-window
# strace ended with the program it traced.
wait "$tracer" 2>/dev/null || true
tracer=""
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
for ((i = 0; i < 100; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the new window"
wait "$gpid" || fail "the new window ended with status $?"
echo "a start while the window quits waits for it to end and opens its own window with its image"
