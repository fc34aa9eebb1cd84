# Checks on the wire what the daemon sent in one call between two phones:
#   rtp_wire_check.py PCAP --sip-port N --ports BEGIN-END
#       --phone NAME=IP:CODEC --phone NAME=IP:CODEC [--relay FROM=TO]
#       [--capture-drops D]
# PCAP is a capture of lo read with tshark (Debian tshark); N the daemon's
# SIP UDP port; BEGIN-END its media port range (port_begin, port_end); each
# phone is named, with its address and its one codec (PCMU, PCMA, opus, G722
# or G726-32); D is the number of packets the capture itself reported lost
# (dumpcap's count of drops, 0 by default).
# For each phone:
#   - every SDP the daemon sent it has "m=audio" on an even port within the
#     range and an "a=rtpmap" line for the phone's codec;
#   - the RTP the daemon sent from that port to the phone's own media port
#     (from the phone's SDP) has the payload type of that rtpmap only, and in
#     each stream (SSRC) every packet's sequence number is above the
#     previous one's, its timestamp 160 (G.711, G.722, G.726) or 960 (Opus)
#     above per number, G.722 with payload type 9 and 160-byte payloads,
#     G.726-32 with 80-byte ones;
#   - at least 100 such packets were seen.
# The daemon numbers every packet it sends one up: a number missing on the
# wire is a packet the capture lost, and all the numbers missing (with the
# relayed packets whose source packet is missing) must be within the drops
# the capture reported, so that a daemon that skips numbers fails wherever
# the capture lost nothing.
# With --relay FROM=TO the daemon passes FROM's stream to TO unchanged: from
# the last packet to TO with the marker bit (the relay's start) on, each
# packet is one FROM sent, with the same payload and its timestamp one fixed
# step from FROM's (0 when TO takes FROM's SSRC, else where the daemon's own
# stream to TO, its early media, left off); at least 50 of them. The step is
# the one most packets have to the last packet FROM sent before them, which
# is the one the daemon relays on receipt. The relayed timestamps follow
# FROM's, which a phone may advance by more than a packet (RTP allows gaps):
# only the daemon's own packets must advance by one packet per number.
# Prints what it found; exit status 1 when a check fails.
import argparse
import re
import subprocess
import sys

# rtpmap, timestamp step per packet, payload bytes per packet (None: any),
# static payload type (None: the one the SDP gives).
CODECS = {
    "PCMU": (r"PCMU/8000", 160, None, None),
    "PCMA": (r"PCMA/8000", 160, None, None),
    "opus": (r"opus/48000(/2)?", 960, None, None),
    "G722": (r"G722/8000", 160, 160, 9),
    "G726-32": (r"G726-32/8000", 160, 80, None),
}


def datagrams(pcap):
    fields = ["ip.src", "udp.srcport", "ip.dst", "udp.dstport", "udp.payload"]
    cmd = ["tshark", "-r", pcap, "-Y", "udp && !icmp", "-T", "fields", "-E", "separator=|"]
    for f in fields:
        cmd += ["-e", f]
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("tshark could not read %s: %s" % (pcap, out.stderr.strip()))
    for line in out.stdout.splitlines():
        parts = line.split("|")
        if len(parts) != 5 or not parts[1] or not parts[3]:
            continue
        src, sport, dst, dport, payload = parts
        yield src, int(sport), dst, int(dport), bytes.fromhex(payload.replace(":", ""))


def sdp_of(payload):
    text = payload.decode("latin-1")
    head, _, body = text.partition("\r\n\r\n")
    if not re.search(r"(?im)^(content-type|c)\s*:\s*application/sdp", head):
        return None
    first = head.split("\r\n", 1)[0]
    return first, [l.strip() for l in body.splitlines() if l.strip()]


def rtp_of(payload):
    if len(payload) < 12 or payload[0] >> 6 != 2 or 200 <= payload[1] <= 207:
        return None
    header = 12 + 4 * (payload[0] & 0x0F)
    if payload[0] & 0x10:
        if len(payload) < header + 4:
            return None
        header += 4 + 4 * int.from_bytes(payload[header + 2:header + 4], "big")
    if len(payload) < header:
        return None
    return {
        "marker": payload[1] >> 7,
        "pt": payload[1] & 0x7F,
        "seq": int.from_bytes(payload[2:4], "big"),
        "ts": int.from_bytes(payload[4:8], "big"),
        "ssrc": payload[8:12].hex(),
        "payload": payload[header:],
    }


