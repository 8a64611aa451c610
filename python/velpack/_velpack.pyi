# Types of the native part of velpack. Use the velpack package: it documents
# and re-exports Code and CodeWalk, and wraps the functions below.
from typing import Iterator, List, Optional, Sequence, Tuple, Union
import mmap

_BytesLike = Union[bytes, bytearray, memoryview, mmap.mmap]

MAX_PLAIN_SIZE: int
MARKER: int
__version__: str

def decode(data: _BytesLike, embedded: bool, require_marker: bool) -> Tuple[bytes, Tuple[str, ...], int]: ...
def decode_into(data: _BytesLike, target: Union[bytearray, memoryview, mmap.mmap], embedded: bool, require_marker: bool) -> Tuple[int, Tuple[str, ...], int]: ...
def encode(data: _BytesLike, best: bool, threads: int) -> bytes: ...
def check_greedy(stream: _BytesLike, embedded: bool, require_marker: bool) -> Tuple[bool, Tuple[str, ...], int, int]: ...
def scan(image: _BytesLike, align: int, min_size: int, threads: int) -> Tuple[List[Tuple[int, int, int, bool, int]], int]: ...

# The disc reading side: use velpack.disc, which wraps these.
RAW_SECTOR_SIZE: int
FORM1_DATA_SIZE: int
FORM2_DATA_SIZE: int
XA_SECTOR_SIZE: int

def cue_files(sheet: _BytesLike) -> List[str]: ...
def write_sector_check(sector: _BytesLike, keep_zero_edc: bool) -> bytes: ...
def make_undo_journal(size_before: int, names: List[str], records: List[Tuple[int, _BytesLike]]) -> bytes: ...
def read_undo_journal(journal: _BytesLike) -> Optional[Tuple[int, List[str], List[Tuple[int, bytes]]]]: ...

# (path, name, lba, size, sectors, form, file number, has XA, XA attributes,
# (years since 1900, month, day, hour, minute, second, GMT offset in quarters)).
_Entry = Tuple[str, str, int, int, int, str, int, bool, int, Tuple[int, int, int, int, int, int, int]]

class Disc:
    """A disc image (see velpack.disc)."""

    def __init__(self, sources: List[Union[str, _BytesLike]], are_paths: bool,
                 sheet: Optional[_BytesLike], names: Sequence[str]) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def tracks(self) -> List[Tuple[int, str, str, int, int, int]]: ...
    def sector_count(self) -> int: ...
    def raw(self) -> bool: ...
    def volume(self) -> Tuple[str, str, int]: ...
    def entries(self) -> List[_Entry]: ...
    def warnings(self) -> List[str]: ...
    def entry(self, path: str) -> _Entry: ...
    def read(self, path: str) -> bytes: ...
    def scan(self, path: str, align: int, min_size: int, threads: int) -> Tuple[List[Tuple[int, int, int, bool, int]], int]: ...
    def check(self, threads: int) -> Tuple[int, int, int, int, List[int]]: ...
    def plan_replace(self, changes: List[Tuple[str, _BytesLike]], no_move: bool) -> Tuple[
        List[Tuple[str, int, int, int, int, int, int]], List[Tuple[int, int, bytes]],
        List[Tuple[int, int]], int, int, int]: ...

# The picture side: use velpack.picture, which wraps these.
TIM_STP_BIT: int

def read_tim(data: _BytesLike, embedded: bool) -> "Tim": ...
def read_raw(data: _BytesLike, bpp: int, width: int, palette: Optional[_BytesLike]) -> "Tim": ...
def make_tim(bpp: int, width: int, height: int, clut_entries: int, clut_rows: int, x: int, y: int,
             clut_x: int, clut_y: int) -> "Tim": ...

