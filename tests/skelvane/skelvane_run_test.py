#!/usr/bin/env python3
"""Runs build/skelvane end to end under the test's X server.

    skelvane_run_test.py CASE

CASE is loose (data in a data folder), packed (data only in data.dat),
unknown-effect, escape, one of the broken-data cases (the keys of BROKEN),
flipped-member (a byte flipped in a member's data, at each kind of damage),
no-folder-records or no-show-shaders (data.dat written again by zipfile),
stop (TERM and INT while the show plays), repeated-stop (TERM twice in a
row, as timeout sends it) or no-display.
"""
import functools
import os
import re
import signal
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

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


def ending(status):
    """How a process ended, in words: a silent end is told apart from a crash."""
    if status < 0:
        return "killed by %s" % signal.Signals(-status).name
    return "exit status %d" % status


def find_window(process, limit, *options):
    """The ids of the show's window once it is named, or [] where the show
    ended first. A window that goes while xdotool reads it (the video driver
    opens short-lived ones of its own) ends xdotool with an X error: it looks
    again then."""
    deadline = time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise subprocess.TimeoutExpired("xdotool search", limit)
        r = subprocess.run(["xdotool", "search", "--sync", *options, "--name", "Tarnwick"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=left)
        found = r.stdout.split()
        if found or r.returncode == 0 or process.poll() is not None:
            return found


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
    """WAIT 3 ends the show 3 s after its clock starts, and it says nothing
    but its end line (no sound library's probing either). The window is named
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
        found = find_window(p, 60 * slowdown())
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
    # the sound libraries probe for cards and servers that are not there without a word
    if any(noise in err for noise in ("ALSA lib", "jack server", "Cannot connect to server")):
        fail("sound library noise", err)
    if err.splitlines()[-1:] != ["skelvane: the show ended."]:
        fail("no end line", err)
    print("ok: ended %.2f s after the window was named" % took)


def unknown_effect():
    folder = show_folder("FXSTART nope\nWAIT 3\n", False)
    status, elapsed, err = run(folder)
    if status == 0:
        fail("exit status 0", err)
    if box_lines(err) != CHAIN:
        fail("messages %r" % box_lines(err), err)
    # The data was found: the line says so, and sends no one to make it.
    hint = ("skelvane: looked for its data in the working folder %s: no data.dat, a data/ folder; "
            "the start failed on the error above" % os.path.realpath(folder))
    if hint not in err.splitlines():
        fail("no data line %r" % hint, err)


def escape():
    folder = show_folder("WAIT 0\n", False)
    launched = time.monotonic()
    p = subprocess.Popen([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE)
    try:
        # Waits are bounded only so that a broken show cannot hang the test.
        limit = 30 * slowdown()
        found = find_window(p, limit)
        if not found:
            fail("no window")
        time.sleep(1.0)
        if p.poll() is not None:
            fail("ended before ESC, %s" % ending(p.returncode), p.stderr.read().decode())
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


def flip_member(archive, member, count=3):
    """Flips a few bytes in the middle of a member's stored data; the records stay intact."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(member)
    with open(archive, "r+b") as f:
        f.seek(info.header_offset + 26)
        name, extra = struct.unpack("<HH", f.read(4))
        at = info.header_offset + 30 + name + extra + info.compress_size // 2
        f.seek(at)
        data = bytearray(f.read(count))
        f.seek(at)
        f.write(bytes(b ^ 0x10 for b in data))


def set_member_size(archive, member, size):
    """Makes both records of a member claim size bytes; its data stays as it is."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(member)
    with open(archive, "r+b") as f:
        blob = bytearray(f.read())
        blob[info.header_offset + 22:info.header_offset + 26] = struct.pack("<I", size)
        name = member.encode()
        central = blob.index(b"PK\x01\x02")
        while blob[central + 46:central + 46 + len(name)] != name:
            central = blob.index(b"PK\x01\x02", central + 1)
        blob[central + 24:central + 28] = struct.pack("<I", size)
        f.seek(0)
        f.write(blob)


def break_local_record(archive, member):
    """The member stays listed, but its local record no longer reads."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(member)
    with open(archive, "r+b") as f:
        f.seek(info.header_offset + 2)
        f.write(b"\x09")


# What each kind of broken data.dat does to the archive, the message boxes the start
# shows first, how the data line describes the archive, and the script when not WAIT 3.
BROKEN = {
    "damaged": (lambda a: flip_member(a, "data/script.txt"),
                ["ERROR: Error reading data/script.txt: damaged in data.dat",
                 "ERROR: Error reading script from Data/script.txt"],
                "data.dat read, no data/ folder; data/script.txt is damaged, `make build` makes it anew in build/"),
    "unopenable": (lambda a: break_local_record(a, "data/script.txt"),
                   ["ERROR: Error reading data/script.txt: damaged in data.dat",
                    "ERROR: Error reading script from Data/script.txt"],
                   "data.dat read, no data/ folder; data/script.txt is damaged, `make build` makes it anew in build/"),
    "oversized": (lambda a: set_member_size(a, "data/script.txt", 400 << 20),
                  ["ERROR: Error reading data/script.txt: refused, 419430400 bytes is too large for a text "
                   "(at most 67108864)",
                   "ERROR: Error reading script from Data/script.txt"],
                  "data.dat read, no data/ folder; the start failed on the error above"),
    "damaged-font": (lambda a: flip_member(a, "data/textures/debug_00.tga"),
                     ["ERROR: Error reading data/textures/debug_00.tga: damaged in data.dat",
                      "ERROR: Error loading texture data/textures/debug_00",
                      "ERROR: Error initializing debug text: textures/DEBUG_00.TGA is damaged"],
                     "data.dat read, no data/ folder; data/textures/debug_00.tga is damaged, "
                     "`make build` makes it anew in build/"),
    "no-scene-node": (lambda a: add_member(a, "data/scenes/room.txt", "<SCENEINFO> </SCENEINFO>\n"),
                      ["ERROR: No <SCENE> node in data/scenes/ROOM.TXT"],
                      "data.dat read, no data/ folder; data/scenes/room.txt is damaged, `make build` makes it anew in build/",
                      "FXLOAD ESCENA_00 ROOM.TXT\nWAIT 3\n"),
    "damaged-music": (lambda a: add_member(a, "data/music/song.mod", "SONG" * 400),
                      ["ERROR: Error loading data/Music/SONG.MOD: damaged"],
                      "data.dat read, no data/ folder; data/music/song.mod is damaged, `make build` makes it anew in build/",
                      "FXLOAD TRACK01 TRACK SONG.MOD\nWAIT 3\n"),
    "cut": (lambda a: os.truncate(a, os.path.getsize(a) // 2), [],
            "data.dat is not a readable zip archive (cut or damaged), no data/ folder; "
            "`make build` makes data.dat and data/ in build/, run it there"),
    "cut-end-record": (lambda a: os.truncate(a, os.path.getsize(a) - 17), [],
                       "data.dat is not a readable zip archive (cut or damaged), no data/ folder; "
                       "`make build` makes data.dat and data/ in build/, run it there"),
    "empty": (os.remove, [],
              "no data.dat, no data/ folder; `make build` makes data.dat and data/ in build/, run it there"),
}


def add_member(archive, name, text):
    with zipfile.ZipFile(archive, "a") as z:
        z.writestr(name, text)


def broken_data(kind):
    """A start that fails on its data says which file it could not read and where it looked."""
    breaking, expected, source, script = (BROKEN[kind] + ("WAIT 3\n",))[:4]
    failed_start(breaking, expected, source, script)


def failed_start(breaking, expected, source, script):
    folder = show_folder(script, True)
    archive = os.path.join(folder, "data.dat")
    breaking(archive)
    status, elapsed, err = run(folder)
    if status != 1:
        fail("exit status %d" % status, err)
    lines = box_lines(err)
    if lines[:len(expected)] != expected or lines[-1:] != ["Error: SmAppInit() Failed"]:
        fail("messages %r" % lines, err)
    hint = "skelvane: looked for its data in the working folder %s: %s" % (os.path.realpath(folder), source)
    if hint not in err.splitlines():
        fail("no data line %r" % hint, err)


def flips(archive, member):
    """One place of each kind in a member's packed data where a flipped byte
    breaks it, as zlib sees it: the stream fails, ends short of the member's
    size, or unpacks to other bytes of the right length."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(member)
        whole = z.read(member)
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        name, extra = struct.unpack("<HH", f.read(4))
        f.seek(info.header_offset + 30 + name + extra)
        packed = f.read(info.compress_size)
    found = {}
    for at in range(len(packed)):
        flipped = bytearray(packed)
        flipped[at] ^= 0x10
        d = zlib.decompressobj(-15)
        try:
            out = d.decompress(bytes(flipped), len(whole) + 1)
        except zlib.error:
            kind = "error"
        else:
            kind = "short" if d.eof and len(out) < len(whole) else None if out[:len(whole)] == whole else "crc"
        if kind and kind not in found:
            found[kind] = at
    return found


def flipped_member():
    """A byte flipped in the font's packed data, at a place of each kind of
    damage: each names the font as damaged, and the data line says so."""
    member = "data/textures/debug_00.tga"
    probe = show_folder("WAIT 3\n", True)
    places = flips(os.path.join(probe, "data.dat"), member)
    if sorted(places) != ["crc", "error", "short"]:
        fail("no flip of each kind: %r" % places)
    for kind, at in sorted(places.items()):
        print("flip at %d: %s" % (at, kind))

        def breaking(archive):
            with zipfile.ZipFile(archive) as z:
                info = z.getinfo(member)
            with open(archive, "r+b") as f:
                f.seek(info.header_offset + 26)
                name, extra = struct.unpack("<HH", f.read(4))
                f.seek(info.header_offset + 30 + name + extra + at)
                byte = f.read(1)[0]
                f.seek(-1, 1)
                f.write(bytes([byte ^ 0x10]))
        failed_start(breaking, BROKEN["damaged-font"][1], BROKEN["damaged-font"][2], "WAIT 3\n")


def repack(archive, keep):
    """The archive written again by Python's zipfile, with the members keep
    takes and no records for folders (as many tools write archives)."""
    with zipfile.ZipFile(archive) as z:
        members = [(i.filename, z.read(i)) for i in z.infolist() if not i.is_dir() and keep(i.filename)]
    os.remove(archive)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)


def repacked_show(keep, expected):
    """A show whose script names a shader of show.txt twice, from data.dat
    written again: exit 0, and exactly the expected message boxes."""
    script = ("FXLOAD FILTER NORENDERTARGET\nFXCOMMAND FILTER SHADER ENVIROMENT TWIST\n"
              "FXCOMMAND FILTER SHADER ENVIROMENT NONE\nWAIT 3\n")
    folder = show_folder(script, True)
    repack(os.path.join(folder, "data.dat"), keep)
    status, elapsed, err = run(folder)
    if status != 0:
        fail("exit status %d" % status, err)
    if box_lines(err) != expected:
        fail("messages %r" % box_lines(err), err)
    if err.splitlines()[-1:] != ["skelvane: the show ended."]:
        fail("no end line", err)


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
    status, seconds from the signal to the end, standard error); the seconds
    are None when the two signals came too far apart on a loaded machine."""
    folder = show_folder("WAIT 600\n", False)
    p = subprocess.Popen([PROGRAM, "w"], cwd=folder, stderr=subprocess.PIPE)
    try:
        limit = 30 * slowdown()
        found = find_window(p, limit, "--onlyvisible")
        if not found:
            fail("no window")
        time.sleep(settle)
        if p.poll() is not None:
            fail("ended before the signal, %s" % ending(p.returncode), p.stderr.read().decode())
        sent = time.monotonic()
        p.send_signal(number)
        apart = False
        if twice:
            apart = not taken(p.pid, number)
            p.send_signal(number)
            apart = apart or time.monotonic() - sent > 0.2
        status = p.wait(timeout=limit)
        took = None if apart else time.monotonic() - sent
    except subprocess.TimeoutExpired:
        p.kill()
        fail("did not end on %s" % number.name)
    return status, took, p.stderr.read().decode("utf-8", "replace")


STOPPED_LINE = r"skelvane: the show was stopped \(%s\) at [0-9]+\.[0-9] s\."


def repeated_stop():
    """timeout sends TERM to the show and then to its process group: the
    second, right after the first, is the same stop, which the show says."""
    number = signal.SIGTERM
    for settle in (2.0, 6.0, 15.0):
        status, took, err = stopped_show(number, settle * slowdown(), twice=True)
        lines = err.splitlines()
        if took is not None and lines and re.fullmatch(STOPPED_LINE % number.name, lines[-1]):
            break
    else:
        fail("TERM twice: no stop line at the show's time", err)
    if status != -number:
        fail("TERM twice: exit status %d, not death by the signal" % status, err)


def stop():
    """TERM or INT while the show plays ends it within about a second, says
    that it was stopped at its clock's time, and the program dies of the
    signal, as a stopped program does; a show that ran to its end says
    otherwise and exits 0."""
    stopped_line = STOPPED_LINE
    for number in (signal.SIGTERM, signal.SIGINT):
        # The window shows before the load; a signal during the load ends the
        # start unwaited for, so a loaded machine gets later tries, as does an
        # end that a pause of this test made look slow.
        for settle in (2.0, 6.0, 15.0):
            status, took, err = stopped_show(number, settle * slowdown())
            lines = err.splitlines()
            if lines and re.fullmatch(stopped_line % number.name, lines[-1]) and took <= 3.0 * slowdown():
                break
        else:
            fail("%s: no stop line at the show's time" % number.name, err)
        if status != -number:
            fail("%s: exit status %d, not death by the signal" % (number.name, status), err)
        if took > 3.0 * slowdown():
            fail("%s: ended %.2f s after the signal" % (number.name, took), err)
        if "skelvane: the show ended." in lines or box_lines(err):
            fail("%s: the lines of another end" % number.name, err)


def no_display():
    """Without a video driver asked for, a display that cannot be reached is a
    failed start that says what is missing (SDL would otherwise play into its
    offscreen driver), and Wayland is not tried unless named."""
    folder = show_folder("WAIT 3\n", False)
    unused = ":%d" % (30000 + os.getpid() % 20000)
    cases = [
        ({}, "display: no display to show on: neither DISPLAY (X) nor WAYLAND_DISPLAY (Wayland) is set"),
        ({"DISPLAY": unused}, "display: cannot reach the X display %s: " % unused),
    ]
    for extra, reason in cases:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR")}
        env.update(extra)
        p = subprocess.run([PROGRAM, "w"], cwd=folder, env=env, stderr=subprocess.PIPE, timeout=60 * slowdown())
        err = p.stderr.decode("utf-8", "replace")
        if p.returncode != 1:
            fail("%r: exit status %d" % (extra, p.returncode), err)
        lines = err.splitlines()
        if not any(l.startswith(reason) for l in lines) or box_lines(err) != ["Error: Cannot open the main window"]:
            fail("%r: lines" % extra, err)
        if "XDG_RUNTIME_DIR" in err or "skelvane: the show ended." in lines:
            fail("%r: stray lines" % extra, err)


CASES = {
    **{kind: functools.partial(broken_data, kind) for kind in BROKEN},
    "flipped-member": flipped_member,
    "no-folder-records": lambda: repacked_show(lambda name: True, []),
    "no-show-shaders": lambda: repacked_show(lambda name: name != "data/shaders/show.txt",
                                             ["ERROR: ENVIROMENT : Referenced shader doesn't exist"]),
    "loose": lambda: timed_show(False),
    "packed": lambda: timed_show(True),
    "unknown-effect": unknown_effect,
    "escape": escape,
    "stop": stop,
    "repeated-stop": repeated_stop,
    "no-display": no_display,
}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
