#!/usr/bin/env python3
"""Write Impulse Tracker modules (sample mode) with samples synthesised here.

    module_writer.py loopset OUT.it        the show's music (about 384 s)
    module_writer.py test NAME OUT.it      a small module for tests
    module_writer.py list                  the test module names

Only the standard library is used; the output is the same on every run.
"""

import math
import random
import struct
import sys
from array import array

# ---------------------------------------------------------------------------
# The file format

NOTE_OFF = 255
NOTE_CUT = 254

CMD_SPEED = 1        # Axx
CMD_JUMP = 2         # Bxx
CMD_BREAK = 3        # Cxx
CMD_S = 19           # Sxy (SEx: pattern delay)
CMD_TEMPO = 20       # Txx


class Sample:
    """One sample: signed 16-bit mono data, loop, default and global volume."""

    def __init__(self, name, data, c5speed, volume=64, global_volume=64,
                 loop=None):
        self.name = name
        self.data = data            # array('h')
        self.c5speed = c5speed
        self.volume = volume
        self.global_volume = global_volume
        self.loop = loop            # (begin, end) in samples, or None


class Cell:
    __slots__ = ("note", "instrument", "volume", "command", "parameter")

    def __init__(self, note=None, instrument=None, volume=None, command=None,
                 parameter=0):
        self.note = note
        self.instrument = instrument
        self.volume = volume        # 0..64, or None for an empty volume column
        self.command = command
        self.parameter = parameter


class Pattern:
    def __init__(self, rows, channels):
        self.rows = rows
        self.cells = [[None] * channels for _ in range(rows)]

    def set(self, row, channel, **fields):
        cell = self.cells[row][channel]
        if cell is None:
            cell = self.cells[row][channel] = Cell()
        for key, value in fields.items():
            setattr(cell, key, value)

    def key(self):
        out = []
        for row in self.cells:
            for c in row:
                out.append(None if c is None else
                           (c.note, c.instrument, c.volume, c.command, c.parameter))
        return (self.rows, tuple(out))

    def pack(self):
        out = bytearray()
        for row in self.cells:
            for channel, c in enumerate(row):
                if c is None:
                    continue
                mask = 0
                body = bytearray()
                if c.note is not None:
                    mask |= 1
                    body.append(c.note)
                if c.instrument is not None:
                    mask |= 2
                    body.append(c.instrument)
                if c.volume is not None:
                    mask |= 4
                    body.append(c.volume)
                if c.command is not None:
                    mask |= 8
                    body += bytes((c.command, c.parameter))
                if mask == 0:
                    continue
                out += bytes(((channel + 1) | 0x80, mask)) + body
            out.append(0)
        return bytes(out)


