#!/usr/bin/env bash
# The window of a user whose home folder is on a drive that stops answering while the program
# runs (a network home whose server is gone), as a person meets it under Xvfb with xdotool. The
# drive is exFAT through FUSE on a loop device; it hangs when its FUSE daemon is stopped with
# SIGSTOP. The home holds what a user's home may: icon themes (.icons, .local/share/icons, cursor
# themes among them) and a file-type database of its own (.local/share/mime).
# Under each of two desktops, none (Qt's plain theme) and GNOME (whose theme takes the file
# dialogs' icons from the icon theme, by the file types of the database), the program starts with
# the drive answering; then the drive hangs. Add Files and Save Report each open, the pointer
# crosses them (each cursor shape it meets is looked up), they close with Escape and About opens
# after each; the first run then ends on SIGTERM, the second on Ctrl+Q, each within 20 s and with
# status 0. (Qt looks in those folders on the window's thread: where it may, the first dialog
# waits there for as long as the drive does not answer, and never shows.)
# Then the program starts with the drive stopped already, its settings and Qt's in the home
# (neither PALINX_CONFIG_DIR nor a folder for Qt's settings elsewhere), the home holding fontconfig's
# and Xlib's user files besides (.fonts.conf, .fonts, .Xdefaults) and the program's settings: the
# main window shows, its status line says that the home folder does not answer, Add Files opens
# and closes, About opens, and SIGTERM ends the program within 20 s with status 0; once the drive
# answers again the settings in the home are as they were, and nothing was made in /nonexistent,
# the home the program took instead. (Qt, fontconfig and Xlib look in the home on the window's
# thread before any window: the main window never shows, for as long as the drive does not answer.)
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
source "$(dirname "$0")/hung-window.sh"
hung_drive_script palinxhome

far_drive_mount 32M
home="$mnt/home"
for theme in .icons/hicolor .icons/Adwaita .icons/default/cursors .local/share/icons/hicolor; do
  mkdir -p "$home/$theme"
  printf '[Icon Theme]\nName=%s\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\n' "${theme##*/}" >"$home/$theme/index.theme"
done
mkdir -p "$home/.local/share/mime/packages" "$home/.fonts" "$home/.config/Brackenwold/Palinor"
printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig/>\n' >"$home/.fonts.conf"
printf 'Xcursor.size: 24\n' >"$home/.Xdefaults"
printf '[List]\r\nSortColumn=2\r\n' >"$home/.config/Brackenwold/Palinor/palinx.ini"
settings_sum="$(sum "$home/.config/Brackenwold/Palinor/palinx.ini")"
# Nothing of the program's is made in the home it takes instead (it runs as root here, which may).
[ ! -e /nonexistent ] || { echo "skipped: /nonexistent is there on this machine"; exit 77; }
# The program starts in a folder of its own beside the drive: a dialog listing a folder that holds
# the stopped drive's mount point waits on it in its own thread, and would show no image.
mkdir "$work/here"
mkfs.ext4 -q -F "$work/here/near.img" 8M

hung_window hung-home
unset XDG_DATA_HOME XDG_DATA_DIRS XCURSOR_PATH
# Only the program has its home there: the script and its tools stay out of it (a shell in a folder
# of the stopped drive waits on it too, and the screenshot tool reads its settings in its home).
cd "$work/here"
# cross WINDOW: the pointer goes over the window from corner to corner, over its list, its fields and
# its buttons.
cross() {
  local geometry width height i
  geometry="$(xdotool getwindowgeometry --shell "$1")"
  width="$(sed -n 's/^WIDTH=//p' <<<"$geometry")" height="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  for ((i = 1; i < 10; i++)); do
    xdotool mousemove --window "$1" $((width * i / 10)) $((height * i / 10))
    nap 0.1
  done
}

for desktop in none GNOME; do
  if [ "$desktop" = none ]; then unset XDG_CURRENT_DESKTOP; else export XDG_CURRENT_DESKTOP="$desktop"; fi
  shot_tag="$desktop" opened_when="under desktop \"$desktop\""
  kill -CONT "$daemon"
  : >"$work/log"
  HOME="$home" start_gui "$work/here/near.img"
  wait_state near.img "Ready to trim"
  kill -STOP "$daemon"
  # The kernel keeps the files' attributes a second; then every call on the drive waits.
  hung_within 20 "$home/.icons" || fail "the home folder's drive still answers with its daemon stopped"
  for dialog in "Insert|Add Files" "ctrl+s|Save Report"; do
    key="${dialog%%|*}" title="${dialog#*|}"
    open_dialog "$key" "$title"
    cross "$w"
    shot "${title// /-}-$desktop"
    xdotool windowfocus --sync "$w"
    xdotool key Escape
    shows 1 || fail "Escape did not close \"$title\" under desktop \"$desktop\""
    about_opens "after \"$title\" under desktop \"$desktop\" with the home folder's drive stopped" "${title// /-}-$desktop"
    echo "\"$title\" opens and closes under desktop \"$desktop\" with the home folder on a drive that does not answer"
  done
  start=$(ms)
  if [ "$desktop" = none ]; then
    kill -TERM "$gpid"
    ended || fail "SIGTERM did not end the program within 20 s"
    echo "SIGTERM ended the program in $(($(ms) - start)) ms"
  else
    xdotool windowfocus --sync "$main"
    xdotool key ctrl+q
    ended || fail "Ctrl+Q did not end the program within 20 s"
    echo "Ctrl+Q ended the program in $(($(ms) - start)) ms"
  fi
done

# Started with the home folder's drive stopped already.
: >"$work/log"
unset XDG_CURRENT_DESKTOP
shot_tag="started-stopped" opened_when="with the home stopped before the start"
kill -STOP "$daemon"
hung_within 20 "$home/.icons" || fail "the home folder's drive still answers with its daemon stopped"
start=$(ms)
HOME="$home" XDG_CONFIG_HOME="$home/.config" PALINX_CONFIG_DIR="" start_gui "$work/here/near.img"
echo "the main window showed $(($(ms) - start)) ms after a start with the home folder stopped"
wait_state near.img "Ready to trim"
for ((i = 0; i < 100; i++)); do log_has "(status line)	The home folder $home does not answer" && break; nap 0.1; done
log_has "(status line)	The home folder $home does not answer" ||
  { shot no-home-note; fail "the status line did not say that the home folder does not answer"; }
shot started-stopped
open_dialog Insert "Add Files"
xdotool windowfocus --sync "$w"
xdotool key Escape
shows 1 || fail "Escape did not close \"Add Files\" $opened_when"
about_opens "after \"Add Files\" $opened_when" add-files-started-stopped
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s $opened_when"
echo "SIGTERM ended the program in $(($(ms) - start)) ms"
kill -CONT "$daemon"
[ "$(sum "$home/.config/Brackenwold/Palinor/palinx.ini")" = "$settings_sum" ] ||
  fail "the settings in the home were written: $(cat "$home/.config/Brackenwold/Palinor/palinx.ini")"
[ ! -e /nonexistent ] || fail "the program made /nonexistent: $(find /nonexistent | head)"
echo "the program started with its home folder stopped, said so, and wrote nothing of its settings"
