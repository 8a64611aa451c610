"""velpack.disc: the files of a disc image, by name.

    from velpack import disc

    with disc.open("game.cue") as image:         # or a .bin, or an .iso
        print(image.volume_id)
        for entry in image:                      # directories and files, depth first
            print(entry.path, entry.lba, entry.size, entry.form)
        data = image.read("/DATA/MAP.BIN")       # a Form 1 file's bytes
        for found in image.scan("/DATA/MAP.BIN", align=2048):
            plain = velpack.decode(data[found.offset:found.offset + found.stream_size])
        report = image.check(threads=0)          # every sector's EDC and ECC
        print(report.valid, report.zero_edc, report.bad, report.bad_lbas)

An image is an .iso (2048-byte sectors), a raw .bin (2352-byte sectors, told
from its sync pattern) or a .cue sheet and the files it names beside it.
Files are read where they lie, never whole into memory; open_bytes and
open_cue_bytes take images already in memory (bytes, mmap ...).

A Disc may be used from several threads at once. Reading, scanning and
checking run without the GIL; close() (or the end of a ``with``) waits for
no call: the files are closed once the last call using them is done.

Errors: DiscImageError (not a disc image, a truncated or damaged one, no
ISO 9660 file system), CueSheetError (a sheet that cannot be read, or that
names a file outside its folder), DiscPathError (no such file, two that
differ only in case, a directory), all under DiscError and velpack.Error;
a file that cannot be opened raises the OSError that names it.
"""

import builtins
import datetime
import os
import shutil
import tempfile
import warnings
from pathlib import Path
from typing import BinaryIO, Dict, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from . import BytesLike, ScanResult, _scan_result, _velpack
from ._errors import CueSheetError

__all__ = [
    "FORM1_DATA_SIZE",
    "FORM2_DATA_SIZE",
    "RAW_SECTOR_SIZE",
    "XA_SECTOR_SIZE",
    "Disc",
    "DiscCheck",
    "DiscEntry",
    "FileChange",
    "ReplaceReport",
    "Track",
    "open",
    "open_bytes",
    "open_cue_bytes",
    "rollback",
    "write_sector_check",
]

#: A raw sector: sync, header, sub-header, data, EDC, ECC (2352 bytes).
RAW_SECTOR_SIZE: int = _velpack.RAW_SECTOR_SIZE
#: The user data of a Mode 1 or Form 1 sector, and an .iso's sector (2048).
FORM1_DATA_SIZE: int = _velpack.FORM1_DATA_SIZE
#: The user data of a Form 2 sector (2324).
FORM2_DATA_SIZE: int = _velpack.FORM2_DATA_SIZE
#: A Mode 2 sector after its sync and header: what read() gives per sector
#: of a Form 2 or interleaved file (2336).
XA_SECTOR_SIZE: int = _velpack.XA_SECTOR_SIZE

PathOrEntry = Union[str, "DiscEntry"]


class DiscEntry(NamedTuple):
    """A file or directory of the disc's file system."""

    #: From the root, "/" separated, without ";1": "/DATA/MAP.BIN".
    path: str
    #: As recorded, ";1" kept: "MAP.BIN;1".
    name: str
    #: Its first sector.
    lba: int
    #: Its size in bytes, as its record says.
    size: int
    #: The sectors its extent covers.
    sectors: int
    #: "1", "2", "interleaved", "CD-DA" or "directory".
    form: str
    #: The CD-XA file number (0 without a CD-XA record).
    file_number: int
    #: The record carries a CD-XA system-use field.
    has_xa: bool
    #: Its CD-XA attribute bits (0 without one).
    xa_attributes: int
    #: When it was recorded, with its time zone; None where the record's
    #: date is not a date (all zeros, say).
    date: Optional[datetime.datetime]

    @property
    def is_directory(self) -> bool:
        return self.form == "directory"


class Track(NamedTuple):
    """A track of the disc: one for an image without a sheet."""

    number: int
    #: "MODE1/2048" (an .iso), "MODE1/2352", "MODE2/2352" or "AUDIO".
    mode: str
    #: The file that holds it, as the sheet names it (the image's own name
    #: without a sheet; "" for an image from bytes).
    file: str
    #: Its first sector on the disc (INDEX 01).
    lba: int
    sectors: int
    #: Sectors before INDEX 01 that its file holds (INDEX 00).
    pregap: int


