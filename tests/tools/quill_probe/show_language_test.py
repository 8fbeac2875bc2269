#!/usr/bin/env python3
"""The show's language from the locale: under a French LANG the text is the French
one, in the probe's printout and in the picture (which differs from the English
frame inside the text's lines only). One of the runs also restores the 36
pictures of quill.dat, which the rub ticks then switch between. The pictures are
drawn from where the text starts (120 s), or from where the rub ticks start (93.5 s).

    show_language_test.py QUILL_PROBE
"""
import os
import re
import subprocess
import sys

PROBE = sys.argv[1]
BUILD = os.environ["BUILD_DIR"]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")
FIRST = {"en": "I say that one must be a |seer|, make oneself a |seer|.",
         "fr": "Je dis qu'il faut être |voyant|, se faire |voyant|."}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def locale(**settings):
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG")}
    env.update(settings)
    return env


def start_show(env, *args, start="120000"):
    return subprocess.Popen([PROBE, "show", "120.1", "--from", start] + list(args), cwd=BUILD, env=env,
                            stdout=subprocess.PIPE, text=True)


def first_line(proc):
    out, _ = proc.communicate(timeout=1800)
    check(proc.returncode == 0, "probe ended with %d" % proc.returncode)
    m = re.search(r'^text 120000 "(.*)"$', out, re.M)
    return (m[1] if m else None), out


def check_restored(out):
    """36 pictures restored; every switch of the rub ticks picks one of them."""
    check(re.search(r"^pictures 36$", out, re.M), "restored: %r" % out[:40])
    picked = [int(p) for p in re.findall(r"^rub \d+ [01] at [\d.]+ picture (\d+)$", out, re.M)]
    check(len(picked) >= 2 and all(0 <= p < 36 for p in picked), "pictures picked %r" % picked)
    check(len(set(picked)) >= 2, "always the same picture %r" % picked)


def rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def main():
    runs = {
        "LANG=fr_FR.UTF-8": (start_show(locale(LANG="fr_FR.UTF-8")), "fr"),
        "--lang fr": (start_show(locale(LC_ALL="C"), "--lang", "fr", "restore", start="93500"), "fr"),
        "LC_ALL=C LANG=fr_FR.UTF-8": (start_show(locale(LC_ALL="C", LANG="fr_FR.UTF-8")), "en"),
    }
    stills = {}
    for name, env in (("en", locale(LC_ALL="C")), ("fr", locale(LANG="fr_FR.UTF-8"))):
        folder = os.path.join(TMP, name)
        os.makedirs(folder)
        stills[name] = (subprocess.Popen([PROBE, "still", "--from", "120000", "--times", "122000", "--out", folder],
                                         cwd=BUILD, env=env), os.path.join(folder, "graph-122000.png"))
    for name, (proc, want) in runs.items():
        got, out = first_line(proc)
        check(got == FIRST[want], "%s: first line %r" % (name, got))
        if name == "--lang fr":
            check_restored(out)
        else:
            check(re.search(r"^pictures 0$", out, re.M), "%s: pictures without restore" % name)
    for proc, _ in stills.values():
        check(proc.wait(timeout=1800) == 0, "still failed")
    en, fr = rgb(stills["en"][1]), rgb(stills["fr"][1])
    differ = [(i // 3 % 320, i // 3 // 320) for i in range(0, len(en), 3) if en[i:i + 3] != fr[i:i + 3]]
    # Two lines of 24-pixel words from the baseline at 37: nothing below 80 changes. The wrap
    # counts half the size a letter, so a wide face's last word may pass the right margin by
    # a few pixels, but not reach the picture's edge.
    check(len(differ) > 500, "%d pixels differ" % len(differ))
    outside = [(x, y) for x, y in differ if not (24 - 4 <= x < 320 - 12 and y < 80)]
    check(not outside, "differences outside the text: %r" % outside[:5])
    print("ok: %d pixels of text differ" % len(differ))


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)
