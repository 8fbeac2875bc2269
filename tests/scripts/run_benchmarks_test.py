#!/usr/bin/env python3
"""scripts/run-benchmarks over build folders of stand-in benchmarks: each
executable file of BUILD/bench/ runs once, in turn, under its name; one that
fails makes the status 1, the others still run. --help gives the usage; an
option it does not take or a second folder is a usage error (status 2); a
folder without benchmarks says so and that `make build` builds them (status 1).

    run_benchmarks_test.py RUN_BENCHMARKS
"""
import os
import subprocess
import sys
import tempfile

RUNNER = sys.argv[1]
USAGE = "usage: run-benchmarks [BUILD]"
HELP = [USAGE, "Runs every benchmark of BUILD/bench/ (default build), one after the other; fails when one cannot run."]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def folder(root, name, benchmarks):
    """A build folder whose bench/ holds stand-ins {name: exit status}, and a
    file that is not executable."""
    bench = os.path.join(root, name, "bench")
    os.makedirs(bench)
    for b, status in benchmarks.items():
        path = os.path.join(bench, b)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"%s ran\"\nexit %d\n" % (b, status))
        os.chmod(path, 0o755)
    with open(os.path.join(bench, "notes.txt"), "w") as f:
        f.write("not a benchmark\n")
    return os.path.join(root, name)


def main():
    with tempfile.TemporaryDirectory() as root:
        good = folder(root, "good", {"a_bench": 0, "b_bench": 0})
        failing = folder(root, "failing", {"a_bench": 3, "b_bench": 0})
        empty = os.path.join(root, "empty")
        os.makedirs(os.path.join(empty, "bench"))
        missing = os.path.join(root, "nosuchbuild")
        for args, status, out, err in (
                (["--help"], 0, HELP, []),
                (["-h"], 0, HELP, []),
                (["--fast"], 2, [], ["run-benchmarks: unknown option --fast", USAGE]),
                ([good, empty], 2, [], ["run-benchmarks: %s: a second build folder (after %s)" % (empty, good), USAGE]),
                ([missing], 1, ["run-benchmarks: %s/bench holds no benchmarks: `make build` builds them in build/"
                                % missing], []),
                ([empty], 1, ["run-benchmarks: %s/bench holds no benchmarks: `make build` builds them in build/"
                              % empty], []),
                ([good], 0, ["== a_bench", "a_bench ran", "== b_bench", "b_bench ran"], []),
                ([failing], 1, ["== a_bench", "a_bench ran", "== b_bench", "b_bench ran"], []),
        ):
            r = subprocess.run([RUNNER] + args, capture_output=True, text=True, timeout=60, cwd=root)
            check(r.returncode == status, "%r: status %d, not %d" % (args, r.returncode, status))
            check(r.stdout.splitlines() == out, "%r: said %r" % (args, r.stdout))
            check(r.stderr.splitlines() == err, "%r: on standard error %r" % (args, r.stderr))


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
