#!/usr/bin/env python3
"""Writes a full 1 GiB cache of FLV titles, H.264 video and AAC audio, for
the benchmark of `extract --to mp4` against `extract --trim`: every whole
block before the index holds a piece of a title, the pieces scattered over
the block positions in a seeded order as in make_full_cache.py.

  make_flv_cache.py OUT.pgf --clip CLIP.flv [--titles N]

Each title, benchN.flv, is one valid stream: the clip's FLV header, its
onMetaData, its AVC and AAC sequence headers, then the clip's media tags
over and over, each time with their timestamps moved on by the clip's
length, until the title's blocks are full; it ends after the last whole tag
that fits, and zeros fill the rest of its last piece. The clip's end of
sequence tag is left out: the stream goes on past each repeat.

onMetaData is the clip's own with `filesize` and `duration` set to the
title's (the time of its last tag, as the tool counts it): a recording
normally names both, so every title is complete, and --trim cuts at the
named size without walking the tags. The --trim side is then a copy, and
the ratio shows everything writing MP4 adds (reading every tag, the sample
tables).

Prints the bytes of all the titles' streams together: what --trim writes."""
import argparse
import bisect
import os
import random
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, os.pardir, "scripts"))
sys.path.insert(0, here)
from cache_layout import (BLOCK_HEADER_SIZE, BLOCK_ID_OFFSET,  # noqa: E402
                          CONTAINER_SIZE, PAYLOAD_SIZE, PIECE_NUMBER_OFFSET,
                          SLOT_MAGIC, URL_FIELD_OFFSET, block_offset,
                          slot_offset)
from make_full_cache import whole_blocks_before_index  # noqa: E402

FILE_HEADER_SIZE = 9
TAG_HEADER_SIZE = 11
PREVIOUS_SIZE = 4
AUDIO, VIDEO, SCRIPT = 8, 9, 18
AVC, AAC = 7, 10


