#!/usr/bin/env python3
"""The media reader on real clips made by ffmpeg at test time.

media_probe reads a clip as a title of 2 MiB pieces (optionally only its
first N pieces, as a cache missing piece N holds it) and prints what the
reader says; ffprobe and ffmpeg, decoders independent of ours, check it.

Usage: test_media_reader.py --probe PATH/media_probe --source-dir REPO
Exits 77 when ffmpeg or ffprobe is missing.
"""

import json
import math
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import (HAVE_FFMPEG, decode_errors,  # noqa: E402
                                ffprobe_duration, last_packet_time,
                                read_file, run)

PIECE = 0x200000
PROBE = None
SOURCE_DIR = None
HEAD_PIECE = 40  # the title's first piece number in the cache


def tearDownModule():
    support.remove_clips()


def probe(path, pieces=None, write=None):
    command = [PROBE, "--head", str(HEAD_PIECE)]
    if pieces is not None:
        command += ["--pieces", str(pieces)]
    if write is not None:
        command += ["--write", write]
    result = run(command + [path])
    if result.returncode != 0:
        raise AssertionError("media_probe failed: " + result.stderr)
    return json.loads(result.stdout)


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class MediaReaderTest(unittest.TestCase):

    COMPLETE = ("clip.flv", "keyframes.flv", "clip.asf", "clip.rm")

    @classmethod
    def setUpClass(cls):
        cls.clip = staticmethod(support.ten_second_clips(SOURCE_DIR))
        cls.out = tempfile.mkdtemp(prefix="zorva-media-out-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_complete_clip_is_read_to_its_exact_end(self):
        for name in filter(support.covers, self.COMPLETE):
            with self.subTest(clip=name):
                path = self.clip(name)
                size = os.path.getsize(path)
                saved = os.path.join(self.out, "whole-" + name)
                info = probe(path, write=saved)
                self.assertEqual(info["format"], name.split(".")[1])
                self.assertEqual(info["state"], "complete")
                self.assertFalse(info["live"])
                self.assertEqual(info["totalBytes"], size)
                self.assertEqual(info["piecesNeeded"], math.ceil(size / PIECE))
                self.assertIsNone(info["firstMissingPiece"])
                self.assertEqual(info["savedBytes"], size)
                self.assertEqual(info["patches"], 0)
                # ffprobe may add the last frame's length: within 0.1 s.
                self.assertAlmostEqual(info["durationSeconds"],
                                       ffprobe_duration(path), delta=0.1)
                self.assertTrue(read_file(saved) == read_file(path),
                                "the trimmed save is not the clip")

    def test_missing_middle_piece_gives_a_playable_cut(self):
        for name in filter(support.covers, self.COMPLETE):
            with self.subTest(clip=name):
                path = self.clip(name)
                size = os.path.getsize(path)
                self.assertGreater(size, 2 * PIECE)
                saved = os.path.join(self.out, "cut-" + name)
                info = probe(path, pieces=2, write=saved)
                self.assertEqual(info["state"], "partial")
                self.assertEqual(info["firstMissingPiece"], HEAD_PIECE + 2)
                self.assertEqual(info["piecesNeeded"], math.ceil(size / PIECE))
                self.assertGreater(info["trimLength"], PIECE)
                self.assertLessEqual(info["trimLength"], 2 * PIECE)
                cut = read_file(saved)
                self.assertEqual(len(cut), info["savedBytes"])
                # Only header fields and the seek index are the save's own.
                support.assert_cut_of(self, cut, read_file(path),
                                    os.path.splitext(name)[1][1:])
                self.assertEqual(decode_errors(saved), "")
                self.assertAlmostEqual(ffprobe_duration(saved),
                                       info["savedSeconds"], delta=1.0)
                self.assertAlmostEqual(last_packet_time(saved),
                                       info["savedSeconds"], delta=1.0)
                self.assertLess(info["savedSeconds"],
                                info["durationSeconds"] - 1.0)

    def test_clip_without_length_is_walked_to_its_real_end(self):
        # name, live, bytes after the real end that ffmpeg writes anyway
        cases = (("nometa.flv", False, 0), ("live.flv", True, 0),
                 ("live.rm", True, 0),
                 # an index object that declares 12 bytes fewer than written
                 ("live.asf", True, 12))
        for name, live, tail in cases:
            if not support.covers(name):
                continue
            with self.subTest(clip=name):
                path = self.clip(name)
                size = os.path.getsize(path)
                saved = os.path.join(self.out, "walked-" + name)
                info = probe(path, write=saved)
                self.assertEqual(info["state"], "unknown")
                self.assertEqual(info["live"], live)
                self.assertIsNone(info["totalBytes"])
                self.assertIsNone(info["piecesNeeded"])
                self.assertIsNone(info["firstMissingPiece"])
                self.assertEqual(info["savedBytes"], size - tail)
                # The clips hold 10 s; the last packet starts before that.
                self.assertAlmostEqual(info["savedSeconds"],
                                       last_packet_time(path), delta=1.0)
                self.assertEqual(decode_errors(saved), "")
                self.assertTrue(read_file(saved) == read_file(path)[:size - tail])

    def test_live_clip_with_a_gap_is_cut_at_the_gap(self):
        for name in filter(support.covers, ("live.flv", "live.asf",
                                            "live.rm", "nometa.flv")):
            with self.subTest(clip=name):
                path = self.clip(name)
                saved = os.path.join(self.out, "livecut-" + name)
                info = probe(path, pieces=2, write=saved)
                self.assertEqual(info["state"], "unknown")
                self.assertLessEqual(info["savedBytes"], 2 * PIECE)
                self.assertGreater(info["savedBytes"], 2 * PIECE - 65536)
                self.assertTrue(read_file(saved) == read_file(path)[:info["savedBytes"]])
                self.assertEqual(decode_errors(saved), "")


def configure(paths):
    global PROBE, SOURCE_DIR
    PROBE, SOURCE_DIR = paths["--probe"], paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--probe", "--source-dir"), configure))
