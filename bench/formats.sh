#!/usr/bin/env bash
# The trim (`palinx trim`) in every format it writes, against `qemu-img convert` to the same
# format + sync of the output, on one 4 GiB raw ext4 image holding 2 GiB of live files and 1 GiB
# of deleted ones (stale, non-zero data that qemu-img must copy and the trim leaves out): for
# raw, QCOW2, VHDX, VDI and VMDK at their default block sizes, and VHDX at its largest block
# size (256 MiB), the verified trim and the trim without verification, each paired with the
# convert of the same round; the outputs' sizes on disk and the trim's peak memory. The source
# stays in the page cache; every output is durable when its command ends. Goals: the verified
# trim no slower than the convert (ratio <= 1.0) in every format; the trim without
# verification at most 0.75 x; peak memory under 64 MiB at any block size. Exits 1 when a goal
# is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
make_work formats
make_trim_source
method "each round runs convert, trim --no-verify and the verified trim, forward in even rounds and backward in odd ones, each after deleting the outputs, sync and a ${SETTLE:-1} s pause"

size_of() { du --block-size=1 --total "$@" | tail -1 | cut -f1; }

format_case() {  # qemu-img format, extension, block size ("-": the default)
  local qfmt="$1" ext="$2" bs="$3" extra=()
  [ "$bs" = "-" ] || extra=(--block-size "$bs")
  local name="$qfmt"
  [ "$bs" = "-" ] || name="$qfmt $((bs / 1048576)) MiB blocks"
  local peer=() plain=() verified=() mems=() ps=0 ts=0 vs=0
  for r in $(seq 0 $((rounds - 1))); do
    for side in $(round_order "$r" convert plain verified); do
      settle_after "$work"/out.* "$work"/peer.*
      case "$side" in
        convert)
          peer+=("$(seconds_of "qemu-img convert -O $qfmt '$src' '$work/peer.$ext' && sync '$work/peer.$ext'")")
          ps=$(size_of "$work/peer.$ext")
          ;;
        plain)
          read -r s _ <<<"$(measure "$palinx" trim --no-verify "${extra[@]}" "$src" "$work/out.$ext")"
          plain+=("$s")
          ts=$(size_of "$work"/out.*)
          ;;
        verified)
          read -r s k <<<"$(measure "$palinx" trim "${extra[@]}" "$src" "$work/out.$ext")"
          verified+=("$s")
          mems+=("$k")
          vs=$(size_of "$work"/out.*)
          ;;
      esac
    done
  done
  settle_after "$work"/out.* "$work"/peer.*
  report "$name verified (peer: convert+sync)" - 64 1.0 "${verified[@]}" -- "${mems[@]}" -- "${peer[@]}"
  report "$name no verification (peer: convert+sync)" - - 0.75 "${plain[@]}" -- "${mems[@]}" -- "${peer[@]}"
  printf '%s sizes on disk: trim %d, verified trim %d, qemu-img %d bytes (%.3f GiB smaller)\n' "$name" "$ts" "$vs" \
    "$ps" "$(python3 -c "print(($ps - $vs) / 2**30)")"
}

format_case raw img -
format_case qcow2 qcow2 -
format_case vhdx vhdx -
format_case vdi vdi -
format_case vmdk vmdk -
format_case vhdx vhdx 268435456
exit "$failed"
