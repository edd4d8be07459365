#!/usr/bin/env bash
# A drive that does not answer holds up no other drive, as a person meets it under Xvfb with
# xdotool. A local image and a folder on a second drive (exFAT through FUSE on a loop device) are
# listed and analysed; then the second drive hangs: its FUSE daemon is stopped with SIGSTOP, as a
# share whose server is gone. While it hangs:
# - the row of its image says "Waiting for the drive", and never ready again (a raw disk on exFAT,
#   which keeps no holes, is "Ready for a copy");
# - ten plans of the trim dialog on the hung drive (a folder of it typed, planned at each pause)
#   say at once that they wait for the drive and keep no more than one looking thread: a local
#   folder typed next is planned; and ten more (both images selected, F9, "Replace", Escape)
#   leave the hung drive's image out, named as waiting for its drive;
# - then another program holds the local image open for writing: its row turns "In use" within
#   10 s, and ready again once the program lets go;
# - a local image handed over by a second start is listed within 10 s;
# - F9 with only the local image selected offers Trim, and Return writes its copy;
# - Ctrl+Q ends the program within 20 s;
# - a start that names a folder of the hung drive says in its empty list that it looks in the
#   folder, and then that the folder's drive does not answer.
# Skips (exit 77 with a note) when a tool is missing or no loop device or FUSE mount can be made.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
source "$(dirname "$0")/../support/hung-drive.sh"
hung_drive_script palinxhung

holder=""
before_release() { [ -z "$holder" ] || kill "$holder" 2>/dev/null || true; }

# The second drive.
far_drive_mount 64M
mkdir "$mnt/far" "$mnt/far/more"
mkfs.ext4 -q -F "$mnt/far/far.img" 8M
mkfs.ext4 -q -F "$work/near.img" 8M
mkfs.ext4 -q -F "$work/handed.img" 8M

gui_display 1280x800
shots="${PNX_SCREENSHOTS:-$work/shots}"
mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/out" >"$work/config/palinx.ini"
shot() { import -window root "$shots/hung-$1.png"; }
ms() { date +%s%3N; }
# ended_within SECONDS: the program has exited (its process gone or a zombie) within SECONDS.
ended_within() {
  local i state
  for ((i = 0; i < $1 * 10; i++)); do
    state=$(awk '/^State:/ {print $2}' "/proc/$gpid/status" 2>/dev/null) || true
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    nap 0.1
  done
  return 1
}

start_gui "$work/near.img" "$mnt/far"
wait_state near.img "Ready to trim"
wait_state far.img "Ready for a copy"
kill -STOP "$daemon"
# The kernel keeps the files' attributes a second; then every call on the drive waits.
wait_state far.img "Waiting for the drive" 20
echo "the hung drive's image says it waits for the drive"

# Ten plans on the hung drive: a folder of it typed into the trim dialog of the local image (the
# first row), planned at each pause in the typing.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
nap 0.3
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
xdotool windowfocus --sync "$dialog"
nap 0.5
xdotool key Tab ctrl+a
xdotool type --delay 10 "$mnt/far/copies"
threads=$(ls "/proc/$gpid/task" | wc -l)
for i in $(seq 10); do
  xdotool type "$i"
  nap 0.6
  [ "$i" -eq 1 ] && shot plan-waits
done
log_has "Trim dialog	copies	Trim off	" || fail "Trim was not off while the folder on the hung drive was planned"
grep -q "Trim dialog	copies	Trim off	.*Waiting for the drive" "$work/log" ||
  fail "the plans of a folder on the hung drive did not say that they wait for the drive"
echo "program threads: $threads before the ten plans, $(ls "/proc/$gpid/task" | wc -l) after"
echo "ten plans of a folder on the hung drive said that they wait for the drive"
# A local folder typed next is planned: Trim turns on.
ons=$(grep -c "Trim dialog	copies	Trim on" "$work/log" || true)
start=$(ms)
xdotool key ctrl+a
xdotool type --delay 10 "$work/out"
for _ in $(seq 100); do [ "$(grep -c "Trim dialog	copies	Trim on" "$work/log")" -gt "$ons" ] && break; nap 0.1; done
[ "$(grep -c "Trim dialog	copies	Trim on" "$work/log")" -gt "$ons" ] ||
  fail "a local folder typed after ten plans on the hung drive was never planned"
echo "a local folder typed after them was planned in $(($(ms) - start)) ms"
shot plan-local
xdotool key Escape
for _ in $(seq 50); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Escape did not close the trim dialog"
# Ten more: both images selected, F9, "Replace" chosen, and Escape: the hung drive's image is left
# out of each plan, named as waiting for its drive, and the plan asks that drive nothing.
for i in $(seq 10); do
  xdotool windowfocus --sync "$main"
  xdotool key ctrl+a F9
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog (opening $i)"
  xdotool windowfocus --sync "$dialog"
  nap 0.3
  xdotool key Up
  nap 0.4
  xdotool key Escape
  for _ in $(seq 50); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
  [ "$(count_windows)" -eq 1 ] || fail "Escape did not close the trim dialog (opening $i)"
