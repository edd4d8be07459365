#!/usr/bin/env bash
# Makes a small demo disk with real tools: an MBR-partitioned raw image holding one ext4 volume
# with live files and files that were deleted afterwards (their stale bytes are what a trim frees).
# Usage: make-demo-image.sh OUTPUT.img [LIVE_MIB] [DELETED_MIB]
set -euo pipefail
out="$1"
live_mib="${2:-8}"
deleted_mib="${3:-16}"
export PATH="$PATH:/sbin:/usr/sbin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

disk_mib=$(( (live_mib + deleted_mib) * 2 + 32 ))
part_mib=$(( disk_mib - 2 ))

mkdir -p "$work/root/docs"
head -c $(( live_mib * 1048576 )) /dev/urandom > "$work/root/docs/live.bin"
echo "a file that stays" > "$work/root/docs/readme.txt"
head -c $(( deleted_mib * 1048576 )) /dev/urandom > "$work/root/old.bin"

truncate -s "${part_mib}M" "$work/part.img"
mke2fs -q -F -t ext4 -b 4096 -d "$work/root" "$work/part.img" >/dev/null
debugfs -w -R "rm /old.bin" "$work/part.img" >/dev/null 2>&1

rm -f "$out"
truncate -s "${disk_mib}M" "$out"
echo 'label: dos
start=2048, type=83' | sfdisk -q "$out" >/dev/null
dd if="$work/part.img" of="$out" bs=1M seek=1 conv=notrunc,sparse status=none
