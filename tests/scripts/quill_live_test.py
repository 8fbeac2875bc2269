#!/usr/bin/env python3
"""The live show on a machine without a sound device: scripts/play-shows plays
the real quill on the test's X server with no sound server or card in sight.
Its fireworks (tinted, translucent shards over the cream ground) must be on
screen within the first 30 s; ESC then ends the show and the player stops the
sound server it started and removes its folder.

    quill_live_test.py PLAY_SHOWS BUILD
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

PLAYER, BUILD = sys.argv[1:3]
# Inside the film frame of quill's 640x480 window at the screen's corner.
AREA = (560, 380, 40, 60)
SHOW_SECONDS = 30
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def tinted_share(png):
    """Share of the area's pixels whose red or blue stands clear of green:
    the purple and wine shards of a burst. The cream ground, the grey
    pictures and the text have none."""
    w, h, x, y = AREA
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    tinted = 0
    for i in range(0, len(raw) - 2, 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if max(r, b) - g > 18 and max(r, g, b) > 40:
            tinted += 1
    return tinted / (w * h)


def main():
    # A machine with a sound card plays through it; the server is for those without.
    card = bool(glob.glob("/dev/snd/pcmC*D*p"))
    with tempfile.TemporaryDirectory() as scratch:
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime)
        env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=runtime, TMPDIR=scratch)
        log = open(os.path.join(scratch, "log"), "w+")
        player = subprocess.Popen([PLAYER, BUILD, "quill"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        shares = []
        try:
            # The show's first 30 s, and 10 s more for the player's and the server's start.
            start = time.monotonic()
            while time.monotonic() - start < SHOW_SECONDS + 10 and player.poll() is None:
                time.sleep(2)
                shot = os.path.join(scratch, "%d.png" % len(shares))
                if subprocess.run(["import", "-window", "root", shot], capture_output=True).returncode != 0:
                    continue
                shares.append(round(tinted_share(shot), 3))
                if shares[-1] >= 0.03:
                    break
            check(player.poll() is None, "quill ended early")
            servers = glob.glob(os.path.join(scratch, "play-shows.*", "native"))
            check(len(servers) == 1 or card, "sound server sockets while quill plays: %r" % servers)
            subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
            try:
                status = player.wait(timeout=60)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, "the player's status after ESC: %r" % status)
        finally:
            if player.poll() is None:
                os.killpg(player.pid, 15)
                player.wait()
        log.seek(0)
        said = log.read()
        check(any(s >= 0.03 for s in shares), "no fireworks on screen; tinted shares of the grabs every 2 s: %r"
              % shares)
        check(("sound server" in said or card) and "nosound" not in said, "the player said %r" % said)
        check("ALSA lib" not in said and "jack server" not in said, "library noise: %r" % said)
        check(not glob.glob(os.path.join(scratch, "play-shows*")),
              "left behind: %r" % glob.glob(os.path.join(scratch, "play-shows*")))
        pids = subprocess.run(["pgrep", "-f", scratch], capture_output=True, text=True).stdout.split()
        check(not pids, "still running from the player: %r" % pids)
        print("tinted shares every 2 s: %r" % shares)


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
