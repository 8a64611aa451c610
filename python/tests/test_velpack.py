"""Tests of the velpack module, against the installed package.

Written for unittest, which pytest runs as well (see run.py). Two sources are
optional and skipped with a message where absent: the sample corpus
(../shared/corpus next to the source tree) and the velpack executable (path
in the VELPACK_EXE environment variable), against which the greedy streams
and the damage warnings are compared.
"""

import array
import json
import mmap
import os
import pickle
import random
import subprocess
import sys
import tempfile
import textwrap
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import velpack

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "corpus"


def corpus_files():
    """(name, bytes) of every sample file, or a skip when there are none."""
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        raise unittest.SkipTest(f"sample corpus not found at {CORPUS}")
    names = [line.split("\t")[0] for line in manifest.read_text().splitlines()[1:] if line]
    return [(name, (CORPUS / name).read_bytes()) for name in names]


def velpack_exe():
    exe = os.environ.get("VELPACK_EXE")
    if not exe:
        raise unittest.SkipTest("VELPACK_EXE is not set (path of the velpack executable)")
    if not os.access(exe, os.X_OK):
        raise AssertionError(f"VELPACK_EXE={exe} is not an executable")
    return exe


def run_velpack(exe, command, data):
    """What `velpack COMMAND` writes for data, and the lines it prints."""
    with tempfile.TemporaryDirectory() as tmp:
        source, target = Path(tmp, "in"), Path(tmp, "out")
        source.write_bytes(data)
        done = subprocess.run([exe, command, str(source), str(target)],
                              capture_output=True, text=True, check=True)
        return target.read_bytes(), done.stdout.splitlines()


def random_bytes(rng, n):
    return rng.getrandbits(8 * n).to_bytes(n, "little")


def generated_inputs():
    """Plain data of the shapes the codes are made for, and of none."""
    rng = random.Random(16)
    ramp = bytes(i & 0xFF for i in range(70000))
    words = b"".join((0x1234 + 3 * i).to_bytes(2, "little") for i in range(5000))
    tiles = b"".join(bytes([0, 1 + (i % 7), 2, 3]) * 4 + bytes(48) for i in range(800))
    text = b" ".join(rng.choice([b"the", b"mana", b"tree", b"of", b"sword", b"legend"])
                     for _ in range(20000))
    nibbles = bytes(rng.choice([0x11, 0x12, 0x21, 0x22]) for _ in range(30000))
    return [
        ("empty", b""),
        ("one byte", b"\x41"),
        ("zeros", bytes(300000)),
        ("random", random_bytes(rng, 65536)),
        ("ramp", ramp),
        ("word steps", words),
        ("tiles", tiles),
        ("text", text),
        ("nibbles", nibbles),
        ("random with repeats", random_bytes(rng, 5000) * 9 + random_bytes(rng, 3000)),
    ]


class RoundTrip(unittest.TestCase):
    def check_round_trip(self, name, data):
        with self.subTest(name):
            greedy = velpack.encode(data)
            self.assertEqual(velpack.decode(greedy), data)
            self.assertTrue(velpack.is_greedy(greedy))
            smallest = velpack.encode(data, best=True)
            self.assertEqual(velpack.decode(smallest), data)
            self.assertLessEqual(len(smallest), len(greedy))

    def test_generated_data(self):
        for name, data in generated_inputs():
            self.check_round_trip(name, data)

    def test_best_is_smaller_where_greedy_falls_short(self):
        for name, data in generated_inputs():
            if name in ("tiles", "text", "nibbles"):
                with self.subTest(name):
                    self.assertLess(len(velpack.encode(data, best=True)),
                                    len(velpack.encode(data)))

    def test_sample_corpus(self):
        for name, data in corpus_files():
            self.check_round_trip(name, data)

    def test_threads_change_no_byte(self):
        data = b"".join(d for _, d in generated_inputs()) * 4
        for best in (False, True):
            with self.subTest(best=best):
                one = velpack.encode(data, best=best)
                for threads in (0, 3):
                    self.assertEqual(velpack.encode(data, best=best, threads=threads), one)
        with self.assertRaises(ValueError):
            velpack.encode(data, threads=-1)

    def test_empty_input_makes_the_shortest_stream(self):
        self.assertEqual(velpack.encode(b""), b"\x01\xff")
        self.assertEqual(velpack.encode(b"", best=True), b"\x01\xff")


