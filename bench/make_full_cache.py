#!/usr/bin/env python3
"""Writes a full 1 GiB cache for the benchmark: every whole block that fits
before the index holds real (pseudo-random) data of the titles, whose pieces
are scattered over the block positions in a seeded order, and one index slot
names each title.

  make_full_cache.py OUT.pgf [--titles N]

With the default three titles all 511 blocks are used; with more titles the
index takes room from the last blocks (500 titles leave 509)."""
import argparse
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "scripts"))
from cache_layout import (ASF_START, BLOCK_HEADER_SIZE,  # noqa: E402
                          BLOCK_ID_OFFSET, CONTAINER_SIZE, FLV_START,
                          PAYLOAD_SIZE, PIECE_NUMBER_OFFSET, REAL_MEDIA_START,
                          SLOT_MAGIC, URL_FIELD_OFFSET, WHOLE_BLOCKS,
                          block_offset, slot_offset)

SIGNATURES = [REAL_MEDIA_START + b"\x00\x00\x00\x12", ASF_START,
              FLV_START + b"\x01\x05\x00\x00\x00"]
EXTENSIONS = ["rm", "asf", "flv"]


def whole_blocks_before_index(titles):
    index_start = slot_offset(titles - 1)
    return min(WHOLE_BLOCKS,
               (index_start - block_offset(0)) // (block_offset(1) - block_offset(0)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--titles", type=int, default=3)
    options = parser.parse_args()
    blocks = whole_blocks_before_index(options.titles)
    if not 1 <= options.titles <= blocks:
        sys.exit("make_full_cache.py: --titles must be from 1 to %d" % blocks)

    rng = random.Random(2026)
    positions = list(range(blocks))
    rng.shuffle(positions)
    titles = []
    at = 0
    for number in range(options.titles):
        size = blocks // options.titles + (number < blocks % options.titles)
        titles.append(("bench%d" % number, positions[at:at + size],
                       number % len(SIGNATURES)))
        at += size
    chunk = rng.randbytes(PAYLOAD_SIZE + 4096)
    with open(options.out, "wb") as out:
        out.truncate(CONTAINER_SIZE)
        for title_id, title_blocks, kind in titles:
            for piece, block in enumerate(title_blocks):
                header = bytearray(BLOCK_HEADER_SIZE)
                header[BLOCK_ID_OFFSET:BLOCK_ID_OFFSET + len(title_id)] = \
                    title_id.encode()
                header[PIECE_NUMBER_OFFSET:PIECE_NUMBER_OFFSET + 2] = \
                    struct.pack("<H", piece)
                start = (block * 7919 + piece) % 4096
                payload = bytearray(chunk[start:start + PAYLOAD_SIZE])
                if piece == 0:
                    payload[0:8] = SIGNATURES[kind]
                out.seek(block_offset(block))
                out.write(header)
                out.write(payload)
        for slot, (title_id, _, kind) in enumerate(titles):
            out.seek(slot_offset(slot))
            out.write(SLOT_MAGIC + title_id.encode().ljust(21, b"\0"))
            out.seek(slot_offset(slot) + URL_FIELD_OFFSET)
            name = "title%d.%s" % (slot, EXTENSIONS[kind])
            out.write(("mms://bench.example/%s?x=1" % name).encode() + b"\0")


if __name__ == "__main__":
    main()
