#!/usr/bin/env bash
# Runs the Windows test of the trim's hold on its source (test_windows_lease.exe) under Wine over a
# disk the Linux tools make: a 48 MiB VHDX whose ext4 volume holds a 4 MiB file and the blocks of a
# deleted 8 MiB one, which a trim leaves out. Exits 77 (skipped) without the tools.
# Usage: lease-wine.sh TEST.EXE [GTEST ARGUMENTS...]
set -u
export PATH="$PATH:/sbin:/usr/sbin"
exe="$1"
shift
wine="${PNX_WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG=-all
for tool in mke2fs debugfs qemu-img; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: the test is skipped"
    exit 77
  fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (mkdir "$work/root" &&
  yes LIVEDATA | tr -d '\n' | head -c 4M >"$work/root/live.bin" &&
  yes STALEDAT | tr -d '\n' | head -c 8M >"$work/root/stale.bin" &&
  truncate -s 48M "$work/disk.raw" &&
  mke2fs -q -F -t ext4 -b 4096 -d "$work/root" "$work/disk.raw" &&
  debugfs -w -R 'rm /stale.bin' "$work/disk.raw" >/dev/null 2>&1 &&
  qemu-img convert -q -f raw -O vhdx "$work/disk.raw" "$work/disk.vhdx"); then
  echo "FAIL: the disk could not be made"
  exit 1
fi
# Wine's drive Z: is the Linux root.
PNX_LEASE_IMAGE="Z:${work//\//\\}\\disk.vhdx" "$wine" "$exe" "$@"
