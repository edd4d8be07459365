#!/usr/bin/env bash
# The looks at local images go on while every folder the program's dialogs may start in is on one
# drive that does not answer, as a person meets it under Xvfb with xdotool, on two kinds of drive:
# exFAT through FUSE on a loop device, which hangs when its FUSE daemon is stopped with SIGSTOP,
# and a network share (sshfs), which hangs when its server is stopped so but answers a look at a
# folder it looked at in the last 20 s from its cache. The program is started in a folder of that
# drive, with the home folder there too, the folders Add Files, Add Folder and Save Report were
# left in kept there in the settings, and the trim dialog's copies planned into a folder there;
# the image it lists is local. Add Files, Save Report and the trim dialog's Browse... are each
# opened and closed once while the drive answers, and again once it hangs; another program then
# opens the local image for writing, and its row says "In use" within 30 s (the look runs every
# second or so); SIGTERM then ends the program within 20 s. (Each opening asks the folders of the
# hung drive on the looking threads: when those questions hold every looking thread, no look is
# made again for as long as the drive does not answer; and a dialog shown in a folder of the share
# whose look only the cache answered holds the window at Qt's first look at a name there.)
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxpool
need_share

holder=""
before_release() { [ -z "$holder" ] || kill -KILL "$holder" 2>/dev/null || true; }
mkdir "$work/local"
mkfs.ext4 -q -F "$work/local/near.img" 8M >/dev/null
hung_window hung-pool
# close WINDOWS WHAT: Escape in "w" leaves WINDOWS windows.
close() {
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows "$1" || fail "Escape did not close $2"
}
# open_each: Add Files, Save Report and the trim dialog's Browse... are each opened and closed.
open_each() {
  open_dialog Insert "Add Files"
  nap 1
  close 1 "\"Add Files\""
  open_dialog ctrl+s "Save Report"
  nap 1
  close 1 "\"Save Report\""
  open_dialog F9 Trim
  trim="$w"
  # From the output chosen (copies): the folder's field, then Browse.
  nap 1
  open_dialog "Tab Tab space" "Folder for the Trimmed Copies" "$trim"
  nap 1
  close 2 "the folder picker"
  w="$trim"
  close 1 "the trim dialog"
}

for kind in exfat sshfs; do
  mnt="$work/$kind"
  far_mount "$kind" 32M
  folders=()
  for f in home started add-files add-folder reports copies; do
    mkdir "$mnt/$f"
    folders+=("$mnt/$f")
  done
  printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n[Dialogs]\r\nAddFilesFolder=%s\r\nAddFolderFolder=%s\r\nSaveReportFolder=%s\r\n' \
    "$mnt/copies" "$mnt/add-files" "$mnt/add-folder" "$mnt/reports" >"$work/config/palinx.ini"
  : >"$work/log"
  shot_tag="$kind" opened_when="on the $kind drive"
  # Started in the drive's folder, its home folder there too (the script itself stays out of
  # them: a shell in a folder of a drive that does not answer waits on it too, and the tools it
  # runs read their settings in the home folder).
  (cd "$mnt/started" && HOME="$mnt/home" exec "$gui" "$work/local/near.img") 2>>"$work/err" &
  gpid=$!
  pids+=("$gpid")
  main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
  xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
  wait_state near.img "Ready to trim"
  # Once while the drive answers: what Qt's dialogs read once from the home folder (the icon
  # theme's folders) is read then.
  open_each
  stop_drive "$kind" "${folders[@]}"
  open_each
  shot "dialogs-closed-$kind"
  echo "Add Files, Save Report and Browse... were opened and closed with every folder of theirs on the stopped $kind drive"

  # Another program holds the local image open for writing.
  : >"$work/log"
  exec {hold}<>"$work/local/near.img"
  sleep 600 &
  holder=$!
  exec {hold}>&-
  for ((i = 0; i < 300; i++)); do log_has "near.img	In use" && break; nap 0.1; done
  log_has "near.img	In use" ||
    { shot "no-in-use-$kind"; fail "the local image held by another program was not told \"In use\" within 30 s ($kind)"; }
  echo "the local image held by another program is told \"In use\" while the $kind drive does not answer"
  kill -KILL "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
  drive_stopped "$kind" "$mnt/copies"
  ends_on_term "$kind" "$kind"
  far_drive_release
done
