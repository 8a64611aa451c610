"""Disc images for the tests, built here from generated files rather than
taken from any game: an ISO 9660 volume with CD-XA records laid out sector
by sector, then kept as 2048-byte sectors (an .iso) or wrapped into raw
2352-byte Mode 2 sectors (a .bin), whose EDC and ECC velpack.disc's
write_sector_check writes (the C++ tests check it against an independent
oracle).
"""

import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from velpack import disc

SECTOR = disc.FORM1_DATA_SIZE
FORM2_SECTOR = disc.FORM2_DATA_SIZE
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
FIRST_DESCRIPTOR = 16

# Sub-header submode bits.
END_OF_RECORD, DATA, AUDIO, FORM2, REAL_TIME, END_OF_FILE = 0x01, 0x08, 0x04, 0x20, 0x40, 0x80

# CD-XA attributes (with read and execute permissions, as discs carry them).
XA_ATTRIBUTES = {"1": 0x0D55, "2": 0x1555, "interleaved": 0x3555, "CD-DA": 0x4555,
                 "directory": 0x8D55}

# A date of record, and the datetime fields velpack.disc gives for it.
DATE = (99, 12, 31, 23, 59, 58, 36)  # 1999-12-31 23:59:58, GMT+9
ROOT = "root"  # an extent that names the root directory: a loop


@dataclass
class File:
    path: str                  # "/DATA/MAP.BIN", as listed
    data: bytes = b""          # Form 1: the bytes; Form 2 and interleaved: 2324 a sector
    form: str = "1"
    file_number: int = 0
    #: (lba, size) of a record that points at sectors laid out elsewhere
    #: (a CD-DA track), or ROOT.
    extent: Optional[object] = None


@dataclass
class Sector:
    data: bytes                # 2048 bytes, or the 2324 of a Form 2 sector
    submode: int = DATA
    file_number: int = 0


@dataclass
class Built:
    sectors: List[Sector]
    lba_of: Dict[str, int] = field(default_factory=dict)
    size_of: Dict[str, int] = field(default_factory=dict)

    def iso(self) -> bytes:
        """The 2048-byte view; Form 2 sectors cut to 2048 bytes."""
        return b"".join(s.data[:SECTOR].ljust(SECTOR, b"\0") for s in self.sectors)

    def raw(self, zero_edc: Sequence[int] = ()) -> bytes:
        """Raw Mode 2 sectors; those in `zero_edc` keep a zero EDC (Form 1:
        and zero ECC), as some discs were mastered."""
        return b"".join(raw_sector(lba, s.data, s.submode, s.file_number, lba not in zero_edc)
                        for lba, s in enumerate(self.sectors))


