#!/usr/bin/env bash
# What reading the kept blocks of a source on a FUSE volume a second time costs a trim, against a
# plain cold read of the same blocks. The source is a 3 GiB raw ext4 disk holding 1.5 GiB of live
# files and 0.5 GiB of deleted ones, on an exFAT volume (a loop device) mounted through
# exfat-fuse; the copy goes to this machine's scratch folder. Each round times a verified trim
# (whose seconds after its last progress report are the second reading of the source, past the
# page cache, and the verified mark) and, right after it, a plain buffered read of the blocks the
# copy stores, from the source on the volume, its pages dropped from the cache first (1 MiB reads,
# timed inside the reader), the two in one pair. Goal: the second reading at most 1.2 x that
# plain read. The verification phase as a whole is printed too. Needs root, losetup, mkfs.exfat
# and mount.exfat-fuse. Exits 1 when the goal is missed, 2 when the volume cannot be made.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
for tool in losetup mkfs.exfat mount.exfat-fuse; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "losetup and mount need root" >&2; exit 2; }
build_targets bench_trim
bench="$bench_build/bench/bench_trim"
rounds="${ROUNDS:-7}"
make_work fusesecond
mnt="$work/mnt"
loop=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
echo "making the 3 GiB ext4 image and the exFAT volume..." >&2
make_stale_ext4 "$work/disk.img" 3G 24 8 64M
truncate -s 5G "$work/vol.img"
mkfs.exfat -c 4K "$work/vol.img" >/dev/null
loop="$(losetup -f --show "$work/vol.img")" || { echo "no loop device" >&2; exit 2; }
mkdir -p "$mnt"
mount.exfat-fuse "$loop" "$mnt" || { echo "exfat-fuse cannot mount here" >&2; exit 2; }
cp "$work/disk.img" "$mnt/disk.img"
rm "$work/disk.img"
sync
src="$mnt/disk.img"
method "each round a verified trim from the volume, then the plain cold read of the blocks its copy stores, after deleting the copy, sync and a ${SETTLE:-1} s pause"

# Reads, from the source, the 1 MiB blocks the copy stores (its data ranges rounded out to whole
# blocks, as a raw copy writes them), after dropping the source's pages; prints the seconds.
cat > "$work/blocks.py" <<'EOF'
import os, sys, time
block = 1 << 20
copy = os.open(sys.argv[2], os.O_RDONLY)
end, pos, runs = os.fstat(copy).st_size, 0, []
while pos < end:
    try:
        pos = os.lseek(copy, pos, os.SEEK_DATA)
    except OSError:
        break
    hole = os.lseek(copy, pos, os.SEEK_HOLE)
    first, last = pos // block, (hole + block - 1) // block
    if runs and runs[-1][1] >= first:
        runs[-1][1] = max(runs[-1][1], last)
    else:
        runs.append([first, last])
    pos = hole
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
t0 = time.perf_counter()
for first, last in runs:
    for b in range(first, last):
        if len(os.pread(fd, block, b * block)) != block:
            sys.exit("short read")
print(f"{time.perf_counter() - t0:.6f}")
EOF

second=() verify=() plain=() mems=()
for _ in $(seq 1 "$rounds"); do
  settle_after "$work/out.img"
  line="$("$bench" trim "$src" "$work/out.img")"
  second+=("$(field after_verify_seconds "$line")")
  verify+=("$(field verify_seconds "$line")")
  mems+=("$(field peak_kib "$line")")
  plain+=("$(python3 "$work/blocks.py" "$src" "$work/out.img")")
done
echo "the copy stores $(du --block-size=1 "$work/out.img" | cut -f1) bytes"
settle_after "$work/out.img"
report "verification phase (peer: cold read)" - - - "${verify[@]}" -- "${mems[@]}" -- "${plain[@]}"
report "second reading (peer: cold read)" - 16 1.2 "${second[@]}" -- "${mems[@]}" -- "${plain[@]}"
exit "$failed"
