#!/usr/bin/env python3
"""zorva-cache check and repair on hostile FLV files, in bounded memory:
four valid tags and 50 bytes of noise repeated (a damaged stretch every 194
bytes), at 512 KiB and at 50 MiB, and 100 MiB of tags each two seconds
after the one before (a timeline jump per tag), checked with --json. Each
run's peak memory (its maximum resident set, from wait4) must stay under
64 MiB; a view or a list entry kept per stretch or per jump takes
gigabytes there.

Needs no media tools. A sanitized build holds its own shadow memory, so
--sanitized checks the outputs and skips the bound.

Usage: test_bounded_memory.py --cli PATH/zorva-cache [--sanitized]
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

CLI = None
SANITIZED = False
BOUND_KIB = 64 * 1024
HEADER = b"FLV\x01\x01\x00\x00\x00\x09" + bytes(4)
TAG = 11 + 21 + 4


def tag(ms, rng):
    data = bytes([0x12]) + rng.randbytes(20)  # H.263 keyframe
    return (bytes([9]) + len(data).to_bytes(3, "big") +
            (ms & 0xFFFFFF).to_bytes(3, "big") + bytes([ms >> 24 & 0xFF]) +
            bytes(3) + data + (len(data) + 11).to_bytes(4, "big"))


def repeated_flv(path, size, step_ms, garbage):
    """Groups of four tags step_ms apart, each followed by `garbage` bytes
    of noise, cut to `size` bytes. Written a megabyte at a time: a child
    starts with its parent's peak memory, and this process stays small."""
    rng = random.Random(5)
    ms, left = 0, size
    with open(path, "wb") as out:
        out.write(HEADER)
        left -= len(HEADER)
        while left > 0:
            parts = []
            for _ in range(max(1, (1 << 20) // (4 * TAG + garbage))):
                for _ in range(4):
                    parts.append(tag(ms, rng))
                    ms = (ms + step_ms) % (1 << 32)
                parts.append(rng.randbytes(garbage))
            chunk = b"".join(parts)[:left]
            out.write(chunk)
            left -= len(chunk)


def run_measured(args):
    """Runs the CLI; returns (exit status, stdout, peak memory in KiB).
    The peak is the child's maximum resident set, which Linux starts from
    this process's own peak at the fork: the bound holds that as well."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen([CLI] + args, stdout=out,
                                   stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return process.returncode, out.read(), usage.ru_maxrss


class BoundedMemoryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def assert_bounded(self, peak_kib, what):
        print(f"{what}: peak {peak_kib / 1024:.1f} MiB", file=sys.stderr)
        if not SANITIZED:
            self.assertLess(peak_kib, BOUND_KIB, what)

    def test_garbage_repeated_checked_and_repaired(self):
        for name, size in (("half-mib", 512 * 1024), ("fifty-mib", 50 << 20)):
            with self.subTest(name):
                path = os.path.join(self.dir.name, name + ".flv")
                repeated_flv(path, size, 40, 50)
                stretches = (size - len(HEADER)) // (4 * TAG + 50)
                status, out, peak = run_measured(["check", "--json", path])
                self.assertEqual(status, 1)
                result = json.loads(out)[0]
                self.assertEqual(result["verdict"], "damaged")
                self.assertIn(result["damagedCount"], (stretches - 1, stretches))
                self.assertEqual(len(result["damaged"]), 300)
                self.assert_bounded(peak, f"check --json of {name}")

                status, out, peak = run_measured(["check", path])
                self.assertEqual(status, 1)
                more = result["damagedCount"] - 300
                self.assertIn(f"and {more} more damaged stretches".encode(), out)
                self.assert_bounded(peak, f"check of {name}")

                folder = os.path.join(self.dir.name, name)
                os.mkdir(folder)
                status, out, peak = run_measured(
                    ["repair", "--join-gaps", "--out", folder, path])
                self.assertEqual(status, 0, out)
                self.assertIn(
                    f"skipped {result['damagedCount']} damaged stretches".encode(), out)
                written = os.path.getsize(os.path.join(folder, name + ".flv"))
                self.assertEqual(written, size - result["damagedBytes"]
                                 - result["trailingBytes"])
                self.assert_bounded(peak, f"repair --join-gaps of {name}")

    def test_every_tag_jumps_json_counted(self):
        path = os.path.join(self.dir.name, "jumps.flv")
        size = 100 << 20
        repeated_flv(path, size, 2000, 0)
        tags = (size - len(HEADER)) // TAG
        status, out, peak = run_measured(["check", "--json", path])
        self.assertEqual(status, 1)
        result = json.loads(out)[0]
        self.assertEqual(result["jumpCount"], tags - 1)
        self.assertEqual(len(result["jumps"]), 300)
        self.assertEqual(result["jumps"][0]["offset"], len(HEADER) + TAG)
        self.assertEqual(result["damagedCount"], 0)
        self.assert_bounded(peak, "check --json of 100 MiB of jumps")


def main():
    global CLI, SANITIZED
    args = sys.argv[1:]
    if "--sanitized" in args:
        SANITIZED = True
        args.remove("--sanitized")
    if len(args) < 2 or args[0] != "--cli":
        print(__doc__, file=sys.stderr)
        return 2
    CLI = args[1]
    program = unittest.main(argv=[sys.argv[0]] + args[2:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
