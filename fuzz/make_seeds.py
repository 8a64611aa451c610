#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets.

  make_seeds.py OUT_DIR [CORPUS_DIR]

OUT_DIR/decode gets hand-made streams that use every kind of code (also kept
in fuzz/seeds/decode); OUT_DIR/lists saved scans and budgets files (also kept
in fuzz/seeds/lists); OUT_DIR/large gets descriptions of large inputs (also
kept in fuzz/seeds/large; fuzz_large.cpp says how they read);
OUT_DIR/scan gets images for the scan (also kept in fuzz/seeds/scan);
OUT_DIR/roundtrip, OUT_DIR/differential and OUT_DIR/smallest get small pieces
of the sample files, when CORPUS_DIR is there, and generated data.
fuzz_disc's seeds are disc images, written by make_disc_seeds (built beside
the fuzz targets) with the tests' own image builder.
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


def step(kind, a, b, c):
    return bytes([kind, a]) + b.to_bytes(2, "little") + c.to_bytes(2, "little")


def header(pad=None, slice_check=False, windows=0, start=0):
    flags = (1 | pad << 1) if pad is not None else 0
    flags |= (0x88 if slice_check else 0) | windows << 4
    return bytes([flags]) + start.to_bytes(2, "little")


RUN, PERIOD, RANDOM, COPY, SEQUENCE, DAMAGE = range(6)


def large():
    """Descriptions of inputs up to the format's limit for fuzz_large."""
    yield "limit_zeros", header(pad=0, windows=3)
    yield "limit_random", header(pad=2, windows=2, start=40000)
    yield "limit_period_65537", header(pad=1, slice_check=True, windows=4, start=30000) + \
        step(RANDOM, 0, 0xFFFF, 1)
    yield "limit_period_4097", header(pad=3, windows=5, start=100) + \
        step(RANDOM, 1, 5000, 0) + step(DAMAGE, 9, 0x1234, 0x5678)
    yield "periods_near_4096", header(slice_check=True, windows=6, start=1000) + \
        step(PERIOD, 1, 0x7F, 40000) + step(DAMAGE, 15, 3, 77) + \
        step(PERIOD, 5, 7, 20000) + step(PERIOD, 1, 0x80, 30000)
    yield "periods_near_65536", header(slice_check=True, windows=7, start=20000) + \
        step(PERIOD, 2, 0x05, 65535) + step(PERIOD, 6, 11, 50000) + \
        step(COPY, 4, 0x8001, 40000) + step(DAMAGE, 3, 0xBEEF, 0x0101)
    yield "mixed", header(slice_check=True, windows=5, start=5000) + \
        step(RUN, 0x41, 5000, 0) + step(RANDOM, 0, 3000, 0x4000) + \
        step(SEQUENCE, 3, 0x110, 2000) + step(PERIOD, 7, 2, 3000) + \
        step(COPY, 1, 0, 1000) + step(RANDOM, 2, 60000, 0x8002) + \
        step(PERIOD, 0, 3, 60000) + step(RUN, 0, 0xFFFF, 0x20)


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


def lists():
    """Saved scans and budgets files, as velkit and scripts write them."""
    yield "scan_line", (b'{"type": "file", "file": "disc.img", "state": "scanned", "streams": '
                        b'[{"offset": 2048, "stream_bytes": 900, "output_bytes": 3000}]}\n'
                        b'{"type": "total", "files": 1}\n')
    yield "scan_bytes", (b'{"file": "\\ufffd.img", "file_name_bytes": "\\u0082\\u00a0.img", '
                         b'"streams": [{"offset": 0}]}')
    yield "scan_list", b'[\n  {\n    "file": "a\\u00e9\\n",\n    "streams": [\n      {"offset": 1}\n    ]\n  }\n]\n'
    yield "scan_values", b'1 "x" [true, null, -2.5e3] {"file": "a", "streams": []}'
    yield "budgets", b"# slots\n2048 a.bin\n0x800\tb c.bin\r\n4K d\n"


def scan_images():
    """Images for fuzz_scan (an alignment byte, a min_size byte, the image):
    the shapes that made every offset a candidate walked to the end, and
    streams inside random bytes."""
    rng = random.Random(2)
    head = bytes([0, 64])  # align 1, min_size 64
    yield "markers", head + b"\x01" * 3000 + b"\xff"
    yield "byte_runs", head + b"\x01" + b"\xf1\xff\x01" * 1000 + b"\xff"
    yield "byte_runs_no_end", head + b"\x01" + b"\xf1\xff\x01" * 1000
    yield "markers_align_2", bytes([3, 1]) + b"\x01" * 2000 + b"\xff"
    filler = bytes(rng.randrange(256) for _ in range(1500))
    stream = b"\x01\xf1\x40\x07\x04\x10\x20\x30\x40\x50\xfd\x03\x10\xff"
    yield "stream_in_random", head + filler + stream + filler[:700] + stream


def write(directory, items):
    os.makedirs(directory, exist_ok=True)
    for name, data in items:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    out = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else None
    write(os.path.join(out, "decode"), streams())
    write(os.path.join(out, "large"), large())
    write(os.path.join(out, "lists"), lists())
    write(os.path.join(out, "scan"), scan_images())
    plain = list(pieces(corpus)) + list(generated())
    write(os.path.join(out, "roundtrip"), plain)
    write(os.path.join(out, "differential"), plain)
    write(os.path.join(out, "smallest"), plain)


if __name__ == "__main__":
    main()
