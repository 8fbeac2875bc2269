#!/usr/bin/env python3
"""The show's own mix (quill-probe audio: module, synthesizer, stutter and echo)
over its 380 s: no sample reaches full scale, and a listener hears a pulse. The
pulse: the onset envelope (half-wave rectified flux of log magnitudes, 2048-sample
Hann windows in 10 ms hops), per 10-s window its autocorrelation at the module's
beat (480 ms, best within 20 ms) over its energy; the median over the windows at
least 0.2 (a steady beat gives about 0.9, a texture without one under 0.1). The
drop under the fountain (100-120 s, the stutter's window on) is in each 10 s at
least as loud as 60-80 s.

    show_mix_test.py QUILL_PROBE           the mix
    show_mix_test.py QUILL_PROBE rubs      the show's rubs: from 93.5 s at least one
                                           in ten has a value of 2 or more (a blur),
                                           and so do those of 93.5-120 s alone; the
                                           timeline runs undrawn, as the pictures
                                           decide no rub
"""
import os
import subprocess
import sys
import wave

import numpy as np

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
LOOPSET = "rar://" + os.path.join(BUILD, "quill.dat") + "#loopset.it"
SECONDS, BEAT_MS, RATE = 380, 480.0, 44100
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def onset_envelope(mono):
    hop, size = RATE // 100, 2048
    window = np.hanning(size)
    count = (len(mono) - size) // hop
    flux, last = np.zeros(count), None
    for start in range(0, count, 1000):
        idx = np.arange(start, min(count, start + 1000))[:, None] * hop + np.arange(size)
        spectrum = np.log1p(10 * np.abs(np.fft.rfft(mono[idx] * window, axis=1)))
        steps = np.diff(spectrum if last is None else np.vstack([last, spectrum]), axis=0)
        flux[start + (last is None):start + len(spectrum)] = np.maximum(steps, 0).sum(axis=1)
        last = spectrum[-1:]
    return flux


def pulse(flux):
    lag = int(round(BEAT_MS / 10))
    values = []
    for s in range(0, len(flux) - 1000 + 1, 1000):
        x = flux[s:s + 1000] - flux[s:s + 1000].mean()
        energy = (x * x).sum()
        values.append(max((x[:-l] * x[l:]).sum() / energy for l in range(lag - 2, lag + 3)) if energy > 0 else 0.0)
    return values


def main():
    path = os.path.join(TMP, "show-mix.wav")
    out = subprocess.run([PROBE, "audio", str(SECONDS), path, "module=" + LOOPSET], check=True,
                         capture_output=True, text=True, timeout=300).stdout
    peak = float(out.split()[1])
    check(peak < 1.0, "peak %f" % peak)
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
    check(len(data) == SECONDS * RATE * 2, "length %d" % len(data))
    mono = data.reshape(-1, 2).astype(np.float64).mean(axis=1) / 32768.0
    values = pulse(onset_envelope(mono))
    median = float(np.median(values))
    print("peak %.3f pulse median %.3f over %d windows" % (peak, median, len(values)))
    check(median >= 0.2, "pulse median %.3f: %s" % (median, " ".join("%.2f" % v for v in values)))
    check(values[11] >= 0.3, "pulse at 110-120 s %.2f" % values[11])
    frames = data.reshape(-1, 2).astype(np.float64) / 32768.0

    def rms_db(a, b):
        part = frames[a * RATE:b * RATE]
        part = part - part.mean(axis=0)
        return 10 * np.log10((part * part).mean())

    theme = rms_db(60, 80)
    for a in (100, 110):
        check(rms_db(a, a + 10) >= theme, "%d-%d s at %.1f dBFS against %.1f at 60-80 s"
              % (a, a + 10, rms_db(a, a + 10), theme))


def rubs():
    out = subprocess.run([PROBE, "show", str(SECONDS), "--undrawn", "restore", "module=" + LOOPSET], check=True,
                         capture_output=True, text=True, timeout=300).stdout
    rubs = [(float(f[4]), int(f[2])) for f in (line.split() for line in out.splitlines())
            if len(f) >= 5 and f[0] == "rub" and float(f[4]) >= 93500]
    for name, values, least in (("from 93.5 s", [v for _, v in rubs], 300),
                                ("in 93.5-120 s", [v for at, v in rubs if at < 120000], 20)):
        blurs = sum(v >= 2 for v in values)
        print("%d of %d rubs %s with a value of 2 or more" % (blurs, len(values), name))
        check(len(values) >= least and blurs * 10 >= len(values),
              "%d of %d rubs %s of 2 or more" % (blurs, len(values), name))


if sys.argv[2:] == ["rubs"]:
    rubs()
else:
    main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
