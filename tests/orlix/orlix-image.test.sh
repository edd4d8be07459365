#!/usr/bin/env bash
# Black-box test of `orlix-tool image FILE --out-dir DIR`: an animated GIF made by gifsicle comes
# out as one PNG per composed frame, equal to ImageMagick's coalesced frames, with frames.txt
# giving the loop count and the delays after the 20 ms floor; a still PNG is one frame; a lossy
# WebP with alpha equals dwebp's decode; 16-bit PNG files with a transparent colour equal
# ImageMagick's reading, in the tool and on a page; a damaged or cut file, or one that declares
# more pixels than an image may have, gives one line on standard error, exit 2 and no files (the
# toolkit's PNG reader may add its own complaint). The tool reads a file as a page does, so it
# refuses what a page refuses: a PNG whose header checksum is wrong.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
compare=compare; command -v compare-im6.q16 >/dev/null && compare=compare-im6.q16
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$tool" ] || fail "no orlix-tool at $tool"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

"$magick" -seed 5 -size 41x29 plasma:fractal -colors 32 a.gif &&
  "$magick" -size 13x11 xc:none -fill '#c03080' -draw 'circle 6,5 6,1' b.gif &&
  gifsicle --loopcount=4 --delay 0 a.gif --delay 1 --disposal background -p 9,7 b.gif --delay 25 -p 20,10 b.gif \
    > anim.gif 2>/dev/null || fail "cannot make the GIF"
"$tool" image anim.gif --out-dir out || fail "decoding anim.gif"
printf 'loops 4\n0 20\n1 20\n2 250\n' | cmp -s - out/frames.txt || fail "frames.txt: $(cat out/frames.txt)"
"$magick" anim.gif -coalesce ref-%d.png || fail "coalescing"
for i in 0 1 2; do
  [ -f "out/frame-00$i.png" ] || fail "no frame $i"
  diff="$("$compare" -metric AE "out/frame-00$i.png" "ref-$i.png" null: 2>&1)"
  [ "$diff" = 0 ] || fail "frame $i differs from ImageMagick's in $diff pixels"
done
[ ! -e out/frame-003.png ] || fail "a fourth frame"

"$magick" -size 7x5 gradient:red-blue still.png && "$tool" image still.png --out-dir still || fail "still PNG"
printf 'loops 0\n0 0\n' | cmp -s - still/frames.txt || fail "still frames.txt: $(cat still/frames.txt)"
# Opaque frames are written as RGB, with a filter chosen per row: the same pixels.
"$magick" -seed 7 -size 97x61 plasma:fractal -depth 8 opaque.png && "$tool" image opaque.png --out-dir opaque ||
  fail "opaque PNG"
diff="$("$compare" -metric AE opaque/frame-000.png opaque.png null: 2>&1)"
[ "$diff" = 0 ] || fail "opaque.png comes out different in $diff pixels"
# A photograph above text above flat colour, opaque and with alpha: the writer deflates the bands
# of each its own way, and the pixels stay the same.
"$magick" \( -seed 8 -size 400x200 plasma:fractal -blur 0x2 \) \
  \( -size 400x200 -pointsize 11 caption:"$(printf 'trim %s blocks of disk %s; ' $(seq 1 80))" \) \
  \( -size 400x200 xc:'#3060c0' \) -append +repage -depth 8 mixed.png &&
  "$magick" mixed.png -alpha set -channel A -fx 'i/w' +channel mixed-alpha.png || fail "cannot make the mixed pictures"
for f in mixed mixed-alpha; do
  "$tool" image "$f.png" --out-dir "$f" || fail "$f.png"
  diff="$("$compare" -metric AE "$f/frame-000.png" "$f.png" null: 2>&1)"
  [ "$diff" = 0 ] || fail "$f.png comes out different in $diff pixels"
done

"$magick" -seed 6 -size 45x33 plasma:fractal -alpha set -channel A -fx 'i/w' +channel l.png &&
  cwebp -quiet -q 70 l.png -o lossy.webp && dwebp -quiet lossy.webp -pam -o lossy.pam ||
  fail "cannot make the lossy WebP"
"$tool" image lossy.webp --out-dir lossy || fail "decoding lossy.webp"
diff="$("$compare" -metric AE lossy/frame-000.png lossy.pam null: 2>&1)"
[ "$diff" = 0 ] || fail "the lossy WebP differs from dwebp's decode in $diff pixels"