class SameAsExecutable(unittest.TestCase):
    """The module and velpack give the same bytes and the same warnings."""

    def setUp(self):
        self.exe = velpack_exe()

    def test_greedy_streams_equal_velpack_e(self):
        inputs = generated_inputs()
        try:
            inputs += corpus_files()
        except unittest.SkipTest:
            pass  # generated data alone still shows it
        for name, data in inputs:
            with self.subTest(name):
                expected, _ = run_velpack(self.exe, "-e", data)
                self.assertEqual(velpack.encode(data), expected)

    def test_damaged_streams_warn_as_velpack_d(self):
        for name, stream, _, _, _ in DAMAGED:
            with self.subTest(name):
                written, lines = run_velpack(self.exe, "-d", stream)
                printed = tuple(line[len("WARNING: "):] for line in lines
                                if line.startswith("WARNING: "))
                result = velpack.decode_stream(stream)
                self.assertEqual(result.warnings, printed)
                self.assertEqual(result.data, written)


# (name, stream, warnings, plain bytes kept, stream size): what velpack -d
# prints and writes for each.
DAMAGED = [
    ("no end code", bytes.fromhex("01 00 41"), ("No end code found!",), b"A", 3),
    ("literal cut off", bytes.fromhex("01 00 41 41 41"),
     ("No end code found!", "Bad coded length!"), b"A", 5),
    ("run cut off", bytes.fromhex("01 00 41 F1 05"),
     ("No end code found!", "Bad coded length!"), b"A", 5),
    ("code byte alone", bytes.fromhex("01 00"),
     ("No end code found!", "Bad coded length!"), b"", 2),
    ("copy before the start", bytes.fromhex("01 00 41 FC 10 00 FF"),
     ("Bad back-reference!", "Bad coded length!"), b"A", 6),
    ("stride copy before the start", bytes.fromhex("01 01 41 42 FE 00 FF"),
     ("Bad back-reference!", "Bad coded length!"), b"AB", 6),
    ("bytes after the end code", bytes.fromhex("01 00 41 FF 00"),
     ("Bad coded length!",), b"A", 4),
]


class Damage(unittest.TestCase):
    def test_decode_raises_with_what_it_decoded(self):
        for name, stream, warnings, data, size in DAMAGED:
            with self.subTest(name):
                with self.assertRaises(velpack.DamagedStreamError) as caught:
                    velpack.decode(stream)
                error = caught.exception
                self.assertEqual((error.warnings, error.data, error.stream_size),
                                 (warnings, data, size))
                self.assertIn(warnings[0], str(error))

    def test_decode_stream_reports_without_raising(self):
        for name, stream, warnings, data, size in DAMAGED:
            with self.subTest(name):
                result = velpack.decode_stream(stream)
                self.assertEqual(result, (data, warnings, size))
                self.assertFalse(result.clean)

    def test_repr_shows_sizes_and_warnings_not_the_bytes(self):
        stream = velpack.encode(b"payload " * 50000)
        result = velpack.decode_stream(stream)
        self.assertEqual(repr(result), "Decoded(data=<400000 bytes>, warnings=(), stream_size=%d)"
                         % len(stream))
        for name, stream, warnings, data, size in DAMAGED:
            with self.subTest(name):
                self.assertEqual(repr(velpack.decode_stream(stream)),
                                 "Decoded(data=<%d bytes>, warnings=%r, stream_size=%d)"
                                 % (len(data), warnings, size))

    def test_code_walk_finds_the_same_damage(self):
        for name, stream, warnings, _, size in DAMAGED:
            with self.subTest(name):
                walk = velpack.codes(stream)
                listed = list(walk)
                self.assertTrue(walk.done)
                self.assertEqual((walk.warnings, walk.stream_size), (warnings, size))
                if "cut" in name or "alone" in name:
                    self.assertTrue(listed[-1].cut)
                    self.assertEqual(listed[-1].output_size, 0)
                if "before the start" in name:
                    self.assertTrue(listed[-1].bad_reference)

    def test_a_damaged_stream_is_never_greedy(self):
        for name, stream, _, _, _ in DAMAGED:
            with self.subTest(name):
                self.assertFalse(velpack.is_greedy(stream))

    def test_embedded_stream_ends_at_its_end_code(self):
        stream = velpack.encode(b"mana" * 50)
        block = stream + b"\x00\xffrest of the archive"
        result = velpack.decode_stream(block, embedded=True)
        self.assertEqual(result, (b"mana" * 50, (), len(stream)))
        self.assertTrue(result.clean)
        self.assertEqual(velpack.decode(block, embedded=True), b"mana" * 50)
        self.assertTrue(velpack.is_greedy(block, embedded=True))
        with self.assertRaises(velpack.DamagedStreamError):
            velpack.decode(block)
        walk = velpack.codes(block, embedded=True)
        self.assertEqual(list(walk)[-1].kind, "END")
        self.assertEqual((walk.warnings, walk.stream_size), ((), len(stream)))

    def test_without_the_marker_the_first_byte_is_skipped(self):
        self.assertEqual(velpack.decode(b"\x7f\x00A\xff", require_marker=False), b"A")
        with self.assertRaises(velpack.NotAStreamError):
            velpack.decode(b"\x7f\x00A\xff")

    def test_damaged_stream_error_crosses_processes(self):
        error = velpack.DamagedStreamError(b"A", ("No end code found!",), 3)
        again = pickle.loads(pickle.dumps(error))
        self.assertIs(type(again), velpack.DamagedStreamError)
        self.assertEqual((again.data, again.warnings, again.stream_size, str(again)),
                         (error.data, error.warnings, error.stream_size, str(error)))


