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

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import (HAVE_FFMPEG, decode_errors,  # noqa: E402
                                ffprobe_duration, index_positions,
                                read_file, run)

PIECE = 0x200000
SMALL_PIECE = 300000  # so a clip with sparse keyframes spans several pieces
PROBE = None
HEAD_PIECE = 40
CLIPS = support.LONG_CLIPS
FRAME_SECONDS = 0.04  # the clips run at 25 frames a second


def tearDownModule():
    support.remove_clips()


def join(path, missing, piece, write):
    return support.probe_join(PROBE, path, missing, piece, write, HEAD_PIECE)


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class JoinTest(unittest.TestCase):

    CASES = (
        ("clip.flv", PIECE), ("clip.asf", PIECE), ("clip.rm", PIECE),
        ("gop.flv", SMALL_PIECE), ("gop.asf", SMALL_PIECE),
        ("gop.rm", SMALL_PIECE), ("r144.rm", 200000),
    )

    def cases(self):
        """The CASES of the formats this run covers."""
        return [(name, piece) for name, piece in self.CASES
                if support.covers(name)]

    def assert_plays_like_the_clip(self, path, joined_path, kind, gop,
                                   gaps=()):
        clip_frames = support.clip_video_frames(path)
        clip_md5 = support.clip_frames(path)
        frames = support.video_frames(joined_path)
        self.assertGreater(len(frames), 0)
        foreign = [t for t, md5 in frames if md5 not in clip_md5]
        self.assertEqual(foreign, [], "frames not of the clip")
        # One timeline: the header's duration is where the packets end.
        end = support.last_packet_end(joined_path)
        duration = ffprobe_duration(joined_path)
        self.assertAlmostEqual(duration, end, delta=FRAME_SECONDS + 0.001)

        def clip_frames_at(seconds):
            """The clip's frames where a joined file's time falls."""
            seconds += sum(gap["secondsLost"] for gap in gaps
                           if not gap["atEnd"]
                           and gap["atSeconds"] <= seconds + 1e-6)
            return set(md5 for t, md5 in clip_frames
                       if abs(t - seconds) <= FRAME_SECONDS * 1.5)

        interval = gop * FRAME_SECONDS
        targets = [duration * part for part in (0.25, 0.5, 0.75)]
        seeks = iter(support.frames_after_seeks(
            joined_path, [(target, accurate) for target in targets
                          for accurate in (False, True)]))
        for target in targets:
            # Where the demuxer lands: a keyframe of the clip before the
            # target. ffmpeg lands on whole seconds of an FLV's or ASF's
            # index, also in the clips themselves: up to a second after.
            landed = next(seeks)
            self.assertTrue(landed, "no frame after a seek to %.1f" % target)
            seconds, md5 = landed
            self.assertIn(md5, clip_md5, "seek to %.1f" % target)
            self.assertGreaterEqual(seconds, target - interval - 1.0,
                                    "seek to %.1f" % target)
            self.assertLessEqual(seconds, target + 1.0, "seek to %.1f" % target)
            # Decoded from there to the target: the clip's frame of that
            # moment, on the clip's timeline less the seconds lost.
            exact = next(seeks)
            self.assertTrue(exact)
            self.assertIn(exact[1], clip_frames_at(exact[0]),
                          "frame at %.2f after a seek" % exact[0])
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
                            in support.packets(joined_path)
                            if kind_ == "video" and key)
            self.assertEqual(sorted(set(positions) - keyframes), [])

    def check(self, name, piece, missing):
        path = support.long_clip(name)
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
        support.assert_from_clip(self, original, plan, joined, missing, piece)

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
        for name, piece in self.cases():
            with self.subTest(clip=name):
                self.check(name, piece, [2])

    def test_two_missing_middle_pieces(self):
        for name, piece in self.cases():
            with self.subTest(clip=name):
                self.check(name, piece, [2, 4])

    def test_last_piece_missing_joins_as_it_trims(self):
        for name, piece in self.cases():
            with self.subTest(clip=name):
                path = support.long_clip(name)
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
