"""Decodes the PNG and GIF files the runner writes, independently of it,
and prints what the tests compare.

png FILE X,Y ...   -> "w h bitdepth colourtype" then "r g b a" per point
gif FILE X,Y ...   -> "GIF89a w h bg frames", then per frame
                      "frame loop=L delay=D" and "index r g b" per point
"""
import struct
import sys
import zlib


def png(path, points):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour, _, _, interlace = ihdr
    assert depth == 8 and colour == 6 and interlace == 0
    raw = zlib.decompress(idat)
    stride, bpp = w * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append(line)
        prev = line
    print(w, h, depth, colour)
    for x, y in points:
        print(*rows[y][x * 4:x * 4 + 4])


def lzw(data, min_size, count):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, size, table, prev = [], min_size + 1, None, None
    bits, nbits, pos = 0, 0, 0

    def reset():
        return [[i] for i in range(clear)] + [[], []]

    table = reset()
    while len(out) < count:
        while nbits < size and pos < len(data):
            bits |= data[pos] << nbits
            nbits += 8
            pos += 1
        if nbits < size:
            break
        code = bits & ((1 << size) - 1)
        bits >>= size
        nbits -= size
        if code == clear:
            table, size, prev = reset(), min_size + 1, None
            continue
        if code == end:
            break
        if code < len(table):
            entry = table[code]
            if prev is not None:
                table.append(prev + entry[:1])
        else:
            entry = prev + prev[:1]
            table.append(entry)
        out.extend(entry)
        prev = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return out


def gif(path, points):
    d = open(path, "rb").read()
    sig = d[:6].decode()
    w, h, packed, bg, _ = struct.unpack("<HHBBB", d[6:13])
    pos = 13
    global_table = None
    if packed & 0x80:
        n = 2 << (packed & 7)
        global_table = d[pos:pos + 3 * n]
        pos += 3 * n
    frames, loop, delay = [], 0, -1
    while pos < len(d):
        b = d[pos]
        pos += 1
        if b == 0x3B:
            break
        if b == 0x21:
            label = d[pos]
            pos += 1
            blocks = []
            while d[pos]:
                blocks.append(d[pos + 1:pos + 1 + d[pos]])
                pos += 1 + d[pos]
            pos += 1
            if label == 0xFF and blocks and blocks[0] == b"NETSCAPE2.0":
                loop = 1 if len(blocks) > 1 and blocks[1] == b"\x01\x00\x00" else 0
            if label == 0xF9:
                delay = struct.unpack("<H", blocks[0][1:3])[0]
            continue
        assert b == 0x2C, "unexpected block %x" % b
        _, _, fw, fh, fp = struct.unpack("<HHHHB", d[pos:pos + 9])
        pos += 9
        table = global_table
        if fp & 0x80:
            n = 2 << (fp & 7)
            table = d[pos:pos + 3 * n]
            pos += 3 * n
        min_size = d[pos]
        pos += 1
        data = b""
        while d[pos]:
            data += d[pos + 1:pos + 1 + d[pos]]
            pos += 1 + d[pos]
        pos += 1
        frames.append((loop, delay, fw, lzw(data, min_size, fw * fh), table))
        loop, delay = 0, -1
    print(sig, w, h, bg, len(frames))
    for loop, delay, fw, pixels, table in frames:
        print("frame loop=%d delay=%d" % (loop, delay))
        for x, y in points:
            i = pixels[y * fw + x]
            print(i, *table[3 * i:3 * i + 3])


if __name__ == "__main__":
    pts = [tuple(int(v) for v in p.split(",")) for p in sys.argv[3:]]
    {"png": png, "gif": gif}[sys.argv[1]](sys.argv[2], pts)
