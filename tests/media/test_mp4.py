#!/usr/bin/env python3
"""zorva-cache extract --to mp4 and repair --to mp4 on clips made by ffmpeg
at test time and hidden in a sample cache.

FLV titles of H.264 video with AAC or MP3 audio (or none) must come out as
MP4 files that hold the FLV's packets byte for byte at the FLV's times:
`ffmpeg -c copy -f framemd5` of the MP4 and of the FLV save agree packet
by packet. ffmpeg decodes each MP4 without a complaint, finds the middle
of it by seeking, and GStreamer, a second demuxer, plays it to its end.
Every other title (flv1 and VP6 video, ASF, RealMedia, and FLV titles
whose headers are cut short, empty or change mid-stream) is saved in its
own format, byte for byte the native save, with the reason on its line.

Usage: test_mp4.py --cli PATH/zorva-cache --source-dir REPO
Exits 77 when ffmpeg, ffprobe or their libx264, aac or libmp3lame
encoders are missing. Without gst-launch-1.0 only the GStreamer check
is skipped.
"""

import csv
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_test_support as support  # noqa: E402
from media_test_support import HAVE_FFMPEG, read_file, run  # noqa: E402

CLI = None
SOURCE_DIR = None
PIECE = 0x200000
FRAME = 0.04  # one frame at 25 fps
CLIPS = support.ClipFolder("zorva-mp4-clips-")

# The H.264 titles extract writes as MP4: (name, seconds, ffmpeg codec
# options, has audio). Bit-exact and small, so the run stays short.
H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"]
MP4_TITLES = [
    ("avc-aac", 10, H264 + ["-bf", "0", "-c:a", "aac", "-b:a", "64k"], True),
    ("avc-bframes-aac", 10, H264 + ["-bf", "2", "-c:a", "aac", "-b:a", "64k"],
     True),
    ("avc-mp3", 10, H264 + ["-bf", "0", "-c:a", "libmp3lame", "-b:a", "64k"],
     True),
    ("avc-silent", 10, H264 + ["-bf", "0"], False),
]
# A title of three 2 MiB pieces and a bit whose second piece is left out
# of the cache: noise keeps x264 near its 4 Mbit/s.
GAP_TITLE = "avc-gap"
GAP_ID = "GAP-AVC"
DROPPED = 1
FLV1_ID = "FLV1-KEPT"
# Where the second clip's video is spliced in: a keyframe of the first.
SPLICE_MS = 4000


def have_encoders():
    if not HAVE_FFMPEG:
        return False
    listed = run(["ffmpeg", "-hide_banner", "-encoders"]).stdout
    return all(re.search(r"\s%s\s" % name, listed)
               for name in ("libx264", "aac", "libmp3lame", "flv"))


HAVE_TOOLS = have_encoders()


def make_h264_clip(path, seconds, size, codecs, audio=True, noise=False):
    """A clip like support.make_clip's (test picture at 25 frames a second,
    a keyframe a second, beeping tone, bit-exact) with H.264 video, which
    make_clip's fixed -q:v would make lossless 4:4:4 (no player's form)."""
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
               "-y", "-f", "lavfi", "-i",
               "testsrc=size=%s:rate=25:duration=%d" % (size, seconds)]
    if audio:
        command += ["-f", "lavfi", "-i",
                    "sine=frequency=440:beep_factor=4:sample_rate=44100:"
                    "duration=%d" % seconds]
    command += ["-map", "0:v"] + (["-map", "1:a"] if audio else [])
    command += ["-g", "25"]
    if noise:
        command += ["-vf", "noise=alls=30:allf=t", "-b:v", "4M"]
    command += codecs + ["-fflags", "+bitexact", "-flags:v", "+bitexact",
                         "-flags:a", "+bitexact", "-map_metadata", "-1"]
    support.make_ffmpeg_file(path, command)


# --- FLV tags, for building broken and foreign variants of a clip ---

def flv_tags(data):
    """The FLV header (with the first previous-tag size) and the tags of
    `data` as [type, milliseconds, payload] lists."""
    if data[:3] != b"FLV":
        raise AssertionError("not an FLV file")
    start = struct.unpack(">I", data[5:9])[0] + 4
    tags = []
    at = start
    while at + 11 <= len(data):
        size = int.from_bytes(data[at + 1:at + 4], "big")
        ms = int.from_bytes(data[at + 4:at + 7], "big") | data[at + 7] << 24
        tags.append([data[at], ms, bytes(data[at + 11:at + 11 + size])])
        at += 11 + size + 4
    return bytes(data[:start]), tags


