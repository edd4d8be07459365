#!/usr/bin/env bash
# Trims whose drive stops answering, as a person meets them under Xvfb with xdotool. Two more
# drives (exFAT through FUSE on loop devices) hang when their FUSE daemons are stopped with
# SIGSTOP, as shares whose servers are gone; the images are trimmed to copies in a local folder.
# - Three images trimmed at once: one on the first drive, one on the second, a local one. Both
#   drives stop answering while the first image is trimmed: its row and the second's say "Waiting
#   for the drive". The first drive answers again: its trim ends, the local image's trim runs
#   while the second drive still hangs, and the second image's once that drive answers.
# - Two more: a large one on the second drive and a local one. The drive stops answering while
#   the far one is trimmed: its row says "Waiting for the drive" and the local one stays queued;
#   Stop turns the local one "Stopped" at once, and the far one says it stops once the drive
#   answers, which it does, "Stopped" and without a copy, when the drive answers.
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
hung_drive_script palinxhungtrim openssl

first_loop="" first_daemon=""
first="$work/first"
# The first drive goes on, and is released, as the second is.
before_release() { [ -z "$first_daemon" ] || kill -CONT "$first_daemon" 2>/dev/null || true; }
after_release() {
  if mountpoint -q "$first" 2>/dev/null; then umount "$first"; fi
  [ -z "$first_loop" ] || losetup -d "$first_loop" 2>/dev/null || true
}

mkdir -p "$work/out" "$first"
# The first drive, made as hung-drive.sh makes the second.
truncate -s 256M "$work/first.exfat"
mkfs.exfat "$work/first.exfat" >/dev/null
first_loop="$(losetup -f --show "$work/first.exfat" 2>/dev/null)" || { first_loop=""; echo "skipped: no loop device"; exit 77; }
mount.exfat-fuse "$first_loop" "$first" >/dev/null 2>&1 || { echo "skipped: no exFAT FUSE mount"; exit 77; }
first_daemon="$(pgrep -f "^mount.exfat-fuse $first_loop $first\$")" || fail "the FUSE daemon of the first drive was not found"
far_drive_mount 256M
# Images whose trim takes seconds: free space over random bytes and a large random file, moved
# through the drives, whose trims then read them from the drives.
filled_ext4 "$work/big.img" 160M 120M
mv "$work/big.img" "$first/big.img"
filled_ext4 "$work/far2.img" 160M 120M
mv "$work/far2.img" "$mnt/far2.img"
mkfs.ext4 -q -F "$mnt/far.img" 8M
mkfs.ext4 -q -F "$work/near.img" 8M
mkfs.ext4 -q -F "$work/near2.img" 8M

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/hung-trim-$1.png"; }
ms() { date +%s%3N; }
# trim_all: every listed image trimmed to a copy (Ctrl+A, F9, Return).
trim_all() {
  xdotool windowfocus --sync "$main"
  xdotool mousemove --window "$main" 120 103 click 1
  nap 0.3
  xdotool key ctrl+a F9
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
  xdotool windowfocus --sync "$dialog"
  nap 0.5
  xdotool key Return
  for _ in $(seq 100); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
  [ "$(count_windows)" -eq 1 ] || fail "Return did not press Trim"
}
# quit: Ctrl+Q ends the program with status 0.
quit() {
  xdotool windowfocus --sync "$main"
  xdotool key ctrl+q
  # A working program ends in about a second, a few on a loaded machine with the sanitizers; one
  # whose window's thread waits on the stopped drive does not end while it is stopped.
  for _ in $(seq 200); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
  wait "$gpid" || fail "the program ended with status $?"
  pids=()
}

# Three trims; both drives stop answering while the first runs.
start_gui "$first/big.img" "$mnt/far.img" "$work/near.img"
wait_state big.img "Ready for a copy"
wait_state far.img "Ready for a copy"
wait_state near.img "Ready to trim"
trim_all
for _ in $(seq 600); do log_has "big.img	Trimming" && break; nap 0.05; done
log_has "big.img	Trimming" || fail "big.img was never trimmed"
kill -STOP "$first_daemon" "$daemon"
start=$(ms)
wait_state big.img "Waiting for the drive" 20
wait_state far.img "Waiting for the drive" 20
echo "the running trim's row and the queued one's say they wait for the drive $(($(ms) - start)) ms after the drives stopped"
shot both-wait
# The first drive answers: its trim ends. The broken window then takes the far trim and waits on
# it, with the local one queued behind it for as long as the second drive hangs.
kill -CONT "$first_daemon"
wait_state big.img "Copy written" 60
wait_state near.img "Copy written" 60
log_has "far.img	Trimming" && fail "the far image's trim was begun while its drive did not answer"
[ -f "$work/out/near.img" ] || fail "no copy of near.img in $work/out"
[ "$(grep "^far.img	" "$work/log" | tail -n 1 | cut -f 2)" = "Waiting for the drive" ] ||
  fail "the far image's row no longer says that it waits for the drive"
shot near-written
echo "the local image queued after the far one was trimmed while the second drive hangs"
kill -CONT "$daemon"
wait_state far.img "Copy written" 60
[ -f "$work/out/far.img" ] || fail "no copy of far.img in $work/out"
echo "the far image was trimmed once its drive answered"
quit

# Two trims; the drive stops answering while the far one runs; Stop.
: >"$work/log"
start_gui "$mnt/far2.img" "$work/near2.img"
wait_state far2.img "Ready for a copy"
wait_state near2.img "Ready to trim"
trim_all
for _ in $(seq 600); do log_has "far2.img	Trimming" && break; nap 0.05; done
log_has "far2.img	Trimming" || fail "far2.img was never trimmed"
kill -STOP "$daemon"
wait_state far2.img "Waiting for the drive" 20
log_has "near2.img	Queued" || fail "the local image was not queued behind the far one"
shot far2-waits
xdotool windowfocus --sync "$main"
start=$(ms)
xdotool key ctrl+period
# The drive hangs until the script lets it go: a window that stops them only once it answers never
# gets there.
wait_state near2.img "Stopped" 20
wait_state far2.img "Waiting for the drive, then stopping" 20
echo "Stop turned the queued trim \"Stopped\" in $(($(ms) - start)) ms, and the running one says it stops once the drive answers"
shot far2-stopping
log_has "near2.img	Trimming" && fail "the local image's trim was begun"
kill -CONT "$daemon"
wait_state far2.img "Stopped" 60
[ -e "$work/out/far2.img" ] && fail "the stopped trim left a copy of far2.img"
[ -e "$work/out/near2.img" ] && fail "the stopped trim left a copy of near2.img"
echo "the far trim ended \"Stopped\" once its drive answered"
quit
echo "palinxgui-hung-trim: ok"
