# Sourced by the window scripts that meet a drive that does not answer (palinxgui-hung-*), after
# tests/support/gui-window.sh and hung-drive.sh: what each of them sets up before it starts the
# program, and the dialogs they open.

# hung_window NAME: the script's X server (1280x800), its folder of screenshots ("shots", the
# names of "shot" begin with NAME), and the program's runtime, settings, state log and Qt settings
# in "work" (the user's own Qt settings would name folders of the user's drives).
hung_window() {
  hung_name="$1"
  gui_display 1280x800
  shots="${PNX_SCREENSHOTS:-$work/shots}"
  mkdir -p "$shots"
  export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
  export XDG_CONFIG_HOME="$work/xdg"
  mkdir -p "$XDG_CONFIG_HOME"
}
# shot NAME: a screenshot of the whole screen.
shot() { import -window root "$shots/$hung_name-$1.png"; }
ms() { date +%s%3N; }
# open_dialog KEYS TITLE [FROM]: KEYS (one or more, split at spaces) in window FROM (the main
# window when not given) show the dialog titled TITLE within 20 s ("w" its window); else the script
# fails, with a screenshot. When set, "shot_tag" ends the screenshot's name and "opened_when" the
# message (" under desktop GNOME").
open_dialog() {
  xdotool windowfocus --sync "${3:-$main}"
  # shellcheck disable=SC2086 # KEYS may be several keys
  xdotool key $1
  w="$(titled "$2" 20)" || {
    shot "no-${2// /-}${shot_tag:+-$shot_tag}"
    fail "$1 opened no \"$2\" dialog${opened_when:+ $opened_when}"
  }
}
# dialog_state: the last line the file dialogs wrote in the log, "File dialog<TAB>caption<TAB>
# folder<TAB>note".
dialog_state() { grep "^File dialog	" "$work/log" | tail -1; }
# shown_in TITLE FOLDER WHAT: the log tells within 10 s that the dialog titled TITLE shows FOLDER.
shown_in() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ "$(dialog_state)" == "File dialog	$1	$2	"* ]] && return 0
    nap 0.1
  done
  fail "$3: \"$1\" does not show $2; it was last at: $(dialog_state)"
}
# ends_on_term KIND WHEN: SIGTERM ends the program within 20 s with status 0, its drive of KIND
# stopped. (A call of a looking thread that sshfs has passed on to its stopped server holds the
# process in the kernel, its windows gone, until the server answers: with KIND sshfs, the server
# goes on once the windows are gone.)
ends_on_term() {
  local start
  start=$(ms)
  kill -TERM "$gpid"
  if [ "$1" = sshfs ]; then
    shows 0 || fail "SIGTERM did not close the window within 10 s ($2)"
    kill -CONT "$daemon"
  fi
  ended || fail "SIGTERM did not end the program within 20 s ($2)"
  echo "SIGTERM ended the program in $(($(ms) - start)) ms"
}
