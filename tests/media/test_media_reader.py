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
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_media_join as joins  # noqa: E402  (file structure helpers)

PIECE = 0x200000
PROBE = None
SOURCE_DIR = None
HAVE_FFMPEG = bool(shutil.which("ffmpeg") and shutil.which("ffprobe"))
HEAD_PIECE = 40  # the title's first piece number in the cache

_work = None


def run(command):
    return subprocess.run(command, capture_output=True, encoding="utf-8",
                          errors="replace")


def make_variant(path, seconds, codecs, output_options, to_pipe):
    """A clip like those of make_test_clips.sh, written to a file or,
    as a live recorder would, through a pipe that cannot seek back."""
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
               "-y", "-f", "lavfi", "-i",
               "testsrc=size=640x480:rate=25:duration=%d" % seconds,
               "-f", "lavfi", "-i",
               "sine=frequency=440:beep_factor=4:sample_rate=44100:"
               "duration=%d" % seconds,
               "-map", "0:v", "-map", "1:a", "-g", "1", "-q:v", "2"]
    command += codecs + ["-fflags", "+bitexact", "-flags:v", "+bitexact",
                         "-flags:a", "+bitexact", "-map_metadata", "-1"]
    command += output_options
    if to_pipe:
        with open(path, "wb") as out:
            result = subprocess.run(command + ["pipe:1"], stdout=out,
                                    stderr=subprocess.PIPE)
    else:
        result = subprocess.run(command + [path], stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise AssertionError("ffmpeg failed: %s" % result.stderr)


FLV = ["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"]
ASF = ["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"]
RM = ["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"]


def clips():
    """Every clip by name: the project's three, and variants of them."""
    global _work
    if _work is None:
        _work = tempfile.mkdtemp(prefix="zorva-media-reader-")
        result = run([os.path.join(SOURCE_DIR, "scripts",
                                   "make_test_clips.sh"), _work])
        if result.returncode != 0:
            raise AssertionError("making clips failed: " + result.stderr)
        for name, codecs, options, to_pipe in (
                ("keyframes.flv", FLV, ["-flvflags", "add_keyframe_index"],
                 False),
                ("nometa.flv", FLV, ["-flvflags", "no_metadata"], False),
                ("live.flv", FLV, ["-f", "flv"], True),
                ("live.asf", ASF, ["-f", "asf"], True),
                ("live.rm", RM, ["-f", "rm"], True)):
            make_variant(os.path.join(_work, name), 10, codecs, options,
                         to_pipe)
    return lambda name: os.path.join(_work, name)


def tearDownModule():
    if _work is not None:
        shutil.rmtree(_work, ignore_errors=True)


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


def ffprobe_duration(path):
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "format=duration", "-of", "csv=p=0", path])
    try:
        return float(result.stdout.strip())
    except ValueError:
        return None  # N/A


def last_packet_time(path):
    """The latest packet time ffprobe finds, whatever the header says."""
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "packet=pts_time,dts_time", "-of", "csv=p=0", path])
    times = []
    for line in result.stdout.split():
        for value in line.split(","):
            try:
                times.append(float(value))
            except ValueError:
                pass
    return max(times)


def decode_errors(path):
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-f", "null", "-"])
    return result.stderr.strip() if result.returncode == 0 else (
        "exit %d: %s" % (result.returncode, result.stderr))


def read(path):
    with open(path, "rb") as data:
        return data.read()


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class MediaReaderTest(unittest.TestCase):

    COMPLETE = ("clip.flv", "keyframes.flv", "clip.asf", "clip.rm")

    @classmethod
    def setUpClass(cls):
        cls.clip = staticmethod(clips())
        cls.out = tempfile.mkdtemp(prefix="zorva-media-out-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_complete_clip_is_read_to_its_exact_end(self):
        for name in self.COMPLETE:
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
                self.assertTrue(read(saved) == read(path),
                                "the trimmed save is not the clip")

    def test_missing_middle_piece_gives_a_playable_cut(self):
        for name in self.COMPLETE:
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
                cut = read(saved)
                self.assertEqual(len(cut), info["savedBytes"])
                # Only header fields and the seek index are the save's own.
                joins.assert_cut_of(self, cut, read(path),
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
                self.assertTrue(read(saved) == read(path)[:size - tail])

    def test_live_clip_with_a_gap_is_cut_at_the_gap(self):
        for name in ("live.flv", "live.asf", "live.rm", "nometa.flv"):
            with self.subTest(clip=name):
                path = self.clip(name)
                saved = os.path.join(self.out, "livecut-" + name)
                info = probe(path, pieces=2, write=saved)
                self.assertEqual(info["state"], "unknown")
                self.assertLessEqual(info["savedBytes"], 2 * PIECE)
                self.assertGreater(info["savedBytes"], 2 * PIECE - 65536)
                self.assertTrue(read(saved) == read(path)[:info["savedBytes"]])
                self.assertEqual(decode_errors(saved), "")


def main():
    global PROBE, SOURCE_DIR
    args = sys.argv[1:]
    rest = []
    while args:
        arg = args.pop(0)
        if arg in ("--probe", "--source-dir") and args:
            value = os.path.abspath(args.pop(0))
            if arg == "--probe":
                PROBE = value
            else:
                SOURCE_DIR = value
        else:
            rest.append(arg)
    if PROBE is None or SOURCE_DIR is None:
        sys.stderr.write(__doc__)
        return 2
    if not HAVE_FFMPEG:
        sys.stderr.write("ffmpeg/ffprobe not installed: skipped\n")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
