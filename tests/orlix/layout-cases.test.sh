#!/usr/bin/env bash
# Layout regression suite: every page in tests/orlix/layout-cases/ is laid out by `orlix-tool layout`
# at the width its "<!-- width: W -->" line names, and the box dump must equal the page's
# .expected file beside it. A deliberate layout change shows up in review as a diff of those files:
# run this script with PNX_REWRITE_EXPECTED=1 to write the new dumps, then read the diff.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
cases="$root/tests/orlix/layout-cases"
[ -x "$tool" ] || { echo "FAIL: no orlix-tool at $tool"; exit 1; }
runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
passed=0 failed=0
for page in "$cases"/*.html; do
  name="$(basename "$page" .html)"
  width="$(sed -nE 's/.*<!-- width: ([0-9]+) -->.*/\1/p' "$page" | head -n 1)"
  if [ -z "$width" ]; then
    echo "FAIL: $name names no width"; failed=$((failed + 1)); continue
  fi
  got="$runtime/$name.got"
  if ! "$tool" layout "$page" --width "$width" >"$got" 2>"$runtime/err"; then
    echo "FAIL: $name: orlix-tool failed"; cat "$runtime/err"; failed=$((failed + 1)); continue
  fi
  if [ "${PNX_REWRITE_EXPECTED:-}" = 1 ]; then
    cp "$got" "$cases/$name.expected"
  fi
  if diff -u "$cases/$name.expected" "$got" >"$runtime/diff"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name: the layout differs from $name.expected"; cat "$runtime/diff"; failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
