#!/usr/bin/env bash
# The trim dialog as a person uses it, under a real X server (Xvfb, 1280x800) with openbox and real
# keys (xdotool); the program's state log (PALINX_GUI_LOG) tells the output the dialog shows, whether
# Trim is on and the notes.
# - An image that can be trimmed only to a copy (it has a second name): with "Replace" last chosen
#   the dialog opens on "Save copies to"; Tab, a folder typed and Return write the copy.
# - A replaceable image: F9, Down (Save copies to), Tab and a folder typed turn Trim on once the
#   typing pauses, without leaving the field; Return presses Trim and the copy is written.
# - An image another program holds open for writing (without writing to it) while the dialog is
#   open: Trim leaves it out "in use by another program", not as changed.
# - At scales 1, 1.5 and 2 the dialog's choices and Trim button are whole in view without
#   scrolling, and each of its notes (the savings, an error, an image left out) is seen whole,
#   the notes' own view turned by the mouse wheel where they do not all fit: with the error and
#   once a folder is typed without it (screenshots under PNX_SCREENSHOTS, or in the work folder
#   while the script runs).
# Skips (exit 77 with a note) when Xvfb, xdotool, openbox, xprop, xwininfo, ImageMagick or mkfs.ext4
# are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import convert mkfs.ext4 openbox xprop xwininfo

work="$(mktemp -d /tmp/palinxdialog.XXXXXX)"
xpid=""
pids=()
holder=""
wmpid=""
end_all() {
  if [ -n "$holder" ]; then kill -KILL "$holder" 2>/dev/null || true; fi
  if [ -n "$wmpid" ]; then kill -TERM "$wmpid" 2>/dev/null || true; fi
  gui_end_all
  [ -z "$wmpid" ] || wait "$wmpid" 2>/dev/null || true
}
trap end_all EXIT

gui_display 1280x800
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb PALINX_THEME=light
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wmpid=$!
for _ in $(seq 100); do xprop -root _NET_WORKAREA >/dev/null 2>&1 && break; nap 0.1; done

# Random bytes under an ext4 volume: its free blocks hold data, so a trim has something to free.
image() {
  head -c 16M /dev/urandom >"$1"
  mkfs.ext4 -q -F -E nodiscard "$1"
}
image "$work/disk.img"
image "$work/twice.img"
ln "$work/twice.img" "$work/twice-name2.img"
image "$work/held.img"
head -c 8M /dev/urandom >"$work/empty.img"
cd "$work"

# settings REPLACE FOLDER: the dialog's last choices.
settings() { printf '[Trim]\r\nReplace=%s\r\nOutputFolder=%s\r\n' "$1" "$2" >"$work/config/palinx.ini"; }
# Starts the program with the images listed and waits until each is analysed.
start() {
  local name i
  : >"$work/log"
  start_gui "$@"
  for name in "$@"; do
    name="$(basename "$name")"
    for ((i = 0; i < 600; i++)); do
      log_has "$name	Ready" || log_has "$name	Nothing to trim" && break
      nap 0.1
    done
    log_has "$name	Ready" || log_has "$name	Nothing to trim" || fail "$name was never analysed"
  done
  xdotool windowfocus --sync "$main"
  nap 0.3
}
exit_gui() {
  local rc=0
  xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 100); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
  wait "$gpid" || rc=$?
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc"
}
keys() {
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    nap 0.2
  done
}
# The dialog's last logged line ("Trim dialog<TAB>output<TAB>Trim on|off<TAB>notes").
dialog_state() { grep "^Trim dialog	" "$work/log" | tail -1; }
# Waits up to $2 seconds for the dialog's last logged line to hold $1 (a pattern: * stands for any text).
wait_dialog() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    # shellcheck disable=SC2053
    [[ "$(dialog_state)" == *$1* ]] && return 0
    nap 0.1
  done
  fail "the dialog never said \"$1\"; it says: $(dialog_state)"
}
open_dialog() {
  local i
  xdotool windowfocus --sync "$main"
  keys F9
  # The dialog's window is looked for again when the one found is gone before it takes the focus
  # (seen once on a loaded machine: "BadWindow" from the focus request).
  for ((i = 0; i < 3; i++)); do
    dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
    xdotool windowfocus --sync "$dialog" 2>/dev/null && break
    nap 0.3
  done
  [ "$i" -lt 3 ] || fail "the trim dialog's window could not take the focus"
  nap 0.3
}
# Types the text into the focused field, a character at a time, as a person does.
type_text() { xdotool type --delay 30 "$1"; }