class Errors(unittest.TestCase):
    def test_every_error_has_its_type_and_message(self):
        # A stream whose content is one byte over the limit, walked cheaply.
        copies, rest = divmod(velpack.MAX_PLAIN_SIZE, 275)
        oversized = (b"\x01\x00A" + b"\xfd\x00\xff" * copies
                     + bytes([0xF1, rest - 4, 0x41]) + b"\xff")
        cases = [
            ("decode empty", lambda: velpack.decode(b""), velpack.EmptyStreamError, "empty"),
            ("decode_stream empty", lambda: velpack.decode_stream(b""),
             velpack.EmptyStreamError, "empty"),
            ("walk empty", lambda: velpack.codes(b""), velpack.EmptyStreamError, "empty"),
            ("is_greedy empty", lambda: velpack.is_greedy(b""), velpack.EmptyStreamError, "empty"),
            ("decode no marker", lambda: velpack.decode(b"\x00\xff"),
             velpack.NotAStreamError, "0x01"),
            ("walk no marker", lambda: velpack.codes(b"\x02"), velpack.NotAStreamError, "0x01"),
            ("is_greedy no marker", lambda: velpack.is_greedy(b"PK\x03\x04"),
             velpack.NotAStreamError, "0x01"),
            ("encode too large", lambda: velpack.encode(bytes(velpack.MAX_PLAIN_SIZE + 1)),
             velpack.InputTooLargeError, "16,777,215"),
            ("encode best too large",
             lambda: velpack.encode(bytes(velpack.MAX_PLAIN_SIZE + 1), best=True),
             velpack.InputTooLargeError, "16,777,215"),
            ("content too large to repack", lambda: velpack.is_greedy(oversized),
             velpack.InputTooLargeError, "16,777,215"),
        ]
        for name, call, error_type, words in cases:
            with self.subTest(name):
                with self.assertRaises(error_type) as caught:
                    call()
                self.assertIsInstance(caught.exception, velpack.Error)
                self.assertIn(words, str(caught.exception))

    def test_the_limit_itself_is_allowed(self):
        self.assertEqual(len(velpack.decode(velpack.encode(bytes(velpack.MAX_PLAIN_SIZE)))),
                         velpack.MAX_PLAIN_SIZE)

    def test_hierarchy(self):
        for error_type in (velpack.NotAStreamError, velpack.EmptyStreamError,
                           velpack.InputTooLargeError, velpack.DamagedStreamError):
            self.assertTrue(issubclass(error_type, velpack.Error))
            self.assertTrue(issubclass(error_type, ValueError))
        self.assertTrue(issubclass(velpack.OutOfMemoryError, velpack.Error))
        self.assertTrue(issubclass(velpack.OutOfMemoryError, MemoryError))

    def test_integer_arguments_out_of_range_name_themselves(self):
        # A large input: the message must not quote it.
        data = bytes(range(256)) * 4096
        cases = [
            (lambda v: velpack.encode(data, threads=v), "threads", 2**32, -1),
            (lambda v: velpack.encode(data, best=True, threads=v), "threads", 2**32, -1),
            (lambda v: velpack.scan(data, align=v), "align", 2**64, 0),
            (lambda v: velpack.scan(data, min_size=v), "min_size", 2**64, -1),
            (lambda v: velpack.scan(data, threads=v), "threads", 2**32, 0),
        ]
        for call, name, too_large, too_small in cases:
            for value, error_type in ((too_large, OverflowError), (2**200, OverflowError),
                                      (too_small, ValueError), (-2**70, ValueError),
                                      (2.5, TypeError), ("4", TypeError)):
                with self.subTest(name=name, value=value):
                    with self.assertRaises(error_type) as caught:
                        call(value)
                    message = str(caught.exception)
                    self.assertIn(name, message)
                    self.assertLess(len(message), 200)
        with self.assertRaisesRegex(OverflowError, "^threads must be at most 4294967295"):
            velpack.encode(data, threads=2**63 - 1)

    def test_the_largest_integer_arguments_are_taken(self):
        self.assertEqual(velpack.scan(bytes(100), align=2**64 - 1, min_size=2**64 - 1,
                                      threads=2**32 - 1), [])

    def test_what_is_not_a_buffer_is_refused(self):
        with self.assertRaises(TypeError):
            velpack.encode("text is not bytes")
        with self.assertRaises(TypeError):
            velpack.decode(None)
        with self.assertRaises(TypeError):
            velpack.codes([1, 255])
        with self.assertRaises(TypeError):
            velpack.scan("an image")
        # Every other byte is not one block of memory.
        with self.assertRaises(BufferError):
            velpack.encode(memoryview(b"abcdef")[::2])


