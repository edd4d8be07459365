#!/usr/bin/env bash
# One Return in a file dialog takes what its name field holds, as a person meets it under Xvfb
# with xdotool: in Add Files, the full path of an image typed (its list of completions showing)
# and one Return list the image, and so does a name typed in the folder the dialog shows. Down in
# the list of completions and Return put the completion chosen into the field; a second Return
# lists it. (With Return spent on closing the list of completions, the first Return lists
# nothing.) Skips (exit 77 with a note) when Xvfb, xdotool or mkfs.ext4 are missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
gui_prelude Xvfb xdotool import mkfs.ext4

work="$(mktemp -d /tmp/palinxreturn.XXXXXX)"
xpid=""
pids=()
trap gui_end_all EXIT
gui_display 1280x800
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
export XDG_CONFIG_HOME="$work/xdg"
mkdir "$XDG_CONFIG_HOME" "$work/images"
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
shot() { import -window root "$shots/dialog-return-$1.png"; }
for name in typed named chosen-one; do mkfs.ext4 -q -F "$work/images/$name.img" 8M >/dev/null; done
cd "$work/images"

# add_files: Insert shows "Add Files" ("w" its window), focused, in the folder of the images.
add_files() {
  xdotool windowfocus --sync "$main"
  xdotool key Insert
  w="$(titled "Add Files" 20)" || { shot no-add-files; fail "Insert opened no \"Add Files\" dialog"; }
  xdotool windowfocus --sync "$w"
  for _ in $(seq 100); do log_has "File dialog	Add Files	$work/images	" && break; nap 0.1; done
}
# listed NAME WHAT: NAME is listed (and analysed) within 20 s and the dialog has closed.
listed() {
  local i
  for ((i = 0; i < 200; i++)); do log_has "$1	Ready" && break; nap 0.1; done
  log_has "$1	Ready" || { shot "not-$1"; fail "$2 did not list $1"; }
  shows 1 || fail "Add Files stayed open after $2"
}

start_gui "$work/images/named.img"
wait_state named.img "Ready to trim"
: >"$work/log"

# The full path, typed as a person types it: the list of completions shows the image's name.
add_files
xdotool type --delay 30 "$work/images/typed.img"
# The typed path has answered and its completions show (the dialog looks it up on a looking
# thread first).
nap 1
shot typed
xdotool key Return
listed typed.img "the full path typed and one Return"
echo "one Return after a full path typed lists the image"

# A name of the folder shown.
add_files
xdotool type --delay 30 "chosen"
nap 1
# Down chooses the completion, Return puts it in the field and leaves the dialog open.
xdotool key Down Return
nap 1
shows 2 || fail "Return on a completion chosen in the list closed \"Add Files\""
shot chosen
xdotool key Return
listed chosen-one.img "a completion chosen with Down and Return, then Return"
echo "a completion chosen in the list goes into the field, and the next Return lists it"
