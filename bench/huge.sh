#!/usr/bin/env bash
# Time and peak memory of analysing and trimming huge, empty images, which must follow the data
# present (none), not the virtual size. Images are made by `qemu-img create`: 64 TiB QCOW2, VDI
# and VHDX (goal: analysis and a verified trim to the same format each under 2 s and 64 MiB),
# a 256 TiB QCOW2 (analysis, reported), an 8 TiB VMDK (analysis, trim to QCOW2, and the
# declined trim to VMDK, which cannot address it: each under 2 s and 64 MiB) and a dynamic VHD of
# 2000 GiB, near the most the format holds (analysis and a verified trim to VHD under 2 s and
# 16 MiB, the peak every other format keeps at 8 TiB: its block table of a million entries must
# not be held once for each parse of the trim, nor whole). Each step runs
# $ROUNDS times (default 5); the median, the spread (min..max) and the paired ratio against a
# peer doing the same work on the same image in the same round are printed: `qemu-img map`
# (which walks the image's data) for the analysis, `qemu-img convert` to the same output format
# + sync for the trim. qemu-img takes minutes to convert some of these (it walks every block of
# a VDI or VHDX): a peer is stopped at $PEER_CAP seconds (default 20), counted as that long, and
# the ratio is then an upper bound; a capped peer is timed in the first round only. Last, an
# empty 8 TiB ext4 (a raw twin made by mke2fs on a sparse file, converted by qemu-img to each
# format) is analysed, each round paired with the analysis of the raw twin, and trimmed and
# verified to the same format (VMDK, which cannot address it in one extent, to QCOW2), each round
# paired with the verified trim of the raw twin; the two sides in alternating order, pinned to
# the same two cores ($CPUS, default 0,1, where taskset is found) so that a format's extra work
# cannot hide on an idle core: goals at most 2 x the raw twin's time and under 64 MiB. The
# analyses also print what each side read (bytes through read calls, from the last round) and
# the CPU seconds it took (medians). With the argument "twins", only that last part runs; with
# "analyses", only its analyses; with "vhd", only the VHD.
# Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-5}"
cap="${PEER_CAP:-20}"
make_work huge
method "the trim, then its peer, in every round, outputs deleted and synced before each (the twins: see below)"

# Seconds of qemu-img convert + sync, at most $cap.
convert_peer() {  # image, qemu-img format, output
  local s
  s=$(seconds_of "timeout $cap qemu-img convert -O $2 '$1' '$3' && sync '$3'")
  rm -f "$3"
  python3 -c "print(min($s, $cap))"
}

run_case() {  # format, size, extension, output extension ("-": analysis only), output format, goal s, goal MiB
  local fmt="$1" size="$2" ext="$3" out="$4" ofmt="$5" goalS="$6" goalM="$7"
  local img="$work/empty-$size.$ext"
  qemu-img create -q -f "$fmt" "$img" "$size"
  local at=() am=() ap=() tt=() tm=() tp=() capped=""
  for _ in $(seq 1 "$rounds"); do
    read -r s m <<<"$(measure "$palinx" analyse "$img")"; at+=("$s"); am+=("$m")
    read -r s _ <<<"$(measure_peer qemu-img map "$img")"; ap+=("$s")
    [ "$out" = "-" ] && continue
    settle_after "$work/out.$out"
    read -r s m <<<"$(measure "$palinx" trim "$img" "$work/out.$out")"; tt+=("$s"); tm+=("$m")
    settle_after "$work/out.$out"
    if [ -n "$capped" ]; then tp+=("$cap"); continue; fi
    s=$(convert_peer "$img" "$ofmt" "$work/peer.$out")
    tp+=("$s")
    [ "$s" = "$cap" ] || python3 -c "import sys; sys.exit(0 if $s < $cap else 1)" || capped=" capped at ${cap} s"
  done
  report "analyse $size $fmt (peer: map)" "$goalS" "$goalM" - "${at[@]}" -- "${am[@]}" -- "${ap[@]}"
  [ "$out" = "-" ] || report "trim $size $fmt to $out (peer: convert$capped)" "$goalS" "$goalM" - "${tt[@]}" -- "${tm[@]}" -- "${tp[@]}"
  rm -f "$img"
}

# A trim that must be declined (exit 1) as soon as the image is opened: time and peak memory.
declined_case() {  # format, size, extension, goal seconds, goal MiB
  local img="$work/empty-$2.$3"
  qemu-img create -q -f "$1" "$img" "$2"
  local t=() m=() p=()
  for _ in $(seq 1 "$rounds"); do
    rm -f "$work/out.$3"
    if "$palinx" trim "$img" "$work/out.$3" >/dev/null 2>&1; then echo "the $2 $1 trim was not declined" >&2; failed=1; fi
    read -r s k <<<"$(measure_peer "$palinx" trim "$img" "$work/out.$3")"; t+=("$s"); m+=("$k")
    read -r s _ <<<"$(measure_peer qemu-img map "$img")"; p+=("$s")
  done
  report "declined trim $2 $1 to $3 (peer: map)" "$4" "$5" - "${t[@]}" -- "${m[@]}" -- "${p[@]}"
  rm -f "$img"
}

