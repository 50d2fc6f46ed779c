#!/usr/bin/env python3
"""Draws the Sondril splash picture, examples/sondril-color.png (240 x 320).

Drivers draw the picture from its top-left corner without scaling, so the
top-left 128 x 64 pixels hold a complete logo on their own (a sound-wave mark
above the word "Sondril"); bright colours on a dark ground keep it legible on
a 1-bit panel, where a pixel lights when its red, green and blue add up to
more than 384. The rest of the picture is for 240 x 320 colour panels.

Only the Python standard library is used; shapes are signed distance fields,
anti-aliased by 4 x 4 supersampling.

    python3 examples/make-splash.py [output.png]
"""
import math
import struct
import sys
import zlib

W, H = 240, 320
SS = 4  # samples per pixel on each axis

BG_TOP = (10, 14, 32)
BG_BOTTOM = (22, 26, 58)
WHITE = (255, 255, 255)
# Bright enough for the 1-bit threshold (sum > 384), cyan through orange.
RAMP = [(0, 215, 255), (110, 240, 150), (255, 210, 40), (255, 150, 60)]


def ramp(t):
    t = min(max(t, 0.0), 1.0) * (len(RAMP) - 1)
    i = min(int(t), len(RAMP) - 2)
    f = t - i
    a, b = RAMP[i], RAMP[i + 1]
    return tuple(round(a[k] + (b[k] - a[k]) * f) for k in range(3))


# Picture as rows of [r, g, b] floats.
pix = []
for y in range(H):
    t = y / (H - 1)
    c = [BG_TOP[k] + (BG_BOTTOM[k] - BG_TOP[k]) * t for k in range(3)]
    pix.append([list(c) for _ in range(W)])