class Clip:
    """The parts of the clip a title is made of."""

    def __init__(self, path):
        data = open(path, "rb").read()
        if data[:3] != b"FLV" or len(data) < FILE_HEADER_SIZE + PREVIOUS_SIZE:
            sys.exit("make_flv_cache.py: %s is no FLV file" % path)
        first = struct.unpack(">I", data[5:9])[0] + PREVIOUS_SIZE
        self.head = data[:first]
        self.metadata = None
        self.sequence_headers = bytearray()
        self.body = bytearray()
        self.ends = []        # each media tag's end in body, PreviousTagSize too
        self.stamps = []      # each media tag's timestamp offset in body
        times = {AUDIO: [], VIDEO: []}
        at = first
        while at + TAG_HEADER_SIZE <= len(data):
            kind = data[at] & 0x1F
            size = int.from_bytes(data[at + 1:at + 4], "big")
            ms = int.from_bytes(data[at + 4:at + 7], "big") | data[at + 7] << 24
            end = at + TAG_HEADER_SIZE + size + PREVIOUS_SIZE
            if end > len(data):
                break
            tag = data[at:end]
            first_byte = data[at + TAG_HEADER_SIZE] if size else 0
            packet = data[at + TAG_HEADER_SIZE + 1] if size > 1 else None
            codec = first_byte & 0x0F if kind == VIDEO else first_byte >> 4
            if kind == SCRIPT and self.metadata is None:
                self.metadata = bytearray(tag)
            elif kind in times and packet == 0:
                self.sequence_headers += tag
            elif kind == VIDEO and packet == 2:
                pass  # end of sequence
            elif kind in times:
                if codec != (AVC if kind == VIDEO else AAC):
                    sys.exit("make_flv_cache.py: the clip must be H.264 and AAC")
                self.stamps.append(len(self.body) + 4)
                self.body += tag
                self.ends.append(len(self.body))
                times[kind].append(ms)
            at = end
        if self.metadata is None or not all(times.values()):
            sys.exit("make_flv_cache.py: the clip needs onMetaData, video and audio")
        self.duration_at = self._number_at(b"duration")
        self.filesize_at = self._number_at(b"filesize")
        self.times = list(self._stamps_of(self.body))
        # A repeat starts one frame after the last of each stream, so
        # neither stream's times go back at the seam.
        self.length = max(t[-1] + Clip._step(t) - t[0] for t in times.values())

    def _number_at(self, name):
        at = self.metadata.find(struct.pack(">H", len(name)) + name + b"\x00")
        if at < 0:
            sys.exit("make_flv_cache.py: the clip's onMetaData has no %s"
                     % name.decode())
        return at + 2 + len(name) + 1

    def _stamps_of(self, body):
        for at in self.stamps:
            yield int.from_bytes(body[at:at + 3], "big") | body[at + 3] << 24

    @staticmethod
    def _step(times):
        # The usual frame length: the most common gap between tags.
        gaps = [b - a for a, b in zip(times, times[1:]) if b > a]
        return max(set(gaps), key=gaps.count) if gaps else 1

    def title(self, capacity):
        """The title's bytes, zero-filled to capacity, and its stream's length."""
        out = bytearray(capacity)
        metadata = bytearray(self.metadata)
        at = len(self.head) + len(metadata) + len(self.sequence_headers)
        if at + self.ends[0] > capacity:
            sys.exit("make_flv_cache.py: a title's blocks hold no media tag")
        start, repeat, last_ms = at, 0, 0
        while True:
            room = capacity - at
            count = bisect.bisect_right(self.ends, room)
            if count == 0:
                break
            body = bytearray(self.body[:self.ends[count - 1]])
            shift = repeat * self.length
            for stamp, ms in zip(self.stamps[:count], self.times):
                ms += shift
                body[stamp:stamp + 4] = (ms & 0xFFFFFF).to_bytes(3, "big") + \
                    bytes([ms >> 24])
                last_ms = max(last_ms, ms)
            out[at:at + len(body)] = body
            at += len(body)
            repeat += 1
            if count < len(self.ends):
                break
        struct.pack_into(">d", metadata, self.duration_at, last_ms / 1e3)
        struct.pack_into(">d", metadata, self.filesize_at, float(at))
        out[0:start] = self.head + metadata + self.sequence_headers
        return out, at


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--clip", required=True)
    parser.add_argument("--titles", type=int, default=3)
    options = parser.parse_args()
    blocks = whole_blocks_before_index(options.titles)
    if not 1 <= options.titles <= blocks:
        sys.exit("make_flv_cache.py: --titles must be from 1 to %d" % blocks)
    clip = Clip(options.clip)

    rng = random.Random(2026)
    positions = list(range(blocks))
    rng.shuffle(positions)
    streams = 0
    at = 0
    with open(options.out, "wb") as out:
        out.truncate(CONTAINER_SIZE)
        for number in range(options.titles):
            size = blocks // options.titles + (number < blocks % options.titles)
            title_id = ("bench%d" % number).encode()
            data, length = clip.title(size * PAYLOAD_SIZE)
            streams += length
            for piece, block in enumerate(positions[at:at + size]):
                header = bytearray(BLOCK_HEADER_SIZE)
                header[BLOCK_ID_OFFSET:BLOCK_ID_OFFSET + len(title_id)] = title_id
                struct.pack_into("<H", header, PIECE_NUMBER_OFFSET, piece)
                out.seek(block_offset(block))
                out.write(header)
                out.write(data[piece * PAYLOAD_SIZE:(piece + 1) * PAYLOAD_SIZE])
            at += size
            out.seek(slot_offset(number))
            out.write(SLOT_MAGIC + title_id.ljust(21, b"\0"))
            out.seek(slot_offset(number) + URL_FIELD_OFFSET)
            out.write(b"mms://bench.example/%s.flv?x=1\0" % title_id)
    print(streams)


if __name__ == "__main__":
    main()
