#!/usr/bin/env bash
# Writes qemu-made VMDK seeds into DIR in the forms fuzz/Image.Vmdk.fuzz.cpp reads: monolithic
# sparse extents (kind 0), pieces of split disks (kind 1), descriptor texts (kind 2) and split
# disks of two pieces (kind 3). Extents are given as the file size in 512-byte sectors, then every
# non-zero sector, its trailing zeros cut, as (sector index, length, bytes).
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v qemu-img >/dev/null || exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

raw() {  # NAME SIZE_KIB: a sparse disk with a few random sectors
  truncate -s "$2K" "$tmp/$1"
  for at in 0 1 300 $(( $2 * 2 - 1 )); do
    dd if=/dev/urandom of="$tmp/$1" bs=512 seek="$at" count=1 conv=notrunc status=none
  done
}

raw small.raw 1024
raw odd.raw 2600
for sub in monolithicSparse streamOptimized twoGbMaxExtentSparse monolithicFlat; do
  mkdir -p "$tmp/$sub"
  qemu-img convert -O vmdk -o subformat=$sub "$tmp/small.raw" "$tmp/$sub/small.vmdk"
done
qemu-img convert -O vmdk -o subformat=monolithicSparse "$tmp/odd.raw" "$tmp/monolithicSparse/odd.vmdk"
qemu-img create -q -f vmdk "$tmp/monolithicSparse/fresh.vmdk" 3M

python3 - "$tmp" "$out" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]

def compact(data):
    sectors = (len(data) + 511) // 512
    rec = [struct.pack("<I", sectors)]
    for i in range(sectors):
        s = data[i * 512:(i + 1) * 512].rstrip(b"\0")
        if s:
            rec.append(struct.pack("<IH", i, len(s)) + s)
    return b"".join(rec)

def put(name, kind, body):
    open(os.path.join(dst, name + ".seed"), "wb").write(bytes([kind]) + body)

def read(*p):
    return open(os.path.join(src, *p), "rb").read()

for name in sorted(os.listdir(os.path.join(src, "monolithicSparse"))):
    put("mono-" + name, 0, compact(read("monolithicSparse", name)))
put("stream", 0, compact(read("streamOptimized", "small.vmdk")))
piece = read("twoGbMaxExtentSparse", "small-s001.vmdk")
put("piece", 1, compact(piece))

texts = {
    "split": read("twoGbMaxExtentSparse", "small.vmdk"),
    "flat": read("monolithicFlat", "small.vmdk"),
    "embedded": read("monolithicSparse", "small.vmdk")[512:512 * 21].split(b"\0")[0],
}
texts["encoded"] = texts["split"].replace(b"small-s001", b"sm\xfcll-s001") + b'ddb.encoding = "windows-1252"\n'
texts["crlf"] = texts["split"].replace(b"\n", b"\r\n") + b'ddb.uuid.parent="0-0"\nparentFileNameHint="x"\n'
for name, text in texts.items():
    put("text-" + name, 2, text)

sectors = struct.unpack_from("<Q", piece, 12)[0]
desc = texts["split"].split(b"# Extent description")[0] + b"# Extent description\n"
desc += b'RW %d SPARSE "a.vmdk"\nRW %d SPARSE "b.vmdk"\n' % (sectors, sectors)
desc += b'\nddb.geometry.cylinders = "2"\n'
put("split", 3, struct.pack("<H", len(desc)) + desc + compact(piece))
PY
