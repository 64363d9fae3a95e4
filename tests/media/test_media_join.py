#!/usr/bin/env python3
"""Joining a title across missing pieces, on 40-second clips made by ffmpeg
at test time.

media_probe --join drops the pieces named, plans the join of the runs left
and writes the joined file; ffmpeg and ffprobe, decoders independent of
ours, check it: it decodes without one error, every video frame it decodes
is a frame of the clip, its header's duration is where its last packet
ends and the clip's less the seconds the plan says were lost, a seek to a
quarter, a half and three quarters lands on a frame of the clip at most a
keyframe interval before the target, and its rebuilt index points at
keyframes. Each of its bytes is the clip's byte it was taken from, except
the rewritten ones: the patches (header fields and unit times), the
rewritten head (FLV's onMetaData) and the index appended as its tail.

Usage: test_media_join.py --probe PATH/media_probe
Exits 77 when ffmpeg or ffprobe is missing.
"""

import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import (HAVE_FFMPEG, decode_errors,  # noqa: E402
                                ffprobe_duration, read_file, run)

PIECE = 0x200000
SMALL_PIECE = 300000  # so a clip with sparse keyframes spans several pieces
PROBE = None
HEAD_PIECE = 40

_work = support.ClipFolder("zorva-media-join-")


# name: (codecs, keyframe interval in frames, extra output options)
CLIPS = {
    "clip.flv": (["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"], 1,
                 ["-flvflags", "add_keyframe_index"]),
    "clip.asf": (["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"], 1, []),
    "clip.rm": (["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"], 1, []),
    # Inter-coded video: a resumed stream must start at a keyframe.
    "gop.flv": (["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"], 50,
                ["-flvflags", "add_keyframe_index"]),
    "gop.asf": (["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"], 50, []),
    "gop.rm": (["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"], 50, []),
    # Audio that writes 0 for every packet's time.
    "r144.rm": (["-c:v", "rv10", "-c:a", "real_144", "-ar", "8000",
                 "-ac", "1"], 50, []),
}
FRAME_SECONDS = 0.04  # the clips run at 25 frames a second

def clip(name):
    """A 40-second clip like those of make_test_clips.sh, made once."""
    path = _work.path(name)
    if not os.path.exists(path):
        codecs, gop, options = CLIPS[name]
        support.make_clip(path, 40, "320x240", gop, codecs, options)
    return path


def tearDownModule():
    _work.remove()


def join(path, missing, piece, write):
    result = run([PROBE, "--join", ",".join(str(m) for m in missing),
                  "--piece-bytes", str(piece), "--head", str(HEAD_PIECE),
                  "--write", write, path])
    if result.returncode != 0:
        raise AssertionError("media_probe failed: " + result.stderr)
    return json.loads(result.stdout)


def run_starts(pieces, missing, piece):
    """Where each run of pieces left starts in the clip."""
    starts = []
    for index in range(pieces):
        if index in missing:
            continue
        if not starts or (index - 1) in missing:
            starts.append(index * piece)
    return starts


def video_frames(path, *before_input):
    """(seconds, md5) of each video frame ffmpeg decodes, in order."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-copyts"]
                 + list(before_input) + ["-i", path, "-map", "0:v",
                                         "-f", "framemd5", "-"])
    frames = []
    base = 1.0
    for line in result.stdout.splitlines():
        if line.startswith("#tb 0:"):
            num, den = line.split(":", 1)[1].strip().split("/")
            base = float(num) / float(den)
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            frames.append((int(fields[2]) * base, fields[5]))
    return frames


def packets(path):
    """(seconds, duration, position, stream type, keyframe) per packet."""
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "packet=pts_time,duration_time,pos,flags,stream_index:"
                  "stream=index,codec_type", "-of", "json", path])
    data = json.loads(result.stdout)
    kinds = {s["index"]: s["codec_type"] for s in data.get("streams", [])}
    out = []
    for p in data.get("packets", []):
        out.append((float(p.get("pts_time", "nan")),
                    float(p.get("duration_time", 0) or 0),
                    int(p.get("pos", -1)), kinds.get(p.get("stream_index")),
                    "K" in p.get("flags", "")))
    return out


def last_packet_end(path):
    return max(t + d for t, d, _, _, _ in packets(path) if t == t)


def be(data, at, width):
    return int.from_bytes(data[at:at + width], "big")


def le(data, at, width):
    return int.from_bytes(data[at:at + width], "little")


ASF_FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
ASF_SIMPLE_INDEX = bytes.fromhex("90080033b1e5cf1189f400a0c90349cb")


def body(data, kind):
    """(first byte, end) of a written file's packets or tags."""
    if kind == "flv":
        return 13 + 11 + be(data, 14, 3) + 4, len(data)
    if kind == "asf":
        header = le(data, 16, 8)
        return header + 50, header + le(data, header + 16, 8)
    at = be(data, 4, 4)
    while data[at:at + 4] != b"DATA":
        at += be(data, at + 4, 4)
    return at + 18, at + be(data, at + 4, 4)


