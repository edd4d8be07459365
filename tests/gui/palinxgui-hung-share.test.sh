#!/usr/bin/env bash
# A trim to a copy in a folder of a network share (sshfs, its server a local sftp-server) whose
# server stops while the copy is written, as a person meets it under Xvfb with xdotool. sshfs
# answers a look at a file or folder from its cache of attributes for 20 s while every read and
# write waits on the server: the row says "Waiting for the drive" all the same, as it does for a
# stopped exFAT drive through FUSE (palinxgui-hung-trim.test.sh), and Stop turns it to "Waiting for
# the drive, then stopping" (the trim waits in a write). Once the server goes on, the trim ends
# "Stopped" and leaves no copy. Skips (exit 77 with a note) when a tool, the sftp server or FUSE is
# missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 sshfs fusermount3

work="/tmp/palinxshare$$$RANDOM"
mkdir -m 700 "$work"
xpid="" server="" daemon=""
pids=()
mnt="$work/mnt"
cleanup() {
  [ -n "$server" ] && kill -CONT "$server" 2>/dev/null
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u "$mnt"
  [ -n "${xpid:-}" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The share, its server a local sftp-server (far_share_mount).
far_share_mount
server="$daemon"
mkdir "$work/share/out"
# An image whose copy takes seconds: free space over random bytes and a large random file.
image="$work/big.img"
filled_ext4 "$image" 320M 250M

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$mnt/out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/hung-share-$1.png"; }
ms() { date +%s%3N; }

: >"$work/log"
start_gui "$image"
wait_state big.img "Ready to trim" 120
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
for ((i = 0; i < 300; i++)); do
  [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	copies	Trim on"* ]] && break
  nap 0.1
done
xdotool windowfocus --sync "$dialog"
xdotool key Return
for ((i = 0; i < 1200; i++)); do log_has "big.img	Trimming" && break; nap 0.05; done
log_has "big.img	Trimming" || fail "big.img was never trimmed"
kill -STOP "$server"
start=$(ms)
log_has "big.img	Copy written" && fail "the copy was written before the server stopped"
# The row tells of the wait once a question about the drive has waited 2 s; a window that judges
# the drive by what sshfs answers from its cache never does.
wait_state big.img "Waiting for the drive" 20
echo "the row said it waits for the drive $(($(ms) - start)) ms after the server stopped"
shot waits
xdotool windowfocus --sync "$main"
start=$(ms)
xdotool key ctrl+period
wait_state big.img "Waiting for the drive, then stopping" 20
echo "Stop turned it to \"Waiting for the drive, then stopping\" in $(($(ms) - start)) ms"
shot stopping
kill -CONT "$server"
server=""
wait_state big.img "Stopped" 60
[ -e "$mnt/out/big.img" ] && fail "the stopped trim left a copy"
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
for ((i = 0; i < 200; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
kill -0 "$gpid" 2>/dev/null && fail "Ctrl+Q did not end the program"
wait "$gpid" || fail "palinxgui ended with status $?"
pids=()
echo "a copy into a share whose server stopped says it waits for the drive, and stops once it answers"
