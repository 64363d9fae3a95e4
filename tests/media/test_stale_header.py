#!/usr/bin/env python3
"""A real FLV whose onMetaData filesize says less than the file holds, as
metadata written early, a file appended to or metadata copied from another
file do: the tags decide. check calls it "stale header" and finds its real
end, repair keeps all of it, and as a cache title it is listed complete at
its real length and saved whole by extract --trim. ffmpeg judges the
copies frame by frame against the clip.

Usage: test_stale_header.py --cli PATH/zorva-cache --source-dir REPO
Exits 77 when ffmpeg or ffprobe is missing.
"""

import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

CLI = None
SOURCE_DIR = None
SECONDS = 20
_work = support.ClipFolder("zorva-stale-")


def tearDownModule():
    _work.remove()


def video_frames(path):
    """The MD5 of every decoded video frame, in order."""
    return [md5 for _, md5 in support.video_frames(path)]


def with_declared_size(data, size):
    """`data` with onMetaData's filesize number set to `size`."""
    at = data.index(b"filesize\x00") + len(b"filesize\x00")
    return data[:at] + struct.pack(">d", float(size)) + data[at + 8:]


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class StaleHeaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clip = _work.path("clip.flv")
        support.make_clip(cls.clip, SECONDS, "320x240", 25,
                          ["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "64k"])
        cls.data = read_file(cls.clip)
        cls.frames = video_frames(cls.clip)
        # Half the file: the declared end falls inside a tag.
        cls.stale = _work.path("stale.flv")
        with open(cls.stale, "wb") as out:
            out.write(with_declared_size(cls.data, len(cls.data) // 2 + 3))

    def check(self, path):
        result = run([CLI, "check", "--json", path])
        return json.loads(result.stdout)[0]

    def test_check_finds_the_real_end(self):
        found = self.check(self.stale)
        self.assertEqual(found["verdict"], "stale header")
        self.assertTrue(found["headerOutOfDate"])
        self.assertEqual(found["realBytes"], len(self.data))
        self.assertEqual(found["damaged"], [])
        self.assertEqual(found["trailingBytes"], 0)
        self.assertAlmostEqual(found["realSeconds"], SECONDS, delta=0.1)
        text = run([CLI, "check", self.stale]).stdout
        self.assertIn("header is out of date", text)
        # The true header stays "ok"/"no index", never stale.
        self.assertNotEqual(self.check(self.clip)["verdict"], "stale header")

    def test_repair_keeps_every_second(self):
        out = _work.path("repaired")
        os.makedirs(out, exist_ok=True)
        before = read_file(self.stale)
        result = run([CLI, "repair", "--out", out, self.stale])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run on past its header's length", result.stdout)
        self.assertEqual(read_file(self.stale), before)
        copy = os.path.join(out, "stale.flv")
        self.assertEqual(support.decode_errors(copy), "")
        self.assertEqual(video_frames(copy), self.frames)
        self.assertAlmostEqual(support.ffprobe_duration(copy), SECONDS, delta=0.1)
        again = self.check(copy)
        self.assertIn(again["verdict"], ("ok",))
        self.assertEqual(again["declaredBytes"], os.path.getsize(copy))

    def test_cache_title_is_complete_and_saved_whole(self):
        cache = _work.path("stale.pgf")
        support.make_sample_cache(SOURCE_DIR, cache,
                                  [self.stale + ",name=stale.flv"], seed=7)
        listed = json.loads(run([CLI, "list", "--json", cache]).stdout)
        media = listed["entries"][0]["media"]
        self.assertEqual(media["state"], "complete")
        self.assertTrue(media["headerOutOfDate"])
        self.assertEqual(media["totalBytes"], len(self.data))
        self.assertAlmostEqual(media["durationSeconds"], SECONDS, delta=0.1)
        out = _work.path("saved")
        os.makedirs(out, exist_ok=True)
        result = run([CLI, "extract", "--trim", cache, out])
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = os.path.join(out, "stale.flv")
        self.assertEqual(support.decode_errors(saved), "")
        self.assertEqual(video_frames(saved), self.frames)
        self.assertAlmostEqual(support.ffprobe_duration(saved), SECONDS, delta=0.1)


def configure(paths):
    global CLI, SOURCE_DIR
    CLI = paths["--cli"]
    SOURCE_DIR = paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
