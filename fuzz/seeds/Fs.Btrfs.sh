#!/usr/bin/env bash
# Seeds for fuzz_Fs.Btrfs: mkfs.btrfs volumes written as sparse pages (8-byte header: the volume
# size with the top bit set, so the target puts checksums right after mutating; then a 4-byte
# page number and 4096 bytes for every page that is not all zeros). File contents are zeros, so
# only metadata pages are kept. Variants: every checksum type, DUP and single metadata, 4 KiB
# nodes with a level above the leaves, mixed block groups, no free space tree, a metadata UUID,
# and (where loop mounts work) a free space tree in bitmaps.
set -euo pipefail
out="$1"
mkdir -p "$out"
PATH="$PATH:/sbin:/usr/sbin"
command -v mkfs.btrfs >/dev/null || { echo "btrfs-progs missing: no Btrfs seeds" >&2; exit 0; }
work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT

content="$work/content"
mkdir -p "$content/sub"
head -c 3000 /dev/zero >"$content/small"
head -c 300000 /dev/zero >"$content/big"
for i in $(seq 1 40); do head -c $((5000 + 300 * i)) /dev/zero >"$content/sub/f$i"; done

encode() {  # IMAGE NAME
  python3 - "$1" "$out/$2" <<'PY'
import struct, sys
img, dest = sys.argv[1], sys.argv[2]
with open(img, "rb") as f, open(dest, "wb") as o:
    f.seek(0, 2)
    size = f.tell()
    o.write(struct.pack("<Q", size | (1 << 63)))
    f.seek(0)
    page = 0
    while True:
        b = f.read(4096)
        if not b:
            break
        if b.strip(b"\0"):
            o.write(struct.pack("<I", page) + b.ljust(4096, b"\0"))
        page += 1
PY
}

volume() {  # NAME MiB mkfs options...
  local img="$work/$1.img"
  rm -f "$img"
  truncate -s "$2M" "$img"
  mkfs.btrfs -f -q -K --rootdir "$content" "${@:3}" "$img" >/dev/null 2>&1 && encode "$img" "$1" || true
}
volume default 128
volume xxhash-single 128 --csum xxhash -m single
volume sha256-nodes 128 --csum sha256 -n 4096 -m single
volume blake2-mixed 32 --csum blake2 -M
volume no-fst 128 -R ^free-space-tree -m single -n 4096

if volume uuid 128 -m single && btrfstune -f -m "$work/uuid.img" >/dev/null 2>&1; then
  encode "$work/uuid.img" uuid
fi

# Free space bitmaps: write files through a loop mount and delete every other one.
img="$work/bitmaps.img"
truncate -s 128M "$img"
mkfs.btrfs -f -q -K -m single "$img" >/dev/null 2>&1
mkdir -p "$work/mnt"
if mount -o loop,nodiscard "$img" "$work/mnt" 2>/dev/null; then
  for i in $(seq 1 40); do head -c $((12000 + 500 * i)) /dev/zero >"$work/mnt/f$i"; done
  sync
  umount "$work/mnt"
  mount -o loop,nodiscard "$img" "$work/mnt"
  rm -f "$work"/mnt/f*[02468]
  umount "$work/mnt"
  encode "$img" bitmaps
fi
