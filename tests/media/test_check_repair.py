#!/usr/bin/env python3
"""zorva-cache check and repair on media files outside any cache, made from
the ffmpeg clips of make_test_clips.sh at test time: each clip followed by
stale bytes up to a 2 MiB multiple, cut in the middle of a unit, and with
300 KB overwritten in its middle; a text file and an empty file.

ffmpeg and ffprobe, decoders independent of ours, judge the repaired
copies; every input is compared with its bytes before each command.

Usage: test_check_repair.py --cli PATH/zorva-cache --source-dir REPO
Exits 77 when ffmpeg or ffprobe is missing.
"""

import csv
import hashlib
import json
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import (HAVE_FFMPEG, read_file, run,  # noqa: E402
                                write_file)

PIECE = 0x200000
CLI = None
SOURCE_DIR = None
KINDS = ("flv", "asf", "rm")
DAMAGE = 300 * 1024
# The largest unit of the clips: a damaged stretch starts at the unit that
# holds the first overwritten byte, no further back.
LARGEST_UNIT = 64 * 1024


def digest(path):
    return hashlib.sha256(read_file(path)).hexdigest()


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class CheckRepairTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clip = staticmethod(support.ten_second_clips(SOURCE_DIR))
        cls.work = tempfile.mkdtemp(prefix="zorva-check-repair-")
        cls.inputs = os.path.join(cls.work, "in")
        os.mkdir(cls.inputs)
        stale = random.Random(20)
        cls.damage_at = {}
        for kind in KINDS:
            clip = read_file(cls.clip("clip." + kind))
            padded = -(-len(clip) // PIECE) * PIECE
            write_file(cls.path("stale." + kind),
                       clip + bytes(stale.getrandbits(8)
                                    for _ in range(padded - len(clip))))
            # Well inside a unit: a byte past the cut's middle.
            write_file(cls.path("cut." + kind), clip[:len(clip) * 3 // 5 + 777])
            at = len(clip) // 2
            cls.damage_at[kind] = at
            noise = bytes(stale.getrandbits(8) for _ in range(DAMAGE))
            write_file(cls.path("damaged." + kind),
                       clip[:at] + noise + clip[at + DAMAGE:])
            # Zeros look like RealMedia's end marker.
            write_file(cls.path("zeroed." + kind),
                       clip[:at] + bytes(DAMAGE) + clip[at + DAMAGE:])
        write_file(cls.path("notes.txt"), b"Recovered from the old laptop.\n")
        write_file(cls.path("empty.flv"), b"")
        cls.before = {name: digest(cls.path(name))
                      for name in os.listdir(cls.inputs)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        support.remove_clips()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.inputs, name)

    def tearDown(self):
        for name, before in self.before.items():
            self.assertEqual(digest(self.path(name)), before,
                             name + " changed")

    def check(self, *names):
        result = run([CLI, "check", "--json"] + [self.path(n) for n in names])
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return result.returncode, json.loads(result.stdout)

    def out_dir(self, name):
        folder = os.path.join(self.work, name)
        os.mkdir(folder)
        return folder

    def test_json_has_every_field(self):
        _, files = self.check("stale.flv", "notes.txt")
        for entry in files:
            self.assertTrue({"file", "format", "verdict", "declaredSeconds",
                             "realSeconds", "declaredBytes", "realBytes",
                             "trailingBytes", "damaged", "index"}
                            <= set(entry))
        self.assertEqual(files[0]["file"], self.path("stale.flv"))

    def test_stale_bytes_are_trailing_and_repair_gives_the_clip(self):
        out = self.out_dir("stale")
        for kind in KINDS:
            with self.subTest(kind=kind):
                clip = read_file(self.clip("clip." + kind))
                status, (entry,) = self.check("stale." + kind)
                self.assertEqual(status, 1)
                self.assertEqual(entry["format"], kind)
                self.assertEqual(entry["verdict"], "trailing bytes")
                self.assertEqual(entry["realBytes"], len(clip))
                self.assertEqual(entry["trailingBytes"],
                                 os.path.getsize(self.path("stale." + kind))
                                 - len(clip))
                self.assertEqual(entry["damaged"], [])
                result = run([CLI, "repair", "--out", out,
                              self.path("stale." + kind)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("of stale bytes after the stream's end",
                              result.stdout)
                repaired = os.path.join(out, "stale." + kind)
                self.assertTrue(read_file(repaired) == clip,
                                "repair is not the clip byte for byte")
                # The clip keeps its own index: checked again, it needs
                # nothing but what its index lacks.
                _, (again,) = self.check(os.path.relpath(repaired,
                                                         self.inputs))
                self.assertIn(again["verdict"], ("ok", "no index"))
                self.assertEqual(again["trailingBytes"], 0)

    def test_cut_file_is_truncated_and_repair_plays_to_its_header_length(self):
        out = self.out_dir("cut")
        for kind in KINDS:
            with self.subTest(kind=kind):
                status, (entry,) = self.check("cut." + kind)
                self.assertEqual(status, 1)
                self.assertEqual(entry["verdict"], "truncated")
                self.assertLess(entry["realBytes"],
                                os.path.getsize(self.path("cut." + kind)))
                self.assertGreater(entry["declaredBytes"], entry["realBytes"])
                result = run([CLI, "repair", "--out", out,
                              self.path("cut." + kind)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("cut the unfinished last", result.stdout)
                self.assertIn("index rebuilt", result.stdout)
                repaired = os.path.join(out, "cut." + kind)
                self.assertEqual(support.decode_errors(repaired), "")
                self.assertAlmostEqual(support.ffprobe_duration(repaired),
                                       support.last_packet_time(repaired),
                                       delta=0.5)
                # Checked again: whole, declaring what it holds, with a
                # seek index that points at keyframes.
                _, (again,) = self.check(os.path.relpath(repaired,
                                                         self.inputs))
                self.assertEqual((again["verdict"], again["index"]),
                                 ("ok", "valid"))
                self.assertEqual(again["realBytes"], os.path.getsize(repaired))
                self.assertAlmostEqual(again["realSeconds"],
                                       entry["realSeconds"], delta=0.05)

    def test_overwritten_stretch_is_found_and_joined_over(self):
        out = self.out_dir("damaged")
        for name, kind in [(n, k) for n in ("damaged", "zeroed")
                           for k in KINDS]:
            with self.subTest(name=name, kind=kind):
                at = self.damage_at[kind]
                status, (entry,) = self.check(name + "." + kind)
                self.assertEqual(status, 1)
                self.assertEqual(entry["verdict"], "damaged")
                self.assertEqual(len(entry["damaged"]), 1, entry["damaged"])
                stretch = entry["damaged"][0]
                self.assertLessEqual(stretch["offset"], at)
                self.assertLess(at - stretch["offset"], LARGEST_UNIT)
                self.assertGreaterEqual(stretch["offset"] + stretch["bytes"],
                                        at + DAMAGE)
                self.assertLess(stretch["offset"] + stretch["bytes"],
                                at + DAMAGE + LARGEST_UNIT)
                self.assertIsNotNone(stretch["atSeconds"])
                result = run([CLI, "repair", "--join-gaps", "--out", out,
                              self.path(name + "." + kind)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("skipped 1 damaged stretch", result.stdout)
                repaired = os.path.join(out, name + "." + kind)
                frames = [md5 for _, md5 in support.video_frames(repaired)]
                clip_frames = support.clip_frames(self.clip("clip." + kind))
                self.assertGreater(len(frames), len(clip_frames) // 2)
                strange = [f for f in frames if f not in clip_frames]
                self.assertEqual(strange, [],
                                 "decoded frames that are not the clip's")
                # One timeline, its header and index rebuilt for it.
                _, (again,) = self.check(os.path.relpath(repaired,
                                                         self.inputs))
                self.assertEqual((again["verdict"], again["index"],
                                  again["jumps"]), ("ok", "valid", []))
                self.assertAlmostEqual(again["declaredSeconds"],
                                       again["realSeconds"], delta=0.1)

    def test_damaged_file_without_join_ends_before_the_damage(self):
        out = self.out_dir("damaged-cut")
        for kind in KINDS:
            with self.subTest(kind=kind):
                result = run([CLI, "repair", "--out", out,
                              self.path("damaged." + kind)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("cut at the damage at byte", result.stdout)
                repaired = os.path.join(out, "damaged." + kind)
                self.assertLessEqual(os.path.getsize(repaired),
                                     self.damage_at[kind])
                self.assertEqual(support.decode_errors(repaired), "")

    def test_text_and_empty_files_are_not_media(self):
        status, files = self.check("notes.txt", "empty.flv")
        self.assertEqual(status, 1)
        self.assertEqual([f["verdict"] for f in files],
                         ["not media", "not media"])
        self.assertEqual([f["format"] for f in files], [None, None])
        out = self.out_dir("not-media")
        result = run([CLI, "repair", "--out", out, self.path("notes.txt"),
                      self.path("empty.flv")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("not media", result.stderr)
        self.assertEqual(os.listdir(out), [])

    def test_repair_never_writes_over_its_input_and_reports(self):
        # Into the inputs' own folder: the copy gets the next number.
        report = os.path.join(self.work, "report.csv")
        result = run([CLI, "repair", "--out", self.inputs, "--report", report,
                      self.path("stale.flv"), self.path("notes.txt")])
        self.assertEqual(result.returncode, 1, result.stderr)
        copy = self.path("stale (2).flv")
        try:
            self.assertTrue(read_file(copy) ==
                            read_file(self.clip("clip.flv")))
            with open(report, encoding="utf-8", newline="") as text:
                rows = list(csv.DictReader(text))
            self.assertEqual([r["status"] for r in rows],
                             ["repaired", "failed"])
            self.assertEqual(rows[0]["output"], copy)
            self.assertEqual(rows[0]["verdict"], "trailing bytes")
            self.assertEqual(rows[1]["verdict"], "not media")
        finally:
            if os.path.exists(copy):
                os.remove(copy)

    def test_whole_clip_is_copied_unchanged(self):
        out = self.out_dir("whole")
        clip = self.clip("keyframes.flv")
        result = run([CLI, "check", "--json", clip])
        entry = json.loads(result.stdout)[0]
        self.assertEqual((entry["verdict"], entry["index"]), ("ok", "valid"))
        self.assertEqual(result.returncode, 0)
        result = run([CLI, "repair", "--out", out, clip])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("unchanged: nothing to repair", result.stdout)
        self.assertTrue(read_file(os.path.join(out, "keyframes.flv")) ==
                        read_file(clip))


def configure(paths):
    global CLI, SOURCE_DIR
    CLI, SOURCE_DIR = paths["--cli"], paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
