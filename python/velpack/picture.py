"""velpack.picture: PlayStation TIM pictures, read and written exactly, and
PNG made and taken back through the same library as ``velkit tim``.

    from velpack import picture

    tim = picture.read_tim(open("face.tim", "rb").read())
    print(tim.bpp, tim.width, tim.height, tim.clut_rows, tim.clut_entries)
    rows = tim.clut                       # rows of 16-bit colours, bit 15 (STP) kept
    rows[0][1] = 0x001F | picture.STP_BIT  # entry 1: red, semi-transparent
    tim.clut = rows
    open("face.png", "wb").write(tim.to_png(clut_row=0))
    edited = picture.from_png(open("face.png", "rb").read(), like=tim).tim
    open("new.tim", "wb").write(edited.to_bytes())

A colour is 15 bits (5 each of red, green, blue, red lowest) and bit 15,
STP, the semi-transparency bit; 0x0000 is the transparent colour. Pixels
are the bytes the TIM holds: rows of ``pixel_row_bytes`` bytes, 4-bit ones
two a byte with the first in the low nibble, 16-bit ones little-endian
colours, 24-bit ones R, G, B bytes. ``indices()`` gives 4- and 8-bit
pictures a byte a pixel.

Pillow takes over from ``to_pil()`` (the picture as ``to_png`` writes it:
an indexed image with the CLUT row as its palette and 0x0000 transparent,
RGBA, or RGB) and gives back through ``from_pil()``; both need Pillow
installed, nothing else here does.

Errors are PictureError (a velpack.Error and a ValueError) with the
library's message and ``.reason``; arguments of the wrong type or shape
raise TypeError or ValueError.
"""

import io
from typing import Any, List, NamedTuple, Optional, Sequence, Union

from ._errors import PictureError
from . import _velpack

__all__ = ["STP_BIT", "Imported", "PictureError", "Tim", "from_pil", "from_png", "read_raw",
           "read_tim"]

#: Bit 15 of a colour: semi-transparency.
STP_BIT: int = _velpack.TIM_STP_BIT

BytesLike = Union[bytes, bytearray, memoryview]


class Tim:
    """A TIM picture, or a block of raw pixels with its palette (``raw``).

    Make one with read_tim, read_raw or from_png, or a new one with
    ``Tim(bpp, width, height, clut=..., pixels=..., x=..., y=...)``: every
    pixel 0 unless ``pixels`` are given, the CLUT's shape from ``clut``
    (rows of colours; 4- and 8-bit pictures need one). A width fills whole
    16-bit units: 4-bit widths are multiples of 4, 8-bit ones of 2.

    A TIM read and written back unchanged gives the same bytes, whatever its
    header's other bits and whatever bytes its blocks hold past their pixels.
    """

    __slots__ = ("_native",)

    def __init__(self, bpp: int, width: int, height: int, *,
                 clut: Optional[Sequence[Sequence[int]]] = None,
                 pixels: Optional[BytesLike] = None, x: int = 0, y: int = 0,
                 clut_x: int = 0, clut_y: int = 0) -> None:
        rows = [list(row) for row in clut] if clut is not None else []
        entries = len(rows[0]) if rows else 0
        native = _velpack.make_tim(bpp, width, height, entries, len(rows), x, y, clut_x, clut_y)
        if rows:
            native.set_clut(rows)
        if pixels is not None:
            native.set_pixels(pixels)
        self._native = native

    @classmethod
    def _of(cls, native: Any) -> "Tim":
        tim = cls.__new__(cls)
        tim._native = native
        return tim

    # The layout

    @property
    def bpp(self) -> int:
        """Bits a pixel: 4, 8, 16 or 24."""
        return self._native.bpp

    @property
    def width(self) -> int:
        """Pixels a row."""
        return self._native.width

    @property
    def height(self) -> int:
        """Rows."""
        return self._native.height

    @property
    def pixel_row_bytes(self) -> int:
        """Bytes from one row of ``pixels`` to the next (a 24-bit TIM row of
        an odd width ends in a byte that is no pixel)."""
        return self._native.row_bytes

    @property
    def raw(self) -> bool:
        """Raw pixels (read_raw): ``to_bytes`` gives the pixels alone."""
        return self._native.raw

    @property
    def flags(self) -> int:
        """The header's flags word as read: the depth mode, the CLUT bit and
        any other bits, which are written back as they are."""
        return self._native.flags

    # Positions in video memory (TIMs; raw pixels have none)

    @property
    def x(self) -> int:
        return self._native.x

    @x.setter
    def x(self, value: int) -> None:
        self._native.x = value

    @property
    def y(self) -> int:
        return self._native.y

    @y.setter
    def y(self, value: int) -> None:
        self._native.y = value

    @property
    def clut_x(self) -> int:
        return self._native.clut_x

    @clut_x.setter
    def clut_x(self, value: int) -> None:
        self._native.clut_x = value

    @property
    def clut_y(self) -> int:
        return self._native.clut_y

    @clut_y.setter
    def clut_y(self, value: int) -> None:
        self._native.clut_y = value

    # Colours and pixels

    @property
    def clut_rows(self) -> int:
        """Palettes the CLUT holds (0: none)."""
        return self._native.clut_rows

    @property
    def clut_entries(self) -> int:
        """Colours a CLUT row holds."""
        return self._native.clut_entries

    @property
    def clut(self) -> List[List[int]]:
        """The CLUT, a list of rows of 16-bit colours (STP bit and all), a
        copy. Set it to rows of the same shape (``clut_rows`` rows of
        ``clut_entries``); another shape is a new ``Tim``.

        Raises (on setting): ValueError for another shape, OverflowError for
        a colour past 0xFFFF.
        """
        return self._native.clut()

    @clut.setter
    def clut(self, rows: Sequence[Sequence[int]]) -> None:
        self._native.set_clut(rows)

    @property
    def pixels(self) -> bytes:
        """The pixel bytes as the TIM holds them (see the module's
        documentation). Set it to as many bytes (ValueError otherwise)."""
        return self._native.pixels()

    @pixels.setter
    def pixels(self, data: BytesLike) -> None:
        self._native.set_pixels(data)

    def indices(self) -> bytes:
        """4- and 8-bit pictures: a byte a pixel, its CLUT index, row after
        row (``width * height`` bytes), as Pillow's ``Image.frombytes("P",
        (tim.width, tim.height), tim.indices())`` takes them.

        Raises:
            ValueError: a 16- or 24-bit picture, whose pixels are colours.
        """
        return self._native.indices()

    # Bytes, PNG and Pillow

    def to_bytes(self) -> bytes:
        """The TIM file's bytes (raw pixels: the pixel bytes alone)."""
        return self._native.to_bytes()

    def to_png(self, clut_row: int = 0) -> bytes:
        """The PNG ``velkit tim export`` writes: 4- and 8-bit pictures
        indexed, with CLUT row ``clut_row`` as the palette and its 0x0000
        entries transparent; 16-bit ones RGBA (0x0000 transparent); 24-bit
        ones RGB; the STP bits in the private chunk stPc.

        Raises:
            PictureError: no such CLUT row, or a 4- or 8-bit picture without
                a CLUT.
        """
        return self._native.to_png(clut_row)

    def to_pil(self, clut_row: int = 0) -> Any:
        """The picture as a Pillow image, read from ``to_png(clut_row)``:
        mode "P" (with the palette and its transparency), "RGBA" or "RGB".

        Raises:
            ImportError: Pillow is not installed.
            PictureError: as to_png.
        """
        from PIL import Image

        image = Image.open(io.BytesIO(self.to_png(clut_row)))
        image.load()
        return image

    def copy(self) -> "Tim":
        return Tim._of(self._native.copy())

    def __repr__(self) -> str:
        kind = "raw pixels" if self.raw else f"at ({self.x}, {self.y})"
        clut = f"CLUT {self.clut_rows}x{self.clut_entries}" if self.clut_rows else "no CLUT"
        return f"<velpack.picture.Tim {self.bpp}-bit {self.width}x{self.height} {kind}, {clut}>"


