#!/usr/bin/env bash
# The verification of a QCOW2 trim reads the copy back in runs of clusters, as a plain reader
# would, and its second parse and walk of the source cost little. On a 4 GiB ext4 disk (2 GiB of
# live files, 1 GiB of deleted ones) as QCOW2 in the page cache, each round times a verified trim
# to QCOW2 and, right after it, a plain read-back of the copy it wrote (its pages dropped from the
# cache, its data read once from the device in 1 MiB pieces, timed inside the reader); and two
# peers: `qemu-img convert -O qcow2` + sync of the disk, which copies all 3 GiB its volume ever
# wrote (the trim copies the 2 GiB of live files and leaves the 1 GiB of deleted ones out: this is
# what a user saves by trimming instead of copying), and, like with like, the same convert of a
# QCOW2 holding only the bytes the trim keeps (made once, before the rounds, by a trim without
# verification), in an order reversed every other round. The bytes each side stores are printed.
# Goals: the verification phase (from its first progress report to the end, the source's second
# parse and walk and the copy's walk included) at most 1.2 x the read-back of the same copy; the
# verified trim at most 0.7 x qemu-img convert + sync of the whole disk. The trim against the
# convert of the kept bytes is reported without a goal. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_trim
bench="$bench_build/bench/bench_trim"
rounds="${ROUNDS:-5}"
make_work verifyq
make_trim_source
qemu-img convert -f raw -O qcow2 "$src" "$work/disk.qcow2"
rm -f "$src"
sync
cat "$work/disk.qcow2" >/dev/null
method "sides trim (then its read-back), qemu-img of the disk and qemu-img of the kept bytes: forward in even rounds, backward in odd ones, each after deleting the outputs, sync and a ${SETTLE:-1} s pause"

make_data_reader "$work/readback.py"
# The bytes the trim keeps, as a QCOW2 of their own: the like-with-like peer converts it.
"$bench" trim "$work/disk.qcow2" "$work/kept.qcow2" --no-verify >/dev/null
sync
cat "$work/kept.qcow2" >/dev/null

# Bytes a QCOW2 stores: its clusters of data, as `qemu-img map` lists them.
stored_bytes() {
  qemu-img map --output=json "$1" | python3 -c 'import json, sys; print(sum(e["length"] for e in json.load(sys.stdin) if e["data"]))'
}

verify=() readback=() trim=() mems=() qemu=() qemukept=()
for r in $(seq 0 $((rounds - 1))); do
  for side in $(round_order "$r" trim qemu kept); do
    settle_after "$work/out.qcow2" "$work/peer.qcow2"
    case "$side" in
      trim)
        line="$("$bench" trim "$work/disk.qcow2" "$work/out.qcow2")"
        trim+=("$(field seconds "$line")")
        verify+=("$(field verify_seconds "$line")")
        mems+=("$(field peak_kib "$line")")
        readback+=("$(python3 "$work/readback.py" "$work/out.qcow2" --seconds)")
        ;;
      qemu) qemu+=("$(seconds_of "qemu-img convert -O qcow2 '$work/disk.qcow2' '$work/peer.qcow2' && sync '$work/peer.qcow2'")") ;;
      kept) qemukept+=("$(seconds_of "qemu-img convert -O qcow2 '$work/kept.qcow2' '$work/peer.qcow2' && sync '$work/peer.qcow2'")") ;;
    esac
  done
done
settle_after "$work/out.qcow2" "$work/peer.qcow2"
qemu-img convert -O qcow2 "$work/disk.qcow2" "$work/peer.qcow2"
echo "bytes stored: the disk $(stored_bytes "$work/disk.qcow2"), the trim's copy $(stored_bytes "$work/kept.qcow2"), qemu-img's copy of the disk $(stored_bytes "$work/peer.qcow2")"
settle_after "$work/peer.qcow2"
report "QCOW2 verification phase (peer: read-back)" - - 1.2 "${verify[@]}" -- "${mems[@]}" -- "${readback[@]}"
report "verified QCOW2 trim (peer: convert of all 3 GiB + sync)" - - 0.7 "${trim[@]}" -- "${mems[@]}" -- "${qemu[@]}"
report "verified QCOW2 trim (peer: convert of the kept bytes + sync)" - - - "${trim[@]}" -- "${mems[@]}" -- "${qemukept[@]}"
exit "$failed"
