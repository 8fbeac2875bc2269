#!/usr/bin/env python3
"""The sample show from build/data.dat.

    skelvane_show_test.py run        build/skelvane plays it to its end
    skelvane_show_test.py pictures   skelvane-render frames at spread times

The picture checks are worked out from the script: the background colour and
the fades of the FILTER, which flip-book card shows where, and that no two
frames are alike.
"""
import os
import shutil
import subprocess
import sys
import time

BUILD = os.environ["BUILD_DIR"]
SOURCE = os.environ["SOURCE_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
PROGRAM = os.path.join(BUILD, "skelvane")
RENDER = os.path.join(BUILD, "tools", "skelvane-render")
SCRIPT = os.path.join(SOURCE, "data", "skelvane", "data", "script.txt")

# The only message the script may provoke: its own tune commands name a tune
# that no one registers (the program runs them silently from its start-up
# jump to 0 s; the renderer's shows the box).
EXPECTED_BOXES = ["ERROR: SONG : Tune instance not found"]

# The flip-book cards of the data generator, as (r, g, b).
CARDS = [(0xE0, 0x30, 0x30), (0x30, 0xC0, 0x30), (0x30, 0x50, 0xE0), (0xE0, 0xC0, 0x20)]
CARD_SIZE = 128
CARD_LENGTH = 0.48
BACKGROUND = (0.05 * 255, 0.05 * 255, 0.2 * 255)


def fail(message, err=""):
    sys.stderr.write("FAIL: %s\n%s\n" % (message, err))
    sys.exit(1)


def show_length():
    """The clock time of the last SYNCTIME plus the final WAIT."""
    last = 0.0
    wait = 0.0
    with open(SCRIPT) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[0] == "SYNCTIME":
                last = float(words[1])
            elif len(words) == 2 and words[0] == "WAIT":
                wait = float(words[1])
    return last + wait


def packed_folder(name):
    folder = os.path.join(TMP, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(BUILD, "data.dat"), folder)
    return folder


def box_lines(err):
    return [l for l in err.splitlines() if l.startswith("ERROR: ") or l.startswith("Error: ")]


def slowdown():
    with open(PROGRAM, "rb") as f:
        binary = f.read()
    return 10.0 if b"__tsan_init" in binary else 3.0 if b"__asan_init" in binary else 1.0


def run():
    length = show_length()
    if length < 50:
        fail("the show is only %.1f s long" % length)
    folder = packed_folder("show")
    start = time.monotonic()
    try:
        p = subprocess.run([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE,
                           timeout=length + 60 * slowdown())
    except subprocess.TimeoutExpired:
        fail("the show did not end")
    took = time.monotonic() - start
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        fail("exit status %d" % p.returncode, err)
    if took < length:
        fail("ended after %.1f s, before the script's %.1f s" % (took, length), err)
    unexpected = [l for l in box_lines(err) if l not in EXPECTED_BOXES]
    if unexpected:
        fail("messages %r" % unexpected, err)
    print("ok: played %.1f s of show in %.1f s" % (length, took))


def render(folder, times, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    p = subprocess.run([RENDER, "--data", folder, "--times", ",".join("%g" % t for t in times), "--out", out],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        fail("skelvane-render exit status %d" % p.returncode, err)
    files = p.stdout.decode().split()
    if len(files) != len(times):
        fail("%d frames for %d times" % (len(files), len(times)), err)
    return files


def pixel(png, x, y):
    fmt = ",".join("%%[fx:int(255*p{%d,%d}.%s+0.5)]" % (x, y, c) for c in "rgb")
    text = subprocess.check_output(["convert", png, "-format", fmt, "info:"]).decode()
    return tuple(int(v) for v in text.split(","))


def near(a, b, slack):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def card_at(png, x, y):
    """The card whose colour fills the inside of the card drawn at x, y (the
    white bar may cover one of the probes)."""
    inset = 10
    found = []
    for px, py in ((x + inset, y + inset), (x + CARD_SIZE - inset, y + inset),
                   (x + inset, y + CARD_SIZE - inset), (x + CARD_SIZE - inset, y + CARD_SIZE - inset)):
        c = pixel(png, px, py)
        for i, card in enumerate(CARDS):
            if near(c, card, 24):
                found.append(i)
    return max(set(found), key=found.count) if found else None


def check_cover(png, at, cover, colour, what):
    """The background under a fade of the given cover and colour."""
    want = tuple(b * (1.0 - cover) + c * cover for b, c in zip(BACKGROUND, colour))
    got = pixel(png, *at)
    if not near(got, want, 4):
        fail("%s: %r, computed %r" % (what, got, tuple(round(v) for v in want)))


def different(a, b, rows=480, columns=640):
    """Pixels that differ in the top left corner of two frames."""
    region = "[%dx%d+0+0]" % (columns, rows)
    text = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a + region, b + region, "null:"],
                          stderr=subprocess.PIPE).stderr.decode().split()
    return float(text[0]) if text else 0.0


def pictures():
    folder = packed_folder("pictures")
    # The renderer runs the commands a frame passes at that frame's time: the
    # frames go in quarter seconds, as a slow machine would show them.
    times = [1, 5, 6, 10, 13.5, 17, 24, 28, 31, 36, 41, 44, 48, 53.75]
    steps = [i / 4.0 for i in range(1, int(show_length() * 4))]
    files = dict(zip(steps, render(folder, steps, os.path.join(TMP, "frames"))))
    corner = (600, 20)
    # 5 s: the background, no fade; card int(5 / 0.48) mod 4 at POSITIONALL 40 240.
    if not near(pixel(files[5], *corner), BACKGROUND, 3):
        fail("background at 5 s: %r" % (pixel(files[5], *corner),))
    if card_at(files[5], 40, 240) != int(5 / CARD_LENGTH) % 4:
        fail("card at 5 s: %r" % card_at(files[5], 40, 240))
    # 1 s: half way through the two-second fade in from black.
    check_cover(files[1], corner, 1.0 - 1.0 / 2.0, (0, 0, 0), "fade in at 1 s")
    # 6 s: card int(6 / 0.48) mod 4 = 0, which POSITION 0 puts at 40 40.
    if card_at(files[6], 40, 40) != int(6 / CARD_LENGTH) % 4 or card_at(files[6], 40, 240) is not None:
        fail("cards at 6 s: %r %r" % (card_at(files[6], 40, 40), card_at(files[6], 40, 240)))
    # 48 s: the red wash of the second fade (limit 0.5), one of its two seconds gone.
    check_cover(files[48], corner, 0.5 * (1.0 - 1.0 / 2.0), (0.6 * 255, 0, 0), "red wash at 48 s")
    # 53.75 s: 2.75 s into the three-second fade out to black.
    check_cover(files[53.75], corner, 2.75 / 3.0, (0, 0, 0), "fade out at 53.75 s")
    for i, a in enumerate(times):
        for b in times[i + 1:]:
            if different(files[a], files[b]) < 500:
                fail("frames at %g s and %g s are alike" % (a, b))
    # The same frames from the loose data folder and the generated files.
    loose = os.path.join(TMP, "loose")
    shutil.rmtree(loose, ignore_errors=True)
    shutil.copytree(os.path.join(SOURCE, "data", "skelvane", "data"), os.path.join(loose, "data"))
    for sub in ("images", "music", "textures"):
        shutil.copytree(os.path.join(BUILD, "data", sub), os.path.join(loose, "data", sub), dirs_exist_ok=True)
    again = render(loose, steps, os.path.join(TMP, "loose-frames"))
    for t, f in zip(steps, again):
        # The sound graph along the bottom and, until 15.5 s, the glow at
        # x 400 flashing on the beats follow the audio thread's timing.
        if t in (5, 24, 48) and different(files[t], f, rows=440, columns=400 if t < 15.5 else 640) != 0:
            fail("the loose data draws %g s differently" % t)
    print("ok: %d frames" % len(times))


if __name__ == "__main__":
    {"run": run, "pictures": pictures}[sys.argv[1]]()
