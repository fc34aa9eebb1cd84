#!/usr/bin/env bash
# The tone of an attended transfer reaches both parties that are joined. In
# the tenant pbx.test with att "true", sipp as 100 (127.0.0.2, digest) calls
# 102 (127.0.0.4) and then 101 (127.0.0.3), both answered; 100 sends a REFER
# in the second call whose Refer-To replaces the first. The daemon accepts it
# (202 and the final NOTIFY), releases both of 100's legs, joins 101 and 102
# and plays the join tone, the WAV the test puts at audio_moh/dongding.wav
# in the root directory (700 Hz), on both. Each phone's media goes to a
# receiver of its own (rtp_receiver.py); sox finds the 700 Hz tone in what
# each received.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_WHITE_LIST=127.0.0.2/32 TENANT_DOMAIN="<att>true</att>" tenant_rows 100 101 102
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
mkdir -p "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/dongding.wav" synth 2 sine 700 vol 0.5
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
port_101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.4
port_102=$SIPP_PORT

# receiver EXT IP: the media end of EXT's phone, its port in rtp_port[EXT]
# and its pid in receiver_pid[EXT]; it writes what it got to $dir/heard-EXT.wav.
declare -A rtp_port receiver_pid
receiver() {
    local ext=$1 ip=$2 i
    "$E2E_PYTHON" "$E2E_HERE/rtp_receiver.py" "$ip" "$dir/rtp-$ext.port" "$dir/heard-$ext.wav" 120 \
        "$dir/offered-$ext.media" >"$dir/rtp-$ext.out" 2>&1 &
    receiver_pid[$ext]=$!
    E2E_PIDS+=("$!")
    for ((i = 0; i < 100; i++)); do
        [ -s "$dir/rtp-$ext.port" ] && break
        sleep 0.1
    done
    [ -s "$dir/rtp-$ext.port" ] || fail "the RTP receiver of $ext did not start: $(cat "$dir/rtp-$ext.out")"
    rtp_port[$ext]=$(cat "$dir/rtp-$ext.port")
}
receiver 101 127.0.0.3
receiver 102 127.0.0.4

# joined_device NAME EXT IP MEDIA_PORT END: the registered phone answers with
# its media at the receiver, to which it names the daemon's media address
# (offered-EXT.media), takes the identity update of the join (an INFO) and
# then, with END "bye", hangs up 6 s later; with END "hungup" it waits for
# the BYE.
joined_device() {
    local name=$1 ext=$2 ip=$3 media=$4 end=$5
    local offered="<ereg regexp=\"c=IN IP4 ([0-9.]+)\" search_in=\"body\" assign_to=\"c_line,offered_ip\"/><ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" assign_to=\"m_line,offered_port\"/><exec command=\"echo [\$offered_ip] [\$offered_port] >$dir/offered-$ext.media\"/>"
    local sdp="v=0
o=dev 1 1 IN IP4 $ip
s=-
c=IN IP4 $ip
t=0 0
m=audio $media RTP/AVP 0
a=rtpmap:0 PCMU/8000"
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        if [ "$end" = bye ]; then
            echo "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"caller\"/>$offered</action></recv>"
        else
            echo "<recv request=\"INVITE\"><action>$offered</action></recv>"
        fi
        echo '<Reference variables="c_line,m_line"/>'
        printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
        echo '<pause milliseconds="300"/>'
        printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$sdp"
        echo '<recv request="ACK"/>'
        echo '<recv request="INFO"/>'
        echo "$OK_TO_LAST"
        if [ "$end" = bye ]; then
            echo '<pause milliseconds="6000"/>'
            printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:dev@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv response="200"/>'
        else
            echo '<recv request="BYE"/>'
            echo "$OK_TO_LAST"
        fi
        echo "</scenario>"
    } >"$dir/$name.xml"
}
joined_device joined101 101 127.0.0.3 "${rtp_port[101]}" bye
joined_device joined102 102 127.0.0.4 "${rtp_port[102]}" hungup
sipp_device joined101 127.0.0.3 "$port_101"
device_101=$DEVICE_PID
sipp_device joined102 127.0.0.4 "$port_102"
device_102=$DEVICE_PID