def read_tim(data: BytesLike, *, embedded: bool = False) -> Tim:
    """Reads a TIM file's bytes (any bytes-like object).

    Args:
        embedded: the TIM lies inside a larger block (``archive[0x30:]``,
            a stream's content) and ends with its image block: the bytes
            after it are not kept, so ``to_bytes()`` gives the TIM alone.
            Otherwise they are, and written back.

    Raises:
        PictureError: a header that does not hold together (an ID other
            than 0x10, a depth mode other than 0 to 3, a block whose length
            does not cover its pixels or runs past the end, zero width or
            height), naming which.
    """
    return Tim._of(_velpack.read_tim(data, embedded))


def read_raw(data: BytesLike, *, bpp: int, width: int, palette: Optional[BytesLike] = None) -> Tim:
    """Raw pixels without a TIM header: rows of ``width`` pixels at ``bpp``
    bits, as many as the bytes hold, and for 4 and 8 bits the palette as
    16-bit little-endian colours (one CLUT row).

    Raises:
        PictureError: bytes that do not make whole rows, a depth other than
            4, 8, 16 or 24, no palette for 4 or 8 bits.
    """
    return Tim._of(_velpack.read_raw(data, bpp, width, palette))


class Imported(NamedTuple):
    """What from_png made."""

    #: The template with the PNG's pixels (and its new palette).
    tim: Tim
    #: new_palette rewrote the CLUT row.
    palette_rewritten: bool
    #: The PNG's distinct colours (when the palette was rewritten).
    colours: int
    #: Of them, those given the nearest entry, the row having too few.
    colours_merged: int


def from_png(png: BytesLike, like: Tim, *, clut_row: int = 0, new_palette: bool = False) -> Imported:
    """The PNG put into a copy of ``like``, as ``velkit tim import`` does:
    same size, depth, CLUT and positions. An indexed PNG keeps its indices
    (its palette must be CLUT row ``clut_row``); an RGB(A) one maps each
    colour to the entry of that row with that colour (at the 5 bits a
    channel the TIM holds; alpha 0 is 0x0000). A PNG exported unchanged
    comes back byte for byte. ``like`` is left as it is.

    Args:
        new_palette: rewrite the row from the PNG's colours (the most used;
            any more take the nearest kept one) rather than refuse a colour
            it lacks; ``Imported`` says so.

    Raises:
        PictureError: not a PNG, one that cannot be decoded, not the
            template's size, a colour the row lacks ("... pixel (3, 1) is
            #ff00ffff, not in CLUT row 0"), another palette, no such row.
    """
    tim, rewritten, colours, merged = like._native.from_png(png, clut_row, new_palette)
    return Imported(Tim._of(tim), rewritten, colours, merged)


def from_pil(image: Any, like: Tim, *, clut_row: int = 0, new_palette: bool = False) -> Imported:
    """A Pillow image put into a copy of ``like``: ``image`` saved as a PNG
    by Pillow, then from_png. Pillow keeps no private chunk, so STP bits
    come from the template (the CLUT's, or a 16-bit picture's own pixels').

    Raises:
        ImportError: Pillow is not installed.
        PictureError: as from_png.
    """
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return from_png(buffer.getvalue(), like, clut_row=clut_row, new_palette=new_palette)
