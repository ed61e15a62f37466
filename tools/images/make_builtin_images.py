#!/usr/bin/env python3
"""Writes the runner's built-in image block (src/Run/BuiltinImages.bin).

Layout: i32 count, then (i32 size, i32 offset) per image, data from offset 256.
Raw images are "RAW ", u32 width, u32 height, u32 0, then RGBA bytes; the rest
are PNG files. Every picture is drawn here from simple formulas.
"""
import math
import struct
import sys
import zlib

S = 64


def raw(width, height, pixel):
    out = bytearray(b"RAW " + struct.pack("<III", width, height, 0))
    for y in range(height):
        for x in range(width):
            out += bytes(pixel(x, y))
    return bytes(out)


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def white(a):
    a = max(0, min(255, int(round(a))))
    return (255, 255, 255, a)


def centred(x, y):
    return x + 0.5 - S / 2, y + 0.5 - S / 2


def clamp01(v):
    return max(0.0, min(1.0, v))


def shape(n):
    """Alpha of particle shape n (pixel, disk, square, line, star, circle, ring,
    sphere, flare, spark, explosion, cloud, smoke, snow), centred on pixel
    (32, 32) and drawn to the bounding boxes and radial alpha profiles that
    the particle drawing expects (distances in pixels)."""
    def f(x, y):
        dx, dy = x - S / 2, y - S / 2
        r = math.hypot(dx, dy)
        ang = math.atan2(dy, dx)
        if n == 0:  # pixel: a small soft dot, 5 x 5
            return white(134 * clamp01(1 - r / 3.5) if abs(dx) <= 2 and abs(dy) <= 2 else 0)
        if n == 1:  # disk, its edge smoothed over two pixels
            return white(255 * clamp01((28.8 - r) / 2))
        if n == 2:  # square
            return white(255 * clamp01(28.6 - max(abs(dx), abs(dy))))
        if n == 3:  # line: a horizontal bar fading above and below
            return white(255 * clamp01(1 - abs(dy) / 5.5) * clamp01((28.5 - abs(dx)) / 2))
        if n == 4:  # star: five soft points
            edge = 14 + 14 * max(0.0, math.cos(5 * ang + math.pi / 2)) ** 2
            return white(175 * clamp01((edge - r) / 6))
        if n == 5:  # circle: a thin outline
            return white(255 * clamp01(1 - abs(r - 25.5) / 2.6))
        if n == 6:  # ring: a band, soft inside and sharper outside
            width = 9 if r < 23 else 5.5
            return white(230 * clamp01(1 - abs(r - 23) / width))
        if n == 7:  # sphere: bright centre fading out
            return white(238 * clamp01(1 - r / 31) ** 1.1)
        if n == 8:  # flare: a sharp glow over the whole image
            return white(255 / (1 + (r / 8.5) ** 2) * clamp01((32 - r) / 8 + 0.05))
        if n == 9:  # spark: a soft core and four thin rays
            core = math.exp(-((r / 7.5) ** 2))
            # Rays of unequal lengths: left, right, up, down.
            reach = (29 if dx < 0 else 24) if abs(dx) >= abs(dy) else (30 if dy < 0 else 26)
            rays = clamp01(1 - min(abs(dx), abs(dy)) / 1.5) * clamp01(1 - r / reach)
            return white(255 * max(core, rays))
        if n == 10:  # explosion: a ragged blob, densest a little out from the centre
            rag = 1 + 0.15 * math.sin(7 * ang) * math.cos(3 * ang)
            return white(200 * rag * clamp01(1 - ((r - 9) / 23) ** 2))
        if n == 11:  # cloud: a faint lumpy blob
            lump = 1 + 0.2 * math.sin(5 * ang)
            return white(38 * lump * clamp01(1 - ((r - 8) / 26) ** 2))
        if n == 12:  # smoke: a soft blob
            return white(205 * clamp01(1 - (r / 34) ** 2) ** 1.2)
        # snow: a flake, six arms out of a solid middle
        edge = 17.5 + 10 * abs(math.sin(3 * ang)) ** 4
        return white(255 * clamp01(edge - r))
    return f