def set_amf_number(tags, key, value):
    """Sets the number `key` of the onMetaData tag, as ffmpeg wrote it."""
    name = struct.pack(">H", len(key)) + key.encode() + b"\x00"
    for tag in tags:
        at = tag[2].find(name) if tag[0] == 18 else -1
        if at >= 0:
            at += len(name)
            tag[2] = (tag[2][:at] + struct.pack(">d", value) +
                      tag[2][at + 8:])
            return
    raise AssertionError("no %s in the metadata" % key)


def flv_file(header, tags, seconds=None):
    """The FLV of `tags`, its metadata's filesize (and duration) set to
    what it holds, so the reader takes it for a whole file."""
    # Twice: the second pass writes the size the first found (a number is
    # 8 bytes whatever its value).
    for _ in range(2):
        out = bytearray(header)
        for kind, ms, payload in tags:
            out += bytes([kind]) + len(payload).to_bytes(3, "big")
            out += (ms & 0xFFFFFF).to_bytes(3, "big") + bytes([ms >> 24])
            out += b"\x00\x00\x00" + payload
            out += struct.pack(">I", 11 + len(payload))
        set_amf_number(tags, "filesize", float(len(out)))
        if seconds is not None:
            set_amf_number(tags, "duration", seconds)
    return bytes(out)


def is_avc_header(tag):
    return tag[0] == 9 and tag[2][0] & 0x0F == 7 and tag[2][1] == 0


def is_aac_header(tag):
    return tag[0] == 8 and tag[2][0] >> 4 == 10 and tag[2][1] == 0


def cut_avc_header(data):
    header, tags = flv_tags(data)
    tag = next(t for t in tags if is_avc_header(t))
    # Five bytes of tag fields, then the record's six, the SPS length and
    # two bytes of an SPS that claims more.
    tag[2] = tag[2][:5 + 6 + 2 + 2]
    return flv_file(header, tags)


def empty_aac_header(data):
    header, tags = flv_tags(data)
    tag = next(t for t in tags if is_aac_header(t))
    tag[2] = tag[2][:2]
    return flv_file(header, tags)


def splice_smaller_video(data, smaller):
    """The clip's tags before SPLICE_MS, then the smaller clip's tags
    (its own AVC sequence header first) from SPLICE_MS on: the stream's
    H.264 parameters change there."""
    header, tags = flv_tags(data)
    _, later = flv_tags(smaller)
    start = next(i for i, t in enumerate(tags)
                 if t[0] == 9 and t[1] >= SPLICE_MS)
    if tags[start][2][0] >> 4 != 1:
        raise AssertionError("the splice is not at a keyframe")
    later = [[kind, ms + SPLICE_MS, payload]
             for kind, ms, payload in later if kind != 18]
    joined = tags[:start] + later
    return flv_file(header, joined, seconds=(joined[-1][1] + 40) / 1000.0)


def vp6_like(data):
    """The flv1 clip with every video tag's codec id set to VP6's (4)."""
    header, tags = flv_tags(data)
    for tag in tags:
        if tag[0] == 9:
            tag[2] = bytes([tag[2][0] & 0xF0 | 4]) + tag[2][1:]
    set_amf_number(tags, "videocodecid", 4.0)
    return flv_file(header, tags)


# Titles kept in their own format: (name in the cache, its format's word
# on the line, a pattern of the reason or None for any).
FLV1_REASON = "flv1 video has no MP4 form that players accept"
KEPT_TITLES = [
    ("flv1.flv", "FLV", re.escape(FLV1_REASON)),
    ("vp6.flv", "FLV", "(?i:vp6)"),
    ("clip.asf", "ASF", None),
    ("clip.rm", "(?:RM|RealMedia)", None),
]
# FLV titles of H.264 whose headers rule out an MP4: (name, how the
# avc-aac clip is broken, a pattern of the reason).
FAULTS = [
    ("avc-header-cut.flv", cut_avc_header,
     r"H\.264 sequence header is cut short"),
    ("avc-header-changes.flv", None,  # spliced with the small clip
     r"H\.264 parameters change at %.1f s" % (SPLICE_MS / 1000.0)),
    ("aac-header-empty.flv", empty_aac_header,
     r"AAC sequence header is empty"),
]