class Tim:
    """A TIM picture (see velpack.picture)."""

    @property
    def bpp(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def row_bytes(self) -> int: ...
    @property
    def raw(self) -> bool: ...
    @property
    def flags(self) -> int: ...
    @property
    def clut_rows(self) -> int: ...
    @property
    def clut_entries(self) -> int: ...
    x: int
    y: int
    clut_x: int
    clut_y: int
    def clut(self) -> List[List[int]]: ...
    def set_clut(self, rows: Sequence[Sequence[int]]) -> None: ...
    def pixels(self) -> bytes: ...
    def set_pixels(self, data: _BytesLike) -> None: ...
    def indices(self) -> bytes: ...
    def to_bytes(self) -> bytes: ...
    def to_png(self, clut_row: int) -> bytes: ...
    # (TIM, palette rewritten, colours, colours given the nearest entry).
    def from_png(self, png: _BytesLike, clut_row: int, new_palette: bool) -> Tuple["Tim", bool, int, int]: ...
    def copy(self) -> "Tim": ...

class Code:
    """One code of a stream (see velpack.codes)."""

    @property
    def offset(self) -> int:
        """Offset of the code byte in the stream."""
    @property
    def code(self) -> int:
        """The code byte."""
    @property
    def kind(self) -> str:
        """The kind's name: 'LITERAL', 'NIBBLE_RUN', 'BYTE_RUN', 'NIBBLE_PAIR_RUN',
        'PAIR_RUN', 'TRIPLE_RUN', 'FIX1_INTERLEAVE', 'FIX2_INTERLEAVE',
        'FIX3_INTERLEAVE', 'BYTE_UP', 'BYTE_DOWN', 'BYTE_STEP', 'WORD_STEP',
        'COPY_FAR', 'COPY_LONG', 'COPY_STRIDE8' or 'END'."""
    @property
    def operands(self) -> str:
        """The operands in words, as velkit list prints them ('' for a cut code)."""
    @property
    def stream_size(self) -> int:
        """Stream bytes of the code, code byte included."""
    @property
    def output_offset(self) -> int:
        """Where the code's output starts in the plain data."""
    @property
    def output_size(self) -> int:
        """Plain bytes the code writes (0 for a cut code or a bad reference)."""
    @property
    def cut(self) -> bool:
        """The code runs past the end of the input and writes nothing."""
    @property
    def bad_reference(self) -> bool:
        """A copy from before the start of the output; decoding stops here."""
    @property
    def count(self) -> int:
        """Repetitions of the pattern, literal bytes, or copy length (0 if none)."""
    @property
    def distance(self) -> int:
        """Copies: how many bytes back."""
    @property
    def step(self) -> int:
        """Byte and word sequences: the step."""
    @property
    def pattern(self) -> bytes:
        """Runs: the repeated group; interleaves: the fixed bytes; sequences: the
        first value (a word as low, high)."""

class CodeWalk(Iterator[Code]):
    """The codes of a stream, one by one (see velpack.codes)."""

    def __init__(self, stream: _BytesLike, embedded: bool, require_marker: bool) -> None: ...
    def __iter__(self) -> "CodeWalk": ...
    def __next__(self) -> Code: ...
    @property
    def warnings(self) -> Tuple[str, ...]:
        """The damage found so far, as velpack -d prints it; final once the iteration is over."""
    @property
    def stream_size(self) -> int:
        """Stream bytes walked so far; final once the iteration is over."""
    @property
    def output_size(self) -> int:
        """Plain bytes the codes walked so far write."""
    @property
    def done(self) -> bool:
        """The iteration is over."""

# The patch side: use velpack.patch, which wraps these. An input is a path
# (its flag True) or bytes-like; a sink is None (bytes come back) or a file
# object written front to back (its size comes back).
def patch_make(original: object, original_is_path: bool, modified: object, modified_is_path: bool,
               format: str, description: bytes, undo: bool, sink: object) -> Union[bytes, int]: ...
def patch_apply(patch: object, patch_is_path: bool, original: object, original_is_path: bool,
                force: bool, revert: bool, sink: object) -> Union[bytes, int]: ...
def patch_info(patch: object, is_path: bool) -> dict: ...
