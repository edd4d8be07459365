#!/usr/bin/env bash
# The file dialogs beside a drive that does not answer, as a person meets them under Xvfb with
# xdotool. The program runs in a folder that holds the mount point of a second drive (exFAT
# through FUSE on a loop device), as a home folder holds a network share; the drive then hangs:
# its FUSE daemon is stopped with SIGSTOP.
# 1. Add Files, Add Folder and Save Report each open beside the stopped mount point and close with
#    Escape; after each, About opens (Shift+F1). Ctrl+Q then ends the program within 20 s. What Qt's
#    file dialogs of other programs remember names a folder on the drive (the folder visited last,
#    the history, a place in the side bar): the program's dialogs do not look there.
# 2. The trim dialog's "Save copies to" names a folder on the second drive, planned while it
#    answered. Once it hangs, Browse... shows a folder picker, Escape closes it and then the trim
#    dialog, and About opens; Browse... shows a picker again, and SIGTERM, sent while that picker
#    is open, ends the program within 20 s.
# 3. A path on the drive typed into Add Files' name field, and 4. Back to a folder of the drive
#    (below).
# Each program ends with status 0. Skips (exit 77 with a note) when a tool is missing or no loop
# device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxdlg

home="$work/home"
mnt="$home/mnt"

# The second drive, mounted in the folder the program runs in.
far_drive_mount 32M
mkdir "$mnt/copies"
mkfs.ext4 -q -F "$home/near.img" 8M

hung_window hung-dialogs
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$mnt/copies" >"$work/config/palinx.ini"
# The user's settings of Qt programs, of the script's own.
printf '[FileDialog]\nhistory=file://%s\nlastVisited=file://%s\nshortcuts=file:, file://%s\n' \
  "$mnt/copies" "$mnt/copies" "$mnt/copies" >"$XDG_CONFIG_HOME/QtProject.conf"
hang() {
  kill -STOP "$daemon"
  # The kernel keeps the files' attributes a second; then every call on the drive waits.
  nap 2
}

# 1. Add Files, Add Folder and Save Report beside the stopped mount point.
cd "$home"
start_gui "$home/near.img"
wait_state near.img "Ready to trim"
hang
for dialog in "Insert|Add Files" "ctrl+shift+o|Add Folder" "ctrl+s|Save Report"; do
  key="${dialog%%|*}" title="${dialog#*|}"
  xdotool windowfocus --sync "$main"
  xdotool key "$key"
  w="$(titled "$title" 20)" || { shot "no-${key//+/-}"; fail "$key opened no \"$title\" dialog beside the stopped mount point"; }
  # Its listing reaches the mount point.
  nap 1
  shot "${title// /-}"
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows 1 || fail "Escape did not close \"$title\""
  about_opens "after \"$title\" was shown beside the stopped mount point" "${title// /-}" 1
  echo "\"$title\" beside the stopped mount point closes, and About opens after it"
done
xdotool windowfocus --sync "$main"
start=$(ms)
xdotool key ctrl+q
ended || fail "Ctrl+Q did not end the program within 20 s after the file dialogs"
echo "Ctrl+Q ended the program in $(($(ms) - start)) ms"

# 2. Browse... for copies to a folder on the drive, planned while it answered.
kill -CONT "$daemon"
: >"$work/log"
start_gui "$home/near.img"
wait_state near.img "Ready to trim"
xdotool windowfocus --sync "$main"
xdotool key F9
trim="$(titled Trim 5)" || fail "F9 opened no trim dialog"
for _ in $(seq 100); do log_has "Trim dialog	copies	Trim on" && break; nap 0.1; done
log_has "Trim dialog	copies	Trim on" || fail "the trim dialog did not plan copies to $mnt/copies"
hang
browse() {
  xdotool windowfocus --sync "$trim"
  # From the output chosen (copies): the folder's field, then Browse.
  xdotool key Tab Tab space
  picker="$(titled "Folder for the Trimmed Copies" 20)" ||
    { shot no-picker; fail "Browse showed no folder picker while the copies' folder does not answer"; }
}
browse
nap 1
shot picker
xdotool windowfocus --sync "$picker"
xdotool key Escape
shows 2 || fail "Escape did not close the folder picker"
xdotool windowfocus --sync "$trim"
xdotool key Escape
shows 1 || fail "Escape did not close the trim dialog after the folder picker"
about_opens "after the folder picker was shown" picker 1
echo "Browse shows a folder picker while the copies' folder does not answer; About opens after it"
xdotool windowfocus --sync "$main"
xdotool key F9
trim="$(titled Trim 5)" || fail "F9 opened no trim dialog a second time"
nap 1
browse
nap 1
shot picker-again
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s while the folder picker was open"
echo "SIGTERM ended the program in $(($(ms) - start)) ms while the folder picker was open"

