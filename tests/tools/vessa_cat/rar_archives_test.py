#!/usr/bin/env python3
"""vessa-cat on RAR archives written by tools/mkrar, checked against unar.

Every member of every archive must come out of "rar://ARCHIVE#MEMBER" exactly as
unar extracts it (and as the file that went in). Broken copies of the archives
must make vessa-cat exit 1 with nothing on standard output, in bounded time and
without a sanitizer report.
"""

import concurrent.futures
import math
import os
import random
import struct
import subprocess
import sys
import zlib

BUILD = os.environ["BUILD_DIR"]
SOURCE = os.environ["SOURCE_DIR"]
TMP = os.environ["TEST_TMPDIR"]
CAT = os.path.join(BUILD, "tools", "vessa-cat")
MKRAR = os.path.join(SOURCE, "tools", "mkrar", "mkrar")
TIMEOUT = 60

failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def path(name):
    return os.path.join(TMP, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def sanitizer_report(stderr):
    return any(s in stderr for s in (b"AddressSanitizer", b"LeakSanitizer", b"runtime error:"))


def cat(*urls):
    result = subprocess.run([CAT] + list(urls), capture_output=True, timeout=TIMEOUT)
    check(not sanitizer_report(result.stderr), "sanitizer report for %s: %s" % (urls, result.stderr[-2000:]))
    return result


stats = {}


# mkrar with its solid members left to end anywhere in their last byte: the next member's
# data still starts on its first bit.
UNALIGNED = """
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("mkrar", sys.argv[1])
mkrar = importlib.util.module_from_spec(importlib.util.spec_from_loader("mkrar", loader))
loader.exec_module(mkrar)
mkrar.Chain.align_codes = lambda self, block, prefix_bits: False
sys.exit(mkrar.main(sys.argv[2:]))
"""


def mkrar(archive, *args, unaligned=False):
    """Writes the archive; its per-member symbol class counts go to stats[archive]."""
    tool = [sys.executable, "-c", UNALIGNED, MKRAR] if unaligned else [sys.executable, MKRAR]
    command = tool + ["--stats", path(archive)] + list(args)
    result = subprocess.run(command, capture_output=True, timeout=600)
    if result.returncode != 0:
        sys.exit("mkrar failed: %s\n%s" % (" ".join(command), result.stderr.decode(errors="replace")))
    totals = {}
    for line in result.stderr.decode().splitlines():
        for field in line.split()[2:]:
            key, _, value = field.partition("=")
            if value.isdigit():
                totals[key] = totals.get(key, 0) + int(value)
    totals["unaligned"] = result.stderr.decode().count(" aligned=0")
    stats[archive] = totals
    return path(archive)


def members_of(archive):
    result = subprocess.run(["lsar", archive], capture_output=True, check=True)
    return result.stdout.decode().splitlines()[1:]


def unar_member(archive, index):
    result = subprocess.run(["unar", "-q", "-o", "-", "-i", archive, str(index)],
                            capture_output=True, timeout=TIMEOUT, check=True)
    return result.stdout


# ---- inputs ----

rng = random.Random(20261215)
words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(1, 9)))
         for _ in range(400)]


def text(n):
    out = []
    size = 0
    while size < n:
        w = rng.choice(words) + rng.choice(" " * 12 + ",.\n")
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]


