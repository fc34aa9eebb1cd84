"""Reads the two media legs of a browser-to-baresip call in a capture.

    webrtc_capture_check.py ROWS LEG DAEMON_LOG BARESIP_DAEMON_PORT BARESIP_PORT

ROWS: tshark's fields, tab-separated, one datagram a line: frame number,
ip.src, udp.srcport, ip.dst, udp.dstport, the protocol column and
udp.payload (hex), read with the daemon's port of each leg decoded as the
protocol that leg starts with (DTLS on the browser's, RTP on baresip's).
LEG: the browser's result file, whose "leg" is the candidate pair its ICE
chose and the state of its DTLS association (phone.html's media_leg).

Each leg is read by its two ends, not by what tshark makes of a port: the
browser's leg is exactly the browser's address and port and the daemon's that
its ICE agent chose; baresip's leg is the daemon's port of that call and
baresip's port, from their SDP. Either daemon port must be one the daemon
allocated (its log names the ports it opened at level 7, "Allocated audio
ports"): tests running beside this one send RTP on loopback too.

The browser's leg must show a DTLS handshake (records both ways) and then
SRTP both ways: tshark reads media there as SRTP through the profile that
handshake agreed. A sender that has its keys never sends plain again: after
the first SRTP packet of a direction nothing there may read otherwise, and
nothing the daemon sends may carry baresip's payloads as baresip sent them
(it relays them unchanged, so a plain relay carries them as they are,
whatever tshark calls the packet). Nothing the daemon sends from its port
of the browser's leg, to whatever address (the browser's SDP names one
before ICE chose a pair), is media before its first SRTP packet: the leg
needs SRTP from its SDP on, and plain media before the keys ("pre-key plain
packets") would go in clear. baresip's leg carries plain RTP both ways.
"""
import json
import re
import sys

rows_path, leg_path, log_path, baresip_daemon_port, baresip_port = sys.argv[1:6]
failures = []


def media_payload(data):
    """The payload of an RTP datagram (hex in, bytes out) after its header."""
    if len(data) < 12:
        return b""
    start = 12 + 4 * (data[0] & 0x0F)
    if data[0] & 0x10 and len(data) >= start + 4:
        start += 4 + 4 * int.from_bytes(data[start + 2:start + 4], "big")
    return data[start:]


def kind(data):
    """The demultiplexing of RFC 7983 by the first byte, as both ends do."""
    if not data:
        return "empty"
    b = data[0]
    if b <= 3:
        return "stun"
    if 20 <= b <= 63:
        return "dtls"
    if 128 <= b <= 191:
        # RTCP multiplexed on the port: packet types 192 to 223
        return "rtcp" if 192 <= data[1] <= 223 else "rtp" if len(data) > 1 else "other"
    return "other"


ours = set()
for pair in re.findall(r"Allocated (?:audio|video) ports (\d+) and (\d+)", open(log_path, errors="replace").read()):
    ours.update(pair)
report = json.load(open(leg_path))
leg = report.get("leg") or {}
local, remote = leg.get("local") or {}, leg.get("remote") or {}
if leg.get("error") or not local.get("port") or not remote.get("port"):
    sys.exit("the browser named no media leg: %r" % leg)
browser_end = (str(local.get("address")), str(local.get("port")))
daemon_end = (str(remote.get("address")), str(remote.get("port")))
print("browser's leg %s:%s - %s:%s (browser's DTLS %s, SRTP %s)" % (browser_end + daemon_end + (
    leg.get("dtls_state"), leg.get("srtp_cipher"))))
if leg.get("dtls_state") != "connected" or not leg.get("srtp_cipher"):
    failures.append("the browser's DTLS association is %s with SRTP profile %r" % (
        leg.get("dtls_state"), leg.get("srtp_cipher")))
for port, name in ((daemon_end[1], "browser's"), (baresip_daemon_port, "baresip's")):
    if port not in ours:
        failures.append("the daemon's port %s of the %s leg is none it allocated (%s)" % (
            port, name, " ".join(sorted(ours))))

