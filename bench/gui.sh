#!/usr/bin/env bash
# Desktop program benchmark: with 1,000 images listed, one poll-and-refresh cycle of the main
# window (goal: median under 5 ms) and the time from creating the window to its first paint (goal:
# under 500 ms), each against a Qt table view timed in the same run. The images are 1,000 links to
# one small partitioned disk made here. Builds the release flavour of the benchmark and runs it;
# exits non-zero on a missed goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" -j "${PNX_JOBS:-$(nproc)}" --target bench_gui_poll >&2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/images" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
head -c 4M /dev/urandom >"$work/disk.img"
printf 'label: dos\nstart=2048, size=2048, type=83\n' | sfdisk -q "$work/disk.img"
for i in $(seq -w 1 1000); do ln "$work/disk.img" "$work/images/disk$i.img"; done
PALINX_CONFIG_DIR="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  "$build/bench/bench_gui_poll" "$work/images"
