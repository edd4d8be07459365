#!/usr/bin/env bash
# Builds the fuzz flavour and runs one libFuzzer target for a while:
#   bash fuzz/run.sh NAME SECONDS [extra libFuzzer options...]
# Seeds: fuzz/seeds/NAME.sh DIR, when it exists, writes tool-made inputs into fuzz/corpus/NAME.
# Findings (crashes, leaks, timeouts, out-of-memory) land in fuzz/artifacts/NAME/ and make this
# script exit non-zero. fuzz/NAME.lsan.supp, when it exists, holds LeakSanitizer suppressions for
# that target (allocations a system library keeps for the life of the process).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: fuzz/run.sh NAME [SECONDS] [libFuzzer options...]" >&2
  exit 3
fi
name="$1"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))

dir="$(bash "$root/scripts/build.sh" fuzz | tail -n 1)"
bin="$dir/fuzz/fuzz_$name"
if [ ! -x "$bin" ]; then
  echo "no fuzz target $name (expected fuzz/$name.fuzz.cpp)" >&2
  exit 3
fi

corpus="$root/fuzz/corpus/$name"
artifacts="$root/fuzz/artifacts/$name"
mkdir -p "$corpus" "$artifacts"
if [ -f "$root/fuzz/seeds/$name.sh" ]; then
  bash "$root/fuzz/seeds/$name.sh" "$corpus"
fi

suppressions="$root/fuzz/$name.lsan.supp"
if [ -f "$suppressions" ]; then
  export LSAN_OPTIONS="suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

before="$(find "$artifacts" -type f | wc -l)"
status=0
# UBSan reports become fatal; leaks and allocation failures are findings like crashes.
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
ASAN_OPTIONS="allocator_may_return_null=0:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$corpus" || status=$?
after="$(find "$artifacts" -type f | wc -l)"

if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
  echo "fuzz_$name: finding (exit $status); see $artifacts" >&2
  exit $(( status != 0 ? status : 1 ))
fi
echo "fuzz_$name: clean for $seconds seconds"
