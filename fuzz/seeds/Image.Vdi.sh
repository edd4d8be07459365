#!/usr/bin/env bash
# Writes small qemu-made VDI images into DIR in the compact form fuzz/Image.Vdi.fuzz.cpp reads:
# the file size in 512-byte sectors, then every non-zero sector, its trailing zeros cut, as
# (sector index, length, bytes). qemu makes 1 MiB blocks only; a few disks keep the files small.
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v qemu-img >/dev/null || exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

raw() {  # NAME SIZE_KIB: a sparse disk with a few random sectors
  truncate -s "$2K" "$tmp/$1"
  for at in 0 1 2051 $(( $2 * 2 - 1 )); do
    dd if=/dev/urandom of="$tmp/$1" bs=512 seek="$at" count=1 conv=notrunc status=none
  done
}

raw small.raw 5120
raw odd.raw 2600
qemu-img convert -O vdi "$tmp/small.raw" "$tmp/dynamic.vdi"
qemu-img convert -O vdi "$tmp/odd.raw" "$tmp/dynamic-odd.vdi"
qemu-img convert -O vdi -o static=on "$tmp/odd.raw" "$tmp/static.vdi"
qemu-img create -q -f vdi "$tmp/fresh.vdi" 6M

python3 - "$tmp" "$out" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".vdi"):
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