class Module:
    def __init__(self, title, channels, speed=6, tempo=125):
        self.title = title
        self.channels = channels
        self.speed = speed
        self.tempo = tempo
        self.samples = []
        self.patterns = []
        self.orders = []
        self.panning = [32] * channels

    def add_sample(self, sample):
        self.samples.append(sample)
        return len(self.samples)     # the instrument number that plays it

    def add_pattern(self, pattern):
        """Index of the pattern, sharing one stored copy of equal patterns."""
        key = pattern.key()
        for i, p in enumerate(self.patterns):
            if p.key() == key:
                return i
        self.patterns.append(pattern)
        return len(self.patterns) - 1

    def to_bytes(self):
        orders = list(self.orders) + [255]
        n_ord, n_smp, n_pat = len(orders), len(self.samples), len(self.patterns)
        head = bytearray(192)
        head[0:4] = b"IMPM"
        head[4:30] = self.title.encode("ascii")[:25].ljust(26, b"\0")
        struct.pack_into("<HHHHHHHHH", head, 30, 0x1004, n_ord, 0, n_smp, n_pat,
                         0x0214, 0x0214, 0x0009, 0)
        struct.pack_into("<BBBBBB", head, 48, 128, 48, self.speed, self.tempo, 128, 0)
        for ch in range(64):
            head[64 + ch] = self.panning[ch] if ch < self.channels else 160
            head[128 + ch] = 64
        table_at = 192 + n_ord
        data_at = table_at + 4 * (n_smp + n_pat)
        body = bytearray()
        sample_headers = []
        for s in self.samples:
            sample_headers.append(len(body))
            body += bytes(80)
        pattern_offsets = []
        for p in self.patterns:
            packed = p.pack()
            pattern_offsets.append(data_at + len(body))
            body += struct.pack("<HHI", len(packed), p.rows, 0) + packed
        for s, at in zip(self.samples, sample_headers):
            pointer = data_at + len(body)
            body += s.data.tobytes() if sys.byteorder == "little" else _swapped(s.data)
            flags = 1 | 2
            loop_begin = loop_end = 0
            if s.loop:
                flags |= 16
                loop_begin, loop_end = s.loop
            h = bytearray(80)
            h[0:4] = b"IMPS"
            h[4:16] = s.name.encode("ascii")[:12].ljust(12, b"\0")
            h[17] = s.global_volume
            h[18] = flags
            h[19] = s.volume
            h[20:46] = s.name.encode("ascii")[:25].ljust(26, b"\0")
            h[46] = 1                              # signed samples
            h[47] = 32
            struct.pack_into("<IIIIIII", h, 48, len(s.data), loop_begin, loop_end,
                             s.c5speed, 0, 0, pointer)
            body[at:at + 80] = h
        table = b"".join(struct.pack("<I", data_at + at) for at in sample_headers)
        table += b"".join(struct.pack("<I", at) for at in pattern_offsets)
        return bytes(head) + bytes(orders) + table + bytes(body)


def _swapped(data):
    copy = array("h", data)
    copy.byteswap()
    return copy.tobytes()


# ---------------------------------------------------------------------------
# Sample synthesis (44.1 kHz or lower, 16-bit)

RATE = 22050


def to_samples(values, peak=0.9):
    top = max(1e-9, max(abs(v) for v in values))
    scale = 32767 * peak / top
    return array("h", (max(-32768, min(32767, int(round(v * scale)))) for v in values))


def kick():
    n = int(RATE * 0.32)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        f = 48 + 110 * math.exp(-t * 28)
        phase += 2 * math.pi * f / RATE
        click = math.exp(-t * 400) * 0.5
        out.append((math.sin(phase) + click) * math.exp(-t * 9))
    return to_samples(out)


def snare(rng):
    n = int(RATE * 0.22)
    out, phase, lp = [], 0.0, 0.0
    for i in range(n):
        t = i / RATE
        phase += 2 * math.pi * 190 / RATE
        noise = rng.uniform(-1, 1)
        lp += 0.55 * (noise - lp)
        out.append(0.55 * math.sin(phase) * math.exp(-t * 30) + lp * math.exp(-t * 16))
    return to_samples(out)


def hihat(rng):
    n = int(RATE * 0.06)
    out, last = [], 0.0
    for i in range(n):
        t = i / RATE
        noise = rng.uniform(-1, 1)
        out.append((noise - last) * math.exp(-t * 70))
        last = noise
    return to_samples(out, 0.6)


def tom():
    n = int(RATE * 0.28)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        f = 95 + 90 * math.exp(-t * 18)
        phase += 2 * math.pi * f / RATE
        out.append(math.sin(phase) * math.exp(-t * 11))
    return to_samples(out)


# Tonal samples play middle C at note C-5 when one period is PERIOD samples.
PERIOD = 128
C5SPEED = int(round(261.6256 * PERIOD))


def harmonic_wave(weights, phase):
    return sum(w * math.sin(k * phase) for k, w in enumerate(weights, 1) if w)


def looped(periods, sustain_periods, shape, envelope):
    """A tone of whole periods whose last sustain_periods loop seamlessly."""
    n = periods * PERIOD
    out = []
    for i in range(n):
        phase = 2 * math.pi * (i % PERIOD) / PERIOD
        out.append(shape(phase, i) * envelope(i / n))
    loop = ((periods - sustain_periods) * PERIOD, n)
    return out, loop


