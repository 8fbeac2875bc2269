#!/usr/bin/env python3
"""quill away from its data, or with a damaged archive, names what it cannot open.

    quill_data_test.py QUILL QUILL.DAT

Each case runs quill with a display that cannot open (so it ends at once,
after its data is looked at) in a folder holding no quill.dat, a damaged copy
or the intact archive.
"""
import os
import re
import shutil
import subprocess
import sys

QUILL, ARCHIVE = sys.argv[1], sys.argv[2]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
PREFIX = r"ERROR   vessa/demos/quill/main\.cpp:\d+: "


def damaged(folder):
    """The intact archive with three bytes flipped 2000 bytes into loopset.it's packed data."""
    with open(ARCHIVE, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"loopset.it") + 2000
    for i in range(at, at + 3):
        data[i] ^= 0x10
    with open(os.path.join(folder, "quill.dat"), "wb") as f:
        f.write(data)


CASES = [
    # name, how the folder is made, the lines expected about the data
    ("missing", lambda folder: None,
     ["cannot open quill.dat in the working folder; the show goes on without its module, frame, font and "
      "stored pictures."]),
    # The opener names the damaged member; this line adds what the show lacks.
    ("damaged", damaged, ["the show goes on without its module."]),
    ("intact", lambda folder: shutil.copy(ARCHIVE, os.path.join(folder, "quill.dat")), []),
]

failed = False
for name, make, expected in CASES:
    folder = os.path.join(TMP, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make(folder)
    env = dict(os.environ, QUILL_DISPLAY_FORMAT="INDEX8")
    p = subprocess.run([QUILL, "nosound", "nonet"], cwd=folder, env=env, stderr=subprocess.PIPE, timeout=120)
    err = p.stderr.decode("utf-8", "replace")
    lines = [re.sub(PREFIX, "", l) for l in err.splitlines() if re.match(PREFIX, l)]
    named = [l for l in err.splitlines() if re.fullmatch(r"ERROR   vessa/demos/lib/url_open\.cpp:\d+: "
                                                         r"loopset\.it in quill\.dat is damaged", l)]
    if len(named) != (1 if name == "damaged" else 0):
        print("FAIL %s: the damaged member named %d times\n%s" % (name, len(named), err))
        failed = True
    if lines != expected or p.returncode != 1:
        print("FAIL %s: exit %d, data lines %r, expected %r\n%s" % (name, p.returncode, lines, expected, err))
        failed = True
sys.exit(1 if failed else 0)
