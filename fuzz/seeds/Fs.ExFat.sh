#!/usr/bin/env bash
# Seeds for fuzz_Fs.ExFat: exFAT volumes made by mkfs.exfat, one also filled through exfat-fuse
# on a loop device when this machine allows it, written in the fuzz target's sparse form: u64
# disk size, then (u32 offset, u16 length, bytes) pieces.
set -euo pipefail
out="${1:?usage: Fs.ExFat.sh DIR}"
mkdir -p "$out"
work="$(mktemp -d)"
loop=""
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt" || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

sparse() {  # image -> sparse seed
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(struct.pack('<Q', len(data)))
pos = 0
while pos < len(data):
    if not any(data[pos:pos + 512]):
        pos += 512
        continue
    end = pos
    while end < len(data) and end - pos < 32768 and any(data[end:end + 512]):
        end += 512
    out += struct.pack('<IH', pos, end - pos) + data[pos:end]
    pos = end
open(sys.argv[2], 'wb').write(out)
PY
}

truncate -s 4M "$work/empty.img"
mkfs.exfat -L SEED -c 4K "$work/empty.img" >/dev/null
sparse "$work/empty.img" "$out/empty.seed"

truncate -s 4M "$work/files.img"
mkfs.exfat -L SEED -c 4K "$work/files.img" >/dev/null
mkdir "$work/mnt"
if loop="$(losetup -f --show "$work/files.img" 2>/dev/null)" && mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null; then
  head -c 9000 /dev/urandom > "$work/mnt/a.bin"
  head -c 3000 /dev/urandom > "$work/mnt/b.bin"
  rm "$work/mnt/a.bin"
  head -c 20000 /dev/urandom > "$work/mnt/pagefile.sys"
  { printf hibr; head -c 5000 /dev/urandom; } > "$work/mnt/hiberfil.sys"
  head -c 100 /dev/urandom > "$work/mnt/swapfile.sys"
  mkdir "$work/mnt/a directory with a long name"
  umount "$work/mnt"
  sparse "$work/files.img" "$out/files.seed"
fi
