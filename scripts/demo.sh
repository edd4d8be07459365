#!/usr/bin/env bash
# Sets up the machine, builds palinx, makes a small demo disk with real tools (an MBR disk with
# an ext4 volume holding live files and deleted ones) and shows what palinx makes of it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
dir="$(bash "$root/scripts/build.sh" release | tail -n 1)"
palinx="$dir/console/palinx"
demo="$root/build/demo"
mkdir -p "$demo"
rm -f "$demo/disk.img" "$demo/disk-trimmed.img"
bash "$root/scripts/make-demo-image.sh" "$demo/disk.img" 8 24

echo "== palinx analyse $demo/disk.img"
"$palinx" analyse "$demo/disk.img"
echo
echo "== palinx trim $demo/disk.img $demo/disk-trimmed.img"
"$palinx" trim --progress "$demo/disk.img" "$demo/disk-trimmed.img"
echo
echo "== on disk: before and after"
du -h "$demo/disk.img" "$demo/disk-trimmed.img"
