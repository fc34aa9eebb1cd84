#!/usr/bin/env bash
# Extended reports against a real peer: linphonec as 100 on 127.0.0.1, with
# RTCP XR on (VoIP metrics, statistics summary, receiver reference times),
# calls baresip as 101 on 127.0.0.3 for 15 s through the daemon, which has
# rtcp_stat_summary "true". tshark on lo dissects every XR packet the daemon
# sends linphone (its VoIP metrics, a statistics summary and the DLRR that
# answers linphone's RRT) without an expert warning, and none goes to
# baresip, whose SDP asked for none. linphone's leg ends with RemoteMetrics
# lines equal to the last VoIP metrics block linphone sent before the BYE,
# and the CDR has a MOS. baresip offers PCMA only and linphone PCMU first:
# the legs transcode, so each media port reports on its own.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/linphone.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package tshark"

first_start_on_free_ports "rtcp_stat_summary=true"
TENANT_WHITE_LIST=127.0.0.0/8 tenant_rows 100 101
row domain_alias/2.xml "<domain>1</domain><name>127.0.0.1</name>"
start_test_daemon

# The daemon's SIP port and, of the media, the RTCP only (packet types
# 200-207 in the second byte): with the RTP, a busy machine made dumpcap drop
# packets, linphone's last reports among them. Other tests' daemons and phones
# use the loopback too, so the packets are told apart by their ports below.
start_capture "udp and (port $udp or (udp[9] >= 200 and udp[9] <= 207))" "$dir/lo.pcap"

# A port of the kernel's choice: linphone binds its media ports shared, so
# at its fixed 7078 two phones of tests beside each other get each
# other's packets.
linphone_setup "audio_rtp_port=-1
rtcp_xr_enabled=1
rtcp_xr_voip_metrics_enabled=1
rtcp_xr_stat_summary_enabled=1
rtcp_xr_rcvr_rtt_mode=all
rtcp_xr_rcvr_rtt_max_size=10000"
phone init -c "$phone_rc" -d 6 -l "$phone_home/linphonec.log" >"$phone_home/init.txt" 2>&1 ||
    fail "linphonecsh init failed: $(cat "$phone_home/init.txt")"
for ((i = 0; i < 100; i++)); do
    [[ "$(phone status register 2>&1)" == registered=* ]] && break
    nap 0.1
done
phone generic "soundcard use files" >/dev/null 2>&1 || true
phone register --host "127.0.0.1:$udp" --username 100 --password pw100secret \
    >"$phone_home/register.txt" 2>&1 || fail "linphonecsh register failed: $(cat "$phone_home/register.txt")"
for ((i = 0; i < 100; i++)); do
    [[ "$(phone status register 2>&1)" == registered,* ]] && break
    nap 0.1
done
[[ "$(phone status register 2>&1)" == registered,* ]] ||
    fail "linphone did not register: $(grep -E "^(REGISTER|SIP/2.0) " "$phone_home/linphonec.log" | tail -n 10)"

baresip_tone "$dir/500.wav" 500
BARESIP_CODECS="PCMA/8000/1" baresip_phone 101 127.0.0.3 "$dir/500.wav"
phone dial "sip:101@127.0.0.1:$udp" >"$phone_home/dial.txt" 2>&1 ||
    fail "linphonecsh dial failed: $(cat "$phone_home/dial.txt")"
baresip_wait 101 CALL_ESTABLISHED 15
# With the files sound card linphone sends audio only while it plays a file.
cp "$dir/500.wav" "$phone_home/tone.wav"
chmod a+r "$phone_home/tone.wav"
phone generic "play $phone_home/tone.wav" >"$phone_home/play.txt" 2>&1 || true
sleep 15
phone hangup >/dev/null 2>&1 || true
baresip_wait 101 CALL_CLOSED 15
for ((i = 0; i < 100; i++)); do
    [ -n "$(ls "$dir"/cdre/ 2>/dev/null | grep xml)" ] && break
    nap 0.1
done
nap 0.5
stop_job "$capture_pid"
baresip_stop 101
phone_kill

# linphone's SIP port and its audio port, from its INVITE in the capture. The
# daemon's port is SIP whatever the other end: tshark otherwise takes a
# packet by its lower port, which may be one another protocol is known by.
sip_decode=(-d "udp.port==$udp,sip")
invite=$(tshark -r "$dir/lo.pcap" "${sip_decode[@]}" -Y "sip.Method == \"INVITE\" && sip.from.user == \"100\" && udp.dstport == $udp" -T fields \
    -e udp.srcport -e sdp.media.port 2>/dev/null | head -n 1)
