#!/usr/bin/env bash
# Black-box test of `orlix-tool`: with parse, every tree of tests/orlix/dom/trees.dat must come out
# of the tool exactly as written there, from its input on standard input; with style, an HTML page on
# standard input comes out as one line per element with the computed values of the properties asked
# for; with svg, an SVG file becomes an RGBA PNG of its own size (or the size asked) on a
# transparent background, and damaged input gives one line on standard error and exit 2; with
# render, background images tile as in the view; pictures that draw themselves or each other are
# each drawn once; batch gives, in one start, the outputs and exit codes of runs of their own;
# usage errors exit 2.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
if [ ! -x "$tool" ]; then
  echo "FAIL: no orlix-tool at $tool"
  exit 1
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch"
# The trees are parsed in one start of the tool (orlix-tool batch); each from a file of its own.
python3 - "$tool" "$root/tests/orlix/dom/trees.dat" "$scratch" <<'PY' || exit 1
import os, subprocess, sys
tool, path, work = sys.argv[1], sys.argv[2], sys.argv[3]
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
runs = []
for i, (name, data, expected) in enumerate(cases):
    base = os.path.join(work, "tree-%d" % i)
    open(base + ".html", "wb").write(data.encode())
    runs.append("%s.html\t%s.out\t\tparse\n" % (base, base))
open(os.path.join(work, "trees.list"), "w").write("".join(runs))
batch = subprocess.run([tool, "batch", os.path.join(work, "trees.list")], capture_output=True)
codes = batch.stdout.decode().split()
if len(codes) != len(cases):
    print("FAIL: orlix-tool batch made %d of %d runs (exit %d): %s" % (len(codes), len(cases), batch.returncode, batch.stderr.decode()))
failures = 0
for i, (name, data, expected) in enumerate(cases):
    code = codes[i] if i < len(codes) else "none"
    got = open(os.path.join(work, "tree-%d.out" % i), "rb").read().decode() if code != "none" else ""
    if code != "0" or got != expected:
        failures += 1
        print("FAIL: %s\n--- expected\n%s--- got (exit %s)\n%s" % (name, expected, code, got))
print("%d trees, %d failures" % (len(cases), failures))
sys.exit(1 if failures or not cases else 0)
PY
printf '%s' "<!doctype html><div class=c style='margin-left: 2em; font-size: 20px'><span>x</span></div>" >"$scratch/style.html"
"$tool" style display,margin-left,font-size <"$scratch/style.html" >"$scratch/style.out"
got=$(cat "$scratch/style.out")
expected='html display: block; margin-left: 0px; font-size: 16px;
  head display: none; margin-left: 0px; font-size: 16px;
  body display: block; margin-left: 8px; font-size: 16px;
    div.c display: block; margin-left: 40px; font-size: 20px;
      span display: inline; margin-left: 0px; font-size: 20px;'
if [ "$got" != "$expected" ]; then
  printf 'FAIL: orlix-tool style printed\n%s\n--- expected\n%s\n' "$got" "$expected"
  exit 1
