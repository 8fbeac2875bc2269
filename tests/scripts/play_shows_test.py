#!/usr/bin/env python3
"""scripts/play-shows over a build folder of stand-ins that record how they
were started: quill with "restore" (its own picture sources cannot deliver),
then skelvane, or only the show named. Without a sound device the player
starts a sound server of its own, which the shows reach while they play and
which is gone afterwards; where no server starts, quill gets "nosound" and the
player says that the fireworks and picture flashes, which follow the music, do
not appear then.

    play_shows_test.py PLAY_SHOWS
"""
import glob
import os
import subprocess
import sys
import tempfile

PLAYER = sys.argv[1]
failures = []

# A stand-in show: its name, its arguments and, while it runs, whether the
# sound server it was given answers on its socket.
STAND_IN = """#!/bin/sh
socket=${PULSE_SERVER#unix:}
if [ -n "${PULSE_SERVER:-}" ] && [ -S "$socket" ]; then server=socket; else server=none; fi
echo "%s server=$server $*" >> "%s"
"""


def check(condition, message):
    if not condition:
        failures.append(message)


def play(build, args, path=None):
    calls = os.path.join(build, "calls")
    if os.path.exists(calls):
        os.remove(calls)
    runtime = os.path.join(build, "runtime")
    scratch = os.path.join(build, "tmp")
    for folder in (runtime, scratch):
        os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "WAYLAND_DISPLAY")}
    env.update(DISPLAY=":0", XDG_RUNTIME_DIR=runtime, TMPDIR=scratch)
    if path:
        env["PATH"] = path + os.pathsep + env["PATH"]
    r = subprocess.run([PLAYER, build] + args, env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "%r: status %d: %s" % (args, r.returncode, r.stderr))
    check(not os.listdir(scratch), "%r: left behind %r" % (args, os.listdir(scratch)))
    started = []
    if os.path.exists(calls):
        with open(calls) as f:
            started = [line.split() for line in f]
    return started, r.stdout


def main():
    with tempfile.TemporaryDirectory() as build:
        for name in ("quill", "skelvane"):
            path = os.path.join(build, name)
            with open(path, "w") as f:
                f.write(STAND_IN % (name, os.path.join(build, "calls")))
            os.chmod(path, 0o755)
        no_card = not glob.glob("/dev/snd/pcmC*D*p")

        started, said = play(build, [])
        check([s[0] for s in started] == ["quill", "skelvane"], "started %r" % started)
        quill = started[0][1:] if started else []
        check("restore" in quill, "quill's arguments %r" % quill)
        if no_card:
            check("nosound" not in quill, "quill's arguments %r" % quill)
            check(all(s[1] == "server=socket" for s in started), "the shows' sound server: %r" % started)
            check("sound server" in said, "the player said %r" % said)

        for show in ("quill", "skelvane"):
            started, _ = play(build, [show])
            check([s[0] for s in started] == [show], "%s alone started %r" % (show, started))

        # A sound server that does not start.
        broken = os.path.join(build, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, "pulseaudio"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(broken, "pulseaudio"), 0o755)
        started, said = play(build, [], path=broken)
        quill = started[0][1:] if started else []
        if no_card:
            check("nosound" in quill and "server=none" in quill, "quill's arguments %r" % quill)
            check('under "nosound" they do not appear' in said and "fireworks" in said
                  and "picture flashes follow its music" in said, "the player said %r" % said)


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
