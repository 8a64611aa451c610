#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets.

  make_seeds.py OUT_DIR [CORPUS_DIR]

OUT_DIR/decode gets hand-made streams that use every kind of code (also kept
in fuzz/seeds/decode); OUT_DIR/roundtrip, OUT_DIR/differential and
OUT_DIR/best get small pieces of the sample files, when CORPUS_DIR is there,
and generated data.
"""
import os
import random
import sys


def streams():
    """A stream for each code kind, and a few damaged ones."""
    lit = bytes([0x03, 0x10, 0x20, 0x30, 0x40])
    codes = {
        "literal": lit,
        "nibble_run": bytes([0xF0, 0x2F]),
        "byte_run": bytes([0xF1, 0x05, 0x41]),
        "nibble_pair_run": bytes([0xF2, 0x03, 0x21]),
        "pair_run": bytes([0xF3, 0x02, 0x10, 0x20]),
        "triple_run": bytes([0xF4, 0x01, 0x01, 0x02, 0x03]),
        "fix1": bytes([0xF5, 0x00, 0xAA, 1, 2, 3, 4]),
        "fix2": bytes([0xF6, 0x00, 0xAA, 0xBB, 1, 2, 3]),
        "fix3": bytes([0xF7, 0x00, 0xAA, 0xBB, 0xCC, 1, 2]),
        "byte_up": bytes([0xF8, 0x03, 0xFE]),
        "byte_down": bytes([0xF9, 0x03, 0x01]),
        "byte_step": bytes([0xFA, 0x02, 0x10, 0x11]),
        "word_step": bytes([0xFB, 0x01, 0xFF, 0x00, 0x01]),
        "copy_far": lit + bytes([0xFC, 0x03, 0x30]),
        "copy_long": lit + bytes([0xFD, 0x03, 0x10]),
        "copy_stride8": bytes([0x07]) + bytes(range(8)) + bytes([0xFE, 0x05]),
    }
    for name, body in codes.items():
        yield name, b"\x01" + body + b"\xFF"
    yield "all_codes", b"\x01" + b"".join(codes.values()) + b"\xFF"
    yield "cut_code", b"\x01\xF1\x05"
    yield "trailing", b"\x01\x00\x41\xFF\x00"
    yield "bad_reference", b"\x01\xFC\x00\x00\xFF"


def pieces(corpus):
    """Small pieces from the start and the middle of each sample file."""
    if not corpus or not os.path.isdir(corpus):
        return
    for name in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, name)
        if not os.path.isfile(path) or name.endswith((".tsv", ".md")) or name == "SHA256SUMS":
            continue
        data = open(path, "rb").read()
        for offset in (0, len(data) // 2):
            yield "%s_%d" % (name, offset), data[offset:offset + 2048]


def generated():
    rng = random.Random(1)
    yield "zeros", bytes(600)
    yield "ramp", bytes(i & 0xFF for i in range(600))
    yield "words", b"".join((0x1234 + 3 * i).to_bytes(2, "little") for i in range(300))
    yield "nibbles", bytes(rng.randrange(16) for _ in range(600))
    yield "records", b"".join(bytes([0xAA, 0xBB, i & 0xFF]) for i in range(200))
    block = bytes(rng.randrange(256) for _ in range(257))
    yield "repeated_block", block * 4


def write(directory, items):
    os.makedirs(directory, exist_ok=True)
    for name, data in items:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    out = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else None
    write(os.path.join(out, "decode"), streams())
    plain = list(pieces(corpus)) + list(generated())
    write(os.path.join(out, "roundtrip"), plain)
    write(os.path.join(out, "differential"), plain)
    write(os.path.join(out, "best"), plain)


if __name__ == "__main__":
    main()