# An image only a copy can be made of: the dialog opens on copies although Replace was chosen last.
settings 1 ""
start "$work/twice.img"
wait_state twice.img "Ready for a copy"
open_dialog
wait_dialog "Trim dialog	copies	"
keys Tab ctrl+a
type_text "$work/copies"
wait_dialog "	copies	Trim on	"
import -window root "$shots/dialog-copy-only.png"
keys Return
wait_state twice.img "Copy written" 120
[ -s "$work/copies/twice.img" ] || fail "no copy of twice.img was written"
echo "an image only a copy can be made of: the dialog opened on copies, and the typed folder took the copy"
exit_gui

# A folder typed: planned once the typing pauses, and Return presses Trim.
settings 1 ""
start "$work/disk.img"
open_dialog
wait_dialog "Trim dialog	replace	Trim on	"
keys Down
wait_dialog "	copies	Trim off	*Enter the full path"
keys Tab ctrl+a
type_text "$work/typed/deeper"
wait_dialog "	copies	Trim on	"
[[ "$(dialog_state)" == *"Enter the full path"* ]] && fail "the note still asks for a full path: $(dialog_state)"
import -window root "$shots/dialog-typed.png"
keys Return
wait_state disk.img "Copy written" 120
[ -s "$work/typed/deeper/disk.img" ] || fail "Return wrote no copy of disk.img"
echo "a typed folder: Trim came on while the field kept the focus, and Return wrote the copy"
exit_gui

# Another program holds an image open for writing while the dialog is open; Trim leaves it out
# for that reason.
settings 0 "$work/held-copies"
start "$work/held.img" "$work/disk.img"
open_dialog
wait_dialog "	copies	Trim on	"
exec {hold}<>"$work/held.img"
sleep 600 &
holder=$!
exec {hold}>&-
keys Return
wait_dialog "Left out, in use by another program: held.img" 20
[[ "$(dialog_state)" == *"changed since analysed"* ]] && fail "the held image is told as changed: $(dialog_state)"
import -window root "$shots/dialog-in-use.png"
wait_state held.img "In use" 10
xdotool windowfocus --sync "$dialog"
keys Escape
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
holder=""
echo "an image held by another program: left out as in use by another program"
exit_gui

