#!/usr/bin/env bash
# Writes small tool-made disks into DIR: MBR tables with extended partitions, GPT tables (one
# also in the 4096-byte-sector form, marked by an odd length), and bare volumes.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
PATH="$PATH:/sbin:/usr/sbin"

disk() { rm -f "$tmp/$1"; truncate -s "$2" "$tmp/$1"; }

if command -v sfdisk >/dev/null; then
  disk mbr.img 128K
  printf 'label: dos\nstart=4, size=16, type=83\nstart=20, size=8, type=7, bootable\nstart=32, type=5\nstart=34, size=16, type=82\nstart=52, size=16, type=83\nstart=70, size=16, type=8e\n' \
    | sfdisk -q "$tmp/mbr.img" >/dev/null 2>&1 && cp "$tmp/mbr.img" "$out/mbr-extended.img"
  disk gpt.img 128K
  printf 'label: gpt\nfirst-lba: 34\nstart=40, size=40, type=L, name=root\nstart=80, size=40, type=S, name="swap area"\n' \
    | sfdisk -q "$tmp/gpt.img" >/dev/null 2>&1 && cp "$tmp/gpt.img" "$out/gpt-sfdisk.img"
fi
if command -v sgdisk >/dev/null; then
  disk sg.img 96K
  sgdisk -a 1 -n 1:34:+16K -t 1:EF00 -c 1:EFI -n 2:0:0 -t 2:0700 -c 2:Data "$tmp/sg.img" >/dev/null 2>&1 &&
    cp "$tmp/sg.img" "$out/gpt-sgdisk.img"
fi
if command -v fdisk >/dev/null; then
  disk g4k.img 256K
  printf 'g\nn\n1\n\n+64K\nn\n2\n\n\nw\n' | fdisk -b 4096 "$tmp/g4k.img" >/dev/null 2>&1 || true
  # Odd length: the fuzz target reads it with 4096-byte sectors.
  { cat "$tmp/g4k.img"; printf '\0'; } >"$out/gpt-4k.img"
fi
if command -v mkfs.fat >/dev/null; then
  disk fat.img 64K
  mkfs.fat -F 12 "$tmp/fat.img" >/dev/null 2>&1 && cp "$tmp/fat.img" "$out/bare-fat12.img"
fi