# The debug overlay's glyph sheet, 256 x 128: glyphs of fixed size in rows,
# each row (first code, count, left, top, stride, width, height). The overlay
# (src/Debug/Debug_Overlay.cpp) keeps the same rows as its glyph table. Each
# glyph is a 3 x 5 dot pattern scaled to its box, white on clear; lower case
# takes the capital's pattern in a narrower box.
GLYPH_ROWS = [
    (33, 15, 0, 2, 12, 11, 13),    # ! to /
    (48, 16, 0, 17, 12, 11, 13),   # 0 to ?
    (64, 1, 0, 32, 0, 13, 13),     # @
    (65, 20, 14, 32, 12, 11, 13),  # A to T
    (85, 11, 0, 47, 12, 11, 13),   # U to _
    (96, 1, 0, 65, 0, 9, 14),      # `
    (97, 24, 11, 65, 10, 9, 14),   # a to x
    (121, 7, 0, 81, 10, 9, 14),    # y to 127
    (128, 9, 0, 97, 12, 11, 13),   # 128 to 136
]

GLYPHS = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111", "3": "111001111001111",
    "4": "101101111001001", "5": "111100111001111", "6": "111100111101111", "7": "111001010010010",
    "8": "111101111101111", "9": "111101111001111", "A": "010101111101101", "B": "110101110101110",
    "C": "011100100100011", "D": "110101101101110", "E": "111100110100111", "F": "111100110100100",
    "G": "011100101101011", "H": "101101111101101", "I": "111010010010111", "J": "001001001101010",
    "K": "101101110101101", "L": "100100100100111", "M": "101111111101101", "N": "110101101101101",
    "O": "010101101101010", "P": "110101110100100", "Q": "010101101110011", "R": "110101110101101",
    "S": "011100010001110", "T": "111010010010010", "U": "101101101101111", "V": "101101101101010",
    "W": "101101111111101", "X": "101101010101101", "Y": "101101010010010", "Z": "111001010100111",
    ".": "000000000000010", ",": "000000000010100", ":": "000010000010000", ";": "000010000010100",
    "-": "000000111000000", "+": "000010111010000", "=": "000111000111000", "_": "000000000000111",
    "/": "001001010100100", "\\": "100100010001001", "(": "010100100100010", ")": "010001001001010",
    "[": "110100100100110", "]": "011001001001011", "!": "010010010000010", "?": "111001010000010",
    "%": "101001010100101", "*": "000101010101000", "#": "101111101111101", "'": "010010000000000",
    "\"": "101101000000000", "<": "001010100010001", ">": "100010001010100", "|": "010010010010010",
    "@": "111101111100011", "&": "010101010101011", "$": "011110010011110", "^": "010101000000000",
    "`": "100010000000000", "{": "011010110010011", "}": "110010011010110", "~": "000011110000000",
}
BLOCK = "111111111111111"


def glyph_boxes():
    boxes = {}
    for first, count, left, top, stride, width, height in GLYPH_ROWS:
        for i in range(count):
            boxes[first + i] = (left + i * stride, top, width, height)
    return boxes


def make_glyph_sheet():
    pixels = [[(255, 255, 255, 0)] * 256 for _ in range(128)]
    for code, (left, top, width, height) in glyph_boxes().items():
        ch = chr(code)
        pattern = BLOCK if code >= 127 else GLYPHS.get(ch) or GLYPHS.get(ch.upper())
        if not pattern:
            continue
        dw, dh = (width - 2) // 3, (height - 3) // 5
        ox, oy = 1 + (width - 2 - 3 * dw) // 2, 1 + (height - 3 - 5 * dh)
        for gy in range(5 * dh):
            for gx in range(3 * dw):
                if pattern[(gy // dh) * 3 + gx // dw] == "1":
                    pixels[top + oy + gy][left + ox + gx] = (255, 255, 255, 255)
    return lambda x, y: pixels[y][x]


def soft_particle(x, y):
    dx, dy = centred(x, y)
    r = math.hypot(dx, dy) / (S / 2)
    return white(255 * max(0.0, 1 - r * r))


def backdrop(x, y):
    v = 16 + (y * 32) // 1080
    return (v, v, v + 8, 255)


def main():
    images = [raw(S, S, lambda x, y: white(255 if (x // 8 + y // 8) % 2 == 0 else 96))]
    images += [raw(S, S, shape(n)) for n in range(14)]
    images.append(raw(256, 128, make_glyph_sheet()))
    images.append(png(S, S, soft_particle))
    images.append(png(1920, 1080, backdrop))
    assert len(images) == 18
    header = bytearray(struct.pack("<i", len(images)))
    offset = 256
    for img in images:
        header += struct.pack("<ii", len(img), offset)
        offset += (len(img) + 3) & ~3
    header += b"\0" * (256 - len(header))
    block = bytearray(header)
    for img in images:
        block += img + b"\0" * (((len(img) + 3) & ~3) - len(img))
    with open(sys.argv[1], "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
