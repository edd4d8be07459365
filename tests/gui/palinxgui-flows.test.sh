#!/usr/bin/env bash
# The desktop program's trim flows end to end under Xvfb with xdotool: the savings the list
# promises for a QCOW2 image are what its trim in place frees, within one 64 KB cluster; an image
# with nothing to free is left out of a trim of all, and alone it makes Cancel the default; same-
# named images show their folders and lone pieces and FIFOs say what they are; after "Not Now" an
# interrupted replace shows in its row, a trim leaves it out, and the list's Clean Up clears it.
# Each window ends with status 0. Skips (exit 77 with a note) when Xvfb, xdotool or the fixture
# tools are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
cli="$PNX_BINARY_DIR/palinx"
[ -x "$cli" ] || cli="$PNX_BINARY_DIR/console/palinx"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 debugfs qemu-img python3

work="/tmp/palinxflows$$$RANDOM"
mkdir -m 700 "$work"
xpid=""
pids=()
trap gui_end_all EXIT

gui_display 1280x800
mkdir -p "$work/shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export QT_QPA_PLATFORM=xcb
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"

on_disk() { echo $(($(stat -c '%b * %B' "$1"))); }
# The guest bytes an image stores, as qemu-img maps them: what a trim leaves out is data, while a
# file's size on disk also follows each writer's tables and sparse runs.
stored() {
  qemu-img map --output=json "$1" | python3 -c 'import json,sys; print(sum(e["length"] for e in json.load(sys.stdin) if e["data"]))'
}
# The last "status<TAB>savings" the state log holds for a row.
last_state() { grep -F "$1	" "$work/log" | tail -1 | cut -f2- || true; }
shot() { import -window root "$shots/flows-$1.png"; }
click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; nap 0.3; }
exit_gui() {
  xdotool windowfocus --sync "$main"
  click "$main" 20 10
  xdotool key Up Return
  for _ in $(seq 100); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && fail "Exit did not end the program"
  local rc=0
  wait "$gpid" || rc=$?
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc"
}

# A QCOW2 disk whose stale data lies in 192 KB holes between live files: 1 MB blocks free almost
# none of it, 64 KB clusters most. And random bytes without a file system: nothing to free.
mkdir "$work/files"
for i in $(seq 100 199); do head -c 196608 /dev/urandom >"$work/files/f$i"; done
head -c 48M /dev/urandom >"$work/holed.raw"
mkfs.ext4 -q -F -t ext4 -b 4096 -d "$work/files" "$work/holed.raw"
for i in $(seq 100 2 198); do echo "rm /f$i"; done >"$work/rm.txt"
debugfs -w -f "$work/rm.txt" "$work/holed.raw" >/dev/null 2>&1
qemu-img convert -f raw -O qcow2 "$work/holed.raw" "$work/holed.qcow2"
rm -r "$work/holed.raw" "$work/files"
head -c 64M /dev/urandom >"$work/empty.img"
empty_sum="$(sum "$work/empty.img")"
empty_time="$(stat -c %Y "$work/empty.img")"

printf '[Trim]\r\nReplace=1\r\n' >"$work/config/palinx.ini"
cd "$work"
start_gui "$work/holed.qcow2" "$work/empty.img"
wait_state holed.qcow2 "Ready to trim"
wait_state empty.img "Nothing to trim"
nap 0.5
shot list-savings
promised="$(last_state holed.qcow2 | cut -f2)"
[ "$promised" -gt 1048576 ] || fail "the list promises $promised bytes for holed.qcow2"
at1mb="$("$cli" analyse "$work/holed.qcow2" | sed -n 's/^Reclaimable at 1.0 MB blocks: *\([0-9.]*\) \([KMG]*B\).*/\1 \2/p')"
echo "holed.qcow2: the list promises $promised bytes (at 1 MB blocks: ${at1mb:-the same})"