# A stream with one code of every kind, and the bytes each code writes.
EVERY_CODE = [
    ("00 41", "LITERAL", "1 byte", b"A"),
    ("02 42 43 44", "LITERAL", "3 bytes", b"BCD"),
    ("F0 25", "NIBBLE_RUN", "value=0x02", b"\x02" * 8),
    ("F1 02 41", "BYTE_RUN", "value=0x41", b"A" * 6),
    ("F2 00 21", "NIBBLE_PAIR_RUN", "pair=01 02", b"\x01\x02" * 2),
    ("F3 01 41 42", "PAIR_RUN", "pair=41 42", b"AB" * 3),
    ("F4 00 41 42 43", "TRIPLE_RUN", "group=41 42 43", b"ABC" * 2),
    ("F5 00 41 01 02 03 04", "FIX1_INTERLEAVE", "fixed=41", b"A\x01A\x02A\x03A\x04"),
    ("F6 00 41 42 01 02 03", "FIX2_INTERLEAVE", "fixed=41 42", b"AB\x01AB\x02AB\x03"),
    ("F7 00 41 42 43 01 02", "FIX3_INTERLEAVE", "fixed=41 42 43", b"ABC\x01ABC\x02"),
    ("F8 00 FE", "BYTE_UP", "value=0xFE", b"\xfe\xff\x00\x01"),
    ("F9 00 01", "BYTE_DOWN", "value=0x01", b"\x01\x00\xff\xfe"),
    ("FA 00 10 F0", "BYTE_STEP", "start=0x10 step=-16", b"\x10\x00\xf0\xe0\xd0"),
    ("FB 00 34 12 FF", "WORD_STEP", "start=0x1234 step=-1", b"\x34\x12\x33\x12\x32\x12"),
    ("FC 01 00", "COPY_FAR", "distance=2", b"\x32\x12" * 2),
    ("FD 02 00", "COPY_LONG", "distance=3", (b"\x12\x32\x12" * 7)[:20]),
    ("FE 11", "COPY_STRIDE8", "distance=16", None),  # the 4 bytes 16 back
    ("FF", "END", "", b""),
]


