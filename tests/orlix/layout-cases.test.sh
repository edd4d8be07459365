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
# Every page is laid out in one start of the tool (orlix-tool batch); then each is judged.
pages=()
for page in "$cases"/*.html; do
  name="$(basename "$page" .html)"
  width="$(sed -nE 's/.*<!-- width: ([0-9]+) -->.*/\1/p' "$page" | head -n 1)"
  if [ -z "$width" ]; then
    echo "FAIL: $name names no width"; failed=$((failed + 1)); continue
  fi
  pages+=("$page")
  printf '\t%s\t%s\tlayout\t%s\t--width\t%s\n' "$runtime/$name.got" "$runtime/$name.err" "$page" "$width"
done >"$runtime/pages.list"
codes=()
[ "${#pages[@]}" -eq 0 ] || mapfile -t codes < <("$tool" batch "$runtime/pages.list" 2>"$runtime/batch.err")
[ "${#codes[@]}" -eq "${#pages[@]}" ] || { echo "orlix-tool batch ended after ${#codes[@]} pages:"; cat "$runtime/batch.err"; }
for i in "${!pages[@]}"; do
  name="$(basename "${pages[i]}" .html)"
  got="$runtime/$name.got"
  if [ "${codes[i]:-none}" != 0 ]; then
    echo "FAIL: $name: orlix-tool failed"; cat "$runtime/$name.err" 2>/dev/null; failed=$((failed + 1)); continue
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
