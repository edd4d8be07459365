#!/usr/bin/env bash
# The about box opens centred on the main window as the X server has them, on a 1280x800 screen:
# - without a window manager at scale factors 1 and 2, where the windows have no frame: the
#   toolkit's own reckoning allows for a title bar the box does not get, and only the check of the
#   place the X server reports (platform/WindowReport) puts it in the middle;
# - under a window manager (openbox) at scale factors 1 and 2, with the main window moved by
#   another program (xdotool, as a user drags it) to three places, the first opening after the
#   move and the next: centred, moved the least it must to lie inside the work area.
# Every time, the X server never has the box at a size other than its own: the toolkit made the box
# at 100x30 and, moved before it handed over the laid-out size, the server told that size, and the
# box was centred on it, its corner near the main window's middle (a watch of the root's children,
# xev, sees each configuration while the box is one of them, before it is framed).
# Skips (exit 77 with a note) when Xvfb, xdotool, openbox, xprop, xwininfo or xev are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool openbox xprop xwininfo xev

work="$(mktemp -d /tmp/palinxcentred.XXXXXX)"
pids=()
gpid=""
xevpid=""
trap '[ -z "$xevpid" ] || kill "$xevpid" 2>/dev/null || true; [ -n "$gpid" ] && kill -TERM "$gpid" 2>/dev/null && wait "$gpid" 2>/dev/null || true; gui_end_all' EXIT
gui_display 1280x800
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb
cd "$work"
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
# The whole screen is the work area until a window manager tells another.
area_x=0 area_y=0 area_w=1280 area_h=800
unmanaged=1

# framed WINDOW: prints where the X server has the window with its frame ("left top right
# bottom"), once it is framed and the same over two looks.
framed() {
  local i last="" now=""
  for ((i = 0; i < 40; i++)); do
    nap 0.15
    last="$now"
    now="$(frame_look "$1" "$unmanaged")" || continue
    [ "$now" = "$last" ] && { echo "$now"; return 0; }
  done
  echo "$now"
  return 1
}
# The visible window of the program whose name holds $1, other than the main window.
dialog_named() {
  local i w
  for ((i = 0; i < 100; i++)); do
    for w in $(xdotool search --all --pid "$gpid" --onlyvisible --name "$1" 2>/dev/null); do
      [ "$w" != "$main" ] && { echo "$w"; return 0; }
    done
    nap 0.1
  done
  return 1
}
# watch_sizes: starts xev on the root's children ("xevpid", its log "$work/xev.log") and waits until
# it has seen a property of the root set, so that it sees all that follows.
watch_sizes() {
  : >"$work/xev.log"
  xev -root -event substructure -event property >"$work/xev.log" 2>/dev/null &
  xevpid=$!
  for _ in $(seq 100); do
    xprop -root -f PNX_WATCHED 8s -set PNX_WATCHED 1
    [[ "$(<"$work/xev.log")" == *PNX_WATCHED* ]] && return 0
    nap 0.1
  done
  fail "xev saw no property of the root set"
}
# sizes_told WINDOW: ends the watch and prints the sizes ("WxH", a line each) the X server told for
# the window's configurations while it was a child of the root (not the size it was made with).
sizes_told() {
  local id line
  kill "$xevpid" 2>/dev/null || true
  wait "$xevpid" 2>/dev/null || true
  xevpid=""
  id="$(printf '0x%x' "$1")"
  while IFS= read -r line; do
    if [[ "$line" =~ event\ 0x[0-9a-f]+,\ window\ $id,\ \(-?[0-9]+,-?[0-9]+\),\ width\ ([0-9]+),\ height\ ([0-9]+) ]]; then
      echo "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
    fi
  done <"$work/xev.log"
}
# about_centred WHAT: Shift+F1 opens the about box; its frame lies within 2 device pixels (a pixel
# of the scale factor's rounding each way) of its place, centred on the main window's frame and
# moved the least it must to lie inside the work area; Escape closes it.
about_centred() {
  local box m a ml mt mr mb al at ar ab ex ey size told
  xdotool windowfocus --sync "$main"
  watch_sizes
  xdotool key --clearmodifiers shift+F1
  box="$(dialog_named About)" || fail "Shift+F1 opened no about box ($1)"
  m="$(framed "$main")" || fail "the main window did not settle ($1): $m"
  a="$(framed "$box")" || fail "the about box did not settle ($1): $a"
  size="$(xwininfo -id "$box")"
  [[ "$size" =~ Width:\ +([0-9]+).*Height:\ +([0-9]+) ]] || fail "xwininfo told no size of the about box"
  size="${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
  sizes_told "$box" >"$work/told"
  told="$(grep -vx "$size" "$work/told" | tr '\n' ' ')" || true
  [ -z "$told" ] || fail "at scale $scale the X server had the about box ($1, $size) at $told"
  read -r ml mt mr mb <<<"$m"
  read -r al at ar ab <<<"$a"
  ex=$(((ml + mr - (ar - al)) / 2)) ey=$(((mt + mb - (ab - at)) / 2))
  ex=$((ex < area_x + area_w - (ar - al) ? ex : area_x + area_w - (ar - al))) ex=$((ex > area_x ? ex : area_x))
  ey=$((ey < area_y + area_h - (ab - at) ? ey : area_y + area_h - (ab - at))) ey=$((ey > area_y ? ey : area_y))
  if ((al - ex > 2 || ex - al > 2 || at - ey > 2 || ey - at > 2)); then
    import -window root "$shots/about-off-$scale.png" 2>/dev/null || true
    fail "at scale $scale the about box ($1) lies at $a, $((al - ex)),$((at - ey)) off its place $ex,$ey over the main window at $m"
  fi
  echo "scale $scale: the about box ($1) at $a, in its place over the main window at $m"
  xdotool windowfocus --sync "$box"
  xdotool key --clearmodifiers Escape
  for _ in $(seq 50); do xdotool search --all --pid "$gpid" --onlyvisible --name About >/dev/null 2>&1 || break; nap 0.1; done
}
# Starts the program and waits for its main window ("main").
start() {
  "$gui" 2>>"$work/err" &
  gpid=$!
  main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
  framed "$main" >/dev/null || true
}
# Ends the program with Ctrl+Q; it must end with status 0.
quit() {
  local rc=0
  xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 100); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  wait "$gpid" || rc=$?
  gpid=""
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc at scale $scale"
}

for scale in 1 2; do
  export QT_SCALE_FACTOR="$scale"
  start
  about_centred "without a window manager"
  quit
done

start_openbox
pids+=("$wmpid")
unmanaged=""
for scale in 1 2; do
  export QT_SCALE_FACTOR="$scale"
  for place in 60,360 300,200 500,100; do
    start
    IFS=, read -r x y <<<"$place"
    xdotool windowmove "$main" "$x" "$y"
    about_centred "first, after a move to $x,$y"
    about_centred "second"
    quit
  done
done
echo "the about box opens centred on the main window, with and without a window manager"
