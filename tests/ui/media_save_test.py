#!/usr/bin/env python3
"""Real media saved through the window comes out byte for byte.

Makes the clips of scripts/make_test_clips.sh, hides them in a sample cache
(one under a Chinese name), has the window test RealMedia.* open the cache,
tick every title with 全选 and save, then checks each saved file: the
original clip, then only zero bytes up to a whole number of 2 MiB pieces,
and the same bytes as `zorva-cache extract` writes for the same cache.
RealMedia.* also opens two large caches (500 titles, and a full cache of
RealMedia titles) and checks that the window answers all the while. A cache
of an H.264 FLV clip and the flv1 one is saved with the MP4 box ticked: the
same files as `zorva-cache extract --to mp4` writes, and a summary that
tells each title's outcome (the MP4's seconds as the tool's report).

Usage: media_save_test.py --driver zorva_ui_tests.exe --cli zorva-cache.exe
           --source-dir REPO [--native-cli zorva-cache] [--screenshot PNG]

The extract run uses --native-cli when that file exists (a native build of
the same sources), else --cli under Wine; the --to mp4 run always uses
--cli under Wine. Needs an X display (DISPLAY), as
the window tests do. Exits 77 (skipped) when ffmpeg is not installed.
"""

import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

PIECE = 0x200000
SKIPPED = 77
CHINESE_NAME = "测试视频.flv"
H264_NAME = "高清演示.flv"
# The window's words for the flv1 clip kept as FLV (the report has the
# command line's, in English).
KEPT_FLV1 = "按 FLV 保存（未转为 MP4）：flv1 视频没有播放器支持的 MP4 形式"


