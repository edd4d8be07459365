#!/usr/bin/env bash
# Time and peak memory of analysing and trimming huge, empty images, which must follow the data
# present (none), not the virtual size. Images are made by `qemu-img create`: 64 TiB QCOW2, VDI
# and VHDX (goal: analysis and a verified trim to the same format each under 2 s and 64 MiB),
# a 256 TiB QCOW2 and an 8 TiB VMDK (reported). Each step runs five times; the median, the
# spread (min..max) and the paired ratio against `qemu-img check` / `qemu-img convert` of the same
# image timed in the same round are printed. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
palinx="${PALINX:-}"
if [ -z "$palinx" ]; then
  build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
  cmake --build "$build" --target palinx >&2
  palinx="$build/console/palinx"
fi
rounds="${ROUNDS:-5}"
work="$(mktemp -d "${TMPDIR:-/tmp}/pnxhuge.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Runs a command; prints "seconds peak-KiB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  cat "$work/time"
}
# The same for a peer whose exit code does not matter (qemu-img check cannot check every format).
measure_peer() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  cat "$work/time" | tail -1
}
stats() { python3 - "$@" <<'EOF'
import statistics, sys
v = [float(x) for x in sys.argv[1:]]
print(f"{statistics.median(v):.3f} {min(v):.3f} {max(v):.3f}")
EOF
}

failed=0
report() {  # name, goal seconds, goal MiB, times..., --, KiBs..., --, peer times...
  local name="$1" goalS="$2" goalM="$3"; shift 3
  local times=() mems=() peers=()
  while [ "$1" != "--" ]; do times+=("$1"); shift; done; shift
  while [ "$1" != "--" ]; do mems+=("$1"); shift; done; shift
  peers=("$@")
  read -r tm tlo thi <<<"$(stats "${times[@]}")"
  read -r mm _ mhi <<<"$(stats "${mems[@]}")"
  read -r pm _ _ <<<"$(stats "${peers[@]}")"
  local ratios=()
  for i in "${!times[@]}"; do ratios+=("$(python3 -c "print(${times[$i]} / max(${peers[$i]}, 0.001))")"); done
  read -r rm _ _ <<<"$(stats "${ratios[@]}")"
  local verdict="ok"
  if [ "$goalS" != "-" ]; then
    if python3 -c "import sys; sys.exit(0 if $tm < $goalS and $mhi / 1024 < $goalM else 1)"; then :; else verdict="MISSED"; failed=1; fi
  fi
  printf '%-34s %7.3f s (%.3f..%.3f)  peak %6.1f MiB  peer %7.3f s  ratio %6.2f  goal %s s / %s MiB: %s\n' \
    "$name" "$tm" "$tlo" "$thi" "$(python3 -c "print($mhi / 1024)")" "$pm" "$rm" "$goalS" "$goalM" "$verdict"
}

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
    read -r s _ <<<"$(measure_peer qemu-img convert -O "$fmt" "$img" "$work/peer.$ext")"; tp+=("$s")
    rm -f "$work/out.$ext" "$work/peer.$ext"
  done
  report "analyse $size $fmt (peer: check)" "$goalS" "$goalM" "${at[@]}" -- "${am[@]}" -- "${ap[@]}"
  report "trim $size $fmt (peer: convert)" "$goalS" "$goalM" "${tt[@]}" -- "${tm[@]}" -- "${tp[@]}"
  rm -f "$img"
}

run_case qcow2 64T qcow2 2 64
run_case vdi 64T vdi 2 64
run_case vhdx 64T vhdx 2 64
run_case qcow2 256T qcow2 - -
run_case vmdk 8T vmdk - -
exit "$failed"
