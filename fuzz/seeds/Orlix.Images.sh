#!/usr/bin/env bash
# Seeds for Orlix.Images: zlib streams (mode bytes 0 and 1) and small images made by Qt's own
# writers (mode byte 2), written into the corpus folder given as $1.
set -euo pipefail
out="$1"
mkdir -p "$out"
python3 - "$out" <<'PY'
import sys, zlib, os
out = sys.argv[1]
plain = bytes((i * 7) & 0xFF for i in range(3000))
open(os.path.join(out, "zlib-unknown"), "wb").write(b"\x00" + zlib.compress(plain))
open(os.path.join(out, "zlib-known"), "wb").write(b"\x01\x00\xbb" + zlib.compress(plain))
# A 2 x 2 RGBA PNG, written by hand from its chunks.
import struct
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
raw = b"".join(b"\x00" + bytes([255, 0, 0, 255, 0, 255, 0, 128]) for _ in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(os.path.join(out, "png"), "wb").write(b"\x02" + png)
# A 2 x 1 16-bit RGB PNG with a transparent colour: the engine's decoder, not the toolkit's, reads it.
raw = b"\x00" + bytes([0x10, 0x10, 0x20, 0x20, 0x30, 0x30, 0xFF, 0xFF, 0, 0, 0, 0])
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 16, 2, 0, 0, 0)) + \
      chunk(b"tRNS", bytes([0x10, 0x10, 0x20, 0x20, 0x30, 0x30])) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(os.path.join(out, "png-keyed16"), "wb").write(b"\x02" + png)
# A 2 x 2 32-bit BMP.
pixels = bytes([0, 0, 255, 255] * 4)
bmp = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + \
      struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 32, 0, len(pixels), 2835, 2835, 0, 0) + pixels
open(os.path.join(out, "bmp"), "wb").write(b"\x02" + bmp)
# A GIF header and a PPM, for the other readers.
open(os.path.join(out, "gif"), "wb").write(b"\x02GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x84Q\x00;")
open(os.path.join(out, "ppm"), "wb").write(b"\x02P6 2 2 255\n" + bytes([255, 0, 0] * 4))
PY
