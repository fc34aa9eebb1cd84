#!/usr/bin/python3
"""Raw-socket HTTP client of the web server's end-to-end test: pipelining,
"100 Continue", HEAD, half-close, the framing and size refusals, and a slow
head that gets 408 while another client is served.

Usage: http_peer.py PORT WEB_FOLDER; prints "ok" or exits non-zero naming the
case that failed."""
import os
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
WEB = sys.argv[2]
WAIT = 30  # seconds a read may block before the case counts as failed


def fail(text):
    sys.exit("FAIL: " + text)


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), WAIT)
    s.settimeout(WAIT)
    return s


class reader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def line(self):
        while b"\r\n" not in self.buf:
            if not self.fill():
                return None
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def exactly(self, n):
        while len(self.buf) < n:
            if not self.fill():
                fail("connection closed inside a body")
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    # One reply: (status, headers by lower-case name, body); None at the end
    # of the connection.
    def reply(self, head_only=False):
        status_line = self.line()
        if status_line is None:
            return None
        parts = status_line.split(b" ", 2)
        if len(parts) < 2 or not parts[0].startswith(b"HTTP/1."):
            fail("not a status line: %r" % status_line)
        status = int(parts[1])
        headers = {}
        while True:
            line = self.line()
            if line is None:
                fail("connection closed inside a head")
            if line == b"":
                break
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode()] = value.strip().decode()
        body = b""
        if not head_only and status >= 200 and status not in (204, 304):
            body = self.exactly(int(headers.get("content-length", "0")))
        return status, headers, body

    def closed(self):
        # True when the peer closes with nothing more to read.
        try:
            while True:
                if not self.fill():
                    return len(self.buf) == 0
        except ConnectionResetError:
            return len(self.buf) == 0
        except socket.timeout:
            return False


def web_file(name):
    with open(os.path.join(WEB, name), "rb") as f:
        return f.read()


def get(path, extra=b""):
    return b"GET /" + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + b"\r\n"


def pipelined():
    names = [b"robots.txt", b"css/pbx.css", b"img/logo.svg", b"welcome.htm"]
    s = connect()
    s.sendall(b"".join(get(n) for n in names))
    r = reader(s)
    for n in names:
        status, _, body = r.reply()
        if status != 200 or body != web_file(n.decode()):
            fail("pipelined reply for %s: %d, %d bytes" % (n, status, len(body)))
    s.close()


def head_then_get():
    s = connect()
    s.sendall(b"HEAD /css/pbx.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get(b"robots.txt"))
    r = reader(s)
    status, headers, _ = r.reply(head_only=True)
    if status != 200 or headers.get("content-length") != str(len(web_file("css/pbx.css"))):
        fail("HEAD reply: %d %r" % (status, headers))
    status, _, body = r.reply()
    if status != 200 or body != web_file("robots.txt"):
        fail("the reply after a HEAD: %d, %r" % (status, body[:40]))
    s.close()


def expect_continue():
    s = connect()
    body = b"a=1&b=22&c=3"
    s.sendall(b"POST /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body))
    r = reader(s)
    status, _, _ = r.reply()
    if status != 100:
        fail("no 100 Continue before the body: %d" % status)
    s.sendall(body)
    status, _, got = r.reply()
    if status != 200 or got != web_file("robots.txt"):
        fail("reply after 100 Continue: %d" % status)
    s.close()


def half_close():
    s = connect()
    s.sendall(get(b"robots.txt") + get(b"img/logo.svg"))
    s.shutdown(socket.SHUT_WR)
    r = reader(s)
    for n in (b"robots.txt", b"img/logo.svg"):
        got = r.reply()
        if got is None or got[0] != 200 or got[2] != web_file(n.decode()):
            fail("half-closed connection lost its reply for %s" % n)
    if not r.closed():
        fail("half-closed connection stays open after its replies")
    s.close()


# Each request is refused with the status, and the connection closes after it.
REFUSED = [
    ("length not digits", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n"),
    ("length signed", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\nhello"),
    ("length overflows", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
    ("two lengths", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"),
    ("transfer coding", 411, b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("NUL in a header", 400, b"GET / HTTP/1.1\r\nHost: a\x00b\r\n\r\n"),
    ("control byte in the request line", 400, b"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("no version", 400, b"GET /robots.txt\r\nHost: a\r\n\r\n"),
    ("other version", 400, b"GET /robots.txt FOO/1.1\r\nHost: a\r\n\r\n"),
    ("head over 64 KiB", 431, b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"x" * 70000 + b"\r\n\r\n"),
    ("head over 64 KiB unfinished", 431, b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"x" * 70000),
    ("101 header lines", 431, b"GET / HTTP/1.1\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(101)) + b"\r\n"),
    ("body over the limit", 413,
     b"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 99999999999\r\n\r\n"),
    ("blank before the colon", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 5\r\n\r\nhello"),
    ("tab before the colon", 400, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length\t: 5\r\n\r\nhello"),
    ("HTTP/1.1 without Host", 400, b"GET /robots.txt HTTP/1.1\r\n\r\n"),
    ("two Host lines", 400, b"GET /robots.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
    ("an anonymous body past what any page takes", 413,
     b"POST /rest/system/login HTTP/1.1\r\nHost: a\r\nContent-Length: 10485760\r\n\r\n"),
]


def refused():
    for name, want, request in REFUSED:
        s = connect()
        try:
            s.sendall(request)
        except OSError:
            pass  # closed while sending the rest: the reply is still there to read
        r = reader(s)
        got = r.reply()
        if got is None:
            fail("%s: closed without a reply" % name)
        if got[0] != want:
            fail("%s: status %d, not %d" % (name, got[0], want))
        if not r.closed():
            fail("%s: connection stays open after the %d" % (name, want))
        s.close()


def unknown_protocol():
    s = connect()
    s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
    if not reader(s).closed():
        fail("input of no protocol got an answer or stays open")
    s.close()


def slow_head():
    s = connect()
    s.sendall(b"GET /robots.txt HTTP/1.1\r\n")
    outcome = {}

    def trickle():
        # A header byte a second: each one re-arms the idle timer, none
        # completes the head.
        try:
            for _ in range(60):
                s.sendall(b"X")
                time.sleep(1)
        except OSError:
            pass

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    # Another client is served meanwhile.
    time.sleep(2)
    c = connect()
    c.sendall(get(b"robots.txt"))
    got = reader(c).reply()
    if got is None or got[0] != 200:
        fail("a client was not served while a slow head was pending")
    c.close()
    r = reader(s)
    got = r.reply()
    if got is None or got[0] != 408:
        fail("a slow head got %r, not 408" % (got and got[0]))
    if not r.closed():
        fail("the connection of a slow head stays open after 408")
    s.close()


for case in (pipelined, head_then_get, expect_continue, half_close, refused, unknown_protocol, slow_head):
    case()
print("ok")
