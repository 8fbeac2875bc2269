"""The projector's frame picture: 320x240 with alpha, a clear window, an opaque border with
clear perforations, and the show's own loader reads it as ImageMagick does.

    python3 frame_picture_test.py FRAME.png PROBE
"""

import os
import subprocess
import sys
import tempfile

FRAME, PROBE = sys.argv[1], sys.argv[2]


def rgba(path):
    out = subprocess.run(["convert", path, "-depth", "8", "-format", "%w %h\n", "-identify", "rgba:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    line, data = out.split(b"\n", 1)
    w, h = (int(v) for v in line.split())
    return w, h, data


def main():
    w, h, data = rgba(FRAME)
    assert (w, h) == (320, 240), (w, h)
    alpha = lambda x, y: data[(y * w + x) * 4 + 3]
    checks = {
        "window centre clear": alpha(160, 120) == 0,
        "window near the middle of an edge clear": alpha(160, 40) == 0 and alpha(30, 120) == 0,
        "shadow along the window's edge": 0 < alpha(160, 18) < 255,
        "corners opaque": all(alpha(x, y) == 255 for x, y in ((0, 0), (319, 0), (0, 239), (319, 239))),
        "side border opaque": alpha(2, 120) == 255 and alpha(317, 120) == 255,
        "perforation clear": alpha(17, 8) == 0 and alpha(303, 232) == 0,
        "between perforations opaque": alpha(30, 8) == 255,
    }
    bad = [name for name, ok in checks.items() if not ok]
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "frame.png")
        subprocess.run([PROBE, "image", FRAME, out], check=True, stderr=subprocess.DEVNULL)
        if rgba(out) != (w, h, data):
            bad.append("the show's loader reads it differently")
    if bad:
        sys.exit("FAIL: " + ", ".join(bad))
    print("ok")


if __name__ == "__main__":
    main()
