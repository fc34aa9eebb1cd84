#!/usr/bin/python3
"""Sends mutated SIP datagrams to a daemon:
sip_mutations.py HOST PORT COUNT [SEED [RATE [SOURCE [TRANSPORT [SOURCES [WINDOW [SECONDS [LONGEST]]]]]]]]
from seeds of every method and an answer, each mutated by a few random edits
(bits flipped, bytes inserted, cut or swapped, lines doubled or dropped,
tokens put in), each with a Call-ID, tags and branch of its own, so that every
datagram looks new: RATE datagrams a second at most (0: as fast as it can),
from an address SOURCE (127.0.0.1), over TRANSPORT "udp" (the default) or
"tcp": there, each connection carries up to 20 of them one after the other
(a mutated length or a cut line may join or split them) until the daemon
closes it or it has sent its share; the next one is a new connection. With
SOURCES above 1 the messages come in turn from that many addresses counted up
from SOURCE (127.0.0.2 and 3 give 127.0.0.2, 127.0.0.3, 127.0.0.4): a
datagram names its source address to the kernel, a connection binds it.
With WINDOW over UDP the datagrams go no further than that many ahead of
what the daemon has read: a quarter window apart comes an INFO outside any
dialog, unmutated, of a Call-ID of its own, and its refusal, which the daemon
sends once it has read every datagram before it, lets the sender go on. So a daemon that
reads more slowly than RATE (a sanitized build, a machine with much else to
do) gets the flood at the pace it reads, its queue never longer than the
window, and the messages of others queued behind the flood (a phone's) wait
for no more than that. With SECONDS the flood ends after that time if COUNT
is not sent by then. A message is at most LONGEST bytes (1400 when not
given); above that, every other one gets a run of one byte put in, up to
LONGEST bytes long (a byte outside any text, a brace, a tab or a letter), as
a hostile sender's long token: in the method, the Via's transport or host,
the Call-ID or the CSeq's method, or anywhere."""
import ipaddress, random, re, select, socket, struct, sys, time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
rate = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
rnd = random.Random(seed)

def message(method, uri, extra="", body=""):
    lines = ["%s %s SIP/2.0" % (method, uri),
             "Via: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bK-@BRANCH@;rport",
             "From: <sip:100@pbx.test>;tag=@TAG@", "To: <sip:101@pbx.test>",
             "Call-ID: @CALLID@", "CSeq: 1 %s" % method, "Max-Forwards: 70",
             "Contact: <sip:100@127.0.0.1:5090>", "User-Agent: mutant/1"]
    if extra:
        lines.append(extra)
    if body:
        lines.append("Content-Type: application/sdp")
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n")
SEEDS = [
    message("REGISTER", "sip:pbx.test", "Expires: 3600"),
    message("INVITE", "sip:101@pbx.test", "", SDP),
    message("OPTIONS", "sip:pbx.test"),
    message("SUBSCRIBE", "sip:101@pbx.test", "Event: dialog\r\nExpires: 3600"),
    message("MESSAGE", "sip:101@pbx.test", "Content-Type: text/plain", ""),
    message("NOTIFY", "sip:101@pbx.test", "Event: message-summary"),
    message("BYE", "sip:101@pbx.test"),
    message("CANCEL", "sip:101@pbx.test"),
    message("ACK", "sip:101@pbx.test"),
    message("PUBLISH", "sip:101@pbx.test", "Event: presence"),
    message("REFER", "sip:101@pbx.test", "Refer-To: <sip:102@pbx.test>"),
    message("INFO", "sip:101@pbx.test"),
    b"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bK-@BRANCH@\r\nFrom: <sip:100@pbx.test>;tag=@TAG@\r\n"
    b"To: <sip:101@pbx.test>;tag=x\r\nCall-ID: @CALLID@\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
]
TOKENS = [b"0", b"-1", b"4294967296", b"\x00", b"%00", b";", b":", b"<", b">", b"\"", b",", b"@", b"sip:",
          b"\r\n", b" ", b"A" * 300, b"9" * 40, b"[::1]", b"a.b.c.d.e", b"tag=", b"branch=", b"expires=0"]

longest = int(sys.argv[11]) if len(sys.argv) > 11 else 1400
RUN_BYTES = [0x99, ord("{"), ord("\t"), ord("a")]

def mutate(data):
    b = bytearray(data)
    for _ in range(rnd.randint(1, 4)):
        op = rnd.randrange(7)
        n = len(b)
        if n == 0:
            b += rnd.choice(TOKENS)
            continue
        i = rnd.randrange(n)
        if op == 0:
            b[i] ^= 1 << rnd.randrange(8)
        elif op == 1:
            b[i:i] = bytes([rnd.randrange(256)])
        elif op == 2:
            del b[i:i + rnd.randint(1, 16)]
        elif op == 3:
            b[i:i] = rnd.choice(TOKENS)
        elif op == 4:
            start = b.rfind(b"\n", 0, i) + 1
            end = b.find(b"\n", i)
            if end > 0:
                b[start:start] = b[start:end + 1]
        elif op == 5:
            start = b.rfind(b"\n", 0, i) + 1
            end = b.find(b"\n", i)
            if end > 0:
                del b[start:end + 1]
        else:
            j = rnd.randrange(n)
            b[i], b[j] = b[j], b[i]
    # Only a long flood draws more numbers: the others keep their messages.
    if longest > 1400 and rnd.randrange(2):
        spots = [0, rnd.randrange(len(b) + 1)]
        for mark in (b"Via: SIP/2.0/", b"Via: SIP/2.0/UDP ", b"Via: SIP/2.0/TCP ", b"Call-ID: ", b"CSeq: 1 "):
            at = b.find(mark)
            if at >= 0:
                spots.append(at + len(mark))
        i = rnd.choice(spots)
        b[i:i] = bytes([rnd.choice(RUN_BYTES)]) * rnd.randint(1000, longest)
    return bytes(b[:longest])

source = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
transport = sys.argv[7] if len(sys.argv) > 7 else "udp"
source_count = int(sys.argv[8]) if len(sys.argv) > 8 else 1
window = int(sys.argv[9]) if len(sys.argv) > 9 else 0
seconds = float(sys.argv[10]) if len(sys.argv) > 10 else 0.0
sources = [str(ipaddress.IPv4Address(source) + i) for i in range(source_count)]
next_source = 0
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux's number, which the socket module leaves out

def take_source():
    global next_source
    address = sources[next_source]
    next_source = (next_source + 1) % source_count
    return address
stream = None
sent_on_stream = 0

def drain(sock):
    try:
        while sock.recv(65535):
            pass
    except (BlockingIOError, OSError):
        pass

def send_stream(data):
    """Sends on the current connection, opening a new one when there is none, it
    carried its share or the daemon closed it."""
    global stream, sent_on_stream
    for _ in range(2):
        if stream is None or sent_on_stream >= 20:
            if stream is not None:
                stream.close()
            stream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            stream.bind((take_source(), 0))
            try:
                stream.connect((host, port))
            except OSError:
                stream.close()
                stream = None
                return
            stream.setblocking(False)
            sent_on_stream = 0
        drain(stream)
        try:
            stream.sendall(data)
            sent_on_stream += 1
            return
        except BlockingIOError:
            # The daemon reads no further: a new connection takes the next one.
            sent_on_stream = 20
            return
        except OSError:
            stream.close()
            stream = None

if transport == "tcp":
    s = None
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # From many addresses one socket bound to none of them names each
    # datagram's own (IP_PKTINFO's ipi_spec_dst); the answers come back to it.
    s.bind((source if source_count == 1 else "0.0.0.0", 0))
    s.setblocking(False)
    # The answers between two reads outgrow the default queue; the answer to
    # a probe must not be among those dropped.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)

def send_datagram(data):
    if source_count == 1:
        s.sendto(data, (host, port))
        return
    info = struct.pack("=i4s4s", 0, socket.inet_aton(take_source()), bytes(4))
    s.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, (host, port))
# The probes of the window: the Call-ID of each not yet answered, with the
# number of datagrams sent before it; the most of those the daemon has read.
probe_every = max(1, window // 4)
probes = {}
read_up_to = 0
probe_sent_at = 0.0
probe_id = re.compile(rb"\r\nCall-ID: *(fq[0-9a-f]+-[0-9]+)")
PROBE = message("INFO", "sip:101@pbx.test")

def send_probe(k):
    global probe_sent_at
    name = b"fq%x-%d" % (seed, k)
    probes[name] = k
    probe_sent_at = time.time()
    unique = name[2:]
    send_datagram(PROBE.replace(b"@CALLID@", name).replace(b"@TAG@", b"t" + unique).replace(b"@BRANCH@", unique))

def read_answers():
    """Reads the answers waiting (which would only fill the socket's buffer),
    noting the probes among them."""
    global read_up_to
    try:
        while True:
            data = s.recv(65535)
            if probes:
                found = probe_id.search(data)
                if found and found.group(1) in probes:
                    read_up_to = max(read_up_to, probes.pop(found.group(1)))
    except (BlockingIOError, OSError):
        pass

def out_of_time():
    return seconds > 0 and time.time() - start >= seconds

def wait_for_daemon(k):
    """Waits until the daemon has read enough of what was sent before k to
    send it; a probe or its answer that was lost (the queue overflowed anyway)
    is followed by another after a second. A daemon that answers none for
    ten seconds ends the flood as failed."""
    waiting_since = time.time()
    while k - read_up_to > window and not out_of_time():
        select.select([s], [], [], 0.05)
        read_answers()
        if time.time() - waiting_since > 10:
            sys.exit("the daemon answered no probe for 10 s after %d datagrams, %d of them read" % (k, read_up_to))
        if k - read_up_to > window and time.time() - probe_sent_at > 1.0:
            send_probe(k)

start = time.time()
sent = 0
for k in range(count):
    if out_of_time():
        break
    base = rnd.choice(SEEDS)
    unique = b"%x-%d" % (seed, k)
    text = base.replace(b"@CALLID@", b"fz" + unique).replace(b"@TAG@", b"t" + unique).replace(b"@BRANCH@", unique)
    sent += 1
    if s is None:
        send_stream(mutate(text.replace(b"SIP/2.0/UDP", b"SIP/2.0/TCP")))
        if rate > 0 and k & 0x3f == 0:
            ahead = start + k / rate - time.time()
            if ahead > 0:
                time.sleep(ahead)
        continue
    if window > 0 and k % probe_every == 0:
        read_answers()
        wait_for_daemon(k)
        send_probe(k)
    try:
        send_datagram(mutate(text))
    except (BlockingIOError, OSError):
        pass
    if k & 0x3ff == 0:
        read_answers()
        if rate > 0:
            ahead = start + k / rate - time.time()
            if ahead > 0:
                time.sleep(ahead)
if stream is not None:
    stream.close()
print("sent %d in %.1f s" % (sent, time.time() - start))
