#!/usr/bin/env bash
# The documents that fixed calls leave behind, compared with the ones
# recorded in tests/e2e/fixtures/call_documents.txt: the call logs (JSON), the
# CDR rows and every other row file the calls wrote or changed, with ids,
# times, ports, tags, Call-IDs and branches replaced by stable names
# (call_documents.py). One daemon with its default settings but min_file_sys
# 0, so that it records whatever room the disk has; root makes the tenant
# a.test over REST with the extensions 100 to 103 (103 has a mailbox
# and never registers), the hunt group 300 (stage 1: 101), the paging group
# 400 (101), the queue 500 (agent 101) and the orbit 700. sipp as 100
# (127.0.0.2), 101 (127.0.0.3), 102 (127.0.0.4) and 103 (127.0.0.5) places,
# one after the other: an extension call 100 to 101; a blind transfer (100
# refers its call with 101 to 102); an attended transfer (101 consults 102,
# calls 100 and refers 100 to 102 with Replaces); calls from 100 to the hunt
# group, the paging group and the queue, each answered by 101; a message
# from 100 in 103's mailbox; a park (100 refers its call with 101 to 700) and
# its retrieval by 103 (*86700).
#
# A deliberate change of these documents is recorded again with
# QUILM_RECORD_DOCUMENTS=1, which writes the fixture in the source tree
# instead of comparing with it.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

fixture=$E2E_HERE/fixtures/call_documents.txt
documents() { "$E2E_PYTHON" "$E2E_HERE/call_documents.py" "$@"; }

# With the default minimum of free space (25 %) a fuller disk would leave
# 103's mailbox without the message, and the documents would differ.
first_start_on_free_ports "min_file_sys=0"
need_audio_files
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the tenant was not made over REST"
import hashlib, json, sys
from signin_client import ok, serve, sign_in, tenant_administrators
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["a.test"], '"ok"')
ok(root, "POST", "/rest/system/domains", ["b.test"], '"ok"')
adma, _ = tenant_administrators(root)
for ext in ("100", "101", "102", "103"):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/103", {"mb_pin": "4711"}, "{}")
for kind, name, settings in (("hunts", "300", {"st1_ext": "101"}), ("hoots", "400", {"ext": "101", "playback": "false"}),
                             ("acds", "500", {"all_agents": "101"}), ("orbits", "700", {})):
    ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": kind, "account": name}, "{}")
    if settings:
        ok(adma, "POST", "/rest/domain/a.test/user_settings/" + name, settings, "{}")
PY

SIPP_TENANT=a.test sipp_register 101 Sip101-Secret9x 127.0.0.3
port_101=$SIPP_PORT
SIPP_TENANT=a.test sipp_register 100 Sip100-Secret9x 127.0.0.2
port_100=$SIPP_PORT
SIPP_TENANT=a.test sipp_register 102 Sip102-Secret9x 127.0.0.4
port_102=$SIPP_PORT
# What the calls change is compared from here on.
documents snapshot "$dir" "$dir/before.json"

# held_device NAME EXT: the phone of EXT answers, answers any new offer of the
# call too (a transfer, a park, a retrieval), and ends on the daemon's BYE or,
# after a MESSAGE of the test (hang_up), with a BYE of its own. The daemon's
# own INFOs (a new identity) are answered by sipp itself (-aa).
held_device() {
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$1\">"
        echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>'
        echo '<label id="answer"/>'
        printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:%s@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$2" "$SIPP_SDP"
        echo '<recv request="INVITE" optional="true" next="answer"/>'
        echo '<recv request="ACK"/>'
        echo '<label id="wait"/>'
        echo '<recv request="INVITE" optional="true" next="answer"/>'
        echo '<recv request="ACK" optional="true" next="wait"/>'
        echo '<recv request="BYE" optional="true" next="hungup"/>'
        echo '<recv request="MESSAGE"/>'
        echo "$OK_TO_LAST"
        printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:%s@a.test>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$2"
        echo '<recv response="200" next="end"/>'
        echo '<label id="hungup"/>'
        echo "$OK_TO_LAST"
        echo '<label id="end"/>'
        echo '</scenario>'
    } >"$dir/$1.xml"
}

