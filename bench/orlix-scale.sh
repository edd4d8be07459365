#!/usr/bin/env bash
# Layout cost against the number of elements (see bench/OrlixScale.cpp), release build:
# absolutely positioned boxes each with its own left and top, divs with one gradient background,
# divs each with a gradient of its own (1,000 against 8,000 elements), and left floats filling rows
# (10,000 against 80,000), each pair timed alternately over five runs, in processor seconds, with
# the heap keeping what one run freed for the next (the page faults of memory touched afresh on
# every run cost a virtual machine more than the layout, and grow with the memory, not the work).
# An argument runs only the shapes whose name holds it.
# Exits 1 when a shape's median ratio of the two times is above 10 (8 times the elements).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_orlix_scale
"$bench_build/bench/bench_orlix_scale" "$@"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
