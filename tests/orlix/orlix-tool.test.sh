#!/usr/bin/env bash
# Black-box test of `orlix-tool`: with parse, every tree of tests/orlix/dom/trees.dat must come out
# of the tool exactly as written there, from its input on standard input; with style, an HTML page on
# standard input comes out as one line per element with the computed values of the properties asked
# for; usage errors exit 2.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
if [ ! -x "$tool" ]; then
  echo "FAIL: no orlix-tool at $tool"
  exit 1
fi
python3 - "$tool" "$root/tests/orlix/dom/trees.dat" <<'PY' || exit 1
import subprocess, sys
tool, path = sys.argv[1], sys.argv[2]
cases, name, section, lines = [], None, None, {}
def finish():
    if name is not None:
        cases.append((name, "\n".join(lines.get("#data", [])), "".join(l + "\n" for l in lines.get("#document", []))))
for raw in open(path, encoding="utf-8").read().split("\n"):
    if raw.startswith("#") and raw.split(" ")[0] in ("#name", "#data", "#document"):
        section = raw
        if raw == "#name":
            finish()
            name, lines = None, {}
        continue
    if section == "#name" and name is None:
        name = raw
    elif section in ("#data", "#document") and not (section == "#document" and raw == ""):
        lines.setdefault(section, []).append(raw)
finish()
failures = 0
for name, data, expected in cases:
    got = subprocess.run([tool, "parse"], input=data.encode(), capture_output=True)
    if got.returncode != 0 or got.stdout.decode() != expected:
        failures += 1
        print("FAIL: %s\n--- expected\n%s--- got (exit %d)\n%s" % (name, expected, got.returncode, got.stdout.decode()))
print("%d trees, %d failures" % (len(cases), failures))
sys.exit(1 if failures or not cases else 0)
PY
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
for args in "" "style"; do
  # shellcheck disable=SC2086
  "$tool" $args >/dev/null 2>&1 </dev/null
  rc=$?
  if [ "$rc" -ne 2 ]; then
    echo "FAIL: orlix-tool $args without its arguments exits $rc, expected 2"
    exit 1
  fi
done
exit 0