# referrer NAME TARGET: 100's call, answered, is referred to TARGET (no
# Replaces); the daemon's BYE ends 100's leg.
referrer() {
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$1\">"
        echo '<send retrans="500"><![CDATA['
        sipp_invite a.test 1
        echo ']]></send>'
        echo '<recv response="100" optional="true"/>'
        echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
        echo '<recv response="401" auth="true"/>'
        echo '<label id="challenged"/>'
        sipp_ack_refusal a.test 1
        echo '<send retrans="500"><![CDATA['
        sipp_invite a.test 2 "[authentication]"
        echo ']]></send>'
        echo '<label id="progress"/>'
        echo '<recv response="100" optional="true" next="progress"/>'
        echo '<recv response="180" optional="true" next="progress"/>'
        echo '<recv response="183" optional="true" next="progress"/>'
        echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
        printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@a.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
        echo '<pause milliseconds="300"/>'
        printf '<send retrans="500"><![CDATA[\nREFER [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@a.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 REFER\nMax-Forwards: 70\nContact: <sip:[field0]@[local_ip]:[local_port]>\nRefer-To: <sip:%s@a.test>\nReferred-By: <sip:[field0]@a.test>\nContent-Length: 0\n\n]]></send>\n' "$2"
        echo '<recv response="202"/>'
        # The NOTIFYs are answered by sipp itself (-aa): the daemon may send
        # its BYE right behind one, before a scenario's answer to it is sent.
        echo '<recv request="BYE"/>'
        echo "$OK_TO_LAST"
        echo '</scenario>'
    } >"$dir/$1.xml"
}

# hang_up NAME IP PORT: the held device NAME gets the MESSAGE on which it
# hangs up, in the dialog of the INVITE its trace shows.
hang_up() {
    local call_id
    call_id=$({ grep -a -m 1 "^Call-ID:" "$dir/$1.msg" || true; } | sed 's/^Call-ID: *//' | tr -d '\r')
    [ -n "$call_id" ] || fail "no INVITE in the trace of $1 to end"
    printf 'MESSAGE sip:dev@%s:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-hangup-%s\r\nFrom: <sip:test@127.0.0.1>;tag=test\r\nTo: <sip:dev@%s>\r\nCall-ID: %s\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' \
        "$2" "$3" "$1" "$2" "$call_id" >"$dir/$1.hangup"
    cat "$dir/$1.hangup" >"/dev/udp/$2/$3"
}

# acked NAME PID: the device NAME (sipp PID) has acknowledged an answer.
acked() {
    local i
    for ((i = 0; i < 200; i++)); do
        awk '/^ACK / { acked = 1 } END { exit !acked }' "$dir/$1.msg" 2>/dev/null && return 0
        kill -0 "$2" 2>/dev/null || break
        nap 0.1
    done
    sipp_failed "$1 was not connected" "$1"
}

# dialog NAME: "call-id to-tag from-tag" of the caller's call NAME.
dialog() {
    "$E2E_PYTHON" - "$dir/$1.msg" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
call_id = re.search(r"^Call-ID: *(\S+)", text, re.M).group(1)
from_tag = re.search(r"^From:.*;tag=([^;\s]+)", text, re.M).group(1)
to_tag = re.search(r"^SIP/2.0 200 .*?^To:.*?;tag=([^;\s]+)", text, re.M | re.S).group(1)
print(call_id, to_tag, from_tag)
PY
}

# 1. An extension call: 100 calls 101, which answers; 100 hangs up.
held_device ext101 101
sipp_device ext101 127.0.0.3 "$port_101"
device=$DEVICE_PID
sipp_caller_scenario extcall auth "bye 300" a.test
sipp_call "the extension call" extcall 127.0.0.2 101 100 Sip100-Secret9x
sipp_done "101 in the extension call" "$device" ext101

# 2. A blind transfer: 100 refers its call with 101 to 102; 102 answers and
# hangs up.
held_device blind101 101
held_device blind102 102
sipp_device blind101 127.0.0.3 "$port_101"
d101=$DEVICE_PID
sipp_device blind102 127.0.0.4 "$port_102"
d102=$DEVICE_PID
d102_port=$DEVICE_PORT
referrer blind 102
SIPP_PEER_OUTPUT=$dir/blind101.msg sipp_call "100's blind transfer" blind 127.0.0.2 101 100 Sip100-Secret9x
acked blind102 "$d102"
hang_up blind102 127.0.0.4 "$d102_port"
sipp_done "102 in the transferred call" "$d102" blind102
sipp_done "101 in the transferred call" "$d101" blind101

# 3. An attended transfer: 101 consults 102, calls 100 and refers 100 to 102
# with Replaces; 100 and 102 talk, and 100 hangs up.
held_device consult102 102
sipp_device consult102 127.0.0.4 "$port_102"
d102=$DEVICE_PID
held_device attended100 100
sipp_device attended100 127.0.0.2 "$port_100"
d100=$DEVICE_PID
d100_port=$DEVICE_PORT
sipp_caller_scenario consult auth hungup a.test
sipp_call_background consult 127.0.0.3 102 101 Sip101-Secret9x
consult=$CALLER_PID
sipp_answered consult "$consult" consult102
read -r consult_id to_tag from_tag <<<"$(dialog consult)"
sipp_caller_scenario attended auth "bye 300" a.test
sipp_refer_replaces attended "$consult_id" "$to_tag" "$from_tag" accepted
sed -i 's/@pbx\.test/@a.test/g' "$dir/attended.xml"
sipp_call "101's call to 100 referred with Replaces" attended 127.0.0.3 100 101 Sip101-Secret9x
sipp_done "101's consultation call" "$consult" consult
hang_up attended100 127.0.0.2 "$d100_port"
sipp_done "100 in the joined call" "$d100" attended100
sipp_done "102 in the joined call" "$d102" consult102

