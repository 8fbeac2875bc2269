#!/usr/bin/env python3
"""vessa-cat on a small archive whose matches take every distance class of the
new-match and the old-distance symbols, checked against unar.

The member is built by copying from fixed distances behind the end: each
distance is met first as a new match, then again through each of the four
old-distance slots, in each range where the length gains a byte (past 0x100
for old distances, past 0x1FFF and 0x3FFFF for both).
"""

import os
import random
import subprocess
import sys

BUILD = os.environ["BUILD_DIR"]
SOURCE = os.environ["SOURCE_DIR"]
TMP = os.environ["TEST_TMPDIR"]
CAT = os.path.join(BUILD, "tools", "vessa-cat")
MKRAR = os.path.join(SOURCE, "tools", "mkrar", "mkrar")

rng = random.Random(33)


def member():
    # Random bytes far enough back for the longest distance; every later byte
    # is a copy, so each segment matches only at its own distance.
    out = bytearray(rng.getrandbits(8) for _ in range(0x46000))
    groups = [[0x40, 0x60, 0x90, 0xC0],            # no bonus
              [0x120, 0x400, 0x900, 0x1F00],       # old distances past 0x100
              [0x2100, 0x5000, 0x9000, 0x30000],   # past 0x1FFF
              [0x40100, 0x41000, 0x42000, 0x44000]]  # past 0x3FFFF
    # Each side of every step, the last distance without the byte and the first with it.
    edges = [[0x1FFF, 0x2000, 0x100, 0x101],
             [0x100, 0x101, 0x3FFFF, 0x40000],
             [0x3FFFF, 0x40000, 0x1FFF, 0x2000]]
    # First use of each distance (a new match), then the old slots: 0 is the last
    # distance, 3 the oldest of the four; an edge group's first two take slots 3, 3, 1, 1, 0, 2.
    for group, again in [(g, (2, 2, 0, 3, 0, 1)) for g in groups] + [(g, (0, 1, 0, 1, 1, 0)) for g in edges]:
        order = group + [group[k] for k in again]
        for n, distance in enumerate(order):
            for _ in range(4 + 7 * n % 40):
                out.append(out[-distance])
            out.append(rng.getrandbits(8))
    # Long copies at each bonus range: the length's last byte is the bonus.
    for distance in (0x1000, 0x1FFF, 0x2000, 0x3000, 0x3FFFF, 0x40000, 0x45000):
        out += out[-distance:-distance + 261]
        out.append(rng.getrandbits(8))
    return bytes(out)


def main():
    data = member()
    source = os.path.join(TMP, "paths.bin")
    archive = os.path.join(TMP, "paths.rar")
    with open(source, "wb") as f:
        f.write(data)
    made = subprocess.run([sys.executable, MKRAR, "--stats", "--level", "5", archive, "paths.bin=" + source],
                          capture_output=True, timeout=300)
    if made.returncode != 0:
        sys.exit("mkrar failed: " + made.stderr.decode(errors="replace"))
    failures = []
    stats = made.stderr.decode()
    for kind in ("ring=", "long="):
        field = [f for f in stats.split() if f.startswith(kind)]
        if not field or int(field[0][len(kind):]) < 10:
            failures.append("the writer wrote too few %s matches: %s" % (kind[:-1], stats))
    unar = subprocess.run(["unar", "-q", "-o", "-", archive], capture_output=True, timeout=60)
    if unar.returncode != 0 or unar.stdout != data:
        failures.append("unar extracts %d bytes (exit %d), %d went in" % (len(unar.stdout), unar.returncode, len(data)))
    cat = subprocess.run([CAT, "rar://%s#paths.bin" % archive], capture_output=True, timeout=60)
    if cat.returncode != 0 or cat.stdout != data:
        at = next((i for i, (a, b) in enumerate(zip(cat.stdout, data)) if a != b), min(len(cat.stdout), len(data)))
        failures.append("vessa-cat: exit %d, %d bytes of %d, first difference at %d: %s"
                        % (cat.returncode, len(cat.stdout), len(data), at, cat.stderr.decode(errors="replace")[-500:]))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
