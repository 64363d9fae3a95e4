#!/usr/bin/env python3
"""Draws the program's icon: one 32 x 32 image in 256 colours, as an .ico.

A blue film frame with sprocket holes and an orange "play" triangle, on a
transparent background. Drawn by code so the repository holds no binary.

  usage: make_icon.py OUTPUT.ico
"""

import struct
import sys

SIZE = 32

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
    """Palette index of pixel (x, y), y = 0 at the top."""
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


def icon_bytes():
    rows_xor = []
    rows_and = []
    # A DIB is stored bottom-up.
    for y in reversed(range(SIZE)):
        indices = [pixel(x, y) for x in range(SIZE)]
        rows_xor.append(bytes(indices))
        mask_bits = 0
        for x, index in enumerate(indices):
            if index == TRANSPARENT:
                mask_bits |= 1 << (SIZE - 1 - x)
        rows_and.append(struct.pack(">I", mask_bits))  # 32 bits, no padding
    palette = b"".join(
        bytes((b, g, r, 0)) for r, g, b in
        (PALETTE.get(i, (0, 0, 0)) for i in range(256)))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0,
                         0, 0, 0, 256, 0)
    image = header + palette + b"".join(rows_xor) + b"".join(rows_and)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image),
                        6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
