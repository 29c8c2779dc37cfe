#!/usr/bin/env python3
"""Draws the program's 256x256 RGBA window icon: concentric rings of the accent green and a
warm centre on a transparent disc, written as a PNG with only the standard library."""
import math
import struct
import sys
import zlib

SIZE = 256


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy) / (SIZE / 2)
    if r > 1.0:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, (1.0 - r) * SIZE / 3))  # soft outer edge
    angle = math.atan2(dy, dx)
    ring = 0.5 + 0.5 * math.cos(r * math.pi * 9 - angle)
    base = (18, 20, 26)
    green = (64, 200, 140)
    warm = (255, 170, 80)
    t = max(0.0, 1.0 - r * 2.2)
    col = [b + (g - b) * ring * (1 - t) + (w - b) * t for b, g, w in zip(base, green, warm)]
    return tuple(int(max(0, min(255, round(c)))) for c in col) + (int(round(255 * edge)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
