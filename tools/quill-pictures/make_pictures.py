#!/usr/bin/env python3
"""Draws the 36 pictures that "quill restore" shows: N.jpg for N = 0..35.

Every picture is painted here from a few numbers (skies, seas, hills, towns at night,
moons and auroras), written as PPM and turned into JPEG with ImageMagick's convert.
The same numbers always give the same pictures.

usage: make_pictures.py OUT_DIR [--count N] [--size WxH]
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


PALETTES = [
    # sky top, sky horizon, sea/ground, silhouette, light
    ((12, 16, 60), (250, 120, 60), (30, 40, 90), (20, 10, 30), (255, 220, 150)),     # sunset
    ((2, 4, 20), (30, 40, 110), (10, 14, 40), (6, 6, 14), (240, 240, 255)),         # night
    ((70, 140, 230), (200, 230, 255), (40, 110, 160), (40, 70, 50), (255, 255, 230)),  # day
    ((40, 10, 60), (230, 80, 140), (60, 20, 70), (25, 5, 30), (255, 200, 220)),     # dusk
    ((5, 20, 30), (20, 120, 110), (5, 40, 50), (3, 12, 16), (120, 255, 200)),       # aurora
    ((60, 30, 10), (250, 190, 90), (120, 70, 30), (50, 25, 10), (255, 240, 200)),   # desert
]


class Picture:
    def __init__(self, width, height, seed):
        self.w, self.h = width, height
        self.rng = random.Random(seed)
        self.pixels = [[(0.0, 0.0, 0.0)] * width for _ in range(height)]

    def sky(self, top, horizon, horizon_y):
        for y in range(self.h):
            t = min(y / max(horizon_y, 1), 1.0) ** 1.6
            row = mix(top, horizon, t)
            self.pixels[y] = [row] * self.w

    def stars(self, count, below):
        for _ in range(count):
            x, y = self.rng.randrange(self.w), self.rng.randrange(max(below, 1))
            b = self.rng.uniform(120, 255)
            self.pixels[y][x] = (b, b, b * 0.95 + 12)

    def disc(self, cx, cy, radius, colour, glow):
        for y in range(max(0, int(cy - radius * 4)), min(self.h, int(cy + radius * 4))):
            row = list(self.pixels[y])
            for x in range(max(0, int(cx - radius * 4)), min(self.w, int(cx + radius * 4))):
                d = math.hypot(x - cx, y - cy)
                if d <= radius:
                    row[x] = colour
                else:
                    k = glow * math.exp(-(d - radius) / (radius * 0.8))
                    row[x] = mix(row[x], colour, min(k, 1.0))
            self.pixels[y] = row

    def aurora(self, colour, base_y):
        phase = self.rng.uniform(0, 6.28)
        for x in range(self.w):
            top = base_y + 18 * math.sin(x * 0.03 + phase) + 9 * math.sin(x * 0.011 + phase * 2)
            for y in range(max(0, int(top)), min(self.h, int(top + 60))):
                k = (1 - (y - top) / 60.0) * 0.55 * (0.6 + 0.4 * math.sin(x * 0.07 + phase))
                self.pixels[y][x] = mix(self.pixels[y][x], colour, max(k, 0))

    def sea(self, colour, light, horizon_y, sun_x):
        for y in range(horizon_y, self.h):
            depth = (y - horizon_y) / max(self.h - horizon_y, 1)
            row = []
            for x in range(self.w):
                wave = 0.5 + 0.5 * math.sin(x * 0.09 + y * 0.7 + math.sin(y * 0.31) * 3)
                base = mix(colour, (0, 0, 0), depth * 0.5)
                glint = math.exp(-abs(x - sun_x) / (12 + depth * 60)) * wave * (1 - depth * 0.6)
                row.append(mix(base, light, min(glint, 1.0)))
            self.pixels[y] = row

    def hills(self, colour, base_y, roughness, layers):
        for layer in range(layers):
            phase = self.rng.uniform(0, 100)
            shade = mix(colour, self.pixels[max(base_y - 30, 0)][0], 0.55 * (layers - 1 - layer) / max(layers, 1))
            level = base_y + layer * 14
            for x in range(self.w):
                top = level - roughness * (0.6 * math.sin(x * 0.013 + phase) + 0.3 * math.sin(x * 0.037 + phase * 1.7)
                                           + 0.1 * math.sin(x * 0.11 + phase * 0.3))
                for y in range(max(0, int(top)), self.h):
                    self.pixels[y][x] = shade

    def town(self, colour, light, ground_y):
        x = 0
        while x < self.w:
            width = self.rng.randrange(14, 40)
            height = self.rng.randrange(20, int(self.h * 0.55))
            top = ground_y - height
            for y in range(max(top, 0), self.h):
                for xx in range(x, min(x + width, self.w)):
                    self.pixels[y][xx] = colour
            for wy in range(top + 4, ground_y - 4, 7):
                for wx in range(x + 3, min(x + width - 3, self.w - 2), 6):
                    if self.rng.random() < 0.45:
                        warm = mix(light, (255, 170, 60), self.rng.random() * 0.6)
                        for dy in range(3):
                            for dx in range(2):
                                if 0 <= wy + dy < self.h:
                                    self.pixels[wy + dy][wx + dx] = warm
            x += width + self.rng.randrange(0, 5)

    def vignette(self):
        cx, cy = self.w / 2, self.h / 2
        norm = math.hypot(cx, cy)
        for y in range(self.h):
            row = self.pixels[y]
            self.pixels[y] = [mix(p, (0, 0, 0), 0.45 * (math.hypot(x - cx, y - cy) / norm) ** 2.2)
                              for x, p in enumerate(row)]

    def ppm(self):
        out = bytearray(b"P6\n%d %d\n255\n" % (self.w, self.h))
        for row in self.pixels:
            for r, g, b in row:
                out += bytes((clamp(r), clamp(g), clamp(b)))
        return bytes(out)


def count(text):
    """A whole number from 0 to 1000."""
    if not text.isdigit() or int(text) > 1000:
        raise argparse.ArgumentTypeError("%r is not a number from 0 to 1000" % text)
    return int(text)


def size(text):
    """WxH, each from 1 to 4096."""
    parts = text.split("x")
    if len(parts) != 2 or not all(p.isdigit() and 1 <= int(p) <= 4096 for p in parts):
        raise argparse.ArgumentTypeError("%r is not WxH with each from 1 to 4096" % text)
    return int(parts[0]), int(parts[1])


def paint(number, width, height):
    pic = Picture(width, height, 7919 * number + 17)
    top, horizon, ground, silhouette, light = PALETTES[number % len(PALETTES)]
    horizon_y = int(height * pic.rng.uniform(0.55, 0.72))
    pic.sky(top, horizon, horizon_y)
    kind = number // len(PALETTES)  # six scenes for each palette
    if number % len(PALETTES) in (1, 4):
        pic.stars(160, horizon_y)
    if number % len(PALETTES) == 4:
        pic.aurora(light, int(height * 0.15))
    sun_x = pic.rng.uniform(0.2, 0.8) * width
    pic.disc(sun_x, horizon_y - pic.rng.uniform(10, height * 0.35), pic.rng.uniform(8, 22), light, 0.7)
    if kind in (0, 3):
        pic.sea(ground, light, horizon_y, sun_x)
    elif kind in (1, 4):
        pic.hills(silhouette, horizon_y + 10, height * 0.18, 3)
    else:
        pic.town(silhouette, light, horizon_y + int(height * 0.2))
        if kind == 5:
            pic.sea(ground, light, horizon_y + int(height * 0.2), sun_x)
    pic.vignette()
    return pic.ppm()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=count, default=36)
    parser.add_argument("--size", type=size, default=(240, 180), help="WxH")
    args = parser.parse_args()
    width, height = args.size
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for number in range(args.count):
            source = os.path.join(scratch, "%d.ppm" % number)
            with open(source, "wb") as f:
                f.write(paint(number, width, height))
            target = os.path.join(args.out, "%d.jpg" % number)
            subprocess.run(["convert", source, "-strip", "-quality", "86", target], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
