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

mkdir "$work/here"
mkfs.ext4 -q -F "$work/here/near.img" 8M >/dev/null
hung_window hung-kept
# hang KIND: the drive's daemon (or server) is stopped. On exFAT the kernel keeps the files'
# attributes a second, then every call waits. The share's folder is looked at just before (as the
# dialog's own listing looked at it), so that sshfs answers looks at it from its cache while every
# other call waits.
hang() {
  if [ "$1" = exfat ]; then
    kill -STOP "$daemon"
    hung_within 20 "$mnt/reports" || fail "the drive still answers with its daemon stopped"
  else
    stat "$mnt/reports" >/dev/null
    kill -STOP "$daemon"
  fi
}
# stopped KIND: a call no cache answers (the free space) still waits on the drive: what the
# program was shown was a stopped drive.
stopped() {
  # In a shell of its own, which tells of the kill to no one.
  if (timeout -s KILL 2 stat -f "$mnt/reports" >/dev/null 2>&1; exit $?) 2>/dev/null; then
    fail "the $1 drive answered while it was to be stopped"
  fi
}
# ends_on_term KIND WHEN: SIGTERM ends the program within 20 s. (A call of a looking thread that
# sshfs has passed on to its stopped server holds the process in the kernel, its window gone,
# until the server answers: the share's server goes on once the windows are gone.)
ends_on_term() {
  start=$(ms)
  kill -TERM "$gpid"
  if [ "$1" = sshfs ]; then
    shows 0 || fail "SIGTERM did not close the window within 10 s ($2)"
    kill -CONT "$daemon"
  fi
  ended || fail "SIGTERM did not end the program within 20 s ($2)"
  echo "SIGTERM ended the program in $(($(ms) - start)) ms"
}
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
  hang "$kind"
  shot_tag="$kind" opened_when="on the $kind drive" open_dialog ctrl+s "Save Report"
  shown_in "Save Report" "$work/here" "Ctrl+S with the folder it was left in on the stopped $kind drive"
  shot "save-report-$kind"
  close_and_about "after Save Report was shown with its folder on the stopped $kind drive"
  echo "Save Report left on the stopped $kind drive shows in a folder that answers"
  stopped "$kind"
  ends_on_term "$kind" "$kind"
  # What the settings keep of Save Report after a run that left it on the drive (this run left it
  # in the folder it was shown in).
  sed -i "s|^SaveReportFolder=.*|SaveReportFolder=$mnt/reports\r|" "$work/config/palinx.ini"

  : >"$work/log"
  start_gui "$work/here/near.img"
  wait_state near.img "Ready to trim"
  hang "$kind"
  shot_tag="$kind-restart" opened_when="after a restart, on the $kind drive" open_dialog ctrl+s "Save Report"
  shown_in "Save Report" "$work/here" "Ctrl+S after a restart, its folder kept on the stopped $kind drive"
  close_and_about "after Save Report was shown after a restart ($kind)"
  echo "after a restart, Save Report kept on the stopped $kind drive shows in a folder that answers"
  stopped "$kind"
  ends_on_term "$kind" "after a restart, $kind"
  far_drive_release
done