# --- what ffmpeg, ffprobe and GStreamer say of a file ---

def packets(path):
    """What `ffmpeg -c copy -f framemd5` gives of `path`: its lines on the
    streams (time bases, codecs, extradata hashes, sizes, rates) and its
    packet lines as (stream, dts, pts, duration, size, hash) tuples."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-c", "copy", "-f", "framemd5", "-"])
    if result.returncode != 0:
        raise AssertionError("framemd5 of %s failed: %s"
                             % (path, result.stderr))
    streams, rows = [], []
    for line in result.stdout.splitlines():
        if line.startswith("#"):
            if not line.startswith("#software"):
                streams.append(line)
        elif line:
            fields = [f.strip() for f in line.split(",")]
            rows.append(tuple(int(f) for f in fields[:5]) + (fields[5],))
    return streams, rows


def decoded(path):
    """One decode of `path`: what ffmpeg complains of (empty when nothing)
    and the hash of every decoded video frame, in order."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-f", "framemd5", "-"])
    errors = result.stderr.strip()
    if result.returncode != 0:
        errors = "exit %d: %s" % (result.returncode, errors)
    video = set()
    for line in result.stdout.splitlines():
        kind = re.match(r"#media_type (\d+): video", line)
        if kind:
            video.add(kind.group(1))
    frames = [line.rsplit(",", 1)[1].strip()
              for line in result.stdout.splitlines()
              if line and not line.startswith("#")
              and line.split(",", 1)[0].strip() in video]
    return errors, frames


def frame_at(path, seconds):
    """The hash of the video frame an accurate seek to `seconds` gives."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "%.3f" % seconds,
                  "-i", path, "-map", "0:v", "-frames:v", "1",
                  "-f", "framemd5", "-"])
    lines = [line for line in result.stdout.splitlines()
             if line and not line.startswith("#")]
    if result.returncode != 0 or len(lines) != 1:
        raise AssertionError("seek in %s failed: %s%s"
                             % (path, result.stderr, result.stdout))
    return lines[0].rsplit(",", 1)[1].strip()


def start_times(path):
    """When each kind of stream of `path` starts, by ffprobe, in seconds."""
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "stream=codec_type,start_time", "-of", "csv=p=0", path])
    starts = {}
    for line in result.stdout.splitlines():
        kind, _, start = line.partition(",")
        try:
            starts[kind] = float(start)
        except ValueError:
            starts[kind] = None
    return starts


def top_level_boxes(data):
    """The MP4's top-level box types in order; raises when a box runs past
    the file's end or the boxes do not end with it."""
    boxes = []
    at = 0
    while at < len(data):
        if at + 8 > len(data):
            raise AssertionError("%d stray bytes at the end" % (len(data) - at))
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = len(data) - at
        if size < 8 or at + size > len(data):
            raise AssertionError("box %r at %d claims %d bytes of %d"
                                 % (kind, at, size, len(data) - at))
        boxes.append(kind.decode("latin-1"))
        at += size
    return boxes


def packet_difference(flv, mp4):
    """Where the MP4's `packets` part from the FLV's; None when they agree.
    The streams' lines must be the same (the avcC and AAC config are the
    FLV's sequence headers). Stream, times, size and bytes of each packet
    must match exactly. A duration is the FLV's (ffmpeg's count from the
    codec) or, as MP4 keeps it, the time to the stream's next packet (AAC
    frames of 23.2 ms last 23 or 24 ms); the stream's last one within a
    frame."""
    if flv[0] != mp4[0]:
        return "stream lines: FLV %r, MP4 %r" % (flv[0], mp4[0])
    flv, mp4 = flv[1], mp4[1]
    if len(flv) != len(mp4):
        return "%d FLV packets, %d MP4 packets" % (len(flv), len(mp4))
    following = {}
    next_dts = [None] * len(flv)
    for i in range(len(flv) - 1, -1, -1):
        next_dts[i] = following.get(flv[i][0])
        following[flv[i][0]] = flv[i][1]
    for i, (a, b) in enumerate(zip(flv, mp4)):
        if a[:3] != b[:3] or a[4:] != b[4:]:
            return "packet %d: FLV %r, MP4 %r" % (i, a, b)
        step = None if next_dts[i] is None else next_dts[i] - a[1]
        if b[3] != a[3] and b[3] != step and not (
                step is None and abs(b[3] - a[3]) <= FRAME * 1000):
            return "packet %d's duration: FLV %r, MP4 %r" % (i, a, b)
    return None


