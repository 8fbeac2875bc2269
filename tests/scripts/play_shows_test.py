#!/usr/bin/env python3
"""scripts/play-shows over a build folder of stand-ins: quill is started with
"restore" (its own picture sources cannot deliver), then skelvane; without a
sound device quill also gets "nosound" and the player says that the fireworks
and picture flashes, which follow the music, do not appear then.

    play_shows_test.py PLAY_SHOWS
"""
import glob
import os
import subprocess
import sys
import tempfile

PLAYER = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    with tempfile.TemporaryDirectory() as build:
        calls = os.path.join(build, "calls")
        for name in ("quill", "skelvane"):
            path = os.path.join(build, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (name, calls))
            os.chmod(path, 0o755)
        runtime = os.path.join(build, "runtime")
        os.mkdir(runtime)
        env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=":0", XDG_RUNTIME_DIR=runtime)
        r = subprocess.run([PLAYER, build], env=env, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "status %d: %s" % (r.returncode, r.stderr))
        with open(calls) as f:
            started = [line.split() for line in f]
        check([s[0] for s in started] == ["quill", "skelvane"], "started %r" % started)
        quill = started[0][1:] if started else []
        check("restore" in quill, "quill's arguments %r" % quill)
        # Without a sound card (the server sockets are kept out above).
        if not glob.glob("/dev/snd/pcmC*D*p"):
            check("nosound" in quill, "quill's arguments %r" % quill)
            check('under "nosound" they do not appear' in r.stdout and "fireworks" in r.stdout
                  and "picture flashes follow its music" in r.stdout, "the player said %r" % r.stdout)


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