pin=()
command -v taskset >/dev/null && pin=(taskset -c "${CPUS:-0,1}")

# Prints "read-bytes cpu-seconds" of a command: the bytes its read calls returned (rchar of
# /proc/PID/io, taken as the process ends) and its user + system time.
reads_and_cpu() {  # command...
  python3 -c '
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# Wait for the end without reaping, so that the finished process still shows its counters.
os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
io = dict(l.split(": ") for l in open(f"/proc/{p.pid}/io").read().splitlines())
stat = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
ticks = os.sysconf("SC_CLK_TCK")
p.wait()
print(int(io["rchar"]), (int(stat[11]) + int(stat[12])) / ticks)
' "$@"
}

# The analysis of an empty 8 TiB ext4 in a format, $img, against the analysis of its raw twin.
twin_analysis_case() {  # qemu-img format, image
  local img="$2" t=() m=() p=() tc=() pc=() treads preads s k c
  for r in $(seq 0 $((rounds - 1))); do
    for side in $(round_order "$r" format raw); do
      case "$side" in
        format) read -r s k <<<"$(measure "${pin[@]}" "$palinx" analyse "$img")"; t+=("$s"); m+=("$k")
                read -r treads c <<<"$(reads_and_cpu "${pin[@]}" "$palinx" analyse "$img")"; tc+=("$c") ;;
        raw) read -r s _ <<<"$(measure "${pin[@]}" "$palinx" analyse "$twin")"; p+=("$s")
             read -r preads c <<<"$(reads_and_cpu "${pin[@]}" "$palinx" analyse "$twin")"; pc+=("$c") ;;
      esac
    done
  done
  report "analyse empty 8 TiB ext4 $1 (peer: raw)" - 64 2.0 "${t[@]}" -- "${m[@]}" -- "${p[@]}"
  printf '  read %.1f MB (raw %.1f MB), CPU %.2f s (raw %.2f s)\n' "$(python3 -c "print($treads / 1e6)")" \
    "$(python3 -c "print($preads / 1e6)")" "$(stats "${tc[@]}" | cut -d' ' -f1)" "$(stats "${pc[@]}" | cut -d' ' -f1)"
}

# The trim of an empty 8 TiB ext4 in a format, $img, against the trim of its raw twin, $twin.
twin_case() {  # qemu-img format, image, output extension
  local img="$2" t=() m=() p=()
  for r in $(seq 0 $((rounds - 1))); do
    for side in $(round_order "$r" format raw); do
      settle_after "$work/out.$3" "$work/out.img"
      case "$side" in
        format) read -r s k <<<"$(measure "${pin[@]}" "$palinx" trim "$img" "$work/out.$3")"; t+=("$s"); m+=("$k") ;;
        raw) read -r s _ <<<"$(measure "${pin[@]}" "$palinx" trim "$twin" "$work/out.img")"; p+=("$s") ;;
      esac
    done
  done
  settle_after "$work/out.$3" "$work/out.img"
  report "trim empty 8 TiB ext4 $1 to $3 (peer: raw)" - 64 2.0 "${t[@]}" -- "${m[@]}" -- "${p[@]}"
}

if [ "${1:-}" = "vhd" ]; then
  run_case vpc 2000G vhd vhd vpc 2 16
  exit "$failed"
fi
if [ "${1:-}" != "twins" ] && [ "${1:-}" != "analyses" ]; then
  run_case vpc 2000G vhd vhd vpc 2 16
  run_case qcow2 64T qcow2 qcow2 qcow2 2 64
  run_case vdi 64T vdi vdi vdi 2 64
  run_case vhdx 64T vhdx vhdx vhdx 2 64
  # A copy of it would need room for its 64 GB of tables on a disk that may not have it: analysis only.
  run_case qcow2 256T qcow2 - - - -
  # qemu lays out the 8 TB disk's 1 GB of grain tables as holes: the analysis must not read them.
  run_case vmdk 8T vmdk qcow2 qcow2 2 64
  declined_case vmdk 8T vmdk 2 64
fi

twin="$work/ext4-8t.img"
make_empty_ext4 "$twin" 8T
echo "twins: each round runs the analysis (then the verified trim) of the format and of the raw twin, forward in even rounds and backward in odd ones, each trim after deleting the outputs, sync and a ${SETTLE:-1} s pause; on cores ${CPUS:-0,1}$([ ${#pin[@]} -gt 0 ] || echo " (no taskset: not pinned)")"
sync "$twin"
# The raw twin's pages are read once, so that neither side's first round pays for them.
"$palinx" analyse "$twin" >/dev/null
for twin_format in qcow2:qcow2:qcow2 vhdx:vhdx:vhdx vdi:vdi:vdi vmdk:vmdk:qcow2; do
  IFS=: read -r qfmt ext oext <<<"$twin_format"
  img="$work/ext4-8t.$ext"
  qemu-img convert -O "$qfmt" "$twin" "$img"
  sync "$img"
  "$palinx" analyse "$img" >/dev/null
  twin_analysis_case "$qfmt" "$img"
  [ "${1:-}" = "analyses" ] || twin_case "$qfmt" "$img" "$oext"
  rm -f "$img"
done
exit "$failed"
