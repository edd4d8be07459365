#!/usr/bin/env bash
# Black-box test of `orlix-tool style`: an HTML file on standard input comes out as one line per
# element with the computed values of the properties asked for; usage errors exit 2.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
if [ ! -x "$tool" ]; then
  echo "FAIL: no orlix-tool at $tool"
  exit 1
fi
got=$(printf '%s' "<!doctype html><div class=c style='margin-left: 2em; font-size: 20px'><span>x</span></div>" |
  "$tool" style display,margin-left,font-size)
expected='html display: block; margin-left: 0px; font-size: 16px;
  head display: none; margin-left: 0px; font-size: 16px;
  body display: block; margin-left: 8px; font-size: 16px;
    div.c display: block; margin-left: 40px; font-size: 20px;
      span display: inline; margin-left: 0px; font-size: 20px;'
if [ "$got" != "$expected" ]; then
  printf 'FAIL: orlix-tool style printed\n%s\n--- expected\n%s\n' "$got" "$expected"
  exit 1
fi
"$tool" style >/dev/null 2>&1 </dev/null
rc=$?
if [ "$rc" -ne 2 ]; then
  echo "FAIL: orlix-tool style without properties exits $rc, expected 2"
  exit 1
fi
echo "ok"
exit 0
