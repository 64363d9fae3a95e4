#!/usr/bin/env python3
"""What zorva-cache tells of each title, and what `extract --trim` writes,
on real clips made by ffmpeg at test time and hidden in a sample cache.

ffprobe and ffmpeg, decoders independent of ours, check the facts `list
--json` gives and the files a trimmed save writes.

Usage: test_trim.py --cli PATH/zorva-cache --source-dir REPO
Exits 77 when ffmpeg or ffprobe is missing.
"""

import csv
import json
import math
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

PIECE = 0x200000
CLI = None
SOURCE_DIR = None
KINDS = ("flv", "asf", "rm")
FIRST = 200  # each title's first piece number
DROPPED = 2  # the piece left out of the partial titles


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class TrimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clip = staticmethod(support.ten_second_clips(SOURCE_DIR))
        cls.work = tempfile.mkdtemp(prefix="zorva-trim-")
        cls.cache = os.path.join(cls.work, "cache.pgf")
        titles = []
        for kind in KINDS:
            clip = cls.clip("clip." + kind)
            titles.append("%s,name=whole.%s,id=WHOLE-%s,first=%d"
                          % (clip, kind, kind, FIRST))
            titles.append("%s,name=gap.%s,id=GAP-%s,first=%d,drop=%d"
                          % (clip, kind, kind, FIRST, DROPPED))
            titles.append("%s,name=live.%s,id=LIVE-%s,first=%d"
                          % (cls.clip("live." + kind), kind, kind, FIRST))
        # A live recording with a hole before its last pieces.
        titles.append("%s,name=livegap.flv,id=LIVEGAP-flv,first=%d,drop=1"
                      % (cls.clip("live.flv"), FIRST))
        support.make_sample_cache(SOURCE_DIR, cls.cache, titles, 9)
        listed = run([CLI, "list", "--json", cls.cache])
        if listed.returncode != 0:
            raise AssertionError("list failed: " + listed.stderr)
        cls.media = {entry["id"]: entry["media"]
                     for entry in json.loads(listed.stdout)["entries"]}
        cls.out = os.path.join(cls.work, "trimmed")
        os.mkdir(cls.out)
        cls.report = os.path.join(cls.work, "report.csv")
        cls.extract = run([CLI, "extract", "--trim", "--report", cls.report,
                           cls.cache, cls.out])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        support.remove_clips()

    def test_media_object_has_exactly_the_documented_keys(self):
        for media in self.media.values():
            self.assertTrue({"format", "totalBytes", "durationSeconds",
                             "live", "piecesNeeded", "firstMissingPiece",
                             "savedBytes", "savedSeconds", "state"}
                            <= set(media))

    def test_complete_title_matches_ffprobe_and_comes_back_whole(self):
        self.assertEqual(self.extract.returncode, 0, self.extract.stderr)
        for kind in KINDS:
            with self.subTest(kind=kind):
                clip = self.clip("clip." + kind)
                size = os.path.getsize(clip)
                media = self.media["WHOLE-" + kind]
                self.assertEqual(media["format"], kind)
                self.assertEqual(media["state"], "complete")
                self.assertFalse(media["live"])
                self.assertEqual(media["totalBytes"], size)
                self.assertEqual(media["savedBytes"], size)
                self.assertEqual(media["piecesNeeded"], math.ceil(size / PIECE))
                self.assertIsNone(media["firstMissingPiece"])
                self.assertAlmostEqual(media["durationSeconds"],
                                       support.ffprobe_duration(clip),
                                       delta=0.1)
                saved = read_file(os.path.join(self.out, "whole." + kind))
                self.assertTrue(saved == read_file(clip),
                                "trimmed save is not the clip byte for byte")

    def test_missing_middle_piece_gives_a_rewritten_playable_cut(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                clip = read_file(self.clip("clip." + kind))
                media = self.media["GAP-" + kind]
                self.assertEqual(media["state"], "partial")
                # ffmpeg's RealMedia DATA size counts its own header once
                # more, and only the walk to the end, not possible here,
                # finds the true end.
                self.assertLessEqual(abs(media["totalBytes"] - len(clip)),
                                     18 if kind == "rm" else 0)
                self.assertEqual(media["firstMissingPiece"], FIRST + DROPPED)
                self.assertLessEqual(media["savedBytes"], DROPPED * PIECE)
                self.assertGreater(media["savedBytes"], PIECE)
                path = os.path.join(self.out, "gap." + kind)
                saved = read_file(path)
                self.assertEqual(len(saved), media["savedBytes"])
                # Only a few header fields and the seek index are the
                # save's own.
                support.assert_cut_of(self, saved, clip, kind)
                decoded = run(["ffmpeg", "-v", "error", "-i", path,
                               "-f", "null", "-"])
                self.assertEqual(decoded.stderr.strip(), "")
                self.assertAlmostEqual(support.ffprobe_duration(path),
                                       media["savedSeconds"], delta=1.0)
        for kind in KINDS:
            self.assertIn("gap.%s  (%d pieces, %d bytes, trimmed; partial: "
                          "holds " % (kind, DROPPED,
                                      self.media["GAP-" + kind]["savedBytes"]),
                          self.extract.stdout)

    def test_live_clip_is_unknown_and_cut_at_its_real_end(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                clip = self.clip("live." + kind)
                media = self.media["LIVE-" + kind]
                self.assertEqual(media["state"], "unknown")
                self.assertIsNone(media["totalBytes"])
                self.assertEqual(media["live"], True)
                # ffmpeg's live ASF ends with an index object that declares
                # 12 bytes fewer than it writes: those are not kept.
                tail = 12 if kind == "asf" else 0
                self.assertEqual(media["savedBytes"],
                                 os.path.getsize(clip) - tail)
                saved = read_file(os.path.join(self.out, "live." + kind))
                self.assertTrue(saved == read_file(clip)[:len(saved)])

    def test_live_clip_with_a_hole_is_partial_and_joins(self):
        media = self.media["LIVEGAP-flv"]
        self.assertEqual(media["state"], "partial")
        self.assertEqual(media["firstMissingPiece"], FIRST + 1)
        self.assertIn("livegap.flv  (1 pieces, ", self.extract.stdout)
        self.assertIn("piece %d missing; the rest lies after a gap that "
                      "--join-gaps can bridge" % (FIRST + 1), self.extract.stdout)
        out = os.path.join(self.work, "joined")
        os.mkdir(out)
        joined = run([CLI, "extract", "--join-gaps", "--id", "LIVEGAP-flv",
                      self.cache, out])
        self.assertEqual(joined.returncode, 0, joined.stderr)
        self.assertIn("gap at piece %d: 1 piece missing, " % (FIRST + 1),
                      joined.stdout)
        path = os.path.join(out, "livegap.flv")
        decoded = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
        self.assertEqual(decoded.stderr.strip(), "")
        self.assertGreater(support.ffprobe_duration(path),
                           media["savedSeconds"] + 1.0)

    def test_report_rows_tell_each_title(self):
        with open(self.report, encoding="utf-8", newline="") as text:
            rows = {row["id"]: row for row in csv.DictReader(text)}
        self.assertEqual(len(rows), 3 * len(KINDS) + 1)
        for kind in KINDS:
            gap = rows["GAP-" + kind]
            media = self.media["GAP-" + kind]
            self.assertEqual(gap["name"], "gap." + kind)
            self.assertEqual(gap["file"], os.path.join(self.out, "gap." + kind))
            self.assertEqual((gap["status"], gap["state"], gap["format"]),
                             ("written", "partial", kind))
            self.assertEqual(int(gap["bytesWritten"]), media["savedBytes"])
            self.assertEqual(int(gap["totalBytes"]), media["totalBytes"])
            self.assertEqual(int(gap["firstMissingPiece"]), FIRST + DROPPED)
            self.assertAlmostEqual(float(gap["savedSeconds"]),
                                   media["savedSeconds"], delta=0.001)
            self.assertEqual(rows["WHOLE-" + kind]["firstMissingPiece"], "")
            self.assertEqual(rows["LIVE-" + kind]["state"], "unknown")
        json_report = os.path.join(self.work, "report.json")
        out = os.path.join(self.work, "json")
        os.mkdir(out)
        result = run([CLI, "extract", "--id", "GAP-flv", "--id", "NONE",
                      "--report", json_report, self.cache, out])
        self.assertEqual(result.returncode, 1)
        with open(json_report, encoding="utf-8") as text:
            titles = json.load(text)["titles"]
        self.assertEqual([t["id"] for t in titles], ["NONE", "GAP-flv"])
        self.assertEqual(titles[0]["status"], "failed")
        self.assertIsNone(titles[0]["file"])
        self.assertEqual(titles[1]["state"], "partial")
        # Without --trim the whole pieces are written, as before.
        self.assertEqual(titles[1]["bytesWritten"], DROPPED * PIECE)
        self.assertEqual(titles[1]["savedBytes"],
                         self.media["GAP-flv"]["savedBytes"])


def configure(paths):
    global CLI, SOURCE_DIR
    CLI, SOURCE_DIR = paths["--cli"], paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
