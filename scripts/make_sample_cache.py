#!/usr/bin/env python3
"""Builds a sample .pgf cache container from media files.

The container is 1 GiB and sparse: only the block headers and payloads of
the pieces placed, and the index slots, are written.

  0        1836                                              1 GiB
  +--------+---------+---------+-- ... --+---------+-- ... --+----------+
  | header | block 0 | block 1 |         | block k |         |  index   |
  +--------+---------+---------+-- ... --+---------+-- ... --+----------+

Block k starts at 1836 + k * 2098768: a 1616-byte header (title id at byte
40, at most 20 bytes, NUL-padded; piece number as little-endian u16 at bytes
60-61), then a 2 MiB payload. Index slot k occupies the 9500 bytes ending
k * 9500 bytes before the end of the file: "IDIX", the id (20 bytes,
NUL-padded), and at slot byte 8476 the NUL-terminated URL field from which
the title's name is cut (after the first '/' at or after byte 6, up to '?').

Each title is cut into 2 MiB pieces (the last one padded with zeros) with
consecutive piece numbers; the pieces go to block positions drawn from a
seeded random order, so the same arguments give the same file.
"""

import argparse
import json
import os
import random
import sys

from cache_layout import (ASF_START, BLOCK_HEADER_SIZE, BLOCK_ID_OFFSET,
                          BLOCK_STRIDE, CONTAINER_SIZE, FIRST_BLOCK_OFFSET,
                          FLV_START, ID_SIZE, INDEX_SLOT_SIZE, PAYLOAD_SIZE,
                          PIECE_NUMBER_OFFSET, REAL_MEDIA_START, SLOT_MAGIC,
                          URL_FIELD_OFFSET, URL_FIELD_SIZE, URL_READ_SIZE,
                          WHOLE_BLOCKS)

URL_PREFIX = b"mms://media.example/"

SIGNATURES = (
    (REAL_MEDIA_START, "rm"),
    (ASF_START, "asf"),
    (FLV_START, "flv"),
)
FORBIDDEN_IN_FILE_NAMES = '\\/:*?"<>|'

TITLE_KEYS = ("name", "id", "url", "first", "drop", "keep")
TITLE_FLAGS = ("incomplete",)
SLOT_KEYS = ("id", "url")

HELP_EPILOG = """\
title options (after PATH, comma-separated):
  name=NAME     title name in the index (default: PATH's file name)
  id=ID         title id, 1 to 20 bytes (default: drawn from the seed)
  url=URL       whole URL field instead of mms://media.example/NAME?sid=ID
  first=P       piece number of the first piece (default: drawn from the
                seed, 0..999)
  drop=K        leave out the K-th piece (0-based, K >= 1): the title stays
                complete but recovery stops before the gap
  keep=N        put only the first N pieces in the cache: a partial title
  incomplete    leave out the first piece: the title is listed incomplete
  A NAME may hold commas; a PATH may not.

--empty-slot NAME[,id=ID][,url=URL] adds an index slot whose title has no
blocks at all. Slots are written in command-line order (slot 0 first).

The manifest (JSON, UTF-8) holds per slot: id, name (as cut from the URL),
complete, kind, source, sourceBytes, firstPiece, pieces (the title's piece
count), blocks (block index per piece; null for a piece left out), and what
recovery gives: expectedFile (name with \\ / : * ? " < > | as '_', or
<id>.<kind> when that is empty, "." or ".."; numbering of clashing names is
not modelled), expectedPieces and expectedBytes (0 for incomplete titles).

example:
  make_sample_cache.py sample.pgf --seed 7 \\
      --title clip.flv,name=测试视频.flv --title clip.asf,drop=1 \\
      --title clip.rm,incomplete --empty-slot gone.rm --manifest m.json
"""


class UsageError(Exception):
    pass


def media_kind(data):
    for signature, kind in SIGNATURES:
        if data.startswith(signature):
            return kind
    return None


