"""velpack: the compressed data files of 'Legend of Mana' (PlayStation).

    import velpack

    plain = velpack.decode(open("maps.cmp", "rb").read())   # bytes
    stream = velpack.encode(plain)                          # as velpack -e writes it
    smallest = velpack.encode(plain, best=True)             # the smallest stream
    for found in velpack.scan(image, align=2048):           # the streams in a disc image
        print(hex(found.offset), found.stream_size, found.plain_size, found.greedy)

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

Disc images (.iso, .bin, .cue) are read by velpack.disc; its errors are
DiscError and those under it, DiscImageError, CueSheetError and
DiscPathError. TIM pictures are read, written and turned into PNG and back
by velpack.picture; its errors are PictureError.
"""

import mmap
from typing import Iterable, List, NamedTuple, Tuple, Union

from ._errors import (
    CueSheetError,
    DamagedStreamError,
    DiscError,
    DiscImageError,
    DiscPathError,
    EmptyStreamError,
    Error,
    InputTooLargeError,
    NotAStreamError,
    OutOfMemoryError,
    PictureError,
    PatchError,
)
from . import _velpack
from ._velpack import Code, CodeWalk

__version__: str = _velpack.__version__  # the codec's VELPACK_VERSION_STRING

__all__ = [
    "MARKER",
    "MAX_PLAIN_SIZE",
    "Code",
    "CodeWalk",
    "CueSheetError",
    "Decoded",
    "DecodedInto",
    "DamagedStreamError",
    "DiscError",
    "DiscImageError",
    "DiscPathError",
    "EmptyStreamError",
    "Error",
    "FoundStream",
    "InputTooLargeError",
    "NotAStreamError",
    "OutOfMemoryError",
    "PictureError",
    "PatchError",
    "ScanResult",
    "codes",
    "decode",
    "disc",
    "decode_stream",
    "decode_into",
    "picture",
    "encode",
    "is_greedy",
    "patch",
    "scan",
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

    def __repr__(self) -> str:
        # Sizes, not the bytes: a REPL would print the whole payload.
        return (f"Decoded(data=<{len(self.data)} bytes>, warnings={self.warnings!r}, "
                f"stream_size={self.stream_size})")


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


class DecodedInto(NamedTuple):
    """The outcome of decode_into."""

    #: The plain data's whole size: more than the target holds when it was
    #: too small, and then a target of this size takes it all.
    size: int
    #: The damage found, as in Decoded.warnings.
    warnings: Tuple[str, ...]
    #: The input bytes the stream occupied, as in Decoded.stream_size.
    stream_size: int

    @property
    def clean(self) -> bool:
        """The stream is sound: no warnings."""
        return not self.warnings


def decode_into(data: BytesLike, target: Union[bytearray, memoryview, mmap.mmap], *,
                embedded: bool = False, require_marker: bool = True) -> DecodedInto:
    """Decodes a stream into a writable buffer the caller owns, as readinto does.

    Decodes as decode_stream does, to the same bytes and warnings, without
    making a bytes object: ``target`` (a bytearray, a writable memoryview or
    mmap, an array) receives the plain data's first ``len(target)`` bytes.
    Damage is reported, not raised. Bytes of ``target`` past the plain data
    may be overwritten.

    Returns:
        A DecodedInto record: the plain data's whole size (compare it with
        ``len(target)``: when larger, a buffer of that size takes it all),
        the warnings, the stream's size.

    Raises:
        TypeError or BufferError: ``target`` is not a writable buffer.
        EmptyStreamError, NotAStreamError, OutOfMemoryError: as decode_stream.
    """
    size, warnings, stream_size = _velpack.decode_into(data, target, embedded, require_marker)
    return DecodedInto(size, warnings, stream_size)


def encode(data: BytesLike, *, best: bool = False, threads: int = 1) -> bytes:
    """Encodes plain bytes into a stream.

    Args:
        data: the plain bytes (any bytes-like object), at most MAX_PLAIN_SIZE.
        best: False for the greedy encoder, byte for byte what ``velpack -e``
            writes (so repacking an unchanged file gives back the game's own
            stream); True for the smallest stream the format can express
            (slower, and deterministic too).
        threads: how many threads share the input, in blocks (0: one per
            core); the stream is byte for byte the same for any number.

    Raises:
        InputTooLargeError: more than MAX_PLAIN_SIZE bytes.
        OutOfMemoryError: the encoder's tables do not fit in memory.
        ValueError: ``threads`` is below 0.
        OverflowError: ``threads`` is above 4,294,967,295.
    """
    return _velpack.encode(data, best, threads)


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


class FoundStream(NamedTuple):
    """A stream that scan found inside a larger block."""

    #: Where its marker byte lies in the block.
    offset: int
    #: The bytes it occupies, marker to end code: its slot in the block.
    stream_size: int
    #: The plain bytes it decodes to.
    plain_size: int
    #: It is exactly what the greedy encoder makes of its content: evidence
    #: of a real stream once it has more than a few codes (a single literal
    #: run and the end code, from random bytes, often are greedy).
    greedy: bool
    #: Its codes, the end code included.
    codes: int
    #: Not greedy, but exactly what the smallest-stream encoder
    #: (encode(..., best=True), velkit's --best and --fit) makes of its
    #: content: a user's own stream.
    smallest: bool = False
    #: The library's verdict, the same as velkit scan's and the page's:
    #: "likely" (greedy or smallest, 1024 stream bytes or more), "weak"
    #: (the same, but smaller: random bytes make some) or "unlikely".
    verdict: str = "unlikely"


class ScanResult(List[FoundStream]):
    """The streams scan found, by offset: a list of FoundStream.

    It is a plain list in every way (and compares equal to one holding the
    same records); ``candidates`` adds how many offsets were tried.
    """

    def __init__(self, streams: Iterable[FoundStream] = (), candidates: int = 0) -> None:
        super().__init__(streams)
        #: The offsets tried: aligned ones holding the marker byte, less
        #: those inside a greedy stream already found.
        self.candidates = candidates

    def __repr__(self) -> str:
        return f"ScanResult({list.__repr__(self)}, candidates={self.candidates})"


def scan(image: BytesLike, *, align: int = 1, min_size: int = 64, threads: int = 1) -> ScanResult:
    """Finds the streams inside a larger block: an archive, a disc image.

    Every offset that is a multiple of ``align`` and holds MARKER is tried
    as an embedded stream, and kept when it decodes without damage to at
    least ``min_size`` plain bytes. Where kept streams overlap, one is
    reported: the likeliest, then the greedy one, then the longest. Each is
    a slice to decode:

        for found in velpack.scan(image, align=2048):
            if found.greedy:
                plain = velpack.decode(image[found.offset:found.offset + found.stream_size])

    Which to trust: random-looking bytes (other compressed data, audio)
    often decode cleanly from a marker, so they yield many streams that are
    not real, and now and then even a greedy one (long literals with a code
    between them: a few per MiB of random bytes scanned unaligned with
    ``min_size=256``, over ten with 64). ``align=2048`` (streams that start
    on a disc sector) tries 2048 times fewer offsets, and there a greedy
    stream is strong evidence (one in 64 MiB of random bytes). Those that
    random bytes make are short: in 64 MiB of them scanned unaligned, 897
    greedy streams, 839 of them of two or three codes and none of more than
    six. So scan with ``align=2048`` where the layout allows it and keep the
    greedy streams; unaligned, keep the greedy ones with ``codes >= 8``.
    Each record's ``verdict`` says this in one word, as velkit scan and the
    page do; it also counts the smallest encoder's streams (``best=True``).

    Args:
        image: the block (any bytes-like object). A writable one is copied
            first, like every input: to scan a large file without a copy,
            pass ``mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)``.
        align: try only offsets that are multiples of it (at least 1).
        min_size: the fewest plain bytes a stream must decode to.
        threads: how many threads try offsets at once; the result is the
            same for any number.

    Returns:
        A ScanResult: the FoundStream records by offset, and how many
        offsets were tried (``.candidates``).

    Raises:
        ValueError: ``align`` or ``threads`` is below 1, or ``min_size`` below 0.
        OverflowError: ``align`` or ``min_size`` is above 2**64 - 1 (a size),
            or ``threads`` above 4,294,967,295.
        OutOfMemoryError: a stream's check did not fit in memory.
    """
    return _scan_result(_velpack.scan(image, align, min_size, threads))


def _scan_result(native: Tuple[List[Tuple[int, int, int, bool, int, bool, str]], int]) -> ScanResult:
    """A ScanResult from the native scan's (streams, candidates)."""
    streams, candidates = native
    return ScanResult(map(FoundStream._make, streams), candidates)


# Last: velpack.disc builds on the names above.
from . import disc  # noqa: E402
from . import picture  # noqa: E402
from . import patch  # noqa: E402
