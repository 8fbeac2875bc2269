#!/usr/bin/env python3
"""The show's module (loopset.it in quill.dat) as the show's player reports its
rows: the instruments it plays change most at the moments of the pictures (80,
93 and 120 s), drum notes (instruments 1 to 4, the fireworks' bursts) come on
every beat from the first second, instrument 11 (their brightness) has a cell
on every row while it plays, and the song is silent before the show's end.

    module_writer_test.py QUILL_PROBE
"""
import bisect
import collections
import os
import subprocess
import sys

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
LOOPSET = "rar://" + os.path.join(BUILD, "quill.dat") + "#loopset.it"
BEAT_MS = 480.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def rows():
    out = subprocess.run([PROBE, "rows", LOOPSET], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    cells = collections.defaultdict(list)      # time -> [(channel, note, instrument, volume)]
    for line in out.splitlines():
        f = line.split()
        cells[float(f[0])].append((int(f[1]), int(f[2]), int(f[3]) & 0xFF, int(f[5])))
    return cells


def largest_change_near(cells, times, moment):
    """Where within 4 s of the moment the instruments of the 4 s before and after differ most
    (the share of the instruments of either span that the other lacks)."""
    window = [t for t in times if moment - 8000 <= t <= moment + 8000]
    totals, running = [], collections.Counter()     # instrument counts of the rows before each
    for t in window:
        totals.append(running.copy())
        running.update(i for _, _, i, _ in cells[t] if i > 0)
    totals.append(running)

    def between(a, b):
        c = totals[bisect.bisect_left(window, b)] - totals[bisect.bisect_left(window, a)]
        return set(c)

    best = (-1.0, moment)
    for t in window:
        if moment - 4000 <= t <= moment + 4000:
            before, after = between(t - 4000, t), between(t, t + 4000)
            best = max(best, (1 - len(before & after) / max(1, len(before | after)), t))
    return best


def main():
    cells = rows()
    times = sorted(cells)
    check(times and times[-1] < 381000, "rows up to %.0f ms" % times[-1])
    for moment in (80000, 93000, 120000):
        change, at = largest_change_near(cells, times, moment)
        check(abs(at - moment) <= 500 and change >= 0.3,
              "the largest change near %d ms is %.2f at %.0f ms" % (moment, change, at))
    # Drum notes: one on every beat's row from the first beat to the final chord at 361 s.
    drums = sorted({t for t in times for _, n, i, _ in cells[t] if 1 <= i <= 4 and 0 < n < 254})
    check(drums and drums[0] <= 1000, "first drum note at %r" % drums[:1])
    gaps = [b - a for a, b in zip(drums, drums[1:]) if b < 361000]
    check(gaps and max(gaps) <= 2 * BEAT_MS + 1, "the longest wait for a drum note is %.0f ms" % max(gaps))
    # Instrument 11: a cell on every row of its channel from its first to its last.
    glow = collections.defaultdict(list)
    for t in times:
        for channel, _, i, volume in cells[t]:
            if i == 11:
                glow[channel].append((t, volume))
    check(len(glow) == 1, "instrument 11 on channels %r" % sorted(glow))
    for channel, seen in glow.items():
        first, last = seen[0][0], seen[-1][0]
        in_between = [t for t in times if first <= t <= last]
        check(len(seen) == len(in_between), "channel %d: %d cells of instrument 11 over %d rows"
              % (channel, len(seen), len(in_between)))
        check(first <= 0.0, "brightness from %.0f ms" % first)
        check(max(v for _, v in seen if v) == 64, "full brightness on the beats")
    # Silence before the end: no note after 362 s, no cell of any instrument after 377 s.
    notes = [t for t in times for _, n, i, _ in cells[t] if 0 < n < 254]
    check(notes[-1] <= 362000, "last note at %.0f ms" % notes[-1])
    played = [t for t in times for _, n, i, v in cells[t] if i > 0 and v > 0]
    check(played[-1] <= 377000, "last cell at %.0f ms" % played[-1])


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