# F9 with nothing selected offers both; the dialog leaves the empty one out and says so.
before="$(on_disk "$work/holed.qcow2")"
data_before="$(stored "$work/holed.qcow2")"
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
nap 0.5
shot dialog-left-out
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state holed.qcow2 "Trimmed" 120
freed=$((before - $(on_disk "$work/holed.qcow2")))
left_out=$((data_before - $(stored "$work/holed.qcow2")))
echo "holed.qcow2: the trim left out $left_out bytes of data and freed $freed bytes on disk"
# One volume: within one 64 KB cluster of the promise, and never less on disk.
diff=$((left_out > promised ? left_out - promised : promised - left_out))
[ "$diff" -le 65536 ] || fail "the list promised $promised bytes, the trim left out $left_out"
[ "$freed" -ge "$promised" ] || fail "the list promised $promised bytes, the trim freed $freed on disk"
"$cli" analyse "$work/holed.qcow2" >/dev/null 2>&1 || fail "palinx cannot analyse the trimmed holed.qcow2"
grep -qE "^empty.img	(Queued|Trimming|Verifying|Finishing|Trimmed)" "$work/log" && fail "empty.img was trimmed"
[ "$(sum "$work/empty.img")" = "$empty_sum" ] && [ "$(stat -c %Y "$work/empty.img")" = "$empty_time" ] ||
  fail "empty.img was rewritten"

# The empty image alone: the dialog offers nothing and Enter presses Cancel.
xdotool windowfocus --sync "$main"
click "$main" 120 103
xdotool key Down F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog for empty.img"
nap 0.5
shot dialog-nothing-to-free
xdotool windowfocus --sync "$dialog"
xdotool key Return
for _ in $(seq 50); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Enter did not close the dialog with nothing to free"
nap 0.5
grep -qE "^empty.img	(Queued|Trimming)" "$work/log" && fail "Enter trimmed empty.img"

# Same-named images, a lone piece of a split disk and a FIFO, handed over by a second start.
mkdir -p "$work/a" "$work/b"
head -c 16M /dev/urandom >"$work/a/same.img"
cp "$work/a/same.img" "$work/b/same.img"
qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$work/a/same.img" "$work/split.vmdk"
mkfifo "$work/pipe.img"
"$gui" "$work/a/same.img" "$work/b/same.img" "$work/split-s001.vmdk" "$work/pipe.img" 2>>"$work/err" ||
  fail "the second start failed"
wait_state a/same.img "Nothing to trim"
wait_state b/same.img "Nothing to trim"
wait_state split-s001.vmdk "Piece of split.vmdk"
wait_state pipe.img "Not a file"
nap 0.5
shot list-names-reasons
exit_gui

# An interrupted replace: the console's replace is killed while it writes the trimmed copy.
mkdir "$work/big"
head -c 200M /dev/urandom >"$work/big/payload"
head -c 300M /dev/urandom >"$work/big.img"
mkfs.ext4 -q -F -E nodiscard -d "$work/big" "$work/big.img"
rm -r "$work/big"
big_sum="$(sum "$work/big.img")"
interrupt_replace "$work/big.img"

# "Not Now" (Escape): the row shows the leftover; the list's pop-up Clean Up clears it.
: >"$work/log"
start_gui "$work/big.img"
for _ in $(seq 300); do [ "$(count_windows)" -ge 2 ] && break; nap 0.1; done
[ "$(count_windows)" -ge 2 ] || fail "the interrupted replace was not offered for clean-up"
focus_other >/dev/null
xdotool key Escape
wait_state big.img "Interrupted trim left files"
nap 0.5
shot leftover-row
[ -e "$work/big.img.palinx-tmp" ] || fail "Not Now cleaned up all the same"
# A trim leaves the image out until it is cleaned up: the dialog offers nothing, Enter cancels.
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog for big.img"
nap 0.5
shot dialog-leftover
xdotool windowfocus --sync "$dialog"
xdotool key Return
for _ in $(seq 50); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Enter did not close the dialog for an image with leftovers"
nap 0.5
[ "$(last_state big.img | cut -f1)" = "Interrupted trim left files" ] ||
  fail "a trim took big.img before its clean-up: $(last_state big.img)"
xdotool windowfocus --sync "$main"
click "$main" 120 103
click "$main" 120 103 3
nap 0.3
shot leftover-popup
# From the end of the pop-up menu: Show in Folder, then Clean Up.
xdotool key Up Up Return
for _ in $(seq 300); do [ -e "$work/big.img.palinx-tmp" ] || break; nap 0.1; done
leftovers="$(ls -a "$work" | grep -F '.palinx-' || true)"
[ -z "$leftovers" ] || fail "Clean Up left $leftovers"
wait_state big.img "Ready to trim"
[ "$(sum "$work/big.img")" = "$big_sum" ] || fail "the clean-up changed the image"
nap 0.5
shot leftover-cleaned
exit_gui

echo "palinxgui trim flows work end to end"
