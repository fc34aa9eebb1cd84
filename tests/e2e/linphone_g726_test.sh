#!/usr/bin/env bash
# linphonec with G726-32 as its only codec (and its telephone-event) calls
# extension 3402, a baresip phone with PCMU, with every setting at its
# default: the daemon's answers to linphone name each payload type once,
# keep linphone's own numbers for G726-32 and telephone-event, and the call
# carries audio both ways (linphone plays 1 kHz and records, baresip sends
# 500 Hz; tone_check.py on both recordings). The answers are read from the
# wire (tshark on lo).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/linphone.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
media_begin=49152
media_end=64512

first_start_on_free_ports
# linphonecsh register makes the identity sip:3401@127.0.0.1, so the tenant
# answers to that name as well.
tenant_rows 3401 3402
row domain_alias/2.xml "<domain>1</domain><name>127.0.0.1</name>"
start_test_daemon

sox -n -r 8000 -c 1 -b 16 "$dir/1000.wav" synth 30 sine 1000 vol 0.5
baresip_tone "$dir/500.wav" 500
BARESIP_CODECS=PCMU/8000/1 baresip_phone 3402 127.0.9.24 "$dir/500.wav" auto trace

# linphone's RTP on an address of its own, as every program beside other
# tests takes: on the any address its port would take in what any program
# sends to that port of any loopback address (the RTP a daemon of another
# test still sends to a peer that is gone), and play it.
linphone_address=127.0.9.25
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

# G726-32 alone: every other codec the phone enables by default is disabled.
phone generic "codec list" >"$phone_home/codecs.txt" 2>&1
while read -r index name _ state; do
    index=${index%:}
    if [ "$name" = G726-32 ]; then
        phone generic "codec enable $index" >/dev/null
    elif [ "$state" = enabled ]; then
        phone generic "codec disable $index" >/dev/null
    fi
done <"$phone_home/codecs.txt"
phone generic "codec list" >"$phone_home/codecs.txt" 2>&1
[ "$(grep -c ' enabled$' "$phone_home/codecs.txt")" = 1 ] && grep -q ' G726-32 (8000) enabled$' "$phone_home/codecs.txt" ||
    fail "linphone's codecs are not G726-32 alone: $(cat "$phone_home/codecs.txt")"
phone generic "soundcard use files" >/dev/null
phone generic "play $dir/1000.wav" >/dev/null
phone generic "record $phone_home/heard.wav" >/dev/null

phone register --host "127.0.0.1:$udp" --username 3401 --password pw3401secret >"$phone_home/register.txt" 2>&1 ||
    fail "linphonecsh register failed: $(cat "$phone_home/register.txt")"
for ((i = 0; i < 100; i++)); do
    [[ "$(phone status register 2>&1)" == registered,* ]] && break
    nap 0.1
done
[[ "$(phone status register 2>&1)" == registered,* ]] || fail "linphone did not register: $(phone status register 2>&1)"

# The daemon's SIP port only (the checks read SIP alone): a capture of the
# media range would hold the RTP of every test beside this one.
pcap=$dir/call.pcapng
start_capture "udp port $udp" "$pcap"
phone dial "sip:3402@127.0.0.1:$udp" >"$phone_home/dial.txt" 2>&1 || fail "linphonecsh dial failed: $(cat "$phone_home/dial.txt")"
baresip_wait 3402 CALL_ESTABLISHED 15
sleep 4
phone hangup >/dev/null 2>&1 || true
baresip_wait 3402 CALL_CLOSED 15
stop_job "$capture_pid"
baresip_stop 3402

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
$(linphone_call_facts)"
    cat "$dir/$1.check"
}
baresip_recording heard 3402
check_tone baresip "$heard" 1000
check_tone linphone "$phone_home/heard.wav" 500

# linphone's offer and the daemon's answers to it (its responses with SDP to
# linphone's INVITE), as the SIP text on the wire.
linphone_port=$(tshark -r "$pcap" -d "udp.port==$udp,sip" -Y "udp.dstport == $udp && sip.Method == \"INVITE\"" -T fields -e udp.srcport 2>/dev/null | sed -n 1p)
[ -n "$linphone_port" ] || fail "no INVITE of linphone on the wire: $(tshark -r "$pcap" -Y sip 2>&1 | head -n 20)"
tshark -r "$pcap" -d "udp.port==$udp,sip" -Y "udp.dstport == $udp && sip.Method == \"INVITE\" && sdp" -T fields \
    -e sdp.media -e sdp.media_attr -E separator=/t -E aggregator='|' 2>/dev/null | head -n 1 >"$dir/offer.txt"
tshark -r "$pcap" -d "udp.port==$udp,sip" -Y "udp.srcport == $udp && udp.dstport == $linphone_port && sip.Status-Code && sdp" \
    -T fields -e sip.Status-Code -e sdp.media -e sdp.media_attr -E separator=/t -E aggregator='|' >"$dir/answers.txt" 2>"$dir/tshark.txt"
"$E2E_PYTHON" - "$dir/offer.txt" "$dir/answers.txt" <<'PY' || fail "the daemon's answers to linphone: $(cat "$dir/offer.txt" "$dir/answers.txt" "$dir/tshark.txt")"
import sys
def rtpmaps(attributes):
    out = {}
    for a in attributes.split("|"):
        if a.startswith("rtpmap:"):
            pt, name = a[7:].split(" ", 1)
            if pt in out:
                sys.exit("payload type %s mapped twice: %s" % (pt, attributes))
            out[pt] = name.lower()
    return out
offer = open(sys.argv[1]).read().strip().split("\t")
offered = rtpmaps(offer[1] if len(offer) > 1 else "")
g726 = [pt for pt, name in offered.items() if name.startswith("g726-32/")]
events = [pt for pt, name in offered.items() if name.startswith("telephone-event/8000")]
if not g726:
    sys.exit("linphone offered no G726-32: %s" % offer)
answers = [line.split("\t") for line in open(sys.argv[2]).read().splitlines() if line.strip()]
if not answers:
    sys.exit("no answer with SDP to linphone")
for code, media, attributes in answers:
    formats = media.split()[3:]
    if len(set(formats)) != len(formats):
        sys.exit("%s names a payload type twice: %s" % (code, media))
    mapped = rtpmaps(attributes)
    if formats[0] != g726[0] or not mapped.get(g726[0], "").startswith("g726-32/"):
        sys.exit("%s does not answer G726-32 at linphone's %s: %s %s" % (code, g726[0], media, attributes))
    if events and mapped.get(events[0], "telephone-event/8000") != "telephone-event/8000":
        sys.exit("%s gives linphone's telephone-event number %s to another codec: %s" % (code, events[0], attributes))
    print("%s: %s; %s" % (code, media, attributes))
PY
cat "$dir/answers.txt"

phone_kill
stop_daemon "$DAEMON_PID"
echo "ok"