def windows_path(path):
    """The path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, **options):
    print("+ " + " ".join(command), flush=True)
    return subprocess.run(command, **options)


def read_file(path):
    with open(path, "rb") as data:
        return data.read()


def check(ok, message, failures):
    if not ok:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def build_cache(source_dir, clips, work):
    """The cache of the three clips; returns its manifest's titles."""
    cache = os.path.join(work, "cache.pgf")
    manifest = os.path.join(work, "cache.json")
    command = [sys.executable,
               os.path.join(source_dir, "scripts", "make_sample_cache.py"),
               cache, "--seed", "5", "--manifest", manifest,
               "--title", clips["flv"] + ",name=" + CHINESE_NAME,
               "--title", clips["asf"],
               "--title", clips["rm"]]
    if run(command).returncode != 0:
        raise SystemExit("make_sample_cache.py failed")
    with open(manifest, encoding="utf-8") as text:
        titles = json.load(text)["titles"]
    # The list shows the newest index slot, the last one, on top.
    with open(os.path.join(work, "rows.txt"), "w", encoding="utf-8") as rows:
        for title in reversed(titles):
            rows.write(title["name"] + "\n")
    # The media columns: the clip's size in MB and its duration from
    # ffprobe; each title is whole.
    with open(os.path.join(work, "media.txt"), "w", encoding="utf-8") as rows:
        for title in reversed(titles):
            size = os.path.getsize(title["source"]) / (1024.0 * 1024.0)
            seconds = int(ffprobe_duration(title["source"]) + 0.5)
            rows.write("%.1f\t%d:%02d\t100%%\n"
                       % (size, seconds // 60, seconds % 60))
    return titles


def build_large_caches(source_dir, clips, work):
    """The caches the window must open without freezing: 500 titles (the
    large layout), and a full cache of RealMedia titles, whole and partial,
    whose facts need every piece read."""
    builder = os.path.join(source_dir, "scripts", "make_sample_cache.py")
    large = [sys.executable, builder, os.path.join(work, "large.pgf"),
             "--seed", "6", "--large", clips["flv"]]
    real_media = [sys.executable, builder,
                  os.path.join(work, "realmedia.pgf"), "--seed", "7"]
    whole, partial = 102, 33  # 4 and 3 pieces: 507 of the 510 blocks
    for _ in range(whole):
        real_media += ["--title", clips["rm"]]
    for _ in range(partial):
        real_media += ["--title", clips["rm"] + ",keep=3"]
    for command in (large, real_media):
        if subprocess.run(command).returncode != 0:
            raise SystemExit("make_sample_cache.py failed")
    with open(os.path.join(work, "opening.txt"), "w", encoding="utf-8") as out:
        out.write("large.pgf\t500\nrealmedia.pgf\t%d\n" % (whole + partial))


def make_h264_clip(clip_dir):
    """A short H.264 + AAC FLV, one cache piece: what --to mp4 converts."""
    path = os.path.join(clip_dir, "h264.flv")
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
               "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
               "-f", "lavfi", "-i", "sine", "-t", "6", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "-c:a", "aac", "-fflags", "+bitexact",
               "-map_metadata", "-1", path]
    if run(command).returncode != 0:
        raise SystemExit("ffmpeg could not make the H.264 clip")
    return path


def prepare_mp4_save(args, clips, work):
    """mp4.pgf (the H.264 clip and the flv1 one), the Windows tool's
    save of it with --to mp4 into tool-mp4/, and mp4.txt: the summary rows
    the window must show, the seconds from the tool's report."""
    cache = os.path.join(work, "mp4.pgf")
    command = [sys.executable,
               os.path.join(args.source_dir, "scripts", "make_sample_cache.py"),
               cache, "--seed", "8",
               "--title", clips["h264"] + ",name=" + H264_NAME,
               "--title", clips["flv"]]
    if run(command).returncode != 0:
        raise SystemExit("make_sample_cache.py failed")
    report = os.path.join(work, "tool-mp4.json")
    tool_out = os.path.join(work, "tool-mp4")
    os.mkdir(tool_out)
    # Always the Windows build, as the window is: the Linux one copies the
    # payloads through the system, so it sizes the room for the MP4's index
    # ahead of them, and its file can hold a free box the other has not.
    command = [args.wine_run, args.cli, "extract", "--to", "mp4",
               "--report", windows_path(report), windows_path(cache),
               windows_path(tool_out)]
    if run(command).returncode != 0:
        raise SystemExit("zorva-cache extract --to mp4 failed")
    with open(report, encoding="utf-8") as text:
        titles = json.load(text)["titles"]
    with open(os.path.join(work, "mp4.txt"), "w", encoding="utf-8") as rows:
        for title in titles:  # index order, as the window saves
            if title["writtenAs"] == "mp4":
                outcome = "已保存为 MP4（%.1f 秒）" % title["savedSeconds"]
            else:
                outcome = KEPT_FLV1  # the only title kept
            rows.write(title["name"] + "\t" + outcome + "\n")
    return titles


def check_mp4(titles, save, tool_out, failures):
    """The window's MP4 save holds the tool's files, byte for byte."""
    # The path is a Windows one when the tool ran under Wine.
    expected = sorted(t["file"].replace("\\", "/").rsplit("/", 1)[-1]
                      for t in titles)
    want = sorted([os.path.splitext(H264_NAME)[0] + ".mp4", "clip.flv"])
    check(expected == want,
          "zorva-cache extract --to mp4 wrote %s, expected %s"
          % (expected, want), failures)
    saved = sorted(os.listdir(save))
    check(saved == expected,
          "the MP4 save wrote %s, expected %s" % (saved, expected), failures)
    for name in expected:
        path = os.path.join(save, name)
        if os.path.exists(path):
            check(read_file(path) == read_file(os.path.join(tool_out, name)),
                  "%s differs from what zorva-cache extract --to mp4 wrote"
                  % name, failures)


def ffprobe_duration(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                             "format=duration", "-of", "csv=p=0", path],
                            capture_output=True, encoding="utf-8")
    return float(result.stdout.strip())


def extract_with_tool(args, work, out, options=()):
    cache = os.path.join(work, "cache.pgf")
    if args.native_cli and os.access(args.native_cli, os.X_OK):
        command = [args.native_cli, "extract"] + list(options) + [cache, out]
    else:
        command = ([args.wine_run, args.cli, "extract"] + list(options) +
                   [windows_path(cache), windows_path(out)])
    return run(command).returncode


def check_trimmed(titles, clips_by_source, trimmed, tool_out, failures):
    """A trimmed save of whole titles gives back the clips byte for byte,
    as `zorva-cache extract --trim` does."""
    expected = sorted(t["expectedFile"] for t in titles)
    check(sorted(os.listdir(trimmed)) == expected,
          "trimmed save wrote %s, expected %s"
          % (sorted(os.listdir(trimmed)), expected), failures)
    for title in titles:
        name = title["expectedFile"]
        path = os.path.join(trimmed, name)
        if not os.path.exists(path):
            continue
        output = read_file(path)
        check(output == clips_by_source[title["source"]],
              "%s: the trimmed save is not the clip" % name, failures)
        tool_file = os.path.join(tool_out, name)
        check(os.path.exists(tool_file) and read_file(tool_file) == output,
              "%s differs from what zorva-cache extract --trim wrote" % name,
              failures)