def assert_cut_of(test, saved, original, kind):
    """A trimmed save of a cut title: its packets or tags are the clip's
    first ones as they are (no time moves in a cut), after a header whose
    sizes, counts and durations (FLV: a rewritten onMetaData) alone
    differ, and before the seek index rebuilt for it."""
    start, end = body(saved, kind)
    first = body(original, kind)[0]
    test.assertGreater(end, start)
    test.assertTrue(saved[start:end] == original[first:first + end - start],
                    "packets or tags not the clip's")
    if kind != "flv":
        test.assertEqual(start, first)
        changed = [i for i in range(start) if saved[i] != original[i]]
        test.assertTrue(changed)
        test.assertLess(len(changed), 200)
    test.assertTrue(index_positions(saved, kind), "no seek index")


def index_positions(data, kind):
    """The byte positions the file's seek index points at."""
    positions = []
    if kind == "flv":
        at = data.find(b"filepositions", 0, body(data, kind)[0])
        if at < 0:
            return positions
        at += len("filepositions")
        assert data[at] == 0x0A
        for i in range(be(data, at + 1, 4)):
            entry = at + 5 + 9 * i
            assert data[entry] == 0x00
            positions.append(int(struct.unpack(">d", data[entry + 1:entry + 9])[0]))
    elif kind == "asf":
        start, end = body(data, kind)
        packet = le(data, data.find(ASF_FILE_PROPERTIES) + 92, 4)
        at = data.find(ASF_SIMPLE_INDEX, end)
        while at >= 0:
            for i in range(le(data, at + 52, 4)):
                positions.append(start + packet * le(data, at + 56 + 6 * i, 4))
            at = data.find(ASF_SIMPLE_INDEX, at + le(data, at + 16, 8))
    else:
        at = be(data, data.find(b"PROP") + 38, 4)
        while at:
            assert data[at:at + 4] == b"INDX"
            for i in range(be(data, at + 10, 4)):
                positions.append(be(data, at + 20 + 14 * i + 6, 4))
            at = be(data, at + 16, 4)
    return positions


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class JoinTest(unittest.TestCase):

    CASES = (
        ("clip.flv", PIECE), ("clip.asf", PIECE), ("clip.rm", PIECE),
        ("gop.flv", SMALL_PIECE), ("gop.asf", SMALL_PIECE),
        ("gop.rm", SMALL_PIECE), ("r144.rm", 200000),
    )

    def assert_from_clip(self, original, plan, joined, missing, piece):
        """head, the clip's bytes the ranges name from keptFrom on (equal
        outside the patches), then the tail."""
        pieces = (len(original) + piece - 1) // piece
        starts = run_starts(pieces, missing, piece)
        taken = b"".join(original[starts[segment] + offset:
                                  starts[segment] + offset + length]
                         for segment, offset, length in plan["ranges"])
        patched = bytearray(len(taken))
        last = 0
        for offset, length in plan["patches"]:
            self.assertGreaterEqual(offset, last)
            self.assertLessEqual(offset + length, len(taken))
            patched[offset:offset + length] = b"\1" * length
            last = offset + length
        kept = plan["keptFrom"]
        self.assertEqual(len(joined),
                         plan["head"] + len(taken) - kept + plan["tail"])
        middle = joined[plan["head"]:plan["head"] + len(taken) - kept]
        differing = [i for i in range(len(middle))
                     if middle[i] != taken[kept + i] and not patched[kept + i]]
        self.assertEqual(differing, [], "bytes not from the clip")

    def assert_plays_like_the_clip(self, path, joined_path, kind, gop,
                                   gaps=()):
        clip_frames = video_frames(path)
        clip_md5 = set(md5 for _, md5 in clip_frames)
        frames = video_frames(joined_path)
        self.assertGreater(len(frames), 0)
        foreign = [t for t, md5 in frames if md5 not in clip_md5]
        self.assertEqual(foreign, [], "frames not of the clip")
        # One timeline: the header's duration is where the packets end.
        duration = ffprobe_duration(joined_path)
        self.assertAlmostEqual(duration, last_packet_end(joined_path),
                               delta=FRAME_SECONDS + 0.001)

        def clip_frames_at(seconds):
            """The clip's frames where a joined file's time falls."""
            seconds += sum(gap["secondsLost"] for gap in gaps
                           if not gap["atEnd"]
                           and gap["atSeconds"] <= seconds + 1e-6)
            return set(md5 for t, md5 in clip_frames
                       if abs(t - seconds) <= FRAME_SECONDS * 1.5)

        interval = gop * FRAME_SECONDS
        for part in (0.25, 0.5, 0.75):
            target = duration * part
            # Where the demuxer lands: a keyframe of the clip before the
            # target. ffmpeg lands on whole seconds of an FLV's or ASF's
            # index, also in the clips themselves: up to a second after.
            landed = video_frames(joined_path, "-ss", "%.3f" % target,
                                  "-noaccurate_seek")
            self.assertTrue(landed, "no frame after a seek to %.1f" % target)
            seconds, md5 = landed[0]
            self.assertIn(md5, clip_md5, "seek to %.1f" % target)
            self.assertGreaterEqual(seconds, target - interval - 1.0,
                                    "seek to %.1f" % target)
            self.assertLessEqual(seconds, target + 1.0, "seek to %.1f" % target)
            # Decoded from there to the target: the clip's frame of that
            # moment, on the clip's timeline less the seconds lost.
            exact = video_frames(joined_path, "-ss", "%.3f" % target)
            self.assertTrue(exact)
            self.assertIn(exact[0][1], clip_frames_at(exact[0][0]),
                          "frame at %.2f after a seek" % exact[0][0])
        # The rebuilt index points at video keyframes.
        data = read_file(joined_path)
        positions = index_positions(data, kind)
        self.assertTrue(positions)
        if kind == "rm":
            # ffprobe tells a RealMedia packet's payload, not its start:
            # the entries must start packets with the keyframe flag.
            for at in positions:
                self.assertEqual(data[at:at + 2], b"\0\0", at)
                self.assertTrue(data[at + 11] & 2, at)
        else:
            keyframes = set(pos for _, _, pos, kind_, key
                            in packets(joined_path)
                            if kind_ == "video" and key)
            self.assertEqual(sorted(set(positions) - keyframes), [])

    def check(self, name, piece, missing):
        path = clip(name)
        kind = os.path.splitext(name)[1][1:]
        gop = CLIPS[name][1]
        original = read_file(path)
        joined_path = path + ".joined-" + "-".join(map(str, missing))
        plan = join(path, missing, piece, joined_path)
        joined = read_file(joined_path)

        self.assertTrue(plan["walkable"])
        self.assertIsNone(plan["stoppedAtPiece"])
        self.assertEqual(len(joined), plan["bytesWritten"])
        self.assertEqual([(g["firstMissingPiece"], g["missingPieces"],
                           g["skippedPieces"], g["atEnd"])
                          for g in plan["gaps"]],
                         [(HEAD_PIECE + m, 1, 0, False) for m in missing])
        self.assert_from_clip(original, plan, joined, missing, piece)

        self.assertEqual(decode_errors(joined_path), "")
        self.assert_plays_like_the_clip(path, joined_path, kind, gop,
                                        plan["gaps"])
        lost = sum(g["secondsLost"] for g in plan["gaps"])
        self.assertGreater(lost, 0)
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

    def test_last_piece_missing_joins_as_it_trims(self):
        for name, piece in self.CASES:
            with self.subTest(clip=name):
                path = clip(name)
                pieces = (os.path.getsize(path) + piece - 1) // piece
                joined_path = path + ".joined-last"
                plan = join(path, [pieces - 1], piece, joined_path)
                trimmed_path = path + ".trimmed-last"
                result = run([PROBE, "--pieces", str(pieces - 1),
                              "--piece-bytes", str(piece), "--head",
                              str(HEAD_PIECE), "--write", trimmed_path, path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(read_file(joined_path) == read_file(trimmed_path),
                                "the join is not the trimmed save")
                self.assertEqual(len(plan["gaps"]), 1)
                gap = plan["gaps"][0]
                self.assertTrue(gap["atEnd"])
                self.assertEqual(gap["firstMissingPiece"],
                                 HEAD_PIECE + pieces - 1)
                self.assertAlmostEqual(plan["secondsHeld"] + gap["secondsLost"],
                                       ffprobe_duration(path), delta=1.0)
                self.assertEqual(decode_errors(joined_path), "")
                kind = os.path.splitext(name)[1][1:]
                self.assert_plays_like_the_clip(path, joined_path, kind,
                                                CLIPS[name][1])


def configure(paths):
    global PROBE
    PROBE = paths["--probe"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--probe",), configure))
