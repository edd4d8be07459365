#!/usr/bin/env bash
# Tree control benchmark: scrolling and repainting a 100,000-row, 6-column tree offscreen (goal
# under 16 ms per frame), sorting it (goal under 200 ms) and the memory per node (goal: the node
# block). Builds the release flavour of the benchmark and runs it; exits non-zero on a missed goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" -j "${PNX_JOBS:-$(nproc)}" --target bench_tree >&2
QT_QPA_PLATFORM=offscreen "$build/bench/bench_tree"
