#!/usr/bin/env bash
# Writes small swap areas made by mkswap into DIR: every page size, a label, a suspend image and
# a header with bad pages.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
PATH="$PATH:/sbin:/usr/sbin"
command -v mkswap >/dev/null || exit 0

area() {  # name page bytes [mkswap options]
  rm -f "$tmp/$1"
  truncate -s "$3" "$tmp/$1"
  mkswap -p "$2" "${@:4}" "$tmp/$1" >/dev/null 2>&1 && cp "$tmp/$1" "$out/$1"
}
area swap-4k.img 4096 64K -L seedlabel
area swap-16k.img 16384 192K
area swap-64k.img 65536 704K
area suspend.img 4096 48K
printf 'S1SUSPEND\0' | dd of="$out/suspend.img" bs=1 seek=4086 conv=notrunc status=none
area badpages.img 4096 48K
printf '\002\000\000\000' | dd of="$out/badpages.img" bs=1 seek=1032 conv=notrunc status=none
printf '\005\000\000\000\006\000\000\000' | dd of="$out/badpages.img" bs=1 seek=1536 conv=notrunc status=none
