"""What the media tests share. A test file imports this module and no other
test file:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import media_test_support as support

Running programs and files
    HAVE_FFMPEG                 ffmpeg and ffprobe are installed
    run(command, **options)     runs a program to its end, output as text
    read_file(path)             the file's bytes
    write_file(path, data)      writes the bytes

Clips (bit-exact, so each is made once per run, see "Made once" below)
    ClipFolder(prefix)          a process's temporary folder for clips
    make_test_clips(folder, source_dir)
                                clip.flv, clip.asf, clip.rm of
                                scripts/make_test_clips.sh into `folder`
    make_clip(path, seconds, size, gop, codecs, output_options, to_pipe)
                                one clip like those, of any length and codecs
    make_ffmpeg_file(path, command)
                                any other bit-exact ffmpeg command whose last
                                argument is the output (the path is added)
    ten_second_clips(source_dir)
                                the three clips and variants (keyframes.flv,
                                nometa.flv, live.flv/.asf/.rm, 10 s at
                                640x480): a function giving a clip's path
    LONG_CLIPS, long_clip(name) 40-second clips at 320x240 (clip.*, gop.*
                                with a keyframe every 50 frames, r144.rm)
    remove_clips()              removes the folders of the two above (call it
                                from tearDownModule)

What ffmpeg and ffprobe say of a file (each worked out once per process, a
clip's frames once per run)
    decoded(path)               one decode of every stream:
                                .errors (what ffmpeg complains of, "" when
                                nothing) and .video [(seconds, md5)]
    decode_errors(path)         decoded(path).errors
    video_frames(path)          decoded(path).video
    clip_video_frames(path)     (seconds, md5) of a clip's video frames
    clip_frames(path)           set of the md5s of a clip's video frames
    frame_after_seek(path, seconds, accurate=True)
                                (seconds, md5) of the first video frame a
                                seek gives, decoding no further; None if none
    frames_after_seeks(path, [(seconds, accurate), ...])
                                the same for several seeks in one ffmpeg
    ffprobe_duration(path)      the header's duration; None when N/A
    packets(path)               ffprobe's packets: (seconds, duration,
                                position, stream type, keyframe)
    last_packet_time(path)      the latest packet time, whatever the header
    last_packet_end(path)       where the last packet ends

File structure (FLV, ASF, RealMedia) for byte checks
    body(data, kind)            (first byte, end) of the packets or tags
    index_positions(data, kind) the byte positions the seek index points at
    assert_cut_of(test, saved, original, kind)
                                a trimmed save is the clip's first packets
    assert_from_clip(test, original, plan, joined, missing, piece)
                                a join (media_probe's plan) takes only the
                                clip's bytes outside the fields it rewrites
    run_starts(pieces, missing, piece)
    probe_join(probe, path, missing, piece, write, head=40)
                                media_probe --join: its plan (JSON)

Running a test file as CTest does
    main(doc, options, configure)
                                see its own comment; `--formats flv,asf`
                                limits a run to those formats (one CTest entry
                                per format runs them side by side)
    covers(name)                True when `name` (a kind or a file name)
                                is of a format this run covers

Made once: files and results that depend only on the bytes they are made
from (and on the ffmpeg that makes them) are kept in the folder named by
ZORVA_MEDIA_CACHE (CTest gives build/media-made, see CMakeLists.txt), so
the test files of a run share them. Without it they last one process.
"""

import atexit
import fcntl
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HAVE_FFMPEG = bool(shutil.which("ffmpeg") and shutil.which("ffprobe"))


def run(command, **options):
    """Runs `command` to its end, its output read as text."""
    return subprocess.run(command, capture_output=True, encoding="utf-8",
                          errors="replace", **options)


def read_file(path):
    with open(path, "rb") as data:
        return data.read()


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data)


# --- made once: a folder shared by the processes of a run ---

_store = None
_ffmpeg_version = None


def _store_path():
    global _store
    if _store is None:
        _store = os.environ.get("ZORVA_MEDIA_CACHE")
        if _store:
            os.makedirs(_store, exist_ok=True)
        else:
            _store = tempfile.mkdtemp(prefix="zorva-media-made-")
            atexit.register(shutil.rmtree, _store, True)
    return _store


