#!/usr/bin/env python3
"""Write Impulse Tracker modules (sample mode) with samples synthesised here.

    module_writer.py loopset OUT.it        the show's music (380 s)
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


def clap(rng):
    """Three quick noise bursts and a tail, band-passed."""
    n = int(RATE * 0.18)
    out, lp, hp = [], 0.0, 0.0
    for i in range(n):
        t = i / RATE
        env = sum(math.exp(-(t - d) * 180) for d in (0.0, 0.011, 0.022) if t >= d) + \
            0.6 * math.exp(-t * 22)
        noise = rng.uniform(-1, 1)
        lp += 0.5 * (noise - lp)
        hp = lp - hp * 0.2
        out.append(hp * env)
    return to_samples(out)


def shaker(rng):
    n = int(RATE * 0.09)
    out, last = [], 0.0
    for i in range(n):
        t = i / RATE
        noise = rng.uniform(-1, 1)
        out.append((noise - last) * math.sin(math.pi * min(1.0, t / 0.09)) * math.exp(-t * 25))
        last = noise
    return to_samples(out, 0.5)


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
# Music: 380 s written for the show's timeline, in beats of 480 ms.
#
# The header's rows are 120 ms (speed 12 at tempo 250, four a beat): what the
# show reads before the song starts, so its echo returns three rows late and its
# rub tick comes every four rows (once a beat). The rows that play keep the
# 10 ms ticks (song times stay exact at one tempo) but are one tick long up to
# the end of the drop and two ticks from 120 s on: the stutter's random blocks
# are measured in those rows, so they stay short enough for the beat to come
# through them, and from 120 s on some of them pass 512 frames (a rub of 2 or
# more, which blurs the picture instead of switching it). In the drop the rows
# around every second beat's start, which its rub tick reads, are four ticks
# long up to 110 s, so that the pictures blur there too.

TEMPO = 250
HEAD_SPEED = 12
BEAT_TICKS = 48               # ticks of a beat: 480 ms
PUMP_FLOOR = 0.25             # share of a pumping voice's volume held through the beat
CHANNELS = 17
CH_KICK, CH_BACK, CH_TOM, CH_HAT, CH_SHAKE, CH_BASS = 0, 1, 2, 3, 4, 5
CH_CHORD = (6, 7, 8)
CH_LEAD, CH_ARP, CH_GLOW, CH_PAD, CH_PAD2, CH_HARM = 9, 10, 11, 12, 13, 14
CH_KICK2, CH_BACK2 = 15, 16   # kick and snare doubled where the music is loudest

# Instruments 1 to 4 burst the fireworks; 11 (on one channel, a cell every row)
# sets their brightness; the hats are 9 and 10 so that they do not burst.
INS_KICK, INS_SNARE, INS_CLAP, INS_TOM = 1, 2, 3, 4
INS_BASS, INS_PIANO, INS_LEAD, INS_PLUCK = 5, 6, 7, 8
INS_HAT, INS_SHAKER, INS_GLOW, INS_PAD = 9, 10, 11, 12

NAMES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6,
         "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}


def chord(name):
    """"Am", "F", "E", "Dm": root pitch class and the triad's steps."""
    minor = name.endswith("m")
    return NAMES[name.rstrip("m")], (0, 3, 7) if minor else (0, 4, 7)


def bars(text):
    return [chord(c) for c in text.split()]


def note(name):
    """"A5" is IT's A-5 (C-5 = 60, middle C)."""
    return 12 * int(name[-1]) + NAMES[name[:-1]]


def melody(text):
    """Notes of eighths: "A5:2 C6:2 -:1" (a name or "-" for a rest, a length)."""
    out, at = [], 0
    for item in text.split():
        name, length = item.split(":")
        if name != "-":
            out.append((at, note(name), int(length)))
        at += int(length)
    return out, at


THEME = melody("A5:2 C6:2 E6:3 D6:1 C6:4 A5:2 C6:2 G5:3 E5:1 G5:2 C6:2 B5:6 -:2 "
               "A5:2 C6:2 E6:3 G6:1 F6:4 E6:2 C6:2 D6:3 C6:1 B5:2 G5:2 A5:6 -:2")
