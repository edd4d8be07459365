#!/usr/bin/env bash
# Sets up the machine, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test
# (arguments go to ctest: -L unit, -R NAME...) and ends with the list of tests that were skipped
# and why. Fails when no test was selected, and in CI (CI=true) when a test was skipped for want
# of a tool (scripts/skipped-tests.py).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
dir="$(bash "$root/scripts/build.sh" test | tail -n 1)"
cd "$dir"
results="$dir/Testing/results.xml"
rm -f "$results"
rc=0
# About half of the suite's time is spent waiting on the tools, loop devices, file systems and
# windows it drives rather than computing: on two idle cores it took 793 s at two tests at a
# time and 486 s at four, for the same processor time. So there are more tests at a time than
# cores, by up to four.
cores="$(nproc)"
jobs=$((cores * 2 < cores + 4 ? cores * 2 : cores + 4))
ctest --output-on-failure --no-tests=error --output-junit "$results" -j "$jobs" "$@" || rc=$?
python3 "$root/scripts/skipped-tests.py" "$results" || [ "$rc" -ne 0 ] || rc=1
exit "$rc"
