#!/usr/bin/env bash
# Seeds for fuzz_Fs.Xfs: small mkfs.xfs volumes written as sparse volumes (8-byte length, then
# 4-byte sector number + 512 bytes for every sector that is not all zeros). The files put in hold
# zeros, so only metadata is kept. Variants: version 5 with 4 KiB and 1 KiB blocks, reverse
# mapping, 4 KiB sectors, version 4 with version-1 and version-2 logs, and, where loop mounts
# work, a volume whose kernel-written log and fragmented free space come from a mount.
set -euo pipefail
out="$1"
mkdir -p "$out"
PATH="$PATH:/sbin:/usr/sbin"
command -v mkfs.xfs >/dev/null || { echo "xfsprogs missing: no XFS seeds" >&2; exit 0; }
work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1

encode() {  # IMAGE NAME
  python3 - "$1" "$out/$2" <<'PY'
import struct, sys
src, dest = sys.argv[1], sys.argv[2]
with open(src, "rb") as f, open(dest, "wb") as o:
    f.seek(0, 2)
    o.write(struct.pack("<Q", f.tell()))
    f.seek(0)
    i = 0
    while True:
        s = f.read(512)
        if len(s) < 512:
            break
        if s.strip(b"\0"):
            o.write(struct.pack("<I", i) + s)
        i += 1
PY
}

mkdir -p "$work/content/sub"
head -c 300000 /dev/zero >"$work/content/a"
head -c 5000 /dev/zero >"$work/content/sub/b"
cat >"$work/proto" <<PROTO
/dev/null
0 0
d--755 0 0
a ---644 0 0 $work/content/a
sub d--755 0 0
b ---644 0 0 $work/content/sub/b
\$
\$
\$
PROTO

volume() {  # NAME MIB OPTIONS...
  local img="$work/$1.img"
  truncate -s "$2M" "$img"
  mkfs.xfs -f -q "${@:3}" -p "$work/proto" "$img" >/dev/null 2>&1 && encode "$img" "$1" || true
}
volume v5-4k 64 -b size=4096
volume v5-1k-rmap 40 -b size=1024 -d agcount=2 -m rmapbt=1
volume v5-4k-sectors 64 -s size=4096 -m rmapbt=1,reflink=0
volume v4-1k 40 -m crc=0 -b size=1024 -d agcount=2
volume v4-log1 40 -m crc=0 -l version=1 -b size=512 -d agcount=2

# Fragmented free space and a kernel-written unmount record.
if [ "$(id -u)" = 0 ]; then
  img="$work/mounted.img"
  truncate -s 40M "$img"
  mkfs.xfs -f -q -b size=1024 -d agcount=2 -m rmapbt=1 "$img" >/dev/null 2>&1
  mkdir -p "$work/mnt"
  if mount -t xfs -o loop "$img" "$work/mnt" 2>/dev/null; then
    for i in $(seq 0 99); do head -c 1024 /dev/zero >"$work/mnt/s$i"; done
    for i in $(seq 0 2 99); do rm "$work/mnt/s$i"; done
    umount "$work/mnt"
    encode "$img" mounted
  fi
fi