class DiscCheck(NamedTuple):
    """What every sector's own check data says of it (see Disc.check)."""

    #: EDC, and ECC where the form has one, as computed.
    valid: int
    #: Sectors mastered without EDC: Form 2 ones, and data sectors so left
    #: (sectors 12 to 15 of some discs).
    zero_edc: int
    #: Check data that does not match, or a damaged header.
    bad: int
    #: Audio, the sectors of an .iso, and gaps no file holds: nothing to check.
    unchecked: int
    #: The bad sectors, in order.
    bad_lbas: Tuple[int, ...]

    @property
    def ok(self) -> bool:
        return self.bad == 0


def _date(recorded: Tuple[int, ...]) -> Optional[datetime.datetime]:
    years, month, day, hour, minute, second, quarters = recorded
    try:
        zone = datetime.timezone(datetime.timedelta(minutes=15 * quarters))
        return datetime.datetime(1900 + years, month, day, hour, minute, second, tzinfo=zone)
    except ValueError:
        return None


def _entry(native: tuple) -> DiscEntry:
    return DiscEntry(*native[:-1], _date(native[-1]))


def _path(path: PathOrEntry) -> str:
    return path.path if isinstance(path, DiscEntry) else path


class FileChange(NamedTuple):
    """What a replace does to one file: where it was and where it goes."""

    path: str
    old_lba: int
    new_lba: int
    old_size: int
    new_size: int
    old_sectors: int
    new_sectors: int

    @property
    def moved(self) -> bool:
        """Whether the file moved (a game that keeps its LBA must be told)."""
        return self.old_lba != self.new_lba


class ReplaceReport(NamedTuple):
    """What Disc.replace changed, or with ``dry_run`` would change."""

    files: Tuple[FileChange, ...]
    ranges: Tuple[Tuple[int, int], ...]  # (first LBA, count) of the sectors written
    old_volume_sectors: int
    new_volume_sectors: int
    written: Tuple[str, ...]  # the image files written; none for a dry run
    in_place: bool = False    # written into the image's own files (Disc.replace's in_place)
    #: Sectors by which the tracks after the data track (each in a file of its
    #: own, its bytes kept) start later: the data track grew past its end.
    later_tracks_shift: int = 0


