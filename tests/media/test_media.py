#!/usr/bin/env python3
"""End-to-end tests on real media.

Sample caches are built by scripts/make_sample_cache.py from clips that
scripts/make_test_clips.sh makes with ffmpeg; zorva-cache recovers them and
ffprobe, a decoder independent of ours, checks what comes back.

Usage: test_media.py --cli PATH/zorva-cache --source-dir REPO [unittest args]
Exits 77 when every test run was skipped (ffmpeg or ffprobe missing).
"""

import json
import math
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, "scripts"))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402
from cache_layout import (ASF_START, BLOCK_HEADER_SIZE,  # noqa: E402
                          BLOCK_STRIDE, CONTAINER_SIZE, FIRST_BLOCK_OFFSET,
                          INDEX_SLOT_SIZE, PAYLOAD_SIZE as PIECE,
                          URL_FIELD_OFFSET)

CLI = None
SOURCE_DIR = None
NO_FFMPEG = ("ffmpeg/ffprobe not installed (Debian package ffmpeg): "
             "real-media tests skipped")

_clips = support.ClipFolder("zorva-clips-")


def script(name):
    return os.path.join(SOURCE_DIR, "scripts", name)


def build_cache(directory, seed, titles=(), empty_slots=()):
    """Runs the builder; returns the cache path and its manifest."""
    cache = os.path.join(directory, "cache.pgf")
    manifest = os.path.join(directory, "cache.json")
    command = [sys.executable, script("make_sample_cache.py"), cache,
               "--seed", str(seed), "--manifest", manifest]
    for title in titles:
        command += ["--title", title]
    for slot in empty_slots:
        command += ["--empty-slot", slot]
    result = run(command)
    if result.returncode != 0:
        raise AssertionError("builder failed: " + result.stderr)
    with open(manifest, encoding="utf-8") as text:
        return cache, json.load(text)


def zorva(*args):
    return run([CLI] + list(args))


def clips():
    """The clips of make_test_clips.sh, by kind."""
    if not _clips.made():
        support.make_test_clips(_clips.path(), SOURCE_DIR)
    return {kind: _clips.path("clip." + kind) for kind in ("flv", "asf", "rm")}


def tearDownModule():
    _clips.remove()


