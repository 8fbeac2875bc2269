#!/usr/bin/env python3
"""The drawing benchmarks on a machine without a display: with neither DISPLAY
nor WAYLAND_DISPLAY (nor SDL_VIDEODRIVER) set, each draws through SDL's
offscreen driver and prints its figures, instead of skipping every case with
"no device". Times are not checked; each case runs for as short a time as the
benchmark library allows.

    without_display_test.py BENCH_FOLDER
"""
import os
import subprocess
import sys

BENCH = sys.argv[1]
# A benchmark and one of its cases that draws.
CASES = (
    ("scene_bench", "BM_SceneFrame/0"),
    ("render_bench", "ItemList/static_buffers$"),
    ("skel_filter_bench", "BM_FilterFrame/0"),
    ("skel_d3d8_state_cache", "BM_StatesThroughTheCache"),
    ("skel_d3d8_dynamic_buffer", "StreamedFrame/dynamic_buffer"),
)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def figure(text):
    try:
        return float(text)
    except ValueError:
        return 0


def main():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    for name, case in CASES:
        r = subprocess.run([os.path.join(BENCH, name), "--benchmark_filter=" + case, "--benchmark_min_time=0.01",
                            "--benchmark_format=csv"], env=env, capture_output=True, text=True, timeout=240)
        check(r.returncode == 0, "%s: status %d: %s" % (name, r.returncode, r.stderr))
        check("ERROR OCCURRED" not in r.stdout + r.stderr and "no device" not in r.stdout + r.stderr,
              "%s: %s%s" % (name, r.stdout, r.stderr))
        # name,iterations,real_time,cpu_time,...: one row with a figure.
        rows = [line.split(",") for line in r.stdout.splitlines() if line.startswith('"' + case.split("$")[0])]
        check(len(rows) == 1 and figure(rows[0][1]) > 0 and figure(rows[0][2]) > 0,
              "%s: no figure for %s in %r" % (name, case, r.stdout))


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