def media_port(lines):
    for l in lines:
        m = re.match(r"m=audio (\d+) ", l)
        if m:
            return int(m.group(1))
    return None


def main():
    a = argparse.ArgumentParser()
    a.add_argument("pcap")
    a.add_argument("--sip-port", type=int, required=True)
    a.add_argument("--ports", required=True)
    a.add_argument("--phone", action="append", required=True)
    a.add_argument("--relay")
    a.add_argument("--capture-drops", type=int, default=0)
    args = a.parse_args()
    begin, end = (int(x) for x in args.ports.split("-"))
    phones = {}
    for p in args.phone:
        name, _, rest = p.partition("=")
        ip, _, codec = rest.partition(":")
        if codec not in CODECS:
            sys.exit("unknown codec %s" % codec)
        phones[name] = {"ip": ip, "codec": codec, "daemon_sdps": [], "phone_sdps": []}
    packets = list(datagrams(args.pcap))
    by_ip = {p["ip"]: p for p in phones.values()}
    for src, sport, dst, dport, payload in packets:
        if sport == args.sip_port and dst in by_ip:
            sdp = sdp_of(payload)
            if sdp:
                by_ip[dst]["daemon_sdps"].append(sdp)
        elif dport == args.sip_port and src in by_ip:
            sdp = sdp_of(payload)
            if sdp:
                by_ip[src]["phone_sdps"].append(sdp)

    faults = []
    for name, p in phones.items():
        rtpmap, step, size, static_type = CODECS[p["codec"]]
        if not p["daemon_sdps"]:
            faults.append("%s: the daemon sent it no SDP" % name)
            continue
        if not p["phone_sdps"]:
            faults.append("%s: it sent the daemon no SDP" % name)
            continue
        p["daemon_ports"] = set()
        p["pt"] = None
        for first, lines in p["daemon_sdps"]:
            port = media_port(lines)
            if port is None or port % 2 or not begin <= port <= end:
                faults.append("%s: the daemon's SDP in '%s' has m=audio on %s, not an even port in %d-%d: %s"
                              % (name, first, port, begin, end, lines))
                continue
            p["daemon_ports"].add(port)
            maps = [re.match(r"a=rtpmap:(\d+) %s$" % rtpmap, l) for l in lines]
            maps = [m for m in maps if m]
            if not maps:
                faults.append("%s: the daemon's SDP in '%s' has no a=rtpmap for %s: %s"
                              % (name, first, p["codec"], lines))
                continue
            p["pt"] = int(maps[0].group(1))
        p["port"] = media_port(p["phone_sdps"][-1][1])
        sent = []
        for at, (src, sport, dst, dport, payload) in enumerate(packets):
            if sport in p["daemon_ports"] and dport == p["port"]:
                r = rtp_of(payload)
                if r:
                    r["at"] = at
                    sent.append(r)
        p["sent"] = sent
        print("%s (%s): daemon ports %s, payload type %s, phone port %s, %d RTP packets from the daemon"
              % (name, p["codec"], sorted(p["daemon_ports"]), p["pt"], p["port"], len(sent)))
        if len(sent) < 100:
            faults.append("%s: only %d RTP packets from the daemon" % (name, len(sent)))
        types = sorted({r["pt"] for r in sent})
        if p["pt"] is not None and types != [p["pt"]]:
            faults.append("%s: RTP payload types %s, expected only %d" % (name, types, p["pt"]))
        if static_type is not None and p["pt"] != static_type:
            faults.append("%s: the daemon's rtpmap gives %s payload type %s, not %d"
                          % (name, p["codec"], p["pt"], static_type))
        sizes = sorted({len(r["payload"]) for r in sent})
        if size is not None and sent and sizes != [size]:
            faults.append("%s: RTP payloads of %s bytes, expected only %d" % (name, sizes, size))
        # From the last marked packet to the relay's target on, the packets
        # are relayed ones, whose timestamps follow the source's.
        relay_from = len(sent)
        if args.relay and args.relay.partition("=")[2] == name:
            marked = [i for i, r in enumerate(sent) if r["marker"]]
            relay_from = marked[-1] if marked else len(sent)
        last = {}
        steps = 0
        p["missing"] = 0
        for i, r in enumerate(sent):
            before = last.get(r["ssrc"])
            last[r["ssrc"]] = r
            if before is None:
                continue
            steps += 1
            numbers = (r["seq"] - before["seq"]) & 0xFFFF
            advance = (r["ts"] - before["ts"]) & 0xFFFFFFFF
            if numbers < 1 or numbers > 0x8000:
                faults.append("%s: SSRC %s went from seq %d to seq %d, not up"
                              % (name, r["ssrc"], before["seq"], r["seq"]))
            elif i <= relay_from and advance != numbers * step:
                faults.append("%s: SSRC %s went from seq %d ts %d to seq %d ts %d, not +%d per number"
                              % (name, r["ssrc"], before["seq"], before["ts"], r["seq"], r["ts"], step))
            else:
                p["missing"] += numbers - 1
            if len(faults) > 20:
                break
        print("%s: streams %s, %d steps, %d numbers missing" % (name, sorted(last), steps, p["missing"]))

    missing = sum(p.get("missing", 0) for p in phones.values())
    if args.relay and not faults:
        source, _, target = args.relay.partition("=")
        s, t = phones[source], phones[target]
        received = []
        for at, (src, sport, dst, dport, payload) in enumerate(packets):
            if sport == s["port"] and dport in s["daemon_ports"]:
                r = rtp_of(payload)
                if r:
                    r["at"] = at
                    received.append(r)
        marked = [i for i, r in enumerate(t["sent"]) if r["marker"]]
        relayed = t["sent"][marked[-1]:] if marked else []
        steps = {}
        latest = 0
        for r in relayed:
            while latest + 1 < len(received) and received[latest + 1]["at"] < r["at"]:
                latest += 1
            if received and received[latest]["at"] < r["at"]:
                b = received[latest]
                key = ((r["ts"] - b["ts"]) & 0xFFFFFFFF, r["ssrc"] == b["ssrc"])
                steps[key] = steps.get(key, 0) + 1
        if not steps:
            faults.append("nothing %s sent was relayed to %s" % (source, target))
        else:
            (dts, same_ssrc), _ = max(steps.items(), key=lambda kv: kv[1])
            by_ts = {b["ts"]: b for b in received}
            relayed_ts = {r["ts"] for r in relayed}
            matched = unmatched = 0
            sources = []
            for r in relayed:
                b = by_ts.get((r["ts"] - dts) & 0xFFFFFFFF)
                if b is None:
                    unmatched += 1
                    continue
                if b["payload"] != r["payload"]:
                    faults.append("the packet relayed to %s with seq %d ts %d is not %s's seq %d ts %d unchanged"
                                  % (target, r["seq"], r["ts"], source, b["seq"], b["ts"]))
                    break
                matched += 1
                sources.append(b["at"])
            # What FROM sent while the relay ran and reached no packet to TO:
            # packets the capture lost on their way to TO (numbers missing
            # there) or ones the daemon never relayed.
            unrelayed = 0
            if sources:
                unrelayed = sum(1 for b in received if min(sources) <= b["at"] <= max(sources)
                                and (b["ts"] + dts) & 0xFFFFFFFF not in relayed_ts)
            gaps = 0
            for before, r in zip(relayed, relayed[1:]):
                if r["ssrc"] == before["ssrc"]:
                    gaps += ((r["seq"] - before["seq"]) & 0xFFFF) - 1
            missing += unmatched + max(0, unrelayed - gaps)
            print("relay %s to %s: %d packets from the last marked one, %d matched with ts step %d%s, "
                  "%d without a source packet, %d of the source's not relayed"
                  % (source, target, len(relayed), matched, dts, ", under its SSRC" if same_ssrc else "",
                     unmatched, unrelayed))
            if matched < 50:
                faults.append("%s's packets were not relayed to %s unchanged: %d of %d matched"
                              % (source, target, matched, len(relayed)))
    print("capture: %d packets missing, %d dropped by the capture" % (missing, args.capture_drops))
    if missing > args.capture_drops:
        faults.append("%d packets missing from the daemon's streams (numbers it skipped, or relayed packets "
                      "it did not receive), and the capture lost only %d" % (missing, args.capture_drops))
    for f in faults[:20]:
        print(f)
    sys.exit(1 if faults else 0)


main()
