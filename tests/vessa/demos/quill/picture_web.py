#!/usr/bin/env python3
"""A small web of pictures for the picture-grabbing tests, on 127.0.0.1 and a free port.

Prints the port on the first line of standard output, then serves until its life time
or its request budget is spent. Pages:
  /images?q=WORD+...       image-search results for WORD (the query path of the show);
                           start=10 is a second result page, start=20 a third
  /web/                    a folder: a.jpg, b.png, sub/, ../, notes.txt, moved/, a foreign link
  /web/sub/                c.jpg, deeper/, ../  (sent chunked)
  /web/sub/deeper/         d.jpg (only reachable at depth 2, so never scanned)
  /web/moved/              302 to /web/sub/
  /pics/NAME.jpg|png       a small PNG picture (content type by extension), different per NAME
  /silent/...              reads the request, never answers
  /trickle/                a folder of t1.jpg to t8.jpg, whose bodies come a byte every 0.2 s
                           (HEAD answers at once)
  /stats                   "requests=R heads=H trickles=T finished=F" (T: trickled bodies begun,
                           F: trickled bodies sent whole)
  /log                     "METHOD PATH" of every request so far, a line each (not /stats or /log)
Every picture is a PNG, whatever its extension: the show tries PNG before JPEG.
"""
import argparse
import os
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def png_picture(name, width=24, height=16):
    seed = zlib.crc32(name.encode())
    r, g, b = seed & 0xFF, (seed >> 8) & 0xFF, (seed >> 16) & 0xFF
    rows = b""
    for y in range(height):
        rows += b"\x00" + bytes([r ^ (y * 9 & 0xFF), g, b ^ (y * 5 & 0xFF)]) * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def page(links):
    items = "".join(links)
    return ("<html><head><title>pictures</title></head><body>\n%s</body></html>\n" % items).encode()


class Counts:
    lock = threading.Lock()
    requests = 0
    heads = 0
    trickles = 0
    finished = 0
    log = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type, headers=(), chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if chunked:
            out = b""
            for i in range(0, len(body), 37):
                piece = body[i:i + 37]
                out += b"%x\r\n" % len(piece) + piece + b"\r\n"
            self.wfile.write(out + b"0\r\n\r\n")
        else:
            self.wfile.write(body)

    def trickle(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        with Counts.lock:
            Counts.trickles += 1
        for i in range(len(body)):
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
            time.sleep(0.2)
        with Counts.lock:
            Counts.finished += 1

    def search_page(self, query):
        words = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        word = words.get("q", "").split("+")[0]
        start = words.get("start", "0")
        host = "127.0.0.1:%d" % self.server.server_address[1]
        if start == "0":
            links = [
                '<A CLASS="r" HREF="/imgres?imgurl=%s/pics/%s-1.jpg&imgrefurl=x">one</A>\n' % (host, word),
                "<a href='/imgres?imgurl=%s/pics/%s-2.jpg&h=10'>two</a>\n" % (host, word),
                '<a href="/imgres?imgurl=%s/pics/%s-3.gif&h=10">gif</a>\n' % (host, word),
                '<a href="/images?q=%s&imgsafe=on">safe</a>\n' % word,
                '<a href="/images?q=%s&start=10">next</a>\n' % word,
                '<a href="/pics/%s-4.jpg">direct</a>\n' % word,
                '<img src="/imgres?imgurl=%s/pics/%s-5.jpg">\n' % (host, word),
                '<a href="/about">about</a>\n',
            ]
        elif start == "10":
            links = [
                '<a href="/imgres?imgurl=%s/pics/%s-6.jpg&x=1">six</a>\n' % (host, word),
                '<a href="/images?q=%s&start=20">next</a>\n' % word,
                '<a href="/images?q=%s&start=0">back</a>\n' % word,
            ]
        else:
            links = ['<a href="/imgres?imgurl=%s/pics/%s-7.jpg">seven</a>\n' % (host, word)]
        self.send(200, page(links), "text/html; charset=utf-8")

    def handle_request(self):
        path, _, query = self.path.partition("?")
        with Counts.lock:
            Counts.requests += 1
            if self.command == "HEAD":
                Counts.heads += 1
            if path not in ("/stats", "/log"):
                Counts.log.append("%s %s" % (self.command, self.path))
            served = Counts.requests
        if served >= self.server.max_requests:
            threading.Timer(0.5, lambda: os._exit(0)).start()
        if path == "/log":
            with Counts.lock:
                text = "".join(line + "\n" for line in Counts.log)
            self.send(200, text.encode(), "text/plain")
        elif path == "/stats":
            with Counts.lock:
                text = "requests=%d heads=%d trickles=%d finished=%d\n" % (Counts.requests, Counts.heads,
                                                                          Counts.trickles, Counts.finished)
            self.send(200, text.encode(), "text/plain")
        elif path == "/images":
            self.search_page(query)
        elif path == "/web/":
            links = [
                '<a href="a.jpg">a</a> <a href=b.png>b</a>\n',
                '<a href="sub/">sub</a> <a href="../">up</a> <a href="notes.txt">notes</a>\n',
                '<a href="moved/">moved</a> <a href="http://127.0.0.1:1/web/elsewhere.jpg">far</a>\n',
            ]
            self.send(200, page(links), "text/html")
        elif path == "/web/sub/":
            links = ['<a href="c.jpg">c</a> <a href="deeper/">deeper</a> <a href="../">up</a>\n']
            self.send(200, page(links), "text/html", chunked=True)
        elif path == "/web/sub/deeper/":
            self.send(200, page(['<a href="d.jpg">d</a>\n']), "text/html")
        elif path == "/web/moved/":
            self.send(302, b"moved\n", "text/plain", [("Location", "/web/sub/")])
        elif path == "/web/notes.txt":
            self.send(200, b"just text\n", "text/plain")
        elif path.startswith("/web/") and path.endswith((".jpg", ".png")):
            name = path.rsplit("/", 1)[1]
            kind = "image/png" if name.endswith(".png") else "image/jpeg"
            self.send(200, png_picture(name), kind)
        elif path.startswith("/pics/") and path.endswith((".jpg", ".png", ".gif")):
            name = path[len("/pics/"):]
            kind = "image/png" if name.endswith(".png") else "image/jpeg"
            self.send(200, png_picture(name), kind)
        elif path == "/trickle/":
            self.send(200, page(['<a href="t%d.jpg">t%d</a>\n' % (i, i) for i in range(1, 9)]), "text/html")
        elif path.startswith("/trickle/") and path.endswith(".jpg"):
            self.trickle(png_picture(path.rsplit("/", 1)[1]))
        elif path.startswith("/silent/"):
            time.sleep(self.server.lifetime)
            self.close_connection = True
        else:
            self.send(404, b"not here\n", "text/plain")

    def do_GET(self):
        try:
            self.handle_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_HEAD = do_GET


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--max-requests", type=int, default=5000)
    parser.add_argument("--write-picture", help="write the picture served for NAME to standard output")
    args = parser.parse_args()
    if args.write_picture:
        sys.stdout.buffer.write(png_picture(args.write_picture))
        return
    server = Server(("127.0.0.1", 0), Handler)
    server.lifetime = args.lifetime
    server.max_requests = args.max_requests
    print(server.server_address[1], flush=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
