#!/usr/bin/env bash
# Seeds for fuzz_Fs.Fat: FAT12, FAT16 and FAT32 volumes made by mkfs.fat and filled by mtools
# (files, a directory, a deleted file, a fragmented page file, a hibernation file), written in
# the fuzz target's sparse form: u64 disk size, then (u32 offset, u16 length, bytes) pieces.
set -euo pipefail
out="${1:?usage: Fs.Fat.sh DIR}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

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

head -c 6000 /dev/urandom > "$work/a"
head -c 1500 /dev/urandom > "$work/b"
{ printf hibr; head -c 3000 /dev/urandom; } > "$work/h"
head -c 9000 /dev/urandom > "$work/p"

make() {  # name bits sectors reserved
  local img="$work/$1.img"
  truncate -s $(( $3 * 512 )) "$img"
  mkfs.fat -a -F "$2" -s 1 -S 512 -R "$4" -f 2 $([ "$2" = 32 ] || echo -r 512) -g 1/1 -n SEED "$img" >/dev/null
  mcopy -i "$img" "$work/a" ::A.BIN
  mcopy -i "$img" "$work/b" ::B.BIN
  mdel -i "$img" ::A.BIN
  mcopy -i "$img" "$work/p" ::PAGEFILE.SYS
  mcopy -i "$img" "$work/h" ::HIBERFIL.SYS
  mmd -i "$img" ::DIR
  mcopy -i "$img" "$work/b" ::DIR/C.BIN
  sparse "$img" "$out/$1.seed"
}

make fat12 12 2000 1
make fat16 16 8192 1
make fat32 32 66581 32
