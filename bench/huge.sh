#!/usr/bin/env bash
# Time and peak memory of analysing and trimming huge, empty images, which must follow the data
# present (none), not the virtual size. Images are made by `qemu-img create`: 64 TiB QCOW2, VDI
# and VHDX (goal: analysis and a verified trim to the same format each under 2 s and 64 MiB),
# a 256 TiB QCOW2 and an 8 TiB VMDK (reported). Each step runs five times; the median, the
# spread (min..max) and the paired ratio against a peer on the same
# image (`qemu-img check`; `cp --sparse=always` + sync, as `qemu-img convert` of an empty 64 TiB
# VDI takes minutes) timed in the same round are printed. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
work="$(mktemp -d "${TMPDIR:-/tmp}/pnxhuge.XXXXXX")"
trap 'rm -rf "$work"' EXIT

run_case() {  # format, size, extension, goal seconds, goal MiB
  local fmt="$1" size="$2" ext="$3" goalS="$4" goalM="$5"
  local img="$work/empty-$size.$ext"
  qemu-img create -q -f "$fmt" "$img" "$size"
  local at=() am=() ap=() tt=() tm=() tp=()
  for _ in $(seq 1 "$rounds"); do
    read -r s m <<<"$(measure "$palinx" analyse "$img")"; at+=("$s"); am+=("$m")
    read -r s _ <<<"$(measure_peer qemu-img check -q "$img")"; ap+=("$s")
    rm -f "$work/out.$ext" "$work/peer.$ext"
    read -r s m <<<"$(measure "$palinx" trim "$img" "$work/out.$ext")"; tt+=("$s"); tm+=("$m")
    read -r s _ <<<"$(measure_peer sh -c "cp --sparse=always '$img' '$work/peer.$ext' && sync '$work/peer.$ext'")"; tp+=("$s")
    rm -f "$work/out.$ext" "$work/peer.$ext"
  done
  report "analyse $size $fmt (peer: check)" "$goalS" "$goalM" - "${at[@]}" -- "${am[@]}" -- "${ap[@]}"
  report "trim $size $fmt (peer: cp --sparse)" "$goalS" "$goalM" - "${tt[@]}" -- "${tm[@]}" -- "${tp[@]}"
  rm -f "$img"
}

run_case qcow2 64T qcow2 2 64
run_case vdi 64T vdi 2 64
run_case vhdx 64T vhdx 2 64
run_case qcow2 256T qcow2 - -
run_case vmdk 8T vmdk - -
exit "$failed"
