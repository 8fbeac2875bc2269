#!/usr/bin/env python3
"""Writes the sample show's music:

    make_song.py module OUT.mod   the song: a 4-channel module of 22 patterns
    make_song.py intro OUT.wav    the pad that opens the show: 7.68 s and a soft
                                  second of tail (the build encodes it as an MP3)

The module plays at speed 6 and 125 BPM: a row is 120 ms, a pattern of 64
rows (four bars of four beats) 7.68 s, the song 22 patterns (168.96 s).
Channel 1 has the kick (every beat) and the snare (beats 2 and 4), channel 2
the arpeggio or the lead, channel 3 the hats on the off-beats and the chords,
channel 4 the bass. The first rows pan the drums and the bass to the middle,
the tune a little left and the chords and hats a little right (the intro's
chords in the middle, until its second pattern). Each pattern
has one part (PARTS): the intro without drums, the beat, the groove, two lead
tunes, a breakdown without kicks and the outro; each part has its own chords
and its own voices, and the second half of a part adds to the first. A part
with drums opens on a kick with a splash cymbal. The bass stays soft below
200 Hz, so that only the kicks pass the show's beat threshold there. The hats
and the splash play at B-3, sampled for that rate, so that they reach above
11 kHz; the snare stays dull, so that the beats between the kicks sound no
brighter than the kicks.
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
HI_RATE = 7093789.2 / (2 * 113)  # at B-3, the highest note
TOP_NOTE = 35  # B-3


def note(text):
    """"A-1" style names: the index into PERIODS."""
    name, octave = text[:-1].rstrip("-"), int(text[-1])
    return NAMES.index(name) + 12 * (octave - 1)


def clip(v):
    return max(-128, min(127, int(round(v))))


def even(seconds, rate):
    return int(seconds * rate) & ~1


def kick_wave(rate, length=0.11):
    """The kick as floats at `rate`: a falling sine, 135 Hz down to 45 Hz."""
    out, phase = [], 0.0
    for i in range(even(length, rate)):
        t = i / rate
        phase += 2 * math.pi * (45 + 90 * math.exp(-t / 0.02)) / rate
        out.append(120 * math.exp(-t / 0.05) * math.sin(phase))
    return out


def kick():
    return [clip(v) for v in kick_wave(RATE)]


def noise(seed):
    state = seed
    while True:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield (state >> 24) - 128


def metal(seed, seconds, rate, decay, level, ring=0.5):
    """A cymbal at `rate`: white noise and six detuned square waves, the sum
    high-passed twice (about 5 kHz and up), falling by e every `decay` s,
    its peak at `level`."""
    source = noise(seed)
    tones = [317.0, 433.0, 541.0, 705.0, 893.0, 1171.0]
    out, a, b, last_a, last_b = [], 0.0, 0.0, 0.0, 0.0
    k = math.exp(-2 * math.pi * 5000 / rate)
    for i in range(even(seconds, rate)):
        t = i / rate
        squares = sum(1 if (f * t) % 1 < 0.5 else -1 for f in tones) / 6
        x = (1 - ring) * next(source) / 128 + ring * squares
        a, last_a = k * (a + x - last_a), x
        b, last_b = k * (b + a - last_b), a
        out.append(math.exp(-t / decay) * b)
    top = max(abs(v) for v in out)
    return [level * v / top for v in out]


def hat():
    return [clip(v) for v in metal(12345, 0.05, HI_RATE, 0.012, 110)]


def open_hat():
    return [clip(v) for v in metal(4242, 0.3, HI_RATE, 0.08, 90)]


def splash():
    """The kick with a splash cymbal over it: the section starts."""
    low = kick_wave(HI_RATE)
    high = metal(999, 0.45, HI_RATE, 0.14, 80, ring=0.35)
    # the cymbal swells in over the kick's first 40 ms, where the kick is loud
    return [clip(high[i] * min(1.0, i / (0.04 * HI_RATE)) + (low[i] if i < len(low) else 0))
            for i in range(len(high))]


def snare():
    out, source = [], noise(777)
    for i in range(even(0.16, RATE)):
        t = i / RATE
        body = 50 * math.exp(-t / 0.03) * math.sin(2 * math.pi * 185 * t)
        out.append(clip(body + 60 * math.exp(-t / 0.05) * next(source) / 128))
    return out


def cycle(length, harmonics, level):
    """One looped period of `length` samples from (harmonic, weight) pairs,
    its peak at `level`."""
    wave = [sum(w * math.sin(2 * math.pi * h * i / length) for h, w in harmonics) for i in range(length)]
    top = max(abs(v) for v in wave)
    return [clip(level * v / top) for v in wave]


def chord_cycle(length, ratios, level):
    """A whole chord in one looped cycle: the tones are harmonics of the cycle
    in just ratios, the first the root."""
    return cycle(length, [(h, 1.0 / (1 + 0.15 * k)) for k, h in enumerate(ratios)], level)


# (name, sample data, volume, looped)
SAMPLES = [
    ("kick", kick(), 64, False),
    ("hat", hat(), 64, False),
    ("snare", snare(), 56, False),
    # a soft saw, 64 samples a period: C-1 sounds 65 Hz; below full scale,
    # its low end under the kick's
    ("bass", cycle(64, [(1, 1.0), (2, 0.55), (3, 0.4), (4, 0.28), (5, 0.2), (6, 0.14), (7, 0.1)], 84) * 4,
     64, True),
    # hollow square, 32 samples a period: C-2 sounds 259 Hz
    ("lead", cycle(32, [(1, 1.0), (3, 0.4), (5, 0.2), (7, 0.12), (9, 0.07), (11, 0.04)], 127) * 8, 64, True),
    # a bell-like arpeggio voice
    ("arp", cycle(32, [(1, 1.0), (2, 0.3), (4, 0.15), (8, 0.06)], 127) * 8, 64, True),
    # whole chords, C-2 sounding the one rooted on middle C (261 Hz)
    ("minor", chord_cycle(317, [10, 12, 15, 20], 127) * 2, 64, True),
    ("major", chord_cycle(127, [4, 5, 6, 8], 127) * 2, 64, True),
    ("open hat", open_hat(), 64, False),
    ("splash", splash(), 64, False),
    # the second tune's bright saw, every harmonic to the 15th
    ("saw", cycle(32, [(h, 1.0 / h) for h in range(1, 16)], 127) * 8, 64, True),
    # the breakdown's organ
    ("organ", cycle(32, [(1, 1.0), (2, 0.6), (3, 0.35), (4, 0.3), (6, 0.15), (8, 0.1)], 127) * 8, 64, True),
]
KICK, HAT, SNARE, BASS, LEAD, ARP, MINOR, MAJOR, OPEN_HAT, SPLASH, SAW, ORGAN = range(1, 13)
DRUM, TOP, HIGH, LOW = 0, 1, 2, 3
# Each channel's place from left (0) to right (255); a place above 0x80
# tells the player that the whole range is meant, not 0 to 0x80.
PANNING = {DRUM: 0x80, TOP: 0x78, HIGH: 0xC0, LOW: 0x80}
# The intro's swelling pads would lean the opening pattern to the right:
# they stand in the middle there and take their place with the next pattern.
INTRO_PANNING = {**PANNING, HIGH: 0x80}


def triad(root, third):
    """A chord: its bass root, the chord sample that plays it and its three
    arpeggio notes (root, third, fifth above `root` in the arpeggio's octave)."""
    r = note(root) + 12
    steps = (0, 3, 7) if third == "m" else (0, 4, 7)
    if r + 7 > note("E-3"):
        r -= 12
    return (root, MINOR if third == "m" else MAJOR, [r + s for s in steps])


Am, F, C, G = triad("A-1", "m"), triad("F-1", "M"), triad("C-1", "M"), triad("G-1", "M")
Dm, E, Em = triad("D-1", "m"), triad("E-1", "M"), triad("E-1", "m")
# Four bars of chords each.
VERSE = [Am, F, C, G]
INTRO = [Am, F, Dm, E]
TURN = [F, G, Em, Am]
BRIDGE = [Dm, F, Am, E]
CHORUS = [TURN, [Dm, G, C, E]]

# The tunes: (row, note, rows held) over one pattern.
TUNE_A = [(0, "E-3", 6), (6, "D-3", 2), (8, "C-3", 4), (12, "B-2", 4),
          (16, "C-3", 6), (22, "A-2", 2), (24, "C-3", 4), (28, "F-3", 4),
          (32, "E-3", 6), (38, "D-3", 2), (40, "C-3", 4), (44, "E-3", 4),
          (48, "D-3", 8), (56, "B-2", 4), (60, "G-2", 4)]
# its answer: the same start, a rise at the end
TUNE_A2 = TUNE_A[:12] + [(48, "B-2", 4), (52, "D-3", 4), (56, "G-3", 4), (60, "A-3", 4)]
TUNE_B = [
    [(0, "C-3", 4), (4, "F-3", 4), (8, "A-3", 6), (14, "G-3", 2),
     (16, "D-3", 4), (20, "G-3", 4), (24, "B-3", 6), (30, "A-3", 2),
     (32, "G-3", 4), (36, "E-3", 2), (38, "G-3", 2), (40, "B-3", 4), (44, "A-3", 4),
     (48, "E-3", 8), (56, "C-3", 4), (60, "D-3", 4)],
    [(0, "F-3", 4), (4, "A-3", 4), (8, "D-3", 2), (10, "F-3", 2), (12, "A-3", 4),
     (16, "B-3", 6), (22, "A-3", 2), (24, "G-3", 4), (28, "D-3", 4),
     (32, "E-3", 4), (36, "G-3", 4), (40, "C-3", 4), (44, "E-3", 2), (46, "G-3", 2),
     (48, "G#3", 8), (56, "B-3", 4), (60, "E-3", 4)],
]
# the breakdown's slow line over BRIDGE
HYMN = [(0, "A-2", 12), (12, "F-2", 4), (16, "A-2", 8), (24, "C-3", 8),
        (32, "E-3", 12), (44, "C-3", 4), (48, "B-2", 16)]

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


def index_of(name_or_index, shift=0):
    return (note(name_or_index) if isinstance(name_or_index, str) else name_or_index) + shift


def held(p, channel, sample, row, name, length, volume, decay, shift=0, vibrato=0):
    """A looped note: its volume, then a slide each row (down, or up for a
    swell), then a cut. With `vibrato` (speed and depth as 4xy) the note
    wavers from its second row, sliding as before."""
    p.put(row, channel, sample, index_of(name, shift), 0xC, volume)
    for r in range(row + 1, row + length):
        if vibrato and r == row + 1:
            p.effect(r, channel, 0x4, vibrato)
        else:
            p.effect(r, channel, 0x6 if vibrato else 0xA, decay)
    if row + length < ROWS and p.cells[row + length][channel] is None:
        p.put(row + length, channel, 0, None, 0xC, 0)


def drums(p, kick_on=True, snare_on=True, hats=True, fill=False, ghosts=False, hat_volume=60,
          opening=False, open_hats=False):
    """The kick, the snare, the hats on the off-beats (open ones with
    `open_hats`) and, with `opening`, a splash on the first kick."""
    for beat in range(16):
        row = beat * 4
        if snare_on and beat % 2 == 1:
            p.put(row, DRUM, SNARE, note("C-2"))
        elif kick_on:
            if opening and beat == 0:
                p.put(row, DRUM, SPLASH, TOP_NOTE)
            else:
                p.put(row, DRUM, KICK, note("C-2"))
        if hats:
            p.put(row + 2, HIGH, OPEN_HAT if open_hats else HAT, TOP_NOTE, 0xC, hat_volume)
        if ghosts and beat % 4 == 3:
            p.put(row + 3, DRUM, SNARE, note("C-2"), 0xC, 14)
    if fill:
        for row in (57, 59, 61, 62, 63):
            p.put(row, DRUM, SNARE, note("C-2"), 0xC, 34 + 6 * (row - 57))


def sixteenths(p, volume=26):
    """Soft hats between the off-beat ones."""
    for beat in range(16):
        for step in (1, 3):
            if p.cells[beat * 4 + step][HIGH] is None:
                p.put(beat * 4 + step, HIGH, HAT, TOP_NOTE, 0xC, volume)


def pumping_bass(p, chords, shift=0, volume=50, style="octave"):
    for bar, (root, _, _) in enumerate(chords):
        for step in range(8):
            row = bar * 16 + step * 2
            up = step % 4 == 3 if style == "octave" else step % 2 == 1
            p.put(row, LOW, BASS, index_of(root, shift + (12 if up else 0)), 0xC, volume)
            p.put(row + 1, LOW, 0, None, 0xE, 0xC4)  # cut after four ticks


def long_bass(p, chords, volume=48, shift=0):
    for bar, (root, _, _) in enumerate(chords):
        held(p, LOW, BASS, bar * 16, root, 16, volume, 0x01, shift)


def arpeggio(p, chords, volume, every=2, order=(0, 1, 2, 1), shift=0, channel=None):
    channel = TOP if channel is None else channel
    for bar, (_, _, notes) in enumerate(chords):
        for step in range(16 // every):
            row = bar * 16 + step * every
            p.put(row, channel, ARP, notes[order[step % len(order)]] + shift, 0xC, volume)
            if every > 1:
                p.effect(row + 1, channel, 0xA, 0x04)


def pads(p, chords, volume, channel=None, shift=0, swell=False):
    """A chord held over each bar."""
    channel = HIGH if channel is None else channel
    for bar, (root, sample, _) in enumerate(chords):
        held(p, channel, sample, bar * 16, root, 16, volume, 0x10 if swell else 0x01, shift + 12)


def stabs(p, chords, volume, rows=(0, 8, 11), shift=0):
    """Short chords on channel 3 where the hats leave room."""
    for bar, (root, sample, _) in enumerate(chords):
        for r in rows:
            row = bar * 16 + r
            p.put(row, HIGH, sample, index_of(root, shift + 12), 0xC, volume)
            p.effect(row + 1, HIGH, 0xA, 0x08)


def offbeat_chords(p, chords, volume, shift=0):
    """Chords on every off-beat in place of the hats."""
    for bar, (root, sample, _) in enumerate(chords):
        for beat in range(4):
            row = bar * 16 + beat * 4 + 2
            p.put(row, HIGH, sample, index_of(root, shift + 12), 0xC, volume)
            p.effect(row + 1, HIGH, 0xA, 0x0C)
            p.put(row + 2, HIGH, 0, None, 0xC, 0)


def tune(p, notes, volume=55, channel=None, shift=0, decay=0x01, sample=LEAD, vibrato=0):
    channel = TOP if channel is None else channel
    for row, name, length in notes:
        held(p, channel, sample, row, name, length, volume, decay, shift, vibrato if length >= 4 else 0)


def pan(p, places):
    """The channels' places, each on the channel's first row without an
    effect, or with a slide, which the place replaces."""
    for channel, place in places.items():
        row = next(r for r in range(ROWS) if p.cells[r][channel] is None or
                   p.cells[r][channel][0] == 0 and p.cells[r][channel][2] == 0xA)
        p.effect(row, channel, 0x8, place)


def build_pattern(index):
    part = PARTS[index]
    p = Pattern()
    first_of_part = index == 0 or PARTS[index - 1] != part
    last_of_part = index + 1 == len(PARTS) or PARTS[index + 1] != part
    second = index % 2 == 1
    if part == "intro":
        long_bass(p, INTRO, 40)
        pads(p, INTRO, 34 + 10 * second, swell=not second)
        arpeggio(p, INTRO, 31 + 12 * second, every=4 if not second else 2)
    elif part == "beat":
        drums(p, snare_on=False, hats=second)
        if second:
            pumping_bass(p, INTRO, volume=48)
        else:
            long_bass(p, INTRO)
            pads(p, INTRO, 43)
        arpeggio(p, INTRO, 50, order=(0, 1, 2, 1, 2, 0, 1, 2))
    elif part == "groove":
        late = index >= 6
        drums(p, hats=not late, fill=last_of_part, ghosts=late, opening=first_of_part)
        chords = TURN if late else VERSE
        pumping_bass(p, chords, style="offbeat" if late else "octave")
        if late:
            offbeat_chords(p, chords, 64)
            for row in range(0, ROWS, 4):  # a hat on each beat ends the chord before it
                p.put(row, HIGH, HAT, TOP_NOTE, 0xC, 44)
            arpeggio(p, chords, 48, every=1, order=(0, 1, 2, 1, 2, 0, 2, 1))
        else:
            arpeggio(p, chords, 53, every=1 if second else 2)
    elif part in ("tune_a", "tune_b"):
        lift = 2 if index >= 18 else 0  # the last tune a tone higher
        drums(p, fill=last_of_part, ghosts=part == "tune_b" or lift, opening=first_of_part,
              open_hats=part == "tune_b", hat_volume=48 if part == "tune_b" else 60)
        if part == "tune_a":
            chords, notes = VERSE, (TUNE_A2 if index in (11, 19) else TUNE_A)
        else:
            chords, notes = CHORUS[index % 2], TUNE_B[index % 2]
        pumping_bass(p, chords, lift, style="offbeat" if part == "tune_b" else "octave")
        if (part == "tune_b" and index >= 16) or lift:
            sixteenths(p)
        if index >= 10:
            stabs(p, chords, 52, shift=lift)
        if part == "tune_b":
            tune(p, notes, 64, sample=SAW, vibrato=0x23)
        else:
            tune(p, notes, shift=lift)
    elif part == "breakdown":
        drums(p, kick_on=False, snare_on=False, hat_volume=36)
        long_bass(p, BRIDGE)
        if second:
            pads(p, BRIDGE[:3], 44, channel=DRUM)  # the snare roll has the last bar
            arpeggio(p, BRIDGE, 41, every=1, order=(0, 1, 2, 1, 2, 0, 1, 2))
            for row in range(48, 64, 2):
                p.put(row, DRUM, SNARE, note("C-2"), 0xC, 20 + 3 * (row - 48))
        else:
            pads(p, BRIDGE, 38, channel=DRUM, swell=True)
            tune(p, HYMN, 48, decay=0x00, sample=ORGAN, vibrato=0x22)
    elif part == "outro":
        fade = 1.0 if not second else 0.6
        drums(p, snare_on=not second, hats=not second, opening=first_of_part)
        long_bass(p, VERSE, int(48 * fade))
        arpeggio(p, VERSE, int(48 * fade))
        if not second:
            stabs(p, VERSE, 29, rows=(0,))
        else:
            pads(p, VERSE, 26)
        if index + 1 == len(PARTS):
            # the last bar: one long A minor chord under a splash, and silence
            for c in range(4):
                for r in range(48, 64):
                    p.cells[r][c] = None
            p.put(48, DRUM, SPLASH, TOP_NOTE)
            held(p, HIGH, MINOR, 48, "A-2", 14, 36, 0x02)
            held(p, LOW, BASS, 48, "A-1", 14, 48, 0x02)
            held(p, TOP, ARP, 48, "A-2", 14, 48, 0x02)
    if index == 0:
        p.effect(0, DRUM, 0xF, 6)
        p.effect(1, DRUM, 0xF, 125)
        pan(p, INTRO_PANNING)
    elif index == 1:
        pan(p, {channel: place for channel, place in PANNING.items() if place != INTRO_PANNING[channel]})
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
    """A minor, swelling in and out over 7.68 s, then held softly for a second
    more: the song may come in up to a device buffer after it is started, and
    the pad rings under it until then. 44.1 kHz stereo 16-bit."""
    rate, swell, length = 44100, 7.68, 8.68
    n = int(rate * length)
    tones = [110.0, 220.0, 261.63, 329.63, 440.0]
    frames = bytearray()
    for i in range(n):
        t = i / rate
        tail = 0.1 * min(1.0, (length - t) / 0.6)
        envelope = max(min(1.0, t / 3.0) * max(0.0, min(1.0, (swell - t) / 1.5)), tail)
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
    if argv in (["--help"], ["-h"]):
        sys.stdout.write(__doc__)
        return 0
    if len(argv) != 2 or argv[0] not in ("module", "intro"):
        if not argv:
            problem = "no command given"
        elif argv[0] not in ("module", "intro"):
            problem = "no command named %s" % argv[0]
        elif len(argv) == 1:
            problem = "%s needs %s" % (argv[0], "OUT.mod" if argv[0] == "module" else "OUT.wav")
        else:
            problem = "unexpected argument %s" % argv[2]
        sys.stderr.write("make_song.py: %s\nusage: make_song.py module OUT.mod | intro OUT.wav\n" % problem)
        return 2
    data = module() if argv[0] == "module" else intro()
    try:
        with open(argv[1], "wb") as f:
            f.write(data)
    except OSError as e:
        sys.stderr.write("make_song.py: cannot write %s: %s\n" % (argv[1], e.strerror))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
