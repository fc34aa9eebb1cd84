#!/usr/bin/env bash
# The judgements that the call tests pass on what a phone heard and on what
# the daemon sent must tell a working call that a busy machine disturbed
# from a broken one. tone_check.py is given recordings made here: a tone, the
# same tone with the splices and fades of a jitter buffer that conceals late
# packets, and with short gaps, pass; silence, noise, the wrong tone, two
# tones, a distorted tone, a tone 6 dB low and a tone that stops half-way
# fail. rtp_wire_check.py is given captures made here (tshark reads them): a
# daemon's stream that numbers every packet one up passes, also with packets
# the capture lost when the capture reported as many drops; numbers the
# daemon skipped, a timestamp that does not follow the numbers, a relayed
# packet changed or a received packet never relayed fail; a relay passes a
# phone's gap in its timestamps on.
source "$(dirname "$0")/harness.sh"
command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"

e2e_dir
"$E2E_PYTHON" - "$DIR" <<'PY' || fail "the recordings and captures could not be made"
import math, os, random, struct, sys

out = sys.argv[1]
RATE = 8000
random.seed(7)

def tone(hz, seconds, amplitude=0.5, phase=0.0):
    return [amplitude * math.sin(phase + 2 * math.pi * hz * i / RATE) for i in range(int(seconds * RATE))]

def write_raw(name, samples):
    with open(os.path.join(out, name + ".raw"), "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *(max(-32768, min(32767, int(s * 32768))) for s in samples)))

def concealed(samples, period, late, fade):
    """Every period seconds, late seconds of what a jitter buffer plays when
    packets come late: the last 12.5 ms played again (a splice in the phase),
    fading by the factor fade over the time."""
    s = list(samples)
    step, gap, piece = int(period * RATE), int(late * RATE), 100
    for at in range(step, len(s) - gap, step):
        last = s[at - piece:at]
        for i in range(gap):
            s[at + i] = last[i % piece] * (fade ** (i / gap))
    return s

part = 4.5
write_raw("clean", tone(500, part))
write_raw("concealed", concealed(tone(500, part), 0.3, 0.08, 1.0))
write_raw("faded", concealed(tone(500, part), 0.3, 0.08, 0.2))
gaps = tone(500, part)
for at in range(0, len(gaps), 1600):   # 20 ms of silence every 200 ms
    gaps[at:at + 160] = [0.0] * 160
write_raw("gaps", gaps)
write_raw("silence", [0.0] * int(part * RATE))
write_raw("noise", [random.gauss(0, 0.1) for _ in range(int(part * RATE))])
write_raw("wrong", tone(1000, part))
write_raw("two", [a + b for a, b in zip(tone(500, part, 0.35), tone(1000, part, 0.35))])
write_raw("distorted", [a + b for a, b in zip(tone(500, part), tone(1500, part, 0.5 * 10 ** (-15 / 20)))])
write_raw("low", tone(500, part, 0.25))
write_raw("stops", tone(500, 2.4) + [0.0] * int(2.1 * RATE))

# ---- captures: Ethernet, IPv4, UDP on lo
def packet(src, sport, dst, dport, payload):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    a = bytes(int(x) for x in src.split(".")); b = bytes(int(x) for x in dst.split("."))
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, a, b) + udp
    return b"\0" * 12 + b"\x08\x00" + ip

