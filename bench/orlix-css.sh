#!/usr/bin/env bash
# Style sheet parsing speed (see bench/OrlixCss.cpp): a generated 500 KiB sheet, release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" --target bench_orlix_css -j "${PNX_JOBS:-3}" >&2
"$build/bench/bench_orlix_css"
