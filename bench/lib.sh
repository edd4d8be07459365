# Shared by the bench scripts: timing with peak memory, medians with spread, paired ratios.
# Expects $work (a scratch folder); sets failed=1 when a goal is missed.

# Sets $palinx to the program under test: $PALINX, else a release build of our own (needs $root).
find_palinx() {
  palinx="${PALINX:-}"
  [ -n "$palinx" ] && return
  local build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
  cmake --build "$build" --target palinx >&2
  palinx="$build/console/palinx"
}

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
report() {  # name, goal seconds, goal MiB, goal ratio ("-": none), times..., --, KiBs..., --, peer times...
  local name="$1" goalS="$2" goalM="$3" goalR="$4"; shift 4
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
  if [ "$goalR" != "-" ]; then
    if python3 -c "import sys; sys.exit(0 if $rm <= $goalR else 1)"; then :; else verdict="MISSED"; failed=1; fi
  fi
  printf '%-40s %7.3f s (%.3f..%.3f)  peak %6.1f MiB  peer %7.3f s  ratio %5.2f  goal %s s / %s MiB / ratio %s: %s\n' \
    "$name" "$tm" "$tlo" "$thi" "$(python3 -c "print($mhi / 1024)")" "$pm" "$rm" "$goalS" "$goalM" "$goalR" "$verdict"
}