def bass():
    weights = [1.0, 0.5, 0.3, 0.18, 0.1, 0.05]
    values, loop = looped(96, 32, lambda p, i: harmonic_wave(weights, p),
                          lambda x: 1.0 if x > 0.03 else x / 0.03)
    return to_samples(values), loop


def lead():
    weights = [1.0, 0.3, 0.28, 0.08, 0.06]
    values, loop = looped(160, 64, lambda p, i: harmonic_wave(weights, p),
                          lambda x: 1.0 if x > 0.02 else x / 0.02)
    return to_samples(values), loop


def electric_piano():
    n = PERIOD * 300
    out = []
    for i in range(n):
        t = i / n
        p = 2 * math.pi * (i % PERIOD) / PERIOD
        bell = math.sin(p) + 0.35 * math.exp(-t * 9) * math.sin(2 * p) + \
            0.12 * math.exp(-t * 20) * math.sin(5 * p)
        out.append(bell * math.exp(-t * 3.2))
    return to_samples(out)


def pluck(rng):
    """Plucked string: a noise burst in a delay line of one period."""
    line = [rng.uniform(-1, 1) for _ in range(PERIOD)]
    out = []
    for i in range(PERIOD * 260):
        k = i % PERIOD
        v = line[k]
        line[k] = 0.5 * (v + line[(k + 1) % PERIOD]) * 0.996
        out.append(v)
    return to_samples(out)


def pad():
    """Two detuned saw-like tones, low-passed; loops over whole periods of both."""
    weights = [1.0 / k for k in range(1, 12)]
    second = PERIOD + 1
    n = PERIOD * second
    a = [harmonic_wave(weights, 2 * math.pi * (i % PERIOD) / PERIOD) for i in range(n)]
    b = [harmonic_wave(weights, 2 * math.pi * (i % second) / second) for i in range(n)]
    mix = [x + y for x, y in zip(a, b)]
    low = 0.0
    for _ in range(2):                       # settle the filter around the loop
        smooth = []
        for v in mix:
            low += 0.18 * (v - low)
            smooth.append(low)
    return to_samples(smooth), (0, n)


# ---------------------------------------------------------------------------
# Music

ROWS = 64            # four bars of sixteen rows
CHANNELS = 12
CH_KICK, CH_SNARE, CH_HAT, CH_PERC, CH_BASS = 0, 1, 2, 3, 4
CH_CHORD = (5, 6, 7)
CH_LEAD, CH_PAD, CH_PAD2, CH_ARP = 8, 9, 10, 11

INS_KICK, INS_SNARE, INS_HAT, INS_TOM = 1, 2, 3, 4
INS_BASS, INS_PIANO, INS_LEAD, INS_PLUCK = 5, 6, 7, 8
INS_PAD = 11

# IT note numbers: C-5 = 60.
NAMES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6,
         "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}


def chord(root, kind):
    base = NAMES[root]
    steps = {"m": (0, 3, 7), "M": (0, 4, 7), "m7": (0, 3, 7, 10), "M7": (0, 4, 7, 11),
             "sus": (0, 5, 7)}[kind]
    return base, steps


PROGRESSIONS = {
    "a": [chord("A", "m"), chord("F", "M"), chord("C", "M"), chord("G", "M")],
    "b": [chord("D", "m"), chord("A", "m"), chord("E", "m"), chord("A", "m")],
    "c": [chord("F", "M"), chord("G", "M"), chord("A", "m"), chord("A", "m")],
    "d": [chord("A", "m"), chord("D", "m"), chord("G", "M"), chord("C", "M")],
}

SCALE = [9, 11, 0, 2, 4, 5, 7]       # A natural minor


class Section:
    def __init__(self, name, patterns, progression, drums, bass, chords, pad,
                 lead=None, arp=False, fade=None):
        self.name = name
        self.patterns = patterns
        self.progression = progression
        self.drums = drums          # "none", "hats", "light", "full", "half"
        self.bass = bass
        self.chords = chords
        self.pad = pad
        self.lead = lead            # a seed for the melody, or None
        self.arp = arp
        self.fade = fade            # "in" or "out": volumes ramp across the section


