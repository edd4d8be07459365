#!/usr/bin/env bash
# File dialogs whose kept folders are on a drive that has stopped answering, as a person meets
# them under Xvfb with xdotool. The second drive is exFAT through FUSE on a loop device; it hangs
# when its FUSE daemon is stopped with SIGSTOP.
# 1. A report is saved onto the second drive (its full path typed, Return); then the drive hangs.
#    Ctrl+S shows Save Report in a folder that answers (the one the program was started in), and
#    the window answers (Escape closes the dialog, About opens); so does Ctrl+S after a restart,
#    with the drive's folder kept in the settings; SIGTERM then ends the program within 20 s.
#    (A dialog shown again in the folder it was left in looks at it on the window's thread, which
#    waits for as long as the drive does not answer.)
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
hung_drive_script palinxkept

far_drive_mount 32M
mkdir "$mnt/reports" "$work/here"
mkfs.ext4 -q -F "$work/here/near.img" 8M >/dev/null

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export XDG_CONFIG_HOME="$work/xdg"
mkdir "$XDG_CONFIG_HOME"
shot() { import -window root "$shots/hung-kept-$1.png"; }
ms() { date +%s%3N; }
# The dialog's last line in the log: "File dialog<TAB>caption<TAB>folder<TAB>note".
dialog_state() { grep "^File dialog	" "$work/log" | tail -1; }
# open_dialog KEY TITLE: the dialog opens within 20 s ("w" its window).
open_dialog() {
  xdotool windowfocus --sync "$main"
  xdotool key "$1"
  w="$(titled "$2" 20)" || { shot "no-${2// /-}"; fail "$1 opened no \"$2\" dialog"; }
}
# shown_in TITLE FOLDER WHAT: the log tells that the dialog titled TITLE shows FOLDER within 10 s.
shown_in() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ "$(dialog_state)" == "File dialog	$1	$2	"* ]] && return 0
    nap 0.1
  done
  fail "$3: \"$1\" does not show $2; it was last at: $(dialog_state)"
}
hang() {
  kill -STOP "$daemon"
  hung_within 20 "$mnt/reports" || fail "the drive still answers with its daemon stopped"
}
# close_and_about WHAT: Escape closes the dialog and About opens.
close_and_about() {
  xdotool windowfocus --sync "$w"
  xdotool key Escape
  shows 1 || fail "Escape did not close the dialog $1"
  about_opens "$1" "${1// /-}"
}

# 1. Save Report left on the drive that then hangs.
cd "$work/here"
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
[ -s "$mnt/reports/report.json" ] || fail "the report was not saved onto the second drive"
hang
open_dialog ctrl+s "Save Report"
shown_in "Save Report" "$work/here" "Ctrl+S with the folder it was left in on the stopped drive"
shot save-report
close_and_about "after Save Report was shown with its folder on the stopped drive"
echo "Save Report left on the stopped drive shows in a folder that answers"
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s"
echo "SIGTERM ended the program in $(($(ms) - start)) ms"
# What the settings keep of Save Report: its folder on the stopped drive.
sed -i "s|^SaveReportFolder=.*|SaveReportFolder=$mnt/reports\r|" "$work/config/palinx.ini"

: >"$work/log"
start_gui "$work/here/near.img"
wait_state near.img "Ready to trim"
open_dialog ctrl+s "Save Report"
shown_in "Save Report" "$work/here" "Ctrl+S after a restart, its folder kept on the stopped drive"
close_and_about "after Save Report was shown after a restart"
echo "after a restart, Save Report kept on the stopped drive shows in a folder that answers"
start=$(ms)
kill -TERM "$gpid"
ended || fail "SIGTERM did not end the program within 20 s after a restart"
echo "SIGTERM ended the program in $(($(ms) - start)) ms"