def split_option_text(text, keys, flags):
    """Splits "HEAD,key=value,flag" into HEAD and a dict; a part that is no
    option belongs to the value before it (names may hold commas)."""
    parts = text.split(",")
    head, options, last = parts[0], {}, None
    for part in parts[1:]:
        key, sep, value = part.partition("=")
        if sep and key in keys:
            if key in options:
                raise UsageError("%s= given twice in %r" % (key, text))
            options[key] = value
            last = key
        elif not sep and part in flags:
            options[part] = True
            last = None
        elif last is not None:
            options[last] += "," + part
        else:
            head += "," + part
    return head, options


class SlotAction(argparse.Action):
    """Keeps --title and --empty-slot in one list, in command-line order."""

    def __call__(self, parser, namespace, value, option_string=None):
        slots = getattr(namespace, "slots", None) or []
        slots.append((self.dest, value))
        namespace.slots = slots


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="make_sample_cache.py",
        description="Writes a 1 GiB sparse .pgf cache container holding the "
        "given media files (RealMedia, ASF, FLV), for trying and testing "
        "recovery.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", metavar="OUT.pgf", help="cache file to write")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of block placement, ids and first piece "
                        "numbers (default 1)")
    parser.add_argument("--title", dest="title", action=SlotAction,
                        metavar="PATH[,OPTION]...",
                        help="add a title made of the media file PATH")
    parser.add_argument("--empty-slot", dest="empty", action=SlotAction,
                        metavar="NAME[,id=ID][,url=URL]",
                        help="add an index slot without blocks")
    parser.add_argument("--large", metavar="PATH[,N]",
                        help="the large layout: N titles (default 500) "
                        "holding the first piece of the media file PATH each "
                        "(partial titles), named large-001.EXT and on, after "
                        "the other titles")
    parser.add_argument("--codepage", type=int, default=936,
                        help="Windows code page of ids and names in the "
                        "cache (default 936, GBK)")
    parser.add_argument("--manifest", metavar="OUT.json",
                        help="write what was placed and what recovery gives")
    args = parser.parse_args(argv)
    if args.large:
        path, _, count = args.large.partition(",")
        if not count.isdigit() or int(count) < 1:
            count = "500" if not count else parser.error(
                "--large: N must be a positive number")
        extension = os.path.splitext(path)[1]
        args.slots = (getattr(args, "slots", None) or []) + [
            ("title", "%s,name=large-%03d%s,keep=1" % (path, number, extension))
            for number in range(1, int(count) + 1)]
    if not getattr(args, "slots", None):
        parser.error("give at least one --title, --empty-slot or --large")
    return args


def codec_for(code_page):
    codec = "utf-8" if code_page == 65001 else "cp%d" % code_page
    try:
        "".encode(codec)
    except LookupError:
        raise UsageError("code page %d is not known to Python" % code_page)
    return codec


def encode(text, codec, what):
    try:
        return text.encode(codec)
    except UnicodeEncodeError:
        raise UsageError("%s %r cannot be written in code page %s"
                         % (what, text, codec))


def cut_title_name(url_field):
    """The name the reader cuts from a URL field (its first 256 bytes)."""
    field = url_field[:URL_READ_SIZE]
    slash = field.find(b"/", 6)
    if slash < 0:
        return b""
    name = field[slash + 1:]
    for stop in (b"?", b"\0"):
        end = name.find(stop)
        if end >= 0:
            name = name[:end]
    return name


def expected_file_name(name_bytes, id_bytes, kind, codec):
    name = name_bytes.decode(codec, errors="replace").replace("\ufffd", "_")
    for forbidden in FORBIDDEN_IN_FILE_NAMES:
        name = name.replace(forbidden, "_")
    if name in ("", ".", ".."):
        name = "%s.%s" % (id_bytes.decode(codec, errors="replace"),
                          kind or "bin")
    return name


