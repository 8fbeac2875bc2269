#!/usr/bin/env python3
"""Paints the 36 pictures that "quill restore" shows: N.jpg for N = 0..35.

Each picture is a scene of its own from the show's text and its picture
sources: an eye kept open, a seer's glass, the city throwing pictures against
the dark, sparks, a drum, a light going out, a torn sign, a pulse, a fire kept
burning, lighthouses, seas, auroras, dunes, fireworks. Every scene is a few
layers of ImageMagick drawing (gradients, shapes, blurred glows) composed by
one convert call; the same seed always gives the same pictures.

usage: make_pictures.py OUT_DIR [--count N] [--size WxH]
"""
import argparse
import concurrent.futures
import math
import os
import random
import subprocess
import sys

W, H = 320, 240
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def rgb(c, a=None):
    if a is None:
        return "#%02x%02x%02x" % c
    return "rgba(%d,%d,%d,%.3f)" % (c[0], c[1], c[2], a)


def pts(points):
    return " ".join("%.1f,%.1f" % p for p in points)


class Scene:
    """One convert command: a ground, then layers composed over it."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.args = []

    def ground(self, top, bottom, angle=None, radial=False):
        if angle is not None:
            self.args += ["-define", "gradient:angle=%d" % angle]
        kind = "radial-gradient" if radial else "gradient"
        self.args += ["-size", "%dx%d" % (W, H), "%s:%s-%s" % (kind, rgb(top), rgb(bottom))]
        if angle is not None:
            self.args += ["+define", "gradient:angle"]

    def layer(self, mvg, blur=0.0, compose="over"):
        self.args += ["(", "-size", "%dx%d" % (W, H), "xc:none", "-draw", " ".join(mvg)]
        if blur > 6:
            # Wide blurs at a quarter of the size: the same soft light for a fraction of the work.
            self.args += ["-resize", "25%", "-channel", "RGBA", "-blur", "0x%g" % (blur / 4.0), "+channel",
                          "-resize", "%dx%d!" % (W, H)]
        elif blur:
            self.args += ["-channel", "RGBA", "-blur", "0x%g" % blur, "+channel"]
        self.args += [")", "-compose", compose, "-composite"]

    def glow(self, mvg, blur):
        """The shapes blurred and added as light, then drawn sharp over it."""
        self.layer(mvg, blur, "screen")

    def finish(self, vignette=0.35):
        if vignette:
            # White in the middle, darker towards the corners (the gradient's rim lies just past them).
            edge = int(255 * (1 - vignette))
            self.args += ["(", "-size", "%dx%d" % (W * 1.42, W * 1.25), "radial-gradient:white-" + rgb((edge,) * 3),
                          "-gravity", "center", "-crop", "%dx%d+0+0" % (W, H), "+repage", "+gravity", ")",
                          "-compose", "multiply", "-composite"]
        return self.args

    # Small drawing helpers, each a list of MVG lines.
    @staticmethod
    def fill(c, a=None):
        return ["fill " + rgb(c, a), "stroke none"]

    @staticmethod
    def stroke(c, width, a=None):
        return ["fill none", "stroke " + rgb(c, a), "stroke-width %g" % width]

    @staticmethod
    def circle(x, y, r):
        return ["circle %.1f,%.1f %.1f,%.1f" % (x, y, x + r, y)]

    @staticmethod
    def ellipse(x, y, rx, ry, a0=0, a1=360):
        return ["ellipse %.1f,%.1f %.1f,%.1f %d,%d" % (x, y, rx, ry, a0, a1)]

    @staticmethod
    def rect(x0, y0, x1, y1):
        return ["rectangle %.1f,%.1f %.1f,%.1f" % (x0, y0, x1, y1)]

    @classmethod
    def spoke(cls, x, y, angle, r0, r1):
        c, s = math.cos(angle), math.sin(angle)
        return cls.line([(x + r0 * c, y + r0 * s), (x + r1 * c, y + r1 * s)])

    @staticmethod
    def poly(points):
        return ["polygon " + pts(points)]

    @staticmethod
    def line(points):
        # Open polylines and paths of this ImageMagick close or skew their strokes: segments.
        return ["line " + pts(points[i:i + 2]) for i in range(len(points) - 1)]

    def stars(self, count, bottom, colour=(255, 255, 240)):
        out = self.fill(colour)
        for _ in range(count):
            x, y = self.rng.uniform(0, W), self.rng.uniform(0, bottom)
            r = self.rng.choice((0.5, 0.6, 0.7, 0.9, 1.3))
            out += ["fill-opacity %.2f" % self.rng.uniform(0.4, 1.0)] + self.circle(x, y, r)
        return out + ["fill-opacity 1"]

    def ridge(self, base, rough, step=8, waves=(0.013, 0.037, 0.11)):
        phase = self.rng.uniform(0, 100)
        top = []
        for x in range(0, W + step, step):
            y = base - rough * (0.6 * math.sin(x * waves[0] + phase) + 0.3 * math.sin(x * waves[1] + phase * 1.7)
                                + 0.1 * math.sin(x * waves[2] + phase * 0.3))
            top.append((x, y))
        return self.poly(top + [(W, H), (0, H)])

    def skyline(self, ground_y, low, high, colour, lit, window=(255, 200, 110), chance=0.4):
        body, lights = self.fill(colour), self.fill(window)
        x = -4
        while x < W:
            w = self.rng.randrange(16, 42)
            top = ground_y - self.rng.randrange(low, high)
            body += self.rect(x, top, x + w, H)
            if self.rng.random() < 0.25:
                body += self.poly([(x + w * 0.3, top), (x + w * 0.5, top - 14), (x + w * 0.7, top)])
            if lit:
                for wy in range(top + 5, ground_y - 4, 7):
                    for wx in range(x + 3, x + w - 4, 6):
                        if self.rng.random() < chance:
                            lights += self.rect(wx, wy, wx + 2, wy + 3)
            x += w + self.rng.randrange(0, 4)
        return body, lights


# The scenes. Each takes a Scene and paints into it.

def open_eye(s):
    s.ground((230, 214, 190), (150, 120, 100), radial=True)
    s.layer(s.fill((250, 246, 240)) + s.poly(_lens(160, 120, 130, 62)))
    s.layer(s.fill((40, 110, 140)) + s.circle(160, 120, 50) + s.fill((20, 60, 90)) + s.circle(160, 120, 50 * 0.62)
            + s.fill((5, 5, 10)) + s.circle(160, 120, 22))
    rays = s.stroke((120, 190, 210), 1.2, 0.6)
    for i in range(40):
        a = i * math.tau / 40
        rays += s.spoke(160, 120, a, 24, 47)
    s.layer(rays)
    s.layer(s.fill((255, 255, 255)) + s.circle(176, 104, 8))
    lashes = s.stroke((30, 20, 20), 3)
    for i in range(13):
        t = i / 12.0
        x = 160 - 120 + 240 * t
        y = 120 - 62 * math.sin(math.pi * t) * 0.98
        lashes += s.line([(x, y), (x + (t - 0.5) * 30, y - 22 * math.sin(math.pi * t) - 4)])
    s.layer(lashes + s.stroke((60, 30, 30), 5) + s.line(_lens(160, 120, 130, 62)[:33]))


def _lens(cx, cy, half, bulge, n=32):
    top = [(cx - half + 2 * half * i / n, cy - bulge * math.sin(math.pi * i / n)) for i in range(n + 1)]
    bottom = [(cx + half - 2 * half * i / n, cy + bulge * 0.8 * math.sin(math.pi * i / n)) for i in range(n + 1)]
    return top + bottom


def seer_glass(s):
    s.ground((170, 110, 220), (25, 8, 40), radial=True)
    s.layer(s.stars(60, 240, (210, 180, 255)))
    s.glow(s.fill((150, 110, 255)) + s.circle(160, 110, 70), 22)
    s.layer(s.fill((90, 60, 200), 0.85) + s.circle(160, 110, 62))
    swirl = s.stroke((230, 210, 255), 2.5, 0.8)
    for k in range(3):
        turns = [(8 + 16 * t, t * 2.2 + k * 2.1) for t in [i / 10.0 for i in range(31)]]
        swirl += s.line([(160 + r * math.cos(a), 110 + r * math.sin(a)) for r, a in turns])
    s.layer(swirl, 1.0)
    s.layer(s.fill((255, 255, 255), 0.7) + s.ellipse(140, 84, 16, 9, 0, 360))
    s.layer(s.fill((60, 30, 20)) + s.poly([(112, 196), (208, 196), (190, 170), (130, 170)])
            + s.fill((110, 70, 30)) + s.rect(100, 196, 220, 206))


def city_throws_pictures(s):
    s.ground((5, 5, 15), (35, 25, 60))
    body, lights = s.skyline(230, 40, 130, (8, 8, 16), True)
    s.layer(body)
    s.layer(lights)
    # Pictures thrown against the night: tilted bright frames above the roofs.
    for i in range(5):
        x, y = 30 + i * 62 + s.rng.uniform(-8, 8), 40 + s.rng.uniform(-20, 30)
        a = s.rng.uniform(-0.4, 0.4)
        w, h = 46, 34
        corners = [(x + dx * math.cos(a) - dy * math.sin(a), y + dx * math.sin(a) + dy * math.cos(a))
                   for dx, dy in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2))]
        colour = s.rng.choice([(250, 200, 120), (130, 220, 255), (255, 140, 170), (200, 255, 160)])
        s.glow(s.fill(colour) + s.poly(corners), 8)
        s.layer(s.fill(colour) + s.poly(corners))


def projector_beam(s):
    s.ground((12, 10, 10), (30, 24, 20))
    s.layer(s.fill((255, 240, 200), 0.35) + s.poly([(30, 200), (40, 185), (300, 30), (300, 190)]), 6)
    s.glow(s.fill((255, 240, 200)) + s.rect(200, 30, 310, 190), 10)
    s.layer(s.fill((250, 236, 200)) + s.rect(206, 36, 304, 184))
    s.layer(s.fill((80, 140, 190)) + s.rect(206, 36, 304, 120) + s.fill((240, 170, 80)) + s.circle(270, 90, 14)
            + s.fill((40, 70, 50)) + s.ridge(140, 20, 6))
    s.layer(s.fill((12, 10, 10)) + s.rect(0, 0, 206, 240) + s.rect(304, 0, 320, 240) + s.rect(0, 0, 320, 36)
            + s.rect(0, 184, 320, 240))
    s.layer(s.fill((255, 240, 200), 0.3) + s.poly([(30, 200), (40, 185), (206, 36), (206, 184)]), 3)
    s.layer(s.fill((50, 45, 40)) + s.rect(10, 190, 60, 215) + s.circle(22, 184, 12) + s.circle(48, 184, 12))
    s.glow(s.fill((255, 250, 220)) + s.circle(58, 198, 5), 4)


def drum(s):
    s.ground((120, 20, 20), (30, 5, 5))
    s.glow(s.fill((255, 120, 60)) + s.ellipse(160, 110, 150, 70), 30)
    s.layer(s.fill((200, 30, 40)) + s.rect(70, 110, 250, 190) + s.ellipse(160, 190, 90, 22, 0, 180))
    rods = s.stroke((240, 220, 180), 3)
    for i in range(7):
        x = 78 + i * 27.4
        rods += s.line([(x, 112), (x, 200 - 12 * (1 - abs(i - 3) / 3.0))])
    s.layer(rods)
    s.layer(s.fill((245, 240, 225)) + s.ellipse(160, 110, 90, 22) + s.stroke((200, 190, 160), 4)
            + s.ellipse(160, 110, 90, 22))
    s.layer(s.stroke((90, 50, 20), 7) + s.line([(95, 30), (150, 104)]) + s.line([(250, 40), (175, 100)]))
    s.layer(s.stroke((255, 240, 200), 2, 0.8) + s.ellipse(160, 110, 70, 14, 200, 340)
            + s.ellipse(160, 110, 110, 32, 200, 340), 1.5)


def candle_burning(s):
    s.ground((10, 6, 2), (60, 30, 10), radial=True)
    s.glow(s.fill((255, 150, 40)) + s.circle(160, 80, 60), 40)
    s.layer(s.fill((235, 225, 200)) + s.rect(138, 110, 182, 240) + s.ellipse(160, 110, 22, 6))
    s.layer(s.fill((255, 255, 240), 0.6) + s.rect(140, 112, 150, 240), 2)
    s.layer(s.stroke((30, 20, 10), 2) + s.line([(160, 110), (160, 98)]))
    flame = [(160, 40), (172, 80), (170, 95), (160, 102), (150, 95), (148, 80)]
    s.glow(s.fill((255, 200, 80)) + s.poly(flame), 6)
    s.layer(s.fill((255, 250, 210)) + s.poly([(160, 58), (166, 84), (160, 98), (154, 84)]), 1.5)


def light_goes_out(s):
    s.ground((160, 168, 185), (60, 64, 80))
    s.layer(s.fill((235, 230, 220)) + s.rect(144, 130, 176, 240) + s.ellipse(160, 130, 16, 5))
    s.layer(s.stroke((20, 20, 20), 2) + s.line([(160, 130), (161, 120)]))
    s.glow(s.fill((255, 90, 30)) + s.circle(161, 119, 2.5), 3)
    smoke = []
    for k in range(3):
        smoke += s.stroke((200, 200, 210), 4 - k, 0.5 - k * 0.12)
        smoke += s.line([(161 + (18 * math.sin(t * 0.5 + k) + k * 4) * t / 10.0, 118 - t * 11) for t in range(11)])
    s.layer(smoke, 2.5)
    s.layer(s.fill((120, 130, 150), 0.25) + s.circle(190, 20, 40), 20)


def torn_sign(s):
    s.ground((150, 70, 50), (110, 50, 35))
    bricks = s.stroke((80, 40, 30), 2)
    for row in range(13):
        y = row * 19
        bricks += s.line([(0, y), (W, y)])
        for x in range((row % 2) * 20, W, 40):
            bricks += s.line([(x, y), (x, y + 19)])
    s.layer(bricks)
    colours = [(240, 200, 40), (40, 120, 200), (240, 240, 230), (220, 40, 60)]
    for i, c in enumerate(colours):
        x0, y0 = 40 + i * 18, 30 + i * 14
        x1, y1 = x0 + 170, y0 + 120
        edge = [(x0, y0), (x1, y0)]
        y = y0
        while y < y1:
            y += s.rng.uniform(6, 14)
            edge.append((x1 - s.rng.uniform(0, 40) * (i == 3), min(y, y1)))
        edge += [(x0 + s.rng.uniform(20, 70), y1), (x0, y1 - s.rng.uniform(10, 50))]
        s.layer(s.fill((0, 0, 0), 0.35) + s.poly([(x + 3, y + 3) for x, y in edge]), 2)
        s.layer(s.fill(c) + s.poly(edge))
    s.layer(s.fill((30, 30, 30)) + ["font '%s'" % FONT, "font-size 40", "text 104,140 'NIGHT'"])
    tear = [(190, 40)]
    for k in range(14):
        tear.append((190 + s.rng.uniform(-14, 14), 40 + k * 10))
    s.layer(s.fill((236, 228, 208)) + s.poly(tear + [(240, 180), (240, 40)]))


def neon_sign(s):
    s.ground((170, 90, 130), (60, 30, 60))
    s.layer(s.fill((30, 14, 34)) + s.rect(40, 50, 280, 190))
    letters = s.stroke((255, 60, 160), 5)
    letters += ["ellipse 90,120 26,36 0,360"]
    letters += s.line([(136, 156), (136, 84), (170, 84), (170, 120), (136, 120)])
    letters += s.line([(220, 84), (190, 84), (190, 156), (220, 156)]) + s.line([(190, 120), (214, 120)])
    letters += s.line([(236, 156), (236, 84), (266, 156), (266, 84)])
    s.glow(letters, 7)
    s.layer(s.stroke((255, 220, 240), 1.5) + letters[3:], 0.5)
    s.layer(s.stroke((90, 220, 255), 4) + s.line([(50, 200), (270, 200)]), 3)
    s.layer(s.fill((255, 60, 160), 0.18) + s.rect(0, 200, 320, 240), 8)


def lighthouse(s):
    s.ground((8, 14, 40), (40, 60, 110))
    s.layer(s.stars(90, 150))
    s.layer(s.fill((255, 250, 200), 0.32) + s.poly([(214, 70), (0, 20), (0, 110)]), 5)
    s.layer(s.fill((255, 250, 200), 0.2) + s.poly([(214, 70), (320, 40), (320, 90)]), 5)
    s.layer(s.fill((10, 20, 40)) + s.rect(0, 175, 320, 240))
    s.layer(s.fill((20, 20, 26)) + s.poly([(150, 190), (180, 160), (250, 158), (290, 190)]))
    s.layer(s.fill((230, 230, 230)) + s.poly([(203, 160), (207, 80), (221, 80), (225, 160)])
            + s.fill((190, 30, 30)) + s.poly([(205, 120), (206, 100), (222, 100), (223, 120)])
            + s.fill((30, 30, 30)) + s.rect(200, 64, 228, 80) + s.poly([(198, 64), (214, 52), (230, 64)]))
    s.glow(s.fill((255, 250, 200)) + s.rect(205, 66, 223, 78), 6)
    glints = s.fill((255, 250, 210), 0.7)
    for k in range(25):
        y = 180 + k * 2.4
        glints += s.rect(150 + s.rng.uniform(-30, 30), y, 170 + s.rng.uniform(0, 50), y + 1)
    s.layer(glints, 0.8)


def fireworks_harbour(s):
    s.ground((4, 4, 20), (24, 14, 50))
    for cx, cy, r, c in ((90, 70, 60, (255, 90, 120)), (220, 55, 45, (120, 220, 255)), (250, 120, 30, (255, 220, 90))):
        sparks = s.stroke(c, 1.8)
        for i in range(36):
            a = i * math.tau / 36 + s.rng.uniform(-0.05, 0.05)
            rr = r * s.rng.uniform(0.7, 1.0)
            sparks += s.line([(cx + rr * 0.25 * math.cos(a), cy + rr * 0.25 * math.sin(a)),
                              (cx + rr * math.cos(a), cy + rr * math.sin(a) + rr * 0.1)])
        s.glow(sparks, 3)
        s.layer(sparks)
    s.layer(s.fill((10, 10, 20)) + s.rect(0, 178, 320, 240))
    body, lights = s.skyline(180, 8, 40, (6, 6, 12), True)
    s.layer(body)
    s.layer(lights)
    s.layer(s.fill((255, 120, 150), 0.35) + s.rect(50, 190, 130, 240), 10)
    s.layer(s.fill((120, 220, 255), 0.3) + s.rect(190, 190, 250, 240), 10)


def match_sparks(s):
    s.ground((110, 92, 75), (225, 210, 185))
    s.layer(s.stroke((200, 160, 100), 6) + s.line([(40, 230), (170, 110)]))
    s.layer(s.fill((160, 20, 20)) + s.ellipse(172, 108, 9, 7))
    s.glow(s.fill((255, 170, 50)) + s.circle(175, 104, 26), 18)
    sparks = s.stroke((255, 210, 120), 1.5)
    for _ in range(70):
        a, r = s.rng.uniform(-math.pi, 0.6), s.rng.uniform(20, 130)
        sparks += s.line([(175 + r * 0.7 * math.cos(a), 104 + r * 0.7 * math.sin(a)),
                          (175 + r * math.cos(a), 104 + r * math.sin(a))])
    s.glow(sparks, 2)
    s.layer(s.fill((255, 250, 220)) + s.poly([(175, 80), (186, 100), (176, 112), (166, 100)]), 2)


def aurora(s):
    s.ground((2, 10, 24), (10, 40, 60))
    s.layer(s.stars(120, 200))
    for k, c in enumerate(((60, 255, 150), (120, 255, 200), (200, 90, 255))):
        curtain = s.fill(c, 0.45 - k * 0.1)
        phase = s.rng.uniform(0, 6)
        top = [(x, 40 + k * 18 + 22 * math.sin(x * 0.02 + phase)) for x in range(0, W + 10, 10)]
        bottom = [(x, y + 70 - k * 15) for x, y in reversed(top)]
        s.layer(curtain + s.poly(top + bottom), 7)
    s.layer(s.fill((220, 235, 245)) + s.ridge(190, 30))
    shore = [(x, 214 - 8 * math.sin(x * 0.05)) for x in range(0, 330, 10)]
    s.layer(s.fill((10, 20, 30)) + s.poly([(0, 240), (0, 200)] + shore + [(320, 240)]))
    trees = s.fill((5, 12, 16))
    for x in range(10, 320, 23):
        h = s.rng.uniform(20, 40)
        trees += s.poly([(x, 218 - h), (x - 8, 222), (x + 8, 222)])
    s.layer(trees)


def dunes(s):
    s.ground((120, 170, 230), (250, 220, 170))
    s.glow(s.fill((255, 250, 220)) + s.circle(240, 60, 16), 16)
    for k, c in enumerate(((235, 170, 90), (215, 140, 70), (190, 110, 50), (160, 85, 40))):
        base = 140 + k * 28
        top = [(x, base - 26 * math.sin(x * 0.012 + k * 1.7) - 10 * math.sin(x * 0.031 + k))
               for x in range(0, W + 10, 10)]
        s.layer(s.fill(c) + s.poly(top + [(W, H), (0, H)]))
        shadow = [(x, y) for x, y in top if x > 100 + k * 30]
        shadow += [(W, top[-1][1] + 30), (shadow[0][0] + 30, shadow[0][1] + 26)]
        s.layer(s.fill((120, 60, 30), 0.35) + s.poly(shadow), 2)
    s.layer(s.fill((60, 30, 20)) + s.ellipse(90, 150, 6, 3) + s.rect(86, 140, 94, 150) + s.circle(94, 138, 3))


def great_wave(s):
    s.ground((230, 220, 200), (180, 200, 210))
    swell = [(x, 140 + 10 * math.sin(x * 0.05)) for x in range(0, 330, 10)]
    s.layer(s.fill((30, 60, 120)) + s.poly([(0, 240), (0, 140)] + swell + [(320, 240)]))
    crest = []
    for i in range(41):
        t = i / 40.0
        crest.append((-10 + t * 260, 200 - 160 * math.sin(t * math.pi * 0.85) ** 1.2))
    crest += [(260, 80), (268, 56), (250, 40), (226, 50), (238, 66), (230, 90), (250, 240), (-10, 240)]
    s.layer(s.fill((20, 50, 110)) + s.poly(crest))
    inner = [(x * 0.9 + 10, y + 18) for x, y in crest[:41]] + [(200, 240), (20, 240)]
    s.layer(s.fill((70, 120, 180), 0.7) + s.poly(inner), 2)
    foam = s.fill((250, 250, 245))
    for i in range(30):
        t = i / 30.0
        x, y = -10 + t * 260, 200 - 160 * math.sin(t * math.pi * 0.85) ** 1.2
        foam += s.circle(x + 6, y + 2, 5 + 5 * t)
    s.layer(foam)
    s.layer(s.fill((250, 250, 245)) + s.circle(250, 52, 12) + s.circle(232, 46, 8))
    s.layer(s.fill((255, 250, 240)) + ["polygon 268,142 290,108 312,142"])


def profile(s):
    s.ground((250, 200, 150), (200, 80, 100), angle=0)
    face = [(220, 0), (210, 40), (200, 70), (186, 92), (196, 100), (190, 112), (196, 122), (192, 134), (198, 150),
            (186, 164), (196, 190), (210, 240), (320, 240), (320, 0)]
    s.layer(s.fill((40, 20, 40)) + s.poly(face))
    s.layer(s.fill((255, 250, 220), 0.8) + s.circle(110, 80, 26), 4)
    lines = s.stroke((255, 240, 230), 1.5, 0.5)
    for k in range(6):
        lines += s.line([(x, 170 + k * 10 + 4 * math.sin(x * 0.08 + k)) for x in range(0, 200, 8)])
    s.layer(lines)


def pulse_line(s):
    s.ground((90, 215, 150), (10, 70, 45), radial=True)
    grid = s.stroke((40, 120, 80), 1, 0.5)
    for x in range(0, W, 20):
        grid += s.line([(x, 0), (x, H)])
    for y in range(0, H, 20):
        grid += s.line([(0, y), (W, y)])
    s.layer(grid)
    beat = []
    for x in range(0, W + 1, 2):
        p = (x % 110) - 50
        y = 130
        if 0 <= p < 6:
            y = 130 - 12 * p / 6.0
        elif 6 <= p < 10:
            y = 118 + 50 * (p - 6) / 4.0
        elif 10 <= p < 16:
            y = 168 - 118 * (p - 10) / 6.0
        elif 16 <= p < 22:
            y = 50 + 80 * (p - 16) / 6.0
        elif 30 <= p < 44:
            y = 130 - 14 * math.sin((p - 30) / 14.0 * math.pi)
        beat.append((x, y))
    s.glow(s.stroke((80, 255, 140), 4) + s.line(beat), 6)
    s.layer(s.stroke((220, 255, 230), 1.5) + s.line(beat))


def moon_roofs(s):
    s.ground((30, 50, 100), (100, 120, 170))
    s.glow(s.fill((255, 255, 235)) + s.circle(90, 70, 40), 20)
    s.layer(s.fill((245, 240, 215)) + s.circle(90, 70, 36) + s.fill((210, 205, 180)) + s.circle(78, 60, 8)
            + s.circle(104, 82, 6) + s.circle(96, 56, 4))
    roofs = s.fill((20, 24, 40))
    x = -10
    while x < W:
        w = s.rng.randrange(40, 70)
        base = 170 + s.rng.randrange(-10, 20)
        roofs += s.poly([(x, H), (x, base), (x + w / 2, base - w * 0.5), (x + w, base), (x + w, H)])
        roofs += s.rect(x + w * 0.7, base - w * 0.45, x + w * 0.7 + 6, base - w * 0.2)
        x += w - 6
    s.layer(roofs)
    s.layer(s.fill((255, 210, 120)) + s.rect(60, 200, 68, 210) + s.rect(200, 196, 208, 206))


def midnight_clock(s):
    s.ground((200, 170, 110), (120, 90, 50), radial=True)
    s.layer(s.fill((60, 40, 20)) + s.circle(160, 120, 104))
    s.layer(s.fill((245, 235, 210)) + s.circle(160, 120, 94))
    ticks = s.stroke((40, 30, 20), 4)
    for i in range(12):
        a = i * math.tau / 12
        ticks += s.spoke(160, 120, a, 78, 90)
    s.layer(ticks)
    s.layer(s.stroke((20, 10, 10), 8) + s.line([(160, 126), (160, 60)]) + s.stroke((20, 10, 10), 5)
            + s.line([(160, 126), (162, 40)]) + s.stroke((180, 30, 30), 2) + s.line([(160, 140), (140, 40)])
            + s.fill((20, 10, 10)) + s.circle(160, 120, 7))


def lit_window(s):
    s.ground((70, 80, 110), (30, 36, 60))
    s.layer(s.fill((50, 40, 50)) + s.rect(60, 40, 260, 240))
    s.layer(s.fill((30, 24, 34)) + s.poly([(40, 44), (160, 0), (280, 44)]))
    s.glow(s.fill((255, 200, 110)) + s.rect(130, 90, 190, 160), 14)
    s.layer(s.fill((255, 220, 140)) + s.rect(130, 90, 190, 160)
            + s.stroke((50, 40, 50), 4) + s.line([(160, 90), (160, 160)]) + s.line([(130, 125), (190, 125)]))
    s.layer(s.fill((40, 30, 40)) + s.circle(172, 110, 7) + s.rect(165, 117, 180, 125))
    s.layer(s.fill((30, 26, 40)) + s.rect(80, 180, 110, 240) + s.fill((70, 70, 100)) + s.rect(210, 170, 240, 200)
            + s.rect(80, 60, 110, 90) + s.rect(210, 60, 240, 90))


def galaxy(s):
    s.ground((0, 0, 6), (10, 6, 24), radial=True)
    s.layer(s.stars(220, 240))
    arms = []
    for k in range(2):
        arms += s.fill((200, 170, 255), 0.55)
        for i in range(120):
            t = i / 120.0 * 3.5
            r = 8 + 26 * t
            a = t * 1.6 + k * math.pi
            arms += s.circle(160 + r * math.cos(a), 120 + r * 0.55 * math.sin(a), 4 + 4 * (1 - t / 3.5))
    s.layer(arms, 5)
    s.glow(s.fill((255, 240, 210)) + s.ellipse(160, 120, 22, 14), 10)


def bonfire(s):
    s.ground((20, 10, 30), (60, 20, 10))
    s.layer(s.stars(60, 120))
    s.glow(s.fill((255, 110, 20)) + s.ellipse(160, 170, 110, 70), 30)
    for k, c in enumerate(((255, 70, 20), (255, 160, 40), (255, 240, 160))):
        flames = s.fill(c)
        for i in range(7):
            x = 120 + i * 13 + s.rng.uniform(-4, 4)
            h = (90 - k * 25) * (1 - abs(i - 3) / 5.0)
            flames += s.poly([(x - 14 + k * 4, 200), (x + s.rng.uniform(-8, 8), 200 - h), (x + 14 - k * 4, 200)])
        s.layer(flames, 2)
    s.layer(s.stroke((40, 20, 10), 9) + s.line([(110, 214), (210, 196)]) + s.line([(110, 196), (214, 214)]))
    embers = s.fill((255, 200, 80))
    for _ in range(40):
        embers += s.circle(s.rng.gauss(160, 40), s.rng.uniform(20, 150), s.rng.uniform(0.8, 1.8))
    s.glow(embers, 1.5)
    s.layer(s.fill((10, 6, 6)) + s.rect(0, 212, 320, 240))


def film_strip(s):
    s.ground((240, 230, 210), (200, 180, 150), angle=90)
    strip = s.fill((20, 18, 18)) + ["polygon -20,60 340,20 340,200 -20,240"]
    s.layer(s.fill((0, 0, 0), 0.4) + ["polygon -20,66 340,26 340,206 -20,246"], 5)
    s.layer(strip)
    holes = s.fill((240, 230, 210))
    for i in range(18):
        x = -10 + i * 20
        y = 66 - (x + 20) / 360.0 * 40
        holes += s.rect(x, y, x + 8, y + 6) + s.rect(x, y + 160, x + 8, y + 166)
    s.layer(holes)
    for i, c in enumerate(((230, 120, 60), (60, 140, 200), (240, 200, 80), (160, 60, 120))):
        x = 10 + i * 78
        y = 84 - (x + 20) / 360.0 * 40
        s.layer(s.fill(c) + s.poly([(x, y), (x + 68, y - 7.5), (x + 68, y + 110 - 7.5), (x, y + 110)]))
        s.layer(s.fill((255, 255, 240), 0.8) + s.circle(x + 34, y + 40, 12))


def wet_street(s):
    s.ground((60, 40, 90), (245, 150, 100))
    body, lights = s.skyline(130, 20, 100, (14, 10, 22), True, (255, 180, 90), 0.5)
    s.layer(body)
    s.layer(lights)
    s.layer(s.fill((130, 85, 100)) + s.rect(0, 130, 320, 240))
    refl = []
    for c in ((255, 180, 90), (255, 80, 120), (80, 200, 255)):
        refl += s.fill(c, 0.6)
        for _ in range(14):
            x = s.rng.uniform(0, W)
            refl += s.rect(x, 134, x + s.rng.uniform(2, 6), 134 + s.rng.uniform(40, 100))
    s.layer(refl, 3)
    s.layer(s.stroke((255, 255, 255), 2, 0.5) + s.line([(160, 240), (160, 134)]), 1)


def night_bridge(s):
    s.ground((120, 140, 200), (250, 170, 120))
    s.layer(s.fill((40, 40, 70)) + s.rect(0, 150, 320, 240))
    arch = s.stroke((20, 10, 30), 6) + s.line([(x, 150 - 70 * math.sin(math.pi * x / 320.0))
                                               for x in range(0, 330, 10)])
    cables = s.stroke((20, 10, 30), 1.5)
    for x in range(20, 320, 20):
        cables += s.line([(x, 150 - 70 * math.sin(math.pi * x / 320.0)), (x, 140)])
    s.layer(arch + cables + s.fill((20, 10, 30)) + s.rect(0, 136, 320, 144))
    lamps = s.fill((255, 230, 150))
    for x in range(10, 320, 30):
        lamps += s.circle(x, 132, 2.5)
    s.glow(lamps, 3)
    refl = s.fill((255, 230, 150), 0.5)
    for x in range(10, 320, 30):
        refl += s.rect(x - 2, 152, x + 2, 152 + s.rng.uniform(30, 70))
    s.layer(refl, 2)


def sunrise_sea(s):
    s.ground((250, 180, 120), (255, 230, 190))
    s.glow(s.fill((255, 250, 200)) + s.circle(160, 150, 40), 30)
    s.layer(s.fill((255, 245, 210)) + s.circle(160, 150, 30))
    s.layer(s.fill((90, 110, 160)) + s.rect(0, 150, 320, 240))
    glints = s.fill((255, 230, 170), 0.8)
    for k in range(40):
        y = 152 + k * 2.2
        wdt = 12 + k * 1.6
        glints += s.rect(160 - wdt * s.rng.uniform(0.4, 1), y, 160 + wdt * s.rng.uniform(0.4, 1), y + 1)
    s.layer(glints, 0.7)
    birds = s.stroke((60, 40, 50), 1.6)
    for _ in range(6):
        x, y = s.rng.uniform(40, 280), s.rng.uniform(30, 100)
        birds += s.line([(x - 6, y - 3), (x, y), (x + 6, y - 3)])
    s.layer(birds)


def forest_lantern(s):
    s.ground((150, 175, 160), (20, 40, 30))
    trunks = s.fill((4, 10, 6))
    for x in (20, 70, 250, 300, 120, 210):
        wdt = s.rng.uniform(10, 22)
        trunks += s.rect(x, 0, x + wdt, 240)
    s.layer(s.fill((230, 240, 230), 0.5) + s.rect(0, 110, 320, 150), 14)
    s.glow(s.fill((255, 180, 60)) + s.circle(170, 150, 40), 25)
    s.layer(trunks)
    s.layer(s.stroke((30, 20, 10), 2) + s.line([(170, 108), (170, 126)])
            + s.fill((40, 30, 20)) + s.rect(158, 126, 182, 132) + s.rect(158, 168, 182, 174))
    s.layer(s.fill((255, 210, 120)) + s.rect(160, 132, 180, 168))
    s.glow(s.fill((255, 240, 180)) + s.circle(170, 150, 6), 4)
    flies = s.fill((220, 255, 120))
    for _ in range(30):
        flies += s.circle(s.rng.uniform(0, W), s.rng.uniform(60, 230), 1.2)
    s.glow(flies, 2)


def ripples(s):
    s.ground((20, 60, 90), (60, 130, 150), radial=True)
    rings = []
    for cx, cy in ((120, 110), (210, 140)):
        for k in range(1, 9):
            rings += s.stroke((200, 240, 250), 2.5 - k * 0.2, 0.9 - k * 0.09) + s.ellipse(cx, cy, k * 16, k * 8)
    s.layer(rings, 1.0)
    s.layer(s.fill((230, 250, 255)) + s.circle(120, 110, 3) + s.circle(210, 140, 3))
    s.layer(s.fill((40, 110, 60)) + s.ellipse(270, 50, 30, 14) + s.fill((230, 140, 180)) + s.circle(268, 46, 7))


def light_trails(s):
    s.ground((10, 10, 30), (90, 120, 190))
    s.layer(s.fill((16, 14, 22)) + s.poly([(0, 240), (140, 110), (180, 110), (320, 240)]))
    for k, c in enumerate(((255, 60, 40), (255, 240, 200))):
        trails = s.stroke(c, 2.5)
        for i in range(4):
            off = (i + 1) * 14 * (1 if k else -1)
            ends = ((160 + off * 3, 240), (160 + off, 150), (160 + off * 0.1, 110))
            trails += s.line([_bezier(ends, t / 12.0) for t in range(13)])
        s.glow(trails, 4)
        s.layer(trails)
    s.layer(s.fill((255, 220, 150)) + s.circle(160, 106, 3))
    poles = s.stroke((40, 40, 50), 2)
    for i in range(5):
        x = 40 + i * 20
        poles += s.line([(x, 240 - i * 26), (x, 170 - i * 22)])
    s.layer(poles)


def _bezier(p, t):
    """A point of the quadratic curve through control points p."""
    return tuple((1 - t) ** 2 * p[0][i] + 2 * (1 - t) * t * p[1][i] + t * t * p[2][i] for i in range(2))


def keyhole(s):
    s.ground((150, 105, 70), (90, 60, 40))
    grain = s.stroke((110, 75, 50), 1.5, 0.6)
    for k in range(24):
        grain += s.line([(x, k * 10 + 4 * math.sin(x * 0.03 + k)) for x in range(0, 330, 10)])
    s.layer(grain)
    s.layer(s.fill((190, 150, 60)) + s.ellipse(160, 130, 40, 76))
    hole = s.circle(160, 100, 20) + s.poly([(148, 110), (172, 110), (180, 180), (140, 180)])
    s.glow(s.fill((255, 240, 200)) + hole, 10)
    s.layer(s.fill((255, 250, 230)) + hole)
    s.layer(s.fill((40, 90, 160)) + s.circle(160, 104, 8))


def ferris_wheel(s):
    s.ground((50, 70, 150), (250, 190, 130))
    spokes = s.stroke((255, 230, 180), 1.5)
    for i in range(16):
        a = i * math.tau / 16
        spokes += s.line([(160, 110), (160 + 80 * math.cos(a), 110 + 80 * math.sin(a))])
    spokes += ["ellipse 160,110 80,80 0,360", "ellipse 160,110 50,50 0,360"]
    s.glow(spokes, 4)
    s.layer(spokes)
    cabins = s.fill((255, 90, 160))
    for i in range(16):
        a = i * math.tau / 16
        cabins += s.circle(160 + 80 * math.cos(a), 116 + 80 * math.sin(a), 5)
    s.glow(cabins, 3)
    s.layer(s.stroke((30, 10, 30), 5) + s.line([(160, 110), (120, 240)]) + s.line([(160, 110), (200, 240)]))
    s.layer(s.fill((20, 6, 20)) + s.rect(0, 224, 320, 240))


def stage_curtain(s):
    s.ground((20, 0, 0), (60, 10, 10))
    s.layer(s.fill((255, 245, 210), 0.5) + s.poly([(150, 0), (170, 0), (230, 210), (90, 210)]), 8)
    s.layer(s.fill((255, 245, 210), 0.8) + s.ellipse(160, 212, 74, 14), 3)
    for side in (0, 1):
        folds = []
        for k in range(6):
            x0 = k * 14 if side == 0 else 320 - (k + 1) * 14
            shade = (160 - k * 10, 20, 30) if k % 2 == 0 else (110, 10, 20)
            folds += s.fill(shade) + s.poly([(x0, 0), (x0 + 14, 0), (x0 + 14 + (10 if side == 0 else -10), 240),
                                             (x0 + (10 if side == 0 else -10), 240)])
        s.layer(folds)
    s.layer(s.fill((130, 10, 20)) + ["path 'M 0,0 L 320,0 L 320,30 Q 240,50 160,30 Q 80,50 0,30 Z'"])
    s.layer(s.fill((20, 10, 10)) + s.circle(160, 168, 10) + s.poly([(150, 178), (170, 178), (176, 212), (144, 212)]))


def eclipse(s):
    s.ground((250, 120, 50), (70, 10, 30), radial=True)
    s.glow(s.fill((255, 200, 120)) + s.circle(160, 120, 80), 26)
    s.glow(s.stroke((255, 240, 200), 5) + s.circle(160, 120, 68), 5)
    s.layer(s.fill((2, 2, 4)) + s.circle(160, 120, 66))
    s.glow(s.fill((255, 255, 240)) + s.circle(212, 79, 7), 6)


def storm_sea(s):
    s.ground((110, 110, 130), (50, 50, 70))
    clouds = s.fill((70, 70, 90))
    for _ in range(14):
        clouds += s.ellipse(s.rng.uniform(0, W), s.rng.uniform(10, 60), s.rng.uniform(30, 60), s.rng.uniform(12, 20))
    s.layer(clouds, 4)
    bolt = [(200, 40), (186, 90), (202, 96), (176, 160), (214, 92), (198, 86), (214, 40)]
    s.glow(s.fill((220, 220, 255)) + s.poly(bolt), 10)
    s.layer(s.fill((255, 255, 255)) + s.poly(bolt))
    s.layer(s.fill((30, 40, 60)) + s.ridge(170, 10, 4, (0.05, 0.13, 0.3)))
    foam = s.stroke((200, 210, 230), 1.5, 0.6)
    for k in range(8):
        y = 180 + k * 8
        foam += s.line([(x, y + 3 * math.sin(x * 0.1 + k)) for x in range(0, 330, 10)])
    s.layer(foam)


def hundred_a_night(s):
    s.ground((245, 240, 230), (225, 215, 200))
    for i in range(10):
        for j in range(10):
            c = s.rng.choice(((30, 30, 40), (200, 60, 50), (40, 90, 150), (230, 180, 60), (80, 140, 90)))
            x, y = 14 + i * 30, 4 + j * 23.5
            if s.rng.random() < 0.7:
                s.layer(s.fill(c) + s.rect(x, y, x + 24, y + 18))
    s.layer(s.fill((255, 250, 230), 0.9) + s.rect(104, 74, 216, 166) + s.fill((20, 20, 30)) + s.rect(110, 80, 210, 160)
            + s.fill((255, 200, 90)) + s.circle(160, 120, 22))


def hills_dawn(s):
    s.ground((255, 200, 170), (255, 240, 220))
    for k, c in enumerate(((200, 150, 170), (160, 110, 150), (120, 80, 120), (80, 50, 90))):
        s.layer(s.fill(c) + s.ridge(110 + k * 30, 40 - k * 5))
    s.layer(s.fill((255, 255, 250), 0.6) + s.rect(0, 120, 320, 140), 10)


SCENES = [open_eye, city_throws_pictures, lighthouse, drum, candle_burning, torn_sign, pulse_line, aurora, dunes,
          fireworks_harbour, seer_glass, light_goes_out, great_wave, projector_beam, match_sparks, neon_sign,
          moon_roofs, midnight_clock, profile, galaxy, sunrise_sea, bonfire, film_strip,
          wet_street, ripples, lit_window, night_bridge, forest_lantern, keyhole, light_trails, ferris_wheel,
          stage_curtain, eclipse, storm_sea, hundred_a_night, hills_dawn]


def command(number, size, target):
    s = Scene(7919 * number + 17)
    SCENES[number % len(SCENES)](s)
    resize = [] if size == (W, H) else ["-resize", "%dx%d!" % size]
    return ["convert"] + s.finish() + resize + ["-strip", "-quality", "88", target]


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=count, default=36)
    parser.add_argument("--size", type=size, default=(W, H), help="WxH")
    args = parser.parse_args()
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        sys.stderr.write("make_pictures.py: cannot make %s: %s\n" % (args.out, e.strerror))
        return 1
    jobs = [command(n, args.size, os.path.join(args.out, "%d.jpg" % n)) for n in range(args.count)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda c: subprocess.run(c, capture_output=True, text=True), jobs))
    failed = [(n, r.stderr) for n, r in enumerate(results) if r.returncode != 0 or r.stderr]
    for n, message in failed:
        sys.stderr.write("picture %d: %s" % (n, message))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
