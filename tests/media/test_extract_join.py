#!/usr/bin/env python3
"""zorva-cache extract --join-gaps on sample caches that lost a middle piece
of a 40-second ffmpeg clip.

The joined file must decode without one error, last the clip's duration
less the seconds the written line says were lost, and be, byte for byte,
the join media_probe plans of the clip without that piece, whose bytes
test_media_join.py traces to the clip (outside the rewritten header
fields, unit times and index). Without --join-gaps the file ends at the
gap as before.

Usage: test_extract_join.py --cli PATH/zorva-cache --probe PATH/media_probe
                            --source-dir DIR
Exits 77 when ffmpeg or ffprobe is missing.
"""

import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

PIECE = 0x200000
CLI = None
PROBE = None
SOURCE_DIR = None
GAP = re.compile(r"gap at piece (\d+): (\d+) pieces? missing"
                 r"(?:, (\d+) skipped)?, ([0-9.]+) s lost")


def tearDownModule():
    support.remove_clips()


def make_cache(folder, source, drop):
    cache = os.path.join(folder, "cache.pgf")
    manifest = os.path.join(folder, "manifest.json")
    result = run([sys.executable,
                        os.path.join(SOURCE_DIR, "scripts",
                                     "make_sample_cache.py"),
                        cache, "--seed", "5", "--manifest", manifest,
                        "--title", "%s,name=title%s,drop=%d"
                        % (source, os.path.splitext(source)[1], drop)])
    if result.returncode != 0:
        raise AssertionError("make_sample_cache failed: " + result.stderr)
    with open(manifest, encoding="utf-8") as data:
        return cache, json.load(data)["titles"][0]


def extract(cache, out, *options):
    os.makedirs(out)
    result = run([CLI, "extract"] + list(options) + [cache, out])
    if result.returncode != 0:
        raise AssertionError("extract failed: " + result.stderr)
    names = os.listdir(out)
    if len(names) != 1:
        raise AssertionError("files written: %r" % names)
    return os.path.join(out, names[0]), result.stdout


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class ExtractJoinTest(unittest.TestCase):

    def assert_from_cache(self, joined_path, source, missing):
        """The joined file is the join media_probe plans of `source`
        without the `missing` pieces, and that plan takes only the
        clip's bytes outside the fields it rewrites."""
        probed = joined_path + ".probe"
        plan = support.probe_join(PROBE, source, missing, PIECE, probed)
        joined = read_file(joined_path)
        self.assertTrue(joined == read_file(probed),
                        "the saved join is not the planned one")
        support.assert_from_clip(self, read_file(source), plan, joined,
                                 missing, PIECE)

    def test_joined_file_plays_on_across_the_gap(self):
        for name in filter(support.covers, ("clip.flv", "clip.asf",
                                            "clip.rm")):
            with self.subTest(clip=name), \
                    tempfile.TemporaryDirectory() as folder:
                path = support.long_clip(name)
                original = read_file(path)
                cache, slot = make_cache(folder, path, 2)

                cut, line = extract(cache, os.path.join(folder, "plain"))
                self.assertNotIn("gap at", line)
                self.assertEqual(read_file(cut), original[:2 * PIECE])

                joined_path, line = extract(cache, os.path.join(folder, "j"),
                                            "--join-gaps")
                gaps = GAP.findall(line)
                self.assertEqual(len(gaps), 1, line)
                piece, missing, skipped, lost = gaps[0]
                self.assertEqual(int(piece), slot["firstPiece"] + 2)
                self.assertEqual(int(missing), 1)
                self.assertEqual(skipped, "")
                lost = float(lost)
                self.assertGreater(lost, 0)

                self.assertEqual(support.decode_errors(joined_path), "")
                self.assertAlmostEqual(support.ffprobe_duration(joined_path),
                                       support.ffprobe_duration(path) - lost,
                                       delta=1.0)
                self.assert_from_cache(joined_path, path, [2])

    def test_hostile_bytes_after_the_gap_never_bring_foreign_bytes(self):
        # The piece after the gap starts with runs that look like unit
        # starts of each format; whatever the join takes comes from the
        # cache's pieces.
        decoys = (b"\x82\x00\x00" + b"\x09\x00\x00\x10" * 4 + b"\x00" * 9
                  + b"\x00\x00\x00\x13") * 2000
        for name in filter(support.covers, ("clip.flv", "clip.asf",
                                            "clip.rm")):
            with self.subTest(clip=name), \
                    tempfile.TemporaryDirectory() as folder:
                original = bytearray(read_file(support.long_clip(name)))
                original[3 * PIECE:3 * PIECE + len(decoys)] = decoys
                source = os.path.join(folder, "hostile" +
                                      os.path.splitext(name)[1])
                with open(source, "wb") as data:
                    data.write(original)
                cache, _ = make_cache(folder, source, 2)
                joined_path, _ = extract(cache, os.path.join(folder, "j"),
                                         "--join-gaps")
                # Resumed or not, the file is the planned save.
                self.assert_from_cache(joined_path, source, [2])


def configure(paths):
    global CLI, PROBE, SOURCE_DIR
    CLI, SOURCE_DIR = paths["--cli"], paths["--source-dir"]
    PROBE = paths["--probe"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--probe", "--source-dir"),
                          configure))