class Codes(unittest.TestCase):
    def test_one_record_per_code_with_its_output(self):
        stream = b"\x01" + b"".join(bytes.fromhex(code) for code, _, _, _ in EVERY_CODE)
        plain = velpack.decode(stream)
        walk = velpack.codes(stream)
        records = list(walk)
        self.assertEqual(len(records), len(EVERY_CODE))
        offset, output = 1, 0
        for record, (code, kind, operands, writes) in zip(records, EVERY_CODE):
            with self.subTest(code):
                code_bytes = bytes.fromhex(code)
                self.assertEqual((record.offset, record.code, record.stream_size),
                                 (offset, code_bytes[0], len(code_bytes)))
                self.assertEqual((record.kind, record.operands), (kind, operands))
                self.assertEqual(record.output_offset, output)
                if writes is None:
                    writes = plain[output - 16:output - 12]
                self.assertEqual(plain[output:output + record.output_size], writes)
                self.assertFalse(record.cut or record.bad_reference)
                offset += record.stream_size
                output += record.output_size
        self.assertEqual(output, len(plain))
        self.assertEqual((walk.warnings, walk.stream_size, walk.output_size),
                         ((), len(stream), len(plain)))

    def test_structured_operands(self):
        records = {r.kind: r for r in velpack.codes(
            b"\x01" + b"".join(bytes.fromhex(code) for code, _, _, _ in EVERY_CODE))}
        self.assertEqual((records["BYTE_RUN"].count, records["BYTE_RUN"].pattern), (6, b"A"))
        self.assertEqual(records["TRIPLE_RUN"].pattern, b"ABC")
        self.assertEqual(records["FIX2_INTERLEAVE"].pattern, b"AB")
        self.assertEqual((records["BYTE_STEP"].pattern, records["BYTE_STEP"].step),
                         (b"\x10", -16))
        self.assertEqual((records["WORD_STEP"].pattern, records["WORD_STEP"].step),
                         (b"\x34\x12", -1))
        self.assertEqual((records["COPY_LONG"].distance, records["COPY_LONG"].count), (3, 20))
        self.assertEqual(records["COPY_STRIDE8"].distance, 16)
        self.assertIn("COPY_FAR", repr(records["COPY_FAR"]))

    def test_walk_of_real_streams_covers_the_plain_data(self):
        inputs = generated_inputs()
        try:
            inputs += corpus_files()[:4]
        except unittest.SkipTest:
            pass
        for name, data in inputs:
            with self.subTest(name):
                stream = velpack.encode(data)
                walk = velpack.codes(stream)
                records = list(walk)
                self.assertEqual(sum(r.stream_size for r in records), len(stream) - 1)
                self.assertEqual(sum(r.output_size for r in records), len(data))
                self.assertEqual(records[-1].kind, "END")
                self.assertEqual((walk.warnings, walk.output_size), ((), len(data)))

    def test_is_greedy_tells_other_encodings_apart(self):
        # Four bytes as a literal: decodes fine, but greedy makes a run of them.
        self.assertEqual(velpack.decode(bytes.fromhex("01 03 41 41 41 41 FF")), b"AAAA")
        self.assertFalse(velpack.is_greedy(bytes.fromhex("01 03 41 41 41 41 FF")))
        self.assertTrue(velpack.is_greedy(velpack.encode(b"AAAA")))


def buffer_views(data):
    """(kind, view) of the same bytes in every kind of buffer but bytes."""
    padded = b"xx" + data + b"yy"
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "memoryview of a slice", memoryview(padded)[2:-2]
    yield "array", array.array("B", data)
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.flush()
        with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            yield "read-only mmap", mapped
        with mmap.mmap(f.fileno(), 0) as mapped:
            yield "writable mmap", mapped


