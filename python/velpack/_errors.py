"""The exceptions of velpack: one hierarchy under velpack.Error.

The native module raises the first four with the codec's own messages;
velpack.decode raises DamagedStreamError.
"""

from typing import Any, Tuple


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
