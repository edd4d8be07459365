#!/usr/bin/env bash
# Back and Forward in a file dialog beside a drive that stops answering, as a person meets them
# under Xvfb with xdotool, on two kinds of drive: exFAT through FUSE on a loop device, which hangs
# when its FUSE daemon is stopped with SIGSTOP, and a network share (sshfs), which hangs when its
# server is stopped so but answers a look at a folder it looked at in the last 20 s from its cache.
# The program runs in a folder that holds the drive's mount point. Add Files is steered (paths
# typed, Return) from the folder it starts in into a folder of the drive and then into a local
# folder; Back (Alt+Left in the list) goes to each in turn while the drive answers, and Forward
# (Alt+Right) back again. Once the drive hangs:
# - Forward into its folder is refused: the dialog stays where it is and says under the name field
#   "The drive of ... does not answer.". With the drive answering again, Forward goes into that
#   folder, and on into the local folder.
# - Back into its folder, the drive hung again, is refused the same way; Escape closes the dialog,
#   About opens, and SIGTERM, with Add Files open again, ends the program within 20 s.
# Where the dialog is and what it says are read from the window's log. (Shown on the window's
# thread, a folder of the hung drive holds the window for as long as the drive does not answer,
# one whose look only a cache answered at Qt's first look at a name there.)
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxhist
need_share

home="$work/home"
mkdir -p "$home/other"
mkfs.ext4 -q -F "$home/near.img" 8M >/dev/null

hung_window hung-history
# shows_folder FOLDER [NOTE] WHAT: the dialog shows FOLDER (and says NOTE, else nothing) within
# 10 s; a step refused on a drive that does not answer says so in about a second.
shows_folder() {
  local want="File dialog	Add Files	$1	$2" i
  for ((i = 0; i < 100; i++)); do
    [ "$(dialog_state)" = "$want" ] && return 0
    nap 0.1
  done
  shot "${3// /-}"
  fail "$3: the dialog does not show \"$1\"${2:+ saying \"$2\"}; its last state: $(dialog_state)"
}
hang() { stop_drive "$kind" "$mnt/copies"; }
# step KEY: the key in the dialog's list of files (from the name field, which has the focus).
step() {
  xdotool windowfocus --sync "$w"
  xdotool key shift+Tab "$1" Tab
}

# open_add_files: Insert in the main window shows "Add Files" ("w" its window).
open_add_files() {
  xdotool windowfocus --sync "$main"
  xdotool key Insert
  w="$(titled "Add Files" 20)" || { shot no-add-files; fail "Insert opened no \"Add Files\" dialog"; }
}

cd "$home"
for kind in exfat sshfs; do
  mnt="$home/$kind"
  far_mount "$kind" 32M
  mkdir "$mnt/copies"
  refused="The drive of $mnt/copies does not answer."
  # Each start opens Add Files in the folder it was started in, not where the last one left it.
  rm -f "$work/config/palinx.ini"
  : >"$work/log"
  start_gui "$home/near.img"
  wait_state near.img "Ready to trim"
  open_add_files
  shows_folder "$home" "" "Add Files opened"
  xdotool windowfocus --sync "$w"
  for folder in "$mnt/copies" "$home/other"; do
    xdotool key ctrl+a
    xdotool type --delay 30 "$folder"
    xdotool key Return
    shows_folder "$folder" "" "the path typed and Return"
  done
  step alt+Left
  shows_folder "$mnt/copies" "" "Back while the drive answers"
  step alt+Left
  shows_folder "$home" "" "Back to the start while the drive answers"
  step alt+Right
  shows_folder "$mnt/copies" "" "Forward while the drive answers"
  step alt+Left
  shows_folder "$home" "" "Back to the start again"
  echo "Back and Forward go through the folders visited while the $kind drive answers"

  hang
  step alt+Right
  shows_folder "$home" "$refused" "Forward into a folder of the stopped drive"
  shot "forward-refused-$kind"
  echo "Forward into a folder of the stopped $kind drive is refused in words"

  kill -CONT "$daemon"
  step alt+Right
  shows_folder "$mnt/copies" "" "Forward once the drive answers again"
  step alt+Right
  shows_folder "$home/other" "" "Forward to the local folder"
  hang
  step alt+Left
  shows_folder "$home/other" "$refused" "Back into a folder of the stopped drive"
  shot "back-refused-$kind"
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows 1 || fail "Escape did not close \"Add Files\" after Back into a folder of the stopped drive"
  about_opens "after Back into a folder of the stopped $kind drive" "back-$kind"
  echo "Back into a folder of the stopped $kind drive is refused in words; Escape closes the dialog and About opens"
  open_add_files
  drive_stopped "$kind" "$mnt/copies"
  ends_on_term "$kind" "after Back into a folder of the stopped $kind drive"
  far_drive_release
done
