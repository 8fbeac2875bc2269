#!/usr/bin/env python3
"""vessa-cat against curl on every endpoint of the loopback test server.

Usage: curl_compare_test.py VESSA_CAT. Endpoints that succeed must give curl's bytes exactly;
the failing ones must make vessa-cat exit 1 with nothing on standard output.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SUCCEED = [
    "/length/0", "/length/1", "/length/5", "/length/70000", "/length/2000000",
    "/chunked/31", "/chunked/100000", "/close/5000", "/close-header/5000",
    "/redirect/1", "/redirect/2", "/redirect/3", "/redirect/4",
    "/aredirect/1", "/aredirect/4", "/empty", "/empty-redirect", "/host", "/lowercase", "/lowercase-chunked/5000",
    "/drip/length/300", "/drip/chunked/300",
]
FAIL = ["/redirect/5", "/aredirect/5", "/missing", "/no-location", "/early-close", "/huge-chunk"]


def main():
    vessa_cat = sys.argv[1]
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "http_test_server.py"), "--lifetime", "200"],
                              stdout=subprocess.PIPE)
    failures = 0
    try:
        port = int(server.stdout.readline())
        base = "http://127.0.0.1:%d" % port
        for path in SUCCEED + FAIL:
            mine = subprocess.run([vessa_cat, base + path], capture_output=True, timeout=60)
            if path in FAIL:
                if mine.returncode != 1 or mine.stdout:
                    print("FAIL %s: vessa-cat exit %d with %d bytes, expected exit 1 and none"
                          % (path, mine.returncode, len(mine.stdout)))
                    failures += 1
                continue
            theirs = subprocess.run(["curl", "-sL", base + path], capture_output=True, timeout=60)
            if theirs.returncode != 0:
                print("FAIL %s: curl exit %d" % (path, theirs.returncode))
                failures += 1
            elif mine.returncode != 0 or mine.stdout != theirs.stdout:
                print("FAIL %s: vessa-cat exit %d, %d bytes; curl %d bytes; stderr: %s"
                      % (path, mine.returncode, len(mine.stdout), len(theirs.stdout), mine.stderr[:300]))
                failures += 1
            else:
                print("ok   %s (%d bytes)" % (path, len(mine.stdout)))
    finally:
        server.kill()
        server.wait()
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
