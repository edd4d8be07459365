#!/usr/bin/env bash
# The desktop program end to end under a real X server (Xvfb) with real input (xdotool): two
# images made here are analysed; one is trimmed to a folder through the trim dialog (F9, "Save
# copies to", Trim) and the copy is checked with palinx while the source stays as it was; a second
# start hands a third image to the first and ends; bad input (a text file, a FIFO, a damaged VHDX,
# an image another program holds locked) shows its reason while the window goes on working; Save
# Report writes the JSON the console writes; closing while a replace runs asks, and "Stop and Exit"
# leaves the image as it was with nothing beside it (or says that the trim had finished first); a
# fresh start over an interrupted replace offers the clean-up once. Each window ends with status 0.
# Skips (exit 77 with a note) when Xvfb, xdotool or the fixture tools are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
cli="$PNX_BINARY_DIR/palinx"
[ -x "$cli" ] || cli="$PNX_BINARY_DIR/console/palinx"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 mkntfs qemu-img sfdisk python3 flock

# Typed into the windows by xdotool: a path of letters, digits and slashes only.
work="/tmp/palinxe2e$$$RANDOM"
holder=""
mkdir -m 700 "$work"
xpid=""
pids=()
cleanup() {
  [ -n "$holder" ] && kill -TERM "$holder" 2>/dev/null
  gui_end_all
}
trap cleanup EXIT

gui_display 1280x800
mkdir -p "$work/out" "$work/shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"

# Fixtures: file systems over random bytes, so their free blocks hold data a trim leaves out.
head -c 48M /dev/urandom >"$work/linux.img"
mkfs.ext4 -q -F -E nodiscard "$work/linux.img"
head -c 48M /dev/urandom >"$work/win.raw"
mkntfs -F -Q -q "$work/win.raw" >/dev/null 2>&1
qemu-img convert -f raw -O vhdx "$work/win.raw" "$work/win.vhdx"
rm "$work/win.raw"
head -c 16M /dev/urandom >"$work/third.img"
mkfs.ext4 -q -F -E nodiscard "$work/third.img"
linux_sum="$(sum "$work/linux.img")"

shot() { import -window root "$shots/$1.png"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; nap 0.3; }

# The copies' folder comes from the settings (typing long paths through xdotool drops keys);
# the dialog opens in replace mode and the test picks "Save copies to".
printf '[Trim]\r\nReplace=1\r\nOutputFolder=%s\r\n' "$work/out" >"$work/config/palinx.ini"
cd "$work"
"$gui" "$work/linux.img" "$work/win.vhdx" 2>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
wait_state linux.img "Ready to trim"
wait_state win.vhdx "Ready to trim"
nap 0.5
shot main-analysed

# Select the first image (ext4), F9, "Save copies to" the out folder, Trim.
xdotool windowfocus --sync "$main"
click "$main" 120 103
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
nap 0.5
shot trim-dialog
xdotool windowfocus --sync "$dialog"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The copy radio is the second one in the Output group; the folder field lies below it.
click "$dialog" 54 126
nap 0.3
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
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; nap 0.1; done
kill -0 "$second" 2>/dev/null && fail "the second start did not end"
wait "$second" || fail "the second start failed"
wait_state third.img "Ready to trim"

# Bad input: a text file, a FIFO, a damaged VHDX and an image that another program holds locked
# show their reasons; the window keeps working.
echo "just some notes" >"$work/notes.img"
mkfifo "$work/pipe.img"
cp "$work/win.vhdx" "$work/broken.vhdx"
printf 'garbage!' | dd of="$work/broken.vhdx" bs=1 seek=65536 conv=notrunc status=none
cp "$work/third.img" "$work/held.img"
# The holder is the process that keeps the lock: ending it frees the image.
(
  exec 9<"$work/held.img"
  flock -x 9
  exec sleep 600
) &
holder=$!
for _ in $(seq 50); do flock -n -x "$work/held.img" true 2>/dev/null || break; nap 0.1; done
"$gui" "$work/notes.img" "$work/pipe.img" "$work/broken.vhdx" "$work/held.img" 2>>"$work/err" ||
  fail "the third start failed"
for name in notes.img pipe.img broken.vhdx held.img; do
  for _ in $(seq 300); do
    line="$(grep -F "$name	" "$work/log" | tail -1 | cut -f2 || true)"
    case "$line" in "" | Waiting | Analysing | "Not analysed") nap 0.1 ;; *) break ;; esac
  done
  case "$line" in "" | Waiting | Analysing | "Not analysed" | "Ready to trim") fail "$name shows \"$line\"" ;; esac
  echo "$name: $line"
done
nap 0.5
shot main-bad-input
kill -TERM "$holder" 2>/dev/null
wait "$holder" 2>/dev/null || true
holder=""

# Opens the main window's File menu and picks the item $1 steps up from its end (Exit is 1).
file_menu() {
  xdotool windowfocus --sync "$main"
  click "$main" 20 10
  for _ in $(seq "$1"); do xdotool key Up; done
  xdotool key Return
  nap 0.3  # the menu's own window goes
}