VERSE = melody("F6:2 E6:2 D6:4 C6:2 E6:2 A5:4 B5:2 G5:2 E5:2 G5:2 A5:6 -:2 "
               "D6:2 F6:2 A6:3 G6:1 E6:4 C6:2 E6:2 D6:2 B5:2 G5:3 B5:1 A5:6 -:2")
CLOSE = melody("A5:2 C6:2 D6:4 C6:2 E6:2 A5:4 C6:2 A5:2 F5:4 G5:3 A5:1 B5:4 "
               "F6:4 A5:4 G#5:4 B5:4 A5:16 -:48")

A_MINOR = [9, 11, 0, 2, 4, 5, 7]


def third_below(n):
    pc = n % 12
    k = A_MINOR.index(pc) if pc in A_MINOR else A_MINOR.index((pc - 1) % 12)
    lower = A_MINOR[(k - 2) % 7]
    return n - ((pc - lower) % 12)


class Section:
    """beats long; the progression repeats by bar; level ramps from one end to the other."""

    def __init__(self, name, beats, progression, level, kick=None, back=None, hats=None,
                 bass=None, chords=0, lead=None, arp=False, glow=(64, 40), pad=True,
                 fill=False, harmony=False, stop_bar=None, speed=1, rub_rows=None):
        self.name, self.beats, self.progression = name, beats, bars(progression)
        self.level = level if isinstance(level, tuple) else (level, level)
        self.kick, self.back, self.hats, self.bass = kick, back, hats, bass
        self.chords, self.lead, self.arp, self.glow = chords, lead, arp, glow
        self.pad, self.fill, self.harmony = pad, fill, harmony
        self.stop_bar = stop_bar      # from this bar's second beat on only the pad rings
        self.speed = speed            # ticks a row
        self.rub_rows = rub_rows      # (ticks a row, every how many beats, up to which beat)
        self.rpb = BEAT_TICKS // speed


# Moments of the pictures: 0 the palette fades in; 80 s glyph particles; 92-94 s
# the mixer dissolves into the fountain, pictures flash from 93.5 s; 120 s the
# static palette and the text, a line every 10 s. The stutter repeats most near
# 35, 104, 173, 242 and 311 s (steady beats there) and least near 0, 69, 138,
# 207, 276 and 345 s (the melody there).
SECTIONS = [
    Section("dawn", 32, "Am F C G", (0.45, 0.7), kick="half", hats="beat", lead=THEME,
            glow=(64, 44)),
    Section("pulse", 64, "Am Am F G", 0.85, kick="four", back="snare", hats="eighths",
            bass="drive", fill=True),
    Section("theme", 71, "Am F C G", 0.62, kick="four", back="snare", hats="eighths",
            bass="roots", chords=18, lead=THEME, fill=True),
    Section("glass", 27, "Dm Am Em Am", 0.35, kick="one", back="rim", arp=True, glow=(64, 36)),
    Section("drop", 56, "Am Am F G", 1.0, kick="drive", back="clap", hats="sixteenths",
            bass="pump", fill=True, glow=(64, 28), rub_rows=(4, 2, 36)),
    Section("verse", 42, "Dm Am Em Am", 0.6, kick="half", back="rim", hats="beat",
            bass="roots", lead=VERSE, glow=(64, 40), speed=2),
    Section("verse2", 40, "Dm Am Em Am", 0.7, kick="four", back="snare", hats="eighths",
            bass="roots", chords=16, lead=VERSE, arp=True, fill=True, speed=2),
    Section("pulse2", 64, "Am Am F G", 0.9, kick="drive", back="snare", hats="sixteenths",
            bass="drive", fill=True, glow=(64, 30), speed=2),
    Section("theme2", 60, "Am F C G", 0.85, kick="four", back="snare", hats="eighths",
            bass="roots", chords=18, lead=THEME, fill=True, speed=2),
    Section("rise", 84, "F G Am Am", (0.8, 1.0), kick="drive", back="clap", hats="sixteenths",
            bass="drive", arp=True, fill=True, glow=(64, 30), speed=2),
    Section("hush", 44, "Dm Am Em Am", 0.4, kick="one", back="rim", lead=VERSE, arp=True,
            glow=(64, 36), speed=2),
    Section("climax", 84, "Am F C G", 1.0, kick="drive", back="clap", hats="sixteenths",
            bass="drive", chords=20, lead=THEME, harmony=True, fill=True, glow=(64, 26), speed=2),
    Section("afterglow", 60, "F G Am Am", 0.7, kick="four", back="rim", hats="eighths",
            bass="roots", lead=THEME, arp=True, glow=(64, 40), speed=2),
    Section("close", 56, "Dm Am F G Dm E Am Am Am Am Am Am Am Am", (0.65, 0.0), kick="half",
            back="rim", hats="beat", bass="roots", chords=16, lead=CLOSE, glow=(64, 44),
            stop_bar=6, speed=2),
]
END_BEATS = 8                 # silent beats after the last chord has died away


