"""velpack.patch: make, apply and inspect the patches a translation is shared as.

    from velpack import patch

    data = patch.make("game.bin", "edited.bin", "bps")          # bytes of the patch
    patch.make(original_bytes, edited_bytes, "ppf", out="fix.ppf", undo=True,
               description="English 1.0")                       # written to a file
    result = patch.apply("fix.bps", "game.bin")                 # bytes of the result
    patch.apply(data, "game.bin", out="game.patched.bin")       # written to a file
    info = patch.info("fix.ppf")
    print(info.format, info.source_size, info.description)

Formats: "vcdiff" (what xdelta3 writes and reads), "ppf" (PPF 3.0: a
validation block of the original, undo data, a description of up to 50
bytes; the image keeps its size) and "bps" (the CRC-32s of the original, the
result and the patch; any sizes). apply tells the format from the patch's
first bytes.

Every input is bytes-like (bytes, bytearray, memoryview, mmap ...) or a path
(str or os.PathLike), read where it lies. An output given as ``out`` is
written beside its place and renamed into it once whole: a failed check
leaves nothing behind. The work runs without the GIL.

Errors: PatchError (under velpack.Error and ValueError), whose ``reason``
tells the failed check ("wrong_source": the patch is for another original;
"bad_patch_checksum", "truncated_patch", "bad_patch" ...); a file that
cannot be opened raises the OSError that names it.
"""

import os
import tempfile
from pathlib import Path
from typing import NamedTuple, Optional, Union

from . import _velpack
from ._errors import PatchError

__all__ = ["PatchError", "PatchInfo", "apply", "info", "make"]

Input = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]", object]
PathLike = Union[str, "os.PathLike[str]"]


class PatchInfo(NamedTuple):
    """What a patch says about itself; None (or empty) where its format
    carries no such field."""

    format: str                  # "vcdiff", "ppf" or "bps"
    size: int                    # the patch's bytes
    source_size: Optional[int]   # the original's, the result's (BPS, VCDIFF)
    target_size: Optional[int]
    source_crc32: Optional[int]  # BPS
    target_crc32: Optional[int]
    patch_crc32: Optional[int]
    description: bytes           # PPF's description, BPS's metadata
    file_id: bytes               # PPF's FILE_ID.DIZ
    validation_block: bool       # PPF
    undo_data: bool              # PPF
    compressor: str              # VCDIFF's secondary compressor ("lzma" ...), if any
    application: bytes           # VCDIFF's application header (xdelta: the names), if any
    parts: int                   # VCDIFF windows, PPF records, BPS actions


def _is_path(value: object) -> bool:
    return isinstance(value, (str, os.PathLike))


def _to_file(out: PathLike, write) -> int:
    """Runs write(file) into a temporary file beside ``out``, then puts it in
    out's place; on any failure the temporary file goes and out is as it was."""
    target = Path(os.fspath(out))
    fd, name = tempfile.mkstemp(prefix=".velpack-", dir=str(target.parent))
    try:
        with os.fdopen(fd, "wb") as f:
            written = write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(name, target)
    except BaseException:
        try:
            os.unlink(name)
        except OSError:
            pass
        raise
    return written


def make(original: Input, modified: Input, format: str = "vcdiff", *, description: str = "",
         undo: bool = False, out: Optional[PathLike] = None) -> Union[bytes, int]:
    """The patch that turns ``original`` into ``modified``: its bytes, or,
    with ``out``, its size once written there. ``description`` is PPF's
    description or BPS's metadata (UTF-8); ``undo`` keeps the original's
    bytes in a PPF patch so that it can be reverted."""
    text = description.encode("utf-8")

    def run(sink):
        return _velpack.patch_make(original, _is_path(original), modified, _is_path(modified),
                                   format, text, undo, sink)

    return run(None) if out is None else _to_file(out, run)


def apply(patch: Input, original: Input, *, force: bool = False, revert: bool = False,
          out: Optional[PathLike] = None) -> Union[bytes, int]:
    """``patch`` applied to ``original``: the result's bytes, or, with
    ``out``, its size once written there. Its checks of the original come
    first (PatchError with reason "wrong_source"); ``force`` applies it all
    the same where the format allows. ``revert`` turns a PPF-patched image
    back into its original with the patch's undo data."""

    def run(sink):
        return _velpack.patch_apply(patch, _is_path(patch), original, _is_path(original),
                                    force, revert, sink)

    return run(None) if out is None else _to_file(out, run)


def info(patch: Input) -> PatchInfo:
    """What ``patch`` says about itself (its whole structure is read and
    checked, not applied)."""
    return PatchInfo(**_velpack.patch_info(patch, _is_path(patch)))
