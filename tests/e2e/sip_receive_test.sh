#!/usr/bin/env bash
# SIP arrives at the daemon over UDP and TCP: sipp's OPTIONS gets 200 "Ok";
# python3 sockets check the exact answers (Allow, the stateless To tag equal on
# a repetition, keep-alives, refusals of a new call, rport and received), STUN on
# the SIP port, the silence towards a blocked user agent, and on TCP the blank
# line echo, the OPTIONS ping and the end of a connection that holds too much.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "out_of_dialog_options=true"

# 127.0.0.1 is white-listed by hand, so that its many probes never block it;
# 127.0.0.2 is nobody's.
mkdir -p "$dir/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$dir/accesslist/1.xml"
chmod -R a+rwX "$dir/accesslist"

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$tcp"

# sipp as the real peer: its OPTIONS scenario requires a 200.
(cd "$dir" && timeout 30 sipp -sf "$E2E_HERE/fixtures/options.xml" -m 1 -i 127.0.0.1 -timeout 20 \
    -timeout_error 127.0.0.1:"$udp" >"$dir/sipp.out" 2>&1) || fail "sipp's OPTIONS got no 200: $(tail -n 20 "$dir/sipp.out")"
(cd "$dir" && timeout 30 sipp -sf "$E2E_HERE/fixtures/options.xml" -m 1 -t t1 -i 127.0.0.1 -timeout 20 \
    -timeout_error 127.0.0.1:"$tcp" >"$dir/sipp_tcp.out" 2>&1) || fail "sipp's OPTIONS over TCP got no 200: $(tail -n 20 "$dir/sipp_tcp.out")"

/usr/bin/python3 - "$udp" "$tcp" <<'PY' || fail "the SIP answers were wrong"
import re, socket, struct, sys

udp_port, tcp_port = int(sys.argv[1]), int(sys.argv[2])
server = ("127.0.0.1", udp_port)

def request(method, call_id, sock, extra="", via_host=None, to_tag="", max_forwards=70, contact=True, ua=None):
    port = sock.getsockname()[1]
    via_host = via_host or "127.0.0.1:%d" % port
    lines = ["%s sip:100@localhost SIP/2.0" % method,
             "Via: SIP/2.0/UDP %s;branch=z9hG4bK-%s;rport" % (via_host, call_id),
             "From: <sip:probe@localhost>;tag=f-%s" % call_id,
             "To: <sip:100@localhost>" + (";tag=" + to_tag if to_tag else ""),
             "Call-ID: %s" % call_id, "CSeq: 1 %s" % method, "Max-Forwards: %d" % max_forwards]
    if contact:
        lines.append("Contact: <sip:probe@127.0.0.1:%d>" % port)
    if ua:
        lines.append("User-Agent: " + ua)
    if extra:
        lines.append(extra)
    lines += ["Content-Length: 0", "", ""]
    return "\r\n".join(lines).encode()

def udp_client():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(20)
    return s

def ask(sock, data):
    sock.sendto(data, server)
    return sock.recv(65535).decode()

def header(text, name):
    m = re.search(r"^%s:\s*(.*?)\r$" % name, text, re.M | re.I)
    return m.group(1) if m else None

def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)

c = udp_client()
# OPTIONS: 200 "Ok", the exact Allow, a 10-hex To tag equal on repetition.
opt = request("OPTIONS", "opt-1", c)
a = ask(c, opt)
check(a.startswith("SIP/2.0 200 Ok\r\n"), "OPTIONS answer: " + a)
check(header(a, "Allow") == "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE", "Allow: " + a)
tag = re.search(r";tag=([^;>\r]*)", header(a, "To")).group(1)
check(re.fullmatch(r"[0-9a-f]{10}", tag), "To tag " + tag)
b = ask(c, opt)
check(re.search(r";tag=([^;>\r]*)", header(b, "To")).group(1) == tag, "tag on repetition")

# Keep-alives.
a = ask(c, request("NOTIFY", "ka-1", c, extra="Event: keep-alive"))
check(a.startswith("SIP/2.0 200 Keep Alive\r\n"), "NOTIFY keep-alive: " + a)
a = ask(c, request("PING", "ka-2", c))
check(a.startswith("SIP/2.0 200 Keep Alive\r\n"), "PING: " + a)

