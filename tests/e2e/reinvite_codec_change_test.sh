#!/usr/bin/env bash
# A codec change in the middle of a call keeps the audio going both ways.
# sipp as 100 (127.0.150.2) calls with PCMU, plays an 800 Hz tone, then
# changes the codec and plays the tone in the codec of the answer it got, or
# again in PCMU should the change be refused. The callee is baresip,
# answering by itself with a 500 Hz tone:
#   1. 101 (127.0.150.3) takes PCMU only;
#   2. 102 (127.0.150.4) takes PCMA and PCMU;
# and a sipp phone that sends back the RTP it gets:
#   3. 103 (127.0.150.5) refuses the passed-on re-INVITE with 488.
# The change is a re-INVITE offering PCMA alone (with the telephone events),
# to each of them; a re-INVITE offering Opus alone, to 101 and 102, which
# refuse the passed-on stream with port 0 (RFC 3264 6) and are then offered
# their own codecs; and an UPDATE offering PCMA, to 101, which answers the
# telephone events alone.
# Whatever the daemon answers the change with (a session of the offer, or
# a refusal that keeps the one in force), on the wire (a capture of lo read
# by tshark) both phones keep receiving RTP from the daemon's media ports of
# the call from the change's answer (its acknowledgement for a re-INVITE) to
# the caller's BYE, each in a payload type its session holds from its first
# packet of such a type on (the RTP thread takes a new format up when it
# next reads its commands, which may be a packet or two after the answer):
# the caller in the codec of the answer it got, the callee in one of its
# codecs.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"
sipp_plays_audio
command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"

caller_ip=127.0.150.2
first_start_on_free_ports "log_event_sip=9" "log_event_media=9"
tenant_rows 100 101 102 103
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/pcmu.pcap" 800 1 || fail "no PCMU capture for the caller"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/pcma.pcap" 800 2 PCMA || fail "no PCMA capture for the caller"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/pcmu2.pcap" 800 2 || fail "no PCMU capture for the caller"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/opus.pcap" 800 2 OPUS || fail "no Opus capture for the caller"
# The phones' media ports: a range of this test's own, below the kernel's
# ephemeral ports (their media goes from and to 127.0.0.1).
rtp_ports=31500-31539
pcap=$dir/calls.pcapng
start_capture "udp and (host $caller_ip or host 127.0.150.3 or host 127.0.150.4 or host 127.0.150.5 or portrange $rtp_ports)" "$pcap"
start_test_daemon

baresip_tone "$dir/500.wav" 500
BARESIP_RTP_PORTS=$rtp_ports BARESIP_CODECS=PCMU/8000/1 baresip_phone 101 127.0.150.3 "$dir/500.wav"
BARESIP_RTP_PORTS=$rtp_ports BARESIP_CODECS=PCMA/8000/1,PCMU/8000/1 baresip_phone 102 127.0.150.4 "$dir/500.wav"
sipp_register 103 pw103secret 127.0.150.5
port_103=$SIPP_PORT

# The caller's scenarios: the call with its challenge, 1.5 s of PCMU, the
# change (CSeq 3), then 2 s in the codec its answer leaves, and the BYE.
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15"
reoffer='v=0
o=user1 53655765 2353687638 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15'
opus_offer='v=0
o=user1 53655765 2353687638 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 96
a=rtpmap:96 opus/48000/2'
in_dialog() { # METHOD CSEQ [BODY]
    printf '<send retrans="500"><![CDATA[\n%s [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %s %s\nContact: <sip:[field0]@[local_ip]:[local_port]>\nMax-Forwards: 70\n' "$1" "$2" "$1"
    if [ -n "${3:-}" ]; then
        printf 'Content-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$3"
    else
        printf 'Content-Length: 0\n\n]]></send>\n'
    fi
}
play() { echo "<nop><action><exec play_pcap_audio=\"$1\"/></action></nop>"; }
# change NAME METHOD OFFER PCAP: the caller's scenario NAME whose change is
# the METHOD with OFFER, the tone in PCAP after a 200.
change() {
    local name=$1 method=$2 offer=$3 pcap=$4
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        sipp_answered_invite pbx.test
        sipp_ack_answer 2
        play "$dir/pcmu.pcap"
        echo '<pause milliseconds="1500"/>'
        in_dialog "$method" 3 "$offer"
        [ "$method" = UPDATE ] || echo '<recv response="100" optional="true"/>'
        echo '<recv response="488" optional="true" next="refused"/>'
        echo '<recv response="200"/>'
        [ "$method" = UPDATE ] || sipp_ack_answer 3
        play "$pcap"
        echo '<nop next="talk"/>'
        echo '<label id="refused"/>'
        [ "$method" = UPDATE ] || sipp_ack_refusal pbx.test 3
        play "$dir/pcmu2.pcap"
        echo '<label id="talk"/>'
        echo '<pause milliseconds="2000"/>'
        in_dialog BYE 4
        echo '<recv response="200"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
}
change caller INVITE "$reoffer" "$dir/pcma.pcap"
change opus INVITE "$opus_offer" "$dir/opus.pcap"
change update UPDATE "$reoffer" "$dir/pcma.pcap"