def check_saved(titles, clips_by_source, save, tool_out, failures):
    expected = sorted(t["expectedFile"] for t in titles)
    saved = sorted(os.listdir(save))
    check(saved == expected,
          "saved files %s, expected %s" % (saved, expected), failures)
    check(sorted(os.listdir(tool_out)) == expected,
          "zorva-cache wrote %s, expected %s"
          % (sorted(os.listdir(tool_out)), expected), failures)
    for title in titles:
        name = title["expectedFile"]
        path = os.path.join(save, name)
        if not os.path.exists(path):
            continue
        output = read_file(path)
        clip = clips_by_source[title["source"]]
        whole = math.ceil(len(clip) / PIECE) * PIECE
        check(len(output) == whole,
              "%s: %d bytes, expected %d" % (name, len(output), whole),
              failures)
        check(output[:len(clip)] == clip,
              "%s does not begin with the original clip" % name, failures)
        check(output[len(clip):].count(0) == len(output) - len(clip),
              "%s: bytes after the clip are not all zero" % name, failures)
        tool_file = os.path.join(tool_out, name)
        if os.path.exists(tool_file):
            check(read_file(tool_file) == output,
                  "%s differs from what zorva-cache extract wrote" % name,
                  failures)
        print("%s: %d bytes of clip, %d of padding"
              % (name, len(clip), len(output) - len(clip)), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--native-cli")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    for name in ("driver", "cli", "source_dir", "native_cli", "screenshot"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.wine_run = os.path.join(args.source_dir, "scripts", "wine-run.sh")

    if shutil.which("ffmpeg") is None:
        print("ffmpeg is not installed (Debian package ffmpeg): skipped")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="zorva-ui-media-")
    try:
        clip_dir = os.path.join(work, "clips")
        if run(["sh", os.path.join(args.source_dir, "scripts",
                                   "make_test_clips.sh"), clip_dir]).returncode:
            print("make_test_clips.sh failed")
            return 1
        clips = {kind: os.path.join(clip_dir, "clip." + kind)
                 for kind in ("flv", "asf", "rm")}
        titles = build_cache(args.source_dir, clips, work)
        build_large_caches(args.source_dir, clips, work)
        clips_by_source = {path: read_file(path) for path in clips.values()}
        save = os.path.join(work, "save")
        tool_out = os.path.join(work, "tool")
        trimmed = os.path.join(work, "trimmed")
        tool_trimmed = os.path.join(work, "tool-trimmed")
        mp4_save = os.path.join(work, "mp4")
        for folder in (save, tool_out, trimmed, tool_trimmed, mp4_save):
            os.mkdir(folder)
        # The window's summary is checked against the tool's report: the
        # tool saves first.
        clips["h264"] = make_h264_clip(clip_dir)
        mp4_titles = prepare_mp4_save(args, clips, work)

        environment = dict(os.environ, ZORVA_UI_MEDIA_DIR=work)
        driver = run([args.wine_run, args.driver,
                      "--gtest_filter=RealMedia.*"], env=environment)
        if args.screenshot and os.path.exists(os.path.join(work, "window.png")):
            shutil.copyfile(os.path.join(work, "window.png"), args.screenshot)
        if driver.returncode != 0:
            print("the window test failed")
            return 1
        if extract_with_tool(args, work, tool_out) != 0:
            print("zorva-cache extract failed")
            return 1
        if extract_with_tool(args, work, tool_trimmed, ["--trim"]) != 0:
            print("zorva-cache extract --trim failed")
            return 1

        failures = []
        check_saved(titles, clips_by_source, save, tool_out, failures)
        check_trimmed(titles, clips_by_source, trimmed, tool_trimmed, failures)
        check_mp4(mp4_titles, mp4_save, os.path.join(work, "tool-mp4"),
                  failures)
        if failures:
            return 1
        print("%d titles saved through the window match the clips and "
              "zorva-cache extract; the MP4 save matches extract --to mp4"
              % len(titles))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
