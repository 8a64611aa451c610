"""velpack: the compressed data files of 'Legend of Mana' (PlayStation).

    import velpack

    plain = velpack.decode(open("maps.cmp", "rb").read())   # bytes
    stream = velpack.encode(plain)                          # as velpack -e writes it
    smallest = velpack.encode(plain, best=True)             # the smallest stream

Every function takes any bytes-like object (bytes, bytearray, memoryview,
mmap). Read-only ones are used in place; writable ones are copied first, so
that another thread writing to them cannot disturb the codec. The codec runs
without the GIL: threads encode and decode in parallel.

Damage: ``decode`` is strict, and raises DamagedStreamError (holding the
bytes decoded up to the damage, the warnings and the stream's size) where
``velpack -d`` would warn. ``decode_stream`` never raises for damage and
returns everything in a Decoded record.

Errors are exceptions under velpack.Error: NotAStreamError, EmptyStreamError,
InputTooLargeError, OutOfMemoryError (also a MemoryError) and
DamagedStreamError; all but OutOfMemoryError are also ValueErrors.
"""

import mmap
from typing import NamedTuple, Tuple, Union

from ._errors import (
    DamagedStreamError,
    EmptyStreamError,
    Error,
    InputTooLargeError,
    NotAStreamError,
    OutOfMemoryError,
)
from . import _velpack
from ._velpack import Code, CodeWalk

__version__ = "1.0.0"

__all__ = [
    "MARKER",
    "MAX_PLAIN_SIZE",
    "Code",
    "CodeWalk",
    "Decoded",
    "DamagedStreamError",
    "EmptyStreamError",
    "Error",
    "InputTooLargeError",
    "NotAStreamError",
    "OutOfMemoryError",
    "codes",
    "decode",
    "decode_stream",
    "encode",
    "is_greedy",
]

#: The most plain bytes the format holds (16,777,215); both encoders refuse more.
MAX_PLAIN_SIZE: int = _velpack.MAX_PLAIN_SIZE

#: The byte every stream begins with (0x01).
MARKER: int = _velpack.MARKER

# What the functions accept: anything with the buffer protocol.
BytesLike = Union[bytes, bytearray, memoryview, mmap.mmap]


class Decoded(NamedTuple):
    """A decode's whole outcome (see decode_stream)."""

    #: The plain bytes: exactly what ``velpack -d`` writes, up to any damage.
    data: bytes
    #: The damage found, as ``velpack -d`` prints it after "WARNING: ", in its
    #: order; empty for a sound stream.
    warnings: Tuple[str, ...]
    #: The input bytes the stream occupied, marker and end code included (for
    #: a stream cut off by the end of its input, the whole input).
    stream_size: int

    @property
    def clean(self) -> bool:
        """The stream is sound: no warnings."""
        return not self.warnings


def decode_stream(data: BytesLike, *, embedded: bool = False, require_marker: bool = True) -> Decoded:
    """Decodes a stream and reports its damage instead of raising for it.

    Args:
        data: the stream (any bytes-like object).
        embedded: the stream sits inside a larger block (an archive, a disc
            image, the data from a stream's offset to the end): it ends at
            its end code, bytes after it are not damage, and ``stream_size``
            says how many it occupied.
        require_marker: refuse data that does not begin with MARKER. When
            False the first byte is skipped unread, whatever it holds.

    Returns:
        A Decoded record: the plain bytes, the warnings, the stream's size.

    Raises:
        EmptyStreamError: ``data`` is empty.
        NotAStreamError: ``data`` does not begin with MARKER.
        OutOfMemoryError: the plain data does not fit in memory.
    """
    plain, warnings, stream_size = _velpack.decode(data, embedded, require_marker)
    return Decoded(plain, warnings, stream_size)


def decode(data: BytesLike, *, embedded: bool = False, require_marker: bool = True) -> bytes:
    """Decodes a stream into its plain bytes; damage is an error.

    Takes the same arguments as decode_stream. Use decode_stream to keep a
    damaged stream's bytes without an exception, or to learn how many bytes
    an embedded stream occupied.

    Raises:
        DamagedStreamError: where ``velpack -d`` warns (no end code, a bad
            back-reference, bytes after the end code or a code cut off by
            the end). The exception holds the bytes decoded up to the damage
            (``.data``), the warnings (``.warnings``) and ``.stream_size``.
        EmptyStreamError, NotAStreamError, OutOfMemoryError: as decode_stream.
    """
    result = decode_stream(data, embedded=embedded, require_marker=require_marker)
    if result.warnings:
        raise DamagedStreamError(result.data, result.warnings, result.stream_size)
    return result.data


def encode(data: BytesLike, *, best: bool = False) -> bytes:
    """Encodes plain bytes into a stream.

    Args:
        data: the plain bytes (any bytes-like object), at most MAX_PLAIN_SIZE.
        best: False for the greedy encoder, byte for byte what ``velpack -e``
            writes (so repacking an unchanged file gives back the game's own
            stream); True for the smallest stream the format can express
            (slower, and deterministic too).

    Raises:
        InputTooLargeError: more than MAX_PLAIN_SIZE bytes.
        OutOfMemoryError: the encoder's tables do not fit in memory.
    """
    return _velpack.encode(data, best)


def codes(stream: BytesLike, *, embedded: bool = False, require_marker: bool = True) -> CodeWalk:
    """Walks a stream code by code without decoding it.

    Returns a CodeWalk: iterate it for one Code per code, in stream order
    (offset, code byte, kind, operands, stream and output bytes, and whether
    the code is cut off or copies from before the output's start). Once the
    iteration is over, its ``warnings`` and ``stream_size`` are those
    decode_stream reports. The walk costs no memory however large the
    output, and holds on to ``stream`` while it lives.

        for code in velpack.codes(stream):
            print(code.offset, code.kind, code.operands, code.output_size)

    Takes the options of decode_stream, and raises EmptyStreamError or
    NotAStreamError at once.
    """
    return CodeWalk(stream, embedded, require_marker)


def is_greedy(stream: BytesLike, *, embedded: bool = False, require_marker: bool = True) -> bool:
    """Whether a stream is exactly what the greedy encoder makes of its own content.

    True means that ``encode(decode(stream)) == stream``: repacking the
    unchanged file reproduces it byte for byte. A damaged stream is never
    greedy. Takes the options of decode_stream (with ``embedded`` only the
    stream up to its end code is compared).

    Raises:
        EmptyStreamError, NotAStreamError: as decode_stream.
        InputTooLargeError: the content is over MAX_PLAIN_SIZE bytes, so no
            encoder can repack it.
        OutOfMemoryError: decoding or encoding did not fit in memory.
    """
    greedy, _warnings, _stream_size, _plain_size = _velpack.check_greedy(
        stream, embedded, require_marker)
    return greedy
