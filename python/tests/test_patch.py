"""Tests of velpack.patch: VCDIFF, PPF and BPS made and applied on bytes and
on paths, xdelta3's own VCDIFF patches, the checks that refuse another original, revert, info, and errors."""

import os
import pickle
import random
import shutil
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

import velpack
from velpack import patch

rng = random.Random(28)


def random_bytes(n):
    return rng.getrandbits(8 * n).to_bytes(n, "little") if n else b""


ORIGINAL = random_bytes(50000)
MODIFIED = bytearray(ORIGINAL)
MODIFIED[0] ^= 1
MODIFIED[20000:20010] = b"translated"
MODIFIED[-1] ^= 1
MODIFIED = bytes(MODIFIED)


class OnBytes(unittest.TestCase):
    def test_each_format_round_trips(self):
        for fmt in ("vcdiff", "ppf", "bps"):
            for undo in (False, True):
                data = patch.make(ORIGINAL, MODIFIED, fmt, undo=undo)
                self.assertIsInstance(data, bytes)
                self.assertEqual(patch.apply(data, ORIGINAL), MODIFIED)
                self.assertEqual(patch.apply(memoryview(data), bytearray(ORIGINAL)), MODIFIED)

    @unittest.skipUnless(shutil.which("xdelta3"), "xdelta3 is not installed (Debian: xdelta3)")
    def test_xdelta3_patches_apply_and_ours_apply_with_xdelta3(self):
        with tempfile.TemporaryDirectory() as d:
            original, modified = Path(d, "a.bin"), Path(d, "b.bin")
            original.write_bytes(ORIGINAL)
            modified.write_bytes(MODIFIED)
            # Its defaults compress the sections with LZMA, which this build
            # reads only where liblzma was there to build it.
            for secondary in (["-S", "none"], []):
                theirs = Path(d, "theirs.vcdiff")
                subprocess.run(["xdelta3", "-f", "-e", *secondary, "-s", str(original), str(modified),
                                str(theirs)], check=True)
                try:
                    self.assertEqual(patch.apply(theirs.read_bytes(), ORIGINAL), MODIFIED)
                except velpack.PatchError as e:
                    if not secondary and e.reason == "unsupported":
                        continue
                    raise
            ours, result = Path(d, "ours.vcdiff"), Path(d, "result.bin")
            ours.write_bytes(patch.make(ORIGINAL, MODIFIED, "vcdiff"))
            subprocess.run(["xdelta3", "-f", "-d", "-s", str(original), str(ours), str(result)], check=True)
            self.assertEqual(result.read_bytes(), MODIFIED)

    def test_bps_carries_a_size_change_and_ppf_refuses_it(self):
        grown = MODIFIED + random_bytes(3000)
        self.assertEqual(patch.apply(patch.make(ORIGINAL, grown, "bps"), ORIGINAL), grown)
        with self.assertRaises(velpack.PatchError) as caught:
            patch.make(ORIGINAL, grown, "ppf")
        self.assertEqual(caught.exception.reason, "unsupported")
        self.assertIn("BPS or VCDIFF", str(caught.exception))

    def test_another_original_is_refused_unless_forced(self):
        other = bytearray(ORIGINAL)
        other[30000] ^= 0xFF
        data = patch.make(ORIGINAL, MODIFIED, "bps")
        with self.assertRaises(velpack.PatchError) as caught:
            patch.apply(data, bytes(other))
        self.assertEqual(caught.exception.reason, "wrong_source")
        self.assertIn("%08x" % zlib.crc32(bytes(other)), str(caught.exception))
        # Forced, the result's CRC-32 still catches the byte that differs.
        with self.assertRaises(velpack.PatchError) as caught:
            patch.apply(data, bytes(other), force=True)
        self.assertEqual(caught.exception.reason, "wrong_result")

    def test_revert_and_info(self):
        data = patch.make(ORIGINAL, MODIFIED, "ppf", undo=True, description="English 1.0")
        self.assertEqual(patch.apply(data, MODIFIED, revert=True), ORIGINAL)
        i = patch.info(data)
        self.assertEqual((i.format, i.description, i.undo_data, i.validation_block, i.parts),
                         ("ppf", b"English 1.0", True, True, 3))
        self.assertIsNone(i.source_size)
        b = patch.info(patch.make(ORIGINAL, MODIFIED, "bps", description="meta"))
        self.assertEqual((b.format, b.source_size, b.target_size, b.description),
                         ("bps", len(ORIGINAL), len(MODIFIED), b"meta"))
        self.assertEqual(b.source_crc32, zlib.crc32(ORIGINAL))
        self.assertEqual(b.target_crc32, zlib.crc32(MODIFIED))

    def test_errors_name_what_is_wrong_and_pickle(self):
        cases = [(b"", "not_a_patch"), (b"BPS1\x80", "truncated_patch"), (b"PPF30\x02" + b" " * 40,
                                                                             "truncated_patch")]
        for data, reason in cases:
            with self.assertRaises(velpack.PatchError) as caught:
                patch.apply(data, ORIGINAL)
            self.assertEqual(caught.exception.reason, reason)
            again = pickle.loads(pickle.dumps(caught.exception))
            self.assertEqual((str(again), again.reason), (str(caught.exception), reason))
        with self.assertRaises(ValueError):
            patch.make(ORIGINAL, MODIFIED, "ips")


class OnPaths(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        (self.root / "game.bin").write_bytes(ORIGINAL)
        (self.root / "edited.bin").write_bytes(MODIFIED)

    def tearDown(self):
        self.dir.cleanup()

    def test_paths_in_and_out(self):
        out = self.root / "fix.bps"
        size = patch.make(self.root / "game.bin", str(self.root / "edited.bin"), "bps", out=out)
        self.assertEqual(size, out.stat().st_size)
        result = self.root / "game.patched.bin"
        self.assertEqual(patch.apply(out, self.root / "game.bin", out=result), len(MODIFIED))
        self.assertEqual(result.read_bytes(), MODIFIED)
        self.assertEqual(patch.info(out).format, "bps")

    def test_a_failed_check_leaves_nothing(self):
        data = patch.make(ORIGINAL, MODIFIED, "bps")
        out = self.root / "out.bin"
        with self.assertRaises(velpack.PatchError):
            patch.apply(data, self.root / "edited.bin", out=out)
        self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["edited.bin", "game.bin"])

    def test_a_missing_file_is_an_os_error(self):
        with self.assertRaises(FileNotFoundError) as caught:
            patch.info(self.root / "missing.bps")
        self.assertIn("missing.bps", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