def bcd(n: int) -> int:
    return (n // 10) << 4 | n % 10


def raw_sector(lba: int, data: bytes, submode: int, file_number: int = 0, check: bool = True) -> bytes:
    address = lba + 150
    header = bytes([bcd(address // 4500), bcd(address // 75 % 60), bcd(address % 75), 2])
    form2 = bool(submode & FORM2)
    body = data.ljust(FORM2_SECTOR if form2 else SECTOR, b"\0")
    sector = (SYNC + header + bytes([file_number, 0, submode, 0]) * 2 + body).ljust(
        disc.RAW_SECTOR_SIZE, b"\0")
    if not check and not form2:
        return sector  # EDC and ECC left at zero
    return disc.write_sector_check(sector, keep_zero_edc=not check)


def both16(n: int) -> bytes:
    return struct.pack("<H", n) + struct.pack(">H", n)


def both32(n: int) -> bytes:
    return struct.pack("<I", n) + struct.pack(">I", n)


def record(name: bytes, lba: int, size: int, form: str, file_number: int, xa: bool = True) -> bytes:
    flags = 0x02 if form == "directory" else 0
    body = (both32(lba) + both32(size) + bytes(DATE[:6]) + struct.pack("b", DATE[6]) +
            bytes([flags, 0, 0]) + both16(1) + bytes([len(name)]) + name)
    if len(name) % 2 == 0:
        body += b"\0"
    if xa:
        body += struct.pack(">HHH", 0, 0, XA_ATTRIBUTES[form]) + b"XA" + bytes([file_number]) + bytes(5)
    return bytes([len(body) + 2, 0]) + body


def split(data: bytes, size: int) -> List[bytes]:
    return [data[i:i + size] for i in range(0, len(data), size)]


def build(files: Sequence[File], volume_id: str = "TESTDISC",
          directories: Sequence[str] = ()) -> Built:
    """Lays out the volume: descriptors from sector 16, the path tables,
    every directory (breadth first), then the files in their order."""
    tree: Dict[str, List[Tuple[str, Optional[File]]]] = {"": []}

    def add_directory(path: str) -> None:
        if path in tree:
            return
        parent, _, name = path.rpartition("/")
        add_directory(parent)
        tree[path] = []
        tree[parent].append((name, None))

    for d in directories:
        add_directory(d)
    for f in files:
        parent, _, name = f.path.rpartition("/")
        add_directory(parent)
        tree[parent].append((name, f))
    order = sorted(tree, key=lambda p: (p.count("/"), p))  # breadth first: the path table's order

    def records_of(path: str) -> List[Tuple[bytes, str, Optional[File]]]:
        out = []
        for name, f in sorted(tree[path], key=lambda c: c[0]):
            if f is None or f.form == "directory":
                out.append((name.encode(), f"{path}/{name}", f))
            else:
                out.append(((name + ";1").encode(), f"{path}/{name}", f))
        return out

    def directory_size(path: str) -> int:
        used, sectors = 34 * 2, 1  # "." and ".."
        for name, _, _ in records_of(path):
            length = len(record(name, 0, 0, "1", 0))
            if used + length > SECTOR:
                sectors, used = sectors + 1, 0
            used += length
        return sectors * SECTOR

    # The system area: bytes of its own in each sector, so that a zero EDC
    # there is not also the right one.
    built = Built([Sector(f"SYSTEM AREA {lba}".encode().ljust(SECTOR, b"\0"), DATA)
                   for lba in range(FIRST_DESCRIPTOR)])
    next_lba = FIRST_DESCRIPTOR + 4  # PVD, terminator, L and M path tables
    for path in order:
        built.lba_of[path], built.size_of[path] = next_lba, directory_size(path)
        next_lba += built.size_of[path] // SECTOR
    file_sectors: List[Sector] = []
    for f in files:
        if f.form == "directory" or f.extent is not None:
            continue
        built.lba_of[f.path] = next_lba
        if f.form == "1":
            chunks = split(f.data, SECTOR)
            built.size_of[f.path] = len(f.data)
            submodes = [DATA] * len(chunks)
        else:
            chunks = split(f.data, FORM2_SECTOR)
            built.size_of[f.path] = len(chunks) * SECTOR
            submodes = [REAL_TIME | FORM2 | AUDIO] * len(chunks)
        if submodes:
            submodes[-1] |= END_OF_FILE | END_OF_RECORD
        file_sectors += [Sector(c, s, f.file_number) for c, s in zip(chunks, submodes)]
        next_lba += len(chunks)
    for f in files:
        if f.extent == ROOT:
            built.lba_of[f.path], built.size_of[f.path] = built.lba_of[""], built.size_of[""]
        elif f.extent is not None:
            built.lba_of[f.path], built.size_of[f.path] = f.extent

    def extent(path: str) -> Tuple[int, int]:
        return built.lba_of[path], built.size_of[path]

    volume_space = next_lba
    path_table = b""
    for number, path in enumerate(order, 1):
        name = path.rpartition("/")[2].encode() or b"\0"
        parent = order.index(path.rpartition("/")[0]) + 1 if path else 1
        path_table += bytes([len(name), 0]) + struct.pack("<IH", built.lba_of[path], parent) + name
        path_table += b"\0" * (len(name) % 2)
    big_endian = b""
    at = 0
    while at < len(path_table):
        n = path_table[at]
        lba, parent = struct.unpack_from("<IH", path_table, at + 2)
        big_endian += path_table[at:at + 2] + struct.pack(">IH", lba, parent)
        big_endian += path_table[at + 8:at + 8 + n + n % 2]
        at += 8 + n + n % 2

    root = record(b"\0", *extent(""), "directory", 0, xa=False)
    pvd = bytearray(SECTOR)
    pvd[0:7] = b"\x01CD001\x01"
    pvd[8:40] = b"PLAYSTATION".ljust(32)
    pvd[40:72] = volume_id.encode().ljust(32)
    pvd[80:88] = both32(volume_space)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(SECTOR)
    pvd[132:140] = both32(len(path_table))
    pvd[140:144] = struct.pack("<I", FIRST_DESCRIPTOR + 2)
    pvd[148:152] = struct.pack(">I", FIRST_DESCRIPTOR + 3)
    pvd[156:156 + len(root)] = root
    pvd[190:813] = b" " * (813 - 190)
    pvd[881] = 1
    pvd[1024:1032] = b"CD-XA001"
    built.sectors += [Sector(bytes(pvd), DATA | END_OF_RECORD),
                      Sector(b"\xffCD001\x01".ljust(SECTOR, b"\0"), DATA | END_OF_RECORD | END_OF_FILE),
                      Sector(path_table.ljust(SECTOR, b"\0")),
                      Sector(big_endian.ljust(SECTOR, b"\0"))]

    for path in order:
        parent = path.rpartition("/")[0] if path else ""
        sectors = [bytearray(record(b"\0", *extent(path), "directory", 0) +
                             record(b"\1", *extent(parent), "directory", 0))]
        for name, full, f in records_of(path):
            form = "directory" if f is None else f.form
            r = record(name, *extent(full), form, f.file_number if f else 0)
            if len(sectors[-1]) + len(r) > SECTOR:
                sectors.append(bytearray())
            sectors[-1] += r
        submodes = [DATA] * len(sectors)
        submodes[-1] |= END_OF_FILE | END_OF_RECORD
        built.sectors += [Sector(bytes(s).ljust(SECTOR, b"\0"), m) for s, m in zip(sectors, submodes)]
    built.sectors += file_sectors
    assert len(built.sectors) == volume_space
    return built


def iso_to_raw(iso: bytes) -> bytes:
    """An image of 2048-byte sectors as raw Mode 2 Form 1 sectors."""
    return b"".join(raw_sector(lba, s, DATA) for lba, s in enumerate(split(iso, SECTOR)))
