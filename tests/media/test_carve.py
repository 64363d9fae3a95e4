#!/usr/bin/env python3
"""zorva-cache carve on images made the way a disk leaves a lost cache:
a FAT32 file system (mkfs.fat and mtools, nothing mounted) on which a
cache filled the holes of deleted files and was deleted itself; a cache
whose clusters were shuffled among other data, some of them overwritten;
an older and a newer cache of the same titles; a copy of a cache that lost
its first MiB.

The clips are the project's three (make_test_clips.sh). Each test knows
where every block went, so it knows which pieces survive whole: those
titles must come back byte for byte equal to their clip (with --trim),
the others partial with exactly the missing pieces named, and a save
without --trim must hold nothing but the clip's bytes.

Usage: test_carve.py --cli PATH/zorva-cache --source-dir REPO
Exits 77 when ffmpeg, ffprobe, mkfs.fat or mtools is missing.
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

CLI = None
SOURCE_DIR = None
PAYLOAD = 0x200000
HEADER = 1616
STRIDE = HEADER + PAYLOAD
FIRST_BLOCK = 1836
SLOT = 9500
URL_AT = 8476
KINDS = ("flv", "asf", "rm")
HAVE_FAT = bool(shutil.which("mkfs.fat") and shutil.which("mcopy")
                and shutil.which("mshowfat"))
CLIPS = support.ClipFolder("zorva-carve-clips-")


def tearDownModule():
    CLIPS.remove()


def clip(kind):
    if not CLIPS.made():
        support.make_test_clips(CLIPS.path(), SOURCE_DIR)
    return read_file(CLIPS.path("clip." + kind))


def block(title_id, piece, payload):
    header = bytearray(HEADER)
    header[40:40 + len(title_id)] = title_id
    header[60:62] = struct.pack("<H", piece)
    return bytes(header) + payload.ljust(PAYLOAD, b"\0")


def slot(title_id, name):
    data = bytearray(SLOT)
    data[0:4] = b"IDIX"
    data[4:4 + len(title_id)] = title_id
    url = b"mms://media.example/" + name + b"?sid=" + title_id
    data[URL_AT:URL_AT + len(url)] = url
    return bytes(data)


class Title:
    def __init__(self, kind, first, data=None):
        self.kind = kind
        self.id = ("T-" + kind).encode()
        self.name = ("clip." + kind).encode()
        self.first = first
        self.data = data if data is not None else clip(kind)
        self.count = (len(self.data) + PAYLOAD - 1) // PAYLOAD

    def piece(self, index):
        return self.data[index * PAYLOAD:(index + 1) * PAYLOAD]


def cache_file(titles, seed, replace=None):
    """The used part of a cache, as a file system holds it: the file
    header, the blocks in a seeded order, then the index (slot 0 last).
    `replace` maps (title id, piece index) to other payload bytes (a stale
    block). Returns the bytes and each block's offset in them by (id,
    piece index)."""
    blocks = [(t, i) for t in titles for i in range(t.count)]
    random.Random(seed).shuffle(blocks)
    parts = [bytes(FIRST_BLOCK)]
    where = {}
    at = FIRST_BLOCK
    for title, index in blocks:
        payload = (replace or {}).get((title.id, index), title.piece(index))
        parts.append(block(title.id, title.first + index, payload))
        where[(title.id, index)] = at
        at += STRIDE
    for title in reversed(titles):
        parts.append(slot(title.id, title.name))
    return b"".join(parts), where


def frame_changed(piece, at, stream):
    """`piece`, which starts `at` bytes into the FLV `stream`, with one
    byte changed in the middle of the first video tag that lies wholly
    inside it: its tags still walk."""
    offset = 13
    while offset + 11 <= len(stream):
        size = int.from_bytes(stream[offset + 1:offset + 4], "big")
        if stream[offset] == 9 and offset > at and offset + 15 + size < at + len(piece) \
                and size > 64:
            changed = bytearray(piece)
            changed[offset + 11 + size // 2 - at] ^= 0xFF
            return bytes(changed)
        offset += 11 + size + 4
    raise AssertionError("no video tag inside the piece")


def survivors(title, where, extents, damaged=()):
    """Piece indexes of `title` whose block lies whole in one extent (file
    offset, image offset, length) and in no damaged file range."""
    whole = set()
    for index in range(title.count):
        start = where[(title.id, index)]
        # The zeros after a stream's end in its last piece are not needed.
        end = start + HEADER + len(title.piece(index))
        inside = any(f <= start and end <= f + n for f, _, n in extents)
        hit = any(start < d + n and d < end for d, n in damaged)
        if inside and not hit:
            whole.add(index)
    return whole


class CarveCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zorva-carve-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def carve_list(self, image):
        result = run([CLI, "carve", "--json", image])
        self.assertEqual(result.returncode, 0, result.stderr)
        return {e["id"]: e for e in json.loads(result.stdout)["entries"]}

    def carve_save(self, image, *options):
        out = tempfile.mkdtemp(dir=self.work)
        result = run([CLI, "carve", "--out", out, "--all"] + list(options) + [image])
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return out

    def check_titles(self, image, titles, whole_pieces):
        """`whole_pieces` maps each title id to the piece indexes that
        survive: a title whose pieces all survive comes back equal to its
        clip; one whose first piece survives is partial, with the missing
        pieces named and a raw save of nothing but the clip's bytes."""
        listed = self.carve_list(image)
        trimmed = self.carve_save(image, "--trim")
        raw = self.carve_save(image)
        for title in titles:
            entry = listed[title.id.decode()]
            alive = whole_pieces[title.id]
            saved = os.path.join(trimmed, title.name.decode())
            if 0 not in alive:
                self.assertFalse(entry["complete"], title.kind)
                self.assertFalse(os.path.exists(saved), title.kind)
                continue
            found = [p["piece"] - title.first for p in entry["found"]]
            if len(alive) == title.count:
                self.assertEqual(found, list(range(title.count)), title.kind)
                self.assertEqual(read_file(saved), title.data, title.kind)
                self.assertEqual(entry["media"]["state"], "complete")
                continue
            last = max(alive)
            missing = [title.first + i for i in range(last) if i not in alive]
            self.assertEqual(entry["missingPieces"], missing, title.kind)
            self.assertEqual(entry["media"]["state"], "partial", title.kind)
            run_pieces = 0
            while run_pieces in alive:
                run_pieces += 1
            data = read_file(os.path.join(raw, title.name.decode()))
            self.assertEqual(len(data), run_pieces * PAYLOAD, title.kind)
            self.assertEqual(data, title.data[:len(data)], title.kind)
        return listed