# pixels PNG X Y W H COLOUR: how many pixels of the colour the part of the picture holds.
pixels() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -fill black +opaque "$6" -fill white -opaque "$6" \
    -format '%[fx:round(mean*w*h)]' info:
}
# span PNG X Y W H COLOUR: "TOP BOTTOM LEFT RIGHT" of the colour's pixels in that part of the
# picture, in its coordinates; nothing when it holds none.
span() {
  local box
  [ "$(pixels "$@")" -gt 0 ] || return 0
  box="$(convert "$1" -crop "$4x$5+$2+$3" +repage -fill black +opaque "$6" -format '%@' info:)"
  [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "ImageMagick told no box: $box"
  echo "${BASH_REMATCH[4]} $((BASH_REMATCH[4] + BASH_REMATCH[2] - 1)) ${BASH_REMATCH[3]} $((BASH_REMATCH[3] + BASH_REMATCH[1] - 1))"
}
# whole PNG X Y W H NOTE: the note lies whole in that part of the picture: a line of its border
# runs along its background both above and below it (where a view cuts it off, the border's sides
# run on to the cut and no line of it does).
whole() {
  local back top bottom left right width
  back="$(span "$1" "$2" "$3" "$4" "$5" "${back_of[$6]}")"
  [ -n "$back" ] || return 1
  read -r top bottom left right <<<"$back"
  width=$((right - left + 1))
  (($(pixels "$1" $(($2 + left)) $(($3 + top - 4)) "$width" 4 "${edge_of[$6]}") * 2 > width)) &&
    (($(pixels "$1" $(($2 + left)) $(($3 + bottom + 1)) "$width" 4 "${edge_of[$6]}") * 2 > width))
}
# The notes' backgrounds and borders in the light scheme: the savings, an image left out, an error.
declare -A back_of=([gain]="#edf7ee" [plain]="#f3f4f6" [error]="#fdeceb")
declare -A edge_of=([gain]="#bfe0c4" [plain]="#d6d9de" [error]="#f2b8b5")
# The last word of the dialog's views ("Trim view<TAB>choices whole|scroll<TAB>notes whole|scroll").
view_state() { grep "^Trim view	" "$work/log" | tail -1; }
for scale in 1 1.5 2; do
  export QT_SCALE_FACTOR="$scale"
  settings 0 ""
  start "$work/disk.img" "$work/empty.img"
  open_dialog
  wait_dialog "	copies	Trim off	"
  for step in error typed; do
    if [ "$step" = typed ]; then
      xdotool windowfocus --sync "$dialog"
      keys Tab ctrl+a
      type_text "$work/scaled"
      wait_dialog "	copies	Trim on	"
    fi
    # The choices and the Trim button below them are whole in view without scrolling: once the
    # window manager framed the dialog, its views take the room there is (at once on an idle
    # machine; choices that scroll never turn whole).
    for ((i = 0; i < 200; i++)); do
      [[ "$(view_state)" == *"choices whole"* ]] && break
      nap 0.1
    done
    [[ "$(view_state)" == *"choices whole"* ]] || fail "at scale $scale ($step) the choices scroll: $(view_state)"
    nap 0.5
    info="$(xwininfo -id "$dialog")"
    [[ "$info" =~ Absolute\ upper-left\ X:\ +(-?[0-9]+).*Absolute\ upper-left\ Y:\ +(-?[0-9]+).*Width:\ +([0-9]+).*Height:\ +([0-9]+) ]] ||
      fail "xwininfo told nothing of the dialog"
    x="${BASH_REMATCH[1]}" y="${BASH_REMATCH[2]}" w="${BASH_REMATCH[3]}" h="${BASH_REMATCH[4]}"
    ((y + h <= 800 && x + w <= 1280 && x >= 0 && y >= 0)) || fail "at scale $scale ($step) the dialog lies at $x,$y ${w}x$h"
    import -window root "$work/screen.png"
    cp "$work/screen.png" "$shots/dialog-$step-$scale.png"
    wanted=(gain plain)
    [ "$step" = error ] && wanted+=(error)
    [ "$step" = typed ] && [ "$(pixels "$work/screen.png" "$x" "$y" "$w" "$h" "${back_of[error]}")" -gt 0 ] &&
      fail "at scale $scale ($step) the dialog still shows an error note"
    # Each note is read whole, the view of the notes turned by the wheel as far as it takes; the
    # pointer rests on the savings, which come first.
    read -r top bottom left right <<<"$(span "$work/screen.png" "$x" "$y" "$w" "$h" "${back_of[gain]}")"
    [ -n "$right" ] || fail "at scale $scale ($step) the dialog shows no savings"
    xdotool mousemove $((x + (left + right) / 2)) $((y + (top + bottom) / 2))
    declare -A seen=()
    for ((turn = 0; turn < 20; turn++)); do
      for note in "${wanted[@]}"; do
        [ -z "${seen[$note]:-}" ] && whole "$work/screen.png" "$x" "$y" "$w" "$h" "$note" && seen[$note]=$turn
      done
      [ "${#seen[@]}" -eq "${#wanted[@]}" ] && break
      xdotool click 5
      nap 0.3
      import -window root "$work/screen.png"
      cp "$work/screen.png" "$shots/dialog-$step-$scale-turned.png"
    done
    for note in "${wanted[@]}"; do
      [ -n "${seen[$note]:-}" ] || fail "at scale $scale ($step) the $note note was never seen whole, the notes turned $turn times"
      echo "scale $scale, $step: the $note note seen whole after $((seen[$note])) turns of the wheel"
    done
    unset seen
    # Back to the top for the next step's look.
    for ((; turn > 0; turn--)); do xdotool click 4; done
  done
  keys Escape
  exit_gui
done
unset QT_SCALE_FACTOR
echo "the trim dialog opens on what can be done, plans a typed folder, names why images are left out and keeps its notes in view"