def _key(*parts):
    """A name for what `parts` (and this ffmpeg) make."""
    global _ffmpeg_version
    if _ffmpeg_version is None:
        _ffmpeg_version = run(["ffmpeg", "-version"]).stdout if HAVE_FFMPEG \
            else ""
    digest = hashlib.sha256(_ffmpeg_version.encode())
    for part in parts:
        digest.update(b"\0" + (part if isinstance(part, bytes)
                               else repr(part).encode()))
    return digest.hexdigest()[:40]


def _made_once(key, make):
    """The folder in the store that `make(folder)` fills, made by the
    first process that asks; the others wait for it."""
    folder = os.path.join(_store_path(), key)
    with open(folder + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(folder):
            unfinished = tempfile.mkdtemp(dir=_store_path(), prefix=".new-")
            try:
                make(unfinished)
            except BaseException:
                shutil.rmtree(unfinished, ignore_errors=True)
                raise
            os.rename(unfinished, folder)
    return folder


_digests = {}


def _bytes_key(path):
    """The SHA-256 of the file's bytes, read once while it is unchanged."""
    stat = os.stat(path)
    seen = (os.path.abspath(path), stat.st_size, stat.st_mtime_ns)
    if seen not in _digests:
        with open(path, "rb") as data:
            _digests[seen] = hashlib.file_digest(data, "sha256").hexdigest() \
                if hasattr(hashlib, "file_digest") \
                else hashlib.sha256(data.read()).hexdigest()
    return _digests[seen]


_memo = {}


def _once(what, path, work):
    """`work(path)` once per process for the bytes `path` holds."""
    key = (what, _bytes_key(path))
    if key not in _memo:
        _memo[key] = work(path)
    return _memo[key]


# --- clips ---

class ClipFolder:
    """A temporary folder for clips, made on first use and removed by
    `remove` (from a tearDownModule), so a process makes its clips once."""

    def __init__(self, prefix):
        self._prefix = prefix
        self._path = None

    def made(self):
        """False until the folder's first use."""
        return self._path is not None

    def path(self, name=None):
        """The folder, or the file `name` in it."""
        if self._path is None:
            self._path = tempfile.mkdtemp(prefix=self._prefix)
        return self._path if name is None else os.path.join(self._path, name)

    def remove(self):
        if self._path is not None:
            shutil.rmtree(self._path, ignore_errors=True)
            self._path = None


def make_test_clips(folder, source_dir):
    """The project's three clips, clip.flv, clip.asf and clip.rm, made by
    scripts/make_test_clips.sh in `folder` (copies: a test may change
    them)."""
    script = os.path.join(source_dir, "scripts", "make_test_clips.sh")

    def make(into):
        result = run([script, into])
        if result.returncode != 0:
            raise AssertionError("making clips failed: " + result.stderr)

    made = _made_once(_key("make_test_clips.sh", read_file(script)), make)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(made):
        shutil.copyfile(os.path.join(made, name), os.path.join(folder, name))


def make_ffmpeg_file(path, command, to_pipe=False):
    """Runs the bit-exact ffmpeg `command` with `path` as its output (or,
    as a live recorder would, through a pipe that cannot seek back) once
    per run; `path` gets a copy."""
    extension = os.path.splitext(path)[1]

    def make(into):
        made = os.path.join(into, "made" + extension)
        with open(made, "wb") if to_pipe else open(os.devnull, "wb") as out:
            result = subprocess.run(
                list(command) + ["pipe:1" if to_pipe else made],
                stdout=out, stderr=subprocess.PIPE, encoding="utf-8",
                errors="replace")
        if result.returncode != 0:
            raise AssertionError("ffmpeg failed: " + result.stderr)

    made = _made_once(_key("ffmpeg", list(command), extension, to_pipe),
                      make)
    shutil.copyfile(os.path.join(made, "made" + extension), path)


def make_clip(path, seconds, size, gop, codecs, output_options=(),
              to_pipe=False):
    """A clip like those of make_test_clips.sh, `seconds` long: a test
    picture of `size` at 25 frames a second with a keyframe every `gop`
    frames and a beeping tone, bit-exact, written to `path` or, as a live
    recorder would, through a pipe that cannot seek back."""
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
               "-y", "-f", "lavfi", "-i",
               "testsrc=size=%s:rate=25:duration=%d" % (size, seconds),
               "-f", "lavfi", "-i",
               "sine=frequency=440:beep_factor=4:sample_rate=44100:"
               "duration=%d" % seconds,
               "-map", "0:v", "-map", "1:a", "-g", str(gop), "-q:v", "2"]
    command += codecs + ["-fflags", "+bitexact", "-flags:v", "+bitexact",
                         "-flags:a", "+bitexact", "-map_metadata", "-1"]
    command += list(output_options)
    make_ffmpeg_file(path, command, to_pipe)