# answered NAME PID DEVICE: waits until the caller's call NAME is answered
# and acknowledged (the trace of the called phone's DEVICE shown when not).
answered() {
    local i
    for ((i = 0; i < 200; i++)); do
        awk '/^SIP\/2.0 200/ { answered = 1 } answered && /^ACK / { acked = 1 } END { exit !acked }' \
            "$dir/$1.msg" 2>/dev/null && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    SIPP_PEER_OUTPUT=$dir/$3.msg sipp_failed "the call $1 was not answered" "$1"
}

# 1. 100 calls 102: the call to be replaced, up until the daemon releases
# 100's leg of it.
sipp_caller_scenario consult auth hungup
sipp_call_background consult 127.0.0.2 102 100 pw100secret
consult_pid=$CALLER_PID
answered consult "$consult_pid" joined102
consult_id=$(grep -a -m 1 "^Call-ID:" "$dir/consult.msg" | sed 's/^Call-ID: *//' | tr -d '\r')
[ -n "$consult_id" ] || fail "no Call-ID in the consultation call's trace"

# 2. 100 calls 101 and, once answered, sends the REFER whose Refer-To
# replaces the consultation call; it gets 202 and the final NOTIFY, and its
# leg is released. 101 and 102 are joined and hear the tone.
sipp_caller_scenario transfer auth "bye 500"
"$E2E_PYTHON" - "$dir/transfer.xml" "$consult_id" <<'PY' || fail "the transfer scenario has no BYE to turn into a REFER"
import re, sys, urllib.parse
path, replaced = sys.argv[1], sys.argv[2]
text = open(path).read()
target = "<sip:102@pbx.test?Replaces=%s%%3Bto-tag%%3Dx%%3Bfrom-tag%%3Dy>" % urllib.parse.quote(replaced, safe="")
ok_to_last = """<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
"""
def refer(m):
    request = m.group(1).replace("BYE [next_url]", "REFER [next_url]").replace(" BYE\n", " REFER\n")
    request = request.replace("Content-Length: 0", "Contact: <sip:[field0]@[local_ip]:[local_port]>\nRefer-To: %s\n"
                              "Referred-By: <sip:100@pbx.test>\nContent-Length: 0" % target)
    return request + '<recv response="202"/>\n<recv request="NOTIFY"/>\n' + ok_to_last + '<recv request="BYE"/>\n' + ok_to_last
# The scenario's own BYE after the pause, and its answer, give way.
new, n = re.subn(r'(<send retrans="500"><!\[CDATA\[\nBYE .*?\]\]></send>\n)<recv response="200"/>\n', refer, text, flags=re.S)
if n != 1 or "REFER [next_url]" not in new or "CSeq: 3 REFER" not in new:
    sys.exit(1)
open(path, "w").write(new)
PY
mark=$(wc -l <"$log")
SIPP_PEER_OUTPUT=$dir/joined101.msg sipp_call "the transferring call" transfer 127.0.0.2 101 100 pw100secret
sipp_done "the consultation call was not released by the transfer" "$consult_pid" consult
SIPP_PEER_OUTPUT=$dir/joined102.msg sipp_done "101 in the joined call" "$device_101" joined101
SIPP_PEER_OUTPUT=$dir/joined101.msg sipp_done "102 in the joined call" "$device_102" joined102
tail -n +$((mark + 1)) "$log" | has_line -a "Play audio_moh/dongding.wav, caching true" ||
    fail "the join tone was not played: $(tail -n +$((mark + 1)) "$log" | tail -n 40)"
for ext in 101 102; do
    stop_job "${receiver_pid[$ext]}"
    [ -s "$dir/heard-$ext.wav" ] || fail "the receiver of $ext wrote nothing: $(cat "$dir/rtp-$ext.out")"
    # Only what is not silence: the tone, wherever in the call it came.
    sox "$dir/heard-$ext.wav" "$dir/tone-$ext.wav" silence 1 0.02 2% -1 0.02 2%
    stat=$(sox "$dir/tone-$ext.wav" -n stat 2>&1)
    frequency=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    length=$(awk '/Length \(seconds\)/ { print $3 }' <<<"$stat")
    [ -n "$frequency" ] && [ "$frequency" -ge 630 ] && [ "$frequency" -le 770 ] ||
        fail "$ext did not hear the 700 Hz join tone ($(cat "$dir/rtp-$ext.out")): $stat"
    awk -v l="${length:-0}" 'BEGIN { exit !(l >= 0.5) }' ||
        fail "$ext heard only $length s of the join tone: $stat"
done

stop_daemon "$DAEMON_PID"
echo "transfer tone: ok"
