#!/usr/bin/env bash
# A call whose caller has the pcap switch on is captured into one libpcap
# file: baresip as 100 (pcap "true") calls baresip as 101, talks a few
# seconds and hangs up, over 127.0.0.1 (the phones on 127.0.0.2 and
# 127.0.0.3) and then over ::1, with one daemon. The file
# pcap/YYYYMMDD/hhmm-XXXX.pcap opens in capinfos (Linux cooked capture) and
# tshark, with IP and UDP checksum checks on, finds INVITE, 200, ACK and BYE
# of both legs and their RTP and RTCP, nothing malformed and no bad checksum.
# The caller's CDR keeps the leg's SIP packet log and a voice-quality report
# with a MOS.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark"
command -v capinfos >/dev/null || fail "capinfos is missing: install the Debian package wireshark-common"

# The test machine's disk may have less room than the default minimum for
# recordings; the capture would then start without a file.
first_start_on_free_ports "min_file_sys=0"
tenant_rows 101
tenant_extension 100 "<pcap>true</pcap>"
start_test_daemon

baresip_tone "$dir/1000.wav" 1000

# captured_legs PCAP: whether the capture holds the SIP of two answered legs,
# each with its INVITE, the 200 to it, ACK and BYE; else what it lacks, with
# the SIP it holds (decoded with the caller's $checks).
captured_legs() {
    local sip legs cid want
    sip=$(tshark -r "$1" "${checks[@]}" -Y sip -T fields -e sip.Call-ID -e sip.Method -e sip.Status-Code \
        -e sip.CSeq.method 2>"$dir/tshark.txt")
    legs=$(awk -F'\t' '$3 == 200 && $4 == "INVITE" { print $1 }' <<<"$sip" | sort -u)
    if [ "$(wc -l <<<"$legs")" -ne 2 ]; then
        echo "the SIP of two answered legs was expected: $sip"
        return 1
    fi
    for cid in $legs; do
        for want in INVITE ACK BYE; do
            awk -F'\t' -v c="$cid" -v m="$want" '$1 == c && $2 == m { found = 1 } END { exit !found }' <<<"$sip" || {
                echo "no $want of leg $cid in the capture: $sip"
                return 1
            }
        done
    done
}

# answered_media_ports PCAP: the media ports that the SDP bodies of the
# answered legs named, offer and answer (decoded with the caller's $checks).
# A leg rung and cancelled named one in its INVITE too, on which nothing flows.
answered_media_ports() {
    tshark -r "$1" "${checks[@]}" -Y sip -T fields -e sip.Call-ID -e sip.Status-Code -e sip.CSeq.method \
        -e sdp.media.port 2>/dev/null | awk -F'\t' '
        $2 == 200 && $3 == "INVITE" { answered[$1] = 1 }
        $4 != "" { ports[$1] = ports[$1] "," $4 }
        END { for (c in answered) { n = split(ports[c], p, ","); for (i = 1; i <= n; i++) if (p[i] != "") print p[i] } }' |
        sort -u
}