FLV_CODECS = ["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "128k"]
ASF_CODECS = ["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"]
RM_CODECS = ["-c:v", "rv20", "-c:a", "ac3", "-b:a", "128k"]

_ten = ClipFolder("zorva-clips-")


def ten_second_clips(source_dir):
    """A function giving the path of a clip by name: the project's three
    and variants of them, 10 s at 640x480 with every frame a keyframe:
    keyframes.flv (with ffmpeg's keyframe index), nometa.flv (no
    onMetaData), live.flv, live.asf and live.rm (written through a pipe,
    so no length in their headers)."""
    if not _ten.made():
        make_test_clips(_ten.path(), source_dir)
        for name, codecs, options, to_pipe in (
                ("keyframes.flv", FLV_CODECS,
                 ["-flvflags", "add_keyframe_index"], False),
                ("nometa.flv", FLV_CODECS, ["-flvflags", "no_metadata"],
                 False),
                ("live.flv", FLV_CODECS, ["-f", "flv"], True),
                ("live.asf", ASF_CODECS, ["-f", "asf"], True),
                ("live.rm", RM_CODECS, ["-f", "rm"], True)):
            make_clip(_ten.path(name), 10, "640x480", 1, codecs, options,
                      to_pipe)
    return _ten.path


# name: (codecs, keyframe interval in frames, extra output options)
LONG_CLIPS = {
    "clip.flv": (FLV_CODECS, 1, ["-flvflags", "add_keyframe_index"]),
    "clip.asf": (ASF_CODECS, 1, []),
    "clip.rm": (RM_CODECS, 1, []),
    # Inter-coded video: a resumed stream must start at a keyframe.
    "gop.flv": (FLV_CODECS, 50, ["-flvflags", "add_keyframe_index"]),
    "gop.asf": (ASF_CODECS, 50, []),
    "gop.rm": (RM_CODECS, 50, []),
    # Audio that writes 0 for every packet's time.
    "r144.rm": (["-c:v", "rv10", "-c:a", "real_144", "-ar", "8000",
                 "-ac", "1"], 50, []),
}

_long = ClipFolder("zorva-long-clips-")


def long_clip(name):
    """The 40-second clip `name` of LONG_CLIPS (320x240)."""
    path = _long.path(name)
    if not os.path.exists(path):
        codecs, gop, options = LONG_CLIPS[name]
        make_clip(path, 40, "320x240", gop, codecs, options)
    return path


def remove_clips():
    _ten.remove()
    _long.remove()


def make_sample_cache(source_dir, cache, titles, seed):
    """Builds the sparse cache `cache` of `titles` (make_sample_cache.py's
    --title values) with scripts/make_sample_cache.py."""
    command = [sys.executable,
               os.path.join(source_dir, "scripts", "make_sample_cache.py"),
               cache, "--seed", str(seed)]
    for title in titles:
        command += ["--title", title]
    result = run(command)
    if result.returncode != 0:
        raise AssertionError("make_sample_cache failed: " + result.stderr)


# --- what ffmpeg and ffprobe say ---

class Decoded:
    """One decode of every stream ffmpeg picks: what it complains of ("" when
    nothing) and (seconds, md5) of each video frame, in order."""

    def __init__(self, errors, video):
        self.errors = errors
        self.video = video


def _parse_framemd5(text):
    """framemd5 output: ({stream: time base}, {stream: media type},
    [(stream, pts, md5)])."""
    bases, types, rows = {}, {}, []
    for line in text.splitlines():
        if line.startswith("#tb "):
            stream, base = line[4:].split(":", 1)
            num, den = base.strip().split("/")
            bases[int(stream)] = float(num) / float(den)
        elif line.startswith("#media_type "):
            stream, kind = line[12:].split(":", 1)
            types[int(stream)] = kind.strip()
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            rows.append((int(fields[0]), int(fields[2]), fields[5]))
    return None, bases, types, rows


def _framemd5(path, before_input=(), output_options=()):
    """ffmpeg's framemd5 of `path`: (result, {stream: time base},
    {stream: media type}, [(stream, pts, md5)])."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-copyts"]
                 + list(before_input) + ["-i", path] + list(output_options)
                 + ["-f", "framemd5", "-"])
    return (result,) + _parse_framemd5(result.stdout)[1:]


def _decode(path):
    result, bases, types, rows = _framemd5(path)
    errors = result.stderr.strip()
    if result.returncode != 0:
        errors = "exit %d: %s" % (result.returncode, result.stderr)
    video = [(pts * bases.get(stream, 1.0), md5) for stream, pts, md5 in rows
             if types.get(stream) == "video"]
    return Decoded(errors, video)


def decoded(path):
    """One decode of `path` (see Decoded), worked out once per process."""
    return _once("decoded", path, _decode)


def decode_errors(path):
    """What ffmpeg complains of while decoding `path`; empty when nothing."""
    return decoded(path).errors


def video_frames(path):
    """(seconds, md5) of each video frame ffmpeg decodes, in order."""
    return decoded(path).video


def clip_video_frames(path):
    """(seconds, md5) of each video frame of a clip, in order: decoded once
    per run for the clip's bytes (video only)."""
    def work(path):
        key = _key("clip frames", _bytes_key(path))

        def make(into):
            _, bases, types, rows = _framemd5(path, (), ["-map", "0:v"])
            with open(os.path.join(into, "frames.json"), "w") as out:
                json.dump([(pts * bases.get(stream, 1.0), md5)
                           for stream, pts, md5 in rows
                           if types.get(stream) == "video"], out)

        with open(os.path.join(_made_once(key, make), "frames.json")) as text:
            return [tuple(frame) for frame in json.load(text)]
    return _once("clip frames", path, work)


def clip_frames(path):
    """The set of the md5s of a clip's video frames (clip_video_frames)."""
    return set(md5 for _, md5 in clip_video_frames(path))


def frames_after_seeks(path, seeks):
    """For each (seconds, accurate) of `seeks`: (seconds, md5) of the first
    video frame ffmpeg gives after a seek to `seconds` (without
    `accurate`, the frame the demuxer lands on), or None when there is
    none. One ffmpeg opens the file once per seek and stops each at its
    first frame."""
    command = ["ffmpeg", "-nostdin", "-v", "error", "-copyts"]
    for seconds, accurate in seeks:
        command += ["-ss", "%.3f" % seconds]
        command += [] if accurate else ["-noaccurate_seek"]
        command += ["-i", path]
    frames = []
    with tempfile.TemporaryDirectory(prefix="zorva-seeks-") as folder:
        # One output per seek: an output ends at its first frame.
        outputs = [os.path.join(folder, "%d.md5" % index)
                   for index in range(len(seeks))]
        for index, output in enumerate(outputs):
            command += ["-map", "%d:v:0" % index, "-frames:v", "1",
                        "-f", "framemd5", output]
        run(command)
        for output in outputs:
            frame = None
            if os.path.exists(output):
                with open(output, encoding="utf-8") as text:
                    _, bases, _, rows = _parse_framemd5(text.read())
                if rows:
                    stream, pts, md5 = rows[0]
                    frame = (pts * bases.get(stream, 1.0), md5)
            frames.append(frame)
    return frames


def frame_after_seek(path, seconds, accurate=True):
    """frames_after_seeks for one seek."""
    return frames_after_seeks(path, [(seconds, accurate)])[0]


def _seconds(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None  # "N/A" or absent


def ffprobe_duration(path):
    """The duration ffprobe gives `path`; None when it has none (N/A)."""
    def work(path):
        result = run(["ffprobe", "-v", "error", "-show_entries",
                      "format=duration", "-of", "csv=p=0", path])
        return _seconds(result.stdout.strip())
    return _once("duration", path, work)


def packets(path):
    """(seconds, duration, position, stream type, keyframe) per packet.
    The same ffprobe gives ffprobe_duration its answer."""
    def work(path):
        result = run(["ffprobe", "-v", "error", "-show_entries",
                      "format=duration:"
                      "packet=pts_time,duration_time,pos,flags,stream_index:"
                      "stream=index,codec_type", "-of", "json", path])
        data = json.loads(result.stdout)
        _memo.setdefault(("duration", _bytes_key(path)),
                         _seconds(data.get("format", {}).get("duration")))
        kinds = {s["index"]: s["codec_type"] for s in data.get("streams", [])}
        out = []
        for p in data.get("packets", []):
            out.append((float(p.get("pts_time", "nan")),
                        float(p.get("duration_time", 0) or 0),
                        int(p.get("pos", -1)), kinds.get(p.get("stream_index")),
                        "K" in p.get("flags", "")))
        return out
    return _once("packets", path, work)


def last_packet_time(path):
    """The latest packet time ffprobe finds, whatever the header says."""
    def work(path):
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
    return _once("last packet time", path, work)


def last_packet_end(path):
    return max(t + d for t, d, _, _, _ in packets(path) if t == t)


# --- file structure ---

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


def first_difference(a, b):
    """The first index where the byte strings differ; None when equal."""
    if a == b:
        return None
    low, high = 0, min(len(a), len(b))
    if a[:high] == b[:high]:
        return high
    while high - low > 1:  # a[:low] equal, a[:high] not
        middle = (low + high) // 2
        if a[:middle] == b[:middle]:
            low = middle
        else:
            high = middle
    return low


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
            positions.append(int(struct.unpack(">d",
                                               data[entry + 1:entry + 9])[0]))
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


def run_starts(pieces, missing, piece):
    """Where each run of pieces left starts in the clip."""
    starts = []
    for index in range(pieces):
        if index in missing:
            continue
        if not starts or (index - 1) in missing:
            starts.append(index * piece)
    return starts


def probe_join(probe, path, missing, piece, write, head=40):
    """The plan media_probe `probe` prints of joining `path`, read as a
    title of `piece`-byte pieces from piece number `head` on, without the
    `missing` piece indexes; the join is written to `write`."""
    result = run([probe, "--join", ",".join(str(m) for m in missing),
                  "--piece-bytes", str(piece), "--head", str(head),
                  "--write", write, path])
    if result.returncode != 0:
        raise AssertionError("media_probe failed: " + result.stderr)
    return json.loads(result.stdout)


def assert_from_clip(test, original, plan, joined, missing, piece):
    """A join media_probe planned of `original` without the `missing`
    pieces of `piece` bytes: the head, the clip's bytes the plan's ranges
    name from keptFrom on (equal outside the patches), then the tail."""
    pieces = (len(original) + piece - 1) // piece
    starts = run_starts(pieces, missing, piece)
    taken = b"".join(original[starts[segment] + offset:
                              starts[segment] + offset + length]
                     for segment, offset, length in plan["ranges"])
    kept = plan["keptFrom"]
    test.assertEqual(len(joined),
                     plan["head"] + len(taken) - kept + plan["tail"])
    middle = joined[plan["head"]:plan["head"] + len(taken) - kept]
    # The clip's bytes with the patched ones taken from the join: equal
    # to the join's middle when every other byte is the clip's.
    expected = bytearray(taken[kept:])
    last = 0
    for offset, length in plan["patches"]:
        test.assertGreaterEqual(offset, last)
        test.assertLessEqual(offset + length, len(taken))
        last = offset + length
        begin, end = max(offset - kept, 0), max(offset + length - kept, 0)
        expected[begin:end] = middle[begin:end]
    test.assertEqual(first_difference(middle, bytes(expected)), None,
                     "bytes not from the clip (first difference)")


# --- the command line ---

FORMATS = None  # None: every format


def covers(name):
    """True when `name` (a kind such as "flv" or a file name) is of a
    format this run covers."""
    kind = os.path.splitext(name)[1][1:] or name
    return FORMATS is None or kind in FORMATS


def main(doc, options, configure):
    """Runs the calling test file's tests as CTest does. Each of `options`
    ("--cli", "--probe", "--source-dir") takes a path and must be given;
    `--formats flv,asf` limits the tests to those formats (see covers);
    the other arguments go to unittest (test class names). `configure` gets
    the paths, made absolute, by option before any test runs.

    Returns the exit code: 2 for a wrong command line (after printing
    `doc`), 77 when every test run was skipped (ffmpeg or ffprobe missing),
    0 when all passed, 1 when not."""
    global FORMATS
    paths = {}
    rest = []
    args = sys.argv[1:]
    while args:
        arg = args.pop(0)
        if arg in options and args:
            paths[arg] = os.path.abspath(args.pop(0))
        elif arg == "--formats" and args:
            FORMATS = tuple(args.pop(0).split(","))
        else:
            rest.append(arg)
    if any(option not in paths for option in options):
        sys.stderr.write(doc)
        return 2
    configure(paths)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    result = program.result
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77
    return 0 if result.wasSuccessful() else 1
