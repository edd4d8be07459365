#!/usr/bin/env bash
# Layout speed (see bench/OrlixLayout.cpp): a generated 5,000-element page laid out at 1024 px and
# again at 800 px, release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_orlix_layout -j "${PNX_JOBS:-3}" >&2
"$build/bench/bench_orlix_layout"
