#!/usr/bin/env python3
"""quill in a window under Xvfb: the frame the video root drew is on the
screen, scaled; ESC ends the show with "done." and exit code 0 at once.

usage: quill_window_test.py [--format NAME --tolerance N] <quill> [arguments of quill...]
  --format     the display format the stand-in offers (QUILL_DISPLAY_FORMAT)
  --tolerance  how far a channel may be off (16-bit formats keep 5 or 6 bits)
"""
import os
import re
import subprocess
import sys
import time

WIDTH, HEIGHT, SCALE = 320, 240, 2
BARS = [0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000]


def expected_pixel(x, y):
    """The picture the stand-in video root draws, from its description."""
    if y < 120:
        return BARS[x // 40]
    if y < 220:
        return ((x * 255 // 319) << 16) | (((y - 120) * 255 // 99) << 8) | 0x40
    return None  # the moving marker's strip


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, timeout=30, **kw)


def find_window():
    for _ in range(200):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quill$"],
                           capture_output=True, text=True, timeout=10)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.05)
    return None


def screenshot(window, scratch, n):
    xwd = os.path.join(scratch, "shot%d.xwd" % n)
    ppm = os.path.join(scratch, "shot%d.ppm" % n)
    run(["xwd", "-silent", "-id", window, "-out", xwd])
    run(["convert", "xwd:" + xwd, "ppm:" + ppm])
    with open(ppm, "rb") as f:
        data = f.read()
    # P6, then width, height and maximum, with "#" comments between them.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def slowdown(program):
    """How many times slower a sanitizer build runs than the normal one."""
    with open(program, "rb") as f:
        binary = f.read()
    return 10.0 if b"__tsan_init" in binary else 3.0 if b"__asan_init" in binary else 1.0


def ignores_sigpipe(pid):
    """Whether the process ignores SIGPIPE (13), from its signal masks."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                return int(line.split()[1], 16) & (1 << (13 - 1)) != 0
    return False


def channels_close(a, b, tolerance):
    return all(abs(((a >> s) & 255) - ((b >> s) & 255)) <= tolerance for s in (0, 8, 16))


def mismatches(w, h, pixels, tolerance):
    if (w, h) != (WIDTH * SCALE, HEIGHT * SCALE):
        return ["window is %dx%d" % (w, h)]
    bad = []
    for y in range(h):
        for x in range(w):
            want = expected_pixel(x // SCALE, y // SCALE)
            if want is None:
                continue
            i = (y * w + x) * 3
            got = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]
            if got != want and not channels_close(got, want, tolerance):
                bad.append("(%d,%d) %06x != %06x" % (x, y, got, want))
                if len(bad) > 10:
                    return bad
    return bad


def marker_strip(w, pixels):
    start = (220 * SCALE) * w * 3
    return pixels[start:]


def main():
    argv = sys.argv[1:]
    display_format, tolerance = None, 0
    while argv and argv[0].startswith("--"):
        if argv[0] == "--format":
            display_format = argv[1]
        elif argv[0] == "--tolerance":
            tolerance = int(argv[1])
        argv = argv[2:]
    quill, args = argv[0], argv[1:]
    scratch = os.environ.get("TEST_TMPDIR", "/tmp")
    env = dict(os.environ, QUILL_WINDOWED="1")
    if display_format:
        env["QUILL_DISPLAY_FORMAT"] = display_format
    log_path = os.path.join(scratch, "quill.log")
    log = open(log_path, "wb")
    proc = subprocess.Popen([quill] + args, stderr=log, stdout=log, env=env, cwd=scratch)
    try:
        window = find_window()
        assert window, "no quill window"
        # The socket start-up ran: a closed peer must not end the show.
        assert ignores_sigpipe(proc.pid), "SIGPIPE is not ignored"
        # Frames go on being presented: the marker strip moves between shots.
        bad, strips = None, []
        for n in range(100):
            try:
                w, h, pixels = screenshot(window, scratch, n)
            except subprocess.CalledProcessError as e:
                # Not viewable yet: the window is still being mapped and sized.
                # SDL may show a short-lived window of the same name first: look again.
                bad = [str(e), e.stderr.decode("utf-8", "replace"),
                       "quill %s" % ("running" if proc.poll() is None else "ended")]
                time.sleep(0.05)
                window = find_window() or window
                continue
            bad = mismatches(w, h, pixels, tolerance)
            if not bad:
                strips.append(marker_strip(w, pixels))
                if len(strips) >= 2 and strips[-1] != strips[0]:
                    break
            time.sleep(0.05)
        assert not bad, "picture differs: " + "; ".join(bad)
        assert len(strips) >= 2 and strips[-1] != strips[0], "frames do not advance"
        assert proc.poll() is None, "quill ended on its own"

        # Timed from the key press itself: xdotool has sent the key when it
        # returns (starting it can take long on a loaded machine).
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        pressed = time.monotonic()
        code = proc.wait(timeout=10)
        took = max(0.0, time.monotonic() - pressed)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    sys.stdout.write(text)
    assert code == 0, "exit code %d" % code
    assert re.search(r"^INFO    vessa/demos/system/main_loop\.cpp:\d+: done\.$", text, re.M), \
        "no done. line"
    # A few frames and the shut-down; the sanitizer builds run several times slower.
    limit = 0.5 * slowdown(quill)
    assert took < limit, "ended %.3f s after ESC (limit %.1f s)" % (took, limit)
    if "nosound" in args:
        assert "audio: no sound mode." in text
    print("ok: ended %.3f s after ESC" % took)


if __name__ == "__main__":
    main()
