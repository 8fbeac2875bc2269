#!/usr/bin/env python3
"""quill in a window under Xvfb: the show's frames are on the screen, scaled;
ESC ends the show with "done." and exit code 0 at once.

What the screen must show is computed here: the frame picture (read with
ImageMagick) lies over every frame, so its opaque pixels are on the screen as
they are in the picture; and without sound (no notes, so no fireworks) the
window inside the frame shows the vlogic picture alone, whose every pixel is
one of the 256 colours of its palette.

usage: quill_window_test.py [--format NAME --tolerance N] --data QUILL.dat <quill> [arguments of quill...]
  --format     the display format the stand-in offers (QUILL_DISPLAY_FORMAT)
  --tolerance  how far a channel may be off (16-bit formats keep 5 or 6 bits)
  --data       the show's data: quill runs beside it, its frame picture comes out with unar
  --web SERVER the loopback picture web (picture_web.py): the show's sources point at its
               folder of slowly served pictures, so fetch threads are mid-download at ESC
"""
import os
import re
import subprocess
import sys
import time
import urllib.request

WIDTH, HEIGHT, SCALE = 320, 240, 2


def palette_colour(c):
    """The vlogic palette's colour for a level 0..255: gamma 0.45, warm white."""
    v = (c / 255.0) ** 0.45
    return (int(min(281.52 * v, 255)), int(min(273.87 * v, 255)), int(min(255 * v, 255)))


PALETTE = [palette_colour(c) for c in range(256)]


