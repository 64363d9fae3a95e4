#!/usr/bin/env python3
"""Joining a title across missing pieces, on 40-second clips made by ffmpeg
at test time.

media_probe --join drops the pieces named, plans the join of the runs left
and writes the joined file; ffmpeg and ffprobe, decoders independent of
ours, check it: it decodes without one error, its duration is the clip's
less the seconds the plan says were lost, and each of its bytes is the
clip's byte it was taken from, except inside the header patches.

Usage: test_media_join.py --probe PATH/media_probe
Exits 77 when ffmpeg or ffprobe is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PIECE = 0x200000
SMALL_PIECE = 300000  # so a clip with sparse keyframes spans several pieces
PROBE = None
HAVE_FFMPEG = bool(shutil.which("ffmpeg") and shutil.which("ffprobe"))
HEAD_PIECE = 40

_work = None


def run(command):
    return subprocess.run(command, capture_output=True, encoding="utf-8",
                          errors="replace")


# name: (codecs, seconds, keyframe interval, extra output options)
CLIPS = {
    "clip.flv": (["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"], 1,
                 ["-flvflags", "add_keyframe_index"]),
    "clip.asf": (["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"], 1, []),
    "clip.rm": (["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"], 1, []),
    # Inter-coded video: a resumed stream must start at a keyframe.
    "gop.flv": (["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"], 50,
                ["-flvflags", "add_keyframe_index"]),
    "gop.rm": (["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"], 50, []),
}


def clip(name):
    """A 40-second clip like those of make_test_clips.sh, made once."""
    global _work
    if _work is None:
        _work = tempfile.mkdtemp(prefix="zorva-media-join-")
    path = os.path.join(_work, name)
    if not os.path.exists(path):
        codecs, gop, options = CLIPS[name]
        command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                   "-y", "-f", "lavfi", "-i",
                   "testsrc=size=320x240:rate=25:duration=40",
                   "-f", "lavfi", "-i",
                   "sine=frequency=440:beep_factor=4:sample_rate=44100:"
                   "duration=40",
                   "-map", "0:v", "-map", "1:a", "-g", str(gop), "-q:v", "2"]
        command += codecs + ["-fflags", "+bitexact", "-flags:v", "+bitexact",
                             "-flags:a", "+bitexact", "-map_metadata", "-1"]
        result = run(command + options + [path])
        if result.returncode != 0:
            raise AssertionError("ffmpeg failed: " + result.stderr)
    return path


def tearDownModule():
    if _work is not None:
        shutil.rmtree(_work, ignore_errors=True)


def join(path, missing, piece, write):
    result = run([PROBE, "--join", ",".join(str(m) for m in missing),
                  "--piece-bytes", str(piece), "--head", str(HEAD_PIECE),
                  "--write", write, path])
    if result.returncode != 0:
        raise AssertionError("media_probe failed: " + result.stderr)
    return json.loads(result.stdout)


def ffprobe_duration(path):
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "format=duration", "-of", "csv=p=0", path])
    return float(result.stdout.strip())


def decode_errors(path):
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-f", "null", "-"])
    return result.stderr.strip() if result.returncode == 0 else (
        "exit %d: %s" % (result.returncode, result.stderr))


def read(path):
    with open(path, "rb") as data:
        return data.read()


def run_starts(pieces, missing, piece):
    """Where each run of pieces left starts in the clip."""
    starts = []
    for index in range(pieces):
        if index in missing:
            continue
        if not starts or (index - 1) in missing:
            starts.append(index * piece)
    return starts


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class JoinTest(unittest.TestCase):

    CASES = (
        ("clip.flv", PIECE), ("clip.asf", PIECE), ("clip.rm", PIECE),
        ("gop.flv", SMALL_PIECE), ("gop.rm", SMALL_PIECE),
    )

    def check(self, name, piece, missing):
        path = clip(name)
        original = read(path)
        joined_path = path + ".joined-" + "-".join(map(str, missing))
        plan = join(path, missing, piece, joined_path)
        joined = read(joined_path)
        pieces = (len(original) + piece - 1) // piece

        self.assertTrue(plan["walkable"])
        self.assertIsNone(plan["stoppedAtPiece"])
        self.assertEqual(len(joined), plan["bytesWritten"])
        self.assertEqual([(g["firstMissingPiece"], g["missingPieces"],
                           g["skippedPieces"]) for g in plan["gaps"]],
                         [(HEAD_PIECE + m, 1, 0) for m in missing])
        lost = sum(g["secondsLost"] for g in plan["gaps"])
        self.assertGreater(lost, 0)

        # Every byte is the clip's, except inside the header patches.
        patched = set()
        for offset, length in plan["patches"]:
            patched.update(range(offset, offset + length))
        first_gap = missing[0] * piece
        self.assertLessEqual(plan["ranges"][0][2], first_gap)
        self.assertLess(max(patched, default=0), plan["ranges"][0][2])
        starts = run_starts(pieces, missing, piece)
        at = 0
        for segment, offset, length in plan["ranges"]:
            source = starts[segment] + offset
            taken = joined[at:at + length]
            expected = original[source:source + length]
            if segment == 0:
                taken = bytes(b for i, b in enumerate(taken) if i not in patched)
                expected = bytes(b for i, b in enumerate(expected)
                                 if i not in patched)
            self.assertTrue(taken == expected, "range %d differs" % segment)
            at += length
        self.assertEqual(at, len(joined))

        self.assertEqual(decode_errors(joined_path), "")
        duration = ffprobe_duration(path)
        self.assertAlmostEqual(ffprobe_duration(joined_path), duration - lost,
                               delta=1.0)
        self.assertAlmostEqual(plan["secondsHeld"], duration - lost, delta=1.0)

    def test_one_missing_middle_piece(self):
        for name, piece in self.CASES:
            with self.subTest(clip=name):
                self.check(name, piece, [2])

    def test_two_missing_middle_pieces(self):
        for name, piece in self.CASES:
            with self.subTest(clip=name):
                self.check(name, piece, [2, 4])


def main():
    global PROBE
    args = sys.argv[1:]
    rest = []
    while args:
        arg = args.pop(0)
        if arg == "--probe" and args:
            PROBE = os.path.abspath(args.pop(0))
        else:
            rest.append(arg)
    if PROBE is None:
        sys.stderr.write(__doc__)
        return 2
    if not HAVE_FFMPEG:
        sys.stderr.write("ffmpeg/ffprobe not installed: skipped\n")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
