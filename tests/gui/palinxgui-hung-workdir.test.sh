#!/usr/bin/env bash
# The file dialogs of a program started in a folder of a drive that then stops answering (a
# terminal in that folder, or a file manager that starts programs there), and what they remember
# across a restart, as a person meets them under Xvfb with xdotool. The second drive is of two
# kinds in turn: exFAT through FUSE on a loop device, which hangs when its FUSE daemon is stopped
# with SIGSTOP, and a network share (sshfs), which hangs when its server is stopped so but
# answers a look at a folder it looked at in the last 20 s from its cache.
# 1. Started in a folder of the second drive, with a local image: Save Report is shown and closed
#    once while the drive answers; then the drive hangs. Add Files, Add Folder and Save Report each
#    open and close with Escape, and About opens after each; SIGTERM then ends the program within
#    20 s, with status 0.
# 2. With the share answering again: Save Report saves a report into a local folder (the file's
#    full path typed and Return pressed), and Ctrl+Q ends the program. Started again, Save Report
#    starts in that folder: a name typed there and Return save the report in it.
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxwd
need_share

mkdir "$work/reports"
mkfs.ext4 -q -F "$work/near.img" 8M

hung_window hung-workdir
# start_in FOLDER ARG...: start_gui, run in FOLDER (the script itself stays out of it: a shell in
# a folder of a drive that does not answer waits on it too).
start_in() {
  local folder="$1"
  shift
  (cd "$folder" && exec "$gui" "$@") 2>>"$work/err" &
  gpid=$!
  pids+=("$gpid")
  main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
  xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
}

# 1. Started in a folder of the drive that then hangs; the share stays mounted for 2.
for kind in exfat sshfs; do
  far_drive_release
  mnt="$work/$kind"
  far_mount "$kind" 32M
  mkdir "$mnt/started-here"
  rm -f "$work/config/palinx.ini"
  : >"$work/log"
  shot_tag="$kind" opened_when="with the working folder on the $kind drive"
  start_in "$mnt/started-here" "$work/near.img"
  wait_state near.img "Ready to trim"
  open_dialog ctrl+s "Save Report"
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows 1 || fail "Escape did not close \"Save Report\" before the $kind drive hung"
  stop_drive "$kind" "$mnt/started-here"
  for dialog in "Insert|Add Files" "ctrl+shift+o|Add Folder" "ctrl+s|Save Report"; do
    key="${dialog%%|*}" title="${dialog#*|}"
    open_dialog "$key" "$title"
    nap 0.5
    shot "${title// /-}-$kind"
    xdotool windowfocus --sync "$w"
    xdotool key Escape
    shows 1 || fail "Escape did not close \"$title\" ($kind)"
    about_opens "after \"$title\" with the working folder on the $kind drive that does not answer" "${title// /-}-$kind"
    echo "\"$title\" opens and closes with the working folder on the $kind drive, which does not answer"
  done
  drive_stopped "$kind" "$mnt/started-here"
  ends_on_term "$kind" "$kind"
  kill -CONT "$daemon"
done
unset shot_tag opened_when

# 2. What Save Report remembers across a restart. The log is emptied before each start: the state
# the last program wrote there would pass for the new one's before its list holds the image, whose
# Save Report does nothing.
: >"$work/log"
start_in "$work" "$work/near.img"
wait_state near.img "Ready to trim"
open_dialog ctrl+s "Save Report"
xdotool windowfocus --sync "$w"
xdotool key ctrl+a
xdotool type "$work/reports/first.json"
xdotool key Return
# The typed path is asked on a looking thread before the dialog takes it: the report is written in
# well under a second idle, seconds on a loaded machine; a dialog that never takes it never writes.
for ((i = 0; i < 600; i++)); do [ -s "$work/reports/first.json" ] && break; nap 0.1; done
[ -s "$work/reports/first.json" ] || { shot steer; fail "Save Report wrote no $work/reports/first.json"; }
shows 1 || fail "Save Report did not close after it saved into $work/reports"
# The dialog's folder is saved as it closes.
for ((i = 0; i < 200; i++)); do grep -q "SaveReportFolder=$work/reports" "$work/config/palinx.ini" && break; nap 0.1; done
grep -q "SaveReportFolder=$work/reports" "$work/config/palinx.ini" ||
  fail "palinx.ini keeps no folder of Save Report: $(cat "$work/config/palinx.ini")"
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
ended || fail "Ctrl+Q did not end the program within 20 s"
: >"$work/log"
start_in "$work" "$work/near.img"
wait_state near.img "Ready to trim"
open_dialog ctrl+s "Save Report"
xdotool windowfocus --sync "$w"
xdotool key ctrl+a
xdotool type "remembered.json"
xdotool key Return
# A report is written in well under a second, a few on a loaded machine; one saved elsewhere never
# shows here.
for ((i = 0; i < 200; i++)); do [ -s "$work/reports/remembered.json" ] && break; nap 0.1; done
[ -s "$work/reports/remembered.json" ] ||
  { shot restart; fail "Save Report did not start in $work/reports after a restart: $(ls -R "$work" | head -30)"; }
echo "Save Report starts in the folder it was left in before the restart"
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
ended || fail "Ctrl+Q did not end the program within 20 s after the restart"