class Disc:
    """An open disc image (see velpack.disc.open)."""

    def __init__(self, native: "_velpack.Disc", sources: Sequence[object] = (),
                 names: Sequence[str] = ()) -> None:
        self._native = native
        self._entries: Optional[Tuple[DiscEntry, ...]] = None
        self._sources = tuple(sources)  # each image file's path, or its bytes
        self._names = tuple(names)      # each image file's name, as a .cue names it

    # Tracks and sectors

    @property
    def tracks(self) -> Tuple[Track, ...]:
        return tuple(Track._make(t) for t in self._native.tracks())

    @property
    def sector_count(self) -> int:
        """The sectors the image holds, from LBA 0 to the end of its last track."""
        return self._native.sector_count()

    @property
    def raw(self) -> bool:
        """The image keeps whole 2352-byte sectors (not an .iso)."""
        return self._native.raw()

    # The file system (each raises DiscImageError where it cannot be read)

    @property
    def volume_id(self) -> str:
        return self._native.volume()[1]

    @property
    def system_id(self) -> str:
        return self._native.volume()[0]

    @property
    def entries(self) -> Tuple[DiscEntry, ...]:
        """Every directory and file, depth first, each directory's by name."""
        if self._entries is None:
            self._entries = tuple(_entry(e) for e in self._native.entries())
        return self._entries

    def __iter__(self) -> Iterator[DiscEntry]:
        return iter(self.entries)

    @property
    def warnings(self) -> Tuple[str, ...]:
        """The records left out of the listing (a loop, an extent past the
        image's end, a record that crosses its sector ...) and why."""
        return tuple(self._native.warnings())

    def entry(self, path: str) -> DiscEntry:
        """The entry at ``path`` ("/" or "\\" separated, the leading slash
        and ";1" optional), matched exactly, else ignoring case.

        Raises:
            DiscPathError: no such entry, or two that differ only in case.
        """
        return _entry(self._native.entry(path))

    def read(self, path: PathOrEntry) -> bytes:
        """A file's bytes, found as entry() finds it: a Form 1 file's data
        (``size`` bytes); a Form 2 or interleaved file's whole sectors after
        their header (XA_SECTOR_SIZE bytes each: sub-header, data, EDC); a
        CD-DA file's raw sectors.

        Raises:
            DiscPathError: as entry(), or the path names a directory.
            DiscImageError: a sector of the file cannot be read (``.lba``),
                or a Form 2 file asked of an .iso.
        """
        return self._native.read(_path(path))

    def scan(self, path: PathOrEntry, *, align: int = 1, min_size: int = 64,
             threads: int = 1) -> ScanResult:
        """The streams inside a Form 1 file: exactly what velpack.scan gives
        for ``read(path)`` with the same options, offsets counted in the
        file, so streams that span sectors are found.

        Raises:
            DiscPathError: as read(), or the file is not Form 1.
            DiscImageError: as read().
            ValueError: options velpack.scan refuses.
        """
        return _scan_result(self._native.scan(_path(path), align, min_size, threads))

    def check(self, *, threads: int = 1) -> DiscCheck:
        """Checks every sector's EDC and ECC, on ``threads`` threads (0:
        one per core).

        Raises:
            DiscError: a sector could not be read at all (``.lba``).
            ValueError: ``threads`` is below 0.
        """
        if threads < 0:
            raise ValueError(f"threads must be at least 0, not {threads}")
        valid, zero_edc, bad, unchecked, bad_lbas = self._native.check(threads)
        return DiscCheck(valid, zero_edc, bad, unchecked, tuple(bad_lbas))

    # Closing

    def replace(self, changes: Mapping[str, BytesLike],
                output: Union[None, str, "os.PathLike[str]", Mapping[str, "os.PathLike[str]"]] = None,
                *, no_move: bool = False, dry_run: bool = False, in_place: bool = False) -> ReplaceReport:
        """Replaces the files ``changes`` names (path on the disc -> new
        content: a Form 1 file's bytes, a Form 2 or interleaved file's whole
        2336-byte sectors), all or none, as ``velkit disc replace`` does: a
        file that fits its sectors stays, one that grows moves alone (or,
        with ``no_move``, DiscError is raised); only the sectors whose bytes
        change are written, each with its EDC and ECC.

        The new image goes to ``output``: a path (for an image of one file),
        or for a .cue a mapping from the sheet's file names to paths (the
        files it leaves out are not written). Each is written to a temporary
        file beside it and renamed into place; an output that is this image's
        own file closes this Disc first. ``dry_run`` writes nothing.

        ``in_place`` (no ``output``) writes only the changed sectors into the
        image's own files, as ``velkit disc replace --in-place`` does: the old
        bytes of those sectors go first to an undo journal beside each file
        (FILE.undo), flushed to the disk, then the sectors, then the journal
        is removed; a write that fails puts the files back and raises. A run
        stopped part way leaves the journal, which ``open`` (or ``rollback``)
        puts back. The Disc is closed after.

        Raises:
            DiscPathError: a path not on the disc, or not a file.
            DiscError: no room, a Form 2 size, a disc that cannot be written.
            OSError: an output cannot be written (nothing is left behind).
        """
        files, writes, ranges, old_volume, new_volume, shift = self._native.plan_replace(
            [(path, data) for path, data in changes.items()], no_move)
        if in_place and output is not None:
            raise ValueError("in_place writes into the image itself: give no output")
        written: Tuple[str, ...] = ()
        if not dry_run:
            written = self._write_in_place(writes) if in_place else self._write_plan(writes, output)
        return ReplaceReport(tuple(FileChange(*f) for f in files), tuple(ranges), old_volume,
                             new_volume, written, in_place, shift)

    def _write_in_place(self, writes: Sequence[Tuple[int, int, bytes]]) -> Tuple[str, ...]:
        touched = sorted({source for source, _, _ in writes})
        if any(not isinstance(self._sources[s], (str, Path)) for s in touched):
            raise ValueError("in_place writes the image's files; this image is held in memory")
        files = {s: Path(self._sources[s]) for s in touched}
        journals = {}
        for s in touched:
            size = files[s].stat().st_size
            records = []
            with builtins.open(files[s], "rb") as image:
                for source, offset, data in writes:
                    if source == s and offset < size:
                        image.seek(offset)
                        records.append((offset, image.read(min(len(data), size - offset))))
            names = [self._names[s]] + [self._names[t] for t in touched if t != s]
            journals[s] = _velpack.make_undo_journal(size, names, records)
        self.close()  # its view of the files is about to be stale
        made: List[int] = []
        try:
            for s in touched:
                _write_new_durably(_journal_of(files[s]), journals[s])
                made.append(s)
            for s in touched:
                with builtins.open(files[s], "r+b") as image:
                    _write_durably(image, writes, s)
        except BaseException:
            for s in made:
                _roll_back(files[s], _velpack.read_undo_journal(journals[s]))
                _remove_durably(_journal_of(files[s]))
            raise
        for s in touched:
            _remove_durably(_journal_of(files[s]))
        return tuple(str(files[s]) for s in touched)

    def _outputs(self, output: object, touched: Sequence[int]) -> Dict[int, Path]:
        if output is None:
            raise ValueError("replace needs an output (a path, or a mapping for a .cue)")
        if isinstance(output, Mapping):
            chosen = {self._names.index(name): Path(os.fsdecode(path))
                      for name, path in output.items() if name in self._names}
            missing = [self._names[i] for i in touched if i not in chosen]
            if missing:
                raise ValueError(f"no output given for the changed files: {', '.join(missing)}")
            return chosen
        if len(self._sources) != 1:
            raise ValueError(f"this image has {len(self._sources)} files: give output as a mapping")
        return {0: Path(os.fsdecode(output))}

    def _write_plan(self, writes: Sequence[Tuple[int, int, bytes]], output: object) -> Tuple[str, ...]:
        touched = sorted({source for source, _, _ in writes})
        outputs = self._outputs(output, touched)
        temporaries: List[Tuple[Path, Path]] = []
        try:
            for source, path in outputs.items():
                base = self._sources[source]
                fd, name = tempfile.mkstemp(prefix=".velpack-", dir=str(path.parent))
                temporaries.append((Path(name), path))
                with os.fdopen(fd, "wb") as out:
                    if isinstance(base, (str, Path)):
                        with builtins.open(base, "rb") as original:
                            shutil.copyfileobj(original, out, 1 << 20)
                    else:
                        out.write(base)
                    _write_durably(out, writes, source)
            own = {Path(str(p)).resolve() for p in self._sources if isinstance(p, (str, Path))}
            if any(path.resolve() in own for _, path in temporaries):
                self.close()  # Windows renames over no open file
            for temporary, path in temporaries:
                os.replace(temporary, path)
            temporaries.clear()
        finally:
            for temporary, _ in temporaries:
                try:
                    temporary.unlink()
                except OSError:
                    pass
        return tuple(str(path) for path in outputs.values())

    def close(self) -> None:
        """Lets go of the image; a call that is running finishes first."""
        self._native.close()

    @property
    def closed(self) -> bool:
        return self._native.closed

    def __enter__(self) -> "Disc":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.tracks)} track(s), {self.sector_count} sectors"
        return f"<velpack.disc.Disc, {state}>"


