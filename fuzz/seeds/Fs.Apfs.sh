#!/usr/bin/env bash
# Seeds for fuzz_Fs.Apfs: mkapfs containers (one chunk; a container smaller than its partition
# with a partial last chunk; eight chunks), and one changed into a checkpoint at transaction 5
# whose free queue holds three records, written in the fuzz target's sparse form: u64 header
# (disk size, bit 63 set so the target reseals every object), then (u32 offset, u16 length,
# bytes) pieces of the non-zero 4 KiB blocks.
set -euo pipefail
out="${1:?usage: Fs.Apfs.sh DIR}"
mkdir -p "$out"
command -v mkapfs >/dev/null || PATH="$PATH:/sbin:/usr/sbin"
if ! command -v mkapfs >/dev/null; then
  echo "apfsprogs missing: no APFS seeds" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

encode() {  # image seed [queue]
  python3 - "$@" <<'PY'
import struct, sys
img, dest = sys.argv[1], sys.argv[2]
queue = len(sys.argv) > 3
data = bytearray(open(img, 'rb').read())
B = 4096
u16 = lambda o: struct.unpack_from('<H', data, o)[0]
u32 = lambda o: struct.unpack_from('<I', data, o)[0]
u64 = lambda o: struct.unpack_from('<Q', data, o)[0]
if queue:
    # Checkpoint 5; blocks 30000..30009 allocated; records (3, 30000, 4), (3, 30006, 1), (5, 30007, 3).
    base, x, n = u64(112), u32(136), u32(140)
    cpm, sb = (base + x) * B, (base + (x + n - 1) % u32(104)) * B
    struct.pack_into('<Q', data, sb + 16, 5)
    struct.pack_into('<Q', data, cpm + 16, 5)
    entries = {u64(cpm + 40 + 40 * k + 24): u64(cpm + 40 + 40 * k + 32) for k in range(u32(cpm + 36))}
    sm = entries[u64(sb + 152)] * B
    ci = u64(sm + u32(sm + 80)) * B
    bm = u64(ci + 64) * B
    for b in range(30000, 30010):
        data[bm + b // 8] |= 1 << (b % 8)
    struct.pack_into('<I', data, ci + 60, u32(ci + 60) - 10)
    struct.pack_into('<Q', data, sm + 72, u64(sm + 72) - 10)
    struct.pack_into('<QQ', data, sm + 240, 8, u64(sm + 248))
    struct.pack_into('<Q', data, sm + 256, 3)
    node = entries[u64(sm + 248)] * B
    table = node + 56 + u16(node + 40)
    keys = table + u16(node + 42)
    vend = node + B - 40
    for k, (xid, first, count) in enumerate([(3, 30000, 4), (3, 30006, 1), (5, 30007, 3)]):
        struct.pack_into('<HH', data, table + 4 * k, 16 * k, 0xFFFF if count == 1 else 8 * (k + 1))
        struct.pack_into('<QQ', data, keys + 16 * k, xid, first)
        if count > 1:
            struct.pack_into('<Q', data, vend - 8 * (k + 1), count)
    struct.pack_into('<I', data, node + 36, 3)
out = bytearray(struct.pack('<Q', len(data) | (1 << 63)))
for pos in range(0, len(data), B):
    block = data[pos:pos + B]
    if any(block):
        out += struct.pack('<IH', pos, B) + block
open(dest, 'wb').write(out)
PY
}

truncate -s 128M "$work/a.img" && mkapfs -L Seed "$work/a.img" >/dev/null && encode "$work/a.img" "$out/one-chunk.seed"
encode "$work/a.img" "$out/free-queue.seed" queue
truncate -s 200M "$work/b.img" && mkapfs -s "$work/b.img" 40000 >/dev/null && encode "$work/b.img" "$out/partial.seed"
truncate -s 1G "$work/c.img" && mkapfs "$work/c.img" >/dev/null && encode "$work/c.img" "$out/eight-chunks.seed"
