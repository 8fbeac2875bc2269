#!/usr/bin/env python3
"""How quill starts without a display and how it stops on a signal.

Without a video driver asked for (SDL_VIDEODRIVER), a display that cannot be
reached is "video: cannot open." and exit code 1, after a line that says what
is missing; Wayland is not tried unless WAYLAND_DISPLAY names it. TERM or INT
while the show plays ends it within about a second with a line saying it was
stopped at the show's time, and quill dies of the signal, as a stopped program
does, so that a script tells it from a show that ran to its end. A second
TERM right after the first, as timeout sends one to the show and one to its
process group, is the same stop: the show still says it was stopped.

usage: quill_start_stop_test.py QUILL QUILL.dat   (under the test's X server)
"""
import os
import re
import signal
import subprocess
import sys
import time

QUILL, DATA = sys.argv[1:3]
SCRATCH = os.environ.get("TEST_TMPDIR", "/tmp")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def slowdown():
    """How many times slower a sanitizer build runs than the normal one."""
    with open(QUILL, "rb") as f:
        binary = f.read()
    return 10.0 if b"__tsan_init" in binary else 3.0 if b"__asan_init" in binary else 1.0


def no_display():
    unused = ":%d" % (30000 + os.getpid() % 20000)
    cases = [
        ({}, "display: no display to show on: neither DISPLAY (X) nor WAYLAND_DISPLAY (Wayland) is set"),
        ({"DISPLAY": unused}, "display: cannot reach the X display %s: " % unused),
    ]
    for extra, reason in cases:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR")}
        env.update(extra)
        try:
            p = subprocess.run([QUILL, "nosound", "nonet", "restore"], cwd=SCRATCH, env=env, capture_output=True,
                               text=True, timeout=20 * slowdown())
        except subprocess.TimeoutExpired:
            check(False, "%r: the show plays on with nothing to show it" % extra)
            continue
        lines = p.stderr.splitlines()
        check(p.returncode == 1, "%r: exit status %d: %s" % (extra, p.returncode, p.stderr))
        check(any(l.startswith(reason) for l in lines), "%r: no line %r: %s" % (extra, reason, p.stderr))
        check(any(re.fullmatch(r"ERROR +vessa/demos/system/main_loop\.cpp:\d+: video: cannot open\.", l)
                  for l in lines), "%r: no \"video: cannot open.\": %s" % (extra, p.stderr))
        check("XDG_RUNTIME_DIR" not in p.stderr, "%r: Wayland was tried: %s" % (extra, p.stderr))


def find_window(proc):
    while proc.poll() is None:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quill$"],
                             capture_output=True, text=True, timeout=60).stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.05)
    return None


def taken(pid, number):
    """Waits until the process has taken the signal sent to it (no longer
    pending): False when it has not within a while."""
    bit = 1 << (number - 1)
    for _ in range(2000):
        try:
            with open("/proc/%d/status" % pid) as f:
                pending = [int(l.split()[1], 16) for l in f if l.startswith(("ShdPnd:", "SigPnd:"))]
        except OSError:
            return True
        if not any(p & bit for p in pending):
            return True
        time.sleep(0.001)
    return False


def stopped_show(number, settle, twice=False):
    """Starts the show, sends the signal `settle` seconds after its window
    shows (with `twice`, once more as soon as the first is taken): (exit
    status, seconds from the signal to the end, standard error), or None when
    it does not come to that; seconds are None when the two signals came too
    far apart on a loaded machine."""
    log_path = os.path.join(SCRATCH, "quill-%s.log" % number.name)
    with open(log_path, "w") as log:
        proc = subprocess.Popen([QUILL, "nosound", "nonet", "restore"], cwd=SCRATCH, stderr=log,
                                env=dict(os.environ, QUILL_WINDOWED="1"))
    try:
        if not find_window(proc):
            check(False, "%s: no quill window" % number.name)
            return None
        time.sleep(settle)
        sent = time.monotonic()
        proc.send_signal(number)
        apart = False
        if twice:
            apart = not taken(proc.pid, number)
            proc.send_signal(number)
            apart = apart or time.monotonic() - sent > 0.2
        status = proc.wait(timeout=30 * slowdown())
        took = None if apart else time.monotonic() - sent
    except subprocess.TimeoutExpired:
        check(False, "%s: quill did not end" % number.name)
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(log_path) as f:
        return status, took, f.read()


STOPPED_LINE = r"INFO +vessa/demos/system/main_loop\.cpp:\d+: the show was stopped \(%s\) at \d+\.\d s\."


def stop():
    stopped_line = STOPPED_LINE
    for number in (signal.SIGTERM, signal.SIGINT):
        # The window opens before the pictures load and the clock starts; a
        # signal before the frames ends the start unwaited for, so a loaded
        # machine gets later tries, as does an end that a pause of this test
        # made look slow.
        for settle in (2.0, 6.0, 15.0):
            result = stopped_show(number, settle * slowdown())
            if result is None:
                return
            status, took, said = result
            if (any(re.fullmatch(stopped_line % number.name, l) for l in said.splitlines())
                    and took < 3.0 * slowdown()):
                break
        else:
            check(False, "%s: no stop line: %s" % (number.name, said))
        check(status == -number, "%s: exit status %d, not death by the signal: %s" % (number.name, status, said))
        check(took < 3.0 * slowdown(), "%s: ended %.2f s after the signal" % (number.name, took))
        check("done." not in said and "the show ended" not in said, "%s: the line of another end: %s"
              % (number.name, said))


def repeated_stop():
    number = signal.SIGTERM
    for settle in (2.0, 6.0, 15.0):
        result = stopped_show(number, settle * slowdown(), twice=True)
        if result is None:
            return
        status, took, said = result
        if took is not None and any(re.fullmatch(STOPPED_LINE % number.name, l) for l in said.splitlines()):
            break
    else:
        check(False, "TERM twice: no stop line: %s" % said)
    check(status == -number, "TERM twice: exit status %d, not death by the signal: %s" % (status, said))


os.symlink(os.path.abspath(DATA), os.path.join(SCRATCH, "quill.dat"))
no_display()
stop()
repeated_stop()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