browser_rows, baresip_rows, from_daemon_port = [], [], []
for line in open(rows_path, errors="replace"):
    f = line.rstrip("\n").split("\t")
    if len(f) != 7 or not f[0].isdigit():
        continue
    frame, src, sport, dst, dport, protocol, payload = f
    try:
        data = bytes.fromhex(payload.replace(":", ""))
    except ValueError:
        continue
    row = (int(frame), (src, sport), (dst, dport), protocol, data)
    if row[1] == daemon_end:
        from_daemon_port.append(row)
    if {row[1], row[2]} == {browser_end, daemon_end}:
        browser_rows.append(row)
    elif {sport, dport} == {baresip_daemon_port, baresip_port}:
        baresip_rows.append(row)

if not browser_rows:
    failures.append("the capture holds nothing of the browser's leg")
to_browser = [r for r in browser_rows if r[1] == daemon_end]
from_browser = [r for r in browser_rows if r[1] == browser_end]
dtls_in = sum(1 for r in from_browser if kind(r[4]) == "dtls")
dtls_out = sum(1 for r in to_browser if kind(r[4]) == "dtls")
# What baresip sent, payload by payload: the daemon relays it unchanged.
sent_by_baresip = {media_payload(r[4]) for r in baresip_rows
                   if r[1][1] == baresip_port and kind(r[4]) == "rtp" and len(media_payload(r[4])) >= 20}
lengths = sorted({len(p) for p in sent_by_baresip})


def carries_baresip_audio(data):
    body = media_payload(data)
    return any(body[:n] in sent_by_baresip for n in lengths if len(body) >= n)


def direction(rows, relayed):
    """One direction of the browser's leg: its SRTP packets, the media before
    the first of them, and what came after it that was not SRTP. A sender that
    has its keys never sends plain again; the daemon's packets that carry
    baresip's audio as it was sent are plain whatever tshark calls them."""
    media = [r for r in rows if kind(r[4]) == "rtp"]
    plain = [r for r in media if r[3] != "SRTP" or (relayed and carries_baresip_audio(r[4]))]
    srtp = [r for r in media if r not in plain]
    first = srtp[0][0] if srtp else None
    before = [r for r in media if first is None or r[0] < first]
    late = [r for r in plain if first is not None and r[0] > first]
    clear = [r for r in before if relayed and carries_baresip_audio(r[4])]
    return srtp, before, late, clear


srtp_in, before_in, late_in, _ = direction(from_browser, False)
srtp_out, before_out, late_out, clear = direction(to_browser, True)
# Everything the daemon's port of the leg sent, to the pair ICE chose or not.
_, pre_key, _, _ = direction(from_daemon_port, True)
rtp_in = sum(1 for r in baresip_rows if r[1][1] == baresip_port and r[3] == "RTP" and kind(r[4]) == "rtp")
rtp_out = sum(1 for r in baresip_rows if r[2][1] == baresip_port and r[3] == "RTP" and kind(r[4]) == "rtp")
secured_there = sum(1 for r in baresip_rows if r[3].startswith(("SRTP", "DTLS")))

print("browser's leg: DTLS records %d in and %d out; SRTP %d in and %d out; media before the first SRTP "
      "packet %d in and %d out (%d of them baresip's audio as it sent it); baresip's leg %s-%s: RTP %d in "
      "and %d out" % (dtls_in, dtls_out, len(srtp_in), len(srtp_out), len(before_in), len(before_out),
                      len(clear), baresip_daemon_port, baresip_port, rtp_in, rtp_out))
print("pre-key plain packets to the browser: %d" % len(pre_key))
if pre_key:
    failures.append("%d pre-key plain packets from the daemon's port of the browser's leg, first in frame %d to %s:%s" % (
        len(pre_key), pre_key[0][0], pre_key[0][2][0], pre_key[0][2][1]))
if not dtls_in or not dtls_out:
    failures.append("no DTLS handshake both ways on the browser's leg")
if len(srtp_in) <= 100 or len(srtp_out) <= 100:
    failures.append("too little SRTP on the browser's leg")
for late, who in ((late_in, "from the browser"), (late_out, "to the browser")):
    if late:
        failures.append("plain media %s after its first SRTP packet, first in frame %d (read as %s)" % (
            who, late[0][0], late[0][3]))
if not sent_by_baresip:
    failures.append("no audio from baresip's port %s in the capture" % baresip_port)
if rtp_in <= 100 or rtp_out <= 100 or secured_there:
    failures.append("baresip's leg is not plain RTP both ways (%d SRTP or DTLS packets)" % secured_there)
if failures:
    sys.exit("; ".join(failures))
