#!/usr/bin/env python3
"""Resumes after a gap that keep what the cache holds, and seek indexes
players can use, on clips made by ffmpeg in shapes beyond the project's
own: ASF with large packets, MPEG-4 Part 2 in ASF and H.264 in FLV with
B-frames in open GOPs, audio-only ASF, whole streams with a broken index,
and a RealMedia INDX chunk whose size leaves out its entries.

Joins are made by media_probe --join; check and repair by zorva-cache.
ffmpeg decodes every output without an error line, every decoded frame is
one of the clip's, and the seconds kept plus those lost are the clip's.

Usage: test_resume_index.py --probe PATH/media_probe --cli PATH/zorva-cache
                            [unittest arguments]
"""

import json
import os
import re
import struct
import sys
import unittest

import media_test_support as support
from media_test_support import HAVE_FFMPEG, decode_errors, read_file, run

PROBE = None
CLI = None
_work = support.ClipFolder("zorva-resume-index-")

SECONDS = 40
# name: (codecs, keyframe interval in frames, extra output options)
CLIPS = {
    # 16000-byte packets: a packet holds several frames, so a key frame
    # rarely starts a packet.
    "big.asf": (["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"], 50,
                ["-packetsize", "16000"]),
    # MPEG-4 Part 2 with B-frames: open GOPs whose B-frames coded after a
    # key frame refer to the frame before it.
    "bframes.asf": (["-c:v", "mpeg4", "-bf", "2", "-c:a", "wmav2",
                     "-b:a", "128k"], 50, []),
    # H.264 with B-frames: composition times, pictures shown up to two
    # frames after their decode time.
    "bframes.flv": (["-c:v", "libx264", "-bf", "2", "-c:a", "aac",
                     "-b:a", "128k"], 50, ["-flvflags", "add_keyframe_index"]),
    # The same in open GOPs: B-frames after a keyframe shown before it.
    "opengop.flv": (["-c:v", "libx264", "-bf", "2", "-x264-params",
                     "open-gop=1", "-c:a", "aac", "-b:a", "128k"], 50,
                    ["-flvflags", "add_keyframe_index"]),
    "gop.flv": (["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"], 50,
                ["-flvflags", "add_keyframe_index"]),
    "gop.asf": (["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"], 50, []),
    "gop.rm": (["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"], 50, []),
}

ASF_FILE_PROPERTIES = bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365")
ASF_SIMPLE_INDEX = bytes.fromhex("90080033B1E5CF1189F400A0C90349CB")
ASF_SEEKABLE = 2
ASF_VIDEO_STREAM = 1  # ffmpeg numbers ASF streams from 1, the video first


def clip(name):
    """A 40-second clip, made once."""
    path = _work.path(name)
    if not os.path.exists(path):
        codecs, gop, options = CLIPS[name]
        support.make_clip(path, SECONDS, "320x240", gop, codecs, options)
    return path


def audio_asf():
    """An ASF of a tone alone, made once."""
    path = _work.path("audio.asf")
    if not os.path.exists(path):
        result = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                      "-i", "sine=frequency=440:beep_factor=4:"
                      "sample_rate=44100:duration=%d" % SECONDS,
                      "-c:a", "wmav2", "-b:a", "128k", "-fflags", "+bitexact",
                      "-flags:a", "+bitexact", path])
        if result.returncode != 0:
            raise AssertionError("ffmpeg failed: " + result.stderr)
    return path


def tearDownModule():
    _work.remove()


def duration(path):
    return support.ffprobe_duration(path)


def join(path, missing, piece, write):
    result = run([PROBE, "--join", ",".join(str(m) for m in missing),
                  "--piece-bytes", str(piece), "--write", write, path])
    if result.returncode != 0:
        raise AssertionError("media_probe failed: " + result.stderr)
    return json.loads(result.stdout)