def section_starts():
    """Start of every section in seconds."""
    out, beats = [], 0
    for s in SECTIONS:
        out.append(beats * BEAT_TICKS * 2.5 / TEMPO)
        beats += s.beats
    return out


RUB_ROWS_AFTER = 2            # long rows from a beat's start: the rub tick may come late


def lengthen_rub_rows(cells, section):
    """Rows of one tick made rub_rows' ticks long around the start of every chosen beat
    (never the section's first): the last row before it and RUB_ROWS_AFTER from it. The tick
    polls before or just after the beat's first row, so both sides are read; the notes
    stay on their ticks, and only volume cells fall between the long rows' starts."""
    ticks, every, until = section.rub_rows
    rpb = section.rpb
    assert section.speed == 1
    long = [False] * len(cells)
    for beat in range(every, min(until, len(cells) // rpb), every):
        start = beat * rpb
        for r in range(start - ticks, start + RUB_ROWS_AFTER * ticks):
            long[r] = True
    out, speed, r = [], 1, 0
    while r < len(cells):
        step = ticks if long[r] else 1
        row = list(cells[r])
        assert all(c is None or c.note is None for q in cells[r + 1:r + step] for c in q)
        if step != speed:
            c = row[CH_HARM] = Cell() if row[CH_HARM] is None else row[CH_HARM]
            assert c.command is None
            c.command, c.parameter = CMD_SPEED, step
            speed = step
        out.append(row)
        r += step
    assert speed == 1
    return out


class Writer:
    """Cells of one section laid onto a row grid that is cut into patterns later."""

    def __init__(self, rows):
        self.cells = [[None] * CHANNELS for _ in range(rows)]

    def set(self, row, channel, **fields):
        if 0 <= row < len(self.cells):
            c = self.cells[row][channel] = self.cells[row][channel] or Cell()
            for key, value in fields.items():
                setattr(c, key, value)


TONAL = 0.4                   # everything but the drums sits far below them


def vol(v, level):
    return max(1, min(64, int(round(v * level))))


def tvol(v, level):
    return vol(v * TONAL, level)


def ringing(w, at, root, steps, level, section, strike=False):
    """One beat of the brightness channel and the pad: every row a volume cell that
    swells at the beat and sinks before the next one; the notes struck on a bar."""
    top, floor = section.glow
    lo, hi = section.level
    RPB = section.rpb
    fade = min(1.0, level / 0.3) if hi < lo else 1.0
    for r in range(RPB):
        shape = (1 - r / RPB) ** 2
        v = (floor + (top - floor) * shape) * fade
        cell = dict(instrument=INS_GLOW, volume=max(0, min(64, int(round(v)))))
        if strike and r == 0:
            cell["note"] = 48 + root
        w.set(at + r, CH_GLOW, **cell)
        if section.pad:
            for ch, voice in ((CH_PAD, 1), (CH_PAD2, 2)):
                pad = dict(instrument=INS_PAD, volume=tvol(20 + 28 * shape, level))
                if section.bass == "pump":
                    pad["volume"] = vol(64 * (PUMP_FLOOR + (1 - PUMP_FLOOR) * shape), level)
                if strike and r == 0:
                    semis = root + steps[voice]
                    pad["note"] = 60 + semis % 12 - 12 * (semis % 12 > 7)
                pad["volume"] = max(1, pad["volume"])
                w.set(at + r, ch, **pad)


def compose_section(section):
    RPB = section.rpb
    BAR = 4 * RPB
    rows = section.beats * RPB
    w = Writer(rows)
    n_bars = (rows + BAR - 1) // BAR
    lo, hi = section.level
    silent = False
    for bar in range(n_bars):
        root, steps = section.progression[bar % len(section.progression)]
        base = bar * BAR
        bar_rows = min(BAR, rows - base)
        last = bar == n_bars - 1
        for beat in range(bar_rows // RPB):
            at = base + beat * RPB
            x = at / rows
            level = lo + (hi - lo) * x
            if level <= 0.02:
                if not silent:
                    for ch in range(CHANNELS):
                        w.set(at, ch, note=NOTE_CUT)
                    silent = True
                continue
            if section.stop_bar is not None and (bar, beat) > (section.stop_bar, 0):
                ringing(w, at, root, steps, level, section)     # the last chord rings on
                if level > 0.1:                                 # and a soft kick fades with it
                    w.set(at, CH_KICK, note=60, instrument=INS_KICK, volume=vol(40, level))
                continue
            drum = min(1.0, 0.4 + 0.6 * level)
            fill = section.fill and last and beat >= (bar_rows // RPB) - 1
            # Kick: the floor of the pulse (and of the fireworks' bursts).
            k = section.kick
            if k == "four" or k == "drive" or (k == "half" and beat % 2 == 0) or \
                    (k == "one" and beat == 0):
                w.set(at, CH_KICK, note=60, instrument=INS_KICK, volume=vol(64, drum))
                if level >= 0.8:
                    w.set(at, CH_KICK2, note=60, instrument=INS_KICK,
                          volume=vol(64, (level - 0.6) / 0.4))
            if k == "drive" and beat == 3 and bar % 2 == 1 and not fill:
                w.set(at + 3 * RPB // 4, CH_KICK, note=60, instrument=INS_KICK, volume=vol(44, drum))
            # Backbeat on 2 and 4.
            if section.back and beat % 2 == 1 and not fill:
                ins = {"snare": INS_SNARE, "clap": INS_SNARE, "rim": INS_CLAP}[section.back]
                w.set(at, CH_BACK, note=60 if ins == INS_SNARE else 66, instrument=ins,
                      volume=vol(60 if ins == INS_SNARE else 40, drum))
                if level >= 0.8 and ins == INS_SNARE:
                    w.set(at, CH_BACK2, note=62, instrument=ins, volume=vol(56, (level - 0.6) / 0.4))
            if section.back == "clap" and beat % 2 == 1 and not fill:
                w.set(at, CH_TOM, note=72, instrument=INS_CLAP, volume=vol(46, drum))
            if fill:
                for j, r in enumerate(range(0, RPB, RPB // 4)):
                    w.set(at + r, CH_TOM, note=64 - 3 * j, instrument=INS_TOM,
                          volume=vol(50 + 4 * j, drum))
            # Hats: on the off-beat, in eighths or in sixteenths.
            h = section.hats
            if h == "beat":
                w.set(at + RPB // 2, CH_HAT, note=60, instrument=INS_HAT, volume=vol(30, level))
            elif h in ("eighths", "sixteenths"):
                step = RPB // 2 if h == "eighths" else RPB // 4
                for r in range(0, RPB, step):
                    off = r == RPB // 2
                    w.set(at + r, CH_HAT, note=60 + 2 * off, instrument=INS_HAT,
                          volume=vol(40 if off else 24, level))
                if h == "sixteenths":
                    w.set(at + RPB // 2, CH_SHAKE, note=60, instrument=INS_SHAKER,
                          volume=vol(30, level))
            # Bass.
            b = section.bass
            if b == "roots":
                if beat % 2 == 0:
                    w.set(at, CH_BASS, note=36 + root, instrument=INS_BASS, volume=tvol(50, level))
                    w.set(at + RPB + RPB // 2, CH_BASS, note=48 + root, instrument=INS_BASS,
                          volume=tvol(36, level))
                    w.set(at + 2 * RPB - 1, CH_BASS, note=NOTE_CUT)
            elif b == "pump":
                # One note a beat that sinks to its floor before the next: loud, and
                # the beat heard in it through the stutter's window; deep enough for
                # the beat to come through the drop's held and repeated blocks.
                for r in range(RPB):
                    shape = PUMP_FLOOR + (1 - PUMP_FLOOR) * (1 - r / RPB) ** 0.75
                    cell = dict(instrument=INS_BASS, volume=vol(64 * shape, level))
                    if r == 0:
                        cell["note"] = 36 + root + 12 * (beat % 2)
                    w.set(at + r, CH_BASS, **cell)
            elif b == "drive":
                for r in range(0, RPB, RPB // 2):
                    w.set(at + r, CH_BASS, note=36 + root + 12 * (r > 0), instrument=INS_BASS,
                          volume=tvol(48 if r == 0 else 38, level))
                w.set(at + RPB - 1, CH_BASS, note=NOTE_CUT)
            # Chords: soft stabs on 1 and the "and" of 2.
            if section.chords and beat in (0, 1):
                r = at if beat == 0 else at + RPB // 2
                for voice, ch in enumerate(CH_CHORD):
                    semis = root + steps[voice]
                    w.set(r, ch, note=60 + semis % 12 - 12 * (semis % 12 > 7), instrument=INS_PIANO,
                          volume=tvol(section.chords, level))
            # Plucked arpeggio in eighths.
            if section.arp:
                tones = [root + s for s in steps] + [root + 12]
                for j, r in enumerate(range(0, RPB, RPB // 2)):
                    semis = tones[(2 * beat + j) % 4]
                    w.set(at + r, CH_ARP, note=72 + semis % 12 + 12 * (semis >= 12),
                          instrument=INS_PLUCK, volume=tvol(34 - 8 * j, level))
            ringing(w, at, root, steps, level, section, strike=beat == 0)
    # The melody over the section, its phrase repeated.
    if section.lead:
        notes, length = section.lead
        eighth = RPB // 2
        for start in range(0, rows, length * eighth):
            for at, n, ln in notes:
                row = start + at * eighth
                if row >= rows:
                    break
                x = row / rows
                level = lo + (hi - lo) * x
                w.set(row, CH_LEAD, note=n, instrument=INS_LEAD, volume=tvol(48, level))
                end = row + ln * eighth - 1
                w.set(min(end, rows - 1), CH_LEAD, note=NOTE_OFF)
                if section.harmony:
                    w.set(row, CH_HARM, note=third_below(n), instrument=INS_LEAD,
                          volume=tvol(30, level))
                    w.set(min(end, rows - 1), CH_HARM, note=NOTE_OFF)
    return w.cells


def loopset():
    rng = random.Random(1969)
    m = Module("loopset", CHANNELS, speed=HEAD_SPEED, tempo=TEMPO)
    m.panning = [32, 28, 36, 42, 22, 32, 18, 32, 46, 34, 44, 32, 14, 50, 26, 32, 36]
    m.channel_volume = [64] * CHANNELS
    m.channel_volume[CH_GLOW] = 8
    m.global_volume = 128
    m.mix_volume = 80
    m.add_sample(Sample("kick", kick(), RATE, volume=64))
    m.add_sample(Sample("snare", snare(rng), RATE, volume=64))
    m.add_sample(Sample("clap", clap(rng), RATE, volume=64))
    m.add_sample(Sample("tom", tom(), RATE, volume=64))
    data, loop = bass()
    m.add_sample(Sample("bass", data, C5SPEED, volume=64, loop=loop))
    m.add_sample(Sample("piano", electric_piano(), C5SPEED, volume=64, global_volume=48))
    data, loop = lead()
    m.add_sample(Sample("lead", data, C5SPEED, volume=64, global_volume=44, loop=loop))
    m.add_sample(Sample("pluck", pluck(rng), C5SPEED, volume=64, global_volume=48))
    m.add_sample(Sample("hihat", hihat(rng), RATE, volume=64, global_volume=48))
    m.add_sample(Sample("shaker", shaker(rng), RATE, volume=64, global_volume=40))
    data, loop = pad()
    m.add_sample(Sample("glow", data, C5SPEED, volume=64, global_volume=32, loop=loop))
    m.add_sample(Sample("pad", data, C5SPEED, volume=64, global_volume=24, loop=loop))
    rows, speed = [], HEAD_SPEED
    for section in SECTIONS:
        cells = compose_section(section)
        if section.rub_rows:
            cells = lengthen_rub_rows(cells, section)
        if section.speed != speed:
            first = cells[0][CH_HARM] = cells[0][CH_HARM] or Cell()
            first.command, first.parameter = CMD_SPEED, section.speed
            speed = section.speed
        rows += cells
    rows += [[None] * CHANNELS for _ in range(END_BEATS * SECTIONS[-1].rpb)]
    # Patterns of at most 192 rows (the song's row grid does not change with them).
    size = 192
    for at in range(0, len(rows), size):
        chunk = rows[at:at + size]
        p = Pattern(max(len(chunk), 4), CHANNELS)
        for r, row in enumerate(chunk):
            p.cells[r] = list(row)
        m.orders.append(m.add_pattern(p))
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
    elif name == "hard-left":          # a looped tone on channel 0, panned hard left; channel 1 silent
        tone = array("h", (int(16000 * math.sin(2 * math.pi * i / 50)) for i in range(50)))
        m.add_sample(Sample("tone", tone, RATE, loop=(0, 50)))
        m.panning = [0, 32]
        p = Pattern(8, 2)
        p.set(0, 0, note=60, instrument=3, volume=64)
        m.orders = [m.add_pattern(p)]
    elif name == "long":               # 90 s of rows at speed 6, tempo 125
        p = pattern(64)
        m.orders = [m.add_pattern(p)] * 12
    else:
        raise KeyError(name)
    return m


TEST_NAMES = ["rows", "pattern-delay", "tempo-change", "pattern-break", "song-end",
              "empty-volume", "speed-changes", "hard-left", "long"]


USAGE = "usage: module_writer.py loopset OUT.it | test NAME OUT.it | list\n"
# Each command's arguments after its name.
COMMAND_ARGUMENTS = {"loopset": ["OUT.it"], "test": ["NAME", "OUT.it"], "list": []}


def usage_error(message):
    sys.stderr.write("module_writer.py: %s\n%s" % (message, USAGE))
    return 2


def main(argv):
    args = argv[1:]
    if args in (["--help"], ["-h"]):
        sys.stdout.write(__doc__)
        return 0
    if not args:
        return usage_error("no command given")
    command = args[0]
    if command not in COMMAND_ARGUMENTS:
        return usage_error("no command named %s" % command)
    wanted = COMMAND_ARGUMENTS[command]
    if len(args) - 1 < len(wanted):
        return usage_error("%s needs %s" % (command, " and ".join(wanted[len(args) - 1:])))
    if len(args) - 1 > len(wanted):
        return usage_error("unexpected argument %s" % args[len(wanted) + 1])
    if command == "list":
        print("\n".join(TEST_NAMES))
        return 0
    if command == "test" and args[1] not in TEST_NAMES:
        return usage_error("no test module named %s" % args[1])
    module = loopset() if command == "loopset" else test_module(args[1])
    try:
        with open(args[-1], "wb") as f:
            f.write(module.to_bytes())
    except OSError as e:
        sys.stderr.write("module_writer.py: cannot write %s: %s\n" % (args[-1], e.strerror))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
