#!/usr/bin/env python3
"""The show's module (loopset.it in quill.dat) as the show's player reports its
rows: the instruments it plays change most at the moments of the pictures (80,
93 and 120 s), drum notes (instruments 1 to 4, the fireworks' bursts) come on
every beat from the first second, instrument 11 (their brightness) has a cell
on every row while it plays, and the song is silent before the show's end.

    module_writer_test.py QUILL_PROBE
"""
import array
import bisect
import collections
import math
import os
import shutil
import subprocess
import sys
import wave

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
LOOPSET = "rar://" + os.path.join(BUILD, "quill.dat") + "#loopset.it"
LOOPSET_FILE = os.path.join(BUILD, "data", "quill", "loopset.it")
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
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
    # Drum notes: one on every beat's row from the first beat, soft ones fading to about 372 s.
    drums = sorted({t for t in times for _, n, i, _ in cells[t] if 1 <= i <= 4 and 0 < n < 254})
    check(drums and drums[0] <= 1000, "first drum note at %r" % drums[:1])
    check(370000 <= drums[-1] <= 373000, "last drum note at %.0f ms" % drums[-1])
    gaps = [b - a for a, b in zip(drums, drums[1:])]
    check(gaps and max(gaps) <= 2 * BEAT_MS + 1, "the longest wait for a drum note is %.0f ms" % max(gaps))
    # Rows: 120 ms in the header; those that play 10 ms up to 120 s and 20 ms from there on,
    # but 40 ms in the drop (93.12 s on) up to 110 s around every second beat's start: the
    # row before it and two from it.
    with open(LOOPSET_FILE, "rb") as f:
        head = f.read(52)
    check(head[:4] == b"IMPM" and 2500.0 / head[51] * head[50] == 120.0,
          "header speed %d tempo %d" % (head[50], head[51]))
    steps = collections.Counter((round(b - a, 3), b > 120000) for a, b in zip(times, times[1:]))
    check(set(steps) == {(10.0, False), (40.0, False), (20.0, True)}, "row steps %r" % sorted(steps))
    long_rows = [a for a, b in zip(times, times[1:]) if round(b - a, 3) == 40.0]
    beats = sorted({round((a + 40) / BEAT_MS) for a in long_rows})
    check(beats == list(range(196, 230, 2)), "40 ms rows at beats %r" % beats)
    check(all(round((a + 40) / BEAT_MS) * BEAT_MS - 40 <= a < round((a + 40) / BEAT_MS) * BEAT_MS + 80
              for a in long_rows) and len(long_rows) == 3 * len(beats),
          "40 ms rows at %r" % long_rows[:12])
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
    # Silence before the end: no note after 372.5 s, no cell of any instrument after 376 s,
    # and nothing heard from 376 s on when libopenmpt plays the module.
    notes = [t for t in times for _, n, i, _ in cells[t] if 0 < n < 254]
    check(notes[-1] <= 372500, "last note at %.0f ms" % notes[-1])
    played = [t for t in times for _, n, i, v in cells[t] if i > 0 and v > 0]
    check(played[-1] <= 376000, "last cell at %.0f ms" % played[-1])
    module = os.path.join(TMP, "loopset-openmpt.it")
    shutil.copyfile(LOOPSET_FILE, module)
    subprocess.run(["openmpt123", "--quiet", "--force", "--render", "--no-float", "--samplerate", "44100",
                    module], check=True, capture_output=True, timeout=120)
    heard = loudness(module + ".wav", [(370, 372), (376, 380)])
    check(heard[0] > -60 and heard[1] < -90, "the module at 370-372 s and 376-380 s: %r dBFS" % heard)


def loudness(path, spans):
    """RMS in dBFS of each span (seconds) of a 16-bit WAV."""
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))
    out = []
    for a, b in spans:
        part = samples[int(a * rate) * channels:int(b * rate) * channels]
        power = sum((v / 32768.0) ** 2 for v in part) / max(1, len(part))
        out.append(round(10 * math.log10(power), 1) if power > 0 else -200.0)
    return out

main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
