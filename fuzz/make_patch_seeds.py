#!/usr/bin/env python3
"""Writes the seeds of fuzz_ppf and fuzz_bps: a few patches of each format
against the fixed original of fuzz/patch_fuzz.h, each of them using every
field and action, and an input that is split into two images.

    fuzz/make_patch_seeds.py DIRECTORY   (writes DIRECTORY/ppf and DIRECTORY/bps)
"""
import struct
import sys
import zlib
from pathlib import Path

ORIGINAL = bytes((i * 131 + (i >> 7)) & 0xFF for i in range(40000))


def ppf(records, undo, block=True, diz=b""):
    head = b"PPF30" + b"\x02" + b"seed".ljust(50, b" ") + bytes([0, int(block), int(undo), 0])
    if block:
        head += ORIGINAL[0x9320:0x9320 + 1024]
    for offset, data in records:
        head += struct.pack("<QB", offset, len(data)) + data
        if undo:
            head += ORIGINAL[offset:offset + len(data)]
    if diz:
        head += b"@BEGIN_FILE_ID.DIZ" + diz + b"@END_FILE_ID.DIZ" + struct.pack("<H", len(diz))
    return head


def number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def signed(delta):
    return number(abs(delta) << 1 | (1 if delta < 0 else 0))


def bps(target_size, actions, target):
    body = b"BPS1" + number(len(ORIGINAL)) + number(target_size) + number(4) + b"meta" + actions
    body += struct.pack("<II", zlib.crc32(ORIGINAL), zlib.crc32(target))
    return body + struct.pack("<I", zlib.crc32(body))


def main():
    root = Path(sys.argv[1])
    (root / "ppf").mkdir(parents=True, exist_ok=True)
    (root / "bps").mkdir(parents=True, exist_ok=True)
    (root / "ppf" / "records_undo").write_bytes(ppf([(0, b"AB"), (39990, b"end"), (100, b"x" * 255)], True))
    (root / "ppf" / "file_id").write_bytes(ppf([(7, b"Q")], False, block=False, diz=b"a seed"))
    (root / "ppf" / "split").write_bytes(bytes(range(64)) + bytes(range(1, 65)))
    # SourceRead 100, TargetRead "new", SourceCopy 50 from 1000, TargetCopy 20 from 0.
    target = ORIGINAL[:100] + b"new" + ORIGINAL[1000:1050] + ORIGINAL[:20]
    actions = (number((100 - 1) << 2 | 0) + number((3 - 1) << 2 | 1) + b"new" +
               number((50 - 1) << 2 | 2) + signed(1000) + number((20 - 1) << 2 | 3) + signed(0))
    (root / "bps" / "each_action").write_bytes(bps(len(target), actions, target))
    (root / "bps" / "split").write_bytes(bytes(range(40)) + bytes(range(10, 60)))


if __name__ == "__main__":
    main()