def noise(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def runs():
    # Overlapping copies (distance below the length), repeats of the last match and of
    # older distances, and the short-distance symbols.
    parts = [b"a" * 3000, b"ab" * 700, b"abc" * 500]
    for i in range(2000):
        parts.append(bytes([i & 255, (i * 7) & 255]) + b"xyz"[: i % 4] + bytes([i & 255, (i * 7) & 255]))
    block = noise(300)
    for i in range(40):
        parts.append(block[i:i + 40] + noise(5) + block[i:i + 40])
    return b"".join(parts)


def far():
    # Matches whose distances pass 0x2000 and 0x40000 (and near the window's end).
    base = noise(300000)
    return base + base[20000:24000] + noise(100) + base[1000:5000] + noise(70000) + base[40000:44000] \
        + base[:3000] + base[299000:300000]


def long_matches():
    # Four window laps of long matches: whenever one crosses the flushed position unnoticed, bytes
    # of the lap before are lost.
    r = random.Random(11)
    base = bytes(r.getrandbits(8) for _ in range(4000))
    out = bytearray(base)
    while len(out) < 4 << 20:
        start = r.randrange(3000)
        out += base[start:start + r.randint(200, 258)]
        out.append(r.getrandbits(8))
    return bytes(out)


def audio(channels, frames):
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = 128 + 90 * math.sin(i * 0.013 * (c + 1)) + 20 * math.sin(i * 0.11) + rng.randint(-2, 2)
            out.append(int(v) & 255)
    return bytes(out)


inputs = {
    "text.txt": text(60000),
    "runs.bin": runs(),
    "far.bin": far(),
    "noise.bin": noise(30000),
    "empty": b"",
    "tiny": b"q",
    "dir/sub/Name.TXT": text(5000),
}
for name, data in inputs.items():
    write(name.replace("/", "_"), data)


def member_arg(name):
    return "%s=%s" % (name, path(name.replace("/", "_")))


for channels in (1, 2, 3, 4):
    inputs["audio%d.raw" % channels] = audio(channels, 40000)
    write("audio%d.raw" % channels, inputs["audio%d.raw" % channels])
# The second channel swings 2.9 times as wide as the first: its predictor weight for the
# other channel's delta climbs to its upper limit.
wide = bytearray()
for i in range(40000):
    first = int(128 + 40 * math.sin(i * 0.1))
    wide += bytes([first & 255, int(128 + 2.9 * (first - 128)) & 255])
inputs["wide.raw"] = bytes(wide)
write("wide.raw", inputs["wide.raw"])
inputs["large.txt"] = text(1 << 20) * 2 + noise(20000) + text(1 << 20)
write("large.txt", inputs["large.txt"])
inputs["long.bin"] = long_matches()
write("long.bin", inputs["long.bin"])
part = {}
for i in range(5):
    part[i] = text(20000 + i * 3000)
    inputs["part%d" % i] = part[i]
    write("part%d" % i, part[i])

archives = {
    "stored.rar": ["--method", "store", member_arg("text.txt"), member_arg("noise.bin"), member_arg("empty"),
                   member_arg("dir/sub/Name.TXT")],
    "normal.rar": [member_arg("text.txt"), member_arg("runs.bin"), member_arg("far.bin"), member_arg("noise.bin"), member_arg("empty"),
                   member_arg("tiny"), member_arg("dir/sub/Name.TXT")],
    "tables.rar": ["--table-every", "4096", member_arg("text.txt"), member_arg("far.bin"), "--level", "1",
                   member_arg("runs.bin"), "--level", "5", "--table-every", "0", member_arg("noise.bin")],
    # Window laps are the point here, not the match search: the quickest level does.
    "large.rar": ["--level", "1", member_arg("large.txt"), member_arg("long.bin")],
    # unar counts a stored member's bytes into the solid window, the format does not: stored
    # members only close a solid chain here.
    "solid.rar": ["--solid", member_arg("part0"), member_arg("part1"), "--method", "audio:2", member_arg("audio2.raw"),
                  "--method", "normal", member_arg("part2"), member_arg("empty"), member_arg("part4"), member_arg("text.txt"),
                  "--method", "audio:3", member_arg("audio3.raw"), "--method", "normal", member_arg("runs.bin"),
                  "--method", "store", member_arg("part3")],
}
for channels in (1, 2, 3, 4):
    archives["audio%d.rar" % channels] = ["--method", "audio:%d" % channels, member_arg("audio%d.raw" % channels),
                                          member_arg("text.txt")]

archives["wide.rar"] = ["--method", "audio:2", member_arg("wide.raw")]

# Three writers at a time: the large archive alone takes as long as all the others.
with concurrent.futures.ThreadPoolExecutor(3) as pool:
    jobs = {archive: pool.submit(mkrar, archive, *args) for archive, args in archives.items()}
    jobs["unaligned.rar"] = pool.submit(mkrar, "unaligned.rar", "--solid", member_arg("part0"), member_arg("part1"),
                                        "--method", "audio:2", member_arg("audio2.raw"), "--method", "normal",
                                        member_arg("part2"), member_arg("text.txt"), unaligned=True)
    built = {archive: job.result() for archive, job in jobs.items()}
check(stats["unaligned.rar"]["unaligned"] > 0, "solid members that end inside a byte: %r" % stats["unaligned.rar"])

# The fixtures cover every symbol class, table changes inside members and the audio mode.
lz = {k: stats["normal.rar"].get(k, 0) + stats["tables.rar"].get(k, 0) + stats["solid.rar"].get(k, 0)
      for k in ("literal", "last", "ring", "short", "long")}
check(all(lz.values()), "every LZ symbol class is written: %r" % lz)
check(stats["tables.rar"].get("tables", 0) > 10, "tables change inside members: %r" % stats["tables.rar"])
for channels in (1, 2, 3, 4):
    check(stats["audio%d.rar" % channels].get("audio", 0) > 0, "audio mode with %d channels" % channels)

# ---- every member against unar and against its input ----

for archive, archive_path in built.items():
    names = members_of(archive_path)
    for index, name in enumerate(names):
        expected = unar_member(archive_path, index)
        check(expected == inputs[name.replace("\\", "/")], "unar extracts %s from %s" % (name, archive))
        result = cat("rar://%s#%s" % (archive_path, name))
        check(result.returncode == 0 and result.stdout == expected,
              "vessa-cat %s#%s: exit %d, %d bytes, %d expected"
              % (archive, name, result.returncode, len(result.stdout), len(expected)))

# Names match across case and "/" against "\".
for variant in ("dir/sub/Name.TXT", "DIR\\SUB\\NAME.txt", "Dir/Sub\\name.txt"):
    result = cat("rar://%s#%s" % (built["normal.rar"], variant))
    check(result.returncode == 0 and result.stdout == inputs["dir/sub/Name.TXT"], "name variant " + variant)
result = cat("rar://%s#%s" % (built["normal.rar"], "absent.txt"))
check(result.returncode == 1 and result.stdout == b"", "an absent member fails")
# Several URLs are copied in order; one that cannot be opened means no output at all.
result = cat("rar://%s#tiny" % built["normal.rar"], "rar://%s#text.txt" % built["stored.rar"])
check(result.returncode == 0 and result.stdout == inputs["tiny"] + inputs["text.txt"], "two URLs in order")
result = cat("rar://%s#tiny" % built["normal.rar"], "rar://%s#absent" % built["normal.rar"])
check(result.returncode == 1 and result.stdout == b"", "a second URL that fails")

# ---- broken archives ----


def blocks(data):
    """(start, type, flags, header size, packed size, name) of each block after the main header."""
    out = []
    at = 7 + struct.unpack_from("<H", data, 12)[0]
    while at + 7 <= len(data):
        _, kind, flags, size = struct.unpack_from("<HBHH", data, at)
        packed = struct.unpack_from("<I", data, at + 7)[0] if flags & 0x8000 else 0
        name = b""
        if kind == 0x74:
            name_size = struct.unpack_from("<H", data, at + 26)[0]
            name = data[at + 32:at + 32 + name_size]
        out.append((at, kind, flags, size, packed, name))
        at += size + packed
    return out


def refused(what, data, member):
    archive = write("broken.rar", data)
    result = cat("rar://%s#%s" % (archive, member))
    check(result.returncode == 1 and result.stdout == b"",
          "%s: exit %d with %d bytes" % (what, result.returncode, len(result.stdout)))


def survives(what, data, member, original):
    """Hostile data: either refused cleanly or, by chance, the right bytes."""
    archive = write("hostile.rar", data)
    result = cat("rar://%s#%s" % (archive, member))
    ok = (result.returncode == 1 and result.stdout == b"") or (result.returncode == 0 and result.stdout == original)
    check(ok, "%s: exit %d with %d bytes" % (what, result.returncode, len(result.stdout)))


normal = open(built["normal.rar"], "rb").read()
file_blocks = [b for b in blocks(normal) if b[1] == 0x74]
first, last = file_blocks[0], file_blocks[-1]
first_name, last_name = first[5].decode(), last[5].decode().replace("\\", "/")


def patched(data, offset, value, fmt):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


refused("changed CRC", patched(normal, first[0] + 16, struct.unpack_from("<I", normal, first[0] + 16)[0] ^ 4,
                               "<I"), first_name)
refused("RE~^ mark", b"RE~^" + normal[4:], first_name)
refused("unknown mark", normal[:2] + b"X" + normal[3:], first_name)
refused("header size below 7", patched(normal, first[0] + 5, 6, "<H"), last_name)
refused("header size 0", patched(normal, first[0] + 5, 0, "<H"), last_name)
# A packed size that, in 32 bits, would bring the next block back before this one.
refused("next block pointing back", patched(normal, first[0] + 7, (1 << 32) - first[3] - 1, "<I"), last_name)
refused("next block pointing at itself", patched(normal, first[0] + 7, (1 << 32) - first[3], "<I"), last_name)
refused("unpack version 29", open(mkrar("v29.rar", "--unpack-version", "29", member_arg("dir/sub/Name.TXT")),
                                   "rb").read(), "dir/sub/Name.TXT")
refused("unpack version 12", open(mkrar("v12.rar", "--unpack-version", "12", member_arg("dir/sub/Name.TXT")),
                                   "rb").read(), "dir/sub/Name.TXT")

# Truncation at every section: mark, main header, each block's header, name and data.
cuts = {0, 3, 7, 12, 19, 20}
for start, kind, flags, size, packed, name in blocks(normal):
    for offset in (1, 6, 7, 16, 31, 32, 33, size - 1, size, size + 1, size + packed // 2, size + packed - 1):
        if 0 <= start + offset < len(normal):
            cuts.add(start + offset)
for cut in sorted(cuts):
    refused("cut at %d" % cut, normal[:cut], last_name)
    if cut < first[0] + first[3] + first[4]:
        refused("cut at %d (first member)" % cut, normal[:cut], first_name)

# Hostile compressed data in the members that are compressed.
hostile_rng = random.Random(7)
for start, kind, flags, size, packed, name in file_blocks:
    method = normal[start + 25]
    member = name.decode().replace("\\", "/")
    if method == 0x30 or packed == 0:
        continue
    data_start = start + size
    original = inputs[member]
    for trial in range(6):
        data = bytearray(normal)
        for _ in range(1 + trial * 3):
            at = data_start + hostile_rng.randrange(min(packed, 64 if trial % 2 else packed))
            data[at] ^= 1 << hostile_rng.randrange(8)
        survives("flipped bits in %s (%d)" % (member, trial), bytes(data), member, original)
    for fill in (b"\x00", b"\xff", None):
        data = bytearray(normal)
        body = noise(packed) if fill is None else fill * packed
        data[data_start:data_start + packed] = body
        survives("replaced data in %s (%r)" % (member, fill), bytes(data), member, original)

print("%d checks, %d failures" % (checks, len(failures)))
sys.exit(1 if failures else 0)
