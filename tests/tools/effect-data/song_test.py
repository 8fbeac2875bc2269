#!/usr/bin/env python3
"""The show's song as libopenmpt plays it (openmpt123): its length and
channels, its loudness and peaks, a kick on every beat where the song has
drums and none in its intro and breakdown, and silence at its end; the intro
pad's length and level."""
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


def levels(wav, start=None, length=None):
    """The peak and RMS level in dBFS (sox's stats, both channels) of the
    song or of a stretch."""
    trim = ["trim", str(start), str(length)] if start is not None else []
    stats = subprocess.run(["sox", wav, "-n"] + trim + ["stats"], capture_output=True, text=True).stderr
    def overall(name):
        return float(re.search(name + r"\s+(-?[\d.]+)", stats).group(1))
    return overall(r"Pk lev dB"), overall(r"RMS lev dB")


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
        subprocess.run(["openmpt123", "--quiet", "--render", "--force", cls.module], check=True,
                       capture_output=True)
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

    def test_kicks_follow_the_parts(self):
        # (part, first pattern, kick on every beat)
        for part, first, kicks in (("intro", 0, False), ("beat", 2, True), ("groove", 4, True),
                                   ("first tune", 8, True), ("breakdown", 12, False), ("second tune", 14, True)):
            contrast = beat_contrast(low_band(self.wav, first * PATTERN + 0.1, 2 * PATTERN - 0.2))
            if kicks:
                self.assertGreater(contrast, 3.0, part)
            else:
                self.assertLess(contrast, 2.2, part)

    def test_ends_in_silence(self):
        tail = low_band(self.wav, 22 * PATTERN - 0.4, 0.3)
        self.assertLess(max(abs(v) for v in tail), 0.01)

    def test_intro_pad(self):
        path = os.path.join(self.tmp, "intro.wav")
        subprocess.run([sys.executable, GENERATOR, "intro", path], check=True)
        with wave.open(path) as w:
            self.assertEqual((w.getnchannels(), w.getframerate(), w.getsampwidth()), (2, 44100, 2))
            self.assertAlmostEqual(w.getnframes() / 44100.0, PATTERN, delta=0.01)
        stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
        peak = max(abs(float(v)) for v in re.findall(r"(?:Maximum|Minimum) amplitude:\s*(-?[\d.]+)", stat))
        self.assertTrue(0.2 < peak < 0.95, stat)


if __name__ == "__main__":
    unittest.main()
