"""Writes an indexed PNG whose scanlines use the five PNG filters in turn
(row y: filter y % 5), for the picture tests' reader, and checks through
Pillow that it holds the pixels it was given. A fixture made with Python's
own zlib, apart from the library under test.
  filtered_png.py OUT.png WIDTH HEIGHT DEPTH PALETTE_HEX INDICES_HEX
Status 3 when Pillow is missing."""
import struct
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    sys.exit(3)

out, width, height, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
palette = bytes.fromhex(sys.argv[5])
indices = bytes.fromhex(sys.argv[6])


def packed(row):
    bits = 0
    count = 0
    line = bytearray()
    for index in row:
        bits = bits << depth | index
        count += depth
        if count == 8:
            line.append(bits)
            bits = count = 0
    if count:
        line.append(bits << (8 - count))
    return bytes(line)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


data = bytearray()
previous = bytes((width * depth + 7) // 8)
for y in range(height):
    line = packed(indices[y * width:(y + 1) * width])
    kind = y % 5
    filtered = bytearray()
    for i, x in enumerate(line):
        a = line[i - 1] if i else 0
        b = previous[i]
        c = previous[i - 1] if i else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        filtered.append((x - predictor) & 0xFF)
    data += bytes([kind]) + filtered
    previous = line


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
png += chunk(b"PLTE", palette) + chunk(b"IDAT", zlib.compress(bytes(data))) + chunk(b"IEND", b"")
open(out, "wb").write(png)
if list(Image.open(out).getdata()) != list(indices):
    sys.exit("Pillow reads other pixels from the fixture")
