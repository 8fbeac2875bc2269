#!/usr/bin/env python3
"""Writes the sample show's music:

    make_song.py module OUT.mod   the song: a 4-channel module of 22 patterns
    make_song.py intro OUT.wav    the 7.68 s pad that opens the show (the build
                                  encodes it as an MP3)

The module plays at speed 6 and 125 BPM: a row is 120 ms, a pattern of 64
rows (four bars of four beats) 7.68 s, the song 22 patterns (168.96 s).
Channel 1 has the kick (every beat) and the snare (beats 2 and 4), channel 2
the hat on the off-beats, channel 3 the bass, channel 4 the arpeggio or the
lead. Each pattern has one part (PARTS): the intro without drums, the groove,
two lead tunes, a breakdown and the outro.
"""
import math
import struct
import sys

ROWS = 64
# Amiga periods of C-1 to B-3 (index 0 to 35).
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
RATE = 7093789.2 / (2 * 428)  # a sample's rate at C-2


def note(text):
    """"A-1" style names: the index into PERIODS."""
    name, octave = text[:-1].rstrip("-"), int(text[-1])
    return NAMES.index(name) + 12 * (octave - 1)


def clip(v):
    return max(-128, min(127, int(round(v))))


def kick():
    out, phase = [], 0.0
    n = int(0.11 * RATE) & ~1
    for i in range(n):
        t = i / RATE
        phase += 2 * math.pi * (45 + 90 * math.exp(-t / 0.02)) / RATE
        out.append(clip(120 * math.exp(-t / 0.05) * math.sin(phase)))
    return out


def noise(seed):
    state = seed
    while True:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield (state >> 24) - 128


def hat():
    out, previous, source = [], 0, noise(12345)
    n = int(0.03 * RATE) & ~1
    for i in range(n):
        v = next(source)
        out.append(clip(0.45 * (1 - i / n) ** 2 * (v - previous)))
        previous = v
    return out


def snare():
    out, source = [], noise(777)
    n = int(0.16 * RATE) & ~1
    for i in range(n):
        t = i / RATE
        body = 50 * math.exp(-t / 0.03) * math.sin(2 * math.pi * 185 * t)
        out.append(clip(body + 60 * math.exp(-t / 0.05) * next(source) / 128))
    return out


def cycle(length, harmonics, level):
    """One looped period of `length` samples from (harmonic, weight) pairs."""
    top = sum(abs(w) for _, w in harmonics)
    return [clip(level * sum(w * math.sin(2 * math.pi * h * i / length) for h, w in harmonics) / top)
            for i in range(length)]


# (name, sample data, volume, looped)
SAMPLES = [
    ("kick", kick(), 64, False),
    ("hat", hat(), 40, False),
    ("snare", snare(), 52, False),
    # a soft saw, 64 samples a period: C-1 sounds 65 Hz
    ("bass", cycle(64, [(1, 1.0), (2, 0.5), (3, 0.33), (4, 0.2), (5, 0.12)], 110) * 4, 48, True),
    # hollow square, 32 samples a period: C-2 sounds 259 Hz
    ("lead", cycle(32, [(1, 1.0), (3, 0.4), (5, 0.18), (7, 0.08)], 100) * 8, 40, True),
    # a bell-like arpeggio voice
    ("arp", cycle(32, [(1, 1.0), (2, 0.3), (4, 0.15)], 100) * 8, 34, True),
]
KICK, HAT, SNARE, BASS, LEAD, ARP = 1, 2, 3, 4, 5, 6

# Four bars of chords: root of the bass and the three arpeggio notes.
VERSE = [("A-1", ["A-2", "C-3", "E-3"]), ("F-1", ["F-2", "A-2", "C-3"]),
         ("C-1", ["G-2", "C-3", "E-3"]), ("G-1", ["G-2", "B-2", "D-3"])]
BRIDGE = [("D-1", ["D-2", "F-2", "A-2"]), ("F-1", ["F-2", "A-2", "C-3"]),
          ("A-1", ["E-2", "A-2", "C-3"]), ("E-1", ["E-2", "G#2", "B-2"])]