def gst_plays(path, audio):
    """GStreamer's qtdemux and libav decoders play `path`: (exit code,
    output, the end time in seconds of the last video frame shown)."""
    def play(parser):
        pipeline = ["filesrc", "location=" + path, "!", "qtdemux", "name=d",
                    "d.video_0", "!", "queue", "!"] + parser + [
                    "avdec_h264", "!", "fakesink", "name=video",
                    "silent=false"]
        if audio:
            pipeline += ["d.audio_0", "!", "queue", "!", "decodebin", "!",
                         "fakesink"]
        result = run(["gst-launch-1.0", "-v"] + pipeline)
        return result, result.stdout + result.stderr

    # h264parse checks the stream on its way, where plugins-bad is
    # installed; avdec_h264 takes qtdemux's output without it.
    result, output = play(["h264parse", "!"])
    if 'no element "h264parse"' in output:
        result, output = play([])
    end = None
    shown = re.findall(r"\(video:sink\).*?pts: (\d+):(\d+):([0-9.]+), "
                       r"duration: (\d+):(\d+):([0-9.]+)", output)
    if shown:
        h, m, s, dh, dm, ds = shown[-1]
        end = (int(h) * 3600 + int(m) * 60 + float(s) +
               int(dh) * 3600 + int(dm) * 60 + float(ds))
    return result.returncode, output, end


# --- the clips, the cache and the saves, made once per run ---

class Work:
    """The clips, a cache of every title and what each save wrote of it."""
    folder = None
    failure = None  # why making them failed, for each class that needs them

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.folder, *names)

    @classmethod
    def make(cls):
        if cls.failure:
            raise AssertionError("the saves could not be made: " + cls.failure)
        if cls.folder is not None:
            return
        cls.folder = tempfile.mkdtemp(prefix="zorva-mp4-")
        try:
            cls.make_all()
        except AssertionError as error:
            cls.failure = str(error)
            raise

    @classmethod
    def make_all(cls):
        clips = CLIPS.path()
        for name, seconds, codecs, audio in MP4_TITLES:
            make_h264_clip(os.path.join(clips, name + ".flv"), seconds,
                           "320x240", codecs, audio=audio)
        make_h264_clip(os.path.join(clips, GAP_TITLE + ".flv"), 12,
                       "320x240", H264 + ["-bf", "0", "-c:a", "aac"],
                       noise=True)
        if os.path.getsize(os.path.join(clips, GAP_TITLE + ".flv")) \
                < (DROPPED + 1) * PIECE + PIECE // 2:
            raise AssertionError("the gap clip is too short for its gap")
        make_h264_clip(os.path.join(clips, "small.flv"), 4, "160x120",
                       H264 + ["-bf", "0"], audio=False)
        support.make_test_clips(clips, SOURCE_DIR)  # clip.flv is flv1+MP3
        os.rename(os.path.join(clips, "clip.flv"),
                  os.path.join(clips, "flv1.flv"))
        base = read_file(os.path.join(clips, "avc-aac.flv"))
        edits = {"vp6.flv": vp6_like(read_file(os.path.join(clips,
                                                            "flv1.flv"))),
                 "avc-header-changes.flv": splice_smaller_video(
                     base, read_file(os.path.join(clips, "small.flv")))}
        for name, breaks, _ in FAULTS:
            if breaks:
                edits[name] = breaks(base)
        for name, data in edits.items():
            with open(os.path.join(clips, name), "wb") as out:
                out.write(data)

        titles = [CLIPS.path(name + ".flv") + ",name=%s.flv" % name
                  for name, _, _, _ in MP4_TITLES]
        titles.append(CLIPS.path(GAP_TITLE + ".flv") +
                      ",name=%s.flv,id=%s,drop=%d"
                      % (GAP_TITLE, GAP_ID, DROPPED))
        titles += [CLIPS.path(name) + ",name=" + name +
                   (",id=" + FLV1_ID if name == "flv1.flv" else "")
                   for name, _, _ in KEPT_TITLES]
        titles += [CLIPS.path(name) + ",name=" + name
                   for name, _, _ in FAULTS]
        cls.cache = cls.path("cache.pgf")
        support.make_sample_cache(SOURCE_DIR, cls.cache, titles, 11)

        # One save of every title per way of saving; the gap title joined
        # on its own.
        cls.native = cls.extract("native")
        cls.trim = cls.extract("trim", "--trim")
        cls.mp4 = cls.extract("mp4", "--to", "mp4", "--report",
                              cls.path("report.csv"))
        cls.joined = cls.extract("joined", "--join-gaps", "--id", GAP_ID)
        cls.joined_mp4 = cls.extract("joined-mp4", "--to", "mp4",
                                     "--join-gaps", "--id", GAP_ID)

    @classmethod
    def extract(cls, folder, *options):
        """Runs extract into a new folder: {file name: its line}."""
        out = cls.path(folder)
        os.mkdir(out)
        result = run([CLI, "extract"] + list(options) + [cls.cache, out])
        if result.returncode != 0:
            raise AssertionError("extract %s failed (exit %d): %s%s"
                                 % (" ".join(options), result.returncode,
                                    result.stderr, result.stdout))
        lines = {}
        for line in result.stdout.splitlines():
            written = re.match(r"written  (.*?)  \((.*)\)$", line)
            if written:
                lines[os.path.basename(written.group(1))] = line
        if sorted(lines) != sorted(os.listdir(out)):
            raise AssertionError("extract %s wrote %r but its lines name %r"
                                 % (" ".join(options), os.listdir(out),
                                    sorted(lines)))
        return lines

    @classmethod
    def remove(cls):
        if cls.folder is not None:
            shutil.rmtree(cls.folder, ignore_errors=True)
            cls.folder = None


