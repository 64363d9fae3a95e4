#!/usr/bin/env python3
"""Writes an FLV file of SIZE bytes (default 1 GiB) that is noise after its
first tags: the FLV header, four video keyframe tags, then seeded
pseudo-random bytes to the end. `zorva-cache check` walks the four tags and
then searches all the rest for a tag to resume at, finding none.

Usage: make_noise_flv.py OUT.flv [--size BYTES]
"""
import argparse
import random


def tag(ms, data):
    return (bytes([9]) + len(data).to_bytes(3, "big") + ms.to_bytes(3, "big") +
            bytes(4) + data + (len(data) + 11).to_bytes(4, "big"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=1 << 30)
    args = parser.parse_args()
    rng = random.Random(1)
    head = b"FLV\x01\x01\x00\x00\x00\x09" + bytes(4)
    for i in range(4):
        head += tag(40 * i, bytes([0x12]) + rng.randbytes(20))  # H.263 keyframes
    left = args.size - len(head)
    with open(args.out, "wb") as out:
        out.write(head)
        while left > 0:
            chunk = min(left, 1 << 20)
            out.write(rng.randbytes(chunk))
            left -= chunk


if __name__ == "__main__":
    main()
