#!/usr/bin/env bash
# Trim speed and savings against `qemu-img convert -O raw` in the same rounds, on a 4 GiB raw ext4
# image holding 2 GiB of live files and 1 GiB of deleted ones (stale, non-zero data that qemu-img
# must copy and the trim leaves out). Every output is flushed to disk (the trim does it itself;
# qemu-img is followed by `sync FILE`); the page cache holds the source. Each round times
# qemu-img, the engine's trim without and with verification, and `palinx trim --progress` (job
# runner, worker thread, polling, progress line), in an order that is reversed every other
# round, each after the earlier outputs were deleted, synced and given a pause to settle;
# medians with spread and the paired ratios are printed.
# Goals (near the figures measured when they were set, so that a 20 % regression fails): the
# trim without verification at most 0.55 x qemu-img, with verification at most 0.7 x, palinx
# trim --progress within 3 % of the engine's verified trim of the same round, the output at
# least 0.95 GiB smaller than qemu-img's (the image holds exactly 1 GiB of deleted data, and
# what shares a 1 MiB block with a live file is kept); then the peak resident memory of
# analysing a 1 TiB sparse ext4 image under 6 MiB (5 MiB when set). Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_trim palinx
bench="$bench_build/bench/bench_trim"
palinx="$bench_build/console/palinx"
rounds="${ROUNDS:-5}"
make_work trim
make_trim_source
method "sides qemu-img, trim, verified trim, console: forward in even rounds, backward in odd ones, each after deleting the outputs, sync and a ${SETTLE:-1} s pause"

qemu=() plain=() verified=() console=() mems=() qs=0 ts=0
for r in $(seq 0 $((rounds - 1))); do
  for side in $(round_order "$r" qemu plain verified console); do
    settle_after "$work"/*.out
    case "$side" in
      qemu)
        qemu+=("$(seconds_of "qemu-img convert -O raw '$src' '$work/q.out' && sync '$work/q.out'")")
        qs=$(du --block-size=1 "$work/q.out" | cut -f1)
        ;;
      plain) read -r s _ <<<"$(measure "$bench" trim "$src" "$work/t.out" --no-verify)"; plain+=("$s") ;;
      verified)
        read -r s k <<<"$(measure "$bench" trim "$src" "$work/v.img")"; verified+=("$s"); mems+=("$k")
        e2fsck -fn "$work/v.img" >/dev/null 2>&1 || { echo "e2fsck failed on the trimmed image" >&2; exit 1; }
        ts=$(du --block-size=1 "$work/v.img" | cut -f1)
        mv "$work/v.img" "$work/v.out"
        ;;
      console) read -r s _ <<<"$(measure "$palinx" trim --progress "$src" "$work/c.img")"; console+=("$s"); mv "$work/c.img" "$work/c.out" ;;
    esac
  done
done
settle_after "$work"/*.out
report "trim, no verification (peer: qemu-img)" - - 0.55 "${plain[@]}" -- "${mems[@]}" -- "${qemu[@]}"
report "trim, verified (peer: qemu-img)" - - 0.7 "${verified[@]}" -- "${mems[@]}" -- "${qemu[@]}"
report "palinx trim --progress (peer: engine)" - - 1.03 "${console[@]}" -- "${mems[@]}" -- "${verified[@]}"
report_check "$(printf 'trimmed output %d bytes on disk, qemu-img %d: %.3f GiB smaller (goal >= 0.95)' \
  "$ts" "$qs" "$(python3 -c "print(($qs - $ts) / 2**30)")")" "$qs - $ts >= 0.95 * 2**30"
# Deleted data that shares a 1 MiB block with a live file is copied with that block; zero-free
# clears it, so the output then leaves out every deleted byte.
"$bench" trim "$src" "$work/z.img" --zero-free >/dev/null
zs=$(du --block-size=1 "$work/z.img" | cut -f1)
printf 'with --zero-free: %d bytes on disk, %.3f GiB smaller than qemu-img'"'"'s\n' \
  "$zs" "$(python3 -c "print(($qs - $zs) / 2**30)")"
settle_after "$work"/*.img

big="$work/big.img"
make_empty_ext4 "$big" 1T
t=() m=() p=()
for _ in $(seq 1 "$rounds"); do
  read -r s k <<<"$(measure "$palinx" analyse "$big")"; t+=("$s"); m+=("$k")
  read -r s _ <<<"$(measure_peer qemu-img map -f raw "$big")"; p+=("$s")
done
report "analyse 1 TiB sparse ext4 (peer: map)" - 6 - "${t[@]}" -- "${m[@]}" -- "${p[@]}"
exit "$failed"