# call EXT [SCENARIO]: the call to EXT (the scenario caller unless named),
# its trace kept as SCENARIO-EXT.msg.
call() {
    local phone=${BARESIP_HOME[$1]:+${BARESIP_HOME[$1]}/out.txt} name=${2:-caller}
    SIPP_PEER_OUTPUT=${phone:-$dir/refusing.msg}
    sipp_call "the codec change ($name) in the call to $1" "$name" "$caller_ip" "$1" 100 pw100secret
    mv "$dir/$name.msg" "$dir/$name-$1.msg"
}
call 101
baresip_wait 101 CALL_CLOSED 15
call 102
baresip_wait 102 CALL_CLOSED 15
call 101 opus
baresip_wait 101 CALL_CLOSED 15
call 102 opus
baresip_wait 102 CALL_CLOSED 15
call 101 update
baresip_wait 101 CALL_CLOSED 15
# 103 answers PCMU, refuses the re-INVITE, and takes the BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="refusing">'
    echo '<recv request="INVITE"/>'
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\nv=0\no=dev 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n]]></send>\n'
    echo '<recv request="ACK"/>'
    echo '<recv request="INVITE"/>'
    printf '<send><![CDATA[\nSIP/2.0 488 Not Acceptable Here\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="ACK"/>'
    echo '<recv request="BYE"/>'
    echo "$OK_TO_LAST"
    echo '</scenario>'
} >"$dir/refusing.xml"
SIPP_RTP_ECHO=yes sipp_device refusing 127.0.150.5 "$port_103"
phone=$DEVICE_PID
call 103
sipp_done "103 refusing the re-INVITE" "$phone" refusing
baresip_stop 101
baresip_stop 102
stop_job "$capture_pid"
tshark -r "$pcap" -o rtp.heuristic_rtp:TRUE -d "udp.port==$udp,sip" -T fields -E separator='|' \
    -e frame.number -e ip.src -e udp.srcport -e ip.dst -e udp.dstport -e sip.Call-ID -e sip.CSeq.seq -e sip.CSeq.method \
    -e sdp.media.port -e rtp.p_type >"$dir/frames.txt" 2>"$dir/tshark.txt" || fail "tshark could not read $pcap: $(cat "$dir/tshark.txt")"