linphone_rtp=$(cut -f2 <<<"$invite" | cut -d, -f1)
[ -n "$linphone_rtp" ] || fail "no INVITE of linphone in the capture"
# Its RTCP port: the SDP's a=rtcp when it gives one (ports of the kernel's
# choice are not pairs), else the next one.
linphone_rtcp=$(tshark -r "$dir/lo.pcap" "${sip_decode[@]}" -Y "sip.Method == \"INVITE\" && sip.from.user == \"100\" && udp.dstport == $udp" -T fields \
    -e sdp.media_attr 2>/dev/null | head -n 1 | tr ',' '\n' | sed -n 's/^rtcp:\([0-9]*\).*/\1/p' | head -n 1)
[ -n "$linphone_rtcp" ] || linphone_rtcp=$((linphone_rtp + 1))
linphone_sip=$(cut -f1 <<<"$invite")
# The daemon's end of each leg, from its own SDP: linphone's sockets allow
# another linphone (of a run beside this one) to bind the same port, so
# packets count only when the daemon's end is theirs too.
daemon_l=$(tshark -r "$dir/lo.pcap" "${sip_decode[@]}" -Y "sip.Status-Code == 200 && udp.srcport == $udp && udp.dstport == $linphone_sip && sdp" -T fields \
    -e sdp.media.port 2>/dev/null | head -n 1 | cut -d, -f1)
daemon_b=$(tshark -r "$dir/lo.pcap" "${sip_decode[@]}" -Y "sip.Method == \"INVITE\" && ip.dst == 127.0.0.3 && udp.srcport == $udp && sdp" -T fields \
    -e sdp.media.port 2>/dev/null | head -n 1 | cut -d, -f1)
[ -n "$daemon_l" ] || fail "no 200 OK of the daemon to linphone in the capture"
[ -n "$daemon_b" ] || fail "no INVITE of the daemon to baresip in the capture"
at_daemon_l="(udp.port == $daemon_l || udp.port == $((daemon_l + 1)))"
baresip_rtp=$(tshark -r "$dir/lo.pcap" "${sip_decode[@]}" -Y "sip.Status-Code == 200 && ip.src == 127.0.0.3 && udp.dstport == $udp && sdp" -T fields \
    -e sdp.media.port 2>/dev/null | head -n 1)
# Both offered rtcp-mux: RTCP shares the media ports, told from RTP by tshark's heuristics.
decode=(-o rtcp.heuristic_rtcp:TRUE)

# Every XR packet sent to linphone: the daemon's blocks, no expert warning.
to_linphone="(udp.dstport == $linphone_rtp || udp.dstport == $linphone_rtcp) && $at_daemon_l && rtcp.pt == 207"
blocks=$(tshark -r "$dir/lo.pcap" "${decode[@]}" -Y "$to_linphone" -T fields -e rtcp.xr.bt 2>/dev/null)
[ -n "$blocks" ] || fail "the daemon sent linphone no XR packet (RTCP port $linphone_rtcp): $(tshark -r "$dir/lo.pcap" -Y sdp -T fields -e sdp.media_attr 2>/dev/null | head -n 4) $(tshark -r "$dir/lo.pcap" "${decode[@]}" -Y "udp.port == $linphone_rtcp" 2>/dev/null | tail -n 8)"
for bt in 5 6 7; do
    grep -qE "(^|,)$bt(,|$)" <<<"$blocks" || fail "no XR block $bt went to linphone: $blocks"
done
warned=$(tshark -r "$dir/lo.pcap" "${decode[@]}" -Y "$to_linphone && (_ws.expert.severity >= 6291456 || _ws.malformed)" \
    -T fields -e frame.number -e _ws.expert.message 2>/dev/null)
[ -z "$warned" ] || fail "XR packets to linphone with expert warnings: $warned"
if [ -n "$baresip_rtp" ]; then
    to_baresip=$(tshark -r "$dir/lo.pcap" "${decode[@]}" -Y "ip.dst == 127.0.0.3 && udp.dstport >= $baresip_rtp && udp.dstport <= $((baresip_rtp + 1)) && udp.srcport >= $daemon_b && udp.srcport <= $((daemon_b + 1)) && rtcp.pt == 207" 2>/dev/null | wc -l)
    [ "$to_baresip" -eq 0 ] || fail "$to_baresip XR packets went to baresip, which asked for none"