def pcap(name, packets):
    with open(os.path.join(out, name + ".pcap"), "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, p in enumerate(packets):
            f.write(struct.pack("<IIII", 1000 + i // 1000, (i % 1000) * 1000, len(p), len(p)) + p)

SIP, DAEMON, CALLER, CALLEE = 5060, (50000, 50002), ("127.0.9.200", 20000), ("127.0.9.201", 20002)

def sdp_message(first, port):
    body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" \
           "m=audio %d RTP/AVP 96\r\na=rtpmap:96 G726-32/8000\r\n" % port
    return ("%s\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s" % (first, len(body), body)).encode()

def rtp(seq, ts, ssrc, payload, marker=False):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | 96, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload

def call(name, to_caller, to_callee, from_callee=()):
    """A capture of one call: the SDPs both ways, then the packets the
    daemon sent each phone (lists of rtp() arguments) and the callee's own."""
    ps = []
    for phone, own in ((CALLER, DAEMON[0]), (CALLEE, DAEMON[1])):
        ps.append(packet(phone[0], phone[1] + 100, "127.0.0.1", SIP, sdp_message("INVITE sip:x SIP/2.0", phone[1])))
        ps.append(packet("127.0.0.1", SIP, phone[0], phone[1] + 100, sdp_message("SIP/2.0 200 OK", own)))
    events = [(i, "callee", a) for i, a in enumerate(from_callee)] + \
             [(i + 0.5, "caller", a) for i, a in enumerate(to_caller)] + \
             [(i + 0.5, "to callee", a) for i, a in enumerate(to_callee)]
    for _, kind, a in sorted(events, key=lambda e: e[0]):
        if kind == "callee":
            ps.append(packet("127.0.0.1", CALLEE[1], "127.0.0.1", DAEMON[1], rtp(*a)))
        elif kind == "caller":
            ps.append(packet("127.0.0.1", DAEMON[0], "127.0.0.1", CALLER[1], rtp(*a)))
        else:
            ps.append(packet("127.0.0.1", DAEMON[1], "127.0.0.1", CALLEE[1], rtp(*a)))
    pcap(name, ps)

def stream(ssrc, n=200, seq=1000, ts=5000, skip=(), step=160, marker_at=0):
    """The daemon's own stream: n packets numbered one up, the numbers in skip
    left out (as a capture that lost them shows it)."""
    return [(seq + i, ts + i * step, ssrc, bytes([i % 256]) * 80, i == marker_at)
            for i in range(n) if i not in skip]

def callee_stream(n=200, gap_after=None):
    """The callee's packets, a timestamp gap of one packet after gap_after."""
    out, ts = [], 9000
    for i in range(n):
        out.append((3000 + i, ts, 0xCA11EE, bytes([(i * 7) % 256]) * 80))
        ts += 320 if i == gap_after else 160
    return out

def relayed(source, drop=(), change=None):
    """The daemon's relay of the callee's packets to the caller under the
    callee's SSRC: its own numbers one up, the callee's timestamps."""
    out = []
    for i, (seq, ts, ssrc, payload) in enumerate(source):
        if i in drop:
            continue
        if i == change:
            payload = b"\x55" * 80
        out.append((7000 + len(out), ts, ssrc, payload, len(out) == 0))
    return out

call("own", stream(0xA), stream(0xB))
call("lost", stream(0xA, skip=(50, 51, 52)), stream(0xB, skip=(90,)))
call("skipped", stream(0xA, skip=(50,)), stream(0xB))
call("timestamp", stream(0xA)[:100] + [(r[0], r[1] + 160, *r[2:]) for r in stream(0xA)[100:]], stream(0xB))
source = callee_stream()
call("relay", relayed(source), stream(0xB), source)
gapped = callee_stream(gap_after=80)
call("relay_gap", relayed(gapped), stream(0xB), gapped)
call("relay_changed", relayed(source, change=120), stream(0xB), source)
call("relay_dropped", relayed(source, drop=(120,)), stream(0xB), source)
PY

# tone NAME VERDICT: tone_check.py on the recording NAME gives VERDICT.
tone() {
    local verdict=fail
    "$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$DIR/$1.raw" 500 --from -3.8 --to -0.3 >"$DIR/$1.check" && verdict=pass
    [ "$verdict" = "$2" ] || fail "tone_check.py: $1 should $2: $(cat "$DIR/$1.check")"
    echo "$1: $verdict: $(sed 's/^[^:]*: //' "$DIR/$1.check")"
}
for name in clean concealed faded gaps; do tone "$name" pass; done
for name in silence noise wrong two distorted low stops; do tone "$name" fail; done

# wire NAME DROPS VERDICT [ARGS...]: rtp_wire_check.py on the capture NAME,
# which reported DROPS packets lost, gives VERDICT.
wire() {
    local name=$1 drops=$2 want=$3 verdict=fail
    shift 3
    "$E2E_PYTHON" "$E2E_HERE/rtp_wire_check.py" "$DIR/$name.pcap" --sip-port 5060 --ports 49152-64512 \
        --phone caller=127.0.9.200:G726-32 --phone callee=127.0.9.201:G726-32 --capture-drops "$drops" "$@" \
        >"$DIR/$name-$drops.check" 2>&1 && verdict=pass
    [ "$verdict" = "$want" ] || fail "rtp_wire_check.py: $name with $drops drops should $want: $(cat "$DIR/$name-$drops.check")"
    echo "$name ($drops drops): $verdict: $(tail -n 1 "$DIR/$name-$drops.check")"
}
wire own 0 pass
wire lost 4 pass
wire lost 3 fail
wire skipped 0 fail
wire skipped 5 pass
wire timestamp 5 fail
wire relay 0 pass --relay callee=caller
wire relay_gap 0 pass --relay callee=caller
wire relay_changed 5 fail --relay callee=caller
wire relay_dropped 0 fail --relay callee=caller
echo "ok"
