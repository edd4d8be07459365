# Sourced by the scripts that drive the desktop program's windows under Xvfb with xdotool. They
# set "gui" (the program), "cli" (the console program, for interrupt_replace), "work" (their
# folder, holding the state log "log" and the program's standard error "err"), "xpid" (their X
# server, started by xvfb.sh), "gpid" (the running program) and "main" (its main window).

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

# gui_display SIZE: starts the script's own X server ("xpid") at SIZE and makes the program's
# runtime and settings folders in "work" and the pipe "nap" waits on.
gui_display() {
  start_xvfb "$work" "$1" || fail "no X display"
  xpid="$XVFB_PID"
  mkdir -p "$work/runtime" "$work/config"
  chmod 700 "$work/runtime"
  mkfifo "$work/nap"
}

# gui_replace_workspace NAME [CLEANUP]: the script's folder ("work", /tmp/NAME followed by
# numbers), its EXIT trap (CLEANUP, a function of the script's that ends with gui_end_all, or
# gui_end_all itself), its X server at 1280x800, the screenshots' folder ("shots") and the
# program's own folders and state log in "work", the settings choosing a trim in place.
gui_replace_workspace() {
  work="/tmp/$1$$$RANDOM"
  mkdir -m 700 "$work"
  xpid=""
  pids=()
  trap "${2:-gui_end_all}" EXIT
  gui_display 1280x800
  shots="${PNX_SCREENSHOTS:-$work/shots}"
  mkdir -p "$shots"
  export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
  printf '[Trim]\r\nReplace=1\r\n' >"$work/config/palinx.ini"
}

# The waits below poll many times a second while the program works; each poll would cost a
# process start (sleep, grep, head), which on a busy machine takes the processor from the program
# being waited for. So they use builtins, and start only the xdotool that asks the X server.

# nap SECONDS: a pause without a process: a read with a time limit from a pipe no one writes to.
nap() {
  read -r -t "$1" _ <>"$work/nap" || true
}
# log_has TEXT: the state log holds TEXT (a name, a tab and a prefix of a status).
log_has() {
  [ -f "$work/log" ] && [[ "$(<"$work/log")" == *"$1"* ]]
}
# first_window XDOTOOL-SEARCH-ARGS...: prints the first window the search finds; false if none.
first_window() {
  local found
  found="$(xdotool search "$@" 2>/dev/null)" || true
  [ -n "$found" ] && echo "${found%%$'\n'*}"
}

# fail MESSAGE: ends the script with what shows why: the state log, the program's last errors and
# the X server's state.
fail() {
  echo "FAILED: $*"
  [ -f "$work/log" ] && { echo "--- state log"; cat "$work/log"; }
  [ -f "$work/err" ] && { echo "--- standard error"; tail -20 "$work/err"; }
  [ -n "${xpid:-}" ] && xvfb_report "$work"
  exit 1
}

# gui_end_all: ends the programs the script started ("pids", each sent SIGTERM and waited for)
# and its X server, and removes "work"; for the script's EXIT trap.
gui_end_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${xpid:-}" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}

# gui_prelude TOOL...: skips the script (exit 77, which CTest shows as skipped, with a line saying
# why) when a tool it needs is missing and fails when the program is not built. The program must end with status 0: leaks found at its end
# fail it, but for libdbus's own.
gui_prelude() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/sbin/$tool" ] || [ -x "/usr/sbin/$tool" ] ||
      { echo "skipped: $tool is not installed"; exit 77; }
  done
  export PATH="$PATH:/sbin:/usr/sbin"
  [ -x "$gui" ] || { echo "palinxgui not built"; exit 1; }
  export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/../gui" && pwd)/palinxgui.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# Waits up to $3 seconds for the state log to hold a line "$1<TAB>$2..." (a prefix of the status).
