#!/usr/bin/env bash
# The verification of a raw trim that keeps about 4.3 GB costs no more than reading those bytes
# back once. The source is an 8 GiB raw ext4 disk holding 4 GiB of live files and 1 GiB of
# deleted ones, in the page cache. Each round times a verified trim to raw and, right after it, a
# plain read-back of the copy it wrote (its pages dropped from the cache, its data read once from
# the device in 1 MiB pieces, timed inside the reader), the two in one pair. Goal: the
# verification phase (from its first progress report to the end: the source's second parse and
# walk, the copy's walk and the read-back of every byte it stores) at most 1.2 x that plain
# read-back. The copy's size on disk is printed, so that the bytes both sides read show. Both
# sides spend most of their time in the kernel's copy out of the page cache into fresh pages; on a
# virtual machine that time swings several-fold from run to run with the host's load, which is why
# the two are paired in one round. Exits 1 when the goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_trim
bench="$bench_build/bench/bench_trim"
rounds="${ROUNDS:-5}"
make_work verifyr
src="$work/disk.img"
echo "making the 8 GiB ext4 image..." >&2
make_stale_ext4 "$src" 8G 64 16 64M
method "each round a verified trim, then the plain read-back of the copy it wrote, after deleting the copy, sync and a ${SETTLE:-1} s pause"

make_data_reader "$work/readback.py"

verify=() readback=() mems=() kept=0
for _ in $(seq 1 "$rounds"); do
  settle_after "$work/out.img"
  line="$("$bench" trim "$src" "$work/out.img")"
  verify+=("$(field verify_seconds "$line")")
  mems+=("$(field peak_kib "$line")")
  kept="$(field size_on_disk "$line")"
  readback+=("$(python3 "$work/readback.py" "$work/out.img" --seconds)")
done
settle_after "$work/out.img"
echo "the copy stores $kept bytes"
report "raw verification phase (peer: read-back)" - - 1.2 "${verify[@]}" -- "${mems[@]}" -- "${readback[@]}"
exit "$failed"