class Buffers(unittest.TestCase):
    """Every bytes-like object works, and gives what bytes give."""

    def setUp(self):
        self.plain = b"".join(generated_inputs()[i][1] for i in (3, 5, 6))
        self.stream = velpack.encode(self.plain)

    def test_every_function_takes_any_buffer(self):
        for kind, view in buffer_views(self.plain):
            with self.subTest(kind):
                self.assertEqual(velpack.encode(view), self.stream)
        for kind, view in buffer_views(self.stream):
            with self.subTest(kind):
                self.assertEqual(velpack.decode(view), self.plain)
                self.assertEqual(velpack.decode_stream(view).data, self.plain)
                self.assertTrue(velpack.is_greedy(view))
                self.assertEqual(sum(c.output_size for c in velpack.codes(view)), len(self.plain))

    def test_the_walk_keeps_its_stream(self):
        expected = [repr(c) for c in velpack.codes(self.stream)]
        for kind, make in (("bytes", lambda: bytes(self.stream)),
                           ("bytearray", lambda: bytearray(self.stream)),
                           ("memoryview", lambda: memoryview(bytes(self.stream)))):
            with self.subTest(kind):
                walk = velpack.codes(make())  # the only reference is the walk's
                self.assertEqual([repr(c) for c in walk], expected)

    def test_decode_into_fills_a_callers_buffer_and_says_the_size_it_needs(self):
        n = len(self.plain)
        for capacity in (0, 1, n - 1, n, n + 100):
            with self.subTest(capacity=capacity):
                target = bytearray(b"\xa5" * (capacity + 8))
                result = velpack.decode_into(self.stream, memoryview(target)[:capacity])
                self.assertEqual(result, (n, (), len(self.stream)))
                self.assertEqual(target[:min(n, capacity)], self.plain[:capacity])
                self.assertEqual(target[capacity:], b"\xa5" * 8)
        for kind, view in buffer_views(bytes(n)):
            if memoryview(view).readonly:
                continue
            with self.subTest(kind):
                self.assertEqual(velpack.decode_into(self.stream, view).size, n)
                self.assertEqual(bytes(view), self.plain)

    def test_decode_into_reports_damage_and_refuses_what_decode_refuses(self):
        for name, stream, warnings, data, size in DAMAGED:
            with self.subTest(name):
                target = bytearray(len(data))
                result = velpack.decode_into(stream, target)
                self.assertEqual(result, (len(data), warnings, size))
                self.assertFalse(result.clean)
                self.assertEqual(target, data)
        for target in (bytes(4), memoryview(bytes(4)), "text"):
            with self.subTest(type(target).__name__):
                with self.assertRaises((TypeError, BufferError)):
                    velpack.decode_into(self.stream, target)
        with self.assertRaises(velpack.NotAStreamError):
            velpack.decode_into(b"\x02\xff", bytearray(4))
        with self.assertRaises(velpack.EmptyStreamError):
            velpack.decode_into(b"", bytearray(4))

    def test_a_writable_buffer_is_left_as_it_was(self):
        source = bytearray(self.plain)
        velpack.encode(source, best=True)
        self.assertEqual(source, self.plain)


def placed_streams():
    """(offset, plain) of the streams in the synthetic image: on sector
    starts and off them, back to back, across the megabyte boundaries, and
    one that ends the image."""
    inputs = dict(generated_inputs())
    mib = 1 << 20
    return [
        (0, inputs["text"][:6000]),
        (3 * 2048, inputs["tiles"][:9000]),
        (5000 + 7, inputs["ramp"][:3000]),
        (mib, inputs["word steps"]),
        (2 * mib - 1001, inputs["random with repeats"][:20000]),
        (None, inputs["nibbles"][:4000]),  # right after the one before
        (3 * mib + 2048 * 5, inputs["zeros"][:70000]),
        (3 * mib + 20001, inputs["text"][1000:2500]),
        ("end", inputs["tiles"][2000:5000]),
    ]


_IMAGE = None


def synthetic_image():
    """A 4 MiB image of random bytes with the placed streams written into it:
    (image, [(offset, stream, plain), ...]). Built once."""
    global _IMAGE
    if _IMAGE is None:
        image = bytearray(random_bytes(random.Random(15), 4 << 20))
        placed = []
        for offset, plain in placed_streams():
            stream = velpack.encode(plain)
            if offset is None:
                offset = placed[-1][0] + len(placed[-1][1])
            elif offset == "end":
                offset = len(image) - len(stream)
            image[offset:offset + len(stream)] = stream
            placed.append((offset, stream, plain))
        _IMAGE = bytes(image), sorted(placed)
    return _IMAGE


def found_greedy(offset, stream, plain):
    """The record of a greedy stream: likely from 1024 stream bytes on."""
    return velpack.FoundStream(offset, len(stream), len(plain), True,
                               len(list(velpack.codes(stream))), False,
                               "likely" if len(stream) >= 1024 else "weak")