fi

# The last VoIP metrics blocks linphone sent, as the report lines they make:
# the leg's RemoteMetrics are those of the last one the daemon had received
# when the leg ended, and on a busy machine linphone's final report may cross
# the leg's end, so either of the last two counts.
last_xr=$(tshark -r "$dir/lo.pcap" "${decode[@]}" -Y "(udp.srcport == $linphone_rtp || udp.srcport == $linphone_rtcp) && $at_daemon_l && rtcp.xr.bt == 7" -T fields \
    -e udp.payload 2>/dev/null | tail -n 2 | tr '\n' ' ')
[ -n "$last_xr" ] || fail "linphone sent no VoIP metrics block"
"$E2E_PYTHON" - "$dir" $last_xr <<'PY' || fail "the RemoteMetrics of linphone's leg differ from its last VoIP metrics blocks"
import glob, os, struct, sys
import xml.etree.ElementTree as ET
d = sys.argv[1]

def report_lines(payload):
  block = None
  at = 0
  while at + 4 <= len(payload):
      length = (struct.unpack('>H', payload[at + 2:at + 4])[0] + 1) * 4
      if payload[at + 1] == 207:
          i = at + 8
          while i + 4 <= at + length:
              bl = (struct.unpack('>H', payload[i + 2:i + 4])[0] + 1) * 4
              if payload[i] == 7:
                  block = payload[i:i + bl]
              i += bl
      at += length
  assert block and len(block) >= 36, payload.hex()
  b = block
  pct = lambda v: '%d.%d' % divmod((v * 1000 + 127) // 255, 10)
  u16 = lambda i: struct.unpack('>H', b[i:i + 2])[0]
  lines = []
  rx = b[28]
  jb = (rx >> 4 & 3, rx & 15, u16(30), u16(32), u16(34))
  if any(jb):
      lines.append('JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d' % jb)
  lines.append('PacketLoss:NLR=%s JDR=%s' % (pct(b[8]), pct(b[9])))
  lines.append('BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d' % (pct(b[10]), u16(12), pct(b[11]), u16(14), b[23]))
  lines.append('Delay:RTD=%d ESD=%d IAJ=' % (u16(16), u16(18)))
  if b[26] != 127 and b[27] != 127:
      lines.append('QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d' % (b[26] // 10, b[26] % 10, b[27] // 10, b[27] % 10))
  if b[22] != 127:
      lines.append('Signal:RERL=%d' % b[22])
  return lines

wanted = [report_lines(bytes.fromhex(p.replace(':', ''))) for p in sys.argv[2:]]
def row(path):
    raw = open(path, 'rb').read()
    if not raw.startswith(b'TLVB'):
        return {c.tag: (c.text or '') for c in ET.fromstring(raw)}
    cells, i = {}, 4
    while i + 6 <= len(raw):
        n = struct.unpack('>H', raw[i:i + 2])[0] & 0x7FFF
        name = raw[i + 2:i + 2 + n].decode()
        m = struct.unpack('>i', raw[i + 2 + n:i + 6 + n])[0]
        cells[name] = raw[i + 6 + n:i + 6 + n + max(m, 0)].decode(errors='replace')
        i += 6 + n + max(m, 0)
    return cells
mine = [r for r in (row(f) for f in glob.glob(os.path.join(d, 'cdre', '*.xml'))) if r.get('u') == '10']
assert mine, 'no CDR of linphone\'s extension'
vq = mine[0].get('vq', '').replace('\r\n', '\n')
assert 'MOSCQ=' in vq.split('RemoteMetrics:')[0], vq
remote = vq.split('RemoteMetrics:', 1)[1].split('\n')
got = [l for l in remote if l.split(':')[0] in ('JitterBuffer', 'PacketLoss', 'BurstGapLoss', 'Delay', 'QualityEst', 'Signal')]
got = [l[:l.index('IAJ=') + 4] if l.startswith('Delay:') else l for l in got]
assert got in wanted, (got, wanted, vq)
PY
stop_daemon "$DAEMON_PID"
echo "ok"
