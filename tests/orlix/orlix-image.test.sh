#!/usr/bin/env bash
# Black-box test of `orlix-tool image FILE --out-dir DIR`: an animated GIF made by gifsicle comes
# out as one PNG per composed frame, equal to ImageMagick's coalesced frames, with frames.txt
# giving the loop count and the delays after the 20 ms floor; a still PNG is one frame; a lossy
# WebP with alpha equals dwebp's decode; a damaged or cut file gives one line on standard error,
# exit 2 and no files (the toolkit's PNG reader may add its own complaint). The tool reads a file as a page does, so it refuses what a page refuses: a
# PNG whose header checksum is wrong.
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

"$magick" -seed 6 -size 45x33 plasma:fractal -alpha set -channel A -fx 'i/w' +channel l.png &&
  cwebp -quiet -q 70 l.png -o lossy.webp && dwebp -quiet lossy.webp -pam -o lossy.pam ||
  fail "cannot make the lossy WebP"
"$tool" image lossy.webp --out-dir lossy || fail "decoding lossy.webp"
diff="$("$compare" -metric AE lossy/frame-000.png lossy.pam null: 2>&1)"
[ "$diff" = 0 ] || fail "the lossy WebP differs from dwebp's decode in $diff pixels"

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
echo "orlix-tool image: 4 files decoded, 4 refused"
