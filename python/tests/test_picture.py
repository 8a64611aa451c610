"""Tests of velpack.picture on TIMs put together here with struct (not by
the library's writer): every depth, one and several CLUT rows, odd widths,
the STP bit on some colours and 0x0000 present. Pillow, where installed,
reads the PNGs as an independent reader; its tests are skipped otherwise."""

import pickle
import random
import struct
import unittest
from typing import List, NamedTuple

import velpack
from velpack import picture

try:
    from PIL import Image
except ImportError:
    Image = None


class Shape(NamedTuple):
    name: str
    bpp: int
    units: int       # the image block's width in 16-bit units
    height: int
    clut_rows: int
    clut_entries: int


SHAPES = [
    Shape("4bit_two_rows", 4, 3, 4, 2, 16),
    Shape("8bit_one_row_odd_width", 8, 5, 3, 1, 256),
    Shape("8bit_short_clut", 8, 2, 2, 3, 40),
    Shape("16bit_odd_width", 16, 7, 5, 0, 0),
    Shape("24bit_odd_units", 24, 5, 3, 0, 0),
]


def colour(row, i):
    """0x0000 at entry 0, opaque black (STP set) at 1, STP on every third."""
    if i == 0:
        return 0x0000
    if i == 1:
        return 0x8000
    c = ((i * 2654435761 + row * 40503) >> 7 & 0x7FFF) or 1
    return c | (0x8000 if i % 3 == 0 else 0)


class Made(NamedTuple):
    data: bytes
    clut: List[List[int]]
    pixels: bytes


def make(shape, seed=1):
    rng = random.Random(seed)
    flags = {4: 0, 8: 1, 16: 2, 24: 3}[shape.bpp] | (8 if shape.clut_rows else 0)
    out = struct.pack("<II", 0x10, flags)
    clut = [[colour(r, i) for i in range(shape.clut_entries)] for r in range(shape.clut_rows)]
    if clut:
        out += struct.pack("<IHHHH", 12 + 2 * shape.clut_entries * shape.clut_rows, 0, 480,
                           shape.clut_entries, shape.clut_rows)
        out += struct.pack(f"<{shape.clut_entries * shape.clut_rows}H", *sum(clut, []))
    size = 2 * shape.units * shape.height
    pixels = bytearray(rng.getrandbits(8) for _ in range(size))
    if shape.bpp == 8:
        pixels = bytearray(b % shape.clut_entries for b in pixels)
    if shape.bpp == 16:
        pixels[0:2] = b"\0\0"     # transparent
        pixels[2:4] = b"\0\x80"   # black, drawn
    out += struct.pack("<IHHHH", 12 + size, 320, 8, shape.units, shape.height) + pixels
    return Made(out, clut, bytes(pixels))


def width_of(shape):
    return shape.units * 16 // shape.bpp


def expand(v):
    return v << 3 | v >> 2


def rgb(c):
    return (expand(c & 31), expand(c >> 5 & 31), expand(c >> 10 & 31))


