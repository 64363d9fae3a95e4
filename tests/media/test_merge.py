#!/usr/bin/env python3
"""zorva-cache extract --merge on two sample caches that each lost a
different middle piece of the same 40-second ffmpeg clips (FLV and ASF).

The merged file must be the clip byte for byte (with --trim) and decode
without an error; its line must say which cache gave which pieces. Each
cache alone saves the clip only up to its gap.

Usage: test_merge.py --cli PATH/zorva-cache --source-dir DIR
Exits 77 when ffmpeg or ffprobe is missing.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

PIECE = 0x200000
CLI = None
SOURCE_DIR = None

# name: codecs of a clip whose every frame is a keyframe
CLIPS = {
    "clip.flv": ["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"],
    "clip.asf": ["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"],
}

_work = support.ClipFolder("zorva-media-merge-")


def tearDownModule():
    _work.remove()


def clip(name):
    path = _work.path(name)
    if not os.path.exists(path):
        support.make_clip(path, 40, "320x240", 1, CLIPS[name])
    return path


def decode_errors(path):
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-f", "null", "-"])
    return result.returncode, result.stderr.strip()


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg and ffprobe are needed")
class MergeTest(unittest.TestCase):
    def check(self, name):
        source = clip(name)
        original = read_file(source)
        self.assertGreater(len(original), 3 * PIECE, "the clip needs 4 pieces")
        folder = _work.path(name + "-caches")
        os.makedirs(folder, exist_ok=True)
        caches = []
        # The same title (id and first piece number) in two caches of
        # different placement, each without one middle piece.
        for cache, seed, drop in (("a.pgf", 3, 1), ("b.pgf", 8, 2)):
            path = os.path.join(folder, cache)
            support.make_sample_cache(
                SOURCE_DIR, path,
                ["%s,name=%s,id=MERGED,first=40,drop=%d" % (source, name, drop)],
                seed)
            caches.append(path)

        alone = os.path.join(folder, "alone")
        os.makedirs(alone)
        result = run([CLI, "extract", "--trim", caches[0], alone])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(len(read_file(os.path.join(alone, name))),
                        len(original))

        out = os.path.join(folder, "out")
        os.makedirs(out)
        result = run([CLI, "extract", "--merge", "--trim"] + caches + [out])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(out), [name])
        self.assertIn("merged from", result.stdout)
        self.assertIn("pieces 40 from a.pgf, 41 from b.pgf, 42", result.stdout)
        self.assertNotIn("missing in every cache", result.stdout)
        saved = read_file(os.path.join(out, name))
        self.assertEqual(saved, original)
        code, errors = decode_errors(os.path.join(out, name))
        self.assertEqual(code, 0)
        self.assertEqual(errors, "")

    def test_flv(self):
        self.check("clip.flv")

    def test_asf(self):
        self.check("clip.asf")


def configure(paths):
    global CLI, SOURCE_DIR
    CLI = paths["--cli"]
    SOURCE_DIR = paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
