#!/usr/bin/env python3
"""quill-probe show restore on a damaged copy of quill.dat: each damage is named
once, where it lies, and the members out of its reach are not named one by one
as missing.

    damaged_data_probe_test.py QUILL_PROBE
"""
import os
import re
import struct
import subprocess
import sys

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def header_of(data, name):
    """Where the file header naming `name` starts, by a walk over the intact blocks."""
    at = 7 + 13
    while at + 32 <= len(data):
        flags, size, packed = struct.unpack_from("<HHI", data, at + 3)
        length = struct.unpack_from("<H", data, at + 26)[0]
        if data[at + 2] == 0x74 and data[at + 32:at + 32 + length] == name.encode():
            return at
        at += size + (packed if flags & 0x8000 else 0)
    raise LookupError(name)


def flip_data(data, name):
    at = header_of(data, name)
    size, packed = struct.unpack_from("<HI", data, at + 5)
    middle = at + size + packed // 2
    for i in range(middle, middle + 3):
        data[i] ^= 0x10


def flip_packed_size(data, name):
    at = header_of(data, name)
    for i in range(at + 7, at + 11):
        data[i] ^= 0xFF


def flip_header_crc(data, name):
    data[header_of(data, name)] ^= 0x01


DAMAGE = "ERROR   vessa/demos/lib/url_open.cpp:NN: "
CASES = [
    # name, the damage, the line that names it, pictures shown of 36
    ("member data", lambda d: (flip_data(d, "frame.png"), flip_data(d, "5.jpg")),
     ["frame.png in quill.dat is damaged", "5.jpg in quill.dat is damaged"], 35),
    ("packed size", lambda d: flip_packed_size(d, "5.jpg"),
     ["quill.dat is damaged at 5.jpg: that member and the ones after it cannot be read"], 5),
    # A header that fails its CRC costs its own member: its sizes lead on to the pictures,
    # all of which show (no line of pictures shown is said).
    ("header CRC", lambda d: flip_header_crc(d, "frame.png"),
     ["quill.dat is damaged at frame.png: that member cannot be read"], None),
]

with open(os.path.join(BUILD, "quill.dat"), "rb") as f:
    intact = f.read()
for name, damage, named, shown in CASES:
    folder = os.path.join(TMP, name.replace(" ", "-"))
    os.makedirs(folder, exist_ok=True)
    data = bytearray(intact)
    damage(data)
    with open(os.path.join(folder, "quill.dat"), "wb") as f:
        f.write(data)
    p = subprocess.run([PROBE, "show", "1", "restore"], cwd=folder, capture_output=True, text=True, timeout=600)
    lines = [re.sub(r":\d+: ", ":NN: ", l, count=1) for l in p.stderr.splitlines()]
    for line in named:
        check(lines.count(DAMAGE + line) == 1, "%s: %r not said once: %s" % (name, line, p.stderr))
    said = [l for l in lines if l.startswith(DAMAGE)]
    check(len(said) == len(named), "%s: other opener lines: %s" % (name, p.stderr))
    check(not any("cannot open" in l or re.search(r"traffic\.cpp:NN: cannot .*\d\.jpg", l) for l in lines),
          "%s: a damaged or unreachable member named again: %s" % (name, p.stderr))
    if shown is None:
        check(not any("stored pictures" in l for l in lines), "%s: pictures lost: %s" % (name, p.stderr))
    else:
        check(lines.count("ERROR   vessa/demos/quill/traffic.cpp:NN: the show goes on with %d of its 36 stored pictures"
                          % shown) == 1, "%s: no line of %d pictures shown: %s" % (name, shown, p.stderr))

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
