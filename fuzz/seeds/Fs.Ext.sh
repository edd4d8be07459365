#!/usr/bin/env bash
# Writes small ext volumes made by mke2fs into DIR: ext2 with block pointers, ext4 with extents
# and metadata checksums, CRC-16 descriptors, 64-bit meta block groups, bigalloc and
# sparse_super2, each with a few files, a directory and a swap file in the root directory.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
PATH="$PATH:/sbin:/usr/sbin"
command -v mke2fs >/dev/null || exit 0

content="$tmp/content"
mkdir -p "$content/dir"
head -c 20000 /dev/urandom >"$content/data.bin"
head -c 300 /dev/urandom >"$content/dir/small"
head -c 49152 /dev/urandom >"$content/swapfile"
mkswap -p 4096 "$content/swapfile" >/dev/null 2>&1 || true

volume() {  # name size mke2fs options
  rm -f "$tmp/$1"
  mke2fs -q -F "${@:3}" -d "$content" "$tmp/$1" "$2" >/dev/null 2>&1 && cp "$tmp/$1" "$out/$1" || true
}
volume ext2.img 256K -t ext2 -b 1024 -N 32
volume ext4.img 384K -t ext4 -O ^has_journal -b 1024 -N 32
volume ext4-crc16.img 384K -t ext4 -O ^has_journal,^metadata_csum,uninit_bg -b 1024 -N 32
volume metabg.img 512K -t ext4 -O ^has_journal,meta_bg,^resize_inode -b 1024 -g 256 -N 64
volume bigalloc.img 512K -t ext4 -O ^has_journal,bigalloc -b 1024 -C 4096 -N 32
volume sparse2.img 512K -t ext4 -O ^has_journal,sparse_super2 -b 1024 -g 256 -N 64
