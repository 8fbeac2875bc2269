"""PNG files written chunk by chunk: every colour type and bit depth, each filter type,
Adam7 interlacing, IDAT split into pieces, and ancillary chunks around the palette.

    python3 png_fixtures.py DIR      writes DIR/*.png and prints their names
"""

import os
import random
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i] if prev else 0
        c = prev[i - bpp] if prev and i >= bpp else 0
        # Types past 4 do not exist; they are written (as type 0) to test readers.
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind] if kind < 5 else 0
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def scanlines(pixels, width, height, depth, channels, filters):
    """pixels[y][x] is a tuple of samples; filters(y) gives each row's filter type."""
    bpp = max(1, channels * depth // 8)
    data, prev = bytearray(), None
    for y in range(height):
        row = pack_row([s for x in range(width) for s in pixels[y][x]], depth)
        data += filter_row(filters(y), row, prev, bpp)
        prev = row
    return bytes(data)


def encode(width, height, colour_type, depth, pixels, interlaced=False, filters=lambda y: y % 5,
           idat_size=None, palette=None, trns=None, before_plte=(), after_plte=(), after_idat=()):
    channels = CHANNELS[colour_type]
    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, width, dx), range(y0, height, dy)
            if not xs or not ys:
                continue
            sub = [[pixels[y][x] for x in xs] for y in ys]
            raw += scanlines(sub, len(xs), len(ys), depth, channels, filters)
    else:
        raw = scanlines(pixels, width, height, depth, channels, filters)
    compressed = zlib.compress(raw, 9)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0))
    for c in before_plte:
        out += c
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(e) for e in palette))
    for c in after_plte:
        out += c
    if trns is not None:
        out += chunk(b"tRNS", bytes(trns))
    step = idat_size or len(compressed)
    for i in range(0, len(compressed), step):
        out += chunk(b"IDAT", compressed[i:i + step])
    for c in after_idat:
        out += c
    out += chunk(b"IEND", b"")
    return out


def random_pixels(rng, width, height, colour_type, depth, palette_size=0):
    top = palette_size - 1 if colour_type == 3 else (1 << depth) - 1
    channels = CHANNELS[colour_type]
    return [[tuple(rng.randint(0, top) for _ in range(channels)) for _ in range(width)] for _ in range(height)]


def random_palette(rng, size):
    return [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)) for _ in range(size)]


def fixtures():
    """(name, bytes) of every fixture."""
    rng = random.Random(1234)
    out = []

    def add(name, width, height, colour_type, depth, **options):
        palette_size = min(1 << depth, 256) if colour_type == 3 else 0
        if colour_type == 3 and "palette" not in options:
            # One entry short of full where the depth allows it: indices stay inside the palette.
            palette_size = max(1, palette_size - (1 if depth > 1 else 0))
            options["palette"] = random_palette(rng, palette_size)
        if colour_type == 3:
            palette_size = len(options["palette"])
        pixels = random_pixels(rng, width, height, colour_type, depth, palette_size)
        out.append((name, encode(width, height, colour_type, depth, pixels, **options)))

    for colour_type, depths in DEPTHS.items():
        for depth in depths:
            base = "type%d-%dbit" % (colour_type, depth)
            add(base, 13, 11, colour_type, depth)
            add(base + "-adam7", 13, 11, colour_type, depth, interlaced=True)
            if colour_type == 3:
                size = min(1 << depth, 256)
                alphas = [rng.randint(0, 255) for _ in range(max(1, size // 2))]
                add(base + "-trns", 13, 11, colour_type, depth, trns=alphas)
                add(base + "-trns-full", 9, 7, colour_type, depth, palette=random_palette(rng, size),
                    trns=[rng.randint(0, 255) for _ in range(size)])
    for side in (1, 2, 3, 5, 7, 9, 11, 15, 17, 23, 31, 33, 39, 40):
        add("adam7-%dx%d-rgba" % (side, side), side, side, 6, 8, interlaced=True)
        add("adam7-%dx%d-grey2" % (side, 41 - side), side, 41 - side, 0, 2, interlaced=True)
    add("adam7-1x40-palette4", 1, 40, 3, 4, interlaced=True)
    add("adam7-40x1-grey16", 40, 1, 0, 16, interlaced=True)
    for kind in range(5):
        add("filter%d-rgba8" % kind, 17, 9, 6, 8, filters=lambda y, k=kind: k)
        add("filter%d-rgb16" % kind, 17, 9, 2, 16, filters=lambda y, k=kind: k)
        add("filter%d-grey1" % kind, 17, 9, 0, 1, filters=lambda y, k=kind: k)
        add("filter%d-greya8-adam7" % kind, 17, 9, 4, 8, filters=lambda y, k=kind: k, interlaced=True)
    for size in (1, 7, 100):
        add("idat-%d-rgb8" % size, 21, 19, 2, 8, idat_size=size)
        add("idat-%d-palette8-adam7" % size, 21, 19, 3, 8, idat_size=size, interlaced=True)
    text = chunk(b"tEXt", b"Comment\x00written by a script")
    ancillary_before = [chunk(b"gAMA", struct.pack(">I", 45455)), chunk(b"sBIT", b"\x05\x06\x05"),
                        chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)), text, chunk(b"prVt", b"private")]
    ancillary_after = [chunk(b"bKGD", b"\x01"), chunk(b"hIST", b"\x00\x01" * 15), text, chunk(b"prVt", b"after")]
    after_idat = [chunk(b"tIME", struct.pack(">HBBBBB", 2026, 12, 16, 0, 0, 0)),
                  chunk(b"zTXt", b"Note\x00\x00" + zlib.compress(b"compressed text")), text]
    add("ancillary-palette", 15, 10, 3, 4, palette=random_palette(rng, 15), before_plte=ancillary_before,
        after_plte=ancillary_after, after_idat=after_idat, trns=[0, 80, 160, 255])
    add("ancillary-rgb", 15, 10, 2, 8, before_plte=[ancillary_before[0], text], after_idat=after_idat,
        palette=random_palette(rng, 12), after_plte=[chunk(b"prVt", b"suggested palette above")])
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in fixtures():
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(data)
        print(name)


if __name__ == "__main__":
    main()
