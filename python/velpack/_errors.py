"""The exceptions of velpack: one hierarchy under velpack.Error.

The native module raises the first four with the codec's own messages, the
disc errors with the disc library's and PictureError with the picture
library's; velpack.decode raises DamagedStreamError.
"""

from typing import Any, Optional, Tuple


class Error(Exception):
    """Base class of every error velpack raises."""


class NotAStreamError(Error, ValueError):
    """The data does not begin with the marker byte 0x01."""


class EmptyStreamError(Error, ValueError):
    """There are no bytes at all where a stream was expected."""


class InputTooLargeError(Error, ValueError):
    """Plain data over velpack.MAX_PLAIN_SIZE (16,777,215) bytes, which the format cannot hold."""


class OutOfMemoryError(Error, MemoryError):
    """The codec ran out of memory; nothing is left allocated and the interpreter goes on."""


class DamagedStreamError(Error, ValueError):
    """The stream is damaged; what could be decoded is kept.

    Attributes:
        data: the plain bytes decoded up to the damage, exactly what
            ``velpack -d`` writes for the same stream.
        warnings: the warnings as ``velpack -d`` prints them after
            "WARNING: ", in its order (for example ``("No end code found!",
            "Bad coded length!")``).
        stream_size: the input bytes the stream occupied.
    """

    def __init__(self, data: bytes, warnings: Tuple[str, ...], stream_size: int) -> None:
        super().__init__("damaged stream: " + " ".join(warnings))
        self.data = data
        self.warnings = tuple(warnings)
        self.stream_size = stream_size

    def __reduce__(self) -> Tuple[Any, ...]:
        # So that it crosses processes (multiprocessing, concurrent.futures).
        return (type(self), (self.data, self.warnings, self.stream_size))


class DiscError(Error):
    """A disc image could not give what was asked (velpack.disc).

    Attributes:
        reason: the disc library's name for the error, for programs to tell
            them apart ("truncated_image", "bad_sector_header",
            "path_not_found", ...).
        lba: the sector it concerns, or None.
    """

    def __init__(self, message: str, reason: str = "", lba: Optional[int] = None) -> None:
        super().__init__(message)
        self.reason = reason
        self.lba = lba

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (str(self), self.reason, self.lba))


class DiscImageError(DiscError, ValueError):
    """The image is not a disc image this reads, or is damaged: a truncated
    copy, a sector without its sync or at the wrong address, no ISO 9660
    volume, a directory that cannot be read, or a Form 2 file asked of an
    image of 2048-byte sectors."""


class CueSheetError(DiscImageError):
    """The .cue sheet cannot be read, names a file outside its folder, or
    names files that were not given."""


class DiscPathError(DiscError, LookupError):
    """The path names no file the call can read: none on the disc, two that
    differ only in case, a directory, or (for a scan) a file that is not
    Form 1."""


class PictureError(Error, ValueError):
    """A TIM, raw pixels or a PNG the picture library cannot take
    (velpack.picture), with its message: a header that does not hold
    together, a PNG not the template's size, a colour not in the palette
    ("... pixel (3, 1) is #ff00ffff, not in CLUT row 0") ...

    Attributes:
        reason: the picture library's name for the error, for programs to
            tell them apart ("not_a_tim", "bad_depth", "bad_block",
            "colour_not_in_palette", "size_mismatch", ...).
    """

    def __init__(self, message: str, reason: str = "") -> None:
        super().__init__(message)
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (str(self), self.reason))


class PatchError(Error, ValueError):
    """A patch could not be made or applied (velpack.patch).

    Attributes:
        reason: the patch library's name for the error, for programs to
            tell them apart: "not_a_patch", "truncated_patch", "bad_patch",
            "unsupported", "wrong_source" (a check of the original failed:
            its size, CRC-32, PPF's validation block), "wrong_result",
            "bad_patch_checksum", "too_large", "read_failed", "write_failed".
    """

    def __init__(self, message: str, reason: str = "") -> None:
        super().__init__(message)
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (str(self), self.reason))