# 16-bit samples with a transparent colour (tRNS), RGB and grey: pixel 0 is that colour, pixel 1
# opaque. The toolkit's reader gets the RGB file wrong (the engine's decoder reads it), the grey one
# right; the tool, a page showing each on green and an SVG picture holding it give ImageMagick's
# pixels.
# keyed NAME OPAQUE KEY WANT [OPTIONS...]: NAME.png of the colours OPAQUE and KEY (transparent);
# WANT is the page's first two pixels as hex RGB.
keyed() {
  local name="$1" opaque="$2" key="$3" want="$4" diff shown
  shift 4
  "$magick" -size 2x1 "xc:$opaque" -fill "$key" -draw 'point 0,0' -transparent "$key" "$@" \
    -define png:bit-depth=16 "$name.png" || fail "cannot make $name.png"
  "$tool" image "$name.png" --out-dir "$name" || fail "decoding $name.png"
  diff="$("$compare" -metric AE "$name/frame-000.png" "$name.png" null: 2>&1)"
  [ "$diff" = 0 ] || fail "$name.png comes out different in $diff pixels"
  printf '<html style="margin:0;background:#00ff00"><body style="margin:0"><img style="display:block" src="%s">' \
    "$name.png" >"$name.html"
  "$tool" render "$name.html" --width 20 --out "$name-page.png" || fail "rendering $name.html"
  shown="$("$magick" "$name-page.png" -crop 2x1+0+0 -depth 8 rgb:- | od -An -tx1 | tr -d ' \n')"
  [ "$shown" = "$want" ] || fail "a page shows $name.png as $shown, not $want"
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1"><image href="%s" width="2" height="1"/></svg>' \
    "$name.png" >"$name.svg"
  "$tool" svg "$name.svg" --out "$name-svg.png" || fail "rendering $name.svg"
  shown="$("$magick" "$name-svg.png" -background '#00ff00' -flatten -depth 8 rgb:- | od -An -tx1 | tr -d ' \n')"
  [ "$shown" = "$want" ] || fail "an SVG picture shows $name.png as $shown, not $want"
}
keyed keyed-rgb red '#102030' 00ff00ff0000 -define png:color-type=2
keyed keyed-grey '#808080' '#303030' 00ff00808080 -colorspace Gray -define png:color-type=0

# Declared sizes above the 67,108,864 pixels an image may have, over the data of a small picture:
# a lossless WebP of one colour (colour indexing narrows its coded width eightfold) said to be
# 16384 x 16384, and a PNG said to be 9000 x 9000. Refused at once, as too large.
"$magick" -size 16x16 xc:'#3060c0' flat.png && cwebp -quiet -lossless flat.png -o flat.webp ||
  fail "cannot make the lossless WebP"
python3 - <<'PY' || fail "cannot enlarge the headers"
import struct, zlib
b = bytearray(open("flat.webp", "rb").read())
assert b[12:16] == b"VP8L" and b[20] == 0x2F
bits = struct.unpack_from("<I", b, 21)[0] & ~((1 << 28) - 1)
struct.pack_into("<I", b, 21, bits | 16383 | 16383 << 14)
open("huge.webp", "wb").write(b)
p = bytearray(open("flat.png", "rb").read())
struct.pack_into(">II", p, 16, 9000, 9000)
struct.pack_into(">I", p, 29, zlib.crc32(bytes(p[12:29])))
open("huge.png", "wb").write(p)
PY
for f in huge.webp huge.png; do
  "$tool" image "$f" --out-dir "out-$f" 2>err.txt
  rc=$?
  [ "$rc" = 2 ] || fail "$f: exit $rc"
  [ "$(wc -l <err.txt)" = 1 ] && grep -q "^orlix-tool: \"$f\" is [0-9]* x [0-9]* pixels, more than the 67108864 an image may have$" err.txt ||
    fail "$f: stderr $(cat err.txt)"
  [ ! -e "out-$f" ] || fail "$f: wrote $(ls "out-$f")"
done

printf 'GIF89a\x05\x00' > bad.gif
head -c 200 lossy.webp > cut.webp
# The IHDR chunk's CRC (bytes 29 to 32 of the file) turned over.
python3 -c 'import sys; b = bytearray(open("still.png", "rb").read()); b[29:33] = bytes(x ^ 0xFF for x in b[29:33]); open("badcrc.png", "wb").write(b)' ||
  fail "cannot make the PNG with a bad checksum"
for f in bad.gif cut.webp badcrc.png missing.gif; do
  "$tool" image "$f" --out-dir "bad-$f" 2> err.txt
  rc=$?
  [ "$rc" = 2 ] || fail "$f: exit $rc"
  [ "$(grep -c '^orlix-tool: ' err.txt)" = 1 ] && ! grep -v '^orlix-tool: \|^libpng error: ' err.txt ||
    fail "$f: stderr $(cat err.txt)"
  [ ! -e "bad-$f" ] || fail "$f: wrote $(ls "bad-$f")"
done
echo "orlix-tool image: 8 files decoded, 6 refused"
