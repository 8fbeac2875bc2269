#!/usr/bin/env python3
"""The 36 pictures in quill.dat, as unar extracts them: each a 320x240 JPEG,
and no two alike at a glance: every pair differs by at least 0.08 in mean
absolute grey (0-1) once both are scaled to 16x16 grey by ImageMagick.

    quill_pictures_test.py QUILL.dat
"""
import itertools
import os
import subprocess
import sys
import tempfile

ARCHIVE = sys.argv[1]
COUNT = 36
CLOSEST = 0.08


def thumbnails(paths):
    """Each picture at 16x16 grey, 256 values from 0 to 1."""
    raw = subprocess.run(["convert"] + paths + ["-resize", "16x16!", "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    assert len(raw) == 256 * len(paths), len(raw)
    return [[v / 255.0 for v in raw[i * 256:(i + 1) * 256]] for i in range(len(paths))]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["unar", "-q", "-D", "-o", out, ARCHIVE] + ["%d.jpg" % n for n in range(COUNT)],
                       check=True, capture_output=True)
        paths = [os.path.join(out, "%d.jpg" % n) for n in range(COUNT)]
        missing = [p for p in paths if not os.path.exists(p)]
        if missing:
            print("FAIL: missing %r" % [os.path.basename(p) for p in missing])
            return 1
        kinds = subprocess.run(["identify", "-format", "%m %w %h\n"] + paths, capture_output=True, text=True,
                               check=True).stdout.splitlines()
        for n, kind in enumerate(kinds):
            if kind != "JPEG 320 240":
                failures.append("%d.jpg is %s" % (n, kind))
        thumbs = thumbnails(paths)
    pairs = sorted((sum(abs(x - y) for x, y in zip(thumbs[a], thumbs[b])) / 256.0, a, b)
                   for a, b in itertools.combinations(range(COUNT), 2))
    close = [(round(d, 3), a, b) for d, a, b in pairs if d < CLOSEST]
    if close:
        failures.append("%d pairs under %.2f: %r" % (len(close), CLOSEST, close[:10]))
    print("closest pairs: %r" % [(round(d, 3), a, b) for d, a, b in pairs[:3]])
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


sys.exit(main())
