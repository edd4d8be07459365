#!/usr/bin/env bash
# Orlix canvas painting speed: frames per second of a page of 200 bordered, rounded, gradient
# boxes with 2,000 words, against the same page painted with QPainter directly in the same run.
# Exits non-zero when the canvas paints fewer than 60 frames per second.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_orlix_canvas >&2
"$build/bench/bench_orlix_canvas"
