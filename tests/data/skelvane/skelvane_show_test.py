#!/usr/bin/env python3
"""The sample show from build/data.dat.

    skelvane_show_test.py run        build/skelvane plays it to its end (on a clock 8 times as fast)
    skelvane_show_test.py pictures   skelvane-render frames at spread times and
                                     every second, how much each second moves, a
                                     run of frames where the cards flash and the
                                     stage jumps on the song's kicks
    skelvane_show_test.py words      the script uses every command word

The picture checks are worked out from the script: the background colours
and the fades of the FILTER, the letterbox viewport, which camera of the
objects scene is on (each object has its own hue), the captions of the text
effects, the flip-book cards in their blends (their pixels read from the
card files with ImageMagick), that no two frames are alike, that frames
that once were flat, single-colour blobs show shaded, lit pictures, that
every pattern of the song moves, and what the cameras frame.
"""
import array
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import wave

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

CARD_SIZE = 128
# The FILTER's background colours of the script's sections.
TITLE_GROUND = (0.02 * 255, 0.02 * 255, 0.08 * 255)
DUSK_GROUND = (int(0.08 * 255), int(0.02 * 255), int(0.1 * 255))
# The hues of the special objects' lit sphere pictures (data/shaders/objects.txt).
COPPER = lambda p: p[0] >= 150 and p[1] >= 80 and p[2] <= p[1]
JADE = lambda p: p[1] >= 120 and p[1] > p[0] + 40 and p[1] >= p[2]
ICE = lambda p: p[2] >= 150 and p[2] - p[0] >= 90
CHROME = lambda p: min(p) >= 150 and p[2] >= p[0]
# The particles' sprite: a white core in a pink halo.
PINK = lambda p: p[0] >= 150 and p[0] > p[1] + 60 and p[2] > p[1] + 20
MAGMA = lambda p: p[0] >= 120 and p[0] > p[1] + 50 and p[0] > p[2] + 30
# The stage's core (its ENVIROMENT shader): lilac to sky blue.
CORE = lambda p: p[2] >= 170 and p[2] > p[1] + 30 and p[0] >= 90
# Frames that were flat, unlit blobs (particles, the pulsing ball, metaballs,
# voxels, the deformed ball) and the bar where the room hides: each must have
# at least 200 colours and 32 grey levels outside its commonest colour, and
# the object itself (the pixels of its hue) at least 32 grey levels.
# The pulsing ball's pattern, clear of its start and end.
BALL_TIMES = [62, 63, 64, 65, 66, 67, 68]
# The song's pattern (s) and the stretch in which each must move: the
# median 1-s change at least MOVES.
PATTERN = 7.68
MOVING = (7.68, 174)
MOVES = 10
SHADED = {43: PINK, 58: MAGMA, 61: MAGMA, 68: CHROME, 70: JADE, 76: JADE, 80: ICE, 85: CHROME, 90: CHROME,
          139: None}
# The renderer draws a frame every STEP seconds; a command the script holds
# for SYNCTIME X still runs at X itself, between the frames.
STEP = 0.5

# Every command word of the script and of each effect class's commands
# ("_" joins a word to the word that must follow it).
SCRIPT_WORDS = ("FXSTART FXSTOP FXLOAD FXSHUT FXCOMMAND FXLAYER SYNC VIDEOSTART VIDEOEND LOADMP3 LOADTRACK FREEMUSIC "
                "PLAYMUSIC STOPMUSIC SKIPTO SKIPTOTIME SYNCTIME CLEARON CLEAROFF MEMBACKBUFFER VIDEOBACKBUFFER DUMP "
                "WAIT LOADMUSIC")
COMMAND_WORDS = {
    "FILTER": "FADEIN FADEOUT FADEIN2 FADEOUT2 BACKGROUND BYPASS NOISE LENS_FADEIN LENS_OFF QUALITYBLUR COMPONENT_RED "
              "COMPONENT_GREEN COMPONENT_BLUE COMPONENT_OFF BLUR_FADEIN BLUR_FADEOUT RADIALBLUR_FADEIN "
              "RADIALBLUR_FADEOUT UNDERWATER_FADEIN UNDERWATER_FADEOUT WOBBLE TRANSITION SHADER_ENVIROMENT_NOISE "
              "SHADER MOTIONBLUR_FADEIN MOTIONBLUR_FADEOUT MOTIONBLUROFF CROSSFADE CROSSFADEOFF CLEARON CLEAROFF",
    "ESCENA": "LAYER LOAD SHOW HIDE SETTIME SETABSOLUTETIME SETSPEED CAMERA FOG_ON FOG_OFF VERTEXCOLORS_ON VERTEXCOLORS_OFF "
              "VIEWPORT VIEWPORTMORPH NOISE FORWARD FLIPX_ON FLIPX_OFF FLIPY_ON FLIPY_OFF SHADOWS_ON SHADOWS_OFF "
              "PARTICLEPARAMS BEATFORWARD BEATFORWARD_OFF",
    "IMAGE": "LAYER LOAD POSITION POSITIONALL VELOCITY BLEND_ADDITIVE BLEND_SUBSTRACTIVE BLEND_MULTIPLY BLEND_NORMAL "
             "BLEND_INVERT FADEIN FADEOUT FADESOUNDSYNC_BEAT FADESOUNDSYNC_RAW FADESOUNDSYNC_OFF ZOOM",
    "TEXT": "LAYER SETFONT SETTARGET SETTEXT FADEIN FADEOUT SETSCALE",
    "SOUNDSYNCER": "LAYER SETINPUT BEATTHRESHOLD DRAW_ON DRAW_OFF",
    "MUSIC": "LAYER",
}
FILTER_LOADS = ["NORENDERTARGET", "RENDERTARGET"]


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