# The tunes: (row, note, rows held) over one pattern.
TUNE_A = [(0, "E-3", 6), (6, "D-3", 2), (8, "C-3", 4), (12, "B-2", 4),
          (16, "C-3", 6), (22, "A-2", 2), (24, "C-3", 4), (28, "F-3", 4),
          (32, "E-3", 6), (38, "D-3", 2), (40, "C-3", 4), (44, "E-3", 4),
          (48, "D-3", 8), (56, "B-2", 4), (60, "G-2", 4)]
TUNE_B = [(0, "A-3", 4), (4, "G-3", 2), (6, "E-3", 2), (8, "A-3", 4), (12, "C-3", 4),
          (16, "F-3", 4), (20, "E-3", 2), (22, "C-3", 2), (24, "F-3", 4), (28, "A-3", 4),
          (32, "G-3", 4), (36, "E-3", 4), (40, "C-3", 4), (44, "E-3", 4),
          (48, "D-3", 4), (52, "G-3", 4), (56, "B-3", 4), (60, "D-3", 4)]

# One part a pattern.
PARTS = ["intro", "intro", "beat", "beat", "groove", "groove", "groove", "groove",
         "tune_a", "tune_a", "tune_a", "tune_a", "breakdown", "breakdown",
         "tune_b", "tune_b", "tune_b", "tune_b", "tune_a", "tune_a", "outro", "outro"]


class Pattern:
    def __init__(self):
        self.cells = [[None] * 4 for _ in range(ROWS)]

    def put(self, row, channel, sample=0, period_index=None, effect=0, param=0):
        if 0 <= row < ROWS:
            self.cells[row][channel] = (sample, period_index, effect, param)

    def effect(self, row, channel, effect, param):
        """An effect on a row whose note (if any) stays."""
        if 0 <= row < ROWS:
            old = self.cells[row][channel]
            sample, period = (old[0], old[1]) if old else (0, None)
            self.cells[row][channel] = (sample, period, effect, param)

    def bytes(self):
        out = bytearray()
        for row in self.cells:
            for cell in row:
                sample, index, effect, param = cell or (0, None, 0, 0)
                period = PERIODS[index] if index is not None else 0
                out += bytes(((sample & 0xF0) | (period >> 8), period & 0xFF,
                              ((sample & 0x0F) << 4) | effect, param))
        return bytes(out)


def held(p, channel, sample, row, name, length, volume, decay):
    """A looped note: its volume, then a slide down each row, then a cut."""
    p.put(row, channel, sample, note(name), 0xC, volume)
    for r in range(row + 1, row + length):
        p.effect(r, channel, 0xA, decay)
    if row + length < ROWS and p.cells[row + length][channel] is None:
        p.put(row + length, channel, 0, None, 0xC, 0)


def drums(p, kick_on=True, snare_on=True, hats=True, fill=False):
    for beat in range(16):
        row = beat * 4
        if snare_on and beat % 2 == 1:
            p.put(row, 0, SNARE, note("C-2"))
        elif kick_on:
            p.put(row, 0, KICK, note("C-2"))
        if hats:
            p.put(row + 2, 1, HAT, note("C-3"))
    if fill:
        for row in (57, 59, 61, 62, 63):
            p.put(row, 0, SNARE, note("C-2"), 0xC, 28 + 6 * (row - 57))


def pumping_bass(p, chords):
    for bar, (root, _) in enumerate(chords):
        for step in range(8):
            row = bar * 16 + step * 2
            name = root if step % 4 != 3 else root[:-1] + str(int(root[-1]) + 1)
            p.put(row, 2, BASS, note(name), 0xC, 48)
            p.put(row + 1, 2, 0, None, 0xE, 0xC3)  # cut after three ticks


def long_bass(p, chords, volume=44):
    for bar, (root, _) in enumerate(chords):
        held(p, 2, BASS, bar * 16, root, 16, volume, 0x01)


