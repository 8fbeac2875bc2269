#!/usr/bin/env python3
"""Packs data folders into a zip archive with an entry for every folder.

    pack_data.py OUT FOLDER=PREFIX... [--file SOURCE=NAME]...

Every file below FOLDER goes in as PREFIX/its path; --file adds one file
under NAME. Names must be lower case: the engine looks every path up in
lower case. Entries are sorted and dated 1980-01-01, so the same input
gives the same archive.
"""
import os
import sys
import zipfile

DATE = (1980, 1, 1, 0, 0, 0)


USAGE = "usage: pack_data.py OUT FOLDER=PREFIX... [--file SOURCE=NAME]...\n"


def fail(message):
    sys.stderr.write("pack_data: %s\n" % message)
    sys.exit(1)


def usage_error(message):
    sys.stderr.write("pack_data: %s\n%s" % (message, USAGE))
    sys.exit(2)


def main(argv):
    if argv in (["--help"], ["-h"]):
        sys.stdout.write(__doc__)
        return
    if len(argv) < 2:
        usage_error("OUT and FOLDER=PREFIX are missing" if not argv else "FOLDER=PREFIX is missing")
    out = argv[0]
    files = {}
    args = argv[1:]
    i = 0
    while i < len(args):
        single = args[i] == "--file"
        if single:
            i += 1
            if i == len(args):
                usage_error("--file needs SOURCE=NAME")
        source, sep, name = args[i].rpartition("=")
        if not sep:
            usage_error("%s is not %s" % (args[i], "SOURCE=NAME" if single else "FOLDER=PREFIX"))
        name = name.strip("/")
        if single:
            if not os.path.isfile(source):
                fail("no file %s" % source)
            files[name] = source
        else:
            if not os.path.isdir(source):
                fail("no folder %s" % source)
            for root, dirs, names in os.walk(source):
                dirs.sort()
                for n in sorted(names):
                    path = os.path.join(root, n)
                    rel = os.path.relpath(path, source).replace(os.sep, "/")
                    files[(name + "/" + rel) if name else rel] = path
        i += 1
    for name in files:
        if name != name.lower():
            fail("names must be lower case: %s" % name)
    folders = set()
    for name in files:
        parts = name.split("/")[:-1]
        for k in range(1, len(parts) + 1):
            folders.add("/".join(parts[:k]) + "/")
    entries = sorted(list(folders) + list(files))
    tmp = out + ".tmp"
    try:
        archive = zipfile.ZipFile(tmp, "w")
    except OSError as e:
        fail("cannot write %s: %s" % (out, e.strerror))
    with archive:
        for entry in entries:
            if entry in folders:
                info = zipfile.ZipInfo(entry, DATE)
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info = zipfile.ZipInfo(entry, DATE)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                with open(files[entry], "rb") as f:
                    archive.writestr(info, f.read())
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv[1:])
