#!/usr/bin/env python3
"""Writes a tiny TrueType font (a few glyphs: a triangle, a square with a hole,
a curved ring and a composite) used as a fuzzing seed: python3 makeTinyFont.py OUT"""
import struct
import sys


def simple_glyph(contours):
    """contours: lists of (x, y, on_curve) points"""
    pts = [p for c in contours for p in c]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes(1 if p[2] else 0 for p in pts)
    px = py = 0
    for p in pts:
        out += struct.pack(">h", p[0] - px)
        px = p[0]
    for p in pts:
        out += struct.pack(">h", p[1] - py)
        py = p[1]
    return out


def composite_glyph(component, dx, dy, bbox):
    # ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES
    return struct.pack(">hhhhh", -1, *bbox) + struct.pack(">HHhh", 0x0003, component, dx, dy)


glyphs = [
    b"",  # .notdef: empty
    simple_glyph([[(50, 0, 1), (650, 0, 1), (350, 700, 1)]]),
    simple_glyph([[(80, 0, 1), (80, 720, 1), (520, 720, 1), (520, 0, 1)],
                  [(180, 100, 1), (420, 100, 1), (420, 620, 1), (180, 620, 1)]]),
    simple_glyph([[(300, 0, 1), (550, 0, 0), (550, 250, 1), (550, 500, 0), (300, 500, 1),
                   (50, 500, 0), (50, 250, 1), (50, 0, 0)]]),
    composite_glyph(1, 100, -200, (150, -200, 750, 500)),
]
cmap_chars = {ord("A"): 1, ord("b"): 2, ord("o"): 3, ord("g"): 4, 233: 1}

glyf = b""
loca = []
for g in glyphs:
    loca.append(len(glyf) // 2)
    glyf += g + (b"\0" if len(g) % 2 else b"")
loca.append(len(glyf) // 2)
loca_t = b"".join(struct.pack(">H", o) for o in loca)

n = len(glyphs)
head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000,
                   0, 0, 0, -200, 750, 720, 0, 8, 2, 0, 0)
hhea = struct.pack(">IhhhHhhhhhh4hhH", 0x00010000, 800, -200, 90, 700, 50, 50, 650, 1, 0, 0,
                   0, 0, 0, 0, 0, n)
maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, n, 8, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 1, 1)
hmtx = b"".join(struct.pack(">Hh", 700, 50) for _ in glyphs)

codes = sorted(cmap_chars)
seg_end = codes + [0xFFFF]
seg_start = codes + [0xFFFF]
seg_delta = [(cmap_chars[c] - c) & 0xFFFF for c in codes] + [1]
segs = len(seg_end)
sub = struct.pack(">HHHHHHH", 4, 0, 0, segs * 2, 2, 0, 0)
sub += b"".join(struct.pack(">H", e) for e in seg_end) + b"\0\0"
sub += b"".join(struct.pack(">H", s) for s in seg_start)
sub += b"".join(struct.pack(">H", d) for d in seg_delta)
sub += b"\0\0" * segs
sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub

tables = {b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
          b"loca": loca_t, b"maxp": maxp}
tags = sorted(tables)
out = struct.pack(">IHHHH", 0x00010000, len(tags), 64, 2, len(tags) * 16 - 64)
offset = 12 + 16 * len(tags)
body = b""
for t in tags:
    data = tables[t]
    out += t + struct.pack(">III", 0, offset + len(body), len(data))
    body += data + b"\0" * (-len(data) % 4)
with open(sys.argv[1], "wb") as f:
    f.write(out + body)
