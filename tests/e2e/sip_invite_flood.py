#!/usr/bin/python3
"""Sends new INVITEs that never acknowledge their answers:
sip_invite_flood.py HOST PORT COUNT RATE SOURCE [SOURCE_PORT [VIA_BYTES [WINDOW]]]
COUNT INVITEs from sip:100@pbx.test to sip:101@pbx.test, RATE a second at
most (0: as fast as it can), each with a Call-ID, From tag and branch of its
own, from one UDP socket bound to SOURCE and SOURCE_PORT (0, the default: any
port). The socket takes SO_REUSEADDR and SO_REUSEPORT, so that it can stand at
the address and port a phone registered from (a forged binding). The top Via
carries a parameter of VIA_BYTES bytes (0: none), which every answer copies.
With WINDOW the INVITEs go no further than that many ahead of the newest one
the daemon answered (a daemon that reads more slowly, a sanitized build, gets
them at the pace it reads, and what others send is not lost behind them); an
answer lost on the way holds the flood for a second at most. SIGTERM ends the
flood early. Prints what it sent and how many answers came."""
import re, select, signal, socket, sys, time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate = float(sys.argv[4])
source = sys.argv[5]
source_port = int(sys.argv[6]) if len(sys.argv) > 6 else 0
via_bytes = int(sys.argv[7]) if len(sys.argv) > 7 else 0
window = int(sys.argv[8]) if len(sys.argv) > 8 else 0

stopped = False

def stop(signum, frame):
    global stopped
    stopped = True

signal.signal(signal.SIGTERM, stop)

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
# Every answer carries the large Via back: between two reads they outgrow the
# default queue.
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
for attempt in range(50):
    try:
        s.bind((source, source_port))
        break
    except OSError as e:
        if attempt == 49:
            sys.exit("cannot bind %s:%d: %s" % (source, source_port, e))
        time.sleep(0.1)
local_port = s.getsockname()[1]
s.setblocking(False)

SDP = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
       "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n") % (source, source)
padding = ";x=" + "a" * via_bytes if via_bytes > 0 else ""
answers = 0
answered_up_to = -1
answered = re.compile(rb"\r\nCall-ID: *flood-%d-([0-9]+)@" % local_port)

def read_answers():
    global answers, answered_up_to
    try:
        while True:
            data = s.recv(65535)
            answers += 1
            found = answered.search(data)
            if found:
                answered_up_to = max(answered_up_to, int(found.group(1)))
    except (BlockingIOError, OSError):
        pass

def wait_for_daemon(k):
    waiting_since = time.time()
    while k - answered_up_to > window and not stopped and time.time() - waiting_since < 1.0:
        select.select([s], [], [], 0.02)
        read_answers()

start = time.time()
sent = 0
for k in range(count):
    if stopped:
        break
    if window > 0:
        read_answers()
        wait_for_daemon(k)
    lines = ["INVITE sip:101@pbx.test SIP/2.0",
             "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-fl%d;rport%s" % (source, local_port, k, padding),
             "From: <sip:100@pbx.test>;tag=fl%d" % k, "To: <sip:101@pbx.test>",
             "Call-ID: flood-%d-%d@%s" % (local_port, k, source), "CSeq: 1 INVITE", "Max-Forwards: 70",
             "Contact: <sip:100@%s:%d>" % (source, local_port), "Content-Type: application/sdp",
             "Content-Length: %d" % len(SDP)]
    data = ("\r\n".join(lines) + "\r\n\r\n" + SDP).encode()
    while not stopped:
        try:
            s.sendto(data, (host, port))
            sent += 1
            break
        except BlockingIOError:
            read_answers()
            time.sleep(0.001)
        except OSError:
            break
    if k & 0x3f == 0:
        read_answers()
        if rate > 0:
            ahead = start + k / rate - time.time()
            if ahead > 0:
                time.sleep(ahead)
read_answers()
print("sent %d INVITEs in %.1f s from %s:%d, %d answers read" % (sent, time.time() - start, source, local_port, answers))