# 3. A path typed into Add Files' name field that reaches the stopped mount point, as a person
#    types or pastes it: the dialog waits for the drive and the window answers (Return leaves the
#    dialog open, Escape closes it, About opens after it); a second opening with a folder of the
#    drive typed, and SIGTERM ends the program within 20 s. (Looked up on the window's thread, the
#    typed path holds the window for as long as the drive does not answer.)
kill -CONT "$daemon"
: >"$work/log"
start_gui "$home/near.img"
wait_state near.img "Ready to trim"
hang
# open_add_files WHAT: Insert in the main window shows "Add Files" within 20 s ("w" its window).
# A key sent as a box closes can be lost on a loaded machine: a window that then opens About has
# the key sent again. (A window whose thread waits on the stopped drive opens neither, for as long
# as the drive is stopped.)
open_add_files() {
  local try
  for try in 1 2; do
    xdotool windowfocus --sync "$main"
    xdotool key Insert
    w="$(titled "Add Files" 20)" && return 0
    [ "$try" = 1 ] && about_opens "when Insert showed no \"Add Files\" $1" "no-add-files" 1
  done
  shot no-add-files
  fail "Insert opened no \"Add Files\" dialog $1"
}
add_files_typing() {
  open_add_files "to type $1 into"
  xdotool windowfocus --sync "$w"
  xdotool type --delay 30 "$1"
  # The completer and the dialog have had the keystrokes.
  nap 1
}
add_files_typing "$mnt"
xdotool key Return
nap 1
shot typed-path
shows 2 || fail "Add Files did not stay open after Return on the stopped mount point's path"
xdotool windowfocus --sync "$w"
xdotool key Escape
shows 1 || fail "Escape did not close \"Add Files\" after the stopped mount point's path was typed"
about_opens "after the stopped mount point's path was typed into \"Add Files\"" typed-path 1
echo "\"Add Files\" with the stopped mount point's path typed closes, and About opens after it"
add_files_typing "$mnt/copies/"
shot typed-path-again
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s with a path on the stopped drive typed into \"Add Files\""
echo "SIGTERM ended the program in $(($(ms) - start)) ms with a path on the stopped drive typed"

# 4. Back to a folder of the drive visited before it stopped: Add Files is steered (paths typed,
#    Return) into a folder of the drive and then into a local folder; once the drive hangs, Alt+Left
#    in the list is refused: the dialog stays in the local folder and says that the drive does not
#    answer (the window's log tells where the dialog is and what it says). The window answers
#    (Escape closes the dialog, About opens), and SIGTERM, with Add Files open again, ends the
#    program within 20 s. (Shown on the window's thread, the folder visited before holds the window
#    for as long as the drive does not answer.)
kill -CONT "$daemon"
mkdir -p "$home/other"
: >"$work/log"
start_gui "$home/near.img"
wait_state near.img "Ready to trim"
# dialog_shows FOLDER NOTE WHAT: the window's log tells within 10 s that Add Files shows FOLDER and
# says NOTE under its name field (nothing when empty).
dialog_shows() {
  local want="File dialog	Add Files	$1	$2" i
  for ((i = 0; i < 100; i++)); do
    [ "$(grep "^File dialog	" "$work/log" | tail -1)" = "$want" ] && return 0
    nap 0.1
  done
  shot "${3// /-}"
  fail "$3: \"Add Files\" does not show $1${2:+ saying \"$2\"}; it was last at: $(grep "^File dialog	" "$work/log" | tail -1)"
}
add_files_typing "$mnt/copies"
xdotool key Return
dialog_shows "$mnt/copies" "" "the path of the drive's folder typed and Return"
xdotool key ctrl+a
xdotool type --delay 30 "$home/other"
xdotool key Return
dialog_shows "$home/other" "" "the path of the local folder typed and Return"
shot visited
hang
# From the name field to the list of files.
xdotool key shift+Tab alt+Left
dialog_shows "$home/other" "The drive of $mnt/copies does not answer." "Back to the folder of the stopped drive"
shot back
xdotool windowfocus --sync "$w"
xdotool key Escape
shows 1 || fail "Escape did not close \"Add Files\" after Back to a folder of the stopped drive"
about_opens "after Back to a folder of the stopped drive in \"Add Files\"" back 1
echo "Back in \"Add Files\" to a folder of the stopped drive is refused in words; About opens after it"
open_add_files "after Back"
nap 1
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s after Back to a folder of the stopped drive"
echo "SIGTERM ended the program in $(($(ms) - start)) ms after Back to a folder of the stopped drive"
