#!/usr/bin/env bash
# A caller whose offer the daemon cannot serve is refused instead of being
# connected to silence: sipp as 100 (127.0.0.2) calls 101 offering only iLBC,
# which the media engine does not code, and then PCMU over RTP/SAVP with
# mandatory SDES keys over UDP, whose signalling carries no keys safely. Each
# gets 488 with the Warning 305 "Incompatible media format", and no call
# object is made for it; an ordinary PCMU offer still reaches 101.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=9"
TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
start_test_daemon

plain_sdp=$SIPP_SDP
# refused NAME SDP: the call offering SDP ends in 488 with the Warning.
refused() {
    local name=$1 warning
    SIPP_SDP=$2
    # Refused before any challenge: no credentials are asked for an offer that cannot be served.
    sipp_caller_scenario "$name" "" "status 488"
    SIPP_SDP=$plain_sdp
    SIPP_HOLD=yes sipp_call "the $name offer" "$name" 127.0.0.2 101 100 pw100secret
    grep -aq "^SIP/2.0 488 Not Acceptable" "$dir/$name.msg" || fail "the $name offer: no 488: $(tail -n 30 "$dir/$name.msg")"
    warning=$(tr -d '\r' <"$dir/$name.msg" | grep -a -m1 '^Warning:' || true)
    [[ $warning == 'Warning: 305 '*' "Incompatible media format"' ]] ||
        fail "the $name offer: the 488 carries '$warning', not the Warning 305"
    ! grep -aqF "New call created with Call-ID $name-" "$log" ||
        fail "the $name offer made a call object: $(grep -aF "$name-" "$log" | tail -n 10)"
}

refused ilbc 'v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 97
a=rtpmap:97 iLBC/8000'
refused savp 'v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/SAVP 0
a=rtpmap:0 PCMU/8000
a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz'
grep -aqF "No codec match" "$log" || fail "the iLBC refusal was not logged: $(tail -n 30 "$log")"
grep -aqF "No media profile match" "$log" || fail "the RTP/SAVP refusal was not logged: $(tail -n 30 "$log")"

# The plain offer: 101 answers, the caller hangs up; a call object was made.
sipp_register 101 pw101secret 127.0.0.3
sipp_device_scenario answering answer
sipp_device answering 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID
sipp_caller_scenario plain auth bye
SIPP_HOLD=yes sipp_call "the PCMU offer" plain 127.0.0.2 101 100 pw100secret
sipp_done "101 answering" "$device" answering
grep -aqF "New call created with Call-ID" "$log" || fail "the PCMU call made no call object: $(tail -n 30 "$log")"

stop_daemon "$DAEMON_PID"
echo "offer refusal test passed"
