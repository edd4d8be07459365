#!/usr/bin/env bash
# Writes small qemu-made VHDX images into DIR in the compact form fuzz/Image.Vhdx.fuzz.cpp reads:
# a flags byte (1: reseal checksums), the file size in 4 KiB pages, then every non-zero page, its
# trailing zeros cut, as (page index, length, bytes).
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v qemu-img >/dev/null || exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

raw() {  # NAME SIZE_MIB: a sparse disk with a few random pages
  truncate -s "$2M" "$tmp/$1"
  for at in 0 257 $(( $2 * 256 - 1 )); do
    dd if=/dev/urandom of="$tmp/$1" bs=512 seek="$(( at * 8 ))" count=1 conv=notrunc status=none
  done
}

raw small.raw 8
raw mid.raw 70
qemu-img convert -O vhdx -o block_size=1M "$tmp/small.raw" "$tmp/dynamic-1m.vhdx"
qemu-img convert -O vhdx -o subformat=fixed,block_size=1M "$tmp/small.raw" "$tmp/fixed-1m.vhdx"
qemu-img convert -O vhdx -o block_size=32M "$tmp/mid.raw" "$tmp/dynamic-32m.vhdx"
qemu-img create -q -f vhdx -o block_size=1M,block_state_zero=off "$tmp/fresh.vhdx" 5M
# 17 blocks of 256 MiB: the BAT holds a sector-bitmap entry.
qemu-img create -q -f vhdx -o block_size=256M "$tmp/wide.vhdx" 4352M

python3 - "$tmp" "$out" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".vhdx"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    pages = (len(data) + 4095) // 4096
    rec = [bytes([1]), struct.pack("<I", pages)]
    for i in range(pages):
        page = data[i * 4096:(i + 1) * 4096].rstrip(b"\0")
        if page:
            rec.append(struct.pack("<IH", i, len(page)) + page)
    open(os.path.join(dst, name + ".seed"), "wb").write(b"".join(rec))
PY