# 4. to 6. The hunt group, the paging group and the queue, each answered by
# 101; 100 hangs up on the hunt group and the page, the agent on the queue.
for target in 300 400; do
    held_device "member$target" 101
    sipp_device "member$target" 127.0.0.3 "$port_101"
    device=$DEVICE_PID
    sipp_caller_scenario "call$target" auth "bye 300" a.test
    SIPP_PEER_OUTPUT=$dir/member$target.msg sipp_call "the call to $target" "call$target" 127.0.0.2 $target 100 Sip100-Secret9x
    sipp_done "101 in the call to $target" "$device" "member$target"
done
held_device agent 101
sipp_device agent 127.0.0.3 "$port_101"
device=$DEVICE_PID
agent_port=$DEVICE_PORT
sipp_caller_scenario queued auth hungup a.test
sipp_call_background queued 127.0.0.2 500 100 Sip100-Secret9x
queued=$CALLER_PID
acked agent "$device"
hang_up agent 127.0.0.3 "$agent_port"
sipp_done "the agent" "$device" agent
SIPP_PEER_OUTPUT=$dir/agent.msg sipp_done "100 in the queue" "$queued" queued

# 7. A voicemail: 100 calls 103, which has no phone, skips the greeting with
# "#", talks (an 800 Hz tone), ends the message with "*" and keeps it with
# "9"; a second of silence comes first, since keys in the first 330 ms of a
# caller's audio are dropped by design.
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/talk.pcap" 800 2 || fail "no capture of a tone for the caller"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 1 || fail "no capture of silence for the caller"
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15" sipp_caller_scenario voicemail auth "bye 1500" a.test
"$E2E_PYTHON" - "$dir/voicemail.xml" "$dir/talk.pcap" "$dir/silence.pcap" <<'PY' || fail "no pause in the scenario voicemail"
import sys
path, talk, silence = sys.argv[1:4]
text = open(path).read()
pause = '<pause milliseconds="1500"/>'
assert text.count(pause) == 1
play = '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n'
key = lambda k: play % ("/usr/share/sip-tester/dtmf_2833_%s.pcap" % k)
text = text.replace(pause, play % silence + '<pause milliseconds="1000"/>\n' + key("pound") + '<pause milliseconds="2000"/>\n'
                    + play % talk + '<pause milliseconds="2500"/>\n' + key("star") + '<pause milliseconds="1500"/>\n'
                    + key("9") + pause)
open(path, "w").write(text)
PY
sipp_call "the call to 103's mailbox" voicemail 127.0.0.2 103 100 Sip100-Secret9x

# 8. A park and its retrieval: 100 refers its call with 101 to the orbit 700,
# 103 retrieves it and hangs up.
held_device parked101 101
sipp_device parked101 127.0.0.3 "$port_101"
device=$DEVICE_PID
referrer park 700
SIPP_PEER_OUTPUT=$dir/parked101.msg sipp_call "100 parking its call" park 127.0.0.2 101 100 Sip100-Secret9x
sipp_caller_scenario retrieve auth "bye 300" a.test
SIPP_PEER_OUTPUT=$dir/parked101.msg sipp_call "103's retrieval" retrieve 127.0.0.5 '*86700' 103 Sip103-Secret9x
sipp_done "101 parked and retrieved" "$device" parked101

stop_daemon "$DAEMON_PID"

documents collect "$dir" "$dir/before.json" "$http" "$https" "$udp" "$tcp" "$tls" >"$dir/documents.txt" ||
    fail "the documents could not be read"
if [ -n "${QUILM_RECORD_DOCUMENTS:-}" ]; then
    mkdir -p "$(dirname "$fixture")"
    cp "$dir/documents.txt" "$fixture"
    echo "call documents recorded in $fixture"
    exit 0
fi
[ -f "$fixture" ] || fail "no fixture $fixture (QUILM_RECORD_DOCUMENTS=1 records it)"
diff -u "$fixture" "$dir/documents.txt" >"$dir/documents.diff" ||
    fail "the calls wrote other documents than recorded (QUILM_RECORD_DOCUMENTS=1 records them after a deliberate change):
$(head -n 80 "$dir/documents.diff")"
echo "call documents: ok"