def arpeggio(p, chords, volume, every=2, rising=True):
    for bar, (_, notes) in enumerate(chords):
        order = notes + [notes[1]] if rising else [notes[2], notes[1], notes[0], notes[1]]
        for step in range(16 // every):
            row = bar * 16 + step * every
            p.put(row, 3, ARP, note(order[step % 4]), 0xC, volume)
            if every > 1:
                p.effect(row + 1, 3, 0xA, 0x04)


def tune(p, notes):
    for row, name, length in notes:
        held(p, 3, LEAD, row, name, length, 48, 0x01)


def build_pattern(index):
    part = PARTS[index]
    p = Pattern()
    last_of_part = index + 1 == len(PARTS) or PARTS[index + 1] != part
    if part == "intro":
        long_bass(p, VERSE, 36)
        arpeggio(p, VERSE, 20 + 12 * (index % 2))
    elif part == "beat":
        drums(p, snare_on=False, hats=index % 2 == 1)
        long_bass(p, VERSE)
        arpeggio(p, VERSE, 36)
    elif part == "groove":
        drums(p, fill=last_of_part)
        pumping_bass(p, VERSE)
        arpeggio(p, VERSE, 40, every=1 if index % 2 else 2)
    elif part == "tune_a":
        drums(p, fill=last_of_part)
        pumping_bass(p, VERSE)
        tune(p, TUNE_A)
    elif part == "breakdown":
        drums(p, kick_on=False, snare_on=False)
        long_bass(p, BRIDGE)
        arpeggio(p, BRIDGE, 38, every=1, rising=index % 2 == 0)
        if last_of_part:
            for row in range(48, 64, 2):
                p.put(row, 0, SNARE, note("C-2"), 0xC, 16 + 3 * (row - 48))
    elif part == "tune_b":
        drums(p, fill=last_of_part)
        pumping_bass(p, BRIDGE if index % 2 else VERSE)
        tune(p, TUNE_B)
    elif part == "outro":
        fade = 1.0 if index % 2 == 0 else 0.5
        drums(p, snare_on=index % 2 == 0, hats=index % 2 == 0)
        long_bass(p, VERSE, int(40 * fade))
        arpeggio(p, VERSE, int(36 * fade))
        if index + 1 == len(PARTS):
            # the last bar: one long A minor chord and silence
            for c in range(4):
                for r in range(48, 64):
                    p.cells[r][c] = None
            p.put(48, 0, KICK, note("C-2"))
            held(p, 2, BASS, 48, "A-1", 14, 40, 0x02)
            held(p, 3, ARP, 48, "A-2", 14, 36, 0x02)
    if index == 0:
        p.effect(0, 0, 0xF, 6)
        p.effect(0, 1, 0xF, 125)
    return p


def module():
    out = bytearray(b"song".ljust(20, b"\0"))
    data = bytearray()
    for i in range(31):
        if i < len(SAMPLES):
            name, samples, volume, looped = SAMPLES[i]
            words = len(samples) // 2
            loop = (0, words) if looped else (0, 1)
            out += name.encode().ljust(22, b"\0") + struct.pack(">HBBHH", words, 0, volume, *loop)
            data += bytes(s & 0xFF for s in samples[:words * 2])
        else:
            out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes((len(PARTS), 127)) + bytes(range(len(PARTS))).ljust(128, b"\0") + b"M.K."
    for i in range(len(PARTS)):
        out += build_pattern(i).bytes()
    return bytes(out + data)


def intro():
    """A minor, swelling in and out: 7.68 s of 44.1 kHz stereo 16-bit."""
    rate, length = 44100, 7.68
    n = int(rate * length)
    tones = [110.0, 220.0, 261.63, 329.63, 440.0]
    frames = bytearray()
    for i in range(n):
        t = i / rate
        envelope = min(1.0, t / 3.0) * min(1.0, (length - t) / 1.5)
        left = right = 0.0
        for k, f in enumerate(tones):
            w = 1.0 / (1 + k * 0.4)
            left += w * math.sin(2 * math.pi * f * t * 1.002)
            right += w * math.sin(2 * math.pi * f * t * 0.998 + k)
        tremolo = 0.85 + 0.15 * math.sin(2 * math.pi * 0.5 * t)
        scale = 6000 * envelope * tremolo
        frames += struct.pack("<hh", int(left * scale), int(right * scale))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", len(frames))
    return header + bytes(frames)


def main(argv):
    if len(argv) != 2 or argv[0] not in ("module", "intro"):
        sys.stderr.write("usage: make_song.py module OUT.mod | intro OUT.wav\n")
        return 2
    with open(argv[1], "wb") as f:
        f.write(module() if argv[0] == "module" else intro())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