_memo = {}


def once(kind, function, path):
    """`function(path)`, worked out once per run."""
    if (kind, path) not in _memo:
        _memo[kind, path] = function(path)
    return _memo[kind, path]


def clip_frames(name):
    """The set of the hashes of a clip's decoded video frames."""
    return once("frames", lambda p: set(decoded(p)[1]), CLIPS.path(name))


def tearDownModule():
    Work.remove()
    CLIPS.remove()


@unittest.skipUnless(HAVE_TOOLS, "ffmpeg/ffprobe with libx264, aac and "
                     "libmp3lame not installed")
class ExtractMp4Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Work.make()

    def assert_mp4_of(self, mp4, flv, line, clip):
        """`mp4` is the MP4 of the FLV save `flv`, of the ffmpeg `clip`."""
        self.assertTrue(os.path.basename(mp4).endswith(".mp4"), line)
        shown = re.search(r"\(MP4 from FLV, ([0-9.]+) s; ", line)
        self.assertIsNotNone(shown, line)
        errors, frames = once("decode", decoded, mp4)
        self.assertEqual(errors, "", "ffmpeg decoding " + mp4)
        self.assertGreater(len(frames), 0)
        strange = [f for f in frames if f not in clip_frames(clip)]
        self.assertEqual(strange, [], "decoded frames that are not the clip's")
        self.assertIsNone(packet_difference(packets(flv), packets(mp4)))
        boxes = top_level_boxes(read_file(mp4))
        self.assertEqual(boxes[0], "ftyp", boxes)
        self.assertIn("moov", boxes)
        self.assertIn("mdat", boxes)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"),
                        "moov must come first to play while downloading")
        # framemd5 starts both at 0: the times themselves must agree too.
        self.assertEqual(start_times(mp4), start_times(flv),
                         "streams start elsewhere than in the FLV")
        duration = support.ffprobe_duration(mp4)
        self.assertIsNotNone(duration)
        # The FLV's header may count to its last tag's time, the MP4 to
        # the end of its last frame: a frame apart, and ms rounding.
        self.assertAlmostEqual(duration, support.ffprobe_duration(flv),
                               delta=FRAME + 0.0015)
        self.assertAlmostEqual(float(shown.group(1)), duration, delta=0.1,
                               msg=line)
        return duration

    def test_h264_titles_become_mp4_holding_the_flv_packets(self):
        for name, _, _, _ in MP4_TITLES:
            with self.subTest(title=name):
                self.assertNotIn(name + ".flv", Work.mp4)
                line = Work.mp4.get(name + ".mp4")
                self.assertIsNotNone(line, sorted(Work.mp4))
                mp4 = Work.path("mp4", name + ".mp4")
                duration = self.assert_mp4_of(
                    mp4, Work.path("trim", name + ".flv"), line,
                    name + ".flv")
                # Its index leads a seek to the frame the clip has there.
                self.assertIn(frame_at(mp4, duration / 2),
                              clip_frames(name + ".flv"))

    def test_title_cut_at_its_gap_is_the_mp4_of_the_trimmed_save(self):
        name = GAP_TITLE + ".mp4"
        self.assertIn(name, Work.mp4, sorted(Work.mp4))
        self.assert_mp4_of(Work.path("mp4", name),
                           Work.path("trim", GAP_TITLE + ".flv"),
                           Work.mp4[name], GAP_TITLE + ".flv")

    def test_joined_title_is_the_mp4_of_the_joined_save(self):
        name = GAP_TITLE + ".mp4"
        self.assertEqual(list(Work.joined_mp4), [name])
        line = Work.joined_mp4[name]
        self.assertRegex(line, r"gap at piece \d+: 1 piece missing")
        self.assertEqual(re.findall(r"gap at .*", line),
                         re.findall(r"gap at .*", Work.joined[GAP_TITLE +
                                                              ".flv"]))
        mp4 = Work.path("joined-mp4", name)
        self.assert_mp4_of(mp4, Work.path("joined", GAP_TITLE + ".flv"),
                           line, GAP_TITLE + ".flv")
        # Past the gap: more than the part before it.
        _, frames = once("decode", decoded, mp4)
        _, cut = once("decode", decoded, Work.path("mp4", name))
        self.assertGreater(len(frames), len(cut))

    def test_gstreamer_plays_each_mp4_to_its_end(self):
        if not shutil.which("gst-launch-1.0"):
            self.skipTest("gst-launch-1.0 not installed")
        files = [(Work.path("mp4", name + ".mp4"), audio)
                 for name, _, _, audio in MP4_TITLES]
        files.append((Work.path("joined-mp4", GAP_TITLE + ".mp4"), True))
        for path, audio in files:
            with self.subTest(file=os.path.basename(os.path.dirname(path))
                              + "/" + os.path.basename(path)):
                status, output, end = gst_plays(path, audio)
                self.assertEqual(status, 0, output[-3000:])
                self.assertNotIn("ERROR", output)
                self.assertIsNotNone(end, "no video frame shown")
                # The edit list may start the frames a few ms late.
                self.assertAlmostEqual(end, support.ffprobe_duration(path),
                                       delta=0.25)

    def test_other_titles_are_kept_as_they_are_with_the_reason(self):
        for name, kind, reason in KEPT_TITLES:
            with self.subTest(title=name):
                line = Work.mp4.get(name)
                self.assertIsNotNone(line, sorted(Work.mp4))
                self.assertNotIn(os.path.splitext(name)[0] + ".mp4", Work.mp4)
                self.assertRegex(line, r"\(kept as %s: [^;]*%s[^;]*; "
                                 % (kind, reason or "[^;]"))
                self.assertTrue(read_file(Work.path("mp4", name)) ==
                                read_file(Work.path("native", name)),
                                "not the native save byte for byte")

    def test_broken_h264_flv_is_kept_as_flv_never_a_broken_mp4(self):
        for name, _, reason in FAULTS:
            with self.subTest(title=name):
                line = Work.mp4.get(name)
                self.assertIsNotNone(line, sorted(Work.mp4))
                self.assertNotIn(os.path.splitext(name)[0] + ".mp4", Work.mp4)
                self.assertRegex(line, r"\(kept as FLV: [^;]*%s[^;]*; "
                                 % reason)
                self.assertTrue(read_file(Work.path("mp4", name)) ==
                                read_file(Work.path("native", name)),
                                "not the native save byte for byte")

    def test_report_names_the_container_and_why_one_was_kept(self):
        with open(Work.path("report.csv"), encoding="utf-8",
                  newline="") as text:
            rows = {os.path.basename(row["file"]): row
                    for row in csv.DictReader(text)}
        self.assertEqual(sorted(rows), sorted(Work.mp4))
        for name, row in rows.items():
            with self.subTest(file=name):
                if name.endswith(".mp4"):
                    self.assertEqual(row.get("writtenAs"), "mp4", row)
                    self.assertEqual(row.get("keptBecause"), "", row)
                else:
                    self.assertEqual(row.get("writtenAs"), row["format"], row)
                    why = re.search(r"\(kept as [^:]+: (.*?); ",
                                    Work.mp4[name]).group(1)
                    self.assertEqual(row.get("keptBecause"), why, row)
        # The JSON report says the same.
        report = Work.path("report.json")
        out = Work.path("json-report")
        os.mkdir(out)
        result = run([CLI, "extract", "--to", "mp4", "--report", report,
                      "--id", GAP_ID, "--id", FLV1_ID, Work.cache, out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report, encoding="utf-8") as text:
            titles = json.load(text)["titles"]
        self.assertEqual([(t.get("writtenAs"), t.get("keptBecause"))
                          for t in titles],
                         [("mp4", None), ("flv", FLV1_REASON)])

    def test_native_is_the_default_and_other_containers_are_refused(self):
        out = Work.path("explicit-native")
        os.mkdir(out)
        result = run([CLI, "extract", "--to", "native", "--id", GAP_ID,
                      Work.cache, out])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(out), [GAP_TITLE + ".flv"])
        self.assertTrue(read_file(os.path.join(out, GAP_TITLE + ".flv")) ==
                        read_file(Work.path("native", GAP_TITLE + ".flv")))
        result = run([CLI, "extract", "--to", "avi", Work.cache, out])
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("--to", result.stderr)


