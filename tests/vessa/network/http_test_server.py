#!/usr/bin/env python3
"""HTTP/1.1 server for the network tests, on 127.0.0.1 and a free port.

Prints the port on the first line of standard output, then serves until its life time
or its request budget is spent. Endpoints:
  /length/N          N bytes with Content-Length        /chunked/N   N bytes, chunked
  /close/N           N bytes ended by closing (no length, no "Connection: close")
  /close-header/N    the same with "Connection: close"
  /redirect/K        302 chain of K relative Locations, then "done\\n"
  /aredirect/K       the same with absolute Locations
  /sredirect         302 to the absolute "HTTPS://127.0.0.1:PORT/length/8"
  /missing           404                                  /empty      200, Content-Length: 0
  /empty-redirect    302 with Content-Length: 0 to /length/10
  /no-location       302 without Location                 /host       the Host header as body
  /lowercase         a header written "content-type"      /silent     reads the request, never answers
  /lowercase-chunked "transfer-encoding: Chunked", "content-type": chunks of N bytes in all
  /early-close       announces 1000 bytes, sends 10, closes
  /drip/length/N, /drip/chunked/N   the whole response one byte at a time
  /delay/N           N bytes with Content-Length, after 0.3 s
  /slow              5 bytes, one a second                /stall      a byte a second, never done
  /huge-chunk        a chunk size beyond any bound        /stats      "connections=C requests=R"
  /peak              "peak=P": the most requests being answered at once
  /reset             zeroes the counts (none of the three counts itself)
"""
import argparse
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def body_of(n):
    pattern = bytes((i * 7 + 13) % 251 for i in range(251))
    whole, rest = divmod(n, len(pattern))
    return pattern * whole + pattern[:rest]


