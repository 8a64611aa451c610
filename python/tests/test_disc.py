"""Tests of velpack.disc on images the tests build (disc_images.py), and on
ones Debian's genisoimage makes where it is installed."""

import datetime
import mmap
import os
import pickle
import random
import shutil
import subprocess
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import velpack
from velpack import disc

import disc_images as di

RAW = disc.RAW_SECTOR_SIZE
rng = random.Random(26)


def random_bytes(n):
    return rng.getrandbits(8 * n).to_bytes(n, "little") if n else b""


def plain_text(n):
    words = [b"mana", b"tree", b"sword", b"legend", b"of", b"the"]
    return b" ".join(rng.choice(words) for _ in range(n))


# Two streams in one Form 1 file: the second spans sectors 2 to 4 of it.
STREAM_A = velpack.encode(plain_text(400))
STREAM_B = velpack.encode(plain_text(3000))
STREAMS_FILE = random_bytes(100) + STREAM_A + random_bytes(5000 - 100 - len(STREAM_A)) + \
    STREAM_B + random_bytes(777)

VOICE = random_bytes(di.FORM2_SECTOR * 5)
MOVIE = random_bytes(di.FORM2_SECTOR * 4)
FILES = [
    di.File("/EMPTY.DAT", b""),
    di.File("/SECTOR.DAT", random_bytes(2048)),
    di.File("/BIG/LARGE.DAT", random_bytes(3 * 1024 * 1024 + 17)),
    di.File("/DATA/STREAMS.BIN", STREAMS_FILE),
    di.File("/XA/VOICE.XA", VOICE, "2", file_number=2),
    di.File("/XA/MOVIE.STR", MOVIE, "interleaved", file_number=1),
    di.File("/CASE/abc.txt", b"lower"),
    di.File("/CASE/ABC.TXT", b"upper"),
    di.File("/CASE/Only.txt", b"only"),
] + [di.File(f"/MANY/FILE_{i:02}.DAT", bytes([i]) * (i * 37)) for i in range(80)]
DIRECTORIES = ["/NOTHING"]
BUILT = di.build(FILES, volume_id="VELPACK_TEST", directories=DIRECTORIES)
VOICE_LBA = BUILT.lba_of["/XA/VOICE.XA"]
# Sectors mastered without EDC: 12 to 15, and the Form 2 file's.
ZERO_EDC = list(range(12, 16)) + list(range(VOICE_LBA, VOICE_LBA + 5))
RAW_IMAGE = BUILT.raw(zero_edc=ZERO_EDC)
ISO_IMAGE = BUILT.iso()
DATE = datetime.datetime(1999, 12, 31, 23, 59, 58,
                         tzinfo=datetime.timezone(datetime.timedelta(hours=9)))
FORM2_FORMS = ("2", "interleaved")