@unittest.skipUnless(HAVE_TOOLS, "ffmpeg/ffprobe with libx264, aac and "
                     "libmp3lame not installed")
class RepairMp4Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Work.make()

    def repair(self, folder, paths, *options):
        out = Work.path(folder)
        os.mkdir(out)
        result = run([CLI, "repair"] + list(options) + ["--out", out] +
                     list(paths))
        self.assertEqual(result.returncode, 0, result.stderr)
        return out, result.stdout

    def test_repair_writes_an_h264_flv_as_mp4_with_its_packets(self):
        clip = CLIPS.path("avc-aac.flv")
        out, line = self.repair("repair-mp4", [clip], "--to", "mp4")
        self.assertEqual(os.listdir(out), ["avc-aac.mp4"], line)
        mp4 = os.path.join(out, "avc-aac.mp4")
        self.assertIn("-> %s  (MP4 from FLV, " % mp4, line)
        self.assertEqual(support.decode_errors(mp4), "")
        self.assertIsNone(packet_difference(packets(clip), packets(mp4)))
        self.assertEqual(start_times(mp4), start_times(clip))
        boxes = top_level_boxes(read_file(mp4))
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)

    def test_repair_keeps_other_flv_files_as_flv_with_the_reason(self):
        # flv1, and the H.264 files whose headers rule out an MP4.
        cases = [KEPT_TITLES[0][::2]]
        cases += [(name, reason) for name, _, reason in FAULTS]
        paths = [CLIPS.path(name) for name, _ in cases]
        out, lines = self.repair("repair-kept", paths, "--to", "mp4")
        native, _ = self.repair("repair-native", paths)
        self.assertEqual(sorted(os.listdir(out)),
                         sorted(name for name, _ in cases))
        for name, reason in cases:
            with self.subTest(file=name):
                self.assertRegex(lines, r"-> %s  \(kept as FLV: [^;]*%s[^;]*; "
                                 % (re.escape(os.path.join(out, name)),
                                    reason))
                self.assertTrue(read_file(os.path.join(out, name)) ==
                                read_file(os.path.join(native, name)),
                                "not the native repair byte for byte")


def configure(paths):
    global CLI, SOURCE_DIR
    CLI, SOURCE_DIR = paths["--cli"], paths["--source-dir"]


if __name__ == "__main__":
    sys.exit(support.main(__doc__, ("--cli", "--source-dir"), configure))
