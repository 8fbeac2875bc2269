#!/usr/bin/env python3
"""quill-probe rows and audio: the reported rows of a test module, and an
offline render of the show's audio graph with and without its module; the
commands that read quill.dat, run away from it.

    audio_probe_test.py QUILL_PROBE
"""
import math
import os
import subprocess
import sys
import wave
from array import array

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
LOOPSET = "rar://" + os.path.join(BUILD, "quill.dat") + "#loopset.it"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def rows():
    out = subprocess.run([PROBE, "rows", os.path.join(BUILD, "tests", "modules", "rows.it")],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    lines = [l.split() for l in out.splitlines()]
    check(all(len(l) == 8 for l in lines), "eight fields per line")
    times = sorted({float(l[0]) for l in lines})
    check(times == [0.0, 120.0, 240.0, 360.0], "row times %r" % times)
    check([int(l[1]) for l in lines[:4]] == [0, 1, 2, 3], "channels in order")
    check(lines[0][2:4] == ["61", "1"] and lines[0][5] == "64", "first cell %r" % lines[0])
    # --seconds stops early.
    out = subprocess.run([PROBE, "rows", LOOPSET, "--seconds", "1"], check=True, capture_output=True,
                         text=True, timeout=60).stdout
    times = sorted({float(l.split()[0]) for l in out.splitlines()})
    check(times and times[-1] <= 1000.0 and len(times) >= 8, "loopset's first second: %r" % times)
    r = subprocess.run([PROBE, "rows", os.path.join(TMP, "no-such.it")], capture_output=True, timeout=60)
    check(r.returncode == 1, "a missing module is an error")


def render(seconds, module):
    path = os.path.join(TMP, "audio-%s.wav" % ("module" if module else "none"))
    r = subprocess.run([PROBE, "audio", str(seconds), path, "module=" + module], check=True,
                       capture_output=True, text=True, timeout=300)
    peak = float(r.stdout.split()[1])
    with wave.open(path) as w:
        check(w.getframerate() == 44100 and w.getnchannels() == 2 and w.getsampwidth() == 2, "format")
        data = array("h", w.readframes(w.getnframes()))
    check(len(data) == seconds * 44100 * 2, "length %d" % len(data))
    return peak, data


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples))) / 32768.0


def audio():
    peak, with_module = render(20, LOOPSET)
    check(0.05 < peak <= 1.0, "peak %f" % peak)
    check(rms(with_module) > 0.02, "not silent: rms %f" % rms(with_module))
    _, without = render(4, "")
    first = 3 * 44100 * 2
    difference = [a - b for a, b in zip(with_module[:first], without[:first])]
    check(rms(difference) > 0.02, "the first seconds carry the module: %f" % rms(difference))


def missing_module():
    # Without its module the synthesizer and the effects still play, and the probe says so.
    member = "rar://" + os.path.join(BUILD, "quill.dat") + "#missing.it"
    path = os.path.join(TMP, "audio-missing.wav")
    r = subprocess.run([PROBE, "audio", "3", path, "module=" + member], check=True,
                       capture_output=True, text=True, timeout=120)
    peak = float(r.stdout.split()[1])
    check(peak > 0.01, "audible without its module: peak %f" % peak)
    check(r.stderr.splitlines() == ["quill-probe: cannot open %s; going on without it" % member],
          "the missing member named: %r" % r.stderr)


def no_data():
    # Away from quill.dat every command that reads it says so, once, naming the archive.
    folder = os.path.join(TMP, "no-data")
    os.makedirs(folder, exist_ok=True)
    line = ["quill-probe: cannot open quill.dat; going on without it"]
    for command in (["audio", "1", "out.wav"], ["show", "0.5"],
                    ["still", "--times", "0", "--out", "."]):
        r = subprocess.run([PROBE] + command, cwd=folder, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "%s without quill.dat: exit %d" % (command[0], r.returncode))
        check(r.stderr.splitlines() == line, "%s without quill.dat said %r" % (command[0], r.stderr))


rows()
audio()
missing_module()
no_data()
if failures:
    sys.stderr.write("FAIL: %s\n" % "; ".join(failures))
    sys.exit(1)
print("ok")