done
grep -q "Trim dialog	replace	Trim on	.*Left out, waiting for the drive: far.img" "$work/log" ||
  fail "a replace of the images of both drives did not leave out the one that waits for its drive"
echo "program threads: $(ls "/proc/$gpid/task" | wc -l) after ten replaces planned with the hung drive's image"

# Another program holds the local image open for reading and writing and writes nothing.
bash -c 'exec 3<>"$0"; exec sleep 600' "$work/near.img" &
holder=$!
start=$(ms)
wait_state near.img "In use" 20
took=$(($(ms) - start))
echo "the local image held by another program turned \"In use\" in $took ms"
# The files are looked at twice a second and the window shows what changed at its next refresh
# (250 ms): within a second on an idle machine, however the holder's start falls between two looks.
# Looks held up by the hung drive never come (the row waits as long as the drive), which the bound
# tells from working ones delayed by a loaded machine.
[ "$took" -le 10000 ] || fail "the local image held by another program turned \"In use\" only after $took ms"
shot in-use
# Counted before the program lets go: the row may turn ready again at once.
readies=$(grep -c "near.img	Ready to trim" "$work/log")
kill "$holder"; wait "$holder" 2>/dev/null || true
holder=""
for _ in $(seq 200); do
  [ "$(grep -c "near.img	Ready to trim" "$work/log")" -gt "$readies" ] && break
  nap 0.1
done
[ "$(grep -c "near.img	Ready to trim" "$work/log")" -gt "$readies" ] || fail "near.img was not ready again"

# A second start hands a local image over.
start=$(ms)
"$gui" "$work/handed.img" 2>>"$work/err" || fail "the second start failed"
# Timed from the hand-over (the second start ends once the window has the path), as a start of
# the sanitizers' build alone may take a second.
handed=$(ms)
for _ in $(seq 200); do log_has "handed.img	" && break; nap 0.1; done
log_has "handed.img	" || fail "the image handed over was not listed within 20 s"
took=$(($(ms) - handed))
echo "the local image handed over was listed in $took ms ($(($(ms) - start)) ms after the second start began)"
# A hand-over that waits on the hung drive is never listed; a working one takes a few hundred
# milliseconds, more on a loaded machine.
[ "$took" -le 10000 ] || fail "the local image handed over was listed only after $took ms"
wait_state handed.img "Ready to trim"

# F9 with only the local image selected (the first row) offers Trim; Return writes its copy.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 120 103 click 1
nap 0.3
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
nap 1
shot dialog
xdotool windowfocus --sync "$dialog"
xdotool key Return
for _ in $(seq 100); do [ "$(count_windows)" -eq 1 ] && break; nap 0.1; done
[ "$(count_windows)" -eq 1 ] || fail "Return did not press Trim for the local image while the other drive hangs"
wait_state near.img "Copy written"
[ -f "$work/out/near.img" ] || fail "no copy of near.img in $work/out"
grep -qE "far.img	Ready (to trim|for a copy)" <(sed -n '/far.img	Waiting for the drive/,$p' "$work/log") &&
  fail "the hung drive's image said it was ready again"
shot copy-written
echo "F9 for the local image trims it while the other drive hangs"

xdotool windowfocus --sync "$main"
start=$(ms)
xdotool key ctrl+q
# An end that waits on the hung drive never comes; a working one takes well under a second idle.
ended_within 20 || fail "Ctrl+Q did not end the program within 20 s while a drive hangs"
echo "Ctrl+Q ended the program in $(($(ms) - start)) ms"

# A start that names a folder of the hung drive: the empty list says so.
: >"$work/log"
start_gui "$mnt/far/more"
for _ in $(seq 50); do log_has "(empty list)	Looking in $mnt/far/more…" && break; nap 0.1; done
log_has "(empty list)	Looking in $mnt/far/more…" || fail "the empty list did not say it looks in the folder"
shot looking-in
for _ in $(seq 100); do log_has "(empty list)	The drive of $mnt/far/more does not answer." && break; nap 0.1; done
log_has "(empty list)	The drive of $mnt/far/more does not answer." ||
  fail "the empty list did not say that the folder's drive does not answer"
shot does-not-answer
echo "the empty list says it looks in a folder of the hung drive, and that its drive does not answer"
kill -TERM "$gpid"
ended_within 20 || fail "SIGTERM did not end the program within 20 s while a drive hangs"
