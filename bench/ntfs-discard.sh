#!/usr/bin/env bash
# What the check that a page file's clusters are its own costs the analysis: a 64 GiB NTFS volume
# (mkntfs on a sparse file) holding 100,000 files in 100 folders (every tenth with 8 KiB of
# data outside its MFT record) and a 256 MiB pagefile.sys, all made through the ntfs-3g FUSE
# driver. `palinx analyse` is timed with the page file (the analysis walks every MFT record and
# builds the plans with and without the page file) and again after the page file was renamed
# (no discardable file: no walk, and one plan fewer), five runs each, page cache warm.
# Goal: the median with the page file at most 1.5 x the median without it. Since the second run
# also saves a plan, the ratio overstates what the walk adds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
PNX_JOBS="${PNX_JOBS:-3}" bash "$root/scripts/build.sh" release >/dev/null
palinx="$build/console/palinx"
for tool in mkntfs ntfs-3g; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pnxntfs.XXXXXX")"
mnt="$work/mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
img="$work/disk.img"
mkdir -p "$mnt"
truncate -s 64G "$img"
mkntfs -F -Q -q -c 4096 "$img" >/dev/null 2>&1
mount_it() { ntfs-3g "$img" "$mnt" || { echo "ntfs-3g cannot mount here" >&2; exit 2; }; }
unmount_it() {
  umount "$mnt"
  for _ in $(seq 100); do pgrep -f "ntfs-[3]g $img" >/dev/null || break; sleep 0.1; done
}
echo "filling the volume with 100,000 files..." >&2
mount_it
head -c 8192 /dev/urandom > "$work/data"
for d in $(seq 1 100); do
  mkdir "$mnt/d$d"
  for i in $(seq 1 1000); do
    if [ $((i % 10)) -eq 0 ]; then cp "$work/data" "$mnt/d$d/f$i"; else : > "$mnt/d$d/f$i"; fi
  done
done
head -c 256M /dev/urandom > "$mnt/pagefile.sys"
unmount_it

median_spread() {
  python3 -c '
import statistics, sys
v = sorted(float(x) for x in sys.argv[1:])
print("%.3f %.3f %.3f" % (statistics.median(v), v[0], v[-1]))' "$@"
}
time_runs() {
  local t=() t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N); "$palinx" analyse "$img" >"$work/out" 2>&1; t1=$(date +%s.%N)
    t+=("$(python3 -c "print($t1 - $t0)")")
  done
  median_spread "${t[@]}"
}
"$palinx" analyse "$img" >/dev/null 2>&1  # page cache warm
read -r with wlo whi < <(time_runs)
grep -q "pagefile.sys" "$work/out" || { echo "the analysis lists no page file" >&2; cat "$work/out" >&2; exit 1; }
grep -q "Note:" "$work/out" && { echo "the page file was kept: $(grep Note: "$work/out")" >&2; exit 1; }
mount_it
mv "$mnt/pagefile.sys" "$mnt/pagefile.old"
unmount_it
"$palinx" analyse "$img" >/dev/null 2>&1
read -r without olo ohi < <(time_runs)
ratio=$(python3 -c "print('%.2f' % ($with / $without))")
printf 'analyse with pagefile.sys:    median %.3f s (%.3f..%.3f)\n' "$with" "$wlo" "$whi"
printf 'analyse without a page file:  median %.3f s (%.3f..%.3f)\n' "$without" "$olo" "$ohi"
printf 'ratio %s (goal <= 1.50)\n' "$ratio"
python3 -c "import sys; sys.exit(0 if $with <= 1.5 * $without else 1)"