def _journal_of(file: Path) -> Path:
    return Path(str(file) + ".undo")


def _sync_folder(folder: Path) -> None:
    if os.name == "nt":
        return  # NTFS journals a folder's entries itself
    fd = os.open(str(folder), os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _write_new_durably(path: Path, data: bytes) -> None:
    fd = os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
    except BaseException:
        path.unlink()
        raise
    _sync_folder(path.parent)


def _write_durably(out: BinaryIO, writes: Sequence[Tuple[int, int, bytes]], source: int) -> None:
    """Writes the plan's bytes for image file `source` into `out`, and waits
    until they are on the disk."""
    for s, offset, data in writes:
        if s == source:
            out.seek(offset)
            out.write(data)
    out.flush()
    os.fsync(out.fileno())


def _remove_durably(path: Path) -> None:
    path.unlink()
    _sync_folder(path.parent)


def _roll_back(file: Path, journal: Tuple[int, List[str], List[Tuple[int, bytes]]]) -> None:
    size_before, _, records = journal
    with builtins.open(file, "r+b") as image:
        for offset, old in records:
            image.seek(offset)
            image.write(old)
        image.truncate(size_before)
        image.flush()
        os.fsync(image.fileno())


def _recover(file: Path) -> List[str]:
    """Puts back an image file (and the files written with it) from the
    undo journal a stopped in-place write left beside it; what was done."""
    own = _journal_of(file)
    if not own.exists():
        return []
    journal = _velpack.read_undo_journal(own.read_bytes())
    if journal is None:
        _remove_durably(own)
        return [f"removed the incomplete undo journal '{own}': the in-place write that began it "
                "stopped before it changed the image"]
    # Every journal of a set is written before any sector, and removed only
    # once all are on the disk: one missing or torn means nothing to undo.
    name = journal[1][0]
    text = str(file)
    folder = text[:-len(name)] if text.endswith(name) else str(file.parent) + os.sep
    found = [(file, own, journal)]
    whole = True
    for other in journal[1][1:]:
        image = Path(folder + other)
        path = _journal_of(image)
        read = _velpack.read_undo_journal(path.read_bytes()) if path.exists() else None
        whole = whole and read is not None
        if path.exists():
            found.append((image, path, read))
    if whole:
        for image, _, read in found:
            _roll_back(image, read)
    for _, path, _ in found:
        _remove_durably(path)
    return [f"rolled back an in-place write that was stopped: '{image}' is as it was before it"
            if whole else f"removed the undo journal '{path}' of an in-place write that had finished"
            for image, path, _ in found]


def rollback(path: Union[str, bytes, "os.PathLike[str]"]) -> Tuple[str, ...]:
    """Puts an image (an .iso, a .bin, or a .cue's files) back as it was
    before a ``Disc.replace(in_place=True)`` or ``velkit disc replace
    --in-place`` that was stopped, from the undo journal beside each file,
    and removes the journals; ``open`` does this too. What was done: one
    line for each journal, none when there was none."""
    path = Path(os.fsdecode(path))
    if path.suffix.lower() != ".cue":
        return tuple(_recover(path))
    names = _velpack.cue_files(path.read_bytes())
    return tuple(note for name in names for note in _recover(_beside(path.parent, name)))


def _beside(folder: Path, name: str) -> Path:
    """The file a sheet names: in the sheet's folder, its own folders "/" or
    "\\" separated. A part that differs only in case (a sheet written on
    Windows) is found where it is the only such name."""
    path = folder
    for part in name.replace("\\", "/").split("/"):
        if part in ("", "."):
            continue
        exact = path / part
        if not exact.exists() and path.is_dir():
            same = [p for p in path.iterdir() if p.name.lower() == part.lower()]
            if len(same) == 1:
                exact = same[0]
        path = exact
    return path


def open(path: Union[str, bytes, "os.PathLike[str]"]) -> Disc:
    """Opens an image file: a .cue sheet (by its name's suffix, with the
    files it names beside it), else an .iso or a raw .bin. A file left
    with an undo journal by an in-place replace that was stopped is put back
    first (see ``rollback``), with a RuntimeWarning that says so.

    Raises:
        OSError: a file cannot be opened (FileNotFoundError for a .bin that
            the sheet names and the folder lacks).
        CueSheetError, DiscImageError: see the module's documentation.
    """
    path = Path(os.fsdecode(path))
    for note in rollback(path):
        warnings.warn(note, RuntimeWarning, stacklevel=2)
    if path.suffix.lower() != ".cue":
        return Disc(_velpack.Disc([str(path)], True, None, [path.name]), [str(path)], [path.name])
    sheet = path.read_bytes()
    names = _velpack.cue_files(sheet)
    files = [str(_beside(path.parent, name)) for name in names]
    return Disc(_velpack.Disc(files, True, sheet, names), files, names)


def open_bytes(image: BytesLike) -> Disc:
    """Opens an .iso or raw .bin image held in memory (any bytes-like
    object; a read-only one is used in place, held while the Disc is open;
    a writable one is copied)."""
    return Disc(_velpack.Disc([image], False, None, [""]), [image], [""])


def open_cue_bytes(sheet: Union[str, bytes], files: Mapping[str, BytesLike]) -> Disc:
    """Opens a .cue sheet whose files are in memory: ``files`` maps each
    name, as the sheet writes it, to its bytes.

    Raises:
        CueSheetError: the sheet cannot be read, or names a file that
            ``files`` lacks.
    """
    if isinstance(sheet, str):
        sheet = sheet.encode("utf-8")
    names = _velpack.cue_files(sheet)
    missing = [name for name in names if name not in files]
    if missing:
        raise CueSheetError(f"the .cue sheet names files that were not given: {', '.join(missing)}",
                            "cue_files_mismatch")
    return Disc(_velpack.Disc([files[name] for name in names], False, sheet, names),
                [files[name] for name in names], names)


def write_sector_check(sector: BytesLike, *, keep_zero_edc: bool = False) -> bytes:
    """A raw sector (RAW_SECTOR_SIZE bytes whose sync, header, sub-header and
    user data are in place) with its EDC and, for Mode 1 and Form 1, its
    ECC written; ``keep_zero_edc`` leaves a Form 2 sector's EDC at zero, as
    some discs were mastered. For tools that build images.

    Raises:
        ValueError: ``sector`` is not RAW_SECTOR_SIZE bytes.
    """
    return _velpack.write_sector_check(sector, keep_zero_edc)
