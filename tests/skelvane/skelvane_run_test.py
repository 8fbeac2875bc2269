#!/usr/bin/env python3
"""Runs build/skelvane end to end under the test's X server.

    skelvane_run_test.py CASE

CASE is loose (data in a data folder), packed (data only in data.dat),
unknown-effect or escape.
"""
import functools
import os
import shutil
import subprocess
import sys
import time

BUILD = os.environ["BUILD_DIR"]
SOURCE = os.environ["SOURCE_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
PROGRAM = os.path.join(BUILD, "skelvane")
PACKER = os.path.join(SOURCE, "tools", "pack-data", "pack_data.py")

CHAIN = [
    "ERROR: NOPE : Referenced effect doesn't exist",
    "ERROR: Error parsing script. Quitting",
    "Error: Error loading script",
    "ERROR: Failed to load script",
    "Error: SmAppInit() Failed",
]


def fail(message, err=""):
    sys.stderr.write("FAIL: %s\n%s\n" % (message, err))
    sys.exit(1)


def stage(script):
    """A copy of the show's data with the given script, in a fresh folder."""
    data = os.path.join(TMP, "stage", "data")
    shutil.rmtree(os.path.dirname(data), ignore_errors=True)
    shutil.copytree(os.path.join(SOURCE, "data", "skelvane", "data"), data)
    os.makedirs(os.path.join(data, "textures"), exist_ok=True)
    for name in ("debug_00.tga", "flare.tga"):
        shutil.copy(os.path.join(BUILD, "data", "textures", name), os.path.join(data, "textures"))
    with open(os.path.join(data, "script.txt"), "w") as f:
        f.write(script)
    return data


def show_folder(script, packed):
    folder = os.path.join(TMP, "show")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    data = stage(script)
    if packed:
        subprocess.check_call([sys.executable, PACKER, os.path.join(folder, "data.dat"), data + "=data"])
    else:
        shutil.move(data, os.path.join(folder, "data"))
    return folder


def box_lines(err):
    return [l for l in err.splitlines() if l.startswith("ERROR: ") or l.startswith("Error: ")]


@functools.lru_cache(maxsize=None)
def slowdown():
    """How many times slower a sanitizer build runs than the normal one."""
    with open(PROGRAM, "rb") as f:
        binary = f.read()
    return 10.0 if b"__tsan_init" in binary else 3.0 if b"__asan_init" in binary else 1.0


def run(folder):
    start = time.monotonic()
    p = subprocess.run([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE, timeout=60 * slowdown())
    return p.returncode, time.monotonic() - start, p.stderr.decode("utf-8", "replace")


def timed_show(packed):
    """WAIT 3 ends the show 3 s after its clock starts. The window is named
    before the clock starts, so the show ends at least 3 s after its launch
    (the window search itself may notice the name late under load); the
    device's start, the loading and the shut-down follow the naming, and get a
    few seconds more (many more under a sanitizer). Start-up before the window,
    however slow, does not count."""
    folder = show_folder("WAIT 3\n", packed)
    if packed and os.path.exists(os.path.join(folder, "data")):
        fail("packed case has a data folder")
    launched = time.monotonic()
    p = subprocess.Popen([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE)
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "Tarnwick"], stdout=subprocess.PIPE,
                               timeout=60 * slowdown()).stdout.split()
        named = time.monotonic()
        if not found:
            fail("no window")
        status = p.wait(timeout=60 * slowdown())
        ended = time.monotonic()
    except subprocess.TimeoutExpired:
        p.kill()
        fail("did not end")
    err = p.stderr.read().decode("utf-8", "replace")
    if status != 0:
        fail("exit status %d" % status, err)
    took = ended - named
    if ended - launched < 3.0:
        fail("ended %.2f s after its launch" % (ended - launched), err)
    if took > 3.0 + 6.0 * slowdown():
        fail("ended %.2f s after the window was named" % took, err)
    if box_lines(err):
        fail("message boxes shown", err)
    print("ok: ended %.2f s after the window was named" % took)


def unknown_effect():
    folder = show_folder("FXSTART nope\nWAIT 3\n", False)
    status, elapsed, err = run(folder)
    if status == 0:
        fail("exit status 0", err)
    if box_lines(err) != CHAIN:
        fail("messages %r" % box_lines(err), err)


def escape():
    folder = show_folder("WAIT 0\n", False)
    launched = time.monotonic()
    p = subprocess.Popen([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE)
    try:
        # Waits are bounded only so that a broken show cannot hang the test.
        limit = 30 * slowdown()
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "Tarnwick"], stdout=subprocess.PIPE,
                               timeout=limit).stdout.split()
        if not found:
            fail("no window")
        time.sleep(1.0)
        if p.poll() is not None:
            fail("ended before ESC", p.stderr.read().decode())
        window = found[0].decode()
        subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=limit)
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], timeout=limit)
        subprocess.run(["xdotool", "key", "Escape"], timeout=limit)
        status = p.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("did not end on ESC")
    err = p.stderr.read().decode("utf-8", "replace")
    if status != 0:
        fail("exit status %d" % status, err)
    if box_lines(err):
        fail("message boxes shown", err)


CASES = {
    "loose": lambda: timed_show(False),
    "packed": lambda: timed_show(True),
    "unknown-effect": unknown_effect,
    "escape": escape,
}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