class ReadAndWrite(unittest.TestCase):
    def test_every_shape_reads_as_its_fields_and_writes_back_the_same_bytes(self):
        for shape in SHAPES:
            with self.subTest(shape.name):
                made = make(shape)
                tim = picture.read_tim(made.data)
                self.assertEqual((tim.bpp, tim.width, tim.height), (shape.bpp, width_of(shape), shape.height))
                self.assertEqual((tim.clut_rows, tim.clut_entries), (shape.clut_rows, shape.clut_entries))
                self.assertEqual((tim.x, tim.y), (320, 8))
                self.assertEqual(tim.clut, made.clut)
                self.assertEqual(tim.pixels, made.pixels)
                self.assertEqual(tim.pixel_row_bytes, 2 * shape.units)
                self.assertFalse(tim.raw)
                self.assertEqual(tim.to_bytes(), made.data)

    def test_an_embedded_tim_ends_with_its_image_and_a_file_keeps_what_follows(self):
        made = make(SHAPES[0])
        archive = bytes(0x30) + made.data + b"\x66" * 20
        self.assertEqual(picture.read_tim(archive[0x30:], embedded=True).to_bytes(), made.data)
        self.assertEqual(picture.read_tim(archive[0x30:]).to_bytes(), archive[0x30:])

    def test_a_new_tim_from_its_fields_is_the_tim_put_together_by_hand(self):
        for shape in SHAPES:
            with self.subTest(shape.name):
                made = make(shape)
                tim = picture.Tim(shape.bpp, width_of(shape), shape.height, clut=made.clut or None,
                                  pixels=made.pixels, x=320, y=8, clut_x=0, clut_y=480)
                self.assertEqual(tim.to_bytes(), made.data)

    def test_edits_land_in_their_bytes_and_the_rest_stays(self):
        made = make(SHAPES[0])
        tim = picture.read_tim(made.data)
        rows = tim.clut
        rows[1][5] = 0x801F
        tim.clut = rows
        tim.y = 0x0102
        pixels = bytearray(tim.pixels)
        pixels[-1] = 0xAB
        tim.pixels = pixels
        expected = bytearray(made.data)
        clut_at = 8 + 12
        expected[clut_at + 2 * (16 + 5):clut_at + 2 * (16 + 5) + 2] = b"\x1f\x80"
        image_at = clut_at + 2 * 32
        expected[image_at + 6:image_at + 8] = b"\x02\x01"
        expected[-1] = 0xAB
        self.assertEqual(tim.to_bytes(), bytes(expected))
        self.assertEqual(picture.read_tim(made.data).to_bytes(), made.data, "read_tim copies")

    def test_wrong_shapes_and_values_are_refused_and_change_nothing(self):
        tim = picture.read_tim(make(SHAPES[0]).data)
        before = tim.to_bytes()
        cases = [
            (ValueError, lambda: setattr(tim, "clut", [[0] * 16])),
            (ValueError, lambda: setattr(tim, "clut", [[0] * 16, [0] * 15])),
            (OverflowError, lambda: setattr(tim, "clut", [[0] * 16, [0x10000] * 16])),
            (ValueError, lambda: setattr(tim, "pixels", b"\0" * 5)),
            (OverflowError, lambda: setattr(tim, "x", 65536)),
            (ValueError, lambda: setattr(tim, "x", -1)),
            (TypeError, lambda: setattr(tim, "x", "1")),
        ]
        for error, change in cases:
            with self.assertRaises(error):
                change()
        self.assertEqual(tim.to_bytes(), before)

    def test_indices_are_a_byte_a_pixel_low_nibble_first(self):
        tim = picture.Tim(4, 4, 2, clut=[list(range(16))], pixels=bytes([0x21, 0x43, 0x65, 0x87]))
        self.assertEqual(tim.indices(), bytes([1, 2, 3, 4, 5, 6, 7, 8]))
        with self.assertRaises(ValueError):
            picture.read_tim(make(SHAPES[3]).data).indices()

    def test_raw_pixels_keep_their_bytes_and_palette(self):
        palette = struct.pack("<16H", *[colour(0, i) for i in range(16)])
        data = bytes(range(24))
        tim = picture.read_raw(data, bpp=4, width=8, palette=palette)
        self.assertTrue(tim.raw)
        self.assertEqual((tim.width, tim.height), (8, 6))
        self.assertEqual(tim.clut, [[colour(0, i) for i in range(16)]])
        self.assertEqual(tim.to_bytes(), data)
        back = picture.from_png(tim.to_png(), tim)
        self.assertEqual(back.tim.to_bytes(), data)


class Errors(unittest.TestCase):
    def test_hostile_headers_and_layouts_raise_the_librarys_message(self):
        header = struct.pack("<II", 0x10, 2)
        cases = [
            (b"", "truncated", "the TIM ends early: the header needs 8 bytes, there are 0"),
            (struct.pack("<II", 0x11, 2), "not_a_tim", "not a TIM image: the first word is 17"),
            (struct.pack("<II", 0x10, 7), "bad_depth", "not a depth of 4, 8, 16 or 24 bits: depth mode 7"),
            (header + struct.pack("<IHHHH", 0xFFFFFFFF, 0, 0, 2, 2) + bytes(8), "bad_block",
             "a block's length does not fit"),
            (header + struct.pack("<IHHHH", 12, 0, 0, 0, 2), "empty_block", "a block without pixels"),
        ]
        for data, reason, message in cases:
            with self.subTest(reason):
                with self.assertRaises(picture.PictureError) as caught:
                    picture.read_tim(data)
                self.assertEqual(caught.exception.reason, reason)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))
                self.assertIsInstance(caught.exception, velpack.Error)
                self.assertIsInstance(caught.exception, ValueError)
        with self.assertRaises(picture.PictureError) as caught:
            picture.read_raw(bytes(10), bpp=8, width=4, palette=bytes(32))
        self.assertEqual(caught.exception.reason, "bad_raw_layout")
        for args, reason in [((4, 3, 1), "bad_layout"), ((8, 2, 1), "no_palette"), ((7, 2, 1), "bad_depth")]:
            with self.assertRaises(picture.PictureError) as caught:
                picture.Tim(*args)
            self.assertEqual(caught.exception.reason, reason)

    def test_the_error_crosses_processes(self):
        try:
            picture.read_tim(b"\x11\0\0\0\0\0\0\0")
        except picture.PictureError as error:
            copy = pickle.loads(pickle.dumps(error))
            self.assertEqual((str(copy), copy.reason), (str(error), error.reason))


