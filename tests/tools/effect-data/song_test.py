#!/usr/bin/env python3
"""The show's song as libopenmpt plays it (openmpt123 at 44.1 kHz): its
length and channels, its loudness and peaks, the balance of its sides, its top
end, a kick on every beat where the song has drums and none in its intro and
breakdown, and its last chord and the silence after it; the intro pad's length
and level."""
import array
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

SOURCE = os.environ["SOURCE_DIR"]
GENERATOR = os.path.join(SOURCE, "tools", "effect-data", "make_song.py")
PATTERN = 7.68  # 64 rows of 120 ms
BEAT = 0.48


def low_band(wav, start, length):
    """Mono samples below about 120 Hz at 2 kHz of the stretch, as floats."""
    out = wav + ".%g.wav" % start
    subprocess.run(["sox", wav, "-r", "2000", "-c", "1", "-b", "16", out, "trim", str(start), str(length),
                    "lowpass", "120"], check=True, capture_output=True)
    with wave.open(out) as w:
        data = array.array("h", w.readframes(w.getnframes()))
    return [v / 32768.0 for v in data]


def stats(wav, start=None, length=None, effects=()):
    """sox's stats of the song or of a stretch, after the given effects:
    {name: (both channels, left, right)}."""
    trim = ["trim", str(start), str(length)] if start is not None else []
    text = subprocess.run(["sox", wav, "-n"] + trim + list(effects) + ["stats"], capture_output=True,
                          text=True).stderr
    out = {}
    for name in ("Pk lev dB", "RMS lev dB"):
        found = re.search(re.escape(name) + r"\s+(-?[\d.]+|-inf)\s+(-?[\d.]+|-inf)\s+(-?[\d.]+|-inf)", text)
        out[name] = tuple(float(v) for v in found.groups())
    return out


def levels(wav, start=None, length=None):
    """The peak and RMS level in dBFS (both channels) of the song or of a
    stretch."""
    found = stats(wav, start, length)
    return found["Pk lev dB"][0], found["RMS lev dB"][0]


def beat_contrast(samples, rate=2000):
    """The energy in the 60 ms after the loudest beat phase over the energy
    half a beat later: well above 1 for a kick on every beat."""
    period = int(BEAT * rate)
    window = int(0.06 * rate)
    energy = [0.0] * period
    for i, v in enumerate(samples):
        energy[i % period] += v * v
    def span(start):
        return sum(energy[(start + k) % period] for k in range(window))
    best = max(range(period), key=span)
    return span(best) / max(span(best + period // 2), 1e-12)


class Song(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(dir=os.environ.get("TEST_TMPDIR"))
        cls.module = os.path.join(cls.tmp, "song.mod")
        subprocess.run([sys.executable, GENERATOR, "module", cls.module], check=True)
        subprocess.run(["openmpt123", "--quiet", "--render", "--force", "--samplerate", "44100", cls.module],
                       check=True, capture_output=True)
        cls.wav = cls.module + ".wav"

    def test_info(self):
        info = subprocess.run(["openmpt123", "--info", self.module], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Type\.*: mod")
        self.assertRegex(info, r"Channels\.*: 4\b")
        self.assertRegex(info, r"Orders\.*: 22\b")
        seconds = re.search(r"Duration\.*: (\d+):([\d.]+)", info)
        self.assertIsNotNone(seconds, info)
        self.assertAlmostEqual(int(seconds.group(1)) * 60 + float(seconds.group(2)), 22 * PATTERN, delta=0.05)

    def test_level(self):
        # loud and not clipped: the whole song at -18 dBFS RMS or more, its
        # peaks at -1 dBFS or less, and no pattern from the beat to the last
        # tune falls far below
        peak, rms = levels(self.wav)
        self.assertLessEqual(peak, -1.0)
        self.assertGreaterEqual(rms, -18.0)
        for pattern in range(2, 20):
            self.assertGreaterEqual(levels(self.wav, pattern * PATTERN, PATTERN)[1], -19.5, pattern)

    def test_balance(self):
        # right minus left (RMS): within 1 dB over the song, in every 30 s and
        # in each of the intro's two patterns, as on two speakers
        for start, length, most in ((None, None, 1.0), (0, 30, 1.0), (30, 30, 1.0), (60, 30, 1.0),
                                    (90, 30, 1.0), (120, 30, 1.0), (150, 19, 1.0), (0, PATTERN, 1.0),
                                    (PATTERN, PATTERN, 1.0)):
            _, left, right = stats(self.wav, start, length)["RMS lev dB"]
            self.assertLessEqual(abs(right - left), most, (start, left, right))

    def test_top_end(self):
        # what lies above 11 kHz, where the hats play: (part, first pattern,
        # patterns)
        for part, first, count in (("beat with hats", 3, 1), ("groove", 4, 2), ("late groove", 6, 2),
                                   ("first tune", 8, 4), ("breakdown", 12, 2), ("second tune", 14, 4),
                                   ("last tune", 18, 2), ("outro", 20, 1)):
            top = stats(self.wav, first * PATTERN, count * PATTERN, ["sinc", "11000"])["RMS lev dB"][0]
            self.assertGreaterEqual(top, -52.0, part)

    def test_kicks_follow_the_parts(self):
        # (part, first pattern, kick on every beat)
        for part, first, kicks in (("intro", 0, False), ("beat", 2, True), ("groove", 4, True),
                                   ("first tune", 8, True), ("breakdown", 12, False), ("second tune", 14, True)):
            contrast = beat_contrast(low_band(self.wav, first * PATTERN + 0.1, 2 * PATTERN - 0.2))
            if kicks:
                self.assertGreater(contrast, 3.0, part)
            else:
                self.assertLess(contrast, 2.2, part)

    def test_last_chord_then_silence(self):
        # the chord from row 48 of the last pattern (167.04 s) rings for half a
        # second over the show's black end, has gone by 168 s, and nothing
        # sounds after it
        last = 21 * PATTERN + 48 * 0.12
        self.assertGreater(levels(self.wav, last + 0.1, 0.4)[1], -25.0)
        self.assertLess(levels(self.wav, 168.0, 22 * PATTERN - 168.0)[0], -60.0)
        tail = low_band(self.wav, 22 * PATTERN - 0.4, 0.3)
        self.assertLess(max(abs(v) for v in tail), 0.01)

    def test_intro_pad(self):
        path = os.path.join(self.tmp, "intro.wav")
        subprocess.run([sys.executable, GENERATOR, "intro", path], check=True)
        with wave.open(path) as w:
            self.assertEqual((w.getnchannels(), w.getframerate(), w.getsampwidth()), (2, 44100, 2))
            # a pattern's swell and a second of soft tail
            self.assertAlmostEqual(w.getnframes() / 44100.0, PATTERN + 1.0, delta=0.01)
        # The tail: soft beside the swell, and no silent 10-ms block in it
        # until its last tenth of a second.
        self.assertLess(levels(path, PATTERN, 0.5)[1], levels(path, 4.0, 1.0)[1] - 15.0)
        with wave.open(path) as w:
            frames = array.array("h", w.readframes(w.getnframes()))
        silent = [i / 100.0 for i in range(int(PATTERN * 100) - 30, int((PATTERN + 0.9) * 100))
                  if max(abs(v) for v in frames[i * 882:(i + 1) * 882]) < 30]
        self.assertEqual(silent, [])
        stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
        peak = max(abs(float(v)) for v in re.findall(r"(?:Maximum|Minimum) amplitude:\s*(-?[\d.]+)", stat))
        self.assertTrue(0.2 < peak < 0.95, stat)


if __name__ == "__main__":
    unittest.main()
