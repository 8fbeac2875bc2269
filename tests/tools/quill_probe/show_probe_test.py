#!/usr/bin/env python3
"""quill-probe show: the whole show on one clock. Every note of instruments 1 to 4
that the module plays (as libopenmpt plays the module file) is due when its sound
leaves the stutter, after its song time, and bursts the fireworks within two frame
periods of its due time; "alpha" and "rub" reach the video graph when the timeline
lets them; the text restarts every 10 s from 120 s on. The first 131 s hold every
one of these (the rub ticks from 93.5 s, two text lines).

    show_probe_test.py QUILL_PROBE [SECONDS]
"""
import bisect
import collections
import ctypes
import os
import re
import subprocess
import sys

PROBE = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 131.0
BUILD = os.environ["BUILD_DIR"]
MODULE = os.path.join(BUILD, "data", "quill", "loopset.it")  # what quill.dat holds as loopset.it
FRAME_MS, NOTE_LIMIT_MS = 20.0, 40.0
# The show times a row by its ticks, libopenmpt by whole frames a tick: over the song they
# drift apart by less than a millisecond (the player's own test); the read adds 0.36 ms.
TIME_MS = 1.5
LONGEST_BLOCK_MS = 65535 * 1000.0 / 44100  # the stutter's longest block
ENGLISH_FIRST = "I say that one must be a |seer|, make oneself a |seer|."
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def module_notes(seconds):
    """(song ms, channel, instrument) of every cell of instruments 1 to 4 in the rows that
    libopenmpt plays in the first seconds of the module, each row timed within a read of
    16 frames (0.36 ms) after its first tick."""
    lib = ctypes.CDLL("libopenmpt.so.0")
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [ctypes.c_char_p, ctypes.c_size_t] + [ctypes.c_void_p] * 7
    for name in ("get_current_order", "get_current_row", "get_current_pattern", "get_num_channels"):
        getattr(lib, "openmpt_module_" + name).argtypes = [ctypes.c_void_p]
    lib.openmpt_module_read_mono.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t, ctypes.c_void_p]
    lib.openmpt_module_read_mono.restype = ctypes.c_size_t
    lib.openmpt_module_get_pattern_row_channel_command.argtypes = [ctypes.c_void_p] + [ctypes.c_int32] * 4
    lib.openmpt_module_get_pattern_row_channel_command.restype = ctypes.c_uint8
    lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]
    with open(MODULE, "rb") as f:
        data = f.read()
    mod = lib.openmpt_module_create_from_memory2(data, len(data), *([None] * 7))
    check(mod, "libopenmpt refuses " + MODULE)
    notes = collections.Counter()
    if not mod:
        return notes
    channels = lib.openmpt_module_get_num_channels(mod)
    buffer = (ctypes.c_int16 * 16)()
    frames, last, position = 0, None, None
    while frames < seconds * 44100:
        got = lib.openmpt_module_read_mono(mod, 44100, 16, buffer)
        if got == 0:
            break
        position = (lib.openmpt_module_get_current_order(mod), lib.openmpt_module_get_current_row(mod))
        if position != last:
            # the row's first tick began inside the read just made
            pattern, row, ms = lib.openmpt_module_get_current_pattern(mod), position[1], frames * 1000.0 / 44100
            for channel in range(channels):
                instrument = lib.openmpt_module_get_pattern_row_channel_command(mod, pattern, row, channel, 1)
                if 1 <= instrument <= 4:
                    notes[(ms, channel, instrument)] += 1
            last = position
        frames += got
    lib.openmpt_module_destroy(mod)
    return notes


def match_notes(seen, played, first_ms, last_ms):
    """The notes of played before last_ms that seen lacks, and the notes of seen that played
    lacks, pairing notes of one channel and instrument whose times lie within TIME_MS."""
    by_kind = collections.defaultdict(list)
    for (ms, channel, instrument), n in played.items():
        by_kind[(channel, instrument)] += [ms] * n
    for times in by_kind.values():
        times.sort()
    extra = []
    for (ms, channel, instrument), n in sorted(seen.items()):
        times = by_kind[(channel, instrument)]
        for _ in range(n):
            i = bisect.bisect_left(times, ms - TIME_MS)
            if i < len(times) and times[i] <= ms + TIME_MS:
                del times[i]
            else:
                extra.append((ms, channel, instrument))
    missing = [(ms, kind) for kind, times in by_kind.items() for ms in times if first_ms <= ms < last_ms - TIME_MS]
    return sorted(missing), extra


def main():
    env = dict(os.environ, LC_ALL="C")  # the English text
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
    played = module_notes(SECONDS)
    last_due = SECONDS * 1000.0 - 2 * FRAME_MS
    missing, extra = match_notes(seen, played, 0.0, last_due - LONGEST_BLOCK_MS)
    check(not missing and not extra, "missing %r, extra %r" % (missing[:5], extra[:5]))
    check(sum(played.values()) > 100, "the module plays %d notes" % sum(played.values()))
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
