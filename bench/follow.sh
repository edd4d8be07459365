#!/usr/bin/env bash
# Cost follows the data: analysis and verified trims of big sparse raw images whose file systems
# hold little, each timed against a peer in the same round (median, spread, paired ratio, peak
# memory). Goals: analysis of an empty 8 TiB ext4 under 0.5 s and 64 MiB, of a 1 TiB XFS and a
# 256 GiB Btrfs under 0.2 s and 32 MiB (peer: `qemu-img map`, which walks the file's data);
# a verified trim of the empty 8 TiB ext4 under 2 s and 128 MiB, and of a 256 GiB ext4 holding
# 320 MiB of files at most 1.1 x `qemu-img convert -O raw` + sync; a verified trim of a 4 GiB
# ext4 (2 GiB live, 1 GiB deleted) within 1.1 x the machine's limit measured in the same round
# (a dd of the trimmed output's bytes with fsync plus one read of them from the device).
# The images are sparse files in a scratch folder, deleted at the end. Exits 1 on a missed goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
make_work follow

analyse_case() {  # name, image, goal s, goal MiB
  local t=() m=() p=()
  for _ in $(seq 1 "$rounds"); do
    read -r s k <<<"$(measure "$palinx" analyse "$2")"; t+=("$s"); m+=("$k")
    read -r s _ <<<"$(measure_peer qemu-img map -f raw "$2")"; p+=("$s")
  done
  report "$1" "$3" "$4" - "${t[@]}" -- "${m[@]}" -- "${p[@]}"
}

trim_case() {  # name, image, goal s, goal MiB, goal ratio
  local t=() m=() p=()
  for _ in $(seq 1 "$rounds"); do
    rm -f "$work/out.img" "$work/peer.img"; sync
    read -r s k <<<"$(measure "$palinx" trim "$2" "$work/out.img")"; t+=("$s"); m+=("$k")
    read -r s _ <<<"$(measure_peer sh -c "qemu-img convert -O raw '$2' '$work/peer.img' && sync '$work/peer.img'")"; p+=("$s")
  done
  rm -f "$work/out.img" "$work/peer.img"
  report "$1" "$3" "$4" "$5" "${t[@]}" -- "${m[@]}" -- "${p[@]}"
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

analyse_case "analyse empty 8 TiB ext4" "$work/ext4-8t.img" 0.5 64
analyse_case "analyse empty 1 TiB XFS" "$work/xfs-1t.img" 0.2 32
analyse_case "analyse empty 256 GiB Btrfs" "$work/btrfs-256g.img" 0.2 32
trim_case "trim empty 8 TiB ext4 (peer: convert)" "$work/ext4-8t.img" 2 128 -
trim_case "trim 256 GiB ext4, 320 MiB (convert)" "$work/ext4-256g.img" - - 1.1
rm -f "$work"/ext4-8t.img "$work"/xfs-1t.img "$work"/btrfs-256g.img "$work"/ext4-256g.img

echo "making the 4 GiB image..." >&2
src="$work/disk.img"
make_stale_ext4 "$src" 4G 32 16 64M
t=() m=() p=()
for _ in $(seq 1 "$rounds"); do
  rm -f "$work/out.img" "$work/limit.img"; sync
  read -r s k <<<"$(measure "$palinx" trim "$src" "$work/out.img")"; t+=("$s"); m+=("$k")
  # The limit: write the output's bytes (holes stay holes) with fsync, then read them once from
  # the device; the source is read from the cache by both.
  read -r s1 _ <<<"$(measure dd if="$work/out.img" of="$work/limit.img" bs=1M conv=sparse,fsync status=none)"
  drop_cache "$work/limit.img"
  read -r s2 _ <<<"$(measure cat "$work/limit.img")"
  p+=("$(python3 -c "print($s1 + $s2)")")
done
rm -f "$work/out.img" "$work/limit.img"
report "trim 4 GiB ext4 (peer: machine limit)" - - 1.1 "${t[@]}" -- "${m[@]}" -- "${p[@]}"
exit "$failed"
