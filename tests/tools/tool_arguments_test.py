#!/usr/bin/env python3
"""Every tool's --help, numbers that do not parse, and the tools' messages.

    tool_arguments_test.py BUILD_TOOLS SOURCE_TOOLS

Each case runs in an empty folder, which must stay empty: --help prints the
usage (which names the tool) to standard output and exits 0; a number that does not parse is a
usage error (usage on standard error, exit 2) that writes nothing; a usage error names the
argument that is wrong in one line beside the usage line.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

BUILT, SOURCE = sys.argv[1], sys.argv[2]
TMP = os.environ.get("TEST_TMPDIR", "/tmp")


def built(name):
    return os.path.join(BUILT, name)


def script(path):
    return [sys.executable, os.path.join(SOURCE, path)]


TOOLS = {
    "d3d8probe": [built("d3d8probe")],
    "make-debug-font": [built("make-debug-font")],
    "make-effect-data": [built("make-effect-data")],
    "make-frame-picture": [built("make-frame-picture")],
    "quill-probe": [built("quill-probe")],
    "scenetool": [built("scenetool")],
    "skelvane-render": [built("skelvane-render")],
    "vessa-cat": [built("vessa-cat")],
    "make_song.py": script("effect-data/make_song.py"),
    "module_writer.py": script("module-writer/module_writer.py"),
    "pack_data.py": script("pack-data/pack_data.py"),
    "make_pictures.py": script("quill-pictures/make_pictures.py"),
    "make_scenes.py": script("scene-data/make_scenes.py"),
    "mkrar": script("mkrar/mkrar"),
}

# tool, arguments, what the usage must show
HELP = [(name, ["--help"], "") for name in TOOLS] + [
    ("skelvane-render", ["--help"], "--data DIR [--script FILE] --times"),
    ("quill-probe", ["audio", "--help"], "usage: quill-probe audio SECONDS OUT.wav"),
    ("quill-probe", ["still", "--help"], "usage: quill-probe still --times"),
]

# tool, arguments with one number that does not parse
BAD_NUMBERS = [
    ("quill-probe", ["audio", "abc", "out.wav"]),
    ("quill-probe", ["audio", "", "out.wav"]),
    ("quill-probe", ["audio", "2s", "out.wav"]),
    ("quill-probe", ["audio", "inf", "out.wav"]),
    ("quill-probe", ["rows", "song.it", "--seconds", "x"]),
    ("quill-probe", ["show", "abc"]),
    ("quill-probe", ["show", "1", "--from", ""]),
    ("quill-probe", ["still", "--times", "100", "--out", ".", "--from", "1e"]),
    ("quill-probe", ["still", "--times", "1,x", "--out", "."]),
    ("skelvane-render", ["--times", "abc", "--out", "."]),
    ("skelvane-render", ["--times", "inf", "--out", "."]),
    ("skelvane-render", ["--times", "1", "--step", "0.5x", "--out", "."]),
    ("skelvane-render", ["--times", "nan", "--out", "."]),
    ("skelvane-render", ["--times", "1", "--step", "nan", "--out", "."]),
    ("make_pictures.py", ["out", "--count", "many"]),
    ("make_pictures.py", ["out", "--size", "240by180"]),
]

# tool, arguments, the line naming what is wrong: a usage error prints it and the usage line
# (exit 2), nothing else, and writes nothing. nan and inf are no numbers a tool takes.
USAGE_ERRORS = [
    ("quill-probe", [], "quill-probe: no command given"),
    ("quill-probe", ["frob"], "quill-probe: no command named frob"),
    ("quill-probe", ["audio", "24348", "out.wav"], "quill-probe: SECONDS: 24348 is above 24347"),
    ("quill-probe", ["audio", "nan", "out.wav"], 'quill-probe: SECONDS: "nan" is not a number'),
    ("quill-probe", ["audio", "-inf", "out.wav"], "quill-probe: SECONDS: -inf is below 0"),
    ("quill-probe", ["audio", "1"], "quill-probe: OUT.wav is missing"),
    ("quill-probe", ["audio", "1", "out.wav", "loud"], "quill-probe: unexpected argument loud"),
    ("quill-probe", ["image", "in.png"], "quill-probe: OUT.png is missing"),
    ("quill-probe", ["rows", "song.it", "--seconds", "NaN"], 'quill-probe: --seconds: "NaN" is not a number'),
    ("quill-probe", ["rows", "song.it", "--seconds"], "quill-probe: --seconds needs a value"),
    ("quill-probe", ["rows"], "quill-probe: URL is missing"),
    ("quill-probe", ["show", "nan"], 'quill-probe: SECONDS: "nan" is not a number'),
    ("quill-probe", ["show", "1", "--from", "1001"], "quill-probe: --from: 1001 is above 1000"),
    ("quill-probe", ["show", "1", "--from", "nan"], 'quill-probe: --from: "nan" is not a number'),
    ("quill-probe", ["show", "1", "--lang"], "quill-probe: --lang needs a value"),
    ("quill-probe", ["show", "1", "--lang", "klingon"], "quill-probe: --lang: klingon is not en or fr"),
    ("quill-probe", ["show", "1", "loud"], "quill-probe: unexpected argument loud"),
    ("quill-probe", ["still", "--times", "100", "--out", ".", "--from", "nan"],
     'quill-probe: --from: "nan" is not a number'),
    ("quill-probe", ["still", "--times", "100", "--out", ".", "--from", "inf"], "quill-probe: --from: inf is above 1e+08"),
    ("quill-probe", ["still", "--times", "100", "--out", ".", "--from", "120"],
     "quill-probe: --from: 120 is after the first time, 100"),
    ("quill-probe", ["still", "--times", "nan", "--out", "."],
     'quill-probe: --times: "nan" is not a list of times in ms (0, 20, 1250.5, ...)'),
    ("quill-probe", ["still", "--out", "."], "quill-probe: --times is missing"),
    ("quill-probe", ["still", "--times", "100", "--out"], "quill-probe: --out needs a value"),
    ("quill-probe", ["still", "--times", "100", "--out", ".", "--size", "2"], "quill-probe: unexpected argument --size"),
    ("vessa-cat", [], "vessa-cat: no URL given"),
    ("make-effect-data", [], "make-effect-data: no command given"),
    ("make-effect-data", ["song", "x.mod"], "make-effect-data: no command named song"),
    ("make-effect-data", ["cards"], "make-effect-data: cards needs FOLDER"),
    ("make-effect-data", ["module", "x.mod", "y.mod"], "make-effect-data: unexpected argument y.mod"),
    ("scenetool", [], "scenetool: no command given"),
    ("scenetool", ["print", "x.brx"], "scenetool: no command named print"),
    ("scenetool", ["convert", "in.txt"], "scenetool: convert needs IN.txt and OUT.brx"),
    ("scenetool", ["check", "x.brx", "y.brx"], "scenetool: unexpected argument y.brx"),
    ("d3d8probe", ["extra"], "d3d8probe: unexpected argument extra"),
    ("make-frame-picture", [], "make-frame-picture: OUT.png is missing"),
    ("make-frame-picture", ["-o"], "make-frame-picture: no option -o"),
    ("make-frame-picture", ["a.png", "b.png"], "make-frame-picture: unexpected argument b.png"),
    ("make-debug-font", ["font.ttf"], "make-debug-font: OUT.tga is missing"),
    ("module_writer.py", ["test", "nosuch", "x.it"], "module_writer.py: no test module named nosuch"),
    ("module_writer.py", ["tune", "x.it"], "module_writer.py: no command named tune"),
    ("module_writer.py", ["test", "rows"], "module_writer.py: test needs OUT.it"),
    ("module_writer.py", ["list", "x"], "module_writer.py: unexpected argument x"),
    ("make_song.py", ["tune", "x.mod"], "make_song.py: no command named tune"),
    ("make_song.py", ["intro"], "make_song.py: intro needs OUT.wav"),
    ("pack_data.py", ["x.zip"], "pack_data: FOLDER=PREFIX is missing"),
    ("pack_data.py", ["x.zip", "data"], "pack_data: data is not FOLDER=PREFIX"),
    ("pack_data.py", ["x.zip", "--file"], "pack_data: --file needs SOURCE=NAME"),
    ("make_scenes.py", [], "make_scenes.py: OUT is missing"),
    ("make_scenes.py", ["a", "b"], "make_scenes.py: unexpected argument b"),
    ("make_pictures.py", ["out", "--count", "nan"],
     "make_pictures.py: error: argument --count: 'nan' is not a number from 0 to 1000"),
]

# tool, arguments, what fails: exit 1 with that one line, nothing written
FAILURES = [
    ("make-effect-data", ["module", "nodir/x.mod"], "make-effect-data: cannot write nodir/x.mod: No such file or directory"),
    ("vessa-cat", ["nosuch.txt"], "vessa-cat: cannot open nosuch.txt"),
    ("make-effect-data", ["cards", "nodir"], "make-effect-data: cannot write nodir/card0.tga: No such file or directory"),
    ("make-effect-data", ["scenes", "nodir"], "make-effect-data: cannot write nodir/font.txt: No such file or directory"),
    ("pack_data.py", ["x.zip", "nodir=data"], "pack_data: no folder nodir"),
    ("pack_data.py", ["x.zip", "--file", "nofile=a.txt"], "pack_data: no file nofile"),
    ("make_song.py", ["module", "nodir/x.mod"], "make_song.py: cannot write nodir/x.mod: No such file or directory"),
    ("module_writer.py", ["test", "rows", "nodir/x.it"],
     "module_writer.py: cannot write nodir/x.it: No such file or directory"),
]

# tool, arguments, environment changes (None removes), exit status, a line of
# standard error (None: standard error must be empty)
MESSAGES = [
    ("skelvane-render", ["--times", "1", "--out", "missing"], {}, 1,
     "skelvane-render: cannot write into %s/missing (no such folder, or not writable)"),
    ("d3d8probe", ["extra"], {}, 2, "usage: d3d8probe"),
    # A usage error names the argument and what is wrong with it.
    ("skelvane-render", ["--times", "1", "--step", "0", "--out", "."], {}, 2, "skelvane-render: --step: 0 is not above 0"),
    ("skelvane-render", ["--times", "1", "--step", "-2", "--out", "."], {}, 2,
     "skelvane-render: --step: -2 is not above 0"),
    ("skelvane-render", ["--times", "1", "--step", "1e-9", "--out", "."], {}, 2,
     "skelvane-render: --step: 1e-9 is below 0.001"),
    ("skelvane-render", ["--times", "1", "--step", "inf", "--out", "."], {}, 2,
     "skelvane-render: --step: inf is not a number"),
    ("skelvane-render", ["--times", "1", "--step", "NaN", "--out", "."], {}, 2,
     "skelvane-render: --step: NaN is not a number"),
    ("skelvane-render", ["--times", "1,nan", "--out", "."], {}, 2, "skelvane-render: --times: nan is not a number"),
    ("skelvane-render", ["--times", "-inf", "--out", "."], {}, 2, "skelvane-render: --times: -inf is not a number"),
    ("skelvane-render", ["--times", "4.3e6", "--out", "."], {}, 2, "skelvane-render: --times: 4.3e6 is above 86400"),
    ("skelvane-render", ["--times", "2,-0.5", "--out", "."], {}, 2, "skelvane-render: --times: -0.5 is below 0"),
    # 86400 s in 1 ms steps, and back and forth over a day in 0.1 s steps.
    ("skelvane-render", ["--times", "86400", "--step", "0.001", "--out", "."], {}, 2,
     "skelvane-render: --step: 0.001 draws 86400000 frames, more than 1000000"),
    ("skelvane-render", ["--times", "86400,0,86400", "--step", "0.1", "--out", "."], {}, 2,
     "skelvane-render: --step: 0.1 draws 1728000 frames, more than 1000000"),
    ("skelvane-render", ["--out", ".", "--step"], {}, 2, "skelvane-render: --step: no value given"),
    ("skelvane-render", ["--out", "."], {}, 2, "skelvane-render: --times: no times given"),
    ("skelvane-render", ["--times", "1", "--frames", "2"], {}, 2,
     "skelvane-render: --frames: not an argument of this tool"),
    # Without any display it draws offscreen, with no word about Wayland.
    ("d3d8probe", [], {"DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": None,
                       "SDL_VIDEODRIVER": None}, 0, None),
]

# A range takes its own top: tool, arguments with a number at the top of its range, exit
# status, a line of standard error (None: any). Where a run at the top would be long, an
# argument after the number, or the output, is wrong, and that is what is said. Beside
# each, the number just above it is refused.
TOPS = [
    ("quill-probe", ["show", "1", "--from", "1000"], 0, None),
    ("quill-probe", ["show", "100000", "loud"], 2, "quill-probe: unexpected argument loud"),
    ("quill-probe", ["audio", "24347", "nodir/out.wav"], 1, "quill-probe: cannot write nodir/out.wav"),
    ("quill-probe", ["rows", "song.it", "--seconds", "1e9"], 1, "quill-probe: cannot load a module from song.it"),
    ("quill-probe", ["still", "--times", "100000000", "--out", ".", "--from", "1e8", "--effect", "nosuch"], 2,
     "quill-probe: --effect: no effect named nosuch"),
    ("skelvane-render", ["--times", "86400", "--out", "missing"], 1,
     "skelvane-render: cannot write into %s/missing (no such folder, or not writable)"),
    ("skelvane-render", ["--times", "0", "--step", "86400", "--out", "missing"], 1,
     "skelvane-render: cannot write into %s/missing (no such folder, or not writable)"),
]
USAGE_ERRORS += [
    ("quill-probe", ["show", "100001"], "quill-probe: SECONDS: 100001 is above 100000"),
    ("quill-probe", ["rows", "song.it", "--seconds", "1000000001"],
     "quill-probe: --seconds: 1000000001 is above 1e+09"),
    ("quill-probe", ["still", "--times", "100000000", "--out", ".", "--from", "100000001"],
     "quill-probe: --from: 100000001 is above 1e+08"),
]
MESSAGES += [
    ("skelvane-render", ["--times", "86400.001", "--out", "."], {}, 2,
     "skelvane-render: --times: 86400.001 is above 86400"),
    ("skelvane-render", ["--times", "0", "--step", "86401", "--out", "."], {}, 2,
     "skelvane-render: --step: 86401 is above 86400"),
]

failures = []


def run(name, args, env_changes=None, timeout=300):
    folder = os.path.join(TMP, "tool-folder")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = dict(os.environ)
    for key, value in (env_changes or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    try:
        p = subprocess.run(TOOLS[name] + args, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, "", "(still running after %d s)" % timeout, os.listdir(folder), folder
    left = os.listdir(folder)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), left, folder


for name, args, shows in HELP:
    status, out, err, left, _ = run(name, args)
    if status != 0 or name not in out or shows not in out or left:
        failures.append("%s %r: exit %d, wrote %r\nstdout: %s\nstderr: %s" % (name, args, status, left, out, err))

for name, args in BAD_NUMBERS:
    status, out, err, left, _ = run(name, args)
    if status != 2 or "usage" not in err.lower() or left:
        failures.append("%s %r: exit %d, wrote %r\nstderr: %s" % (name, args, status, left, err))

# A usage error or a failure to write ends at once; an argument taken wrongly could run long.
for name, args, line in USAGE_ERRORS:
    status, out, err, left, _ = run(name, args, timeout=20)
    lines = err.splitlines()
    usage = [l for l in lines if l.startswith("usage:")]
    # The usage may go on over indented lines; nothing else is printed.
    other = [l for l in lines if l != line and not l.startswith("usage:") and not l.startswith("  ")]
    if status != 2 or lines.count(line) != 1 or len(usage) != 1 or other or left:
        failures.append("%s %r: exit %d, wrote %r, wanted %r\nstderr: %s" % (name, args, status, left, line, err))

for name, args, line in FAILURES:
    status, out, err, left, _ = run(name, args, timeout=20)
    if status != 1 or err.splitlines() != [line] or left:
        failures.append("%s %r: exit %d, wrote %r, wanted %r\nstderr: %s" % (name, args, status, left, line, err))

for name, args, env, expected_status, line in MESSAGES:
    status, out, err, left, folder = run(name, args, env)
    lines = err.splitlines()
    if line is None:
        ok = not lines
    else:
        ok = (line % folder if "%s" in line else line) in lines
    if status != expected_status or not ok:
        failures.append("%s %r: exit %d\nstderr: %s" % (name, args, status, err))

for name, args, expected_status, line in TOPS:
    status, out, err, left, folder = run(name, args, timeout=120)
    lines = err.splitlines()
    above = [l for l in lines if " is above " in l]
    if status != expected_status or above or (line is not None and (line % folder if "%s" in line else line) not in lines):
        failures.append("%s %r: exit %d, wanted %d\nstderr: %s" % (name, args, status, expected_status, err))

# skelvane-render ends on TERM and INT while it draws: this run of 800000
# frames would take hours. The signal comes once its first picture is written.
SHOW = os.path.join(BUILT, "..")
for number in (signal.SIGTERM, signal.SIGINT):
    folder = os.path.join(TMP, "tool-signal")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    p = subprocess.Popen([built("skelvane-render"), "--data", SHOW, "--times", "0,80000", "--step", "0.1", "--out",
                          folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = os.path.join(folder, "frame_000_0.000.png")
    for _ in range(3000):
        if os.path.exists(first) or p.poll() is not None:
            break
        time.sleep(0.1)
    p.send_signal(number)
    try:
        status = p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        status = p.wait()
        failures.append("skelvane-render went on drawing after signal %d" % number)
        continue
    if status != -number or not os.path.exists(first):
        failures.append("skelvane-render and signal %d: exit %d, first picture %s" %
                        (number, status, "written" if os.path.exists(first) else "missing"))

for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
