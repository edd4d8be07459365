#!/usr/bin/env bash
# File dialogs whose kept folders are on a drive that has stopped answering, as a person meets
# them under Xvfb with xdotool, on two kinds of drive: exFAT through FUSE on a loop device, which
# hangs when its FUSE daemon is stopped with SIGSTOP, and a network share (sshfs), which hangs when
# its server is stopped so, but answers a look at a folder it looked at in the last 20 s from its
# cache all the same.
# A report is saved onto the drive (its full path typed, Return); then the drive hangs. Ctrl+S
# shows Save Report in a folder that answers (the one the program was started in), and the window
# answers (Escape closes the dialog, About opens); so does Ctrl+S after a restart, with the drive's
# folder kept in the settings; SIGTERM then ends the program within 20 s. (A dialog shown in a
# folder whose look only a cache answered waits on the window's thread at Qt's first look at a
# name there, the name it suggests, for as long as the drive does not answer.)
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxkept
need_share

mkdir "$work/here"
mkfs.ext4 -q -F "$work/here/near.img" 8M >/dev/null
hung_window hung-kept
# close_and_about WHAT: Escape closes the dialog and About opens.
close_and_about() {
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows 1 || fail "Escape did not close the dialog $1"
  about_opens "$1" "${1// /-}"
}

cd "$work/here"
for kind in exfat sshfs; do
  mnt="$work/$kind"
  far_mount "$kind" 32M
  mkdir "$mnt/reports"
  : >"$work/log"
  rm -f "$work/config/palinx.ini"
  start_gui "$work/here/near.img"
  wait_state near.img "Ready to trim"
  open_dialog ctrl+s "Save Report"
  xdotool windowfocus --sync "$w"
  # Into the drive's folder (its path typed, Return), and a name typed there.
  xdotool key ctrl+a
  xdotool type --delay 30 "$mnt/reports"
  xdotool key Return
  shown_in "Save Report" "$mnt/reports" "the path of the drive's folder typed and Return"
  xdotool key ctrl+a
  xdotool type --delay 30 "report.json"
  xdotool key Return
  for _ in $(seq 200); do [ -s "$mnt/reports/report.json" ] && shows 1 && break; nap 0.1; done
  [ -s "$mnt/reports/report.json" ] || fail "the report was not saved onto the $kind drive"
  stop_drive "$kind" "$mnt/reports"
  shot_tag="$kind" opened_when="on the $kind drive" open_dialog ctrl+s "Save Report"
  shown_in "Save Report" "$work/here" "Ctrl+S with the folder it was left in on the stopped $kind drive"
  shot "save-report-$kind"
  close_and_about "after Save Report was shown with its folder on the stopped $kind drive"
  echo "Save Report left on the stopped $kind drive shows in a folder that answers"
  drive_stopped "$kind" "$mnt/reports"
  ends_on_term "$kind" "$kind"
  # What the settings keep of Save Report after a run that left it on the drive (this run left it
  # in the folder it was shown in).
  sed -i "s|^SaveReportFolder=.*|SaveReportFolder=$mnt/reports\r|" "$work/config/palinx.ini"

  : >"$work/log"
  start_gui "$work/here/near.img"
  wait_state near.img "Ready to trim"
  stop_drive "$kind" "$mnt/reports"
  shot_tag="$kind-restart" opened_when="after a restart, on the $kind drive" open_dialog ctrl+s "Save Report"
  shown_in "Save Report" "$work/here" "Ctrl+S after a restart, its folder kept on the stopped $kind drive"
  close_and_about "after Save Report was shown after a restart ($kind)"
  echo "after a restart, Save Report kept on the stopped $kind drive shows in a folder that answers"
  drive_stopped "$kind" "$mnt/reports"
  ends_on_term "$kind" "after a restart, $kind"
  far_drive_release
done
