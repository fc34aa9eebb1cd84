#!/usr/bin/python3
"""Sets up rtpengine for the relay benchmark over its ng control protocol.

Reads lines "a_port b_port" (the load generator's two endpoints of a call on
127.0.0.1) from standard input; for each call sends an offer with A's SDP and
an answer with B's SDP, PCMU only, and prints "relay_a relay_b": the
rtpengine ports that A and B send to.

    relay_bench_rtpengine.py NG_PORT < endpoints > relay_ports
"""
import random
import re
import socket
import sys


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(type(value))


def bdecode(data, at=0):
    c = data[at:at + 1]
    if c == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if c == b"l":
        out, at = [], at + 1
        while data[at:at + 1] != b"e":
            v, at = bdecode(data, at)
            out.append(v)
        return out, at + 1
    if c == b"d":
        out, at = {}, at + 1
        while data[at:at + 1] != b"e":
            k, at = bdecode(data, at)
            v, at = bdecode(data, at)
            out[k.decode()] = v
        return out, at + 1
    colon = data.index(b":", at)
    n = int(data[at:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


def sdp(port, session):
    return ("v=0\r\no=- %d 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\na=sendrecv\r\n" % (session, port))


def main():
    ng = ("127.0.0.1", int(sys.argv[1]))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.bind(("127.0.0.1", 0))

    def command(message):
        cookie = "%08x" % random.getrandbits(32)
        for _ in range(5):
            s.sendto(cookie.encode() + b" " + bencode(message), ng)
            try:
                while True:
                    reply, _ = s.recvfrom(65536)
                    if reply.startswith(cookie.encode() + b" "):
                        result, _ = bdecode(reply, len(cookie) + 1)
                        if result.get("result") != b"ok":
                            sys.exit("rtpengine: %r" % result)
                        return result
            except socket.timeout:
                continue
        sys.exit("rtpengine does not answer on port %d" % ng[1])

    def media_port(body):
        m = re.search(rb"^m=audio (\d+) ", body, re.M)
        if not m:
            sys.exit("no audio port in %r" % body)
        return int(m.group(1))

    for n, line in enumerate(sys.stdin):
        a, b = (int(x) for x in line.split())
        call = "relay-bench-%d" % n
        offer = command({"command": "offer", "call-id": call, "from-tag": "a%d" % n, "sdp": sdp(a, n),
                         "replace": ["origin", "session-connection"], "ICE": "remove"})
        answer = command({"command": "answer", "call-id": call, "from-tag": "a%d" % n, "to-tag": "b%d" % n,
                          "sdp": sdp(b, n), "replace": ["origin", "session-connection"], "ICE": "remove"})
        # The offer goes to B: its port is where B sends; the answer's to A.
        print(media_port(answer["sdp"]), media_port(offer["sdp"]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