# Save Report (File, two up from Exit): the dialog opens in the working folder; the report holds
# every image, each with the keys the console's report gives the same image.
file_menu 2
focus_other >/dev/null || fail "Save Report opened no dialog"
nap 0.5
shot save-report-dialog
xdotool type --delay 60 report.json
xdotool key Return
for _ in $(seq 100); do [ -s "$work/report.json" ] && break; nap 0.1; done
[ -s "$work/report.json" ] || fail "Save Report wrote no report"
"$cli" analyse --json "$work/cli.json" "$work/win.vhdx" >/dev/null 2>&1 || fail "palinx analyse --json failed"
python3 - "$work/report.json" "$work/cli.json" <<'PY' || fail "the report differs from the console's"
import json, sys
gui, cli = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:])
def keys(v, at=""):
    out = set()
    if isinstance(v, dict):
        for k, x in v.items():
            out |= {at + "/" + k} | keys(x, at + "/" + k)
    elif isinstance(v, list):
        for x in v:
            out |= keys(x, at + "[]")
    return out
def images(r):
    return {i["file"].rsplit("/", 1)[-1]: i for i in r["images"]}
assert set(gui) == set(cli), (sorted(gui), sorted(cli))
listed = images(gui)
for name in ("linux.img", "win.vhdx", "third.img", "notes.img", "pipe.img", "broken.vhdx", "held.img"):
    assert name in listed, name + " is not in the report"
want, got = keys(images(cli)["win.vhdx"]), keys(listed["win.vhdx"])
assert want == got, (sorted(want - got), sorted(got - want))
PY

# Closing while a replace runs: the question, then "Stop and Exit" (Enter) ends the program with
# the image as it was and nothing left beside it. The image is large enough to be caught running.
make_big() {
  filled_ext4 "$work/big.img" 720M 600M
  big_sum="$(sum "$work/big.img")"
}
make_big
"$gui" "$work/big.img" 2>>"$work/err" || fail "the fourth start failed"
wait_state big.img "Ready to trim"
xdotool windowfocus --sync "$main"
click "$main" 120 103
xdotool key End
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog for big.img"
nap 0.5
xdotool windowfocus --sync "$dialog"
click "$dialog" 54 100
shot trim-dialog-replace
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state big.img "Trimming" 60
file_menu 1
question="$(focus_other)" || fail "closing while a trim runs asked nothing"
shot close-question
xdotool key Return
# On a slow or busy machine the trim may finish before the answer arrives: it has replaced the
# image all the same, and the program must say so in a box of its own before it ends.
told=""
for _ in $(seq 300); do
  kill -0 "$gpid" 2>/dev/null || break
  for w in $(xdotool search --all --pid "$gpid" --onlyvisible --name "." 2>/dev/null); do
    [ "$w" != "$main" ] && [ "$w" != "$question" ] && told="$w"
  done
  [ -n "$told" ] && break
  nap 0.1
done
if [ -n "$told" ]; then
  xdotool windowfocus --sync "$told"
  shot stop-came-too-late
  xdotool key Return
fi
for _ in $(seq 300); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Stop and Exit did not end the program"
rc=0
wait "$gpid" || rc=$?
[ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc after Stop and Exit"
leftovers="$(ls -a "$work" | grep -F '.palinx-' || true)"
[ -z "$leftovers" ] || fail "Stop and Exit left $leftovers"
if [ -n "$told" ]; then
  echo "note: the trim ended before the question was answered, and the program said so"
  grep -qF "big.img	Trimmed" "$work/log" || fail "the program told of a finished trim the list never showed"
  [ "$(sum "$work/big.img")" != "$big_sum" ] || fail "the program told of a finished trim, but the image is unchanged"
  "$cli" analyse "$work/big.img" >/dev/null 2>&1 || fail "palinx cannot analyse the trimmed big.img"
  # The next step needs an image with something to trim.
  make_big
else
  [ "$(sum "$work/big.img")" = "$big_sum" ] || fail "Stop and Exit changed the image without saying so"
fi

# An interrupted replace found at start: the console's replace of big.img is killed while it
# writes the trimmed copy beside the image. A fresh start offers the clean-up once; Clean Up
# (Enter) removes the unfinished copy, and the question does not come back.
interrupt_replace "$work/big.img"
: >"$work/log"
"$gui" "$work/big.img" 2>>"$work/err" &
gpid=$!
pids+=("$gpid")
main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed again"
xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
for _ in $(seq 300); do [ "$(count_windows)" -ge 2 ] && break; nap 0.1; done
[ "$(count_windows)" -ge 2 ] || fail "the interrupted replace was not offered for clean-up"
focus_other >/dev/null
shot cleanup-question
xdotool key Return
for _ in $(seq 300); do [ -e "$work/big.img.palinx-tmp" ] || break; nap 0.1; done
[ -e "$work/big.img.palinx-tmp" ] && fail "Clean Up left big.img.palinx-tmp"
nap 1.5
[ "$(count_windows)" -eq 1 ] || fail "the clean-up was offered again"
[ "$(sum "$work/big.img")" = "$big_sum" ] || fail "the clean-up changed the image"
shot main-cleaned-up
file_menu 1
for _ in $(seq 100); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Exit did not end the program"
rc=0
wait "$gpid" || rc=$?
[ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc at Exit"

echo "palinxgui works end to end"
