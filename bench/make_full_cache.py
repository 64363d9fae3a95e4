#!/usr/bin/env python3
"""Writes a full 1 GiB cache for the benchmark: all 511 whole blocks hold
real (pseudo-random) data of three titles whose pieces are scattered over
the block positions in a seeded order, and three index slots name them."""
import random
import struct
import sys

FIRST_BLOCK = 1836
HEADER = 1616
PAYLOAD = 0x200000
STRIDE = HEADER + PAYLOAD
CONTAINER = 0x40000000
SLOT = 9500
URL_AT = 8476
BLOCKS = 511

SIGNATURES = [b".RMF\x00\x00\x00\x12", bytes.fromhex("3026b2758e66cf11"), b"FLV\x01\x05\x00\x00\x00"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_full_cache.py OUT.pgf")
    rng = random.Random(2026)
    positions = list(range(BLOCKS))
    rng.shuffle(positions)
    sizes = [170, 170, BLOCKS - 340]
    titles = []
    at = 0
    for number, size in enumerate(sizes):
        titles.append(("bench%d" % number, positions[at:at + size], number))
        at += size
    chunk = rng.randbytes(PAYLOAD + 4096)
    with open(sys.argv[1], "wb") as out:
        out.truncate(CONTAINER)
        for title_id, blocks, kind in titles:
            for piece, block in enumerate(blocks):
                header = bytearray(HEADER)
                header[40:40 + len(title_id)] = title_id.encode()
                header[60:62] = struct.pack("<H", piece)
                start = (block * 7919 + piece) % 4096
                payload = bytearray(chunk[start:start + PAYLOAD])
                if piece == 0:
                    payload[0:8] = SIGNATURES[kind]
                out.seek(FIRST_BLOCK + block * STRIDE)
                out.write(header)
                out.write(payload)
        for slot, (title_id, _, kind) in enumerate(titles):
            base = CONTAINER - (slot + 1) * SLOT
            out.seek(base)
            out.write(b"IDIX" + title_id.encode().ljust(21, b"\0"))
            out.seek(base + URL_AT)
            name = "title%d.%s" % (slot, ["rm", "asf", "flv"][kind])
            out.write(("mms://bench.example/%s?x=1" % name).encode() + b"\0")


if __name__ == "__main__":
    main()