# Refusals of a new call and of what belongs to no dialog.
a = ask(c, request("INVITE", "inv-1", c, contact=False))
check(a.startswith("SIP/2.0 400 "), "INVITE without Contact: " + a)
a = ask(c, request("INVITE", "inv-2", c, max_forwards=0))
check(a.startswith("SIP/2.0 483 "), "Max-Forwards 0: " + a)
a = ask(c, request("BYE", "bye-1", c, to_tag="unknown"))
check(a.startswith("SIP/2.0 481 "), "unknown To tag: " + a)
a = ask(c, request("NOTIFY", "ntf-1", c, extra="Event: dialog"))
check(a.startswith("SIP/2.0 481 "), "out-of-dialog NOTIFY: " + a)

# A Via sent-by unlike the source: the answer names the source in received and rport.
a = ask(c, request("OPTIONS", "via-1", c, via_host="192.0.2.7:5090"))
via = header(a, "Via")
check("received=127.0.0.1" in via and "rport=%d" % c.getsockname()[1] in via, "Via: " + via)

# A received parameter the sender wrote itself does not steer the answer away
# from the source: it comes back here, and its Via no longer names that address.
a = ask(c, request("OPTIONS", "via-2", c, via_host="127.0.0.1:%d;received=127.0.0.99" % c.getsockname()[1]))
via = header(a, "Via")
check(header(a, "Call-ID") == "via-2" and "127.0.0.99" not in via, "Via: " + via)

# A blocked user agent gets nothing: the next answer on the socket is the one
# to the request sent after it.
c.sendto(request("OPTIONS", "ua-1", c, ua="friendly-scanner/1.0"), server)
a = ask(c, request("OPTIONS", "ua-2", c))
check(header(a, "Call-ID") == "ua-2", "the scanner was answered: " + a)

# STUN binding on the SIP port: the 32-byte answer with the mapped address.
txn = b"0123456789ab"
c.sendto(struct.pack("!HHI", 1, 0, 0x2112A442) + txn, server)
r = c.recv(100)
check(len(r) == 32, "STUN answer of %d bytes" % len(r))
check(r[0:2] == b"\x01\x01" and r[8:20] == txn, "STUN header")
check(struct.unpack("!H", r[26:28])[0] == c.getsockname()[1] and r[28:32] == socket.inet_aton("127.0.0.1"),
      "mapped address")

# TCP: blank lines echoed, then an OPTIONS ping answered with a 6-character tag.
t = socket.create_connection(("127.0.0.1", tcp_port), 20)
t.settimeout(20)
t.sendall(b"\r\n\r\n")
got = b""
while len(got) < 4:
    got += t.recv(4 - len(got))
check(got == b"\r\n\r\n", "echo %r" % got)
ping = request("OPTIONS", "tcp-ping", t).replace(b"SIP/2.0/UDP", b"SIP/2.0/TCP")
t.sendall(ping)
got = b""
while b"\r\n\r\n" not in got:
    got += t.recv(4096)
a = got.decode()
check(a.startswith("SIP/2.0 200 Ok\r\n"), "TCP ping: " + a)
tag = re.search(r";tag=([^;>\r]*)", header(a, "To")).group(1)
check(len(tag) == 6, "ping tag " + tag)
t.close()

# TCP: more than 65536 bytes that make no message end the connection.
t = socket.create_connection(("127.0.0.1", tcp_port), 20)
t.settimeout(20)
t.sendall(b"OPTIONS sip:x SIP/2.0\r\nX: " + b"a" * 65537)
closed = False
try:
    while True:
        d = t.recv(4096)
        if not d:
            closed = True
            break
except ConnectionResetError:
    closed = True
check(closed, "the overfull connection stayed open")

# An unlisted sender of three INVITEs to an unknown domain is blocked: its
# STUN request and OPTIONS then meet silence, while the white-listed sender
# who asks after it is answered. (What the call legs of the INVITEs answered
# before the block is not part of this.)
x = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
x.bind(("127.0.0.2", 0))
x.settimeout(20)
for i in range(3):
    invite = request("INVITE", "scan-%d" % i, x).replace(b"sip:100@localhost", b"sip:100@unknown.invalid")
    x.sendto(invite, server)
x.sendto(struct.pack("!HHI", 1, 0, 0x2112A442) + txn, server)
x.sendto(request("OPTIONS", "scan-opt", x), server)
a = ask(c, request("OPTIONS", "after-block", c))
check(header(a, "Call-ID") == "after-block", "sentinel: " + a)
x.setblocking(False)
while True:
    try:
        got = x.recv(65535)
    except BlockingIOError:
        break
    if got.startswith(b"SIP/2.0 ") and re.search(rb"\r\nCall-ID: scan-[0-9]\r\n", got):
        continue
    sys.exit("FAIL: the blocked sender got %r" % got[:60])
print("ok")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
