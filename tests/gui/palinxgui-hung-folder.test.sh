#!/usr/bin/env bash
# A folder that holds the mount point of a drive that does not answer, as a person meets it under
# Xvfb with xdotool: a folder "top" with a local image, a subfolder "sub" with another, and between
# them in name order the mount point "top/nas" of a second drive (exFAT through FUSE on a loop
# device) whose FUSE daemon is stopped with SIGSTOP, as a share whose server is gone. A listed
# local image is ready; the drive hangs; a second start hands "top" over and the local image is
# trimmed to a copy at once. While the drive hangs:
# - both local images of "top" are listed and analysed (the one in "sub" too, which comes after
#   the mount point);
# - the queued copy is written;
# - the status line says that the drive of "top/nas" does not answer;
# and once the drive answers, its image is listed too.
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
hung_drive_script palinxhungfolder timeout

mnt="$work/top/nas"

mkdir -p "$work/top/sub" "$work/out"
far_drive_mount 64M
mkfs.ext4 -q -F "$mnt/far.img" 8M
mkfs.ext4 -q -F "$work/top/a-local.img" 8M
mkfs.ext4 -q -F "$work/top/sub/z-local.img" 8M
mkfs.ext4 -q -F "$work/first.img" 8M

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/hung-folder-$1.png"; }
ms() { date +%s%3N; }

start_gui "$work/first.img"
wait_state first.img "Ready to trim"
kill -STOP "$daemon"
hung_within 20 "$mnt" || fail "the second drive still answers with its daemon stopped"

# A second start hands the folder over; the listed image is trimmed to a copy at once.
start=$(ms)
"$gui" "$work/top" 2>>"$work/err" || fail "the second start failed"
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
nap 0.3
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
xdotool windowfocus --sync "$dialog"
nap 0.5
xdotool key Return
for _ in $(seq 100); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Return did not press Trim for the listed image"

# A search that waits on the drive lists nothing and holds the copy up for as long as it hangs.
wait_state a-local.img "Ready to trim" 60
wait_state z-local.img "Ready to trim" 60
wait_state first.img "Copy written" 60
[ -f "$work/out/first.img" ] || fail "no copy of first.img in $work/out"
echo "while the drive hangs, the folder's local images were listed and the queued copy written in $(($(ms) - start)) ms"
for _ in $(seq 200); do log_has "(status line)	The drive of $mnt does not answer." && break; nap 0.1; done
log_has "(status line)	The drive of $mnt does not answer." || fail "the status line did not say that the drive of $mnt does not answer"
shot drive-named
log_has "far.img	" && fail "an image of the hung drive was listed"
echo "the status line says that the drive of the mount point does not answer"

# The drive answers: the part of the search it held up lists its image.
kill -CONT "$daemon"
wait_state far.img "Ready" 60
shot far-listed
echo "once the drive answers, its image is listed"

xdotool windowfocus --sync "$main"
xdotool key ctrl+q
# A working program ends in about a second, a few on a loaded machine with the sanitizers; one
# whose window's thread waits on the stopped drive does not end while it is stopped.
for _ in $(seq 200); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
wait "$gpid" || fail "the program ended with status $?"
pids=()
echo "palinxgui-hung-folder: ok"
