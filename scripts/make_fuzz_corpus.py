#!/usr/bin/env python3
"""Writes the seed corpus of the cache fuzzer: small descriptions of caches
(see fuzz/cache_fuzz_harness.h for the format), never the 1 GiB files."""
import struct
import sys
from pathlib import Path

SLOT, URL, HEADER, PAYLOAD, ABSOLUTE = range(5)
SMALL_FILE, SHRINK, FAIL_RANGE = 1, 2, 4
CODE_PAGE_UTF8, CODE_PAGE_1252 = 1 << 3, 2 << 3

from cache_layout import BLOCK_ID_OFFSET, PAYLOAD_SIZE, block_offset, payload_offset

FLV = b"FLV\x01\x05\x00\x00\x00"
RMF = b".RMF\x00\x00\x00\x12"
ASF = bytes([0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11])


def patch(region, position, offset, data):
    out = b""
    while True:
        part, data = data[:255], data[255:]
        out += struct.pack("<BHHB", region, position, offset, len(part)) + part
        offset += len(part)
        if not data:
            return out


def slot(k, ident, url):
    return (patch(SLOT, k, 0, b"IDIX" + ident.ljust(21, b"\0")[:21]) +
            patch(URL, k, 0, url + b"\0"))


def block(k, ident, piece, start=b""):
    header = patch(HEADER, k, 40, ident.ljust(20, b"\0")[:20] +
                   struct.pack("<H", piece))
    return header + (patch(PAYLOAD, k, 0, start) if start else b"")


def container(*patches, flags=0, missing=0, shrink_to=None, fail=None):
    out = bytes([flags | (SHRINK if shrink_to is not None else 0) |
                 (FAIL_RANGE if fail else 0)])
    out += struct.pack("<I", missing)[:3]
    if shrink_to is not None:
        out += struct.pack("<I", shrink_to)
    if fail:
        out += struct.pack("<IH", *fail)
    return out + b"".join(patches)


def seeds():
    url = lambda name: b"mms://h.example/" + name + b"?k=1"
    yield "one_title", container(slot(0, b"t1", url(b"title.flv")),
                                 block(0, b"t1", 0, FLV), block(1, b"t1", 1))
    yield "three_kinds", container(
        slot(0, b"a", url(b"a.rm")), slot(1, b"b", url(b"b.asf")),
        slot(2, b"c", url(b"c.flv")), block(3, b"a", 7, RMF),
        block(4, b"a", 8), block(9, b"b", 0, ASF), block(2, b"b", 1),
        block(500, b"c", 0, FLV), block(510, b"c", 1), block(0, b"c", 2))
    yield "chain_turns", container(
        slot(0, b"z", url(b"zigzag.flv")), block(100, b"z", 5, FLV),
        block(50, b"z", 6), block(300, b"z", 7), block(20, b"z", 8))
    yield "same_id_two_names", container(
        slot(0, b"d", url(b"first.rm")), slot(1, b"d", url(b"second.rm")),
        slot(2, b"d", url(b"first.rm")), block(6, b"d", 0, RMF),
        block(7, b"d", 0, RMF))
    yield "last_position", container(
        slot(0, b"e", url(b"edge.flv")), block(511, b"e", 0, FLV))
    hostile = [b"../../escape.flv", b"..", b".", b"", b"a:b*c|d<e>f\"g\\h.flv",
               b"CON", b"nul.flv", b"COM1.rm", b"tab\tnew\nline\x01.flv",
               b"\x81\x20bad\xff\x80gbk.flv", b"\xc4\xe3\xba\xc3.flv",
               b"x" * 240 + b".flv", b"trailing. ", b"dots...", b"same.flv",
               b"same.flv", b"SAME.flv"]
    patches = []
    for k, name in enumerate(hostile):
        ident = b"h%d" % k
        patches.append(slot(k, ident, b"mms://h.example/" + name))
        patches.append(block(k, ident, 0, FLV))
    yield "hostile_names", container(*patches)
    yield "hostile_names_utf8", container(*patches, flags=CODE_PAGE_UTF8)
    yield "no_name_slash", container(slot(0, b"n", b"ab/cd" + b"x" * 300),
                                     block(0, b"n", 0, ASF))
    yield "long_id", container(slot(0, b"I" * 20, url(b"id.flv")),
                               block(0, b"I" * 20, 0xFFFF, FLV),
                               block(1, b"I" * 20, 0))
    yield "shrinks_after_scan", container(
        slot(0, b"s", url(b"s.flv")), slot(1, b"t", url(b"t.flv")),
        block(0, b"s", 0, FLV), block(1, b"s", 1), block(2, b"t", 0, FLV),
        shrink_to=payload_offset(1) + 1000)
    yield "bad_sector", container(
        slot(0, b"s", url(b"s.flv")), slot(1, b"t", url(b"t.flv")),
        block(0, b"s", 0, FLV), block(1, b"s", 1), block(2, b"t", 0, FLV),
        fail=(payload_offset(1) + 4096, 512))
    yield "truncated_no_index", container(
        block(0, b"s", 0, FLV), slot(0, b"s", url(b"s.flv")), missing=5000)
    # Position 511's payload runs past the end of a complete container.
    yield "cut_in_last_payload", container(
        slot(0, b"s", url(b"s.flv")), block(510, b"s", 0, FLV),
        block(511, b"s", 1))
    yield "raw_patch", container(patch(ABSOLUTE, 0x3FFF, 0xFC00,
                                       b"mms://h.example/raw.flv"),
                                 patch(ABSOLUTE, 0x3FFF, 0xDAE4, b"IDIX"),
                                 flags=CODE_PAGE_1252)
    yield "small_empty", bytes([SMALL_FILE])
    small = bytearray(payload_offset(0) + 16)
    small[payload_offset(0):payload_offset(0) + 3] = b"FLV"
    id_at = block_offset(0) + BLOCK_ID_OFFSET
    small[id_at:id_at + 2] = b"s1"
    yield "small_head_block", bytes([SMALL_FILE]) + bytes(small)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fuzz_corpus.py FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
