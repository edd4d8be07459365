#!/usr/bin/env bash
# Seeds for Image.Open: small images of every container format, made by real tools. The first
# byte of each seed is the fuzz target's selector: format asked for (low three bits) and file
# extension (next three: 0 none, 1 .img, 2 .vhdx, 3 .vhd, 4 .vdi, 5 .vmdk, 6 .qcow2, 7 .txt).
set -euo pipefail
out="${1:?usage: Image.Open.sh DIR}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/sbin:/usr/sbin"

# A 128 KiB disk holding a small ext2 file system with one file, sparse.
mkdir -p "$work/root"
head -c 9000 /dev/urandom >"$work/root/data"
truncate -s 128K "$work/disk.raw"
mkfs.ext2 -q -F -b 1024 -N 16 -d "$work/root" "$work/disk.raw"

seed() {  # seed NAME SELECTOR FILE
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } >"$out/$1"
}

seed raw-img 0x08 "$work/disk.raw"
seed raw-named 0x39 "$work/disk.raw"   # .txt, raw asked for by name
seed odd-size 0x08 <(head -c 1000 "$work/disk.raw")
seed empty-img 0x08 /dev/null

if command -v qemu-img >/dev/null; then
  qemu-img convert -q -f raw -O vhdx -o log_size=1M,block_size=1M "$work/disk.raw" "$work/d.vhdx" && seed vhdx 0x10 "$work/d.vhdx"
  # Its headers alone (identifier, two headers, two region tables): enough for detection.
  seed vhdx-head 0x10 <(head -c 327680 "$work/d.vhdx")
  qemu-img convert -q -f raw -O vpc -o subformat=dynamic,force_size=on "$work/disk.raw" "$work/d.vhd" && seed vhd 0x18 "$work/d.vhd"
  qemu-img convert -q -f raw -O vdi "$work/disk.raw" "$work/d.vdi" && seed vdi 0x20 "$work/d.vdi"
  qemu-img convert -q -f raw -O vmdk "$work/disk.raw" "$work/d.vmdk" && seed vmdk 0x28 "$work/d.vmdk"
  qemu-img convert -q -f raw -O qcow2 "$work/disk.raw" "$work/d.qcow2" && seed qcow2 0x30 "$work/d.qcow2"
fi
