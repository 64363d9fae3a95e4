#!/usr/bin/env python3
"""Draws the program's icon as an .ico: a 32 x 32 image in 256 colours, and
16, 48 and 256 px images in 32-bit colour (the 256 px one as PNG, as the
system expects for that size).

A blue film frame with sprocket holes and an orange "play" triangle, on a
transparent background. Drawn by code so the repository holds no binary.

  usage: make_icon.py OUTPUT.ico
"""

import struct
import sys
import zlib

PALETTE_SIZE = 32  # the 256-colour image keeps its hand-placed pixels
TRUE_COLOUR_SIZES = (16, 48, 256)

# Palette index -> (red, green, blue); the other entries of the 256 stay black.
TRANSPARENT = 0
PALETTE = {
    0: (0, 0, 0),
    1: (20, 52, 112),     # frame edge
    2: (38, 92, 178),     # frame
    3: (232, 240, 252),   # sprocket holes
    4: (245, 140, 30),    # play triangle
    5: (255, 196, 90),    # triangle highlight
    6: (12, 28, 64),      # screen
}


def pixel(x, y):
    """Palette index of pixel (x, y) of the 32 px grid, y = 0 at the top."""
    if not (2 <= x <= 29 and 4 <= y <= 27):
        return TRANSPARENT
    if x in (2, 29) or y in (4, 27):
        return 1
    # Sprocket rows along the top and bottom of the frame.
    if y in (6, 7) or y in (24, 25):
        return 3 if (x - 4) % 4 in (0, 1) and 4 <= x <= 27 else 2
    if y in (5, 8, 23, 26):
        return 2
    # The screen, with the triangle pointing right.
    if 4 <= x <= 27 and 10 <= y <= 21:
        half = (x - 11) / 2.0
        if 11 <= x <= 22 and abs(y - 15.5) <= 6 - half:
            return 5 if abs(y - 15.5) <= 1 and x <= 15 else 4
        return 6
    return 2


def shape_at(u, v):
    """Palette index at point (u, v) of the 32 px grid: the pixels' own
    rectangles, with the triangle drawn from its edges rather than its
    steps, so that large images get straight sides."""
    index = pixel(int(u), int(v))
    if index not in (4, 5, 6):
        return index
    x = u - 0.5
    y = v - 0.5
    if x >= 10.5 and abs(y - 15.5) <= 6.5 - (x - 10.5) / 2.0:
        return 5 if abs(y - 15.5) <= 1.5 and x <= 15.5 else 4
    return 6


def pixel_at(size, x, y):
    """Colour (r, g, b, a) of pixel (x, y) of a `size` px image: the 32 px
    picture sampled 4 x 4 times per pixel and averaged, so the larger and
    smaller images keep its shapes with smooth edges."""
    samples = 4
    totals = [0, 0, 0, 0]
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) * PALETTE_SIZE / size
            v = (y + (sy + 0.5) / samples) * PALETTE_SIZE / size
            index = shape_at(u, v)
            if index == TRANSPARENT:
                continue
            r, g, b = PALETTE[index]
            totals[0] += r
            totals[1] += g
            totals[2] += b
            totals[3] += 1
    covered = totals[3]
    if covered == 0:
        return (0, 0, 0, 0)
    return (totals[0] // covered, totals[1] // covered, totals[2] // covered,
            255 * covered // (samples * samples))


def palette_image():
    rows_xor = []
    rows_and = []
    size = PALETTE_SIZE
    # A DIB is stored bottom-up.
    for y in reversed(range(size)):
        indices = [pixel(x, y) for x in range(size)]
        rows_xor.append(bytes(indices))
        mask_bits = 0
        for x, index in enumerate(indices):
            if index == TRANSPARENT:
                mask_bits |= 1 << (size - 1 - x)
        rows_and.append(struct.pack(">I", mask_bits))  # 32 bits, no padding
    palette = b"".join(
        bytes((b, g, r, 0)) for r, g, b in
        (PALETTE.get(i, (0, 0, 0)) for i in range(256)))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0,
                         0, 0, 0, 256, 0)
    return header + palette + b"".join(rows_xor) + b"".join(rows_and), 8


def and_mask(size, pixels):
    """The 1-bit mask, rows padded to 32 bits, bottom-up."""
    stride = (size + 31) // 32 * 4
    rows = []
    for y in reversed(range(size)):
        bits = bytearray(stride)
        for x in range(size):
            if pixels[y][x][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    return b"".join(rows)


def bgra_image(size):
    pixels = [[pixel_at(size, x, y) for x in range(size)] for y in range(size)]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         0, 0, 0, 0, 0)
    body = b"".join(
        bytes((b, g, r, a)) for y in reversed(range(size))
        for r, g, b, a in pixels[y])
    return header + body + and_mask(size, pixels), 32


def png_image(size):
    pixels = [[pixel_at(size, x, y) for x in range(size)] for y in range(size)]
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    return png, 32


def icon_bytes():
    images = [(16, bgra_image(16)), (PALETTE_SIZE, palette_image()),
              (48, bgra_image(48)), (256, png_image(256))]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, (image, bits) in images:
        colours = 0  # 0 means 256 or more
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colours,
                               0, 1, bits, len(image), offset + len(data))
        data += image
    return directory + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
