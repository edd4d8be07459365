#!/usr/bin/env bash
# Room on disk of trimmed copies in every format palinx writes, against the source and against
# `qemu-img convert -O <the same format>` of that source, side by side in one run. The source is
# one disk made by mke2fs and qemu-img: a 512 MiB ext4 volume holding 96 MiB of live files and
# 64 MiB of deleted ones, converted by qemu-img into each format (split VMDK as
# twoGbMaxExtentSparse). Sizes on disk are what `du -B1` shows, summed over all files of a disk.
# Goal: every palinx output takes no more room than qemu-img's and no more than the source's;
# the script exits with 1 when one does. It also checks that the size the trim reports in its
# JSON report equals du's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
make_work sizes
raw="$work/disk.raw"
make_stale_ext4 "$raw" 512M 12 8 8M

# du of a disk: its descriptor and every piece beside it.
disk_du() {
  local first="$1" sum=0 f
  for f in "$first" "${first%.vmdk}"-s[0-9][0-9][0-9].vmdk; do
    [ -e "$f" ] && sum=$((sum + $(du -B1 "$f" | cut -f1)))
  done
  echo "$sum"
}

# name, qemu format, qemu options, extension, palinx options
rows=(
  "raw|raw||img|"
  "VHDX|vhdx||vhdx|"
  "VHD|vpc|subformat=dynamic|vhd|"
  "VDI|vdi||vdi|"
  "QCOW2|qcow2||qcow2|"
  "VMDK|vmdk|subformat=monolithicSparse|vmdk|"
  "VMDK split|vmdk|subformat=twoGbMaxExtentSparse|vmdk|--layout split"
)
fail=0
printf '%-11s %14s %14s %14s %8s %8s\n' format source palinx qemu-img "p/src" "p/qemu"
for row in "${rows[@]}"; do
  IFS='|' read -r name fmt opts ext popts <<<"$row"
  dir="$work/$fmt-$ext-${opts//[^a-zA-Z]/}"
  mkdir -p "$dir/src" "$dir/palinx" "$dir/qemu"
  src="$dir/src/disk.$ext"
  qemu-img convert -O "$fmt" ${opts:+-o "$opts"} "$raw" "$src"
  # shellcheck disable=SC2086
  "$palinx" trim $popts --json "$dir/report.json" "$src" "$dir/palinx/disk.$ext" >/dev/null 2>&1 ||
    { echo "palinx trim of the $name disk failed" >&2; "$palinx" trim $popts "$src" "$dir/palinx/x.$ext" >&2 || true; fail=1; continue; }
  qemu-img convert -O "$fmt" ${opts:+-o "$opts"} "$src" "$dir/qemu/disk.$ext"
  s=$(disk_du "$src"); p=$(disk_du "$dir/palinx/disk.$ext"); q=$(disk_du "$dir/qemu/disk.$ext")
  printf '%-11s %14d %14d %14d %8.3f %8.3f\n' "$name" "$s" "$p" "$q" \
    "$(python3 -c "print($p / $s)")" "$(python3 -c "print($p / $q)")"
  [ "$p" -le "$q" ] || { echo "  $name: the palinx copy takes more room than qemu-img's" >&2; fail=1; }
  [ "$p" -le "$s" ] || { echo "  $name: the palinx copy takes more room than the source" >&2; fail=1; }
  reported=$(python3 -c "
import json, sys
t = json.load(open(sys.argv[1]))['images'][0]['trim']
print(t['outputSizeOnDisk'], t['sourceSizeOnDisk'])" "$dir/report.json")
  [ "$reported" = "$p $s" ] || { echo "  $name: the report says $reported, du says $p $s" >&2; fail=1; }
  rm -rf "$dir"
done
exit "$fail"