class Scan(unittest.TestCase):
    def setUp(self):
        self.image, self.placed = synthetic_image()

    def expected(self, offset, stream, plain):
        return found_greedy(offset, stream, plain)

    def test_finds_every_stream_with_its_sizes(self):
        found = velpack.scan(self.image)
        by_offset = {f.offset: f for f in found}
        for offset, stream, plain in self.placed:
            with self.subTest(offset=hex(offset)):
                self.assertEqual(by_offset.get(offset), self.expected(offset, stream, plain))
                self.assertEqual(velpack.decode(self.image[offset:offset + len(stream)]), plain)
        # Random bytes decode cleanly now and then, some even to what the
        # greedy encoder makes (long literals): reported too, by offset,
        # overlapping neither ours nor each other.
        for before, after in zip(found, found[1:]):
            self.assertLessEqual(before.offset + before.stream_size, after.offset)

    def test_aligned_scan_tries_only_sector_starts(self):
        found = velpack.scan(self.image, align=2048)
        aligned = [p for p in self.placed if p[0] % 2048 == 0]
        self.assertEqual((len(aligned), len(self.placed) - len(aligned)), (4, 5))
        self.assertEqual([f for f in found if f.greedy], [self.expected(*p) for p in aligned])
        self.assertEqual([f.offset % 2048 for f in found], [0] * len(found))
        # Tried: every sector start holding the marker, but those inside a
        # stream found before it.
        inside = [range(offset + 1, offset + len(stream)) for offset, stream, _ in aligned]
        tried = [at for at in range(0, len(self.image), 2048)
                 if self.image[at] == velpack.MARKER and not any(at in r for r in inside)]
        self.assertGreater(len(tried), len(aligned))
        self.assertEqual(found.candidates, len(tried))

    def test_same_result_on_any_thread_count(self):
        kinds = {f.greedy for f in velpack.scan(self.image)}
        self.assertEqual(kinds, {True, False})  # the comparison covers both
        for align in (1, 2048):
            with self.subTest(align=align):
                one = velpack.scan(self.image, align=align)
                for threads in (2, 4, 7):
                    many = velpack.scan(self.image, align=align, threads=threads)
                    self.assertEqual((many, many.candidates), (one, one.candidates))

    def test_min_size_counts_plain_bytes(self):
        plain = bytes(range(40))
        stream = velpack.encode(plain)
        image = random_bytes(random.Random(64), 3001) + stream + random_bytes(random.Random(65), 999)
        ours = found_greedy(3001, stream, plain)
        for min_size, kept in ((0, True), (40, True), (41, False), (64, False)):
            with self.subTest(min_size=min_size):
                found = velpack.scan(image, min_size=min_size)
                self.assertEqual(ours in found, kept)

    def test_any_buffer_and_slices_of_it(self):
        expected = velpack.scan(self.image)
        for kind, view in buffer_views(self.image):
            with self.subTest(kind):
                found = velpack.scan(view)
                self.assertEqual((found, found.candidates), (expected, expected.candidates))
                offset, stream, plain = self.placed[4]
                self.assertEqual(velpack.decode(view[offset:offset + len(stream)]), plain)

    def test_nothing_to_find(self):
        for name, image in (("empty", b""), ("no marker", bytes(10000)),
                            ("marker alone at the end", bytes(100) + b"\x01")):
            with self.subTest(name):
                found = velpack.scan(image)
                self.assertEqual((found, found.candidates), ([], image.count(1)))

    def test_an_alignment_past_the_image_tries_offset_zero_only(self):
        plain = bytes(300) + bytes(range(200))
        stream = velpack.encode(plain)
        tail = random_bytes(random.Random(66), 5000)
        ours = found_greedy(0, stream, plain)
        for align in (len(stream) + len(tail), 0xFFFFFFFFFFF00001, 2**64 - 1):
            for threads in (1, 4):
                with self.subTest(align=hex(align), threads=threads):
                    found = velpack.scan(stream + tail, align=align, threads=threads)
                    self.assertEqual((found, found.candidates), ([ours], 1))
                    found = velpack.scan(b"\0" + stream + tail, align=align, threads=threads)
                    self.assertEqual((found, found.candidates), ([], 0))

    def test_bad_options_are_value_errors(self):
        for options in ({"align": 0}, {"align": -2048}, {"threads": 0}, {"min_size": -1},
                        {"align": -2**64}):
            with self.subTest(**options):
                with self.assertRaises(ValueError):
                    velpack.scan(self.image, **options)

    def test_the_verdicts_are_velkits(self):
        # A greedy stream, the smallest encoder's stream of other content
        # (large, then small) and random bytes: the verdicts, and which
        # encoder made each stream, as velkit scan --json gives them.
        rng = random.Random(16)
        tiles = b"".join(bytes([0, 1 + r * 7 % 250, 0, 2, 0, 3, 0, 4]) + bytes(40) for r in range(100))
        content = tiles + bytes(b % 16 for b in random_bytes(rng, 1500))
        parts = [random_bytes(rng, 3000), velpack.encode(content), random_bytes(rng, 2000),
                 velpack.encode(content, best=True), random_bytes(rng, 2500),
                 velpack.encode(content[:600], best=True), random_bytes(rng, 4000)]
        image = b"".join(parts)
        found = {f.offset: f for f in velpack.scan(image)}
        best_at = sum(map(len, parts[:3]))
        small_at = sum(map(len, parts[:5]))
        self.assertEqual((found[3000].greedy, found[3000].verdict), (True, "likely"))
        self.assertEqual((found[best_at].greedy, found[best_at].smallest, found[best_at].verdict),
                         (False, True, "likely"))
        self.assertEqual((found[small_at].smallest, found[small_at].verdict), (True, "weak"))
        self.assertIn("unlikely", {f.verdict for f in found.values()})
        velkit = Path(velpack_exe()).with_name("velkit")
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "disc.img").write_bytes(image)
            done = subprocess.run([str(velkit), "scan", "--json", "disc.img"], cwd=tmp,
                                  capture_output=True, text=True, check=True)
        report = json.loads(done.stdout.splitlines()[0])
        self.assertEqual([(s["offset"], s["greedy"], s["smallest"], s["verdict"])
                          for s in report["streams"]],
                         [(f.offset, f.greedy, f.smallest, f.verdict) for f in found.values()])

    def test_the_result_is_a_list_that_keeps_its_count(self):
        found = velpack.scan(self.image, align=2048)
        self.assertIsInstance(found, list)
        self.assertIn("candidates=%d" % found.candidates, repr(found))
        again = pickle.loads(pickle.dumps(found))
        self.assertIs(type(again), velpack.ScanResult)
        self.assertEqual((again, again.candidates), (found, found.candidates))


