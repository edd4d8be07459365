#!/usr/bin/env bash
# The HTML view's speed (see bench/OrlixView.cpp): a generated 5,000-element page loaded, laid out
# and painted at 1024 x 768, then scrolled a page at a time, release build, offscreen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_orlix_view -j "${PNX_JOBS:-3}" >&2
QT_QPA_PLATFORM=offscreen "$build/bench/bench_orlix_view"
