"""What the media tests share: running a program, the clips ffmpeg makes for
them, what ffmpeg and ffprobe say of a file, and the command line CTest
runs each test file with.
"""

import os
import shutil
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


def ffprobe_duration(path):
    """The duration ffprobe gives `path`; None when it has none (N/A)."""
    result = run(["ffprobe", "-v", "error", "-show_entries",
                  "format=duration", "-of", "csv=p=0", path])
    try:
        return float(result.stdout.strip())
    except ValueError:
        return None


def decode_errors(path):
    """What ffmpeg complains of while decoding `path`; empty when nothing."""
    result = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path,
                  "-f", "null", "-"])
    return result.stderr.strip() if result.returncode == 0 else (
        "exit %d: %s" % (result.returncode, result.stderr))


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
    scripts/make_test_clips.sh in `folder`."""
    result = run([os.path.join(source_dir, "scripts", "make_test_clips.sh"),
                  folder])
    if result.returncode != 0:
        raise AssertionError("making clips failed: " + result.stderr)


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
    with open(path, "wb") if to_pipe else open(os.devnull, "wb") as out:
        result = subprocess.run(command + ["pipe:1" if to_pipe else path],
                                stdout=out, stderr=subprocess.PIPE,
                                encoding="utf-8", errors="replace")
    if result.returncode != 0:
        raise AssertionError("ffmpeg failed: " + result.stderr)


def main(doc, options, configure):
    """Runs the calling test file's tests as CTest does. Each of `options`
    ("--cli", "--probe", "--source-dir") takes a path and must be given;
    the other arguments go to unittest (test class names). `configure` gets
    the paths, made absolute, by option before any test runs.

    Returns the exit code: 2 for a wrong command line (after printing
    `doc`), 77 when every test run was skipped (ffmpeg or ffprobe missing),
    0 when all passed, 1 when not."""
    paths = {}
    rest = []
    args = sys.argv[1:]
    while args:
        arg = args.pop(0)
        if arg in options and args:
            paths[arg] = os.path.abspath(args.pop(0))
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