# heard TRACE EXT IP CODECS: what each end of the call to EXT (at IP, whose
# own codecs' payload types are CODECS), whose caller's trace is TRACE,
# received from the change's answer (the acknowledgement of a re-INVITE's),
# and its first packet of a right type, to the BYE: the RTP from the media
# port that the daemon's last SDP to that end named, to the media port that
# the end's last SDP named (a phone's
# media may come from and be sent to another address of the loopback than
# its SDP names; the caller's is its own). Only the SIP of this daemon names
# the ports: the phones' addresses are fixed, and another copy of this test
# running on the machine at the same time has phones and calls at the same
# addresses, whose packets the capture sees as well.
heard() {
    local trace=$1 ext=$2 ip=$3 codecs=$4 method answer call_id counts
    method=$(awk '{ sub(/\r$/, "") } /^CSeq: 3 / { print $3; exit }' "$trace")
    # The daemon's answer to the change: the formats of its 200, or none
    # (the session in force stays, PCMU).
    answer=$(awk -v cseq="CSeq: 3 $method" '{ sub(/\r$/, "") } /^-{20,}/ { status = ""; ok = 0 } /^SIP\/2.0 / { status = $2 }
             $0 == cseq && status == 200 { ok = 1 } ok && /^m=audio / { print $4; exit }' "$trace")
    if [ -n "$answer" ]; then
        echo "$ext: the $method was answered with payload type $answer"
    else
        answer=0
        echo "$ext: the $method was refused, PCMU stays"
    fi
    call_id=$(awk '{ sub(/\r$/, "") } /^Call-ID:/ { print $2; exit }' "$trace")
    counts=$(awk -F'|' -v id="$call_id" -v sip="$udp" -v caller="$caller_ip" -v callee="$ip" -v answer="$answer" \
        -v codecs="$codecs" -v method="$method" '
            BEGIN { n = split(codecs, c, ","); for (i = 1; i <= n; i++) own[c[i]] = 1 }
            $6 == id && $7 == 1 && $8 == "INVITE" { begun = 1 }
            !begun { next }
            # SDP of the caller leg (its Call-ID) and of the callee leg (the
            # daemon to and from the callee), each way.
            $9 != "" && $6 == id && $2 == caller && $5 == sip { caller_port = $9 }
            $9 != "" && $6 == id && $3 == sip && $4 == caller { daemon_caller_port = $9 }
            $9 != "" && $2 == callee && $5 == sip { callee_port = $9 }
            $9 != "" && $3 == sip && $4 == callee { daemon_callee_port = $9 }
            # From the ACK of a re-INVITE; from the final answer of an UPDATE.
            $6 == id && $7 == 3 && method == "INVITE" && $8 == "ACK" { after = 1; next }
            $6 == id && $7 == 3 && method == "UPDATE" && $8 == "UPDATE" && $3 == sip { after = 1; next }
            $6 == id && $8 == "BYE" { exit }
            !after || $10 == "" || $10 == 101 { next }
            # Each flow is held to its types from its first packet of one on:
            # the packets the RTP thread sent in the old format before it
            # took up the new one are only counted, a return to the old
            # format fails.
            $4 == caller && $5 == caller_port && $3 == daemon_caller_port {
                if ($10 == answer) { to_caller++; caller_switched = 1 }
                else if (caller_switched) { wrong_caller++; wrong = wrong ",caller:" $10 "@" $1 }
                else early_caller++
                next
            }
            $5 == callee_port && $3 == daemon_callee_port {
                if ($10 in own) { to_callee++; callee_switched = 1 }
                else if (callee_switched) { wrong_callee++; wrong = wrong ",callee:" $10 "@" $1 }
                else early_callee++
            }
            END { printf "%d %d %d %d %s>%s %s>%s %s %d %d\n", to_caller, wrong_caller, to_callee, wrong_callee,
                         daemon_caller_port, caller_port, daemon_callee_port, callee_port, wrong == "" ? "-" : substr(wrong, 2),
                         early_caller, early_callee }' "$dir/frames.txt")
    read -r to_caller wrong_caller to_callee wrong_callee caller_flow callee_flow wrong_frames early_caller early_callee <<<"$counts"
    echo "$ext: after the codec change the caller got $to_caller packets ($wrong_caller of another type after the first of its type, $early_caller before it; media ports $caller_flow), the callee $to_callee ($wrong_callee, $early_callee; $callee_flow)"
    # 2 s of audio are 100 packets each way.
    [ "$to_caller" -ge 50 ] && [ "$wrong_caller" -eq 0 ] && [ "$to_callee" -ge 50 ] && [ "$wrong_callee" -eq 0 ] || {
        # The daemon's lines of this call, by the number its Call-ID's lines give it.
        local number
        number=$(grep -aF "$call_id" "$log" | grep -aoE 'Call [0-9]+:' | head -n 1)
        fail "the call to $ext ($trace) lost its audio after the codec change: $counts (payload type@frame of the others: $wrong_frames; the ACK or UPDATE: $(awk -F'|' -v id="$call_id" '$6 == id && $7 == 3 { printf "%s@%s ", $8, $1 }' "$dir/frames.txt"))
$(grep -aF "${number:-$call_id}" "$log" | grep -aE 'SDP|codec|offer|answer|Switch|mode' | tail -n 40)"
    }
}
heard "$dir/caller-101.msg" 101 127.0.150.3 0
heard "$dir/caller-102.msg" 102 127.0.150.4 0,8
heard "$dir/caller-103.msg" 103 127.0.150.5 0
# Opus refused with port 0 and the UPDATE's events alone: each is answered
# 200 within its offer, the callee on a codec of its own.
for trace in opus-101 opus-102 update-101; do
    tr -d '\r' <"$dir/$trace.msg" | has_line -E '^SIP/2.0 200 .*' ||
        fail "$trace: the change got no 200: $(tail -n 40 "$dir/$trace.msg")"
done
heard "$dir/opus-101.msg" 101 127.0.150.3 0
heard "$dir/opus-102.msg" 102 127.0.150.4 0,8
heard "$dir/update-101.msg" 101 127.0.150.3 0
for trace in opus-101 opus-102 update-101; do
    answer=$(awk '{ sub(/\r$/, "") } /^-{20,}/ { status = ""; ok = 0 } /^SIP\/2.0 / { status = $2 }
             /^CSeq: 3 / && status == 200 { ok = 1 } ok && /^m=audio / { print $4; exit }' "$dir/$trace.msg")
    want=8
    [[ $trace == opus-* ]] && want=96
    [ "$answer" = "$want" ] || fail "$trace: the change was answered with '$answer', not $want of its offer"
done

stop_daemon "$DAEMON_PID"
echo "codec change test passed"
