#!/usr/bin/env python3
"""quill-probe show and still with --from MS: the run before MS still happens (the
video timeline undrawn), so what is printed or drawn from MS on is what a whole run
gives there: the text line in effect, the bursts and the brightness. Randomness the
drawing shares (the stutter, the rub ticks, the word emphasis) is left out.

    from_probe_test.py QUILL_PROBE
"""
import filecmp
import os
import subprocess
import sys
import tempfile

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
SECONDS, FROM = 133, 131000
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def show(*extra):
    env = dict(os.environ, LC_ALL="C")
    out = subprocess.run([PROBE, "show", str(SECONDS)] + list(extra), cwd=BUILD, env=env, check=True,
                         capture_output=True, text=True, timeout=900).stdout
    return out.splitlines()


def events(lines, kinds, since):
    return [l for l in lines if l.split()[0] in kinds and float(l.split()[1]) >= since]


def main():
    whole = show()
    part = show("--from", str(FROM))
    # The text starts a line every 10 s from 120 s: at 131 s the second one is in effect,
    # started at 130 s, and --from prints it first.
    texts = [l for l in whole if l.startswith("text ")]
    check(len(texts) == 2 and texts[1].startswith("text 130000 "), "whole run's text %r" % texts)
    check([l for l in part if l.startswith("text ")] == texts[1:],
          "text from %d: %r" % (FROM, [l for l in part if l.startswith("text ")]))
    for kind in ("ice", "alpha"):
        want = events(whole, (kind,), FROM)
        check(len(want) > 0, "no %s from %d in the whole run" % (kind, FROM))
        check(events(part, (kind,), 0) == want, "%s from %d differs" % (kind, FROM))

    # An effect other than the graph draws the frames before MS, the last one too: the same
    # picture as a whole run's.
    stills = [
        ("timed-text", 130000, 131000),
        ("timed-text", 130010, 130500),  # the line starts at 130000, the frame before MS
        ("fountain", 1990, 2000),        # every frame moves the particles
    ]
    with tempfile.TemporaryDirectory() as root:
        for effect, since, time in stills:
            pictures = []
            for folder, extra in (("whole", []), ("part", ["--from", str(since)])):
                out = os.path.join(root, "%s-%d-%s" % (effect, since, folder))
                os.makedirs(out)
                subprocess.run([PROBE, "still", "--effect", effect, "--times", str(time), "--out", out] + extra,
                               check=True, timeout=300)
                pictures.append(os.path.join(out, "%s-%d.png" % (effect, time)))
            check(filecmp.cmp(pictures[0], pictures[1], shallow=False),
                  "%s at %d differs after --from %d" % (effect, time, since))


if __name__ == "__main__":
    main()
    for f in failures[:20]:
        print("FAIL: " + f)
    if not failures:
        print("ok")
    sys.exit(1 if failures else 0)
