#!/usr/bin/env bash
# What the window says of a drive that does not answer, as a person meets it under Xvfb with
# xdotool. A local image and a folder on a second drive (exFAT through FUSE on a loop device) are
# listed and analysed; then the second drive hangs (its FUSE daemon stopped with SIGSTOP):
# - Ctrl+A and F9 with "Save copies to" chosen: the dialog names the hung drive's image as left
#   out, waiting for the drive, and offers the local one; Return writes the local copy, and the
#   status line never tells of a trim of the waiting image;
# - a second start hands over a folder of the hung drive while the list holds rows: the status
#   line says it looks in the folder, and then that the folder's drive does not answer.
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
hung_drive_script palinxnotes

far_drive_mount 64M
mkdir "$mnt/far" "$mnt/far/more"
mkfs.ext4 -q -F "$mnt/far/far.img" 8M
mkfs.ext4 -q -F "$work/near.img" 8M

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/notes-$1.png"; }
dialog_state() { grep "^Trim dialog	" "$work/log" | tail -1; }

start_gui "$work/near.img" "$mnt/far"
wait_state near.img "Ready to trim"
wait_state far.img "Ready for a copy"
kill -STOP "$daemon"
wait_state far.img "Waiting for the drive" 20

# Both rows selected, copies chosen: the waiting image is named and left out.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
nap 0.3
xdotool key ctrl+a
nap 0.3
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
for _ in $(seq 50); do
  [[ "$(dialog_state)" == *"	copies	Trim on	"*"Left out, waiting for the drive: far.img"* ]] && break
  nap 0.1
done
[[ "$(dialog_state)" == *"	copies	Trim on	"*"Left out, waiting for the drive: far.img"* ]] ||
  fail "the copies' notes did not name the waiting image: $(dialog_state)"
shot dialog
echo "the copies' notes name the image whose drive does not answer, and leave it out"
xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_state near.img "Copy written"
grep -q "far.img	Trimming\|far.img	Queued" "$work/log" && fail "a trim of the waiting image was started"
echo "Return wrote the local copy alone"

# A folder of the hung drive handed over while the list holds rows: the status line says so.
"$gui" "$mnt/far/more" 2>>"$work/err" || fail "the second start failed"
for _ in $(seq 50); do log_has "(status line)	Looking in $mnt/far/more…" && break; nap 0.1; done
log_has "(status line)	Looking in $mnt/far/more…" || fail "the status line did not say it looks in the folder"
shot looking-in
for _ in $(seq 100); do log_has "(status line)	The drive of $mnt/far/more does not answer." && break; nap 0.1; done
log_has "(status line)	The drive of $mnt/far/more does not answer." ||
  fail "the status line did not say that the folder's drive does not answer"
shot does-not-answer
echo "with rows listed, the status line says it looks in the hung drive's folder, and that its drive does not answer"
kill -TERM "$gpid"
