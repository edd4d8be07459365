#!/usr/bin/env bash
# Cost follows the data: analysis and verified trims of big sparse raw images whose file systems
# hold little, each timed against a peer in the same round (median, spread, paired ratio, peak
# memory). Goals, near the figures measured when they were set (0.08 s and 0.74 s for the 8 TiB
# ext4; 8 MiB and 10.4 MiB since its used map keeps its metadata pages as run lists) so that a
# 20 % regression fails: analysis of an empty 8 TiB ext4 under 0.1 s and 10 MiB, of a 1 TiB XFS
# and a 256 GiB Btrfs under 0.2 s and 32 MiB (peer: `qemu-img map`, which walks the file's
# data); a verified trim of the empty 8 TiB ext4 under 0.9 s and 13 MiB; on a 256 GiB ext4 holding 320 MiB of files, like with like: the verified
# trim at most 1.1 x `qemu-img convert -O raw` + sync + a read of the copy's data back from the
# device, the trim without verification at most 0.9 x the convert + sync alone; a verified trim
# of a 4 GiB ext4 (2 GiB live, 1 GiB deleted) within 1.1 x the machine's limit for the bytes it
# keeps, measured in the same round by one process: writing those bytes (a dense file of the
# output's data, read into memory before the clock starts) into a new file, fsync, then reading
# it once from the device. Sides alternate
# their order from round to round and every deletion is followed by sync and a pause. The
# images are sparse files in a scratch folder, deleted at the end. Exits 1 on a missed goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
make_work follow
method "analysis, then its peer; trims and their peers alternate their order every round (forward, then backward), every deletion followed by sync and a ${SETTLE:-1} s pause"

analyse_case() {  # name, image, goal s, goal MiB
  local t=() m=() p=()
  for _ in $(seq 1 "$rounds"); do
    read -r s k <<<"$(measure "$palinx" analyse "$2")"; t+=("$s"); m+=("$k")
    read -r s _ <<<"$(measure_peer qemu-img map -f raw "$2")"; p+=("$s")
  done
  report "$1" "$3" "$4" - "${t[@]}" -- "${m[@]}" -- "${p[@]}"
}

make_data_reader "$work/data.py"

# The machine's limit for a trim that keeps the bytes of a packed file: only what no trim can
# avoid is timed. The bytes are read into the process's memory before the clock starts (neither
# a cold page cache nor faults on a mapping count), then written into a new file, synced, its
# pages dropped and the file read once from the device; prints the seconds from the first write
# to the last read.
cat > "$work/limit.py" <<'EOF'
import os, sys, time
step = 1 << 20
with open(sys.argv[1], "rb") as f:
    data = memoryview(f.read())
t0 = time.perf_counter()
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
for pos in range(0, len(data), step):
    os.write(fd, data[pos:pos + step])
os.fsync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)
fd = os.open(sys.argv[2], os.O_RDONLY)
buf = bytearray(step)
while os.readv(fd, [buf]) > 0:
    pass
os.close(fd)
print(f"{time.perf_counter() - t0:.6f}")
EOF

trim_case() {  # name, image, goal s, goal MiB, goal ratio verified, goal ratio without verification
  local t=() m=() p=() tn=() pn=()
  for r in $(seq 0 $((rounds - 1))); do
    for side in $(round_order "$r" trim copy plain bare); do
      settle_after "$work/out.img" "$work/peer.img"
      case "$side" in
        trim) read -r s k <<<"$(measure "$palinx" trim "$2" "$work/out.img")"; t+=("$s"); m+=("$k") ;;
        plain) read -r s _ <<<"$(measure "$palinx" trim --no-verify "$2" "$work/out.img")"; tn+=("$s") ;;
        copy) p+=("$(seconds_of "qemu-img convert -O raw '$2' '$work/peer.img' && sync '$work/peer.img' && python3 '$work/data.py' '$work/peer.img'")") ;;
        bare) pn+=("$(seconds_of "qemu-img convert -O raw '$2' '$work/peer.img' && sync '$work/peer.img'")") ;;
      esac
    done
  done
  settle_after "$work/out.img" "$work/peer.img"
  report "$1 verified (peer: convert+reread)" "$3" "$4" "$5" "${t[@]}" -- "${m[@]}" -- "${p[@]}"
  report "$1 no verify (peer: convert)" - - "$6" "${tn[@]}" -- "${m[@]}" -- "${pn[@]}"
}

echo "making the images..." >&2
make_empty_ext4 "$work/ext4-8t.img" 8T
truncate -s 1T "$work/xfs-1t.img"
mkfs.xfs -q -f "$work/xfs-1t.img"
truncate -s 256G "$work/btrfs-256g.img"
mkfs.btrfs -q -f "$work/btrfs-256g.img" >/dev/null
mkdir -p "$work/files"
for i in $(seq 1 10); do head -c 32M /dev/urandom > "$work/files/f$i"; done
truncate -s 256G "$work/ext4-256g.img"
mke2fs -q -F -t ext4 -E lazy_itable_init=1,lazy_journal_init=1 -d "$work/files" "$work/ext4-256g.img"
rm -rf "$work/files"
sync  # no round pays for writing back the images just made

analyse_case "analyse empty 8 TiB ext4" "$work/ext4-8t.img" 0.1 10
analyse_case "analyse empty 1 TiB XFS" "$work/xfs-1t.img" 0.2 32
analyse_case "analyse empty 256 GiB Btrfs" "$work/btrfs-256g.img" 0.2 32
trim_case "trim empty 8 TiB ext4" "$work/ext4-8t.img" 0.9 13 - -
trim_case "trim 256 GiB ext4, 320 MiB" "$work/ext4-256g.img" - - 1.1 0.9
rm -f "$work"/ext4-8t.img "$work"/xfs-1t.img "$work"/btrfs-256g.img "$work"/ext4-256g.img

make_trim_source
# The bytes a trim of it keeps, packed into one dense file.
"$palinx" trim --no-verify "$src" "$work/out.img" >/dev/null
python3 "$work/data.py" "$work/out.img" "$work/kept.bin"
kept=$(stat -c %s "$work/kept.bin")
t=() m=() p=()
for r in $(seq 0 $((rounds - 1))); do
  for side in $(round_order "$r" trim limit); do
    settle_after "$work/out.img" "$work/limit.bin"
    case "$side" in
      trim) read -r s k <<<"$(measure "$palinx" trim "$src" "$work/out.img")"; t+=("$s"); m+=("$k") ;;
      limit) p+=("$(python3 "$work/limit.py" "$work/kept.bin" "$work/limit.bin")") ;;
    esac
  done
done
settle_after "$work/out.img" "$work/limit.bin" "$work/kept.bin"
echo "machine limit: writing and re-reading the $kept bytes the trim keeps"
report "trim 4 GiB ext4 (peer: machine limit)" - - 1.1 "${t[@]}" -- "${m[@]}" -- "${p[@]}"
exit "$failed"