wait_state() {
  local name="$1" state="$2" limit="${3:-60}" i
  for ((i = 0; i < limit * 10; i++)); do
    log_has "$name	$state" && return 0
    nap 0.1
  done
  fail "$name never reached \"$state\""
}
# The visible top-level window of a process whose name holds $2 (the main window: "Palinor"),
# waited for up to a minute: a sanitised program on a loaded machine may take several seconds to
# show one, and a window that never comes is what fails.
find_window() {
  local pid="$1" name="$2" i
  for ((i = 0; i < 600; i++)); do
    first_window --all --pid "$pid" --onlyvisible --name "$name" && return 0
    nap 0.1
  done
  return 1
}
# start_gui ARG...: starts the program ("gpid", added to "pids") with the arguments, waits for its
# main window ("main") and puts it in the screen's corner at 1000x560.
start_gui() {
  "$gui" "$@" 2>>"$work/err" &
  gpid=$!
  pids+=("$gpid")
  main="$(find_window "$gpid" "Palinor")" || fail "the main window never showed"
  xdotool windowmove "$main" 0 0 windowsize "$main" 1000 560
}
# start_openbox: starts the window manager openbox ("wmpid", its log "$work/openbox.log") and
# waits until it has told the work area ("area_x", "area_y", "area_w", "area_h").
start_openbox() {
  local area="" i
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wmpid=$!
  for ((i = 0; i < 100; i++)); do
    area="$(xprop -root _NET_WORKAREA 2>/dev/null)" || true
    [[ "$area" =~ =\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+) ]] && break
    nap 0.1
  done
  [ -n "${BASH_REMATCH[4]:-}" ] || fail "openbox told no work area: $(cat "$work/openbox.log")"
  area_x="${BASH_REMATCH[1]}" area_y="${BASH_REMATCH[2]}" area_w="${BASH_REMATCH[3]}" area_h="${BASH_REMATCH[4]}"
}
# frame_look WINDOW [UNMANAGED]: one look at where the X server has a window with the frame the
# window manager put around it, "LEFT TOP RIGHT BOTTOM"; false while the window is not shown or
# not framed yet. With UNMANAGED (no window manager) the window has no frame. (xwininfo tells
# where a framed window is; xdotool's getwindowgeometry adds the frame's offset once more.)
frame_look() {
  local info ext l=0 r=0 t=0 b=0 X Y W H
  info="$(xwininfo -id "$1" 2>/dev/null)" || return 1
  [[ "$info" =~ Absolute\ upper-left\ X:\ +(-?[0-9]+).*Absolute\ upper-left\ Y:\ +(-?[0-9]+).*Width:\ +([0-9]+).*Height:\ +([0-9]+) ]] ||
    return 1
  X="${BASH_REMATCH[1]}" Y="${BASH_REMATCH[2]}" W="${BASH_REMATCH[3]}" H="${BASH_REMATCH[4]}"
  if [ -z "${2:-}" ]; then
    ext="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null)" || return 1
    IFS=', ' read -r l r t b <<<"${ext#*= }"
    [[ "$l$r$t$b" =~ ^[0-9]+$ ]] || return 1
  fi
  echo "$((X - l)) $((Y - t)) $((X + W + r)) $((Y + H + b))"
}
# The visible windows of the program that have a name: its main window and its dialogs and boxes.
count_windows() { xdotool search --all --pid "$gpid" --onlyvisible --name "." 2>/dev/null | wc -l; }
# A visible window of the program other than the main window (a dialog or a message box), focused.
focus_other() {
  local i w
  for ((i = 0; i < 100; i++)); do
    for w in $(xdotool search --all --pid "$gpid" --onlyvisible --name "." 2>/dev/null); do
      [ "$w" != "$main" ] && { xdotool windowfocus --sync "$w"; echo "$w"; return 0; }
    done
    nap 0.1
  done
  return 1
}
# sum FILE: the SHA-256 of FILE, by openssl, whose use of the processor's SHA instructions makes it
# several times cheaper than sha256sum over the large images the scripts make.
sum() {
  local line
  line="$(openssl dgst -sha256 -r "$1")" && echo "${line%% *}"
}
# filled_ext4 IMAGE SIZE FILE: an ext4 image of SIZE over random bytes, so that its free space
# holds data to free, with one random file of FILE in it, so that a trim of it takes seconds.
# Uses "$work" for the file while the image is made.
filled_ext4() {
  local fill="$work/fill.$$"
  mkdir "$fill"
  head -c "$3" /dev/urandom >"$fill/payload"
  head -c "$2" /dev/urandom >"$1"
  mkfs.ext4 -q -F -E nodiscard -d "$fill" "$1"
  rm -r "$fill"
}
# interrupt_replace IMAGE: leaves an interrupted replace of IMAGE behind: the console's replace is
# killed once it has written a megabyte of the trimmed copy beside the image.
interrupt_replace() {
  local image="$1" cpid i
  "$cli" trim --replace "$image" >/dev/null 2>&1 &
  cpid=$!
  for ((i = 0; i < 600; i++)); do
    [ "$(stat -c %s "$image.palinx-tmp" 2>/dev/null || echo 0)" -gt 1048576 ] && break
    nap 0.05
  done
  kill -KILL "$cpid" 2>/dev/null || true
  wait "$cpid" 2>/dev/null || true
  [ -e "$image.palinx-tmp" ] || fail "the console's replace was not caught writing its copy"
}
# wait_traced PID: waits until strace, just started with -p PID, has attached to every thread of
# the process, so that what the test does next is seen by it: a fixed pause loses that race on a
# loaded machine, and a key sent too early reaches an untraced program. A process that is gone
# has nothing to wait for; an strace that never attaches fails after 60 s.
wait_traced() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qx $'TracerPid:\t0' /proc/"$1"/task/*/status 2>/dev/null || return 0
    if [ -p "$work/nap" ]; then nap 0.1; else sleep 0.1; fi
  done
  fail "strace did not attach to process $1 within 60 s"
}