SECTIONS = [
    Section("intro", 2, "a", "hats", False, False, True, fade="in"),
    Section("groove", 4, "a", "full", True, True, True),
    Section("theme", 4, "a", "full", True, True, True, lead=11),
    Section("breakdown", 2, "b", "half", False, False, True, arp=True),
    Section("lift", 4, "c", "full", True, True, True, lead=23, arp=True),
    Section("verse", 8, "d", "full", True, True, True, lead=37),
    Section("drift", 4, "b", "light", True, False, True, arp=True),
    Section("chorus", 8, "a", "full", True, True, True, lead=51, arp=True),
    Section("reprise", 8, "c", "full", True, True, True, lead=11),
    Section("outro", 6, "a", "light", True, True, True, fade="out"),
]


def note_of(pitch_class, octave):
    return 12 * octave + pitch_class


MINOR_STEPS = [0, 2, 3, 5, 7, 8, 10]     # A minor from A


def motif(rng):
    """Two two-bar phrases: (row, scale degree from A-4, length in rows)."""
    phrases = []
    for _ in range(2):
        notes = []
        row = 0
        degree = rng.choice([7, 9, 11])
        while row < 32:
            length = rng.choice([2, 2, 4, 4, 4, 6, 8])
            if rng.random() < 0.18 and row > 0:
                row += 2              # a rest
                continue
            notes.append((row, degree, length))
            row += length
            degree = max(4, min(13, degree + rng.choice([-2, -1, -1, 1, 1, 2, 0, -3, 3])))
        phrases.append(notes)
    return phrases