class Slot:
    def __init__(self):
        self.source = None
        self.data = b""
        self.kind = None
        self.id = b""
        self.url = b""
        self.first_piece = 0
        self.pieces = 0
        self.absent = set()  # piece indexes left out
        self.blocks = []


def make_id(rng, used):
    while True:
        candidate = ("ZV%08X" % rng.getrandbits(32)).encode("ascii")
        if candidate not in used:
            return candidate


def build_slot(kind_of_slot, option_text, rng, codec, used_ids):
    slot = Slot()
    if kind_of_slot == "title":
        path, options = split_option_text(option_text, TITLE_KEYS, TITLE_FLAGS)
        slot.source = path
        try:
            with open(path, "rb") as media:
                slot.data = media.read()
        except OSError as error:
            raise UsageError("cannot read %s: %s" % (path, error.strerror))
        if not slot.data:
            raise UsageError("%s is empty" % path)
        slot.kind = media_kind(slot.data)
        if slot.kind is None:
            raise UsageError("%s does not start with a RealMedia, ASF or FLV "
                             "signature" % path)
        name = options.get("name", os.path.basename(path))
        slot.pieces = -(-len(slot.data) // PAYLOAD_SIZE)
        default_first = rng.randrange(1000)
        slot.first_piece = int(options.get("first", default_first))
        if not 0 <= slot.first_piece <= 0xFFFF - (slot.pieces - 1):
            raise UsageError("%s: piece numbers from first=%d do not fit in "
                             "16 bits" % (path, slot.first_piece))
        if options.get("incomplete"):
            slot.absent.add(0)
        if "drop" in options:
            dropped = int(options["drop"])
            if not 1 <= dropped < slot.pieces:
                raise UsageError("%s has pieces 0..%d; drop=%d is not one "
                                 "after the first"
                                 % (path, slot.pieces - 1, dropped))
            slot.absent.add(dropped)
        if "keep" in options:
            kept = int(options["keep"])
            if not 1 <= kept <= slot.pieces:
                raise UsageError("%s has %d pieces; keep=%d is not 1 to %d"
                                 % (path, slot.pieces, kept, slot.pieces))
            slot.absent.update(range(kept, slot.pieces))
        for index in range(1, slot.pieces):
            piece = slot.data[index * PAYLOAD_SIZE:index * PAYLOAD_SIZE + 8]
            if media_kind(piece) is not None:
                raise UsageError("%s: piece %d starts with a media signature "
                                 "and would be taken for a first piece"
                                 % (path, index))
    else:
        name, options = split_option_text(option_text, SLOT_KEYS, ())

    if "id" in options:
        slot.id = encode(options["id"], codec, "id")
    else:
        slot.id = make_id(rng, used_ids)
    if not 1 <= len(slot.id) <= ID_SIZE or b"\0" in slot.id:
        raise UsageError("id %r must be 1 to %d bytes without NUL"
                         % (options.get("id"), ID_SIZE))
    if slot.id in used_ids:
        raise UsageError("id %r is used twice" % slot.id.decode(codec))
    used_ids.add(slot.id)

    if "url" in options:
        slot.url = encode(options["url"], codec, "URL")
    else:
        name_bytes = encode(name, codec, "name")
        if b"?" in name_bytes or b"\0" in name_bytes:
            raise UsageError("name %r holds '?' or NUL; give url= instead"
                             % name)
        slot.url = URL_PREFIX + name_bytes + b"?sid=" + slot.id
        if len(URL_PREFIX) + len(name_bytes) >= URL_READ_SIZE:
            raise UsageError("name %r is longer than the reader's %d URL "
                             "bytes" % (name, URL_READ_SIZE))
    if len(slot.url) >= URL_FIELD_SIZE or b"\0" in slot.url:
        raise UsageError("URL of %r must be under %d bytes without NUL"
                         % (name, URL_FIELD_SIZE))
    return slot


def usable_blocks(slot_count):
    """Block indexes whose whole block ends before the first unused index
    slot, so the reader's index scan still stops at zeros."""
    area_end = CONTAINER_SIZE - (slot_count + 1) * INDEX_SLOT_SIZE
    return [k for k in range(WHOLE_BLOCKS)
            if FIRST_BLOCK_OFFSET + (k + 1) * BLOCK_STRIDE <= area_end]


def place_pieces(slots, rng):
    wanted = sum(slot.pieces - len(slot.absent) for slot in slots)
    free = usable_blocks(len(slots))
    if wanted > len(free):
        raise UsageError("%d pieces do not fit in the %d free blocks"
                         % (wanted, len(free)))
    positions = iter(rng.sample(free, wanted))
    for slot in slots:
        slot.blocks = [None if index in slot.absent else next(positions)
                       for index in range(slot.pieces)]


def write_cache(path, slots):
    with open(path, "wb") as cache:
        cache.truncate(CONTAINER_SIZE)
        for slot in slots:
            for index, block in enumerate(slot.blocks):
                if block is None:
                    continue
                header = bytearray(PIECE_NUMBER_OFFSET + 2)
                header[BLOCK_ID_OFFSET:BLOCK_ID_OFFSET + len(slot.id)] = slot.id
                piece = slot.first_piece + index
                header[PIECE_NUMBER_OFFSET:] = piece.to_bytes(2, "little")
                offset = FIRST_BLOCK_OFFSET + block * BLOCK_STRIDE
                cache.seek(offset)
                cache.write(header)
                cache.seek(offset + BLOCK_HEADER_SIZE)
                # The padding of the last piece stays a hole of zeros.
                cache.write(slot.data[index * PAYLOAD_SIZE:
                                      (index + 1) * PAYLOAD_SIZE])
        for number, slot in enumerate(slots):
            start = CONTAINER_SIZE - (number + 1) * INDEX_SLOT_SIZE
            cache.seek(start)
            cache.write(SLOT_MAGIC + slot.id.ljust(ID_SIZE + 1, b"\0"))
            cache.seek(start + URL_FIELD_OFFSET)
            cache.write(slot.url + b"\0")


def recovered_pieces(slot):
    if slot.pieces == 0 or 0 in slot.absent:
        return 0
    count = 0
    while count < slot.pieces and count not in slot.absent:
        count += 1
    return count


def manifest(args, slots, codec):
    titles = []
    for slot in slots:
        name = cut_title_name(slot.url.ljust(URL_READ_SIZE, b"\0"))
        pieces = recovered_pieces(slot)
        titles.append({
            "id": slot.id.decode(codec),
            "name": name.decode(codec, errors="replace"),
            "complete": slot.pieces > 0 and 0 not in slot.absent,
            "kind": slot.kind,
            "source": slot.source,
            "sourceBytes": len(slot.data),
            "firstPiece": slot.first_piece if slot.pieces else None,
            "pieces": slot.pieces,
            "blocks": slot.blocks,
            "expectedFile": expected_file_name(name, slot.id, slot.kind,
                                               codec),
            "expectedPieces": pieces,
            "expectedBytes": pieces * PAYLOAD_SIZE,
        })
    return {"cache": args.output, "seed": args.seed,
            "codePage": args.codepage, "titles": titles}


def main(argv):
    try:
        args = parse_arguments(argv)
        codec = codec_for(args.codepage)
        rng = random.Random(args.seed)
        used_ids = set()
        slots = [build_slot(kind, option_text, rng, codec, used_ids)
                 for kind, option_text in args.slots]
        place_pieces(slots, rng)
    except (UsageError, ValueError) as error:
        sys.stderr.write("make_sample_cache.py: %s\n" % error)
        return 2
    write_cache(args.output, slots)
    if args.manifest:
        with open(args.manifest, "w", encoding="utf-8") as out:
            json.dump(manifest(args, slots, codec), out, ensure_ascii=False,
                      indent=1)
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
