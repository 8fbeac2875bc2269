"""quill-probe still: every effect it knows renders 320x240 pictures, and two runs give
identical files.

    python3 still_probe_test.py PROBE
"""

import concurrent.futures
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

PROBE = sys.argv[1]
TIMES = "0,20,1000,1010,2500"


def effect_names():
    p = subprocess.run([PROBE, "still"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = p.stderr.decode().splitlines()
    return [l.split()[0] for l in lines[lines.index("effects:") + 1:] if l.strip()]


def run(effect, folder):
    os.makedirs(folder)
    subprocess.run([PROBE, "still", "--times", TIMES, "--out", folder, "--effect", effect], check=True, timeout=300)
    return sorted(os.listdir(folder))


def main():
    names = effect_names()
    if "graph" not in names:
        sys.exit("FAIL: no graph entry in %s" % names)
    failures = 0
    root = tempfile.mkdtemp(prefix="quill-still-")
    try:
        for name in names:
            first, second = os.path.join(root, name, "a"), os.path.join(root, name, "b")
            # the two runs side by side
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                runs = [pool.submit(run, name, folder) for folder in (first, second)]
                files, files_again = (r.result() for r in runs)
            want = sorted("%s-%s.png" % (name, t) for t in TIMES.split(","))
            if files != want or files_again != want:
                print("FAIL: %s wrote %s" % (name, files))
                failures += 1
                continue
            # one identify for the effect's pictures: a size a line, in order
            sizes = subprocess.run(["identify", "-format", "%w %h\n"] + [os.path.join(first, f) for f in files],
                                   stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
            if len(sizes) != len(files):
                print("FAIL: identify gave %r for %s" % (sizes, files))
                failures += 1
            for f, size in zip(files, sizes):
                if size != "320 240":
                    print("FAIL: %s is %s" % (f, size))
                    failures += 1
                if not filecmp.cmp(os.path.join(first, f), os.path.join(second, f), shallow=False):
                    print("FAIL: two runs of %s differ" % f)
                    failures += 1
        # Times are numbers: nothing else reaches a file name.
        for bad in ("../x", "1,,2", "", "-5", "1e3"):
            p = subprocess.run([PROBE, "still", "--times", bad, "--out", root], stderr=subprocess.DEVNULL)
            if p.returncode != 2:
                print("FAIL: --times %r gave %d" % (bad, p.returncode))
                failures += 1
        if subprocess.run([PROBE, "still", "--times", "0", "--out", root, "--effect", "nothing"],
                          stderr=subprocess.DEVNULL).returncode == 0:
            print("FAIL: an unknown effect rendered")
            failures += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("ok: %s" % " ".join(names))


if __name__ == "__main__":
    main()
