#!/usr/bin/env bash
# Raw copy speed: a 2 GiB sparse raw image, every other MiB of it random data, copied through the
# container and writer interfaces, against `cp --sparse=always` of the same file in the same run.
# Both outputs are flushed to disk (the writer does it itself; cp is followed by `sync FILE`).
# Prints the best of five runs of each and the ratio (ours / cp); the aim is at most 1.2.
# Further rows write the same disk as VHDX, VHD, QCOW2, VDI and VMDK (each at its writer's default block
# size): against our raw copy of the same run (aim: at most 1.3) and against `qemu-img convert`
# to that format followed by `sync FILE` (aim: below 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_raw_copy >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/pnxbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/source.img"
python3 - "$src" <<'PY'
import os, sys
mib = 1 << 20
with open(sys.argv[1], "wb") as f:
    f.truncate(2048 * mib)
    for i in range(0, 2048, 2):
        f.seek(i * mib)
        f.write(os.urandom(mib))
PY
sync "$src"
cat "$src" >/dev/null  # both tools read from the page cache

now() { date +%s.%N; }
best() { python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }
# Rows: our format name, qemu's format name and options, our extension.
formats=("VHDX|vhdx||vhdx" "VHD|vpc|-o subformat=dynamic,force_size=on|vhd" "QCOW2|qcow2||qcow2" "VDI|vdi||vdi"
         "VMDK|vmdk||vmdk")
declare -A mine theirs
ours=() peer=()
for _ in 1 2 3 4 5; do
  t0=$(now); cp --sparse=always "$src" "$work/cp.img"; sync "$work/cp.img"; t1=$(now)
  peer+=("$(python3 -c "print($t1 - $t0)")")
  rm -f "$work/cp.img"
  t0=$(now); "$build/bench/bench_raw_copy" "$src" "$work/ours.img"; t1=$(now)
  ours+=("$(python3 -c "print($t1 - $t0)")")
  cmp "$src" "$work/ours.img"
  rm -f "$work/ours.img"
  command -v qemu-img >/dev/null || continue
  for row in "${formats[@]}"; do
    IFS='|' read -r name qformat qoptions ext <<<"$row"
    t0=$(now); "$build/bench/bench_raw_copy" "$src" "$work/ours.$ext" "$name"; t1=$(now)
    mine[$name]+="$(python3 -c "print($t1 - $t0)") "
    qemu-img compare -q -f raw -F "$qformat" "$src" "$work/ours.$ext"
    rm -f "$work/ours.$ext"
    # shellcheck disable=SC2086
    t0=$(now); qemu-img convert -O "$qformat" $qoptions "$src" "$work/qemu.$ext"; sync "$work/qemu.$ext"; t1=$(now)
    theirs[$name]+="$(python3 -c "print($t1 - $t0)") "
    rm -f "$work/qemu.$ext"
  done
done
o=$(best "${ours[@]}"); p=$(best "${peer[@]}")
printf 'raw copy of 2 GiB (1 GiB data): palinor %.3f s, cp --sparse=always %.3f s, ratio %.2f\n' \
  "$o" "$p" "$(python3 -c "print($o / $p)")"
for row in "${formats[@]}"; do
  IFS='|' read -r name qformat qoptions ext <<<"$row"
  [ -n "${mine[$name]:-}" ] || continue
  # shellcheck disable=SC2086
  v=$(best ${mine[$name]}); q=$(best ${theirs[$name]})
  printf '%s copy of the same: palinor %.3f s, ratio %.2f to our raw copy; qemu-img convert -O %s %.3f s, ratio %.2f\n' \
    "$(echo "$name" | tr 'A-Z' 'a-z')" "$v" "$(python3 -c "print($v / $o)")" "$qformat" "$q" "$(python3 -c "print($v / $q)")"
done
