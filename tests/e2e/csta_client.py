"""A CTI client stand-in for the end-to-end tests, written from ECMA-323 and
ECMA-354: each message is one frame (two zero bytes, the big-endian length
of the whole frame, a four-character invoke id, the XML), over TCP or TLS.
It knows only the services the tests use and checks that every reply carries
its request's invoke id; frames are kept in the order they arrived."""
import re
import socket
import ssl
import struct
import time

APPL = "http://www.ecma-international.org/standards/ecma-354/appl_session"
ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"


class Client:
    def __init__(self, port, source="127.0.0.1", tls=False):
        s = socket.create_connection(("127.0.0.1", port), timeout=15, source_address=(source, 0))
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            s = ctx.wrap_socket(s)
        self.sock = s
        self.buf = b""
        self.frames = []      # every frame read: (invoke id, body text)
        self.next_invoke = 1

    def send(self, invoke, body):
        data = body.encode()
        self.sock.sendall(struct.pack(">HH", 0, len(data) + 8) + invoke.encode() + data)

    def read_frame(self, timeout=15):
        self.sock.settimeout(timeout)
        while True:
            if len(self.buf) >= 8:
                zero, length = struct.unpack(">HH", self.buf[:4])
                assert zero == 0 and length >= 8, self.buf[:8]
                if len(self.buf) >= length:
                    frame, self.buf = self.buf[:length], self.buf[length:]
                    item = (frame[4:8].decode(), frame[8:].decode())
                    self.frames.append(item)
                    return item
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the connection ended")
            self.buf += chunk

    def request(self, name, inner, ns=ED4):
        """The request's reply body; events read before it are a fault."""
        invoke = "%04d" % self.next_invoke
        self.next_invoke += 1
        self.send(invoke, '<?xml version="1.0" encoding="UTF-8"?><%s xmlns="%s">%s</%s>' % (name, ns, inner, name))
        got, body = self.read_frame()
        assert got == invoke, "reply to %s carries invoke id %r, not %r: %s" % (name, got, invoke, body)
        return body

    def login(self, user, password="", hash_hex="", appid="test"):
        info = "<sessionLoginInfo><userName>%s</userName><password>%s</password><hashSHA256>%s</hashSHA256>" \
               "</sessionLoginInfo>" % (user, password, hash_hex)
        return self.request("StartApplicationSession",
                            "<applicationInfo><applicationID>%s</applicationID><applicationSpecificInfo>%s"
                            "</applicationSpecificInfo></applicationInfo>"
                            "<requestedSessionDuration>180</requestedSessionDuration>" % (appid, info), APPL)

    def monitor_start(self, device):
        return self.request("MonitorStart", "<monitorObject><deviceObject>%s</deviceObject></monitorObject>" % device)

    def events(self, until, timeout):
        """Event frames (invoke id 9999) until the predicate on the list holds."""
        out = []
        end = time.time() + timeout
        while not until(out):
            left = end - time.time()
            assert left > 0, "events so far: %r" % [name(b) for _, b in out]
            got, body = self.read_frame(left)
            assert got == "9999", "an unasked frame with invoke id %r: %s" % (got, body)
            out.append((got, body))
        return out

    def quiet(self, seconds):
        """True when nothing arrives within the time."""
        try:
            self.read_frame(seconds)
        except socket.timeout:
            return True
        return False


def name(body):
    m = re.search(r"<\?xml[^>]*\?>\s*<([A-Za-z:]+)", body)
    return m.group(1) if m else ""


def element(body, tag):
    m = re.search(r"<%s>([^<]*)</%s>" % (tag, tag), body)
    return m.group(1) if m else None


def error(body):
    return element(body, "operation") if name(body) == "CSTAErrorCode" else None
