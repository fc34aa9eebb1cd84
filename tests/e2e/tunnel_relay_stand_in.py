#!/usr/bin/python3
"""A stand-in for a relay in front of the system (no real relay is packaged):
it opens one tunnel connection ("QLB!" and the frames of type, 3-byte length
and value) to the daemon's web port and carries through it a SIP client's UDP
datagrams (type 1 in, type 2 out), a STUN binding request, and one HTTP
client's TCP stream (type 4, type-1 frames back). The outside clients are on
loopback, which the daemon does not let a relay claim: the stand-in speaks
for them under documentation addresses (192.0.2.x) and maps the answers back.
It signs in as a relay by the relay secret in its first frame (type 8, the
secret in field 1).
Usage: tunnel_relay_stand_in.py WEB_PORT PORTS_FILE RESULT_FILE SECRET (the UDP and TCP
ports it listens on, bound to port 0, go into PORTS_FILE)."""
import select, socket, struct, sys, time

web_port, ports_file, result, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4].encode()
SIP_AS = (b"\xc0\x00\x02\x0a", 5062)
HTTP_AS = (b"\xc0\x00\x02\x0b", 40001)
LOCAL = (b"\xc6\x33\x64\x07", 5060)


def item(t, v):
    return bytes([t]) + struct.pack(">I", len(v))[1:] + v


def address(a):
    return a[0] + struct.pack(">H", a[1])


def frame(t, data, remote):
    return item(t, item(1, data) + item(2, address(remote)) + item(3, address(LOCAL)))


def items(buf):
    out = []
    while len(buf) >= 4:
        n = struct.unpack(">I", b"\0" + buf[1:4])[0]
        if len(buf) < 4 + n:
            break
        out.append((buf[0], buf[4:4 + n]))
        buf = buf[4 + n:]
    return out, buf


tunnel = socket.create_connection(("127.0.0.1", web_port), timeout=10)
tunnel.sendall(b"QLB!" + item(8, item(1, secret)))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(ports_file + ".tmp", "w") as f:
    f.write("%d %d\n" % (udp.getsockname()[1], listener.getsockname()[1]))
import os
os.rename(ports_file + ".tmp", ports_file)
notes = []
sip_client = None
http_client = None
stun_id = b"stand-in-id1"
tunnel.sendall(frame(1, b"\x00\x01\x00\x00\x21\x12\xa4\x42" + stun_id, SIP_AS))
buffer = b""
until = time.time() + 60
while time.time() < until:
    socks = [tunnel, udp, listener] + ([http_client] if http_client else [])
    ready, _, _ = select.select(socks, [], [], 0.5)
    for s in ready:
        if s is listener:
            http_client, _ = listener.accept()
        elif s is udp:
            data, sip_client = udp.recvfrom(65535)
            tunnel.sendall(frame(1, data, SIP_AS))
        elif s is http_client:
            data = http_client.recv(65535)
            tunnel.sendall(frame(4, data, HTTP_AS))
            if not data:
                http_client.close()
                http_client = None
                notes.append("http closed")
        elif s is tunnel:
            data = tunnel.recv(65535)
            if not data:
                until = 0
                break
            got, buffer = items(buffer + data)
            for t, value in got:
                fields = dict(items(value)[0])
                to = fields.get(3, b"")
                body = fields.get(1, b"")
                if t == 2 and body[:2] == b"\x01\x01" and stun_id in body:
                    notes.append("stun answered")
                elif t == 2 and to == address(SIP_AS) and sip_client:
                    notes.append("sip " + body.split(b"\r\n")[0].decode())
                    udp.sendto(body, sip_client)
                elif t == 1 and to == address(HTTP_AS) and http_client:
                    if body:
                        notes.append("http data")
                        http_client.sendall(body)
    # Whole or not at all: the test reads the file while this loop runs.
    with open(result + ".tmp", "w") as f:
        f.write("\n".join(notes) + "\n")
    os.replace(result + ".tmp", result)
