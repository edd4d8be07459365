#!/usr/bin/env bash
# Trim speed and savings against `qemu-img convert -O raw` in the same run, on a 4 GiB raw ext4
# image holding 2 GiB of live files and 1 GiB of deleted ones (stale, non-zero data that qemu-img
# must copy and the trim leaves out). Every output is flushed to disk (the trim does it itself;
# qemu-img is followed by `sync FILE`). Best of three runs each, page cache warm.
# Goals: trim without verification at most 0.7 x qemu-img, with verification at most 1.3 x, the
# output at least 1 GiB smaller than qemu-img's; the same trim through `palinx trim --progress`
# (job runner, worker thread, polling, progress line) within 3 % of the engine's own time. Then the peak resident memory of analysing a
# 1 TiB sparse ext4 image (goal: under 256 MiB).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_trim palinx >&2
bench="$build/bench/bench_trim"
palinx="$build/console/palinx"

work="$(mktemp -d "${TMPDIR:-/tmp}/pnxtrim.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/disk.img"
mkdir -p "$work/files/live" "$work/files/dead"
echo "making the 4 GiB ext4 image..." >&2
for i in $(seq 1 32); do head -c 64M /dev/urandom > "$work/files/live/f$i"; done
for i in $(seq 1 16); do head -c 64M /dev/urandom > "$work/files/dead/f$i"; done
truncate -s 4G "$src"
mke2fs -q -F -t ext4 -d "$work/files" "$src"
rm -rf "$work/files"
for i in $(seq 1 16); do echo "rm /dead/f$i"; done > "$work/rm.cmds"
debugfs -w -f "$work/rm.cmds" "$src" >/dev/null 2>&1
sync "$src"
cat "$src" >/dev/null

now() { date +%s.%N; }
best() { python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }
qemu=() plain=() verified=() console=()
# Each run starts with the earlier outputs deleted and everything written back, so that no run
# pays for the write-back of another.
settle() { rm -f "$work/q.img" "$work/t.img" "$work/v.img" "$work/c.img"; sync; }
for _ in 1 2 3; do
  settle
  t0=$(now); qemu-img convert -O raw "$src" "$work/q.img"; sync "$work/q.img"; t1=$(now)
  qemu+=("$(python3 -c "print($t1 - $t0)")")
  qs=$(du --block-size=1 "$work/q.img" | cut -f1)
  settle
  t0=$(now); "$bench" trim "$src" "$work/t.img" --no-verify >/dev/null; t1=$(now)
  plain+=("$(python3 -c "print($t1 - $t0)")")
  settle
  t0=$(now); "$bench" trim "$src" "$work/v.img" >/dev/null; t1=$(now)
  verified+=("$(python3 -c "print($t1 - $t0)")")
  e2fsck -fn "$work/v.img" >/dev/null 2>&1 || { echo "e2fsck failed on the trimmed image" >&2; exit 1; }
  ts=$(du --block-size=1 "$work/v.img" | cut -f1)
  settle
  t0=$(now); "$palinx" trim --progress "$src" "$work/c.img" >/dev/null 2>&1; t1=$(now)
  console+=("$(python3 -c "print($t1 - $t0)")")
done
q=$(best "${qemu[@]}"); p=$(best "${plain[@]}"); v=$(best "${verified[@]}"); c=$(best "${console[@]}")
printf 'qemu-img convert -O raw: %.2f s, %d bytes on disk\n' "$q" "$qs"
printf 'trim, no verification:   %.2f s, ratio %.2f (goal <= 0.70)\n' "$p" "$(python3 -c "print($p / $q)")"
printf 'trim, verified:          %.2f s, ratio %.2f (goal <= 1.30)\n' "$v" "$(python3 -c "print($v / $q)")"
printf 'palinx trim --progress:  %.2f s, ratio %.3f to the engine alone (goal <= 1.03)\n' "$c" "$(python3 -c "print($c / $v)")"
printf 'trimmed output:          %d bytes on disk, %.3f GiB smaller than qemu-img'"'"'s (goal >= 1)\n' \
  "$ts" "$(python3 -c "print(($qs - $ts) / 2**30)")"
# Deleted data that shares a 1 MiB block with a live file is copied with that block; zero-free
# clears it, so the output then leaves out every deleted byte.
settle
"$bench" trim "$src" "$work/z.img" --zero-free >/dev/null
zs=$(du --block-size=1 "$work/z.img" | cut -f1)
printf 'with --zero-free:        %d bytes on disk, %.3f GiB smaller than qemu-img'"'"'s\n' \
  "$zs" "$(python3 -c "print(($qs - $zs) / 2**30)")"
rm -f "$work"/*.img

big="$work/big.img"
truncate -s 1T "$big"
mke2fs -q -F -t ext4 -E lazy_itable_init=1,lazy_journal_init=1 "$big"
"$bench" analyse "$big" | awk '{ printf "analysis of a 1 TiB sparse ext4 image: %.2f s, peak resident memory %.1f MiB (goal < 256)\n", $2, $6 / 1024 }'
