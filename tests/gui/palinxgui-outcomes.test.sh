#!/usr/bin/env bash
# What a row tells of a trim once it is over, as a person meets it under Xvfb with xdotool (F9 and
# Return; the state log holds what each row showed):
# 1. Another program writes into the image while its trim in place copies it: the trim is
#    declined, the image kept as that program left it, and the row says the trim was declined
#    (not "In use" alone, and never "Ready to trim" as if nothing had been tried) for as long as
#    the image is as the decline left it.
# 2. Trimmed in place, then another program puts the untrimmed image back (its times too): the row
#    no longer says "Trimmed, was ..." but what the image is now, "Ready to trim", as the trim
#    dialog does.
# 3. Trimmed in place, the flush of the folder after the set-aside original's deletion failing
#    (strace fails that one fsync with EIO; the trim of 2., traced, tells which it is): the trim
#    stands, and the row says the flush failed instead of a plain "Trimmed, was ...".
# Skips (exit 77 with a note) when a tool is missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import openssl mkfs.ext4 strace

gui_replace_workspace palinxoutcomes
shot() { import -window root "$shots/outcomes-$1.png"; }
# last_state NAME: the status the row of NAME showed last.
last_state() {
  local line state=""
  while IFS=$'\t' read -r -a line; do
    [ "${line[0]}" = "$1" ] && state="${line[1]}"
  done <"$work/log"
  echo "$state"
}
# trim_selected: F9 on the main window, then Return in the trim dialog once Trim may be pressed.
trim_selected() {
  local dialog i
  xdotool windowfocus --sync "$main"
  xdotool key F9
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
  for ((i = 0; i < 300; i++)); do
    [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	replace	Trim on"* ]] && break
    nap 0.1
  done
  xdotool windowfocus --sync "$dialog"
  xdotool key Return
}

image="$work/disk.img"
filled_ext4 "$image" 256M 150M
: >"$work/log"
start_gui "$image"
wait_state disk.img "Ready to trim" 120

# 1. Written while its trim copies it.
trim_selected
wait_state disk.img "Trimming" 60
printf 'written by another program' | dd of="$image" bs=1 seek=4096 conv=notrunc status=none
written="$(sum "$image")"
for ((i = 0; i < 1200; i++)); do
  case "$(last_state disk.img)" in "Trim declined"* | "Trimmed"* | "Ready to trim") break ;; esac
  nap 0.1
done
[[ "$(last_state disk.img)" == "Trim declined: "* ]] ||
  { shot not-declined; fail "the row of the trim declined says \"$(last_state disk.img)\""; }
[ "$(sum "$image")" = "$written" ] || fail "the image is not as the other program left it"
# The look finds the image changed since the analysis before the trim, and analyses it again: the
# row still tells of the decline, as the image is as it left it.
for ((i = 0; i < 50; i++)); do
  grep -q "^disk.img	Analysing" <(sed -n '/Trim declined/,$p' "$work/log") && break
  nap 0.1
done
nap 2
shot declined
[[ "$(last_state disk.img)" == "Trim declined: "* ]] ||
  fail "the row no longer tells of the decline: it says \"$(last_state disk.img)\""
sed -n '/Trim declined/,$p' "$work/log" | grep -q "^disk.img	Ready to trim" &&
  fail "the row said \"Ready to trim\" after the trim was declined"
echo "the declined trim's row says \"$(last_state disk.img)\""

# 2. Trimmed, then put back as it was. The folder's flushes of this trim are traced for 3.
cp -p --sparse=never "$image" "$work/untrimmed.img"
strace -f -qq -y -p "$gpid" -o "$work/flushes" -e trace=fsync,unlinkat -P "$work" 2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
trim_selected
wait_state disk.img "Trimmed, was" 120
kill "$tracer" && wait "$tracer" || true
[ "$(sum "$image")" != "$written" ] || fail "the image was not trimmed"
nap 1
cp -p --sparse=never "$work/untrimmed.img" "$image"
for ((i = 0; i < 300; i++)); do
  [ "$(last_state disk.img)" = "Ready to trim" ] && break
  nap 0.1
done
shot put-back
[ "$(last_state disk.img)" = "Ready to trim" ] ||
  fail "the row of the image put back says \"$(last_state disk.img)\""
xdotool windowfocus --sync "$main"
xdotool key F9
dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
for ((i = 0; i < 300; i++)); do
  [[ "$(grep "^Trim dialog" "$work/log" | tail -n 1)" == "Trim dialog	replace	Trim on"* ]] && break
  nap 0.1
done
offer="$(grep "^Trim dialog" "$work/log" | tail -n 1)"
[[ "$offer" == *"Frees "* ]] || fail "the dialog offers nothing for the image put back: $offer"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
echo "the row of the image put back says \"$(last_state disk.img)\", the dialog: ${offer##*	}"

# 3. The deletion's flush fails. strace counts the calls it fails per thread: the count is that of
# the thread that deleted the set-aside original, at its first flush of the folder after that.
n="$(awk '/resumed>/ { next }
  $2 ~ /^fsync\(/ { c[$1]++; if (deleted[$1]) { print c[$1]; exit } }
  $2 ~ /^unlinkat\(/ && /"disk\.img\.palinx-old"/ { deleted[$1] = 1 }' "$work/flushes")"
[ -n "$n" ] || fail "the trace of the trim in place shows no flush of the folder after the deletion: $(cat "$work/flushes")"
strace -f -qq -p "$gpid" -o /dev/null -e trace=fsync -P "$work" -e inject=fsync:error=EIO:when="$n" \
  2>"$work/strace.err" &
tracer=$!
wait_traced "$gpid"
trim_selected
# Until the trim is over, whatever became of it.
for ((i = 0; i < 1200; i++)); do
  case "$(last_state disk.img)" in "Ready to trim" | Waiting | Queued | Trimming* | Verifying* | Finishing | Analysing) ;; *) break ;; esac
  nap 0.1
done
kill "$tracer" && wait "$tracer" || true
shot not-flushed
[ "$(last_state disk.img)" = "Trimmed; flushing to the disk failed" ] ||
  fail "the row of the trim whose deletion was not flushed says \"$(last_state disk.img)\""
[ "$(sum "$image")" != "$(sum "$work/untrimmed.img")" ] || fail "the image whose deletion was not flushed is not trimmed"
for left in "$work"/disk.img.palinx-*; do [ ! -e "$left" ] || fail "the trim left $left"; done
echo "the row of the trim whose deletion was not flushed says \"$(last_state disk.img)\""

kill -TERM "$gpid"
wait "$gpid" || fail "palinxgui ended with status $?"
pids=()
echo "the rows tell what became of each trim"