# captured_call SIP-IP SERVER: the call with both phones' SIP and media on
# SIP-IP (empty: their own IPv4 addresses), then the checks of its file.
captured_call() {
    local before pcap="" info count ports p decode checks bad rtp rtcp i e until sip_problem
    before=$(find "$dir/pcap" -name '*.pcap' 2>/dev/null | sort || true)
    BARESIP_SIP_IP=$1 BARESIP_SERVER=$2 baresip_phone 100 127.0.0.2 "$dir/1000.wav"
    BARESIP_SIP_IP=$1 BARESIP_SERVER=$2 baresip_phone 101 127.0.0.3 "$dir/1000.wav"
    baresip_command 101 answermode auto
    baresip_command 100 dial 101
    for e in 100 101; do baresip_wait "$e" CALL_ESTABLISHED 15; done
    # RTCP reports go at 0.1 s and then every 5 s.
    sleep 6
    baresip_command 100 hangup
    for e in 100 101; do baresip_wait "$e" CALL_CLOSED 15; done
    # The file is complete once the last leg has left the capture, which is
    # before the call's CDR is written.
    for ((i = 0; i < 100; i++)); do
        pcap=$(comm -13 <(echo "$before") <(find "$dir/pcap" -name '*.pcap' 2>/dev/null | sort) | head -n 1 || true)
        [ -n "$pcap" ] && [ "$(ls "$dir"/cdre/ 2>/dev/null | grep -c xml)" -gt "${cdrs:-0}" ] && break
        nap 0.1
    done
    cdrs=$(ls "$dir"/cdre/ 2>/dev/null | grep -c xml || true)
    [ -n "$pcap" ] || fail "no new capture file below $dir/pcap: $(grep -i pcap "$log" | tail -n 5)"
    [[ "$pcap" =~ /pcap/[0-9]{8}/[0-9]{4}-[0-9A-F]{4}\.pcap$ ]] || fail "capture file name $pcap"
    baresip_stop 100
    baresip_stop 101

    info=$(capinfos "$pcap" 2>&1) || fail "capinfos cannot read $pcap: $info"
    grep -q "Linux cooked" <<<"$info" || fail "not a Linux cooked capture: $info"
    count=$(awk -F: '/Number of packets/ { gsub(/[^0-9]/, "", $2); print $2 }' <<<"$info")
    [ "${count:-0}" -gt 100 ] || fail "only ${count:-no} packets captured: $info"

    # The media ports every SDP body named are decoded as RTP, and RTCP one
    # above.
    # The daemon's port is SIP whatever the phone's port: tshark otherwise
    # takes a packet by its lower port, which another protocol may be known by.
    ports=$(tshark -r "$pcap" -d "udp.port==$udp,sip" -Y sdp -T fields -e sdp.media.port 2>/dev/null | sort -u)
    [ -n "$ports" ] || fail "no SDP in the capture: $(tshark -r "$pcap" 2>&1 | head -n 20)"
    decode=(-d "udp.port==$udp,sip")
    for p in $ports; do decode+=(-d "udp.port==$p,rtp" -d "udp.port==$((p + 1)),rtcp"); done
    checks=(-o ip.check_checksum:TRUE -o udp.check_checksum:TRUE "${decode[@]}")

    bad=$(tshark -r "$pcap" "${checks[@]}" -Y "_ws.malformed || ip.checksum.status == 0 || udp.checksum.status == 0" 2>"$dir/tshark.txt")
    [ -z "$bad" ] || fail "malformed packets or bad checksums: $(head -n 10 <<<"$bad")"
    if [ -n "$1" ]; then
        [ "$(tshark -r "$pcap" -Y "ipv6.src == $1" 2>/dev/null | wc -l)" -gt 100 ] || fail "the capture holds no IPv6 traffic"
    fi

    # The legs are the answered INVITEs: a binding of 101 that an earlier
    # phone left (one that had to be killed before it un-registered) is rung
    # too, and cancelled. Such a leg stays in the capture until its
    # CANCEL's transaction ends, and the file gets the other legs' last
    # packets only then: the SIP is looked at again until it is whole (60 s).
    until=$((SECONDS + 60))
    while :; do
        sip_problem=$(captured_legs "$pcap") && break
        ((SECONDS < until)) || fail "$sip_problem"
        nap 1
    done

    # The RTP and RTCP of the answered legs, each phone's and the daemon's
    # side of both.
    ports=$(answered_media_ports "$pcap")
    [ "$(wc -w <<<"$ports")" -eq 4 ] || fail "four media ports of the two answered legs were expected: $ports"
    for p in $ports; do
        rtp=$(tshark -r "$pcap" "${checks[@]}" -Y "rtp && udp.port == $p" 2>/dev/null | wc -l)
        rtcp=$(tshark -r "$pcap" "${checks[@]}" -Y "rtcp && udp.port == $((p + 1))" 2>/dev/null | wc -l)
        [ "$rtp" -gt 20 ] || fail "only $rtp RTP packets on port $p"
        [ "$rtcp" -gt 0 ] || fail "no RTCP on port $((p + 1))"
    done
}

captured_call "" 127.0.0.1
captured_call ::1 "[::1]"

# The caller's leg row went into its CDR with its SIP packet log.
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the caller's CDR lacks its SIP packet log or its MOS"
import glob, os, struct, sys
import xml.etree.ElementTree as ET
def row(path):
    b = open(path, 'rb').read()
    if not b.startswith(b'TLVB'):
        return {c.tag: (c.text or '') for c in ET.fromstring(b)}
    cells, i = {}, 4
    while i + 6 <= len(b):
        n = struct.unpack('>H', b[i:i + 2])[0] & 0x7FFF
        name = b[i + 2:i + 2 + n].decode()
        m = struct.unpack('>i', b[i + 2 + n:i + 6 + n])[0]
        cells[name] = b[i + 6 + n:i + 6 + n + max(m, 0)].decode(errors='replace')
        i += 6 + n + max(m, 0)
    return cells
mine = [r for r in (row(f) for f in glob.glob(os.path.join(sys.argv[1], 'cdre', '*.xml'))) if r.get('u') == '10']
assert len(mine) == 2, 'two CDRs of extension 100 were expected: %d' % len(mine)
for r in mine:
    trace, vq = r.get('trace', ''), r.get('vq', '')
    assert trace.startswith('{"src":"') and 'INVITE sip:101@' in trace and '"length":' in trace, trace[:400]
    assert 'MOSCQ=' in vq and 'x-Lost:' in vq and 'RemoteAddr:IP=' in vq, vq
assert any('"src":"[::1]:' in r.get('trace', '') for r in mine), 'no SIP packet log over ::1'
PY
stop_daemon "$DAEMON_PID"
echo "ok"