# The program's clocks run this many times as fast for the whole show.
CLOCK_SPEED = 8


def run():
    length = show_length()
    if length < 150:
        fail("the show is only %.1f s long" % length)
    folder = packed_folder("show")
    env = dict(os.environ, WIN32_CLOCK_SPEED=str(CLOCK_SPEED))
    start = time.monotonic()
    try:
        p = subprocess.run([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE, env=env,
                           timeout=length / CLOCK_SPEED + 60 * slowdown())
    except subprocess.TimeoutExpired:
        fail("the show did not end")
    took = time.monotonic() - start
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        fail("exit status %d" % p.returncode, err)
    if took < length / CLOCK_SPEED:
        fail("ended after %.1f s, before the script's %.1f s at %d times the speed" % (took, length, CLOCK_SPEED), err)
    unexpected = [l for l in box_lines(err) if l not in EXPECTED_BOXES]
    if unexpected:
        fail("messages %r" % unexpected, err)
    print("ok: played %.1f s of show in %.1f s at %d times the speed" % (length, took, CLOCK_SPEED))


def sound():
    """The show's first 9.5 s of sound as a sound server of the test's own
    plays it (a null sink at the pace of real time, recorded from its
    monitor): from the pad's first sound on, through the song's start, no
    10-ms block is silent."""
    folder = packed_folder("sound")
    server = os.path.join(TMP, "sound-server")
    os.makedirs(server, exist_ok=True)
    env = dict(os.environ, HOME=server, XDG_RUNTIME_DIR=server, XDG_CONFIG_HOME=server,
               PULSE_RUNTIME_PATH=os.path.join(server, "pulse"), PULSE_STATE_PATH=os.path.join(server, "pulse"))
    socket = os.path.join(server, "native")
    daemon = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                               "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                               "--log-target=file:" + os.path.join(server, "log"),
                               "-L", "module-null-sink sink_name=nowhere rate=44100 channels=2",
                               "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 30 * slowdown()
        while not os.path.exists(socket):
            if daemon.poll() is not None or time.monotonic() > deadline:
                fail("the sound server did not start")
            time.sleep(0.05)
        conf = os.path.join(server, "asound.conf")
        with open(conf, "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        env.update(PULSE_SERVER="unix:" + socket, ALSA_CONFIG_PATH=conf)
        block, seconds = 441, 9.5
        holes, first = recorded_holes(env, folder, block, seconds)
        print("%d silent 10-ms blocks after the first sound%s" % (len(holes), "".join(" %.2f" % h for h in holes[:40])))
        if holes:
            fail("%d silent 10-ms blocks after the first sound, the first at %.2f s" % (len(holes), holes[0]))
    finally:
        daemon.kill()
        daemon.wait()
    print("ok: %.1f s of sound from %.2f s on without a silent block" % (seconds, first / 100.0))


def recorded_holes(env, folder, block, seconds):
    """One run of the show through the server: the silent 10-ms blocks after
    its first sound, in seconds from it, and the first sound's block."""
    recorder = subprocess.Popen(["parec", "-d", "nowhere.monitor", "--format=s16le", "--rate=44100",
                                 "--channels=2", "--raw"], stdout=subprocess.PIPE, env=env)
    p = subprocess.Popen([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE, env=env)
    peaks, first = [], None
    deadline = time.monotonic() + 100 * slowdown()
    try:
        while first is None or len(peaks) < first + seconds * 100:
            chunk = recorder.stdout.read(4 * block)
            if len(chunk) < 4 * block or p.poll() is not None or time.monotonic() > deadline:
                fail("the show played %.2f s of sound" % ((len(peaks) - (first or len(peaks))) / 100.0))
            samples = array.array("h", chunk)
            peaks.append(max(abs(v) for v in samples) / 32768.0)
            if first is None and peaks[-1] > 1e-3:
                first = len(peaks) - 1
    finally:
        for proc in (p, recorder):
            proc.kill()
            proc.wait()
    return [(i - first) / 100.0 for i in range(first, len(peaks)) if peaks[i] < 1e-4], first


def render_files(folder, times, out, script=()):
    """The PNG files skelvane-render writes for the times, in their order."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ)
    p = subprocess.run([RENDER, "--data", folder, "--times", ",".join("%g" % t for t in times), "--step", "%g" % STEP,
                        "--out", out] + list(script), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=300 * slowdown())
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        fail("skelvane-render exit status %d" % p.returncode, err)
    files = p.stdout.decode().split()
    if len(files) != len(times):
        fail("%d frames for %d times" % (len(files), len(times)), err)
    return files


def render(folder, times, out, script=()):
    return dict(zip(times, (Frame(f) for f in render_files(folder, times, out, script))))


class Frame:
    """A 640 x 480 frame's RGB bytes."""

    def __init__(self, png):
        self.png = png
        self._rgb = None

    @property
    def rgb(self):
        if self._rgb is None:
            self._rgb = subprocess.check_output(["convert", self.png, "-depth", "8", "rgb:-"])
            if len(self._rgb) != 640 * 480 * 3:
                fail("%s is not 640 x 480" % self.png)
        return self._rgb

    def at(self, x, y):
        i = (y * 640 + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, box, match):
        """Pixels (every second one each way) of box (x0, y0, x1, y1) that match."""
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1, 2) for x in range(x0, x1, 2) if match(self.at(x, y)))

    def brightest(self, box):
        x0, y0, x1, y1 = box
        return max(max(self.at(x, y)) for y in range(y0, y1, 2) for x in range(x0, x1, 2))

    def signature(self):
        return [self.at(x, y) for y in range(4, 480, 8) for x in range(4, 640, 8)]

    def rows(self, y0, y1, x0=0, x1=640):
        return b"".join(self.rgb[(y * 640 + x0) * 3:(y * 640 + x1) * 3] for y in range(y0, y1))


class Cards:
    """The flip-book card files' pixels, as ImageMagick reads them."""

    def __init__(self):
        self.rgb = [subprocess.check_output(["convert", os.path.join(BUILD, "data", "images", "card%d.tga" % n),
                                             "-depth", "8", "rgb:-"]) for n in range(4)]

    def at(self, n, x, y):
        x, y = min(max(int(x), 0), CARD_SIZE - 1), min(max(int(y), 0), CARD_SIZE - 1)
        i = (y * CARD_SIZE + x) * 3
        return tuple(self.rgb[n][i:i + 3])

    def brightest(self, n, x, y):
        """The largest value of each channel round (x, y), as filtering may mix them."""
        around = [self.at(n, x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
        return tuple(max(p[k] for p in around) for k in range(3))


def grey(p):
    return (30 * p[0] + 59 * p[1] + 11 * p[2]) // 100


def shades(frame):
    """Colours and grey levels outside the commonest colour."""
    counts = collections.Counter(frame.rgb[i:i + 3] for i in range(0, len(frame.rgb), 3))
    ground = counts.most_common(1)[0][0]
    levels = {grey(p) for p in counts if p != ground}
    return len(counts), len(levels)


def object_shades(frame, hue):
    """Grey levels of the pixels of the object's hue."""
    colours = {frame.rgb[i:i + 3] for i in range(0, len(frame.rgb), 3)}
    return len({grey(p) for p in colours if hue(p)})


def square_edges(frame, x0, y0, size):
    """The median step (the sum of r, g and b) across each side of a square."""
    def step(a, b):
        return abs(sum(a) - sum(b))
    inner = range(4, size - 4)
    sides = [[step(frame.at(x, y0 + k), frame.at(x - 1, y0 + k)) for k in inner] for x in (x0, x0 + size)]
    sides += [[step(frame.at(x0 + k, y), frame.at(x0 + k, y - 1)) for k in inner] for y in (y0, y0 + size)]
    return [sorted(v)[len(v) // 2] for v in sides]


def changes(frames, seconds):
    """The mean grey change (0-255, the frames scaled to 160 x 120 by
    ImageMagick) of each second from the one before it."""
    size = 160 * 120
    raw = subprocess.run(["convert"] + [frames[t].png for t in seconds] +
                         ["-resize", "160x120!", "-colorspace", "gray", "-depth", "8", "gray:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    grey = {t: raw[k * size:(k + 1) * size] for k, t in enumerate(seconds)}
    return {t: sum(abs(a - b) for a, b in zip(grey[t], grey[t - 1])) / size for t in seconds[1:]}


def motion(change, first, last):
    """For each song pattern from first to last (s), the median over its
    seconds of the change from the second before."""
    result = []
    start = first
    while start < last - 1:
        end = min(start + PATTERN, last)
        v = sorted(change[t] for t in change if start < t <= end)
        result.append((start, end, (v[(len(v) - 1) // 2] + v[len(v) // 2]) / 2))
        start = end
    return result


def near(a, b, slack):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def like(colour, slack):
    return lambda c: near(c, colour, slack)


def float32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def due(effect, command):
    """The clock time of the script's FXCOMMAND `effect command`: the
    SYNCTIME it waits behind, read from the script; it runs then, between
    the frames."""
    t = 0.0
    for l in script_lines():
        if l[0] == "SYNCTIME" and len(l) > 1:
            t = float(l[1])
        elif l[:2] == ["FXCOMMAND", effect] and " ".join(l[2:]) == command:
            return t
    fail("the script never gives %s %s" % (effect, command))


def cover(under, colour, alpha):
    """A fade of alpha (0..255 as drawn) and colour over under."""
    return tuple(c * alpha / 255.0 + u * (1 - alpha / 255.0) for u, c in zip(under, colour))


class Checks:
    def __init__(self, frames):
        self.frames = frames
        self.failures = []

    def expect(self, t, ok, what):
        if not ok:
            self.failures.append("%g s: %s" % (t, what))

    def pixel(self, t, at, want, slack, what):
        got = self.frames[t].at(*at)
        self.expect(t, near(got, want, slack), "%s at %r: %r, computed %r" % (
            what, at, got, tuple(int(round(v)) for v in want)))

    def at_least(self, t, box, match, n, what):
        got = self.frames[t].count(box, match)
        self.expect(t, got >= n, "%s in %r: %d pixels, fewer than %d" % (what, box, got, n))

    def none(self, t, box, match, what):
        got = self.frames[t].count(box, match)
        self.expect(t, got == 0, "%s in %r: %d pixels" % (what, box, got))


def check_show(c, cards):
    corner = (4, 4)
    white = lambda p: min(p) >= 180
    orange_text = lambda p: p[0] >= 200 and 90 <= p[1] <= 170 and p[2] <= 80
    # The title's first and last letters: the glow behind its middle follows
    # the pad's spectrum, which the audio thread gives.
    title = [(100, 100, 186, 195), (454, 100, 540, 195)]
    second = [(100, 195, 186, 290), (454, 195, 540, 290)]
    # 1 s: the title under FADEIN 2 0 0 0 from 0 s, half way: alpha trunc(0.5 x 255).
    c.pixel(1, corner, cover(TITLE_GROUND, (0, 0, 0), 127), 2, "fade in from black")
    for box in title:
        b = c.frames[1].brightest(box)
        c.expect(1, 30 <= b <= 110, "the title half faded in and half covered: brightest %d in %r" % (b, box))
    # 4 s: fades done; the white line of TEXT_00 over its orange line, nothing below.
    c.pixel(4, corner, TITLE_GROUND, 1, "background")
    for box in title:
        c.at_least(4, box, white, 60, "white title")
        c.none(4, box, orange_text, "orange in the first line")
    for box in second:
        c.at_least(4, box, orange_text, 60, "orange second line")
    c.none(4, (0, 400, 640, 480), white, "text below the title")
    # 6.5 s: FADEOUT 1.5 from 5.5 s: no glyph is fully opaque any more.
    for box in title:
        b = c.frames[6.5].brightest(box)
        c.expect(6.5, 20 <= b < 180, "the title fading out: brightest %d in %r" % (b, box))
    # 10 s: the letterbox under the blur that sharpens from 8 s (BLUR FADEIN 4 0.7):
    # its bottom band stays the background, the stage in the middle is soft.
    for x in (5, 320, 635):
        c.pixel(10, (x, 475), TITLE_GROUND, 3, "letterbox under the blur")
    c.at_least(10, (0, 70, 640, 410), lambda p: not near(p, TITLE_GROUND, 12), 200, "the blurred stage")
    # 14 s: the stage through VIEWPORT 0 60 640 360, the blur sharpened away at 12 s.
    for x, y in ((5, 5), (100, 55), (540, 55), (635, 5), (5, 425), (320, 425), (635, 475)):
        c.pixel(14, (x, y), TITLE_GROUND, 1, "letterbox")
    c.at_least(14, (0, 70, 640, 410), lambda p: not near(p, TITLE_GROUND, 12), 500, "the stage in the letterbox")
    # 17 s: the viewport has opened (VIEWPORTMORPH from 15.5 s); camera HIGH
    # looks down on the floor, which reaches the top of the frame.
    c.at_least(17, (200, 0, 440, 40), lambda p: not near(p, TITLE_GROUND, 30), 100, "the floor above the letterbox")
    # 24 s, 24.5 s: camera LOW between two pillars: the whole core (a disc
    # of some 65 pixels' radius) in the middle of the view, no pillar before it.
    for t in (24, 24.5):
        c.at_least(t, (160, 80, 480, 400), CORE, 2000, "the core under LOW")
    # 32.5 s: TEXT_01 STAGE, its yellow first line low in the frame, clear
    # of the lamp above the stage's core.
    c.at_least(32.5, (100, 330, 540, 480), like((255, 204, 76), 40), 60, "the yellow caption")
    c.none(32.5, (100, 0, 540, 100), like((255, 204, 76), 40), "the yellow caption at the top")
    # 42 s: camera PARTICLE: pink sprites with white cores over the dusky
    # backdrop, no other object's hue.
    c.expect(42, not near(c.frames[42].at(*corner), (0, 0, 0), 8), "the backdrop behind the particles")
    c.at_least(42, (0, 0, 640, 480), white, 100, "the particles' cores")
    c.at_least(42, (0, 0, 640, 480), PINK, 1000, "the particles' halos")
    c.none(42, (0, 0, 640, 480), ICE, "blue objects")
    # 50 s: camera SPHERICAL: the copper shape in the middle (channel offsets
    # of 6 pixels fringe its edges and the frame's).
    middle = (220, 140, 420, 340)
    c.at_least(50, middle, COPPER, 2000, "the spherical shape")
    c.expect(50, c.frames[50].count((8, 8, 632, 472), ICE) < 100, "blue objects")
    # 62 s to 68 s: the pulsing pearl ball fills a good part of the frame,
    # never shrinks to a speck (64 s was one), and no hard-edged square (a
    # card at 256, 176 with its 128-pixel sides) stands round it.
    sizes = sorted(c.frames[t].count((0, 0, 640, 480), CHROME) for t in BALL_TIMES)
    c.expect(62, sizes[len(sizes) // 2] >= 1700, "a small ball: %r pixels of its hue" % sizes)
    c.expect(62, sizes[0] >= 600, "a speck of a ball: %r pixels of its hue" % sizes)
    for t in BALL_TIMES:
        steps = square_edges(c.frames[t], 256, 176, 128)
        c.expect(t, min(steps) < 10, "a square round the ball: its sides step by %r" % steps)
    # 73 s: camera METABALL: the jade blobs; the green line of TEXT_01 MELT below.
    c.at_least(73, middle, JADE, 2000, "the metaballs")
    c.expect(73, c.frames[73].count(middle, COPPER) < 1000, "copper in the metaballs")
    c.at_least(73, (0, 360, 640, 480), like((76, 255, 127), 40), 100, "the green caption")
    # 80 s, 86 s: cameras VOXELS and DEFORMED, each in its own hue.
    c.at_least(80, middle, ICE, 1000, "the voxels")
    c.none(80, (0, 0, 640, 480), CHROME, "the deformed ball")
    c.at_least(86, middle, CHROME, 2000, "the deformed ball")
    c.none(86, (0, 0, 640, 480), ICE, "the voxels")
    # 95 s: camera SPIKETUBE under a radial blur: ember spikes across the frame.
    c.at_least(95, (0, 200, 160, 280), COPPER, 100, "the tube's spikes")
    # 104 s: the tunnel, the white first line of TEXT_01 TUNNEL at the top.
    c.at_least(104, (100, 0, 540, 80), white, 200, "the white caption")
    # 112 s: FADEOUT2 7.68 1 1 1 0.8 from its SYNCTIME (107.52 s) over black.
    alpha = int(0.8 * (112 - due("FILTER", "FADEOUT2 7.68 1 1 1 0.8")) / 7.68 * 255)
    c.pixel(112, corner, cover((0, 0, 0), (255, 255, 255), alpha), 2, "white rising")
    # 116 s: FADEIN2 1.5 1 1 1 from 115.2 s: the flash clears.
    alpha = int((1 - (116 - due("FILTER", "FADEIN2 1.5 1 1 1")) / 1.5) * 255)
    c.pixel(116, corner, cover(DUSK_GROUND, (255, 255, 255), alpha), 2, "white flash")
    # 132 s: IMAGE_02 (CARD3, CARD1 at 0.24 s, started at 130.56 s) multiplies
    # the room, zoom 0.5 + 0.25 s^-1: never brighter than the card. 132 s falls
    # on a card change: the effect keeps its start and period as floats.
    start = started_at("IMAGE_02")
    card = [3, 1][int((132 - float32(start)) / float32(0.24)) % 2]
    zoom = 0.5 + 0.25 * (132 - start)
    half = int(CARD_SIZE * zoom / 2)
    for x, y in ((320, 240), (320 - half + 6, 240), (320 + half - 6, 240)):
        got = c.frames[132].at(x, y)
        k = cards.brightest(card, 64 + (x - 320) / zoom, 64 + (y - 240) / zoom)
        c.expect(132, all(g <= v + 2 for g, v in zip(got, k)), "multiplied card at %r: %r over %r" % ((x, y), got, k))
    outside = c.frames[132].rows(240 + half + 20, 240 + half + 21, 200, 440)
    c.expect(132, any(v > 40 for v in outside), "the room outside the card")
    # 139 s: the room hidden for a bar, the stage cut in under HIGH with
    # the card inverted over it, moved by VELOCITY 30 0 from 138.24 s: no dark
    # frame with a lone card.
    x = int(256 + 30 * (139 - due("IMAGE_02", "VELOCITY 30 0")))
    for box in ((0, 0, x - 8, 480), (x + CARD_SIZE + 8, 0, 640, 480)):
        c.at_least(139, box, lambda p: not near(p, DUSK_GROUND, 20), 2000, "the stage beside the card")
    # 143 s: the card in the normal blend fading out (FADEOUT 3.84 from 142.08 s) over the room.
    card = cards.at([3, 1][int((143 - start) / 0.24) % 2], 64, 64)
    g = 1 - (143 - due("IMAGE_02", "FADEOUT 3.84")) / 3.84
    x = int(256 + 30 * (due("IMAGE_02", "VELOCITY 0 0") - due("IMAGE_02", "VELOCITY 30 0")))
    got = c.frames[143].at(x + 64, 240)
    low = tuple(k * g - 3 for k in card)
    high = tuple(k * g + 255 * (1 - g) + 3 for k in card)
    c.expect(143, all(lo <= v <= hi for lo, v, hi in zip(low, got, high)),
             "card at %d%% over the room: %r, between %r and %r" % (g * 100, got, low, high))
    # 151 s: camera HIGH over the stage: the floor fills the middle.
    c.at_least(151, (240, 180, 400, 300), lambda p: not near(p, DUSK_GROUND, 20), 1500, "the floor under HIGH")
    # 165 s, 171 s: TEXT_01 END, its orange lines in the top of the frame
    # (its four lines down to 215), fully in by 171 s; the core circles
    # under them, never behind a word.
    c.at_least(165, (0, 0, 640, 215), orange_text, 100, "the orange credits lines")
    c.at_least(171, (0, 0, 640, 215), orange_text, 400, "the orange credits lines")
    for t in (165, 168, 171):
        c.none(t, (0, 0, 640, 215), CORE, "the core behind the credits")
        c.at_least(t, (0, 215, 640, 480), CORE, 800, "the core under the credits")
    # 174 s, 174.5 s: FADEOUT 1.2 0 0 0 from 173.4 s, the wobble from 174.36 s:
    # the fade's black caps every pixel, wherever the wobble moves it.
    for t in (174, 174.5):
        alpha = int((t - due("FILTER", "FADEOUT 1.2 0 0 0 1")) / 1.2 * 255)
        b = c.frames[t].brightest((0, 0, 640, 480))
        c.expect(t, 10 <= b <= 255 - alpha + 2, "the picture fading to black: brightest %d" % b)
    # 174.6 s on, under the last chord: TRANSITION on a black background
    # before the fade would end: nothing but black.
    for t in (174.6, 175.5, 176, 176.5):
        b = c.frames[t].brightest((0, 0, 640, 480))
        c.expect(t, b == 0, "the black end: brightest %d" % b)


# The song (tools/effect-data/make_song.py): a row lasts 0.12 s, a pattern 64
# rows; in the part "beat" channel 1 kicks on every beat (every 4 rows). The
# script starts it just before the pad runs out and shows the stage with
# BEATFORWARD and the cards under FADESOUNDSYNC BEAT over that part.
ROW = 0.12
CARD_BOXES = [(16, 16, 144, 144), (496, 16, 624, 144)]
BEAT_RUN = (24.6, 27.6)


def kicks():
    """The kick times of the song's first pattern of "beat", as the renderer
    plays it: the song starts at its SYNCTIME."""
    sys.path.insert(0, os.path.join(SOURCE, "tools", "effect-data"))
    import make_song
    first = make_song.PARTS.index("beat")
    if make_song.PARTS[first:first + 2] != ["beat", "beat"] or make_song.ROWS != 64:
        fail("the song's layout changed: %r" % make_song.PARTS)
    start = started_at("TRACK01") + first * 64 * ROW
    return [start + 4 * ROW * k for k in range(32)]


def check_beats(folder):
    """Frames 1/30 s apart, and 1/240 s apart for 0.1 s after each kick (the
    detector sees a kick for a few milliseconds only): on every kick of the run
    (within 0.1 s, the detector's delay) a card flashes up and the stage's view
    jumps (its time moves ahead), and neither happens between the kicks."""
    frames = 30 * (BEAT_RUN[1] - BEAT_RUN[0])
    times = {round(BEAT_RUN[0] + k / 30.0, 4) for k in range(int(frames) + 1)}
    for k in kicks():
        if BEAT_RUN[0] + 0.2 <= k <= BEAT_RUN[1] - 0.5:
            times |= {round(k + j / 240.0, 4) for j in range(1, 25)}
    times = sorted(times)
    files = render_files(folder, times, os.path.join(TMP, "beat-frames"))
    raw = subprocess.check_output(["convert"] + files + ["-depth", "8", "rgb:-"])
    size = 640 * 480 * 3
    rgb = [raw[i * size:(i + 1) * size] for i in range(len(files))]

    def card(f):
        """The brighter card box: the sum of r, g and b, every fourth pixel."""
        return max(sum(sum(f[(y * 640 + x) * 3:(y * 640 + x) * 3 + 3]) for y in range(y0, y1, 4)
                       for x in range(x0, x1, 4)) / ((y1 - y0) * (x1 - x0) / 16) for x0, y0, x1, y1 in CARD_BOXES)

    # The green bytes of the middle of the view, clear of the cards and the spectrum.
    middle = [(y * 640 + x) * 3 + 1 for y in range(150, 400, 2) for x in range(150, 490, 2)]

    def moved(a, b):
        return sum(abs(a[i] - b[i]) for i in middle)

    cards = [card(f) for f in rgb]
    moves = [0] + [moved(rgb[i], rgb[i - 1]) for i in range(1, len(rgb))]
    failures = []
    run = [k for k in kicks() if BEAT_RUN[0] + 0.2 <= k <= BEAT_RUN[1] - 0.5]
    for k in run:
        on = [i for i, t in enumerate(times) if k < t <= k + 0.1]
        calm = [i for i, t in enumerate(times) if i and (k + 0.12 < t <= k + 0.45 or k - 0.2 <= t <= k)]
        flash = max(cards[i] - cards[i - 1] for i in on)
        jump = max(moves[i] for i in on)
        still = max(moves[i] for i in calm)
        rise = max(cards[i] - cards[i - 1] for i in calm)
        if flash < 100:
            failures.append("kick at %.2f s: no card flashes (brightest rise %.0f)" % (k, flash))
        if rise > 30:
            failures.append("between kicks from %.2f s: a card brightens by %.0f" % (k, rise))
        if jump < 3 * still:
            failures.append("kick at %.2f s: the stage does not jump (%d, between kicks %d)" % (k, jump, still))
    # The beat graph, too small to read here, stays off: none of its
    # threshold marks (pure red or green, at the bottom left).
    marks = (b"\xff\x00\x00", b"\x00\xff\x00")
    for i, f in enumerate(rgb):
        rows = b"".join(f[(y * 640) * 3:(y * 640 + 24) * 3] for y in range(420, 480))
        if any(rows[j:j + 3] in marks for j in range(0, len(rows), 3)):
            failures.append("%.2f s: the beat graph is drawn" % times[i])
            break
    if failures:
        fail("\n".join(failures))
    return len(run)


def check_dissolve(c, folder, frames):
    """The night stage dissolves over the stage and covers it wholly: from
    the dissolve's end the frames are those of a show whose day stage draws
    nothing from the dissolve's start."""
    with open(SCRIPT) as f:
        script = f.read()
    hold = "SYNCTIME 122.88\n"
    if script.count(hold) != 1:
        fail("the script has no single %r" % hold)
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    with open(os.path.join(folder, "data", "nightonly.txt"), "w") as f:
        f.write(script.replace(hold, hold + "FXCOMMAND ESCENA_00 HIDE\n"))
    times = [124.75, 127]
    alone = render(folder, times, os.path.join(TMP, "night-frames"), ["--script", "nightonly.txt"])
    for t in times:
        apart = sum(1 for p, q in zip(frames[t].signature(), alone[t].signature()) if not near(p, q, 2))
        c.expect(t, apart == 0, "the day stage shows through the night: %d of 4800 samples apart" % apart)


def pictures():
    folder = packed_folder("pictures")
    checked = [1, 4, 6.5, 10, 14, 17, 32.5, 42, 50, 73, 80, 86, 95, 104, 112, 116, 132, 139, 143, 151, 165, 171, 174, 174.5]
    shown = [127]
    seconds = list(range(int(MOVING[0]), int(MOVING[1]) + 1))
    times = sorted(set(checked + shown + list(SHADED) + BALL_TIMES + seconds + [24.5, 124.75, 174.6, 175.5, 176, 176.5]))
    frames = render(folder, times, os.path.join(TMP, "frames"))
    checks = Checks(frames)
    check_show(checks, Cards())
    change = changes(frames, seconds)
    for start, end, moves in motion(change, *MOVING):
        checks.expect(end, moves >= MOVES, "%.2f s to %.2f s barely moves: median change %.1f" % (start, end, moves))
    # The high camera turns: no second of it stands still.
    for t in (18, 19, 152, 153):
        checks.expect(t, change[t] >= 5, "camera HIGH stands still: change %.1f" % change[t])
    check_dissolve(checks, folder, frames)
    for t, hue in SHADED.items():
        colours, levels = shades(frames[t])
        checks.expect(t, colours >= 200 and levels >= 32, "flat: %d colours, %d grey levels" % (colours, levels))
        if hue:
            levels = object_shades(frames[t], hue)
            checks.expect(t, levels >= 32, "a flat object: %d grey levels in its hue" % levels)
    if checks.failures:
        fail("\n".join(checks.failures))
    distinct = sorted(checked + shown)
    signatures = {t: frames[t].signature() for t in distinct}
    for i, a in enumerate(distinct):
        for b in distinct[i + 1:]:
            apart = sum(1 for p, q in zip(signatures[a], signatures[b]) if not near(p, q, 6))
            if apart < 40:
                fail("frames at %g s and %g s are alike (%d of 4800 samples apart)" % (a, b, apart))
    # The same frames from the loose data folder and the generated files.
    loose = os.path.join(TMP, "loose")
    shutil.rmtree(loose, ignore_errors=True)
    shutil.copytree(os.path.join(SOURCE, "data", "skelvane", "data"), os.path.join(loose, "data"))
    for sub in ("images", "music", "textures", "scenes"):
        shutil.copytree(os.path.join(BUILD, "data", sub), os.path.join(loose, "data", sub), dirs_exist_ok=True)
    again = render(loose, [4, 14, 17, 50], os.path.join(TMP, "loose-frames"))
    # Left out: the glow of the title, which follows the music's spectrum.
    if frames[4].rows(0, 80) != again[4].rows(0, 80) or frames[4].rows(400, 480) != again[4].rows(400, 480) \
            or frames[4].rows(80, 400, 0, 150) != again[4].rows(80, 400, 0, 150):
        fail("the loose data draws 4 s differently")
    for t in (14, 17, 50):
        if frames[t].rgb != again[t].rgb:
            fail("the loose data draws %g s differently" % t)
    beats = check_beats(folder)
    print("ok: %d frames checked, %d pairwise different, %d kicks seen" % (len(checked) + 1, len(distinct), beats))


def script_lines():
    """The script's commands as word lists, comments left out."""
    with open(SCRIPT) as f:
        text = f.read()
    kept, depth, i = [], 0, 0
    while i < len(text):
        if depth == 0 and text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text[i] == "[":
            depth += 1
        elif text[i] == "]" and depth:
            depth -= 1
        elif depth == 0:
            kept.append(text[i])
        i += 1
    return [line.upper().split() for line in "".join(kept).splitlines() if line.split()]


def command_at(word, effect):
    """The clock time of the script's first `word` (FXSTART, FXSTOP) of effect,
    the SYNCTIME it waits behind, or None."""
    t = 0.0
    for l in script_lines():
        if l[0] == "SYNCTIME" and len(l) > 1:
            t = float(l[1])
        elif l[:2] == [word, effect]:
            return t
    return None


def started_at(effect):
    t = command_at("FXSTART", effect)
    if t is None:
        fail("the script never starts %s" % effect)
    return t


def pad_meets_song():
    """Music plays from 0.3 s into its file, so the pad (the WAV the build
    encodes as intro.mp3) runs out 0.3 s before its length. The song starts
    on the script's section times: each pattern change (every 7.68 s from
    its start) falls on a section's SYNCTIME. The pad's tail covers the
    song's entry, with room for a late frame, but its swell does not play on
    under the song (at most 1.5 s), and the pad is left to play out."""
    with wave.open(os.path.join(BUILD, "tools", "effect-data", "intro.wav")) as w:
        length = w.getnframes() / w.getframerate()
    pad_end = started_at("MP301") + length - 0.3
    song = started_at("TRACK01")
    if not pad_end - 1.5 <= song <= pad_end - 0.1:
        fail("the song starts at %.2f s, the pad runs out at %.2f s" % (song, pad_end))
    stopped = command_at("FXSTOP", "MP301")
    if stopped is not None and stopped < pad_end:
        fail("the pad is stopped at %.2f s, before it runs out at %.2f s" % (stopped, pad_end))
    times = {round(float(l[1]), 3) for l in script_lines() if l[0] == "SYNCTIME" and len(l) > 1}
    for section in (23.04, 38.4, 69.12, 99.84, 115.2, 145.92, 161.28):
        patterns = (section - song) / PATTERN
        if abs(patterns - round(patterns)) > 1e-6:
            fail("the section at %.2f s falls %.2f s into a pattern of the song started at %.2f s"
                 % (section, (patterns - int(patterns)) * PATTERN, song))
        if section not in times:
            fail("no SYNCTIME %.2f: the song's pattern change there has no cut" % section)


def words():
    pad_meets_song()
    lines = script_lines()
    missing = [w for w in SCRIPT_WORDS.split() if w not in {l[0] for l in lines}]
    commands = {}
    for l in lines:
        if l[0] == "FXCOMMAND" and len(l) > 2:
            kind = "MUSIC" if l[1].startswith(("TRACK", "MP3")) else l[1].rstrip("0123456789").rstrip("_")
            commands.setdefault(kind, []).append(" ".join(l[2:]) + " ")
    for kind, need in COMMAND_WORDS.items():
        for w in need.split():
            if not any(c.startswith(w.replace("_", " ") + " ") for c in commands.get(kind, [])):
                missing.append("%s %s" % (kind, w.replace("_", " ")))
    loads = [" ".join(l[2:]) for l in lines if l[0] == "FXLOAD" and l[1] == "FILTER"]
    if loads != FILTER_LOADS:
        missing.append("FILTER loads %r, not %r" % (loads, FILTER_LOADS))
    if missing:
        fail("the script lacks %s" % ", ".join(missing))
    names(lines)
    print("ok: %d commands" % len(lines))


def names(lines):
    """What the script names exists in the data set: the shaders of the
    FILTER's SHADER commands, the texts and the objects the captions follow,
    the cameras, and the files it loads."""
    data = os.path.join(SOURCE, "data", "skelvane", "data")
    shaders = set()
    for name in os.listdir(os.path.join(data, "shaders")):
        with open(os.path.join(data, "shaders", name)) as f:
            shaders |= {m.upper() for m in re.findall(r'<NAME>\s*"([^"]*)"', f.read())}
    with open(os.path.join(data, "texts", "text.txt")) as f:
        texts = set(re.findall(r'<ID>\s*"([^"]*)"', f.read()))

    def scene_names(scene, tag):
        with open(os.path.join(BUILD, "data", "scenes", scene.lower())) as f:
            text = f.read()
        return set(re.findall(r'<%s>.*?<NAME>\s*"([^"]*)"' % tag, text, re.S))

    scenes = {l[1]: l[2] for l in lines if l[0] == "FXLOAD" and l[1].startswith("ESCENA_")}
    wrong = []
    for l in lines:
        if l[0] == "FXLOAD" and l[1].startswith("ESCENA_"):
            if not os.path.exists(os.path.join(BUILD, "data", "scenes", l[2].lower())):
                wrong.append("scene file %s" % l[2])
        elif l[0] == "FXLOAD" and l[1].startswith(("TRACK", "MP3")):
            if not os.path.exists(os.path.join(BUILD, "data", "music", l[3].lower())):
                wrong.append("music file %s" % l[3])
        elif l[0] != "FXCOMMAND" or len(l) < 4:
            continue
        elif l[1] == "FILTER" and l[2] == "SHADER" and l[3] not in shaders:
            wrong.append("shader %s" % l[3])
        elif l[2] == "SETTEXT" and " ".join(l[3:]) not in texts:
            wrong.append("text %s" % " ".join(l[3:]))
        elif l[2] == "SETTARGET" and (len(l) < 5 or l[4] not in scene_names(scenes[l[3]], "MESH")):
            wrong.append("object %s of %s" % (" ".join(l[4:]), l[3]))
        elif l[1].startswith("ESCENA_") and l[2] == "CAMERA" and l[3] not in scene_names(scenes[l[1]], "CAMERA"):
            wrong.append("camera %s of %s" % (l[3], scenes[l[1]]))
    if wrong:
        fail("the script names what the data set lacks: %s" % ", ".join(wrong))


if __name__ == "__main__":
    {"run": run, "pictures": pictures, "words": words, "sound": sound}[sys.argv[1]]()
