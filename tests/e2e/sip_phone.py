"""A phone for the end-to-end tests where what it sends must be exact: a SIP
user agent over UDP on its own loopback address (its sockets bound to port 0),
which registers with digest credentials, calls and answers, sends requests
within a dialog when and as the test says (two at once, say), answers the
daemon's requests itself, and sends and counts real RTP (a G.711 tone every
20 ms to the address its session names).

Run under /usr/bin/python3; the standard library alone."""

import hashlib
import math
import random
import re
import select
import socket
import struct
import threading
import time

from pcmu_tone_pcap import alaw, ulaw

T1 = 0.5
COMPACT = {"v": "via", "f": "from", "t": "to", "i": "call-id", "m": "contact", "l": "content-length",
           "c": "content-type", "k": "supported", "s": "subject", "e": "content-encoding"}


def token(n=10):
    return "".join(random.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(n))


def tone_frames(hz, pt):
    """20 ms frames of a sine at hz, coded for payload type 0 or 8, one second's worth."""
    coder = ulaw if pt == 0 else alaw
    samples = [int(8000 * math.sin(2 * math.pi * hz * n / 8000)) for n in range(8000)]
    return [bytes(coder(s) for s in samples[i:i + 160]) for i in range(0, 8000, 160)]


class Message:
    def __init__(self, text):
        head, _, self.body = text.partition("\r\n\r\n")
        lines = head.split("\r\n")
        self.first = lines[0]
        self.headers = []
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and self.headers:
                name, value = self.headers[-1]
                self.headers[-1] = (name, value + " " + line.strip())
                continue
            name, _, value = line.partition(":")
            name = name.strip().lower()
            self.headers.append((COMPACT.get(name, name), value.strip()))
        parts = self.first.split(" ", 2)
        self.is_request = not self.first.startswith("SIP/2.0")
        self.method = parts[0] if self.is_request else None
        self.uri = parts[1] if self.is_request else None
        self.status = int(parts[1]) if not self.is_request else 0
        self.reason = parts[2] if not self.is_request and len(parts) > 2 else ""
        cseq = self.header("cseq").split()
        self.cseq = int(cseq[0]) if cseq else 0
        self.cseq_method = cseq[1] if len(cseq) > 1 else ""

    def header(self, name, default=""):
        for n, v in self.headers:
            if n == name:
                return v
        return default

    def all(self, name):
        return [v for n, v in self.headers if n == name]

    def branch(self):
        m = re.search(r";branch=([^;,\s]+)", self.header("via"))
        return m.group(1) if m else ""

    def tag(self, name):
        m = re.search(r";tag=([^;>\s]+)", self.header(name))
        return m.group(1) if m else ""


def uri_of(value):
    m = re.search(r"<([^>]+)>", value)
    return m.group(1) if m else value.split(";")[0].strip()


def host_port(uri, default_port):
    m = re.match(r"sips?:(?:[^@]+@)?([^;>:]+)(?::(\d+))?", uri)
    return (m.group(1), int(m.group(2) or default_port))


class Media:
    """One m= line of an SDP: its type, port, profile, formats and attribute lines."""

    def __init__(self, kind, port, proto, formats, lines=None):
        self.kind, self.port, self.proto, self.formats = kind, port, proto, formats
        self.lines = lines or []


def parse_sdp(text):
    address, media = "", []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("c=") and not media:
            address = line.split()[-1]
        elif line.startswith("m="):
            words = line[2:].split()
            media.append(Media(words[0], int(words[1]), words[2], words[3:]))
        elif media and line:
            if line.startswith("c="):
                media[-1].lines.append(line)
            else:
                media[-1].lines.append(line)
    return address, media


def media_address(address, m):
    for line in m.lines:
        if line.startswith("c="):
            return line.split()[-1]
    return address


RTPMAP = {"0": "PCMU/8000", "8": "PCMA/8000", "101": "telephone-event/8000", "97": "H264/90000",
          "96": "VP8/90000"}


class Dialog:
    def __init__(self, call_id, local_tag, remote_tag, local_uri, remote_uri, target):
        self.call_id, self.local_tag, self.remote_tag = call_id, local_tag, remote_tag
        self.local_uri, self.remote_uri, self.target = local_uri, remote_uri, target
        self.cseq = random.randint(1, 1000)
        self.ended = False
        self.version = 1
        self.remote_sdp = ""       # the peer's SDP in force
        self.local_sdp = ""


