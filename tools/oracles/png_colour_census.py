#!/usr/bin/python3
"""Counts the pixels of a PNG picture by colour, for the render tests of the
POV-Ray scenes (model/tests/test_model_exports.cpp):

    size <width> <height>
    coloured <n>   pixels whose channels differ by more than 60 (a hue)
    bright <n>     pixels with a channel above 60
    red <n>        pixels whose red is above 60 and twice green and blue
    blue <n>       pixels whose blue is above 60 and twice red and green

Plain Python (zlib): 8- and 16-bit grey, RGB, grey-alpha and RGBA images,
not interlaced, all five row filters."""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat = 8, b""
    width = height = depth = colour = interlace = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace:
        raise ValueError("interlaced PNG")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                line[x] = (line[x] + paeth(a, b, c)) & 255
        rows.append(line)
        prev = line
    step = depth // 8
    pixels = []
    for line in rows:
        for x in range(width):
            px = [line[(x * channels + k) * step] for k in range(channels)]
            if channels <= 2:
                px = [px[0]] * 3
            pixels.append(px[:3])
    return width, height, pixels


def main():
    width, height, pixels = read_png(sys.argv[1])
    coloured = [p for p in pixels if max(p) - min(p) > 60]
    bright = sum(1 for p in pixels if max(p) > 60)
    red = sum(1 for p in pixels if p[0] > 60 and p[0] > 2 * max(p[1], p[2]))
    blue = sum(1 for p in pixels if p[2] > 60 and p[2] > 2 * max(p[0], p[1]))
    print("size %d %d" % (width, height))
    print("coloured %d" % len(coloured))
    print("bright %d" % bright)
    print("red %d" % red)
    print("blue %d" % blue)


if __name__ == "__main__":
    main()