def frame_picture(path):
    """(opaque, clear): the opaque pixels as {(x, y): (r, g, b)} and the fully clear ones."""
    data = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True, timeout=30).stdout
    assert len(data) == WIDTH * HEIGHT * 4, "frame picture is not %dx%d" % (WIDTH, HEIGHT)
    opaque, clear = {}, []
    for i in range(WIDTH * HEIGHT):
        r, g, b, a = data[4 * i:4 * i + 4]
        if a == 255:
            opaque[(i % WIDTH, i // WIDTH)] = (r, g, b)
        elif a == 0:
            clear.append((i % WIDTH, i // WIDTH))
    return opaque, clear


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, timeout=30, **kw)


def find_window(proc):
    """The show's window, once it is visible; None when quill ends first. However long the
    start-up takes on a loaded machine: the test's own time limit guards a hang."""
    while proc.poll() is None:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quill$"],
                           capture_output=True, text=True, timeout=60)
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


def without_frame(log_path):
    """Whether quill has said that the show goes on without its frame picture."""
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return re.search(r"goes on without (its module, frame|the projector's frame)", text) is not None


def web_stats(host):
    with urllib.request.urlopen("http://%s/stats" % host, timeout=60) as r:
        return r.read().decode()


def trickles(host):
    """How many slow picture downloads the web has begun."""
    return int(re.search(r"trickles=(\d+)", web_stats(host))[1])


def trickles_finished(host):
    """How many slow picture downloads the web has sent whole."""
    return int(re.search(r"finished=(\d+)", web_stats(host))[1])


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


def far(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def screen_pixel(w, pixels, x, y):
    """The four screen pixels of frame pixel (x, y)."""
    out = []
    for dy in range(SCALE):
        for dx in range(SCALE):
            i = ((y * SCALE + dy) * w + x * SCALE + dx) * 3
            out.append((pixels[i], pixels[i + 1], pixels[i + 2]))
    return out


def frame_mismatches(w, h, pixels, opaque, tolerance):
    """The frame picture is on top: an opaque pixel blends to within 1 of its colour."""
    if (w, h) != (WIDTH * SCALE, HEIGHT * SCALE):
        return ["window is %dx%d" % (w, h)]
    bad = []
    for (x, y), want in opaque.items():
        for got in screen_pixel(w, pixels, x, y):
            if far(got, want) > 1 + tolerance:
                bad.append("frame (%d,%d) %s != %s" % (x, y, got, want))
                if len(bad) > 10:
                    return bad
    return bad


def window_content(w, pixels, clear):
    return bytes(v for x, y in clear for c in screen_pixel(w, pixels, x, y)[:1] for v in c)


def palette_mismatches(w, pixels, clear, tolerance, seen):
    """Without notes the window shows the vlogic picture: palette colours only.
    Returns the mismatches and the brightest channel in the window."""
    bad, brightest = [], 0
    for x, y in clear:
        for got in screen_pixel(w, pixels, x, y):
            brightest = max(brightest, max(got))
            if got not in seen:
                seen[got] = min(far(got, p) for p in PALETTE) <= tolerance
            if not seen[got]:
                bad.append("window (%d,%d) %s is no palette colour" % (x, y, got))
                if len(bad) > 10:
                    return bad, brightest
    return bad, brightest


def main():
    argv = sys.argv[1:]
    display_format, tolerance, data_path, web_path = None, 0, None, None
    while argv and argv[0].startswith("--"):
        if argv[0] == "--format":
            display_format = argv[1]
        elif argv[0] == "--tolerance":
            tolerance = int(argv[1])
        elif argv[0] == "--data":
            data_path = argv[1]
        elif argv[0] == "--web":
            web_path = argv[1]
        argv = argv[2:]
    quill, args = argv[0], argv[1:]
    assert data_path, "no --data"
    scratch = os.environ.get("TEST_TMPDIR", "/tmp")
    os.symlink(os.path.abspath(data_path), os.path.join(scratch, "quill.dat"))
    unpacked = os.path.join(scratch, "unpacked")
    run(["unar", "-q", "-D", "-o", unpacked, data_path, "frame.png"])
    opaque, clear = frame_picture(os.path.join(unpacked, "frame.png"))
    assert len(opaque) > 1000 and len(clear) > 20000, "frame picture without border or window"
    silent = "nosound" in args
    env = dict(os.environ, QUILL_WINDOWED="1")
    if display_format:
        env["QUILL_DISPLAY_FORMAT"] = display_format
    web = None
    if web_path:
        web = subprocess.Popen([sys.executable, web_path, "--lifetime", "300"], stdout=subprocess.PIPE, text=True)
        port = int(web.stdout.readline())
        host = "127.0.0.1:%d" % port
        sources = os.path.join(scratch, "sources.text")
        with open(sources, "w") as f:
            f.write("directory %s/trickle/\n" % host)
        env["QUILL_SOURCES"] = sources
        env["QUILL_IMAGE_SEARCH_HOST"] = host
    log_path = os.path.join(scratch, "quill.log")
    log = open(log_path, "wb")
    proc = subprocess.Popen([quill] + args, stderr=log, stdout=log, env=env, cwd=scratch)
    try:
        window = find_window(proc)
        assert window, "no quill window"
        # The socket start-up ran: a closed peer must not end the show.
        assert ignores_sigpipe(proc.pid), "SIGPIPE is not ignored"
        # Once the first frame is on the screen, every shot shows the show. Frames go
        # on being presented: the window inside the frame changes between shots. Without sound the time palette fades in from black: look until it is
        # bright enough that a mixed-up channel would show. Shots are counted, not timed: each
        # takes longer on a loaded machine while the show moves on; the count only guards
        # against a show that never gets there.
        bad, contents, brightest, seen = None, [], 0, {}
        for n in range(3000):
            if proc.poll() is not None:
                break
            try:
                w, h, pixels = screenshot(window, scratch, n)
            except subprocess.CalledProcessError as e:
                # Not viewable yet: the window is still being mapped and sized.
                # SDL may show a short-lived window of the same name first: look again.
                bad = [str(e), e.stderr.decode("utf-8", "replace"),
                       "quill %s" % ("running" if proc.poll() is None else "ended")]
                time.sleep(0.05)
                window = find_window(proc) or window
                continue
            bad = frame_mismatches(w, h, pixels, opaque, tolerance)
            if bad and without_frame(log_path):
                # No frame will come: quill has said that it goes on without it.
                bad.insert(0, "quill goes on without its frame")
                break
            if bad and not contents:
                # The first frame is not presented yet.
                time.sleep(0.05)
                continue
            if not bad and silent:
                bad, bright = palette_mismatches(w, pixels, clear, tolerance, seen)
                brightest = max(brightest, bright)
            if bad:
                break
            contents.append(window_content(w, pixels, clear))
            if len(set(contents)) >= 2 and (not silent or brightest >= 100):
                break
            time.sleep(0.05)
        assert not bad, "picture differs: " + "; ".join(bad)
        assert len(set(contents)) >= 2, "frames do not advance"
        assert not silent or brightest >= 100, "the window stays dark (brightest %d)" % brightest
        assert proc.poll() is None, "quill ended on its own"

        if web:
            # The fetch threads are downloading when the show is asked to end.
            while trickles(host) == 0 and proc.poll() is None:
                time.sleep(0.05)
            assert trickles(host) > 0, "no picture download began"
            finished = trickles_finished(host)

        # ESC ends the show at once: it waits for no download (a trickled picture takes half
        # a minute) and for nothing else. Timed from the key press itself (xdotool has sent
        # the key when it returns); the limit is far above a shut-down on a loaded machine.
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=60)
        pressed = time.monotonic()
        limit = 10.0 * slowdown(quill)
        try:
            code = proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            code = None
        took = max(0.0, time.monotonic() - pressed)
        if web:
            # A download still under way at ESC could only end if the show went on reading.
            assert trickles_finished(host) == finished, "a picture download ended after ESC"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        if web:
            web.kill()
            web.wait()
        # The show's own output, also when a check above failed (a sanitizer report, say).
        with open(log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        sys.stdout.write(text)
    assert code is not None, "still running %.1f s after ESC" % took
    assert code == 0, "exit code %d" % code
    assert re.search(r"^INFO    vessa/demos/system/main_loop\.cpp:\d+: done\.$", text, re.M), \
        "no done. line"
    if silent:
        assert "audio: no sound mode." in text
    print("ok: %d shots, ended %.3f s after ESC" % (len(contents), took))


if __name__ == "__main__":
    main()