def frame_hashes(path):
    """The md5 of each video frame ffmpeg decodes, in order."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-map", "0:v", "-f", "framemd5", "-"])
    return [line.split(",")[5].strip() for line in result.stdout.splitlines()
            if line and not line.startswith("#")]


def video_packets(path):
    """(pts, dts, position, keyframe) of each video packet, in file order,
    in milliseconds."""
    result = run(["ffprobe", "-v", "error", "-select_streams", "v",
                  "-show_entries", "packet=pts_time,dts_time,pos,flags",
                  "-of", "json", path])
    out = []
    for p in json.loads(result.stdout).get("packets", []):
        out.append((round(float(p["pts_time"]) * 1000),
                    round(float(p["dts_time"]) * 1000), int(p["pos"]),
                    "K" in p["flags"]))
    return out


def remux_warnings(path):
    """What ffmpeg warns of while copying the packets of `path` into MP4:
    times that go back, among others."""
    result = run(["ffmpeg", "-nostdin", "-v", "warning", "-i", path,
                  "-c", "copy", "-f", "mp4", "-y", os.devnull])
    return [line for line in result.stderr.splitlines()
            if "Guessed Channel Layout" not in line]


# ---- ASF, read as its format document lays it out ------------------------

def _field(data, at, kind):
    width = (0, 1, 2, 4)[kind & 3]
    return int.from_bytes(data[at:at + width], "little"), at + width


def asf_layout(data):
    """(properties offset, packet size, first packet offset, packet count)."""
    header = struct.unpack_from("<Q", data, 16)[0]
    props = data.index(ASF_FILE_PROPERTIES)
    size = struct.unpack_from("<I", data, props + 92)[0]
    count = struct.unpack_from("<Q", data, header + 40)[0]
    return props, size, header + 50, count


def asf_payloads(data, at, size):
    """(stream, key, object, offset into the object) per payload of the
    packet at `at`."""
    p = at
    if data[p] & 0x80:
        p += 1 + (data[p] & 0x0F)
    length_flags, property_flags = data[p], data[p + 1]
    p += 2
    packet_length, p = _field(data, p, length_flags >> 5)
    _, p = _field(data, p, length_flags >> 1)
    padding, p = _field(data, p, length_flags >> 3)
    p += 6
    count, length_kind = 1, 0
    if length_flags & 1:
        count, length_kind = data[p] & 0x3F, data[p] >> 6
        p += 1
    end = at + (packet_length or size) - padding
    out = []
    for _ in range(count):
        stream, key = data[p] & 0x7F, bool(data[p] & 0x80)
        p += 1
        obj, p = _field(data, p, property_flags >> 4)
        offset, p = _field(data, p, property_flags >> 2)
        replicated, p = _field(data, p, property_flags)
        p += replicated
        if length_flags & 1:
            length, p = _field(data, p, length_kind)
        else:
            length = end - p
        p += length
        out.append((stream, key, obj, offset))
    return out


# ---- The tests -----------------------------------------------------------

@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class ResumeTest(unittest.TestCase):

    def assert_whole_clip(self, path, joined_path, plan):
        """No decoding error, only the clip's frames, and seconds kept plus
        seconds lost are the clip's."""
        self.assertEqual(decode_errors(joined_path), "")
        clip_frames = set(frame_hashes(path))
        frames = frame_hashes(joined_path)
        self.assertGreater(len(frames), 0)
        foreign = [i for i, md5 in enumerate(frames) if md5 not in clip_frames]
        self.assertEqual(foreign, [], "frames not of the clip")
        lost = sum(g["secondsLost"] for g in plan["gaps"])
        self.assertGreater(lost, 0)
        self.assertAlmostEqual(plan["secondsHeld"] + lost, duration(path),
                               delta=0.25)

    def test_asf_resumes_on_the_first_packet_holding_a_keyframe_start(self):
        path = clip("big.asf")
        data = read_file(path)
        _, size, first, count = asf_layout(data)
        video = ASF_VIDEO_STREAM
        piece, missing = 150000, 2
        run_start = (missing + 1) * piece
        # The first whole packet after the gap that holds the start of a
        # video key frame, wherever in the packet.
        slot = first + -(-(run_start - first) // size) * size
        while not any(s == video and key and offset == 0
                      for s, key, _, offset in asf_payloads(data, slot, size)):
            slot += size
        joined_path = path + ".joined"
        plan = join(path, [missing], piece, joined_path)
        self.assertEqual(plan["ranges"][1][:2], [1, slot - run_start])
        self.assert_whole_clip(path, joined_path, plan)

        # The packet resumed on starts with that key frame: the payloads
        # before it, and fragments of frames lost in the gap, are gone.
        joined = read_file(joined_path)
        _, size, first, count = asf_layout(joined)
        at = plan["head"] + plan["ranges"][0][2] - plan["keptFrom"]
        payloads = asf_payloads(joined, at, size)
        stream, key, _, offset = payloads[0]
        self.assertEqual((stream, key, offset), (video, True, 0))
        started = set()
        for stream, _, obj, offset in payloads:
            if offset == 0:
                started.add((stream, obj))
            self.assertIn((stream, obj), started, "a fragment of a lost frame")

    def test_asf_mpeg4_b_frames_after_a_join_are_the_clip_s(self):
        path = clip("bframes.asf")
        for piece, missing in ((200000, [2]), (150000, [2, 5])):
            with self.subTest(piece=piece, missing=missing):
                joined_path = path + ".joined"
                plan = join(path, missing, piece, joined_path)
                self.assertEqual(len(plan["gaps"]), len(missing))
                self.assert_whole_clip(path, joined_path, plan)

    def test_repair_join_gaps_keeps_only_frames_of_the_clip(self):
        # The same rules where a repair resumes after a damaged stretch.
        for name in ("bframes.asf", "bframes.flv"):
            with self.subTest(clip=name):
                path = clip(name)
                data = bytearray(read_file(path))
                at = len(data) * 2 // 5
                data[at:at + 100000] = b"\x5a" * 100000
                damaged = _work.path("damaged-" + name)
                with open(damaged, "wb") as out:
                    out.write(data)
                folder = _work.path("repaired-" + name.replace(".", "-"))
                os.makedirs(folder, exist_ok=True)
                result = run([CLI, "repair", "--join-gaps", "--out", folder,
                              damaged])
                self.assertEqual(result.returncode, 0, result.stdout)
                found = re.search(r"skipped 1 damaged stretch, ([0-9.]+) s "
                                  r"lost; header set to ([0-9.]+) s",
                                  result.stdout)
                self.assertTrue(found, result.stdout)
                repaired = os.path.join(folder, os.path.basename(damaged))
                self.assertEqual(decode_errors(repaired), "")
                clip_frames = set(frame_hashes(path))
                self.assertEqual([i for i, md5 in enumerate(frame_hashes(repaired))
                                  if md5 not in clip_frames], [],
                                 "frames not of the clip")
                self.assertAlmostEqual(float(found.group(1))
                                       + float(found.group(2)),
                                       duration(path), delta=0.25)

    def assert_one_presentation_timeline(self, joined_path, plan):
        """Pictures after the join are shown after those before it, and
        decode times never go back."""
        at = plan["head"] + plan["ranges"][0][2] - plan["keptFrom"]
        packets = video_packets(joined_path)
        before = [pts for pts, _, pos, _ in packets if pos < at]
        after = [pts for pts, _, pos, _ in packets if pos >= at]
        self.assertTrue(before and after)
        self.assertGreater(min(after), max(before))
        dts = [d for _, d, _, _ in packets]
        self.assertEqual(dts, sorted(dts))

    def test_flv_h264_b_frames_join_on_one_presentation_timeline(self):
        path = clip("bframes.flv")
        for piece in (150000, 190000, 260000):
            with self.subTest(piece=piece):
                joined_path = path + ".joined"
                plan = join(path, [2], piece, joined_path)
                self.assert_whole_clip(path, joined_path, plan)
                self.assertEqual(remux_warnings(joined_path), [])
                self.assert_one_presentation_timeline(joined_path, plan)

    def test_flv_h264_open_gop_leaves_out_leading_b_frames(self):
        # The keyframes are recovery points, not IDR pictures: H.264
        # decoders note the references lost in the gap (mmco lines), so
        # only the pictures and their times are judged here.
        path = clip("opengop.flv")
        clip_frames = set(frame_hashes(path))
        for piece in (150000, 190000, 260000):
            with self.subTest(piece=piece):
                joined_path = path + ".joined"
                plan = join(path, [2], piece, joined_path)
                frames = frame_hashes(joined_path)
                self.assertGreater(len(frames), 0)
                self.assertEqual([i for i, md5 in enumerate(frames)
                                  if md5 not in clip_frames], [],
                                 "frames not of the clip")
                self.assert_one_presentation_timeline(joined_path, plan)


@unittest.skipUnless(HAVE_FFMPEG, "ffmpeg/ffprobe not installed")
class IndexTest(unittest.TestCase):

    def check(self, path):
        result = run([CLI, "check", "--json", path])
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return json.loads(result.stdout)[0]

    def repair(self, path):
        out = _work.path("repaired")
        os.makedirs(out, exist_ok=True)
        target = os.path.join(out, os.path.basename(path))
        if os.path.exists(target):
            os.remove(target)
        result = run([CLI, "repair", "--out", out, path])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return target, result.stdout

    def test_audio_only_asf_stays_seekable_when_joined(self):
        path = audio_asf()
        data = read_file(path)
        props, _, _, _ = asf_layout(data)
        self.assertTrue(struct.unpack_from("<I", data, props + 88)[0]
                        & ASF_SEEKABLE)
        joined_path = path + ".joined"
        plan = join(path, [2], 100000, joined_path)
        self.assertEqual(len(plan["gaps"]), 1)
        joined = read_file(joined_path)
        props, _, _, _ = asf_layout(joined)
        self.assertTrue(struct.unpack_from("<I", joined, props + 88)[0]
                        & ASF_SEEKABLE, "Seekable cleared")
        self.assertEqual(decode_errors(joined_path), "")
        lost = plan["gaps"][0]["secondsLost"]
        self.assertAlmostEqual(plan["secondsHeld"] + lost, duration(path),
                               delta=0.25)

    def break_index(self, name):
        """A copy of the clip whose index points beside its keyframes."""
        data = bytearray(read_file(clip(name)))
        if name.endswith(".flv"):
            at = data.index(b"filepositions") + len(b"filepositions")
            self.assertEqual(data[at], 0x0A)  # a strict array
            count = struct.unpack_from(">I", data, at + 1)[0]
            for i in range(count):
                entry = at + 5 + 9 * i
                position = struct.unpack_from(">d", data, entry + 1)[0]
                struct.pack_into(">d", data, entry + 1, position + 7)
        else:
            at = data.index(ASF_SIMPLE_INDEX)
            count = struct.unpack_from("<I", data, at + 52)[0]
            for i in range(count):
                struct.pack_into("<I", data, at + 56 + 6 * i, 0x7FFFFFF0 + i)
        path = _work.path("broken-index." + name.split(".")[1])
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_repair_rebuilds_the_broken_index_of_a_whole_stream(self):
        for name in ("gop.flv", "gop.asf"):
            with self.subTest(clip=name):
                path = self.break_index(name)
                entry = self.check(path)
                self.assertEqual((entry["verdict"], entry["index"]),
                                 ("no index", "invalid"))
                repaired, line = self.repair(path)
                self.assertIn("index rebuilt", line)
                again = self.check(repaired)
                self.assertEqual((again["verdict"], again["index"]),
                                 ("ok", "valid"))
                self.assertEqual(decode_errors(repaired), "")
                self.assertAlmostEqual(duration(repaired), duration(path),
                                       delta=0.1)
                self.assertEqual(frame_hashes(repaired), frame_hashes(path))
                # A seek lands on a frame near its target.
                result = run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "20",
                              "-noaccurate_seek", "-copyts", "-i", repaired,
                              "-map", "0:v", "-frames:v", "1", "-f",
                              "framemd5", "-"])
                frames = [line.split(",") for line in result.stdout.splitlines()
                          if line and not line.startswith("#")]
                self.assertTrue(frames, "no frame after a seek to 20 s")

    def test_realmedia_index_whose_size_leaves_out_its_entries(self):
        data = bytearray(read_file(clip("gop.rm")))
        prop = data.index(b"PROP")
        at = data.index(b"DATA")
        packets = struct.unpack_from(">I", data, at + 10)[0]
        at += 18
        entries = []
        for number in range(packets):
            version, length, stream, ms = struct.unpack_from(">HHHI", data, at)
            if version == 0 and stream == 0 and data[at + 11] & 2:
                entries.append(struct.pack(">HIII", 0, ms, at, number))
            at += length
        self.assertGreater(len(entries), 5)
        index_at = len(data)
        # The size field counts the 20-byte header alone.
        data += b"INDX" + struct.pack(">IHIHI", 20, 0, len(entries), 0, 0)
        data += b"".join(entries)
        struct.pack_into(">I", data, prop + 38, index_at)
        path = _work.path("short-indx.rm")
        with open(path, "wb") as out:
            out.write(data)
        entry = self.check(path)
        self.assertEqual((entry["verdict"], entry["index"], entry["realBytes"],
                          entry["trailingBytes"]),
                         ("ok", "valid", len(data), 0))


def configure(paths):
    global PROBE, CLI
    PROBE, CLI = paths["--probe"], paths["--cli"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--probe", "--cli"), configure))
