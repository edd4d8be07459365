#!/usr/bin/env bash
# Black-box test of `orlix-tool`: with parse, every tree of tests/orlix/dom/trees.dat must come out
# of the tool exactly as written there, from its input on standard input; with style, an HTML page on
# standard input comes out as one line per element with the computed values of the properties asked
# for; with svg, an SVG file becomes an RGBA PNG of its own size (or the size asked) on a
# transparent background, and damaged input gives one line on standard error and exit 2; with
# render, background images tile as in the view; pictures that draw themselves or each other are
# each drawn once; usage errors exit 2.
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
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch"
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
