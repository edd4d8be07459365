#!/usr/bin/env bash
# Writes small qemu-made qcow2 images into DIR in the compact form fuzz/Image.Qcow2.fuzz.cpp
# reads: the file size in 512-byte sectors, then every non-zero sector, its trailing zeros cut, as
# (sector index, length, bytes). Small clusters keep the tables few sectors long.
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v qemu-img >/dev/null || exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

truncate -s 1M "$tmp/disk.raw"
for at in 0 1 130 1500 2047; do
  dd if=/dev/urandom of="$tmp/disk.raw" bs=512 seek="$at" count=1 conv=notrunc status=none
done
dd if=/dev/zero of="$tmp/disk.raw" bs=512 seek=600 count=64 conv=notrunc status=none

make() {  # NAME OPTIONS...
  local name="$1"; shift
  qemu-img convert -O qcow2 "$@" "$tmp/disk.raw" "$tmp/$name.qcow2"
}
make v2-512 -o compat=0.10,cluster_size=512
make v3-512 -o compat=1.1,cluster_size=512
make v3-4k-lazy -o compat=1.1,cluster_size=4096,lazy_refcounts=on
make v3-1bit -o cluster_size=1024,refcount_bits=1
make v3-64bit -o cluster_size=2048,refcount_bits=64
make v3-prealloc -o cluster_size=512,preallocation=metadata
make compressed -c -o cluster_size=4096
make zstd -o cluster_size=512,compression_type=zstd 2>/dev/null || true
make snapshot -o cluster_size=512 && qemu-img snapshot -c s1 "$tmp/snapshot.qcow2"
make bitmap -o cluster_size=512 && qemu-img bitmap --add "$tmp/bitmap.qcow2" b0
qemu-img create -q -f qcow2 -o cluster_size=512 "$tmp/fresh.qcow2" 3M
command -v qemu-io >/dev/null && qemu-io -f qcow2 -c 'write -z 64k 64k' "$tmp/fresh.qcow2" >/dev/null

python3 - "$tmp" "$out" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".qcow2"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    sectors = (len(data) + 511) // 512
    rec = [struct.pack("<I", sectors)]
    for i in range(sectors):
        s = data[i * 512:(i + 1) * 512].rstrip(b"\0")
        if s:
            rec.append(struct.pack("<IH", i, len(s)) + s)
    open(os.path.join(dst, name + ".seed"), "wb").write(b"".join(rec))
PY
