"""quill-probe image against ImageMagick: PNG fixtures of every kind decode identically (16-bit
channels within 1), JPEG fixtures within libjpeg's decoder tolerance; broken files exit 1
with nothing written and no sanitizer report.

    python3 image_probe_test.py PROBE
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_fixtures  # noqa: E402

PROBE = sys.argv[1]
# Different IDCT and upsampling choices of libjpeg decoders stay this close on smooth pictures.
JPEG_TOLERANCE = 3
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def probe(source, out):
    p = subprocess.run([PROBE, "image", source, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    err = p.stderr.decode("utf-8", "replace")
    for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"):
        if marker in err:
            fail("%s: sanitizer report\n%s" % (source, err))
    last_stderr[0] = err
    return p.returncode


# What the last probe printed on standard error: nothing after a picture that decodes (a JPEG
# is no PNG on its way), one line of the probe's own naming the file after one that does not.
last_stderr = [""]


def magick_rgba(path):
    """width, height and 8-bit RGBA bytes of ImageMagick's decoding."""
    out = subprocess.run(["convert", path, "-depth", "8", "-format", "%w %h\n", "-identify", "rgba:-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    line, data = out.split(b"\n", 1)
    width, height = (int(v) for v in line.split())
    return width, height, data


def probe_rgba(path):
    """width, height and RGBA bytes of the probe's own output: 8-bit RGBA, not interlaced."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour_type, interlace) == (8, 6, 0), (depth, colour_type, interlace)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = png_fixtures.zlib.decompress(idat)
    stride, out, prev = width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            row[i] = (row[i] + (0, a, b, (a + b) // 2, png_fixtures.paeth(a, b, c))[kind]) & 0xFF
        out += row
        prev = row
    return width, height, bytes(out)


def compare(name, source, reference, tolerance):
    out = source + ".out.png"
    status = probe(source, out)
    if status != 0:
        fail("%s: exit %d" % (name, status))
        return
    if last_stderr[0]:
        fail("%s: decoded, but said %r" % (name, last_stderr[0]))
    w, h, want = magick_rgba(reference)
    ow, oh, got = probe_rgba(out)
    if (w, h) != (ow, oh) or len(want) != len(got):
        fail("%s: size %dx%d, ImageMagick %dx%d" % (name, ow, oh, w, h))
        return
    worst = max((abs(a - b) for a, b in zip(want, got)), default=0)
    if worst > tolerance:
        index = next(i for i, (a, b) in enumerate(zip(want, got)) if abs(a - b) > tolerance)
        fail("%s: pixel %d channel %d is %d, ImageMagick %d (tolerance %d)" % (
            name, index // 4, index % 4, got[index], want[index], tolerance))


def expect_failure(name, path):
    out = path + ".out.png"
    status = probe(path, out)
    if status != 1:
        fail("%s: exit %d, expected 1" % (name, status))
    lines = last_stderr[0].splitlines()
    if len(lines) != 1 or not lines[0].startswith("quill-probe: ") or path not in lines[0]:
        fail("%s: said %r, not one line naming the file" % (name, last_stderr[0]))
    if os.path.exists(out):
        fail("%s: wrote %s" % (name, out))


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def smooth_ppm(width, height):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes((x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), (x + y) * 127 // (width + height)))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(rows)


def recompute_crc(data, offset):
    """The chunk starting at offset gets the right CRC again after an edit."""
    length = struct.unpack(">I", data[offset:offset + 4])[0]
    body = data[offset + 4:offset + 8 + length]
    crc = struct.pack(">I", png_fixtures.zlib.crc32(bytes(body)) & 0xFFFFFFFF)
    data[offset + 8 + length:offset + 12 + length] = crc


def png_cases(folder):
    fixtures = png_fixtures.fixtures()
    for name, data in fixtures:
        path = write(folder, name + ".png", data)
        compare(name, path, path, 1 if "16bit" in name or "16" in name.split("-")[-1] else 0)
    return dict(fixtures)


def broken_png_cases(folder, fixtures):
    whole = fixtures["type6-8bit"]
    for cut in (0, 7, 8, 16, 33, 40, len(whole) // 2, len(whole) - 12, len(whole) - 1):
        expect_failure("png cut at %d" % cut, write(folder, "cut-%d.png" % cut, whole[:cut]))
    interlaced = fixtures["adam7-40x40-rgba"]
    expect_failure("interlaced png cut", write(folder, "cut-adam7.png", interlaced[:len(interlaced) * 2 // 3]))

    def edited(name, edit, fix_crc_at=None, base=whole):
        data = bytearray(base)
        edit(data)
        if fix_crc_at is not None:
            recompute_crc(data, fix_crc_at)
        expect_failure(name, write(folder, name + ".png", bytes(data)))

    idat = whole.index(b"IDAT") - 4
    edited("png bad IHDR crc", lambda d: d.__setitem__(29, d[29] ^ 1))
    edited("png bad IDAT crc", lambda d: d.__setitem__(idat + 10, d[idat + 10] ^ 0x40))
    edited("png bad zlib data", lambda d: d.__setitem__(slice(idat + 8, idat + 10), b"\x00\x00"), idat)
    edited("png colour type 5", lambda d: d.__setitem__(25, 5), 8)
    edited("png depth 3", lambda d: d.__setitem__(24, 3), 8)
    edited("png width 0", lambda d: d.__setitem__(slice(16, 20), b"\0\0\0\0"), 8)
    edited("png 8000x10000", lambda d: d.__setitem__(slice(16, 24), struct.pack(">II", 8000, 10000)), 8)
    edited("png 4097 wide", lambda d: d.__setitem__(slice(16, 24), struct.pack(">II", 4097, 11)), 8)
    raw_palette = fixtures["type3-8bit"]
    plte = raw_palette.index(b"PLTE") - 4
    edited("png palette missing", lambda d: d.__setitem__(plte + 4, ord("x")), plte, raw_palette)
    # A filter type byte of 7 in the first row, with checksums made right again.
    pixels = png_fixtures.random_pixels(png_fixtures.random.Random(5), 6, 4, 2, 8)
    bad_filter = png_fixtures.encode(6, 4, 2, 8, pixels, filters=lambda y: 7 if y == 0 else 0)
    expect_failure("png filter type 7", write(folder, "filter7.png", bad_filter))


def jpeg_cases(folder):
    ppm = write(folder, "source.ppm", smooth_ppm(67, 45))
    variants = {
        "baseline": ["-quality", "90"],
        "baseline-444": ["-quality", "90", "-sampling-factor", "1x1"],
        "baseline-422": ["-quality", "75", "-sampling-factor", "2x1"],
        "progressive": ["-quality", "90", "-interlace", "JPEG"],
        "grey": ["-quality", "90", "-colorspace", "Gray"],
        "grey-progressive": ["-quality", "85", "-colorspace", "Gray", "-interlace", "JPEG"],
    }
    made = {}
    for name, options in variants.items():
        path = os.path.join(folder, name + ".jpg")
        subprocess.run(["convert", ppm] + options + [path], check=True)
        compare("jpeg " + name, path, path, JPEG_TOLERANCE)
        with open(path, "rb") as f:
            made[name] = f.read()
    cmyk = os.path.join(folder, "cmyk.jpg")
    subprocess.run(["convert", ppm, "-colorspace", "CMYK", cmyk], check=True)
    # Four components are refused.
    expect_failure("jpeg cmyk", cmyk)
    return made


def inside_scan(data, near):
    """A cut halfway through the entropy-coded data of the last scan that starts before near."""
    sos = data.rindex(b"\xff\xda", 0, near)
    start = sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]
    end = start
    while not (data[end] == 0xFF and data[end + 1] != 0 and not 0xD0 <= data[end + 1] <= 0xD7):
        end += 1
    return (start + end) // 2


def broken_jpeg_cases(folder, made):
    whole = made["baseline"]
    scan = whole.index(b"\xff\xda")
    for cut in (0, 1, 2, 20, scan - 1, scan + 4):
        expect_failure("jpeg cut at %d" % cut, write(folder, "jcut-%d.jpg" % cut, whole[:cut]))
    expect_failure("empty file", write(folder, "empty.jpg", b""))
    expect_failure("text file", write(folder, "text.jpg", b"neither picture\n" * 20))
    expect_failure("missing file", os.path.join(folder, "no-such-file.png"))
    frame = whole.index(b"\xff\xc0")
    big = bytearray(whole)
    big[frame + 5:frame + 9] = struct.pack(">HH", 10000, 8000)
    expect_failure("jpeg 8000x10000", write(folder, "big.jpg", bytes(big)))
    # A cut inside a scan's data still decodes, at the whole size.
    for name in ("baseline", "progressive"):
        data = made[name]
        path = write(folder, "half-" + name + ".jpg", data[:inside_scan(data, len(data) // 2)])
        out = path + ".out.png"
        if probe(path, out) != 0:
            fail("jpeg %s cut in half: not decoded" % name)
        elif probe_rgba(out)[:2] != (67, 45):
            fail("jpeg %s cut in half: wrong size" % name)
    for offset in range(scan + 20, len(whole) - 2, 97):
        data = bytearray(whole)
        data[offset] ^= 0xFF
        path = write(folder, "flip-%d.jpg" % offset, bytes(data))
        status = probe(path, path + ".out.png")  # decodes or not; never a crash or a sanitizer report
        if status not in (0, 1):
            fail("jpeg with a flipped byte at %d: exit %d" % (offset, status))


def main():
    folder = tempfile.mkdtemp(prefix="quill-image-probe-")
    try:
        fixtures = png_cases(folder)
        broken_png_cases(folder, fixtures)
        made = jpeg_cases(folder)
        broken_jpeg_cases(folder, made)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
