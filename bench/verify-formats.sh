#!/usr/bin/env bash
# The verification costs what its reads cost, in every format. The source is a raw ext4 disk
# (4 GiB holding 2 GiB of live files and 1 GiB of deleted ones; DISK and LIVE change the size and
# the number of 64 MiB live files), made once and converted by qemu-img to QCOW2, VHDX, VDI,
# VMDK and VHD (FORMATS picks some). Each round, for every format (in an order reversed every
# other round), pairs two sides: a verified trim to a copy in the same format, timed over its
# verification phase (from its first progress report to the end: the source's second parse and
# walk, the copy's walk and the read-back and check of every byte it stores); and the same trim
# without verification followed at once by a plain read-back of the copy it wrote (its pages
# dropped from the cache, its data ranges read once from the device in 1 MiB pieces, timed inside
# the reader). Both read a copy the device has just taken: a read-back made seconds later, once
# the host has written everything behind the guest's flush, runs up to twice as fast and would
# flatter the peer. The two sides of a pair run in an order reversed every other round. Goal for
# every format: the verification phase at most 1.2 x that read-back, with the trim's peak memory
# under 16 MiB. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_trim
bench="$bench_build/bench/bench_trim"
rounds="${ROUNDS:-5}"
formats=(${FORMATS:-raw qcow2 vhdx vdi vmdk vhd})
make_work verifyf
src="$work/disk.raw"
echo "making the ${DISK:-4G} ext4 image..." >&2
make_stale_ext4 "$src" "${DISK:-4G}" "${LIVE:-32}" 16 64M
for f in "${formats[@]}"; do
  case "$f" in
    raw) ;;
    vhd) qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$src" "$work/disk.vhd" ;;
    *) qemu-img convert -f raw -O "$f" "$src" "$work/disk.$f" ;;
  esac
done
sync
method "per format a verified trim to a copy in that format, and a trim without verification at once followed by the plain read-back of its copy; formats and the two sides forward in even rounds, backward in odd ones, each trim after deleting the copy, sync and a ${SETTLE:-1} s pause"
make_data_reader "$work/readback.py"

declare -A verify readback mems kept
for r in $(seq 0 $((rounds - 1))); do
  for f in $(round_order "$r" "${formats[@]}"); do
    for side in $(round_order "$r" verify readback); do
      settle_after "$work/out.$f"
      # The source in the page cache, as the other side finds it.
      cat "$work/disk.$f" >/dev/null
      if [ "$side" = verify ]; then
        line="$("$bench" trim "$work/disk.$f" "$work/out.$f")"
        verify[$f]+="$(field verify_seconds "$line") "
        mems[$f]+="$(field peak_kib "$line") "
        kept[$f]="$(field size_on_disk "$line")"
      else
        "$bench" trim "$work/disk.$f" "$work/out.$f" --no-verify >/dev/null
        readback[$f]+="$(python3 "$work/readback.py" "$work/out.$f" --seconds) "
      fi
    done
  done
done
settle_after "$work"/out.*
for f in "${formats[@]}"; do
  echo "$f: the copy takes ${kept[$f]} bytes on disk"
  # shellcheck disable=SC2086 # the lists are words on purpose
  report "$f verification phase (peer: read-back)" - 16 1.2 ${verify[$f]} -- ${mems[$f]} -- ${readback[$f]}
done
exit "$failed"