class Png(unittest.TestCase):
    def test_exported_and_imported_unchanged_is_byte_identical_for_every_row(self):
        for shape in SHAPES:
            tim = picture.read_tim(make(shape).data)
            for row in range(max(1, shape.clut_rows)):
                with self.subTest(shape.name, row=row):
                    back = picture.from_png(tim.to_png(clut_row=row), tim, clut_row=row)
                    self.assertFalse(back.palette_rewritten)
                    self.assertEqual(back.tim.to_bytes(), tim.to_bytes())

    def test_png_errors_are_those_of_velkit(self):
        tim = picture.read_tim(make(SHAPES[0]).data)
        other = picture.read_tim(make(SHAPES[1]).data)
        cases = [
            (lambda: tim.to_png(clut_row=2), "bad_clut_row"),
            (lambda: picture.from_png(b"not a png", tim), "not_png"),
            (lambda: picture.from_png(other.to_png(), tim), "size_mismatch"),
        ]
        for call, reason in cases:
            with self.assertRaises(picture.PictureError) as caught:
                call()
            self.assertEqual(caught.exception.reason, reason)

    def test_an_out_of_palette_colour_names_its_pixel_and_a_new_palette_takes_it(self):
        # A 16-bit picture's PNG is RGBA: a 4-bit template maps its colours.
        shape = SHAPES[0]
        tim = picture.read_tim(make(shape).data)
        w, h = tim.width, tim.height
        row = tim.clut[0]
        colours = [row[i] for i in tim.indices()]
        colours[1 * w + 6] = 0x7C1F  # magenta: no entry of the row
        assert all(c & 0x7FFF != 0x7C1F for c in row)
        rgba = picture.Tim(16, w, h, pixels=struct.pack(f"<{w * h}H", *colours)).to_png()
        with self.assertRaises(picture.PictureError) as caught:
            picture.from_png(rgba, tim)
        self.assertEqual(caught.exception.reason, "colour_not_in_palette")
        self.assertIn("pixel (6, 1) is #ff00ffff, not in CLUT row 0", str(caught.exception))
        done = picture.from_png(rgba, tim, new_palette=True)
        self.assertTrue(done.palette_rewritten)
        self.assertGreater(done.colours, 0)
        new_row = done.tim.clut[0]
        self.assertEqual(new_row[done.tim.indices()[1 * w + 6]] & 0x7FFF, 0x7C1F)


@unittest.skipIf(Image is None, "Pillow (python3-pil) is not installed for this Python")
class Pillow(unittest.TestCase):
    def test_pillow_sees_the_same_pixels_palette_and_transparency(self):
        for shape in SHAPES:
            with self.subTest(shape.name):
                tim = picture.read_tim(make(shape).data)
                row = max(0, shape.clut_rows - 1)
                image = tim.to_pil(clut_row=row)
                self.assertEqual(image.size, (tim.width, tim.height))
                pixels = list(image.getdata())
                if shape.bpp <= 8:
                    self.assertEqual(image.mode, "P")
                    self.assertEqual(bytes(pixels), tim.indices())
                    palette = image.getpalette()
                    alpha = image.info.get("transparency", b"")
                    if isinstance(alpha, int):  # Pillow's form for one transparent entry
                        alpha = bytes([255] * alpha + [0])
                    for i, c in enumerate(tim.clut[row][:1 << shape.bpp]):
                        self.assertEqual(tuple(palette[3 * i:3 * i + 3]), rgb(c), f"entry {i}")
                        self.assertEqual(alpha[i] if i < len(alpha) else 255, 0 if c == 0 else 255)
                elif shape.bpp == 16:
                    self.assertEqual(image.mode, "RGBA")
                    words = struct.unpack(f"<{tim.width * tim.height}H", tim.pixels)
                    self.assertEqual(pixels, [rgb(c) + (0 if c == 0 else 255,) for c in words])
                else:
                    self.assertEqual(image.mode, "RGB")
                    stride, p = tim.pixel_row_bytes, tim.pixels
                    self.assertEqual(pixels, [tuple(p[y * stride + 3 * x:y * stride + 3 * x + 3])
                                              for y in range(tim.height) for x in range(tim.width)])

    def test_edits_made_in_pillow_come_back_as_their_indices(self):
        tim = picture.read_tim(make(SHAPES[0]).data)
        image = tim.to_pil()
        image.putpixel((5, 2), 7)
        back = picture.from_pil(image, tim)
        indices = bytearray(tim.indices())
        indices[2 * tim.width + 5] = 7
        self.assertEqual(back.tim.indices(), bytes(indices))
        self.assertEqual(back.tim.clut, tim.clut, "STP bits kept from the template")

        painted = tim.to_pil().convert("RGBA")
        painted.putpixel((3, 1), (255, 0, 255, 255))
        with self.assertRaises(picture.PictureError) as caught:
            picture.from_pil(painted, tim)
        self.assertIn("pixel (3, 1) is #ff00ffff", str(caught.exception))

    def test_a_16_bit_picture_keeps_its_stp_bits_through_pillow(self):
        tim = picture.read_tim(make(SHAPES[3]).data)
        back = picture.from_pil(tim.to_pil(), tim)
        self.assertEqual(back.tim.to_bytes(), tim.to_bytes())


if __name__ == "__main__":
    unittest.main()