class Transaction:
    def __init__(self, phone, message, branch, method, cseq, dialog):
        self.phone, self.text, self.branch, self.method, self.cseq = phone, message, branch, method, cseq
        self.dialog = dialog
        self.responses = []
        self.done = threading.Event()
        self.next_send = time.monotonic() + T1
        self.interval = T1
        self.started = time.monotonic()

    def final(self, timeout=40):
        if not self.done.wait(timeout):
            raise AssertionError("%s %s: no final answer within %d s (responses: %s)" % (
                self.method, self.cseq, timeout, [r.first for r in self.responses]))
        return [r for r in self.responses if r.status >= 200][0]

    def finals(self):
        """The distinct final statuses received for the request."""
        return sorted({r.status for r in self.responses if r.status >= 200})


class Phone:
    def __init__(self, user, password, ip, server_port, domain="pbx.test", codecs=("0", "8"), log=None):
        self.user, self.password, self.ip, self.domain = user, password, ip, domain
        self.server = ("127.0.0.1", server_port)
        self.codecs = list(codecs)
        self.accept_video = False
        self.log_file = open(log, "a") if log else None
        self.sock = self._bound()
        self.port = self.sock.getsockname()[1]
        self.rtp = {"audio": self._bound()}
        self.lock = threading.RLock()
        self.transactions = {}      # branch -> Transaction
        self.answered = {}          # (branch, cseq method) of a request received -> our answer text
        self.pending_2xx = {}       # (call id, cseq) -> [text, destination, next send, interval]
        self.requests = []          # every request received, in order
        self.dialogs = {}           # call id -> Dialog
        self.received = {}          # (medium, payload type) -> packets from the daemon
        self.sending = {}           # medium -> (address, port, payload type)
        self.tone_hz = 1000
        self.auto_answer = True
        # While set, the daemon's offers within a dialog wait for release().
        self.hold_answers = False
        self.held = []
        self.stopped = False
        self.threads = [threading.Thread(target=self._receive, daemon=True),
                        threading.Thread(target=self._timers, daemon=True),
                        threading.Thread(target=self._send_rtp, daemon=True)]
        for t in self.threads:
            t.start()

    def _bound(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((self.ip, 0))
        return s

    def log(self, text):
        if self.log_file:
            self.log_file.write("%.3f %s: %s\n" % (time.time(), self.user, text))
            self.log_file.flush()

    def close(self):
        self.stopped = True
        for t in self.threads:
            t.join(2)
        self.sock.close()
        for s in self.rtp.values():
            s.close()

    # ---- wire ----
    def _send(self, text, to=None):
        self.log("sends to %s:\n%s" % (to or self.server, text))
        self.sock.sendto(text.encode(), to or self.server)

    def _receive(self):
        while not self.stopped:
            socks = [self.sock] + list(self.rtp.values())
            ready, _, _ = select.select(socks, [], [], 0.1)
            for s in ready:
                try:
                    data, source = s.recvfrom(65535)
                except OSError:
                    continue
                if s is self.sock:
                    self._on_sip(data.decode(errors="replace"), source)
                else:
                    medium = [k for k, v in self.rtp.items() if v is s][0]
                    if len(data) >= 12 and data[0] >> 6 == 2:
                        key = (medium, data[1] & 0x7F)
                        with self.lock:
                            self.received[key] = self.received.get(key, 0) + 1

    def _timers(self):
        while not self.stopped:
            time.sleep(0.05)
            now = time.monotonic()
            with self.lock:
                for t in list(self.transactions.values()):
                    if t.done.is_set() or now < t.next_send:
                        continue
                    provisional = any(r.status < 200 for r in t.responses)
                    if t.method == "INVITE" and provisional:
                        continue
                    if now - t.started > 32:
                        continue
                    self._send(t.text)
                    t.interval = min(t.interval * 2, 4.0)
                    t.next_send = now + t.interval
                for key, entry in list(self.pending_2xx.items()):
                    text, to, next_send, interval = entry
                    if now >= next_send:
                        self._send(text, to)
                        self.pending_2xx[key] = [text, to, now + min(interval * 2, 4.0), min(interval * 2, 4.0)]

    def _send_rtp(self):
        seq, ts, ssrc = random.randint(0, 65535), random.randint(0, 1 << 31), random.randint(1, 1 << 31)
        frames = {}
        n = 0
        next_at = time.monotonic()
        while not self.stopped:
            next_at += 0.02
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_at = time.monotonic()
            with self.lock:
                target = self.sending.get("audio")
            if not target:
                continue
            address, port, pt = target
            if pt not in frames:
                frames[pt] = tone_frames(self.tone_hz, pt)
            payload = frames[pt][n % len(frames[pt])]
            header = struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
            try:
                self.rtp["audio"].sendto(header + payload, (address, port))
            except OSError:
                pass
            seq += 1
            ts += 160
            n += 1

    def packets(self, medium="audio"):
        with self.lock:
            return sum(v for (m, _), v in self.received.items() if m == medium)

    def wait_packets(self, more, timeout=15, medium="audio"):
        """Waits until more packets than now came from the daemon; the count then."""
        start = self.packets(medium)
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            if self.packets(medium) >= start + more:
                return self.packets(medium) - start
            time.sleep(0.05)
        raise AssertionError("%s: %d packets of %s within %d s, %d wanted" % (
            self.user, self.packets(medium) - start, medium, timeout, more))

    # ---- SDP ----
    def offer(self, dialog, formats, video=None):
        dialog.version += 1
        lines = ["v=0", "o=%s 4711 %d IN IP4 %s" % (self.user, dialog.version, self.ip), "s=-",
                 "c=IN IP4 %s" % self.ip, "t=0 0",
                 "m=audio %d RTP/AVP %s" % (self.rtp["audio"].getsockname()[1], " ".join(formats))]
        lines += ["a=rtpmap:%s %s" % (f, RTPMAP[f]) for f in formats if f in RTPMAP]
        if "101" in formats:
            lines.append("a=fmtp:101 0-15")
        lines.append("a=sendrecv")
        if video:
            if "video" not in self.rtp:
                self.rtp["video"] = self._bound()
            lines += ["m=video %d RTP/AVP %s" % (self.rtp["video"].getsockname()[1], " ".join(video))]
            lines += ["a=rtpmap:%s %s" % (f, RTPMAP[f]) for f in video if f in RTPMAP]
            lines.append("a=sendrecv")
        return "\r\n".join(lines) + "\r\n"

    def answer(self, dialog, offer_text):
        address, media = parse_sdp(offer_text)
        dialog.version += 1
        lines = ["v=0", "o=%s 4711 %d IN IP4 %s" % (self.user, dialog.version, self.ip), "s=-",
                 "c=IN IP4 %s" % self.ip, "t=0 0"]
        for m in media:
            chosen = []
            if m.port != 0 and m.kind == "audio":
                chosen = [f for f in m.formats if f in self.codecs][:1]
                if chosen and "101" in m.formats:
                    chosen.append("101")
            elif m.port != 0 and m.kind == "video" and self.accept_video:
                chosen = m.formats[:1]
            if not chosen:
                lines.append("m=%s 0 %s %s" % (m.kind, m.proto, " ".join(m.formats)))
                continue
            if m.kind not in self.rtp:
                self.rtp[m.kind] = self._bound()
            lines.append("m=%s %d %s %s" % (m.kind, self.rtp[m.kind].getsockname()[1], m.proto, " ".join(chosen)))
            lines += ["a=rtpmap:%s %s" % (f, RTPMAP[f]) for f in chosen if f in RTPMAP]
            lines.append("a=sendrecv")
        return "\r\n".join(lines) + "\r\n"

    def take_session(self, dialog, remote, local):
        """The session agreed: the audio goes to the peer's address in the codec both hold."""
        dialog.remote_sdp, dialog.local_sdp = remote, local
        address, media = parse_sdp(remote)
        _, ours = parse_sdp(local)
        audio = [m for m in media if m.kind == "audio"]
        mine = [m for m in ours if m.kind == "audio"]
        with self.lock:
            if not audio or audio[0].port == 0 or not mine or mine[0].port == 0:
                self.sending.pop("audio", None)
                return
            common = [f for f in audio[0].formats if f in ("0", "8") and f in mine[0].formats]
            if common:
                self.sending["audio"] = (media_address(address, audio[0]), audio[0].port, int(common[0]))

    # ---- requests of ours ----
    def _request_text(self, method, uri, dialog, cseq, branch, extra, body, to_tag=True):
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.ip, self.port, branch),
                 "Max-Forwards: 70",
                 "From: <%s>;tag=%s" % (dialog.local_uri, dialog.local_tag),
                 "To: <%s>%s" % (dialog.remote_uri, ";tag=" + dialog.remote_tag if to_tag and dialog.remote_tag else ""),
                 "Call-ID: %s" % dialog.call_id, "CSeq: %d %s" % (cseq, method),
                 "Contact: <sip:%s@%s:%d>" % (self.user, self.ip, self.port),
                 "Allow: INVITE, ACK, CANCEL, BYE, UPDATE, OPTIONS, INFO",
                 "User-Agent: quilm-test-phone"] + extra
        if body:
            lines += ["Content-Type: application/sdp"]
        lines += ["Content-Length: %d" % len(body.encode()), "", body]
        return "\r\n".join(lines)

    def send_request(self, dialog, method, body="", extra=None, uri=None, cseq=None, to_tag=True):
        with self.lock:
            if cseq is None:
                dialog.cseq += 1
                cseq = dialog.cseq
            branch = "z9hG4bK" + token(12)
            text = self._request_text(method, uri or dialog.target, dialog, cseq, branch, extra or [], body, to_tag)
            t = Transaction(self, text, branch, method, cseq, dialog)
            t.body = body
            t.extra = extra or []
            t.uri = uri or dialog.target
            self.transactions[branch] = t
            self._send(text)
            return t

    def _auth(self, challenge, method, uri):
        params = dict(re.findall(r'(\w+)="?([^",]+)"?', challenge))
        realm, nonce = params.get("realm", ""), params.get("nonce", "")
        ha1 = hashlib.md5(("%s:%s:%s" % (self.user, realm, self.password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
        value = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (
            self.user, realm, nonce, uri)
        if "auth" in params.get("qop", "").split(","):
            cnonce, nc = token(8), "00000001"
            response = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2)).encode()).hexdigest()
            value += ', qop=auth, nc=%s, cnonce="%s"' % (nc, cnonce)
        else:
            response = hashlib.md5(("%s:%s:%s" % (ha1, nonce, ha2)).encode()).hexdigest()
        value += ', response="%s"' % response
        if "opaque" in params:
            value += ', opaque="%s"' % params["opaque"]
        return value

    def _with_credentials(self, t, response):
        """The request again with credentials for the challenge; the new transaction."""
        challenge = response.header("www-authenticate") or response.header("proxy-authenticate")
        header = "Authorization" if response.status == 401 else "Proxy-Authorization"
        extra = [e for e in t.extra if not e.startswith(header)] + [
            "%s: %s" % (header, self._auth(challenge, t.method, t.uri))]
        return self.send_request(t.dialog, t.method, t.body, extra, t.uri, to_tag=t.dialog.remote_tag != "")

    def register(self):
        aor = "sip:%s@%s" % (self.user, self.domain)
        d = Dialog("reg-" + token(16), token(), "", aor, aor, "sip:" + self.domain)
        t = self.send_request(d, "REGISTER", extra=["Expires: 300"])
        r = t.final()
        if r.status == 401:
            r = self._with_credentials(t, r).final()
        if r.status != 200:
            raise AssertionError("%s: REGISTER answered %s" % (self.user, r.first))

    def call(self, number, formats=("0", "8", "101")):
        """Calls the number; the dialog once answered 2xx and acknowledged, or the final failure."""
        remote = "sip:%s@%s" % (number, self.domain)
        d = Dialog("call-" + token(16), token(), "", "sip:%s@%s" % (self.user, self.domain), remote, remote)
        body = self.offer(d, list(formats))
        t = self.send_request(d, "INVITE", body)
        r = t.final()
        if r.status in (401, 407):
            self.ack_failure(t, r)
            t = self._with_credentials(t, r)
            r = t.final()
        if r.status >= 300:
            self.ack_failure(t, r)
            return None, r
        d.remote_tag = r.tag("to")
        d.target = uri_of(r.header("contact")) or remote
        with self.lock:
            self.dialogs[d.call_id] = d
        self.ack(d, t.cseq)
        self.take_session(d, r.body, body)
        return d, r

    def ack(self, dialog, cseq, body=""):
        branch = "z9hG4bK" + token(12)
        self._send(self._request_text("ACK", dialog.target, dialog, cseq, branch, [], body))

    def ack_failure(self, t, r):
        lines = ["ACK %s SIP/2.0" % t.uri, "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.ip, self.port, t.branch),
                 "Max-Forwards: 70", "From: <%s>;tag=%s" % (t.dialog.local_uri, t.dialog.local_tag),
                 "To: %s" % r.header("to"), "Call-ID: %s" % t.dialog.call_id, "CSeq: %d ACK" % t.cseq,
                 "Content-Length: 0", "", ""]
        self._send("\r\n".join(lines))

    def bye(self, dialog):
        r = self.send_request(dialog, "BYE").final()
        dialog.ended = True
        with self.lock:
            self.sending.clear()
        return r

    # ---- what the daemon sends ----
    def _on_sip(self, text, source):
        try:
            m = Message(text)
        except (ValueError, IndexError):
            return
        m.source = source
        self.log("receives from %s:\n%s" % (source, text))
        with self.lock:
            if m.is_request:
                self._on_request(m, text, source)
            else:
                self._on_response(m)

    def _on_response(self, r):
        t = self.transactions.get(r.branch())
        if not t:
            # A 2xx to our INVITE again: its ACK went missing.
            d = self.dialogs.get(r.header("call-id"))
            if d and r.cseq_method == "INVITE" and 200 <= r.status < 300:
                self.ack(d, r.cseq)
            return
        t.responses.append(r)
        if r.status >= 200:
            if t.done.is_set() and t.method == "INVITE":
                if r.status < 300 and t.dialog.call_id in self.dialogs:
                    self.ack(t.dialog, t.cseq)
                elif r.status >= 300:
                    self.ack_failure(t, r)
            t.done.set()

    def _respond(self, m, status, reason, body="", extra=None, to_tag=None):
        # To where the request came from (RFC 3581: the daemon's port).
        text = self._response_text(m, status, reason, body, extra, to_tag)
        self.answered[(m.branch(), m.cseq_method)] = (text, m.source)
        self._send(text, m.source)
        return text

    def _response_text(self, m, status, reason, body="", extra=None, to_tag=None):
        lines = ["SIP/2.0 %d %s" % (status, reason)] + ["Via: " + v for v in m.all("via")]
        to = m.header("to")
        if to_tag and ";tag=" not in to:
            to += ";tag=" + to_tag
        lines += ["From: " + m.header("from"), "To: " + to, "Call-ID: " + m.header("call-id"),
                  "CSeq: " + m.header("cseq"), "Contact: <sip:%s@%s:%d>" % (self.user, self.ip, self.port),
                  "Allow: INVITE, ACK, CANCEL, BYE, UPDATE, OPTIONS, INFO"] + (extra or [])
        if body:
            lines.append("Content-Type: application/sdp")
        lines += ["Content-Length: %d" % len(body.encode()), "", body]
        return "\r\n".join(lines)

    def _on_request(self, m, text, source):
        key = (m.branch(), m.cseq_method)
        if m.method == "ACK":
            self.requests.append(m)
            self.pending_2xx.pop((m.header("call-id"), m.cseq), None)
            d = self.dialogs.get(m.header("call-id"))
            if d and m.body.strip():
                self.take_session(d, m.body, d.local_sdp)
            return
        if key in self.answered:
            self._send(*self.answered[key])
            return
        self.requests.append(m)
        call_id = m.header("call-id")
        d = self.dialogs.get(call_id)
        if m.method == "INVITE" and not m.tag("to"):
            if not self.auto_answer:
                self._respond(m, 180, "Ringing", to_tag=token())
                return
            d = Dialog(call_id, token(), m.tag("from"), uri_of(m.header("to")), uri_of(m.header("from")),
                       uri_of(m.header("contact")))
            self.dialogs[call_id] = d
            body = self.answer(d, m.body) if m.body.strip() else self.offer(d, ["0", "8", "101"])
            answer = self._respond(m, 200, "OK", body, to_tag=d.local_tag)
            self.pending_2xx[(call_id, m.cseq)] = [answer, source, time.monotonic() + T1, T1]
            if m.body.strip():
                self.take_session(d, m.body, body)
            return
        if not d:
            self._respond(m, 481, "Call/Transaction Does Not Exist")
            return
        if m.method in ("INVITE", "UPDATE"):
            if self.hold_answers and m.body.strip():
                if any((h.branch(), h.cseq_method) == key for h in self.held):
                    return   # a repetition of one held
                self.held.append(m)
                if m.method == "INVITE":
                    self._send(self._response_text(m, 100, "Trying"), source)
                return
            self._answer_offer(d, m)
            return
        if m.method == "BYE":
            d.ended = True
            self.sending.clear()
        self._respond(m, 200, "OK")

    def _answer_offer(self, d, m):
        body = self.answer(d, m.body) if m.body.strip() else self.offer(d, ["0", "8", "101"])
        answer = self._respond(m, 200, "OK", body)
        if m.method == "INVITE":
            self.pending_2xx[(m.header("call-id"), m.cseq)] = [answer, m.source, time.monotonic() + T1, T1]
        if m.body.strip():
            self.take_session(d, m.body, body)

    def wait_held(self, count=1, timeout=30):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            with self.lock:
                if len(self.held) >= count:
                    return [h.first for h in self.held]
            time.sleep(0.05)
        raise AssertionError("%s: %d offers held within %d s, %d wanted" % (self.user, len(self.held), timeout, count))

    def release(self):
        """The offers held are answered, in order, and the next are answered at once."""
        with self.lock:
            held, self.held = self.held, []
            self.hold_answers = False
            for m in held:
                self._answer_offer(self.dialogs[m.header("call-id")], m)

    def requests_of(self, method):
        with self.lock:
            return [r for r in self.requests if r.method == method]