def degree_to_note(degree, chord_root, steps, strong):
    """A-4 is degree 0; on strong beats the note moves to the nearest chord tone."""
    note = 57 + MINOR_STEPS[degree % 7] + 12 * (degree // 7)
    if strong:
        tones = [t for t in range(48, 96) if (t - chord_root - 0) % 12 in
                 [s % 12 for s in steps]]
        note = min(tones, key=lambda t: (abs(t - note), t))
    return note


def compose_pattern(section, index_in_section, total_index, rng_seed):
    rng = random.Random(rng_seed)
    p = Pattern(ROWS, CHANNELS)
    prog = PROGRESSIONS[section.progression]
    last = index_in_section == section.patterns - 1
    progress = (index_in_section + 0.5) / section.patterns
    level = 1.0
    if section.fade == "in":
        level = 0.35 + 0.65 * progress
    elif section.fade == "out":
        level = 1.0 - 0.8 * progress

    def vol(v):
        return max(1, min(64, int(round(v * level))))

    for bar in range(4):
        root, steps = prog[bar]
        base = bar * 16
        fill = last and bar == 3
        # Drums: short hits.
        if section.drums in ("full", "half", "light"):
            kicks = {"full": (0, 6, 8, 10) if bar % 2 else (0, 8, 11),
                     "half": (0,), "light": (0, 8)}[section.drums]
            for r in kicks:
                p.set(base + r, CH_KICK, note=60, instrument=INS_KICK, volume=vol(64))
        if section.drums in ("full", "light") or (section.drums == "half" and bar % 2):
            for r in (4, 12):
                p.set(base + r, CH_SNARE, note=60, instrument=INS_SNARE, volume=vol(56))
        if section.drums != "none":
            step = 2 if section.drums in ("full", "hats") else 4
            for r in range(0, 16, step):
                accent = 44 if r % 4 == 0 else 30
                p.set(base + r, CH_HAT, note=60 + (r % 4 == 2) * 2, instrument=INS_HAT,
                      volume=vol(accent))
        if fill and section.drums == "full":
            for k, r in enumerate((12, 13, 14, 15)):
                p.set(base + r, CH_PERC, note=62 - 3 * k, instrument=INS_TOM, volume=vol(58))
        elif section.drums == "full" and bar == 1:
            p.set(base + 14, CH_PERC, note=64, instrument=INS_TOM, volume=vol(40))
        # Bass: root on the beat, octave and fifth pickups.
        if section.bass:
            line = [(0, 0, 48), (3, 0, 40), (6, 12, 44), (8, 0, 48), (11, 7, 40), (14, 0, 44)]
            if section.drums == "light":
                line = [(0, 0, 48), (8, 7, 44)]
            for r, offset, v in line:
                p.set(base + r, CH_BASS, note=note_of(root, 3) + offset,
                      instrument=INS_BASS, volume=vol(v))
            p.set(base + 15, CH_BASS, note=NOTE_CUT)
        # Chords: struck on 1 and the "and" of 2.
        if section.chords:
            for r in (0, 6, 10):
                for voice, ch in enumerate(CH_CHORD):
                    semis = steps[voice] + root
                    p.set(base + r, ch, note=note_of(semis % 12, 5 + semis // 12),
                          instrument=INS_PIANO, volume=vol(34 if r else 40))
        # Pad: volume column ramps up and down over each bar; the first cell of a
        # chord has an empty volume column (the sample's own volume).
        if section.pad:
            for ch, voice in ((CH_PAD, 0), (CH_PAD2, 2)):
                semis = steps[voice] + root
                p.set(base, ch, note=note_of(semis % 12, 5 + semis // 12), instrument=INS_PAD)
                for k, r in enumerate(range(2, 16, 2)):
                    swell = 0.25 + 0.75 * math.sin(math.pi * (k + 1) / 8)
                    p.set(base + r, ch, instrument=INS_PAD, volume=vol(64 * swell))
        # Arpeggio of plucks.
        if section.arp:
            tones = [steps[i % len(steps)] + root + 12 * (i // len(steps)) for i in range(6)]
            order = [0, 1, 2, 3, 2, 1, 4, 2]
            for k, r in enumerate(range(0, 16, 2)):
                semis = tones[order[k]]
                p.set(base + r, CH_ARP, note=note_of(semis % 12, 6 + semis // 12),
                      instrument=INS_PLUCK, volume=vol(36 - 8 * (k % 2)))

    if section.lead is not None:
        phrases = motif(random.Random(section.lead))
        # Every second pattern varies the ending of its phrase.
        for half, notes in enumerate(phrases):
            for row, degree, length in notes:
                if index_in_section % 2 and half == 1 and row >= 24:
                    degree += rng.choice([-1, 1, 2])
                bar = half * 2 + row // 16
                chord_root, steps = prog[bar]
                at = half * 32 + row
                p.set(at, CH_LEAD, note=degree_to_note(degree, chord_root, steps, row % 8 == 0),
                      instrument=INS_LEAD, volume=vol(50))
                end = at + length
                if end < ROWS:
                    p.set(end - 1 if length >= 4 else end, CH_LEAD, note=NOTE_OFF)
        p.set(ROWS - 1, CH_LEAD, note=NOTE_OFF)
    else:
        p.set(0, CH_LEAD, note=NOTE_OFF)
    return p


def loopset():
    rng = random.Random(1969)
    m = Module("loopset", CHANNELS)
    m.panning = [32, 28, 40, 24, 32, 18, 32, 46, 36, 12, 52, 40]
    m.add_sample(Sample("kick", kick(), RATE, volume=64))
    m.add_sample(Sample("snare", snare(rng), RATE, volume=64))
    m.add_sample(Sample("hihat", hihat(rng), RATE, volume=64))
    m.add_sample(Sample("tom", tom(), RATE, volume=64))
    data, loop = bass()
    m.add_sample(Sample("bass", data, C5SPEED, volume=64, loop=loop))
    m.add_sample(Sample("piano", electric_piano(), C5SPEED, volume=64))
    data, loop = lead()
    m.add_sample(Sample("lead", data, C5SPEED, volume=64, global_volume=56, loop=loop))
    m.add_sample(Sample("pluck", pluck(rng), C5SPEED, volume=64, global_volume=52))
    for name in ("spare9", "spare10"):
        m.add_sample(Sample(name, array("h", [0] * 16), RATE, volume=0))
    data, loop = pad()
    m.add_sample(Sample("pad", data, C5SPEED, volume=64, global_volume=40, loop=loop))
    total = 0
    for section in SECTIONS:
        for i in range(section.patterns):
            pattern = compose_pattern(section, i, total, 7919 * total + 17)
            m.orders.append(m.add_pattern(pattern))
            total += 1
    return m


# ---------------------------------------------------------------------------
# Test modules: short, with one feature each.

def click():
    return array("h", (int(20000 * math.exp(-i / 60.0)) for i in range(400)))


def test_module(name):
    m = Module(name, 2)
    m.add_sample(Sample("click", click(), RATE, volume=64, global_volume=64))
    m.add_sample(Sample("soft", click(), RATE, volume=48, global_volume=40))

    def pattern(rows=8, fill=True):
        # The smallest pattern every player reads is four rows.
        p = Pattern(rows, 2)
        if fill:
            for r in range(rows):
                p.set(r, 0, note=60, instrument=1, volume=64)
        return p

    if name == "rows":                 # four plain rows: 0, 120, 240, 360 ms
        p = pattern(4)
        p.set(1, 1, note=62, instrument=2)
        m.orders = [m.add_pattern(p)]
    elif name == "pattern-delay":      # row 1 lasts three rows' time
        p = pattern(4)
        p.set(1, 1, command=CMD_S, parameter=0xE2)
        m.orders = [m.add_pattern(p)]
    elif name == "tempo-change":       # row 2 sets tempo 150
        p = pattern(5)
        p.set(2, 1, command=CMD_TEMPO, parameter=150)
        m.orders = [m.add_pattern(p)]
    elif name == "pattern-break":      # the first pattern ends after row 2
        p = pattern(8)
        p.set(2, 1, command=CMD_BREAK, parameter=0)
        q = pattern(4)
        q.set(0, 1, note=72, instrument=1)
        m.orders = [m.add_pattern(p), m.add_pattern(q)]
    elif name == "song-end":           # four rows, then silence
        m.orders = [m.add_pattern(pattern(4))]
    elif name == "empty-volume":       # notes with and without a volume column
        p = Pattern(4, 2)
        p.set(0, 0, note=60, instrument=1)
        p.set(0, 1, note=60, instrument=2)
        p.set(1, 0, note=60, instrument=1, volume=20)
        p.set(1, 1, note=60, instrument=2, volume=33)
        p.set(2, 1, instrument=2)
        m.orders = [m.add_pattern(p)]
    elif name == "speed-changes":      # speed and pattern-delay changes, tempo constant
        p = pattern(16)
        p.set(2, 1, command=CMD_SPEED, parameter=3)
        p.set(5, 1, command=CMD_S, parameter=0xE1)
        p.set(8, 1, command=CMD_SPEED, parameter=9)
        p.set(11, 1, command=CMD_S, parameter=0xE3)
        p.set(13, 1, command=CMD_SPEED, parameter=4)
        q = pattern(12)
        q.set(4, 1, command=CMD_BREAK, parameter=0)
        m.orders = [m.add_pattern(p), m.add_pattern(q), m.add_pattern(pattern(6))]
    elif name == "long":               # 90 s of rows at speed 6, tempo 125
        p = pattern(64)
        m.orders = [m.add_pattern(p)] * 12
    else:
        raise KeyError(name)
    return m


TEST_NAMES = ["rows", "pattern-delay", "tempo-change", "pattern-break", "song-end",
              "empty-volume", "speed-changes", "long"]


def main(argv):
    if len(argv) == 3 and argv[1] == "loopset":
        module = loopset()
    elif len(argv) == 4 and argv[1] == "test" and argv[2] in TEST_NAMES:
        module = test_module(argv[2])
    elif len(argv) == 2 and argv[1] == "list":
        print("\n".join(TEST_NAMES))
        return 0
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[-1], "wb") as f:
        f.write(module.to_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
