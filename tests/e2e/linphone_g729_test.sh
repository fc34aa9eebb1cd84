#!/usr/bin/env bash
# A phone that offers G.729 alone is heard, and hears: linphonec, whose media
# engine codes G.729 with bcg729, with G729 its only codec, plays a 1 kHz
# file and records what it hears; it calls extension 3302, a baresip phone
# with PCMU that sends 500 Hz. The daemon answers linphone with G.729 and
# transcodes to and from PCMU: each recording holds the other's tone
# (tone_check.py), and the daemon's RTP to linphone (tshark on lo) is payload
# type 18 with 20-byte payloads, timestamps 160 up per packet.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/linphone.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
media_begin=49152
media_end=64512

first_start_on_free_ports
# linphonecsh register makes the identity sip:3301@127.0.0.1, so the tenant
# answers to that name as well.
tenant_rows 3301 3302
row domain_alias/2.xml "<domain>1</domain><name>127.0.0.1</name>"
start_test_daemon

sox -n -r 8000 -c 1 -b 16 "$dir/1000.wav" synth 30 sine 1000 vol 0.5
baresip_tone "$dir/500.wav" 500
BARESIP_CODECS=PCMU/8000/1 baresip_phone 3302 127.0.9.22 "$dir/500.wav" auto trace

# linphone's RTP on an address of its own, as every program beside other
# tests takes: on the any address its port would take in what any program
# sends to that port of any loopback address (the RTP a daemon of another
# test still sends to a peer that is gone), and play it.
linphone_address=127.0.9.23
linphone_setup "audio_rtp_port=-1
bind_address=$linphone_address"
chmod a+r "$dir/1000.wav"

phone init -c "$phone_rc" -d 6 -l "$phone_home/linphonec.log" >"$phone_home/init.txt" 2>&1 ||
    fail "linphonecsh init failed: $(cat "$phone_home/init.txt")"
for ((i = 0; i < 100; i++)); do
    [[ "$(phone status register 2>&1)" == registered=* ]] && break
    nap 0.1
done
[[ "$(phone status register 2>&1)" == registered=* ]] || fail "linphonec does not take commands: $(tail -n 20 "$phone_home/linphonec.log")"

# G729 alone: every other codec the phone enables by default is disabled.
phone generic "codec list" >"$phone_home/codecs.txt" 2>&1
while read -r index name _ state; do
    index=${index%:}
    if [ "$name" = G729 ]; then
        phone generic "codec enable $index" >/dev/null
    elif [ "$state" = enabled ]; then
        phone generic "codec disable $index" >/dev/null
    fi
done <"$phone_home/codecs.txt"
phone generic "codec list" >"$phone_home/codecs.txt" 2>&1
[ "$(grep -c ' enabled$' "$phone_home/codecs.txt")" = 1 ] && grep -q ' G729 (8000) enabled$' "$phone_home/codecs.txt" ||
    fail "linphone's codecs are not G729 alone: $(cat "$phone_home/codecs.txt")"
phone generic "soundcard use files" >/dev/null
phone generic "play $dir/1000.wav" >/dev/null
phone generic "record $phone_home/heard.wav" >/dev/null

phone register --host "127.0.0.1:$udp" --username 3301 --password pw3301secret >"$phone_home/register.txt" 2>&1 ||
    fail "linphonecsh register failed: $(cat "$phone_home/register.txt")"
for ((i = 0; i < 100; i++)); do
    [[ "$(phone status register 2>&1)" == registered,* ]] && break
    nap 0.1
done
[[ "$(phone status register 2>&1)" == registered,* ]] || fail "linphone did not register: $(phone status register 2>&1)"

# The daemon's SIP port and G.729 RTP (payload type 18) in the media range:
# a capture of all RTP in the range would hold that of every test beside
# this one, and lose packets on a busy machine.
pcap=$dir/call.pcapng
start_capture "udp and (port $udp or (portrange $media_begin-$media_end and udp[9] & 0x7f = 18))" "$pcap"
phone dial "sip:3302@127.0.0.1:$udp" >"$phone_home/dial.txt" 2>&1 || fail "linphonecsh dial failed: $(cat "$phone_home/dial.txt")"
baresip_wait 3302 CALL_ESTABLISHED 15
sleep 4
phone hangup >/dev/null 2>&1 || true
baresip_wait 3302 CALL_CLOSED 15
stop_job "$capture_pid"
drops=$(capture_drops)
baresip_stop 3302