def paint(sdf, bbox, colour):
    """Composites colour where sdf(x, y) < 0, within bbox (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = bbox
    x0, y0 = max(int(math.floor(x0)) - 1, 0), max(int(math.floor(y0)) - 1, 0)
    x1, y1 = min(int(math.ceil(x1)) + 1, W), min(int(math.ceil(y1)) + 1, H)
    for py in range(y0, y1):
        row = pix[py]
        for px in range(x0, x1):
            n = 0
            for sy in range(SS):
                for sx in range(SS):
                    if sdf(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS) < 0:
                        n += 1
            if n:
                a = n / (SS * SS)
                c = colour(px, py) if callable(colour) else colour
                p = row[px]
                for k in range(3):
                    p[k] = p[k] * (1 - a) + c[k] * a


def segment(ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def f(x, y):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - half

    return f, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half)


def arc(cx, cy, r, a0, a1, half):
    """Arc of radius r from angle a0 to a1 (degrees, y down, a0 < a1), round caps."""
    a0r, a1r = math.radians(a0), math.radians(a1)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0r, a1r)]

    def f(x, y):
        ang = math.degrees(math.atan2(y - cy, x - cx))
        while ang < a0:
            ang += 360
        if ang <= a1:
            return abs(math.hypot(x - cx, y - cy) - r) - half
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - half

    return f, (cx - r - half, cy - r - half, cx + r + half, cy + r + half)


def disc(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def union(*shapes):
    fs = [s[0] for s in shapes]
    bb = (min(s[1][0] for s in shapes), min(s[1][1] for s in shapes),
          max(s[1][2] for s in shapes), max(s[1][3] for s in shapes))
    return (lambda x, y: min(f(x, y) for f in fs)), bb


# The word, in a unit box: cap height 1, x-height 0.62, stroke 0.16.
HALF = 0.08
XTOP = 0.38 + HALF  # centre line of the x-height top stroke
BASE = 1 - HALF


def glyphs(ox, oy, s):
    """Shapes of "Sondril" at (ox, oy) with cap height s; returns (shapes, width)."""
    h = HALF * s
    out = []
    x = ox

    def P(u, v):
        return x + u * s, oy + v * s

    def seg(u0, v0, u1, v1):
        a, b = P(u0, v0), P(u1, v1)
        out.append(segment(a[0], a[1], b[0], b[1], h))

    def arc_(u, v, r, a0, a1):
        c = P(u, v)
        out.append(arc(c[0], c[1], r * s, a0, a1, h))

    gap = 0.07
    # S: two bowls meeting in the middle.
    arc_(0.31, 0.29, 0.21, 90, 330)
    arc_(0.31, 0.71, 0.21, -90, 150)
    x += (0.62 + gap) * s
    # o
    arc_(0.31, 0.69, 0.23, 0, 360)
    x += (0.62 + gap) * s
    # n
    seg(0.08, XTOP, 0.08, BASE)
    arc_(0.29, 0.67, 0.21, 180, 360)
    seg(0.50, 0.67, 0.50, BASE)
    x += (0.58 + gap) * s
    # d
    arc_(0.31, 0.69, 0.23, 0, 360)
    seg(0.54, HALF, 0.54, BASE)
    x += (0.62 + gap) * s
    # r
    seg(0.08, XTOP, 0.08, BASE)
    arc_(0.31, 0.69, 0.23, 190, 300)
    x += (0.44 + gap) * s
    # i
    seg(0.08, XTOP, 0.08, BASE)
    c = P(0.08, 0.16)
    out.append(disc(c[0], c[1], 0.095 * s))
    x += (0.16 + gap) * s
    # l
    seg(0.08, HALF, 0.08, BASE)
    x += 0.16 * s
    return out, x - ox


def word(ox, oy, s, colour):
    shapes, _ = glyphs(ox, oy, s)
    paint(*union(*shapes), colour)


def word_width(s):
    return glyphs(0, 0, s)[1]


# --- The 128 x 64 logo -------------------------------------------------------
LEVELS = [0.30, 0.55, 0.85, 0.60, 1.00, 0.72, 0.45, 0.90, 0.62, 0.38, 0.75, 0.50, 0.28]
BAR_W, BAR_GAP = 5, 3
bars_w = len(LEVELS) * (BAR_W + BAR_GAP) - BAR_GAP
bx0 = (128 - bars_w) / 2
for i, lv in enumerate(LEVELS):
    cx = bx0 + i * (BAR_W + BAR_GAP) + BAR_W / 2
    hh = 2.5 + 7.5 * lv
    paint(*segment(cx, 14 - hh, cx, 14 + hh, BAR_W / 2), ramp(i / (len(LEVELS) - 1)))

S_LOGO = 29.0
ww = word_width(S_LOGO)
word((128 - ww) / 2, 31, S_LOGO, WHITE)

# --- The rest, for colour panels ---------------------------------------------
# The wave continues along the top band, fading out.
for i in range(11):
    lv = LEVELS[(i * 5 + 3) % len(LEVELS)] * (1 - i / 12)
    cx = 128 + 4 + i * (BAR_W + BAR_GAP) + BAR_W / 2
    hh = 2.5 + 7.5 * lv
    c = ramp(1 - i / 10)
    fade = 0.35 + 0.5 * (1 - i / 10)
    paint(*segment(cx, 14 - hh, cx, 14 + hh, BAR_W / 2), tuple(round(v * fade) for v in c))
paint(*segment(4, 69, W - 4, 69, 0.75), (60, 70, 120))

# A speaker sending out sound waves.
CX, CY = 120, 172
paint(*disc(CX, CY, 15), WHITE)
for k, r in enumerate((34, 56, 78)):
    col = ramp(k / 2)
    paint(*arc(CX, CY, r, -42, 42, 5), col)
    paint(*arc(CX, CY, r, 138, 222, 5), col)

# A spectrum along the bottom.
N = 28
for i in range(N):
    lv = 0.25 + 0.75 * abs(math.sin(i * 0.55) * math.cos(i * 0.21))
    cx = 8 + i * ((W - 16) / (N - 1))
    top = 300 - 34 * lv
    paint(*segment(cx, top, cx, 300, 2.6), ramp(i / (N - 1)))


def write_png(path):
    raw = bytearray()
    for row in pix:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((int(round(r)), int(round(g)), int(round(b))))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "examples/sondril-color.png")
