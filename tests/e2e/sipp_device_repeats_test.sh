#!/usr/bin/env bash
# The registered phone of sipp_device_scenario takes a request that the
# exchange repeats after the phone answered it as a phone takes it: an
# exchange repeats its INVITE until it has read a provisional answer, and a
# loaded one may read the 180 only after its first repetition went out, which
# then reaches the phone after the 200 or the 486. A stand-in plays the
# exchange's side of each call over UDP (the daemon repeats only when it is
# slow, which no test can arrange): it sends the INVITE again, byte for byte,
# at the moment of the case, and the call goes on as it would have without
# the repetition. "answer": repeated while ringing and twice after the 200
# (the phone keeps repeating its 200 until the ACK, which it then takes),
# the BYE answered; "answer-bye": repeated after the 200, and the phone hangs
# up; "busy": repeated after the 486, which comes again, and the ACK taken.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
e2e_dir
dir=$DIR
log=/dev/null
phone_ip=127.0.98.1
exchange_ip=127.0.98.2

# exchange MODE PORT: the stand-in's side of one call with the phone at PORT.
exchange() {
    "$E2E_PYTHON" - "$1" "$phone_ip" "$2" "$exchange_ip" <<'PY'
import socket, sys
mode, phone = sys.argv[1], (sys.argv[2], int(sys.argv[3]))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[4], 0))
me = "%s:%d" % s.getsockname()
sdp = "v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n" % ((sys.argv[4],) * 2)
common = "From: <sip:102@pbx.test>;tag=exchange1\r\nCall-ID: repeats-%s@pbx\r\nMax-Forwards: 70\r\n" % mode
invite = ("INVITE sip:103@%s:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK-invite1;rport\r\n%sTo: <sip:103@pbx.test>\r\n"
          "CSeq: 7 INVITE\r\nContact: <sip:102@%s>\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
          % (phone + (me, common, me, len(sdp), sdp))).encode()

def request(method, cseq, tag, branch):
    return ("%s sip:103@%s:%d SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK-%s;rport\r\n%sTo: <sip:103@pbx.test>;tag=%s\r\n"
            "CSeq: %d %s\r\nContent-Length: 0\r\n\r\n" % ((method,) + phone + (me, branch, common, tag, cseq, method))).encode()

def receive(want, method="INVITE"):
    """The phone's next message whose first line starts with WANT (an answer
    to METHOD); others (the 180 or 200 repeated) are passed over."""
    s.settimeout(20)
    while True:
        try:
            text = s.recv(65535).decode("utf-8", "replace")
        except socket.timeout:
            sys.exit("FAIL: %s: the phone sent no %r" % (mode, want))
        cseq = [line for line in text.split("\r\n") if line.lower().startswith("cseq:")]
        if text.startswith(want) and (not want.startswith("SIP/") or (cseq and cseq[0].split()[-1] == method)):
            return text

def tag_of(text):
    to = [line for line in text.split("\r\n") if line.lower().startswith("to:")][0]
    return to.split("tag=")[1].split(";")[0]

s.sendto(invite, phone)
receive("SIP/2.0 180")
if mode == "busy":
    refusal = receive("SIP/2.0 486")
    s.sendto(invite, phone)
    receive("SIP/2.0 486")
    s.sendto(request("ACK", 7, tag_of(refusal), "invite1"), phone)
    sys.exit(0)
repeats = 1
if mode == "answer":
    s.sendto(invite, phone)
    repeats = 2
answer = receive("SIP/2.0 200")
for _ in range(repeats):
    s.sendto(invite, phone)
s.sendto(request("ACK", 7, tag_of(answer), "ack1"), phone)
if mode == "answer":
    s.sendto(request("BYE", 8, tag_of(answer), "bye1"), phone)
    receive("SIP/2.0 200", "BYE")
else:
    bye = receive("BYE ")
    via = [line for line in bye.split("\r\n") if line.lower().startswith("via:")]
    head = [line for line in bye.split("\r\n") if line.split(":")[0].lower() in ("from", "to", "call-id", "cseq")]
    s.sendto(("SIP/2.0 200 OK\r\n%s\r\n%s\r\nContent-Length: 0\r\n\r\n" % ("\r\n".join(via), "\r\n".join(head))).encode(), phone)
PY
}

for mode in answer answer-bye busy; do
    name=phone_$mode
    sipp_device_scenario "$name" "$mode"
    held=""
    for attempt in 1 2 3 4 5; do
        port=$(port_candidate "$phone_ip")
        (cd "$dir" && exec timeout 60 sipp -sf "$dir/$name.xml" -m 1 -i "$phone_ip" -p "$port" -timeout 50 -timeout_error \
            -trace_msg -message_file "$dir/$name.msg" >"$dir/$name.out" 2>&1) &
        phone=$!
        E2E_PIDS+=("$phone")
        if wait_until_held "$phone" 20 "udp:$phone_ip:$port"; then
            held=1
            break
        fi
        grep -q "already in use" "$dir/$name.out" 2>/dev/null || break
    done
    [ -n "$held" ] || sipp_failed "the phone did not bind $phone_ip" "$name"
    exchange "$mode" "$port" || sipp_failed "the exchange's side of the call ($mode)" "$name"
    sipp_done "the phone ($mode)" "$phone" "$name"
    echo "$mode: the repeated INVITE taken, the call completed"
done
echo "ok"