# wire_tone HZ: the daemon's RTP to linphone as captured, decoded by bcg729
# and judged as the recording is: tells whether what the daemon sent held
# the tone when linphone's recording does not.
wire_tone() {
    tshark -r "$pcap" -d "udp.port==$linphone_port,rtp" \
        -Y "ip.dst == $linphone_address && udp.dstport == $linphone_port && rtp.p_type == 18" \
        -T fields -e rtp.payload >"$dir/wire-payloads.txt" 2>/dev/null
    echo "the daemon's RTP to linphone, decoded: $("$E2E_PYTHON" "$E2E_HERE/g729_decode.py" "$dir/wire-payloads.txt" "$dir/wire.raw" &&
        "$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$dir/wire.raw" "$1" --from -3.8 --to -0.3)"
}

# check_tone NAME WAV HZ: the recording holds the tone from 3.8 s to 0.3 s
# before its end (where the hang-up cuts it).
check_tone() {
    local raw=$dir/$1.raw i
    for ((i = 0; i < 50; i++)); do
        [ -s "$2" ] && sox "$2" -t raw -e signed -b 16 -r 8000 -c 1 "$raw" 2>"$dir/sox.txt" && break
        nap 0.1
    done
    [ -s "$raw" ] || fail "$1 recorded nothing: $(cat "$dir/sox.txt" 2>/dev/null)"
    "$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$raw" "$3" --from -3.8 --to -0.3 >"$dir/$1.check" ||
        fail "$1 did not hear $3 Hz: $(cat "$dir/$1.check")
$(linphone_call_facts "$pcap")
$([ "$1" != linphone ] || wire_tone "$3")"
    cat "$dir/$1.check"
}

# The daemon's packets to linphone's media port, which linphone's INVITE to
# the daemon offered: every one G.729 with two 10-byte frames, its timestamp
# 160 up per sequence number. The daemon numbers every packet one up: the
# numbers missing on the wire are packets the capture lost, no more than it
# reported lost.
linphone_port=$(tshark -r "$pcap" -d "udp.port==$udp,sip" -Y "udp.dstport == $udp && sip.Method == \"INVITE\"" -T fields -e sdp.media.port 2>/dev/null | sed -n 1p)
[ -n "$linphone_port" ] || fail "no offer of linphone on the wire: $(tshark -r "$pcap" -Y sip 2>&1 | head -n 20)"
tshark -r "$pcap" -d "udp.port==$linphone_port,rtp" \
    -Y "ip.dst == $linphone_address && udp.dstport == $linphone_port && udp.srcport >= $media_begin && udp.srcport <= $media_end && rtp" \
    -T fields -e rtp.p_type -e udp.length -e rtp.timestamp -e rtp.seq >"$dir/to-linphone.txt" 2>"$dir/tshark.txt"
awk -v drops="$drops" '
    { n++; if ($1 != 18 || $2 != 40) bad = bad " " $1 "/" ($2 - 20)
      if (n > 1) {
          numbers = ($4 - seq + 65536) % 65536
          if (numbers >= 1 && numbers < 32768 && ($3 - last + 4294967296) % 4294967296 == 160 * numbers) missing += numbers - 1
          else steps++
      }
      last = $3; seq = $4 }
    END { if (n < 100) { print "only " n " packets"; exit 1 } if (bad != "") { print "types/payload bytes:" bad; exit 1 }
          if (steps > 2) { print steps " steps other than 160 per sequence number"; exit 1 }
          if (missing > drops) { print missing " sequence numbers missing, the capture lost only " drops; exit 1 }
          print n " G.729 packets of 20 bytes to linphone, " missing " lost by the capture" }
' "$dir/to-linphone.txt" || fail "the daemon's RTP to linphone's port $linphone_port: $(head -c 600 "$dir/to-linphone.txt") $(cat "$dir/tshark.txt")"

# The recordings after the wire: when linphone did not hear the tone, what
# the daemon sent it is known to be G.729 in order by then.
baresip_recording heard 3302
check_tone baresip "$heard" 1000
check_tone linphone "$phone_home/heard.wav" 500

phone_kill
stop_daemon "$DAEMON_PID"
echo "ok"