fi
printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect x="10" width="10" height="10" fill="#f00"/></svg>' >"$scratch/a.svg"
"$tool" svg "$scratch/a.svg" --out "$scratch/a.png" || { echo "FAIL: orlix-tool svg exits $?"; exit 1; }
"$tool" svg "$scratch/a.svg" --out "$scratch/b.png" --height 20 || { echo "FAIL: orlix-tool svg --height exits $?"; exit 1; }
python3 - "$scratch/a.png" "$scratch/b.png" <<'PY' || exit 1
import struct, sys, zlib
def read(path):
    data = open(path, "rb").read()
    w, h, depth, kind = struct.unpack(">IIBB", data[16:26])
    idat, at = b"", 8
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        if tag == b"IDAT":
            idat += data[at + 8:at + 8 + n]
        at += 12 + n
    raw = zlib.decompress(idat)
    kind_of_filter, row = raw[0], bytearray(raw[1:1 + w * 4])  # the first row: no row above it
    for i in range(4, len(row)):
        left = row[i - 4]
        row[i] = (row[i] + {0: 0, 1: left, 2: 0, 3: left // 2, 4: left}[kind_of_filter]) & 0xFF
    return w, h, depth, kind, bytes(row)
w, h, depth, kind, row = read(sys.argv[1])
if (w, h, depth, kind) != (20, 10, 8, 6) or row[0:4] != b"\0\0\0\0" or row[-4:] != b"\xff\0\0\xff":
    sys.exit("FAIL: orlix-tool svg wrote %dx%d depth %d kind %d, first row %r" % (w, h, depth, kind, row))
if read(sys.argv[2])[0:2] != (40, 20):
    sys.exit("FAIL: orlix-tool svg --height 20 did not keep the proportions")
PY
printf 'not a picture' >"$scratch/bad.svg"
err=$("$tool" svg "$scratch/bad.svg" --out "$scratch/bad.png" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -ne 2 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || [ -e "$scratch/bad.png" ]; then
  printf 'FAIL: damaged SVG gave exit %d and\n%s\n' "$rc" "$err"
  exit 1
fi
# batch: the same bytes and exit codes as the runs of their own above, in one start; a malformed
# line ends it with exit 2 after the runs before it.
{
  printf '%s\t%s\t\tstyle\tdisplay,margin-left,font-size\n' "$scratch/style.html" "$scratch/batch-style.out"
  printf '\t\t\tsvg\t%s\t--out\t%s\t--height\t20\n' "$scratch/a.svg" "$scratch/batch-b.png"
  printf '\t\t%s\tsvg\t%s\t--out\t%s\n' "$scratch/batch-bad.err" "$scratch/bad.svg" "$scratch/bad.png"
  printf 'style\n'
} >"$scratch/batch.list"
codes="$("$tool" batch "$scratch/batch.list" 2>/dev/null | tr '\n' ' ')"
rc="${PIPESTATUS[0]}"
if [ "$codes" != "0 0 2 " ] || [ "$rc" -ne 2 ] || ! cmp -s "$scratch/style.out" "$scratch/batch-style.out" ||
  ! cmp -s "$scratch/b.png" "$scratch/batch-b.png" || [ "$(cat "$scratch/batch-bad.err")" != "$err" ] ||
  [ -e "$scratch/bad.png" ]; then
  printf 'FAIL: orlix-tool batch gave exit codes %s and exit %d, or outputs unlike the runs of their own\n' "$codes" "$rc"
  exit 1
fi
# render: a background image repeats across and down (third tile blue in its left half, white in
# its right half), repeat-x keeps one row, and the image is as tall as the page.
if command -v convert >/dev/null; then
  convert -size 4x10 xc:'#0000ff' -background white -extent 10x10 "$scratch/tile.png"
  printf '%s' "<!doctype html><body style='margin:0'><div style='width:60px;height:40px;background:url(tile.png)'></div>" \
    "<div style='width:60px;height:40px;background:url(tile.png) repeat-x'></div></body>" >"$scratch/tiles.html"
  "$tool" render "$scratch/tiles.html" --width 80 --out "$scratch/tiles.png" || { echo "FAIL: orlix-tool render exits $?"; exit 1; }
  got=$(convert "$scratch/tiles.png" -format '%w %h %[pixel:p{21,21}] %[pixel:p{26,21}] %[pixel:p{21,55}] %[pixel:p{70,21}]' info:)
  expected='80 80 srgba(0,0,255,1) srgba(255,255,255,1) srgba(255,255,255,1) srgba(255,255,255,1)'
  if [ "$got" != "$expected" ]; then
    echo "FAIL: orlix-tool render of tiled backgrounds gave \"$got\", expected \"$expected\""
    exit 1
  fi
fi
# render of a page ten million pixels tall: a picture of the page's first 30000 rows, and a line on
# standard error that says so.
printf '%s' "<!doctype html><body style='margin:0'><div style='height:10000000px;background:red'></div>" \
  >"$scratch/tall.html"
"$tool" render "$scratch/tall.html" --width 20 --out "$scratch/tall.png" 2>"$scratch/tall.err" ||
  { echo "FAIL: orlix-tool render of a tall page exits $?"; exit 1; }
if ! grep -qx "orlix-tool: the page is 10000000 pixels tall; the picture holds its first 30000" "$scratch/tall.err"; then
  echo "FAIL: orlix-tool render of a tall page said \"$(cat "$scratch/tall.err")\""
  exit 1
fi
# (ImageMagick's limits refuse a picture that tall: the size is read from the PNG header.)
got=$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print(*struct.unpack(">II", d[16:24]))' \
  "$scratch/tall.png")
if [ "$got" != "20 30000" ]; then
  echo "FAIL: orlix-tool render of a tall page gave a picture of \"$got\""
  exit 1
fi
# Wider than 2,236 px, 30000 rows are more pixels than a picture may have: the picture holds the
# rows that fit at that width (67108864 / 3000 = 22369), and the line says so.
"$tool" render "$scratch/tall.html" --width 3000 --out "$scratch/wide.png" 2>"$scratch/wide.err" ||
  { echo "FAIL: orlix-tool render of a tall wide page exits $? ($(cat "$scratch/wide.err"))"; exit 1; }
if ! grep -qx "orlix-tool: the page is 10000000 pixels tall; the picture holds its first 22369" "$scratch/wide.err"; then
  echo "FAIL: orlix-tool render of a tall wide page said \"$(cat "$scratch/wide.err")\""
  exit 1
fi
got=$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print(*struct.unpack(">II", d[16:24]))' \
  "$scratch/wide.png")
if [ "$got" != "3000 22369" ]; then
  echo "FAIL: orlix-tool render of a tall wide page gave a picture of \"$got\""
  exit 1
fi
rm -f "$scratch/wide.png"
# Pictures that draw themselves or each other (tests/orlix/svg/cycles): svg and render end, and
# each picture is drawn once (ping green, pong inside it blue, ping inside pong not drawn).
cycles="$root/tests/orlix/svg/cycles"
for name in self ping; do
  "$tool" svg "$cycles/$name.svg" --out "$scratch/$name.png" || { echo "FAIL: orlix-tool svg $name.svg exits $?"; exit 1; }
done
(cd "$cycles" && "$tool" render page.html --width 40 --out "$scratch/page.png") ||
  { echo "FAIL: orlix-tool render of a page with picture cycles exits $?"; exit 1; }
if command -v convert >/dev/null; then
  got=$(convert "$scratch/ping.png" -format '%[pixel:p{5,20}] %[pixel:p{15,20}] %[pixel:p{22,20}]' info:)
  expected='srgba(0,255,0,1) srgba(0,0,255,1) srgba(0,0,0,0)'
  if [ "$got" != "$expected" ]; then
    echo "FAIL: orlix-tool svg of ping.svg gave \"$got\", expected \"$expected\""
    exit 1
  fi
  got=$(convert "$scratch/page.png" -format '%h %[pixel:p{15,20}] %[pixel:p{22,20}] %[pixel:p{10,60}] %[pixel:p{30,60}]' info:)
  expected='80 srgba(0,0,255,1) srgba(255,255,255,1) srgba(255,0,0,1) srgba(255,255,255,1)'
  if [ "$got" != "$expected" ]; then
    echo "FAIL: orlix-tool render of page.html gave \"$got\", expected \"$expected\""
    exit 1
  fi
fi
for args in "" "style" "svg" "paint"; do
  # shellcheck disable=SC2086
  "$tool" $args >/dev/null 2>&1 </dev/null
  rc=$?
  if [ "$rc" -ne 2 ]; then
    echo "FAIL: orlix-tool $args without its arguments exits $rc, expected 2"
    exit 1
  fi
done
# paint: an SVG picture is not a page, and says so.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>' >"$scratch/picture.svg"
"$tool" paint "$scratch/picture.svg" --width 40 >/dev/null 2>"$scratch/err"
rc=$?
if [ "$rc" -ne 1 ] || ! grep -q "is not an HTML page" "$scratch/err"; then
  echo "FAIL: orlix-tool paint of an SVG picture exits $rc: $(cat "$scratch/err")"
  exit 1
fi
exit 0