def seconds(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None  # "N/A" or absent


class Probe:
    """What ffprobe reads of one file: container, streams and, per stream,
    the time its packets span (first start to last end)."""

    def __init__(self, path):
        result = run(["ffprobe", "-v", "error", "-of", "json",
                      "-show_entries",
                      "format=format_name,duration:"
                      "stream=index,codec_type,codec_name,r_frame_rate:"
                      "packet=stream_index,pts_time,dts_time,duration_time",
                      path])
        if result.returncode != 0:
            raise AssertionError("ffprobe cannot read %s: %s"
                                 % (path, result.stderr))
        found = json.loads(result.stdout)
        self.format_name = found["format"]["format_name"]
        self.duration = seconds(found["format"].get("duration"))
        self.streams = [(s["codec_type"], s["codec_name"])
                        for s in found["streams"]]
        self.frame = None
        for stream in found["streams"]:
            if stream["codec_type"] == "video":
                top, bottom = stream["r_frame_rate"].split("/")
                self.frame = int(bottom) / int(top)
        starts, ends = {}, {}
        for packet in found.get("packets", []):
            start = seconds(packet.get("pts_time"))
            if start is None:
                start = seconds(packet.get("dts_time"))
            if start is None:
                continue
            end = start + (seconds(packet.get("duration_time")) or 0.0)
            index = packet["stream_index"]
            starts[index] = min(starts.get(index, start), start)
            ends[index] = max(ends.get(index, end), end)
        self.spans = {index: ends[index] - starts[index] for index in starts}


def synthetic_media(kind, size, seed):
    """Bytes that start like a media file and are noise after that."""
    signature = {"flv": b"FLV\x01\x05", "asf": ASF_START,
                 "rm": b".RMF\x00\x00"}[kind]
    noise = random.Random(seed).randbytes(size)
    return signature + noise[len(signature):]


class BuilderTest(unittest.TestCase):
    """The builder's container, read back byte by byte and by zorva-cache."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zorva-builder-")
        cls.media = {}
        for kind, size, seed in (("flv", 5 * PIECE + 12345, 1),
                                 ("asf", 3 * PIECE, 2),
                                 ("rm", 2 * PIECE + 1, 3)):
            path = os.path.join(cls.work, "media." + kind)
            with open(path, "wb") as out:
                out.write(synthetic_media(kind, size, seed))
            cls.media[kind] = path
        cls.titles = [
            cls.media["flv"] + ",name=测试视频.flv",
            cls.media["asf"] + ",id=ASF-ONE,first=65533,drop=1",
            cls.media["rm"] + ",name=a:b,c.rm,incomplete",
        ]
        cls.cache_dir = os.path.join(cls.work, "cache")
        os.mkdir(cls.cache_dir)
        cls.cache, cls.manifest = build_cache(
            cls.cache_dir, 11, cls.titles, ["gone.asf,id=GONE"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_blocks_and_index_hold_the_titles(self):
        titles = self.manifest["titles"]
        self.assertEqual(os.path.getsize(self.cache), CONTAINER_SIZE)
        self.assertEqual(
            [(t["id"], t["name"], t["complete"]) for t in titles],
            [(titles[0]["id"], "测试视频.flv", True),
             ("ASF-ONE", "media.asf", True),
             (titles[2]["id"], "a:b,c.rm", False),
             ("GONE", "gone.asf", False)])
        area_end = CONTAINER_SIZE - (len(titles) + 1) * INDEX_SLOT_SIZE
        placed = {}
        with open(self.cache, "rb") as cache:
            for title in titles:
                media = read_file(title["source"]) if title["source"] else b""
                for index, block in enumerate(title["blocks"]):
                    if block is None:
                        continue
                    self.assertLessEqual(
                        FIRST_BLOCK_OFFSET + (block + 1) * BLOCK_STRIDE,
                        area_end)
                    cache.seek(FIRST_BLOCK_OFFSET + block * BLOCK_STRIDE)
                    header = cache.read(BLOCK_HEADER_SIZE)
                    payload = cache.read(PIECE)
                    placed[block] = (header[40:60].rstrip(b"\0"),
                                     int.from_bytes(header[60:62], "little"))
                    self.assertEqual(
                        placed[block],
                        (title["id"].encode("gbk"),
                         title["firstPiece"] + index))
                    self.assertEqual(
                        payload,
                        media[index * PIECE:(index + 1) * PIECE].ljust(
                            PIECE, b"\0"))
            # No block holds a piece that was meant to be left out.
            for block in range(511):
                if block in placed:
                    continue
                cache.seek(FIRST_BLOCK_OFFSET + block * BLOCK_STRIDE)
                self.assertEqual(cache.read(62), bytes(62), block)
            for number, title in enumerate(titles + [None]):
                cache.seek(CONTAINER_SIZE - (number + 1) * INDEX_SLOT_SIZE)
                head = cache.read(25)
                if title is None:
                    self.assertEqual(head, bytes(25))  # ends the index
                    continue
                id_bytes = title["id"].encode("gbk")
                self.assertEqual(head, b"IDIX" + id_bytes.ljust(21, b"\0"))
                cache.seek(CONTAINER_SIZE - (number + 1) * INDEX_SLOT_SIZE
                           + URL_FIELD_OFFSET)
                self.assertEqual(
                    cache.read(1024).rstrip(b"\0"),
                    b"mms://media.example/" + title["name"].encode("gbk")
                    + b"?sid=" + id_bytes)

    def test_file_is_sparse(self):
        allocated = os.stat(self.cache).st_blocks * 512
        self.assertLess(allocated, 64 * 1024 * 1024)

    def test_seed_fixes_the_placement(self):
        again = os.path.join(self.work, "again")
        other = os.path.join(self.work, "other")
        os.mkdir(again)
        os.mkdir(other)
        cache, manifest = build_cache(again, 11, self.titles,
                                      ["gone.asf,id=GONE"])
        self.assertEqual(manifest["titles"], self.manifest["titles"])
        self.assertEqual(self._written_bytes(cache, manifest),
                         self._written_bytes(self.cache, self.manifest))
        os.remove(cache)
        cache, manifest = build_cache(other, 12, self.titles,
                                      ["gone.asf,id=GONE"])
        os.remove(cache)
        self.assertNotEqual([t["blocks"] for t in manifest["titles"]],
                            [t["blocks"] for t in self.manifest["titles"]])
        # Scattered: the pieces of the long title are not in block order.
        blocks = self.manifest["titles"][0]["blocks"]
        self.assertNotEqual(blocks, sorted(blocks))

    def test_reader_lists_what_the_manifest_says(self):
        result = zorva("list", "--json", self.cache)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = json.loads(result.stdout)["entries"]
        self.assertEqual(
            [(e["id"], e["name"], e["complete"], e["pieces"], e["bytes"])
             for e in listed],
            [(t["id"], t["name"], t["complete"], t["expectedPieces"],
              t["expectedBytes"]) for t in self.manifest["titles"]])
        self.assertEqual([t["expectedPieces"] for t in self.manifest["titles"]],
                         [6, 1, 0, 0])

    def test_rejects_titles_it_cannot_place(self):
        text = os.path.join(self.work, "notes.txt")
        with open(text, "wb") as out:
            out.write(b"plain text")
        flv = self.media["flv"]
        cases = [
            ([text], "signature"),
            ([flv + ",drop=0"], "drop=0"),
            ([flv + ",drop=6"], "drop=6"),
            ([flv + ",first=65531"], "16 bits"),
            ([flv + ",id=" + "x" * 21], "id"),
            ([flv + ",id=A", self.media["asf"] + ",id=A"], "twice"),
            ([flv + ",name=what?.flv"], "'?'"),
        ]
        for titles, message in cases:
            with self.subTest(titles=titles):
                out = os.path.join(self.work, "rejected.pgf")
                command = [sys.executable, script("make_sample_cache.py"), out]
                for title in titles:
                    command += ["--title", title]
                result = run(command)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def _written_bytes(self, cache, manifest):
        regions = [(FIRST_BLOCK_OFFSET + block * BLOCK_STRIDE, BLOCK_STRIDE)
                   for title in manifest["titles"]
                   for block in title["blocks"] if block is not None]
        regions.append((CONTAINER_SIZE - 8 * INDEX_SLOT_SIZE,
                        8 * INDEX_SLOT_SIZE))
        with open(cache, "rb") as data:
            chunks = []
            for offset, size in regions:
                data.seek(offset)
                chunks.append(data.read(size))
        return chunks


def assert_same_media(test, original, recovered):
    """Same container, streams and codecs, and durations within a frame."""
    test.assertEqual(recovered.format_name, original.format_name)
    test.assertEqual(recovered.streams, original.streams)
    frame = original.frame
    test.assertIsNotNone(frame)
    if original.duration is not None:
        test.assertIsNotNone(recovered.duration)
        test.assertAlmostEqual(recovered.duration, original.duration,
                               delta=frame)
    test.assertEqual(sorted(recovered.spans), sorted(original.spans))
    for index, span in original.spans.items():
        test.assertGreater(span, 1.0)
        test.assertAlmostEqual(recovered.spans[index], span, delta=frame)


@unittest.skipUnless(HAVE_FFMPEG, NO_FFMPEG)
class RecoveryTest(unittest.TestCase):
    """Each kind hidden in a sample cache comes back whole and playable."""

    NAMES = {"flv": "测试视频.flv", "asf": "clip.asf", "rm": "clip.rm"}

    @classmethod
    def setUpClass(cls):
        cls.clips = clips()
        cls.work = tempfile.mkdtemp(prefix="zorva-recovery-")
        cls.cache, cls.manifest = build_cache(
            cls.work, 3,
            [cls.clips["flv"] + ",name=" + cls.NAMES["flv"],
             cls.clips["asf"], cls.clips["rm"]])
        os.mkdir(os.path.join(cls.work, "out"))
        cls.extract = zorva("extract", cls.cache,
                            os.path.join(cls.work, "out"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def recovered(self, kind):
        return os.path.join(self.work, "out", self.NAMES[kind])

    def test_extract_writes_every_title(self):
        self.assertEqual(self.extract.returncode, 0, self.extract.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "out"))),
                         sorted(self.NAMES.values()))

    def test_output_is_the_clip_padded_to_whole_pieces(self):
        for kind, clip in self.clips.items():
            with self.subTest(kind=kind):
                original = read_file(clip)
                output = read_file(self.recovered(kind))
                self.assertGreaterEqual(len(original), 2 * PIECE + 1)
                self.assertEqual(len(output),
                                 math.ceil(len(original) / PIECE) * PIECE)
                self.assertTrue(output[:len(original)] == original,
                                "output does not begin with the clip")
                self.assertEqual(output[len(original):].count(0),
                                 len(output) - len(original))

    def test_ffprobe_reads_the_same_media(self):
        for kind, clip in self.clips.items():
            with self.subTest(kind=kind):
                assert_same_media(self, Probe(clip),
                                  Probe(self.recovered(kind)))


@unittest.skipUnless(HAVE_FFMPEG, NO_FFMPEG)
class DamageTest(unittest.TestCase):
    """Titles with a piece missing: a gap ends the file, a missing first
    piece makes the title unrecoverable without harming the others."""

    # kind, dropped piece: the file keeps the pieces before it
    GAPS = (("flv", 2), ("asf", 1), ("rm", 2))

    @classmethod
    def setUpClass(cls):
        cls.clips = clips()
        cls.work = tempfile.mkdtemp(prefix="zorva-damage-")
        titles = ["%s,id=GAP-%s,name=gap.%s,drop=%d"
                  % (cls.clips[kind], kind.upper(), kind, dropped)
                  for kind, dropped in cls.GAPS]
        titles += [cls.clips["rm"] + ",id=HEADLESS,name=headless.rm,"
                   "incomplete",
                   cls.clips["flv"] + ",id=WHOLE,name=whole.flv"]
        cls.cache, cls.manifest = build_cache(cls.work, 9, titles,
                                              ["evicted.asf,id=EVICTED"])
        cls.out = os.path.join(cls.work, "out")
        os.mkdir(cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_gap_ends_the_file_and_ffprobe_still_opens_it(self):
        for kind, dropped in self.GAPS:
            with self.subTest(kind=kind):
                result = zorva("extract", "--id", "GAP-" + kind.upper(),
                               self.cache, self.out)
                self.assertEqual(result.returncode, 0, result.stderr)
                clip = read_file(self.clips[kind])
                output = read_file(os.path.join(self.out, "gap." + kind))
                self.assertTrue(output == clip[:dropped * PIECE],
                                "output is not the clip up to the gap")
                original = Probe(self.clips[kind])
                cut = Probe(os.path.join(self.out, "gap." + kind))
                self.assertEqual(cut.format_name, original.format_name)
                self.assertEqual(cut.streams, original.streams)
                for index, span in original.spans.items():
                    self.assertGreater(cut.spans[index], 0.5)
                    self.assertLess(cut.spans[index], span - 1.0)

    def test_incomplete_title_fails_and_the_others_are_written(self):
        listed = zorva("list", "--json", self.cache)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        complete = {e["id"]: e["complete"]
                    for e in json.loads(listed.stdout)["entries"]}
        self.assertEqual(complete, {"GAP-FLV": True, "GAP-ASF": True,
                                    "GAP-RM": True, "HEADLESS": False,
                                    "WHOLE": True, "EVICTED": False})
        out = os.path.join(self.work, "all")
        os.mkdir(out)
        arguments = ["extract"]
        for title in self.manifest["titles"]:
            arguments += ["--id", title["id"]]
        result = zorva(*arguments, self.cache, out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("HEADLESS", result.stderr)
        self.assertIn("EVICTED", result.stderr)
        self.assertEqual(
            sorted(os.listdir(out)),
            sorted(["gap.flv", "gap.asf", "gap.rm", "whole.flv"]))
        whole = read_file(os.path.join(out, "whole.flv"))
        clip = read_file(self.clips["flv"])
        self.assertTrue(whole[:len(clip)] == clip)
        assert_same_media(self, Probe(self.clips["flv"]),
                          Probe(os.path.join(out, "whole.flv")))


@unittest.skipUnless(HAVE_FFMPEG, NO_FFMPEG)
class UnindexedTest(unittest.TestCase):
    """Titles whose index slot another title took over: their pieces are
    all there, and extract --all saves them under their ids, playable."""

    KINDS = ("flv", "asf", "rm")

    @classmethod
    def setUpClass(cls):
        cls.clips = clips()
        cls.work = tempfile.mkdtemp(prefix="zorva-unindexed-")
        titles = ["%s,id=LOST-%s" % (cls.clips[kind], kind.upper())
                  for kind in cls.KINDS]
        titles.append(cls.clips["flv"] + ",id=KEEP,name=keep.flv")
        cls.cache, cls.manifest = build_cache(cls.work, 5, titles)
        # The client reused slots 0 to 2 for titles of which nothing is
        # cached yet: only the id in each slot changes.
        with open(cls.cache, "r+b") as cache:
            for slot in range(len(cls.KINDS)):
                cache.seek(CONTAINER_SIZE - (slot + 1) * INDEX_SLOT_SIZE + 4)
                cache.write(("NEW%d" % slot).encode().ljust(21, b"\0"))
        cls.out = os.path.join(cls.work, "out")
        os.mkdir(cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_list_shows_the_lost_titles_as_unindexed(self):
        listed = zorva("list", "--json", self.cache)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        entries = json.loads(listed.stdout)["entries"]
        unindexed = {e["id"]: e for e in entries if not e["indexed"]}
        self.assertEqual(sorted(unindexed),
                         sorted("LOST-" + kind.upper() for kind in self.KINDS))
        for kind in self.KINDS:
            entry = unindexed["LOST-" + kind.upper()]
            size = os.path.getsize(self.clips[kind])
            pieces = math.ceil(size / PIECE)
            self.assertIsNone(entry["name"])
            self.assertEqual(entry["kind"], kind)
            self.assertEqual(entry["pieces"], pieces)
            first = entry["piecesPresent"][0]
            self.assertEqual(entry["piecesPresent"],
                             list(range(first, first + pieces)))
        self.assertEqual(json.loads(listed.stdout)["orphanPieces"], [])

    def test_extract_all_saves_them_playable(self):
        result = zorva("extract", "--all", self.cache, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(["keep.flv"] + ["LOST-%s.%s" % (kind.upper(), kind)
                                                for kind in self.KINDS]))
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                saved = os.path.join(self.out, "LOST-%s.%s" % (kind.upper(), kind))
                clip = read_file(self.clips[kind])
                self.assertTrue(read_file(saved)[:len(clip)] == clip)
                assert_same_media(self, Probe(self.clips[kind]), Probe(saved))


@unittest.skipUnless(HAVE_FFMPEG, NO_FFMPEG)
class DemoTest(unittest.TestCase):
    """The README's sample run recovers the three clips."""

    def test_sample_demo_recovers_three_clips(self):
        with tempfile.TemporaryDirectory(prefix="zorva-demo-") as sample:
            environment = dict(os.environ, ZORVA_SAMPLE_DIR=sample)
            result = run([script("sample_demo.sh"), os.path.dirname(CLI)],
                         env=environment)
            self.assertEqual(result.returncode, 0,
                             result.stdout + result.stderr)
            self.assertIn("Recovered 3 of 3", result.stdout)
            for line in ("测试视频.flv: format flv",
                         "test pattern.asf: format asf",
                         "test pattern.rm: format rm"):
                self.assertIn(line, result.stdout)
            self.assertEqual(
                sorted(os.listdir(os.path.join(sample, "recovered"))),
                ["test pattern.asf", "test pattern.rm", "测试视频.flv"])


def configure(paths):
    global CLI, SOURCE_DIR
    CLI, SOURCE_DIR = paths["--cli"], paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
