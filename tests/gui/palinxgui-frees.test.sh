#!/usr/bin/env bash
# What the trim dialog promises a trim in place frees, as a person meets it under Xvfb with xdotool
# (F9, Return; the state log holds the dialog's notes and each row's status and savings in bytes),
# against the console and the file itself, for a raw image whose every block is allocated, a sparse
# one (holes where its volume never wrote, data where it deleted a file) and a QCOW2 (tables):
# - the dialog's "Frees X" is the console's `analyse --json` figure "inPlace", told as the window
#   tells sizes;
# - the trim then frees that figure, within the 5% the engine promises: the file's allocated
#   size (stat) before and after;
# - the row says "Trimmed, was" the size before, and its savings are what the file lost.
# The images' kept blocks hold data, no zeros (no journal, inode tables left as mkfs found them),
# so that what the trim frees is what the figure counts. Skips (exit 77 with a note) when a tool is
# missing.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
cli="$PNX_BINARY_DIR/palinx"
[ -x "$cli" ] || cli="$PNX_BINARY_DIR/console/palinx"
source "$(dirname "$0")/../support/gui-window.sh"
gui_prelude Xvfb xdotool import mkfs.ext4 debugfs qemu-img
[ -x "$cli" ] || { echo "palinx not built"; exit 1; }

gui_replace_workspace palinxfrees

# size_text BYTES: the size as the window tells it: below 1 KB in bytes, else in tenths of the
# smallest unit of 1024 that keeps them below 10240, rounded to the nearest (a half up).
size_text() {
  local bytes="$1" unit=1 value
  ((bytes < 1024)) && { echo "$bytes B"; return; }
  tenths() { local size=$((1 << (10 * $2))); echo $(($1 / size * 10 + ($1 % size * 10 + size / 2) / size)); }
  value="$(tenths "$bytes" 1)"
  while ((value > 10239 && unit < 4)); do
    unit=$((unit + 1))
    value="$(tenths "$bytes" "$unit")"
  done
  local units=(KB MB GB TB)
  echo "$((value / 10)).$((value % 10)) ${units[unit - 1]}"
}
# allocated FILE: the bytes the file's blocks take on its volume.
allocated() { echo $(($(stat -c %b "$1") * 512)); }
# last_row NAME: the last line the state log holds for the row of NAME ("status<TAB>savings").
last_row() {
  local line row=""
  while IFS=$'\t' read -r -a line; do
    [ "${line[0]}" = "$1" ] && row="${line[1]}	${line[2]:-}"
  done <"$work/log"
  echo "$row"
}
dialog_state() { grep "^Trim dialog	" "$work/log" | tail -n 1; }

# An ext4 volume of 32 MiB that held a file of 8 MiB it deleted, over random bytes (whole) or over a
# file of holes (sparse).
mkdir "$work/fill"
head -c 8M /dev/urandom >"$work/fill/payload"
make_volume() {
  if [ "$2" = sparse ]; then truncate -s 32M "$1"; else head -c 32M /dev/urandom >"$1"; fi
  mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=1 -O ^has_journal -d "$work/fill" "$1"
  debugfs -w -R "rm payload" "$1" >/dev/null 2>&1
}

# The raw images, and the whole one as QCOW2, whose trim in place also writes the format's tables.
for kind in whole sparse qcow2; do
  image="$work/$kind.img"
  if [ "$kind" = qcow2 ]; then
    make_volume "$work/volume" whole
    image="$work/$kind.qcow2"
    qemu-img convert -f raw -O qcow2 "$work/volume" "$image"
    rm "$work/volume"
  else
    make_volume "$image" "$kind"
  fi
  name="$(basename "$image")"
  # Written back first: the blocks an extent tree needs are counted only once its data is placed,
  # which the kernel may do between this count and the program's own (under load the data lands in
  # more pieces and takes a block of tree more).
  sync "$image"
  before="$(allocated "$image")"
  length="$(stat -c %s "$image")"
  case "$kind" in
    whole) [ "$before" -ge "$length" ] || fail "the whole image takes $before bytes of its $length" ;;
    sparse) [ "$before" -lt $((length / 2)) ] || fail "the sparse image takes $before bytes of its $length" ;;
  esac
  json="$("$cli" analyse --json - "$image")"
  [[ "$json" =~ \"inPlace\"\ :\ ([0-9]+) ]] || fail "analyse --json gave no inPlace figure: $json"
  promised="${BASH_REMATCH[1]}"
  [ "$promised" -gt 0 ] || fail "analyse --json promises nothing in place for the $kind image"

  : >"$work/log"
  start_gui "$image"
  wait_state "$name" "Ready to trim" 120
  xdotool windowfocus --sync "$main"
  xdotool key F9
  dialog="$(find_window "$gpid" "Trim")" || fail "F9 opened no trim dialog"
  for ((i = 0; i < 300; i++)); do
    [[ "$(dialog_state)" == "Trim dialog	replace	Trim on	"* ]] && break
    nap 0.1
  done
  offer="$(dialog_state)"
  [[ "$offer" == "Trim dialog	replace	Trim on	"* ]] || fail "Trim never came on for the $kind image: $offer"
  import -window root "$shots/frees-$kind.png"
  [[ "$offer" =~ Frees\ ([0-9]+\.[0-9]\ [KMGT]B) ]] || fail "the dialog offers no \"Frees\" for the $kind image: $offer"
  frees="${BASH_REMATCH[1]}"
  [ "$frees" = "$(size_text "$promised")" ] ||
    fail "the dialog offers \"Frees $frees\" for the $kind image, analyse --json $promised bytes ($(size_text "$promised"))"
  xdotool windowfocus --sync "$dialog"
  xdotool key Return
  wait_state "$name" "Trimmed, was" 120
  after="$(allocated "$image")"
  freed=$((before - after))
  row="$(last_row "$name")"
  [ "${row%%	*}" = "Trimmed, was $(size_text "$before")" ] ||
    fail "the row of the $kind image says \"${row%%	*}\"; the file took $before bytes ($(size_text "$before"))"
  [ "${row#*	}" = "$freed" ] || fail "the row of the $kind image tells savings of ${row#*	} bytes; the file lost $freed"
  # The engine promises a trim in place within 5% of what it frees.
  gap=$((promised > freed ? promised - freed : freed - promised))
  ((gap * 20 <= freed)) ||
    fail "the $kind image was promised $promised bytes (Frees $frees) and its trim freed $freed ($(size_text "$freed"))"
  echo "$kind image: dialog \"Frees $frees\", analyse --json $promised, freed $freed ($(size_text "$freed")), row \"${row%%	*}\""
  kill -TERM "$gpid"
  wait "$gpid" || fail "palinxgui ended with status $?"
  pids=()
done
echo "the trim dialog promises in place what the console's analysis gives, and the trim frees it"
