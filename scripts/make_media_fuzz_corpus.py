#!/usr/bin/env python3
"""Writes the seed corpus of the media fuzzer: small ASF, FLV and RealMedia
streams in its input form (see fuzz/media_fuzzer.cpp), whole and damaged."""
import struct
import sys
from pathlib import Path

ASF_HEADER = bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C")
ASF_FILE_PROPERTIES = bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365")
ASF_DATA = bytes.fromhex("3626B2758E66CF11A6D900AA0062CE6C")
ASF_SIMPLE_INDEX = bytes.fromhex("90080033B1E5CF1189F400A0C90349CB")


def asf(packets=6, packet_size=64, broadcast=False):
    header_size = 30 + 104
    size = header_size + 50 + packets * packet_size + 40
    props = ASF_FILE_PROPERTIES + struct.pack("<Q", 104) + bytes(16)
    props += struct.pack("<QQQQQQIIII", 0 if broadcast else size, 0,
                         0 if broadcast else packets, (packets * 40 + 3000) * 10000,
                         0, 3000, 3 if broadcast else 2, packet_size,
                         packet_size, 100000)
    out = ASF_HEADER + struct.pack("<QIH", header_size, 1, 0x0201) + props
    out += ASF_DATA + struct.pack("<Q", 50 + packets * packet_size) + bytes(16)
    out += struct.pack("<QH", packets, 0x0101)
    for i in range(packets):
        packet = bytes([0x82, 0, 0, 0x10, 0x5D]) + struct.pack("<HIH", 0, i * 40, 40)
        out += packet.ljust(packet_size, b"\xab")
    return out + ASF_SIMPLE_INDEX + struct.pack("<Q", 40) + bytes(16)


def amf_name(name):
    return struct.pack(">H", len(name)) + name


def flv_tag(kind, data, ms):
    return (bytes([kind]) + struct.pack(">I", len(data))[1:] +
            struct.pack(">I", ms & 0xFFFFFF)[1:] + bytes([ms >> 24 & 0xFF]) +
            bytes(3) + data + struct.pack(">I", len(data) + 11))


def flv(tags=6, metadata=True, duration=0.24, keyframes=True):
    out = b"FLV\x01\x05" + struct.pack(">II", 9, 0)
    if metadata:
        data = b"\x02" + amf_name(b"onMetaData") + b"\x08" + struct.pack(">I", 3)
        data += amf_name(b"duration") + b"\x00" + struct.pack(">d", duration)
        data += amf_name(b"filesize") + b"\x00" + struct.pack(">d", 0)
        if keyframes:
            data += amf_name(b"keyframes") + b"\x03" + amf_name(b"filepositions")
            data += b"\x0a" + struct.pack(">I", 2) + b"\x00" + struct.pack(">d", 13)
            data += b"\x00" + struct.pack(">d", 999)
            data += amf_name(b"times") + b"\x0a" + struct.pack(">I", 1)
            data += b"\x00" + struct.pack(">d", 0) + amf_name(b"") + b"\x09"
        data += amf_name(b"") + b"\x09"
        out += flv_tag(18, data, 0)
    for i in range(tags):
        out += flv_tag(9 if i % 2 else 8, bytes([0x17]) * 20, i * 40)
    return out


def flv_h264(frames=8):
    """H.264 with AAC, as an MP4 can hold it: sequence headers, then
    pictures (a B-frame-like composition offset) and audio frames."""
    sps = bytes.fromhex("6764000dacd94141fb011000000300100000030320f1429960")
    pps = bytes.fromhex("68ebe3cb22c0")
    record = (bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) +
              struct.pack(">H", len(sps)) + sps + b"\x01" +
              struct.pack(">H", len(pps)) + pps)
    out = b"FLV\x01\x05" + struct.pack(">II", 9, 0)
    out += flv_tag(9, b"\x17\x00\x00\x00\x00" + record, 0)
    out += flv_tag(8, b"\xaf\x00\x12\x10", 0)
    for i in range(frames):
        kind = b"\x17" if i % 4 == 0 else b"\x27"
        out += flv_tag(9, kind + b"\x01\x00\x00\x50" + bytes([i]) * 12, i * 40)
        out += flv_tag(8, b"\xaf\x01" + bytes([0x21, i]) * 4, i * 23)
    return out


def rm(packets=6, live=False):
    data_at = 18 + 50 + 46
    out = b".RMF" + struct.pack(">IHII", 18, 0, 0, 4)
    out += b"PROP" + struct.pack(">IH", 50, 0) + struct.pack(">IIII", *[1000] * 4)
    out += struct.pack(">IIIIIHH", 0 if live else packets,
                       0 if live else packets * 40, 0, 0, data_at, 1,
                       7 if live else 3)
    out += b"MDPR" + struct.pack(">IHH", 46, 0, 0) + bytes(20)
    out += struct.pack(">I", 0 if live else packets * 40) + bytes(6)
    out += b"DATA" + struct.pack(">IHII", 18 + packets * 30 + 18, 0,
                                 0 if live else packets, 0)
    for i in range(packets):
        out += struct.pack(">HHHIH", 0, 30, 0, i * 40, 2).ljust(30, b"\x5a")
    return out + bytes(8)


def seed(stream, piece_exponent=3, present=0):
    """Pieces of 64 << piece_exponent bytes; `present` pieces, 0 for all."""
    return bytes([piece_exponent, present]) + stream


def seeds():
    for name, stream in (("asf", asf()), ("asf_live", asf(broadcast=True)),
                         ("flv", flv()), ("flv_nometa", flv(metadata=False)),
                         ("flv_live", flv(duration=0)),
                         ("flv_h264", flv_h264()), ("rm", rm()),
                         ("rm_live", rm(live=True))):
        yield name, seed(stream)
        # Small pieces, and a gap after the first few.
        yield name + "_gap", seed(stream, piece_exponent=0, present=4)
    # Hostile: sizes pointing outside, zero packet size, endless tag chains.
    broken = bytearray(asf())
    broken[16:24] = struct.pack("<Q", 1 << 40)
    yield "asf_header_outside", seed(bytes(broken))
    broken = bytearray(asf())
    broken[30 + 92:30 + 100] = bytes(8)
    yield "asf_zero_packet", seed(bytes(broken))
    yield "flv_empty_tags", seed(flv(tags=0, metadata=False) +
                                 flv_tag(8, b"", 0) * 300, piece_exponent=1)
    broken = bytearray(rm())
    broken[18 + 4:18 + 8] = struct.pack(">I", 0xFFFFFFFF)
    yield "rm_prop_outside", seed(bytes(broken))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_media_fuzz_corpus.py FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