def fat_layout(image):
    """Bytes per cluster and the image offset of cluster 2."""
    with open(image, "rb") as disk:
        boot = disk.read(512)
    sector = struct.unpack_from("<H", boot, 11)[0]
    per_cluster = boot[13]
    reserved = struct.unpack_from("<H", boot, 14)[0]
    fats = boot[16]
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    return sector * per_cluster, (reserved + fats * fat_sectors) * sector


def mtools(*command):
    result = subprocess.run(list(command), capture_output=True, encoding="utf-8",
                            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if result.returncode != 0:
        raise AssertionError("%s failed: %s" % (command[0], result.stderr))
    return result.stdout


@unittest.skipUnless(HAVE_FFMPEG and HAVE_FAT, "ffmpeg, mkfs.fat or mtools missing")
class FatImageTest(CarveCase):
    def test_a_deleted_fragmented_cache_comes_back(self):
        titles = [Title(kind, first) for kind, first in zip(KINDS, (40, 7, 300))]
        data, where = cache_file(titles, seed=5)
        cache = os.path.join(self.work, "cache.pgf")
        with open(cache, "wb") as out:
            out.write(data)
        image = os.path.join(self.work, "fat.img")
        with open(image, "wb") as out:
            out.truncate(64 * 1024 * 1024)
        subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-S", "512", image],
                       check=True, capture_output=True)
        # Files, then every other one deleted: holes the cache fills.
        rng = random.Random(11)
        sizes = [3, 13, 2, 14, None]
        for number, mib in enumerate(sizes):
            if mib is None:  # the rest of the disk, so only the holes are free
                free = int(re.search(r"([\d ]+) bytes free",
                                     mtools("mdir", "-i", image, "::/")).group(1)
                           .replace(" ", ""))
                size = free - 64 * 1024
            else:
                size = mib * 1024 * 1024
            filler = os.path.join(self.work, "f%d" % number)
            with open(filler, "wb") as out:
                out.write(rng.randbytes(size))
            mtools("mcopy", "-i", image, filler, "::/F%d.BIN" % number)
        for number in (1, 3):
            mtools("mdel", "-i", image, "::/F%d.BIN" % number)
        mtools("mcopy", "-i", image, cache, "::/CACHE.PGF")
        chains = mtools("mshowfat", "-i", image, "::/CACHE.PGF")
        mtools("mdel", "-i", image, "::/CACHE.PGF")

        cluster, data_start = fat_layout(image)
        extents = []
        file_at = 0
        for first, last in ((int(a), int(b or a)) for a, b in
                            re.findall(r"<(\d+)(?:-(\d+))?>", chains)):
            length = (last - first + 1) * cluster
            extents.append((file_at, data_start + (first - 2) * cluster, length))
            file_at += length
        self.assertGreaterEqual(len(extents), 2, "the cache must be fragmented")
        with open(image, "rb") as disk:
            for file_offset, image_offset, length in extents:
                disk.seek(image_offset)
                self.assertEqual(disk.read(min(length, len(data) - file_offset)),
                                 data[file_offset:file_offset + length])
        alive = {t.id: survivors(t, where, extents) for t in titles}
        self.assertTrue(any(len(a) == t.count for t, a in zip(titles, alive.values())))
        self.check_titles(image, titles, alive)


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class ShuffledImageTest(CarveCase):
    def test_shuffled_and_overwritten_clusters(self):
        titles = [Title(kind, first) for kind, first in zip(KINDS, (0, 12, 1000))]
        data, where = cache_file(titles, seed=8)
        rng = random.Random(3)
        cluster = 4096
        # Cut where no block of the flv title lies, and once inside it.
        flv_piece = where[(titles[0].id, 1)]
        cuts = sorted({(flv_piece + PAYLOAD // 2) // cluster * cluster,
                       (len(data) // 3) // cluster * cluster,
                       (2 * len(data) // 3) // cluster * cluster})
        bounds = [0] + cuts + [len(data)]
        fragments = [(bounds[i], bounds[i + 1]) for i in range(len(bounds) - 1)]
        rng.shuffle(fragments)
        image = bytearray()
        extents = []
        for start, end in fragments:
            image += rng.randbytes(rng.randrange(1, 64) * cluster)
            extents.append((start, len(image), end - start))
            image += data[start:end]
            image += bytes(-len(image) % cluster)
        image += rng.randbytes(8 * cluster)
        # One cluster of the asf title's second piece overwritten.
        victim = where[(titles[1].id, 1)] + HEADER + PAYLOAD // 4
        victim -= victim % cluster
        for start, image_at, length in extents:
            if start <= victim < start + length:
                at = image_at + victim - start
                image[at:at + cluster] = rng.randbytes(cluster)
        path = os.path.join(self.work, "shuffled.img")
        with open(path, "wb") as out:
            out.write(image)
        alive = {t.id: survivors(t, where, extents, [(victim, cluster)]) for t in titles}
        self.assertNotIn(1, alive[titles[1].id])
        self.check_titles(path, titles, alive)


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class OldAndNewCacheTest(CarveCase):
    def test_stale_blocks_of_an_older_cache_never_enter_a_title(self):
        titles = [Title(kind, first) for kind, first in zip(KINDS, (3, 3, 3))]
        # The older cache held another stream under the flv title's id and
        # piece numbers: its second piece, and a copy of everything else.
        # Its third piece differs from the newer one's only inside a video
        # frame: both walk, the media cannot tell them apart, so the one on
        # the block grid of the piece before is taken and the choice named.
        stale = {(titles[0].id, 1): clip("asf")[PAYLOAD:2 * PAYLOAD],
                 (titles[0].id, 2): frame_changed(titles[0].piece(2),
                                                  2 * PAYLOAD, titles[0].data),
                 (titles[2].id, 2): bytes(range(256)) * (PAYLOAD // 256)}
        old, _ = cache_file(titles, seed=1, replace=stale)
        new, where = cache_file(titles, seed=2)
        rng = random.Random(4)
        image = rng.randbytes(5 * 4096) + old + bytes(-len(old) % 512) + \
            rng.randbytes(3 * 4096) + new + rng.randbytes(4096)
        path = os.path.join(self.work, "two.img")
        with open(path, "wb") as out:
            out.write(image)
        alive = {t.id: set(range(t.count)) for t in titles}
        listed = self.check_titles(path, titles, alive)
        self.assertGreaterEqual(listed["T-flv"]["refusedBlocks"], 1)
        self.assertGreaterEqual(listed["T-rm"]["refusedBlocks"], 1)
        # Copies with the same bytes are no choice to tell.
        self.assertFalse(any(p["choice"] for p in listed["T-asf"]["found"]))
        self.assertEqual([p["choice"] for p in listed["T-flv"]["found"]],
                         [False, False, True, False])


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class ShiftedCopyTest(CarveCase):
    def test_a_copy_that_lost_its_first_mib(self):
        cache = os.path.join(self.work, "cache.pgf")
        manifest = os.path.join(self.work, "cache.json")
        command = [sys.executable,
                   os.path.join(SOURCE_DIR, "scripts", "make_sample_cache.py"),
                   cache, "--seed", "6", "--manifest", manifest]
        for kind in KINDS:
            clip(kind)
            command += ["--title", "%s,name=clip.%s,id=T-%s,first=0"
                        % (CLIPS.path("clip." + kind), kind, kind)]
        made = run(command)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(manifest, encoding="utf-8") as text:
            blocks = {slot["id"]: slot["blocks"] for slot in json.load(text)["titles"]}
        copy = os.path.join(self.work, "copy.pgf")
        lost = 1 << 20
        with open(cache, "rb") as source, open(copy, "wb") as out:
            source.seek(lost)
            while True:
                chunk = source.read(64 << 20)
                if not chunk:
                    break
                if chunk.count(0) == len(chunk):
                    out.seek(len(chunk), os.SEEK_CUR)
                else:
                    out.write(chunk)
            out.truncate()
        listed = run([CLI, "list", copy])
        self.assertEqual(listed.returncode, 1)
        self.assertIn("zorva-cache carve", listed.stderr)
        titles = [Title(kind, 0) for kind in KINDS]
        # Only a block that began in the lost MiB is gone with it.
        alive = {t.id: {i for i, k in enumerate(blocks[t.id.decode()])
                        if FIRST_BLOCK + k * STRIDE >= lost}
                 for t in titles}
        self.check_titles(copy, titles, alive)


def configure(paths):
    global CLI, SOURCE_DIR
    CLI = paths["--cli"]
    SOURCE_DIR = paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
