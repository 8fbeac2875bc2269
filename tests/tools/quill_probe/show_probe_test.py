#!/usr/bin/env python3
"""quill-probe show: the whole show on one clock. Every note of instruments 1 to 4
that the module plays (as quill-probe rows reports them) is due when its sound
leaves the stutter, after its song time, and bursts the fireworks within two frame
periods of its due time; "alpha" and "rub" reach the video graph when the timeline
lets them; the text restarts every 10 s from 120 s on. The first 131 s hold every
one of these (the rub ticks from 93.5 s, two text lines).

    show_probe_test.py QUILL_PROBE [SECONDS]
"""
import collections
import os
import re
import subprocess
import sys

PROBE = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 131.0
BUILD = os.environ["BUILD_DIR"]
LOOPSET = "rar://" + os.path.join(BUILD, "quill.dat") + "#loopset.it"
FRAME_MS, NOTE_LIMIT_MS = 20.0, 40.0
LONGEST_BLOCK_MS = 65535 * 1000.0 / 44100  # the stutter's longest block
ENGLISH_FIRST = "I say that one must be a |seer|, make oneself a |seer|."
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def module_notes(rows):
    """(song time, channel, instrument) of every cell of instruments 1 to 4, by the module alone."""
    out, _ = rows.communicate(timeout=600)
    check(rows.returncode == 0, "rows ended with %d" % rows.returncode)
    notes = collections.Counter()
    for line in out.splitlines():
        f = line.split()
        t, channel, instrument = float(f[0]), int(f[1]), int(f[3])
        if 1 <= (instrument & 0xFF) <= 4:
            notes[(t, channel, instrument & 0xFF)] += 1
    return notes


def main():
    env = dict(os.environ, LC_ALL="C")  # the English text
    rows = subprocess.Popen([PROBE, "rows", LOOPSET, "--seconds", str(SECONDS)], stdout=subprocess.PIPE, text=True)
    out = subprocess.run([PROBE, "show", str(SECONDS)], cwd=BUILD, env=env, check=True, capture_output=True,
                         text=True, timeout=1800).stdout
    lines = out.splitlines()
    summary = re.fullmatch(r"notes (\d+) bursts (\d+) max_delay_ms ([\d.]+)", lines[-1])
    check(summary, "summary line %r" % lines[-1])
    if not summary:
        return
    notes, bursts, max_delay = int(summary[1]), int(summary[2]), float(summary[3])
    print("notes %d bursts %d max_delay_ms %.1f" % (notes, bursts, max_delay))
    check(notes == bursts, "%d notes, %d bursts" % (notes, bursts))
    check(max_delay <= NOTE_LIMIT_MS, "max delay %.1f ms" % max_delay)

    events = collections.defaultdict(list)
    for line in lines[:-1]:
        events[line.split()[0]].append(line)
    # Every note the module plays, due when its sound leaves the stutter (at least a frame of
    # the block remains), each burst within two frame periods of its due time.
    seen = collections.Counter()
    for line in events["note"]:
        m = re.fullmatch(r"note ([\d.]+) instrument (\d) channel (\d+) due ([\d.]+) burst (\d+) delay_ms ([\d.]+)",
                         line)
        check(m, "note without its burst: %r" % line)
        if not m:
            continue
        song, due, burst, delay = float(m[1]), float(m[4]), float(m[5]), float(m[6])
        seen[(song, int(m[3]), int(m[2]))] += 1
        check(song < due <= song + LONGEST_BLOCK_MS, "note due before its sound leaves the stutter: %r" % line)
        check(burst >= due and burst - due <= NOTE_LIMIT_MS and abs(burst - due - delay) < 0.002, "note %r" % line)
        check(burst % FRAME_MS == 0, "burst between frames: %r" % line)
    check(notes == len(events["note"]), "%d notes, %d note lines" % (notes, len(events["note"])))
    # Notes due in the last two frame periods have no frames left to burst them: the module's
    # notes before the last block that can reach them must all be there, and none other.
    played = module_notes(rows)
    last_due = SECONDS * 1000.0 - 2 * FRAME_MS
    want = collections.Counter({k: n for k, n in played.items() if k[0] < last_due - LONGEST_BLOCK_MS})
    missing, extra = want - seen, seen - played
    check(not missing and not extra, "missing %r, extra %r" % (list(missing)[:5], list(extra)[:5]))
    check(sum(want.values()) > 0, "the module plays no notes")
    ice_times = [float(l.split()[1]) for l in events["ice"]]
    check(len(ice_times) > 0 and all(t % FRAME_MS == 0 for t in ice_times), "ice bursts at frames")

    # Brightness from instrument 11: values 0..256, the first after the show starts.
    alphas = [(float(l.split()[1]), int(l.split()[2])) for l in events["alpha"]]
    check(alphas and all(0 <= v <= 256 for _, v in alphas), "alpha values %r" % alphas[:5])
    # Rub ticks: only once the timeline unmutes them at 93.5 s, each seen at most 80 ms after its time.
    rubs = [l.split() for l in events["rub"]]
    if SECONDS > 100:
        check(len(rubs) > 10, "%d rub ticks" % len(rubs))
    for r in rubs:
        frame, at = float(r[1]), float(r[4])
        check(frame >= 93500 and 0 <= frame - at <= 80, "rub %r" % " ".join(r))
    # The text: a line every 10 s from 120 s on, the first the English one.
    texts = [re.fullmatch(r'text (\d+) "(.*)"', l) for l in events["text"]]
    check(all(texts), "text lines %r" % events["text"][:3])
    starts = [int(m[1]) for m in texts if m]
    if SECONDS > 121:
        check(starts == list(range(120000, int(SECONDS * 1000), 10000)), "text starts %r" % starts)
        check(texts[0][2] == ENGLISH_FIRST, "first line %r" % texts[0][2])


if __name__ == "__main__":
    main()
    for f in failures[:20]:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)