class Counts:
    lock = threading.Lock()
    connections = set()
    requests = 0
    answering = 0
    peak = 0
    served = 0
    next_id = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; Nagle would hold the body for an ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with Counts.lock:
            Counts.next_id += 1
            self.connection_id = Counts.next_id

    def count(self):
        path = self.path
        self.answering = False
        with Counts.lock:
            Counts.served += 1
            if path not in ("/stats", "/reset", "/peak"):
                Counts.connections.add(self.connection_id)
                Counts.requests += 1
                Counts.answering += 1
                Counts.peak = max(Counts.peak, Counts.answering)
                self.answering = True
            served = Counts.served
        if served >= self.server.max_requests:
            threading.Timer(0.5, lambda: os._exit(0)).start()

    def answered(self):
        # Before the last bytes go out: a client that has the whole answer sees it counted.
        with Counts.lock:
            if self.answering:
                Counts.answering -= 1
                self.answering = False

    def plain(self, status, body, headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        if self.command == "HEAD" or not body:
            self.answered()
        self.end_headers()
        if self.command != "HEAD" and body:
            self.answered()
            self.wfile.write(body)

    def number(self, parts, index, default=0):
        try:
            return int(parts[index])
        except (IndexError, ValueError):
            return default

    def chunked(self, body):
        sizes = [0x1a, 5, 1, 4096, 3]
        out = bytearray()
        i = k = 0
        while i < len(body):
            size = sizes[k % len(sizes)]
            k += 1
            piece = body[i:i + size]
            i += len(piece)
            out += b"%x\r\n" % len(piece) + piece + b"\r\n"
        out += b"0\r\n\r\n"
        return bytes(out)

    def raw(self, data, delay=0.0):
        if delay:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                time.sleep(delay)
        else:
            self.wfile.write(data)

    def handle_request(self):
        self.count()
        parts = self.path.split("?")[0].strip("/").split("/")
        kind = parts[0]
        head = self.command == "HEAD"
        if kind == "stats":
            with Counts.lock:
                text = "connections=%d requests=%d\n" % (len(Counts.connections), Counts.requests)
            self.plain(200, text.encode(), [("Content-Type", "text/plain")])
        elif kind == "reset":
            with Counts.lock:
                Counts.connections = set()
                Counts.requests = 0
                Counts.peak = Counts.answering
            self.plain(200, b"ok\n")
        elif kind == "peak":
            with Counts.lock:
                text = "peak=%d\n" % Counts.peak
            self.plain(200, text.encode(), [("Content-Type", "text/plain")])
        elif kind == "length":
            self.plain(200, body_of(self.number(parts, 1)), [("Content-Type", "application/octet-stream")])
        elif kind == "delay":
            time.sleep(0.3)
            self.plain(200, body_of(self.number(parts, 1)), [("Content-Type", "application/octet-stream")])
        elif kind == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if not head:
                self.wfile.write(self.chunked(body_of(self.number(parts, 1))))
        elif kind in ("close", "close-header"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            if kind == "close-header":
                self.send_header("Connection", "close")
            self.end_headers()
            if not head:
                self.wfile.write(body_of(self.number(parts, 1)))
            self.close_connection = True
        elif kind in ("redirect", "aredirect"):
            left = self.number(parts, 1)
            if left <= 0:
                self.plain(200, b"done\n", [("Content-Type", "text/plain")])
            else:
                target = "/%s/%d" % (kind, left - 1)
                if kind == "aredirect":
                    target = "http://127.0.0.1:%d%s" % (self.server.server_address[1], target)
                self.plain(302, b"moved\n", [("Location", target)])
        elif kind == "sredirect":
            target = "HTTPS://127.0.0.1:%d/length/8" % self.server.server_address[1]
            self.plain(302, b"moved\n", [("Location", target)])
        elif kind == "missing":
            self.plain(404, b"not here\n", [("Content-Type", "text/plain")])
        elif kind == "empty":
            self.plain(200, b"")
        elif kind == "empty-redirect":
            self.plain(302, b"", [("Location", "/length/10")])
        elif kind == "no-location":
            self.plain(302, b"nowhere\n")
        elif kind == "host":
            self.plain(200, (self.headers.get("Host", "") + "\n").encode())
        elif kind == "lowercase":
            self.send_response(200)
            self.send_header("content-type", "text/plain")
            self.send_header("Content-Length", "3")
            self.end_headers()
            if not head:
                self.wfile.write(b"low")
        elif kind == "lowercase-chunked":
            self.send_response(200)
            self.send_header("content-type", "text/plain")
            self.send_header("transfer-encoding", "Chunked")
            self.end_headers()
            if not head:
                self.wfile.write(self.chunked(body_of(self.number(parts, 1))))
        elif kind == "silent":
            time.sleep(self.server.lifetime)
            self.close_connection = True
        elif kind == "early-close":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(body_of(10))
            self.close_connection = True
        elif kind == "drip":
            body = body_of(self.number(parts, 2, 300))
            head_text = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
            if len(parts) > 1 and parts[1] == "chunked":
                data = head_text + b"Transfer-Encoding: chunked\r\n\r\n" + self.chunked(body)
            else:
                data = head_text + b"Content-Length: %d\r\n\r\n" % len(body) + body
            self.raw(data, 0.0005)
        elif kind == "slow":
            self.send_response(200)
            self.send_header("Content-Length", "5")
            self.end_headers()
            for ch in b"slow\n":
                time.sleep(1.0)
                self.wfile.write(bytes([ch]))
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(int(self.server.lifetime)):
                time.sleep(1.0)
                self.wfile.write(b"x")
            self.close_connection = True
        elif kind == "huge-chunk":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"fffffffffffffffff\r\nabc")
        else:
            self.plain(404, b"unknown\n")

    def do_GET(self):
        try:
            self.handle_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            self.answered()

    do_HEAD = do_GET


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--max-requests", type=int, default=5000)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.lifetime = args.lifetime
    server.max_requests = args.max_requests
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