def expected_listing():
    """(path, lba, size, sectors, form, file number) of every entry, depth
    first, each directory's entries by name."""
    by_path = {f.path: f for f in FILES}
    paths = set(BUILT.lba_of) - {""}

    def below(parent):
        children = sorted(p for p in paths if p.rpartition("/")[0] == parent)
        for p in children:
            yield p
            if p not in by_path:
                yield from below(p)

    rows = []
    for p in below(""):
        f = by_path.get(p)
        size = BUILT.size_of[p]
        rows.append((p, BUILT.lba_of[p], size, -(-size // 2048),
                     f.form if f else "directory", f.file_number if f else 0))
    return rows


def listing(image):
    return [(e.path, e.lba, e.size, e.sectors, e.form, e.file_number) for e in image]


def xa_sectors(raw_image, lba, count):
    """What read() gives for a Form 2 file: each sector after its header."""
    return b"".join(raw_image[(lba + i) * RAW + 16:(lba + i + 1) * RAW] for i in range(count))


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = Path(self.tmp.name)

    def write(self, name, data):
        path = self.folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path


class Listing(Files):
    def opened_ways(self):
        """The same disc opened every way there is."""
        raw = self.write("disc.bin", RAW_IMAGE)
        iso = self.write("disc.iso", ISO_IMAGE)
        cue = self.write("disc.cue", b'FILE "disc.bin" BINARY\n  TRACK 01 MODE2/2352\n'
                                     b'    INDEX 01 00:00:00\n')
        f = open(raw, "rb")
        self.addCleanup(f.close)
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        return [("raw path", lambda: disc.open(raw)), ("iso path", lambda: disc.open(str(iso))),
                ("cue path", lambda: disc.open(cue)), ("bytes path", lambda: disc.open(os.fsencode(raw))),
                ("raw bytes", lambda: disc.open_bytes(RAW_IMAGE)),
                ("iso bytearray", lambda: disc.open_bytes(bytearray(ISO_IMAGE))),
                ("mmap", lambda: disc.open_bytes(mapped))]

    def test_every_entry_with_its_attributes_whichever_way_opened(self):
        expected = expected_listing()
        for way, opener in self.opened_ways():
            with self.subTest(way), opener() as image:
                self.assertEqual(listing(image), expected)
                self.assertEqual(image.volume_id, "VELPACK_TEST")
                self.assertEqual(image.system_id, "PLAYSTATION")
                self.assertEqual(image.warnings, ())
                for e in image:
                    self.assertTrue(e.has_xa)
                    self.assertEqual(e.date, DATE)
                    self.assertEqual(e.xa_attributes, di.XA_ATTRIBUTES[e.form])
                    self.assertEqual(e.is_directory, e.form == "directory")
                    self.assertEqual(e.name, e.path.rpartition("/")[2] + ("" if e.is_directory else ";1"))

    def test_a_directory_of_several_sectors_is_listed_whole(self):
        image = disc.open_bytes(RAW_IMAGE)
        self.assertEqual(image.entry("/MANY").sectors, 3)
        self.assertEqual([e.path for e in image if e.path.startswith("/MANY/")],
                         [f"/MANY/FILE_{i:02}.DAT" for i in range(80)])

    def test_one_track_without_a_sheet(self):
        sectors = len(BUILT.sectors)
        for image, mode, file, raw in ((disc.open_bytes(RAW_IMAGE), "MODE2/2352", "", True),
                                       (disc.open_bytes(ISO_IMAGE), "MODE1/2048", "", False),
                                       (disc.open(self.write("a.iso", ISO_IMAGE)), "MODE1/2048",
                                        "a.iso", False)):
            with self.subTest(mode):
                self.assertEqual(image.tracks, (disc.Track(1, mode, file, 0, sectors, 0),))
                self.assertEqual((image.sector_count, image.raw), (sectors, raw))

    def test_a_loop_in_the_tree_is_left_out_with_a_warning(self):
        looped = di.build([di.File("/A.TXT", b"a"), di.File("/LOOP", form="directory", extent=di.ROOT)])
        image = disc.open_bytes(looped.raw())
        self.assertEqual([e.path for e in image], ["/A.TXT", "/LOOP"])
        self.assertEqual(len(image.warnings), 1)
        self.assertIn("/LOOP", image.warnings[0])


class Reading(unittest.TestCase):
    image = disc.open_bytes(RAW_IMAGE)

    def test_a_files_bytes_by_any_spelling_of_its_path(self):
        data = {f.path: f.data for f in FILES}
        cases = [("/EMPTY.DAT", "/EMPTY.DAT"), ("/SECTOR.DAT", "SECTOR.DAT;1"),
                 ("/BIG/LARGE.DAT", "\\big\\large.dat"), ("/DATA/STREAMS.BIN", "/data/Streams.bin;1"),
                 ("/CASE/abc.txt", "/CASE/abc.txt"), ("/CASE/ABC.TXT", "/CASE/ABC.TXT"),
                 ("/CASE/Only.txt", "case/ONLY.TXT"), ("/MANY/FILE_79.DAT", "//MANY//FILE_79.DAT")]
        for path, spelled in cases:
            with self.subTest(spelled):
                self.assertEqual(self.image.read(spelled), data[path])
                self.assertEqual(self.image.entry(spelled).path, path)
        self.assertEqual(self.image.read(self.image.entry("/SECTOR.DAT")), data["/SECTOR.DAT"])

    def test_form2_files_as_whole_sectors_after_their_header(self):
        for path, data in (("/XA/VOICE.XA", VOICE), ("/XA/MOVIE.STR", MOVIE)):
            with self.subTest(path):
                e = self.image.entry(path)
                got = self.image.read(path)
                self.assertEqual(got, xa_sectors(RAW_IMAGE, e.lba, e.sectors))
                self.assertEqual(len(got), e.sectors * disc.XA_SECTOR_SIZE)
                self.assertEqual(got[0], e.file_number)  # the sub-header first
                self.assertEqual(b"".join(got[i + 8:i + 8 + di.FORM2_SECTOR]
                                          for i in range(0, len(got), disc.XA_SECTOR_SIZE)), data)

    def test_what_cannot_be_read_raises(self):
        iso = disc.open_bytes(ISO_IMAGE)
        cases = [(self.image, "/NOPE.DAT", velpack.DiscPathError,
                  "path_not_found", "/NOPE.DAT"),
                 (self.image, "/case/abc.TXT", velpack.DiscPathError, "ambiguous_path", "ABC.TXT"),
                 (self.image, "/BIG", velpack.DiscPathError, "not_a_file", "/BIG"),
                 (iso, "/XA/VOICE.XA", velpack.DiscImageError, "needs_raw_image", "/XA/VOICE.XA")]
        for image, path, error, reason, named in cases:
            with self.subTest(reason):
                with self.assertRaises(error) as caught:
                    image.read(path)
                self.assertEqual(caught.exception.reason, reason)
                self.assertIn(named, str(caught.exception))
                self.assertIsInstance(caught.exception, velpack.DiscError)
        with self.assertRaises(velpack.DiscPathError) as caught:
            self.image.entry("/case/abc.TXT")
        self.assertIn("'/CASE/ABC.TXT' and '/CASE/abc.txt'", str(caught.exception))

    def test_an_iso_reads_form1_files_as_a_bin_does(self):
        iso = disc.open_bytes(ISO_IMAGE)
        for f in FILES:
            if f.form == "1":
                self.assertEqual(iso.read(f.path), f.data, f.path)


class Scanning(unittest.TestCase):
    image = disc.open_bytes(RAW_IMAGE)

    def test_the_same_streams_as_velpack_scan_on_the_files_bytes(self):
        data = self.image.read("/DATA/STREAMS.BIN")
        for options in ({}, {"align": 2}, {"min_size": 2000}, {"threads": 3}):
            with self.subTest(**options):
                found = self.image.scan("/DATA/STREAMS.BIN", **options)
                expected = velpack.scan(data, **options)
                self.assertEqual(found, expected)
                self.assertEqual(found.candidates, expected.candidates)
        greedy = [(s.offset, s.stream_size) for s in self.image.scan("/data/streams.bin") if s.greedy]
        self.assertIn((100, len(STREAM_A)), greedy)
        self.assertIn((5000, len(STREAM_B)), greedy)  # across three sectors

    def test_only_form1_files_are_scanned(self):
        for path, reason in (("/XA/VOICE.XA", "not_form1"), ("/XA/MOVIE.STR", "not_form1"),
                             ("/DATA", "not_a_file"), ("/NOPE", "path_not_found")):
            with self.subTest(path):
                with self.assertRaises(velpack.DiscPathError) as caught:
                    self.image.scan(path)
                self.assertEqual(caught.exception.reason, reason)
        for options in ({"align": 0}, {"min_size": -1}, {"threads": 0}):
            with self.subTest(**options), self.assertRaises(ValueError):
                self.image.scan("/DATA/STREAMS.BIN", **options)


class Replacing(Files):
    def test_in_place_grown_and_refused_with_the_image_written_where_asked(self):
        raw = self.write("disc.bin", RAW_IMAGE)
        image = disc.open(raw)
        smaller = b"small" * 10
        report = image.replace({"/SECTOR.DAT": smaller}, self.folder / "new.bin")
        self.assertEqual(len(report.files), 1)
        self.assertFalse(report.files[0].moved)
        self.assertEqual(raw.read_bytes(), RAW_IMAGE)  # the image itself as it was
        with disc.open(self.folder / "new.bin") as new:
            self.assertEqual(new.read("/SECTOR.DAT"), smaller)
            self.assertEqual(new.check(threads=2).bad, 0)
            others = {e.path: e.lba for e in new if e.path != "/SECTOR.DAT"}
        self.assertEqual(others, {e.path: e.lba for e in image if e.path != "/SECTOR.DAT"})

        larger = random_bytes(50000)
        dry = image.replace({"/SECTOR.DAT": larger}, dry_run=True)
        self.assertTrue(dry.files[0].moved)
        self.assertEqual(dry.written, ())
        with self.assertRaises(velpack.DiscError):
            image.replace({"/SECTOR.DAT": larger}, self.folder / "refused.bin", no_move=True)
        self.assertFalse((self.folder / "refused.bin").exists())
        with self.assertRaises(velpack.DiscPathError):
            image.replace({"/NONE.DAT": larger}, self.folder / "none.bin")
        # Over its own file: the Disc closes, the image is the new one.
        grown = image.replace({"/SECTOR.DAT": larger}, raw)
        self.assertTrue(image.closed)
        self.assertEqual(grown.written, (str(raw),))
        with disc.open(raw) as new:
            self.assertEqual(new.read("/SECTOR.DAT"), larger)
            self.assertEqual(new.entry("/SECTOR.DAT").lba, grown.files[0].new_lba)
            self.assertEqual(new.check().bad, 0)
        self.assertEqual([p.name for p in self.folder.iterdir() if p.name.startswith(".velpack-")], [])

    def test_in_place_writes_what_the_safe_save_does_through_a_journal(self):
        raw = self.write("disc.bin", RAW_IMAGE)
        larger = random_bytes(50000)
        with disc.open(raw) as image:
            image.replace({"/SECTOR.DAT": larger}, self.folder / "expected.bin")
        expected = (self.folder / "expected.bin").read_bytes()
        self.assertGreater(len(expected), len(RAW_IMAGE))  # it grew past the end
        image = disc.open(raw)
        with self.assertRaises(ValueError):
            image.replace({"/SECTOR.DAT": larger}, self.folder / "x.bin", in_place=True)
        report = image.replace({"/SECTOR.DAT": larger}, in_place=True)
        self.assertTrue(report.in_place)
        self.assertTrue(report.files[0].moved)
        self.assertEqual(report.written, (str(raw),))
        self.assertTrue(image.closed)
        self.assertEqual(raw.read_bytes(), expected)
        self.assertFalse(Path(str(raw) + ".undo").exists())
        with self.assertRaises(ValueError):
            disc.open_bytes(RAW_IMAGE).replace({"/SECTOR.DAT": b"x"}, in_place=True)

    def test_a_journal_left_behind_is_rolled_back_by_open_and_rollback(self):
        raw = self.write("disc.bin", RAW_IMAGE)
        with disc.open(raw) as image:
            image.replace({"/SECTOR.DAT": random_bytes(50000)}, self.folder / "done.bin")
        done = (self.folder / "done.bin").read_bytes()
        records = [(at, RAW_IMAGE[at:at + RAW]) for at in range(0, len(RAW_IMAGE), RAW)
                   if RAW_IMAGE[at:at + RAW] != done[at:at + RAW]]
        self.assertTrue(records)
        journal = velpack._velpack.make_undo_journal(len(RAW_IMAGE), ["disc.bin"], records)
        undo = Path(str(raw) + ".undo")
        # As a stopped run leaves it: the sectors written, the journal kept.
        raw.write_bytes(done)
        undo.write_bytes(journal)
        with self.assertWarnsRegex(RuntimeWarning, "rolled back"):
            disc.open(raw).close()
        self.assertEqual(raw.read_bytes(), RAW_IMAGE)
        self.assertFalse(undo.exists())
        raw.write_bytes(done)
        undo.write_bytes(journal)
        self.assertEqual(len(disc.rollback(raw)), 1)
        self.assertEqual(raw.read_bytes(), RAW_IMAGE)
        self.assertEqual(disc.rollback(raw), ())
        # Torn: only removed, the image untouched.
        undo.write_bytes(journal[:-3])
        notes = disc.rollback(raw)
        self.assertIn("incomplete", notes[0])
        self.assertEqual(raw.read_bytes(), RAW_IMAGE)
        self.assertFalse(undo.exists())

    def test_from_bytes_to_a_file(self):
        image = disc.open_bytes(ISO_IMAGE)
        image.replace({"/SECTOR.DAT": b"iso"}, self.folder / "new.iso")
        with disc.open(self.folder / "new.iso") as new:
            self.assertEqual(new.read("/SECTOR.DAT"), b"iso")
        with self.assertRaises(ValueError):
            image.replace({"/SECTOR.DAT": b"x"})


def damaged(image, lba, at, value=None):
    """The raw image with one byte of sector `lba` changed."""
    out = bytearray(image)
    out[lba * RAW + at] = value if value is not None else out[lba * RAW + at] ^ 0x40
    return bytes(out)


class Checking(unittest.TestCase):
    def test_counts_of_a_sound_disc_with_its_zero_edc_sectors(self):
        check = disc.open_bytes(RAW_IMAGE).check()
        self.assertEqual(check, disc.DiscCheck(len(BUILT.sectors) - len(ZERO_EDC), len(ZERO_EDC), 0, 0, ()))
        self.assertTrue(check.ok)

    def test_bad_sectors_by_their_lba_on_any_thread_count(self):
        large = BUILT.lba_of["/BIG/LARGE.DAT"]
        cases = [("data", large + 700, 24 + 1000), ("EDC", large + 3, 24 + 2048),
                 ("ECC", 17, 2351), ("sub-header", 20, 18), ("address", large + 1500, 14),
                 ("Form 2 data", VOICE_LBA + 2, 24 + 5)]
        image = RAW_IMAGE
        for _, lba, at in cases:
            image = damaged(image, lba, at)
        opened = disc.open_bytes(image)
        bad = tuple(sorted(lba for _, lba, _ in cases if lba != VOICE_LBA + 2))
        for threads in (1, 0, 5):
            with self.subTest(threads=threads):
                check = opened.check(threads=threads)
                self.assertEqual(check.bad_lbas, bad)
                self.assertEqual(check.bad, len(bad))
                self.assertEqual(check.valid + check.zero_edc + check.bad, len(BUILT.sectors))
                self.assertFalse(check.ok)
        # A Form 2 sector without EDC has nothing to tell damage by.
        self.assertEqual(opened.check().zero_edc, len(ZERO_EDC))

    def test_a_sector_at_the_wrong_address_stops_a_read_there(self):
        large = BUILT.lba_of["/BIG/LARGE.DAT"]
        image = disc.open_bytes(damaged(RAW_IMAGE, large + 9, 14, 0x10))
        with self.assertRaises(velpack.DiscImageError) as caught:
            image.read("/BIG/LARGE.DAT")
        self.assertEqual((caught.exception.reason, caught.exception.lba), ("bad_sector_header", large + 9))
        self.assertIn(f"sector {large + 9}", str(caught.exception))

    def test_an_iso_has_nothing_to_check(self):
        self.assertEqual(disc.open_bytes(ISO_IMAGE).check(),
                         disc.DiscCheck(0, 0, 0, len(BUILT.sectors), ()))

    def test_a_disc_without_a_file_system_is_still_checked(self):
        sectors = b"".join(di.raw_sector(lba, bytes([lba]) * 2048, di.DATA) for lba in range(20))
        image = disc.open_bytes(sectors)
        self.assertEqual(image.check(), disc.DiscCheck(20, 0, 0, 0, ()))
        for listing_call in (lambda: image.entries, lambda: image.volume_id, lambda: image.read("/A")):
            with self.assertRaises(velpack.DiscImageError) as caught:
                listing_call()
            self.assertEqual(caught.exception.reason, "not_iso9660")


AUDIO_SECTORS = 40
AUDIO = random_bytes((150 + AUDIO_SECTORS) * RAW)  # two seconds of pregap, then the track


def multi_track(data_name="game data.bin", audio_name="track 2.bin"):
    """A data track and an audio track, the audio's pregap held in its file,
    and a CD-DA record that points at the audio track."""
    data_sectors = len(di.build([di.File("/A.TXT", b"a"), di.File("/TRACK2.DA", form="CD-DA",
                                                                   extent=(0, 0))]).sectors)
    audio_lba = data_sectors + 150
    built = di.build([di.File("/A.TXT", b"a"),
                      di.File("/TRACK2.DA", form="CD-DA", extent=(audio_lba, AUDIO_SECTORS * 2048))])
    sheet = (f'FILE "{data_name}" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
             f'FILE "{audio_name}" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n'
             f'    INDEX 01 00:02:00\n')
    return built.raw(), sheet, audio_lba


class CueSheets(Files):
    def test_tracks_and_a_cdda_file_from_a_sheet_and_its_files(self):
        data, sheet, audio_lba = multi_track()
        sectors = len(data) // RAW
        expected_tracks = (disc.Track(1, "MODE2/2352", "game data.bin", 0, sectors, 0),
                           disc.Track(2, "AUDIO", "track 2.bin", audio_lba, AUDIO_SECTORS, 150))
        self.write("game data.bin", data)
        self.write("track 2.bin", AUDIO)
        cue = self.write("game.cue", sheet.encode())
        elsewhere = os.getcwd()
        for way, opener in (("path", lambda: disc.open(cue)),
                            ("bytes", lambda: disc.open_cue_bytes(sheet, {"game data.bin": data,
                                                                          "track 2.bin": AUDIO}))):
            with self.subTest(way), opener() as image:
                self.assertEqual(os.getcwd(), elsewhere)
                self.assertEqual(image.tracks, expected_tracks)
                self.assertEqual(image.entry("/TRACK2.DA").form, "CD-DA")
                self.assertEqual(image.read("/TRACK2.DA"), AUDIO[150 * RAW:])
                check = image.check()
                self.assertEqual((check.valid, check.bad), (sectors, 0))
                self.assertEqual(check.unchecked, 150 + AUDIO_SECTORS)
                with self.assertRaises(velpack.DiscPathError):
                    image.scan("/TRACK2.DA")

    def test_growing_past_the_data_track_is_refused_where_a_record_names_the_audio(self):
        data, sheet, _ = multi_track()
        self.write("game data.bin", data)
        self.write("track 2.bin", AUDIO)
        cue = self.write("game.cue", sheet.encode())
        with disc.open(cue) as image:
            with self.assertRaises(velpack.DiscError) as caught:
                image.replace({"/A.TXT": random_bytes(50000)}, in_place=True)
            self.assertEqual(caught.exception.reason, "tracks_follow_data")
            self.assertIn("/TRACK2.DA", str(caught.exception))
            small = image.replace({"/A.TXT": b"b"}, dry_run=True)
            self.assertEqual(small.later_tracks_shift, 0)
        self.assertEqual((self.folder / "game data.bin").read_bytes(), data)
        self.assertFalse((self.folder / "game data.bin.undo").exists())

    def test_names_are_found_beside_the_sheet_in_its_folders_and_any_case(self):
        data, _, _ = multi_track()
        self.write("discs/GAME.bin", data)
        self.write("discs/Track2.BIN", AUDIO)
        cue = self.write("game.cue", b'FILE "discs\\game.bin" BINARY\r\n TRACK 01 MODE2/2352\r\n'
                                     b' INDEX 01 00:00:00\r\nFILE discs/track2.bin BINARY\r\n'
                                     b' TRACK 02 AUDIO\r\n INDEX 01 00:02:00\r\n')
        with disc.open(cue) as image:
            self.assertEqual([t.file for t in image.tracks], ["discs\\game.bin", "discs/track2.bin"])
            self.assertEqual(image.read("/A.TXT"), b"a")

    def test_sheets_that_cannot_be_followed(self):
        data, sheet, _ = multi_track("game.bin", "audio.bin")
        self.write("game.bin", data)
        self.write("audio.bin", AUDIO)
        self.write("cut.bin", data[:-100])
        cases = [("outside", 'FILE "../game.bin" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n',
                  velpack.CueSheetError, "cue_file_outside_folder"),
                 ("absolute", f'FILE "{self.folder}/game.bin" BINARY\n TRACK 01 MODE2/2352\n'
                  ' INDEX 01 00:00:00\n', velpack.CueSheetError, "cue_file_outside_folder"),
                 ("no mode", 'FILE "game.bin" BINARY\n TRACK 01\n', velpack.CueSheetError, "bad_cue"),
                 ("truncated", 'FILE "cut.bin" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n',
                  velpack.DiscImageError, "truncated_image"),
                 ("audio only", 'FILE "audio.bin" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n',
                  velpack.DiscImageError, "no_data_track")]
        for name, text, error, reason in cases:
            with self.subTest(name):
                cue = self.write(name + ".cue", text.encode())
                with self.assertRaises(error) as caught:
                    disc.open(cue)
                self.assertEqual(caught.exception.reason, reason)
        self.assertIn("line 2", str(caught_for(lambda: disc.open(self.folder / "no mode.cue"))))
        with self.assertRaises(FileNotFoundError) as missing:
            disc.open(self.write("missing.cue", sheet.replace("audio.bin", "gone.bin").encode()))
        self.assertEqual(Path(missing.exception.filename).name, "gone.bin")
        with self.assertRaises(velpack.CueSheetError) as caught:
            disc.open_cue_bytes(sheet, {"game.bin": data})
        self.assertIn("audio.bin", str(caught.exception))


def caught_for(call):
    try:
        call()
    except velpack.Error as error:
        return error
    raise AssertionError("no error raised")


class Errors(Files):
    def test_images_that_are_not_discs(self):
        cases = [("random bytes", random_bytes(100000), "not_a_disc_image"),
                 ("empty", b"", "not_a_disc_image"),
                 ("a cut raw image", RAW_IMAGE[:-1000], "truncated_image"),
                 ("a cut iso", ISO_IMAGE[:-1000], "truncated_image")]
        for name, data, reason in cases:
            with self.subTest(name):
                for opener in (disc.open_bytes, lambda d: disc.open(self.write("x.bin", d))):
                    with self.assertRaises(velpack.DiscImageError) as caught:
                        opener(data)
                    error = caught.exception
                    self.assertEqual(error.reason, reason)
                    self.assertIsInstance(error, ValueError)
                    self.assertIsInstance(error, velpack.Error)

    def test_files_that_cannot_be_opened_raise_the_os_error(self):
        with self.assertRaises(FileNotFoundError):
            disc.open(self.folder / "none.bin")
        with self.assertRaises(IsADirectoryError if os.name != "nt" else OSError):
            disc.open(self.folder)

    def test_errors_cross_processes(self):
        error = caught_for(lambda: disc.open_bytes(RAW_IMAGE).read("/DATA/NONE"))
        back = pickle.loads(pickle.dumps(error))
        self.assertEqual((type(back), str(back), back.reason, back.lba),
                         (velpack.DiscPathError, str(error), "path_not_found", None))

    def test_a_closed_disc_refuses_every_call(self):
        with disc.open(self.write("disc.bin", RAW_IMAGE)) as image:
            self.assertFalse(image.closed)
        self.assertTrue(image.closed)
        for call in (lambda: image.tracks, lambda: image.entries, lambda: image.read("/SECTOR.DAT"),
                     lambda: image.scan("/SECTOR.DAT"), lambda: image.check()):
            with self.assertRaises(ValueError):
                call()

    def test_sector_check_needs_a_whole_sector(self):
        with self.assertRaises(ValueError):
            disc.write_sector_check(bytes(2048))


class Threads(Files):
    def test_parallel_reads_scans_and_checks_agree(self):
        image = disc.open(self.write("disc.bin", RAW_IMAGE))
        jobs = [lambda: image.read("/BIG/LARGE.DAT"), lambda: image.scan("/DATA/STREAMS.BIN"),
                lambda: image.check(), lambda: image.read("/XA/VOICE.XA")] * 4
        alone = [job() for job in jobs]
        with ThreadPoolExecutor(8) as pool:
            together = list(pool.map(lambda job: job(), jobs))
        self.assertEqual(together, alone)

    def test_closing_while_others_read_lets_them_finish(self):
        image = disc.open(self.write("disc.bin", RAW_IMAGE))
        expected = FILES[2].data
        outcomes, started = [], threading.Barrier(5)

        def reader():
            started.wait()
            for _ in range(20):
                try:
                    outcomes.append(image.read("/BIG/LARGE.DAT") == expected)
                except ValueError as error:
                    outcomes.append(str(error))
                    return

        threads = [threading.Thread(target=reader) for _ in range(4)]
        for t in threads:
            t.start()
        started.wait()
        image.close()
        for t in threads:
            t.join()
        self.assertTrue(all(o is True or o == "the disc is closed" for o in outcomes), outcomes)


class MadeByGenisoimage(Files):
    """Images from an independent writer: Debian's genisoimage, with XA records."""

    def setUp(self):
        super().setUp()
        self.tool = shutil.which("genisoimage")
        if self.tool is None:
            self.skipTest("genisoimage is not installed (Debian: apt-get install genisoimage)")

    def test_its_listing_and_bytes_on_iso_and_raw(self):
        tree = {"ROOT.TXT": b"root file\n", "EMPTY.DAT": b"", "DIR/EXACT.BIN": random_bytes(2048),
                "DIR/SUB/LARGE.BIN": random_bytes(1_500_000)}
        source = self.folder / "tree"
        for name, data in tree.items():
            self.write(f"tree/{name}", data)
        iso = self.folder / "made.iso"
        subprocess.run([self.tool, "-quiet", "-XA", "-V", "MADE", "-o", str(iso), str(source)],
                       check=True)
        raw = self.write("made.bin", di.iso_to_raw(iso.read_bytes()))
        for path in (iso, raw):
            with self.subTest(path.name), disc.open(path) as image:
                self.assertEqual(image.volume_id, "MADE")
                files = {e.path: e for e in image if not e.is_directory}
                self.assertEqual(sorted(files), sorted("/" + name for name in tree))
                self.assertEqual({e.path for e in image if e.is_directory}, {"/DIR", "/DIR/SUB"})
                for name, data in tree.items():
                    self.assertEqual(files["/" + name].size, len(data))
                    self.assertEqual(files["/" + name].form, "1")
                    self.assertEqual(image.read(name.lower()), data)
                check = image.check()
                self.assertEqual(check.bad, 0)
                self.assertEqual(check.valid, image.sector_count if image.raw else 0)


if __name__ == "__main__":
    unittest.main()