class Threads(unittest.TestCase):
    def test_parallel_encodes_and_decodes_give_the_same_bytes(self):
        inputs = [data for _, data in generated_inputs()] * 3
        expected = [velpack.encode(data) for data in inputs]
        with ThreadPoolExecutor(6) as pool:
            streams = list(pool.map(velpack.encode, inputs))
            smallest = list(pool.map(lambda d: velpack.encode(d, best=True), inputs[:10]))
            plains = list(pool.map(velpack.decode, streams))
        self.assertEqual(streams, expected)
        self.assertEqual(smallest, [velpack.encode(d, best=True) for d in inputs[:10]])
        self.assertEqual(plains, inputs)


# Run in a child under an address-space margin: decoding a stream of a few
# megabytes that expands to gigabytes and encoding near the size limit (64
# MiB), and a scan meeting a stream of 16 MiB content (8 MiB, where the check
# decodes all 16). The scan goes first, before freed blocks swell the margin.
# The child reads that stream from its input, so that it never encodes so
# much itself.
OUT_OF_MEMORY_CHILD = textwrap.dedent("""
    import resource, sys, velpack

    def vm_bytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    bomb = b"\\x01\\x00A" + b"\\xfd\\x00\\xff" * 8000000 + b"\\xff"  # 2.2 GB of 'A'
    big = bytes(range(256)) * (velpack.MAX_PLAIN_SIZE // 256)
    image = bytes(1000) + sys.stdin.buffer.read() + bytes(1000)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    for name, margin, call in (("scan", 8, lambda: velpack.scan(image)),
                               ("decode", 64, lambda: velpack.decode(bomb)),
                               ("decode_stream", 64, lambda: velpack.decode_stream(bomb)),
                               ("encode best", 16, lambda: velpack.encode(big, best=True))):
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + (margin << 20), hard))
        try:
            call()
            print(name, "no error")
        except velpack.OutOfMemoryError as error:
            print(name, "OutOfMemoryError:", error)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print("alive", velpack.decode(velpack.encode(b"still here" * 100)) == b"still here" * 100)
""")


class OutOfMemory(unittest.TestCase):
    def test_running_out_of_memory_raises_and_the_interpreter_goes_on(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("needs RLIMIT_AS and /proc (Linux)")
        zeros = velpack.encode(bytes(velpack.MAX_PLAIN_SIZE))
        done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_CHILD], input=zeros,
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(done.stdout.decode().splitlines(), [
            "scan OutOfMemoryError: out of memory",
            "decode OutOfMemoryError: out of memory",
            "decode_stream OutOfMemoryError: out of memory",
            "encode best OutOfMemoryError: out of memory",
            "alive True",
        ])


class Version(unittest.TestCase):
    def test_the_package_and_its_metadata_carry_the_codecs_version(self):
        # The wheel's metadata comes from CMakeLists.txt, __version__ from the
        # header the build made of it: both from the project's one version.
        from importlib import metadata

        self.assertRegex(velpack.__version__, r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(metadata.version("velpack"), velpack.__version__)


if __name__ == "__main__":
    unittest.main()
