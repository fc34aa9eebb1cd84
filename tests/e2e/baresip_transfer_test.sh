#!/usr/bin/env bash
# Real phones transfer calls through the daemon: baresip as 100 (127.0.0.2),
# 101 (127.0.0.3) and 102 (127.0.0.4), each with a tone of its own, answering
# by themselves.
# Blind: 100 calls 101, 101 transfers the call to 102 (baresip's transfer,
# a REFER); the daemon accepts it and tells 101 the success (NOTIFY), 101
# leaves, 102 rings and answers, and 100 and 102 hear each other.
# Attended: 100 calls 101, 101 calls 102 and then transfers 100 to that
# call (a REFER whose Refer-To carries a percent-encoded Replaces naming it);
# 101 leaves both calls, 102's call goes on and 100 and 102 hear each other.
# 100 ends each call.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

# Every setting at its default: the ringback goes as early media, and the
# phones' streams are relayed; after each transfer 100 keeps the stream it
# had (its SSRC, the numbers going on), now carrying the other phone.
first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

tenant_rows 100 101 102
start_test_daemon

declare -A tone=([100]=1000 [101]=500 [102]=1500)
for ext in 100 101 102; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" auto "$([ "$ext" = 101 ] && echo trace)"
done

# connect CALLER CALLEE: CALLER dials CALLEE, which answers by itself.
connect() {
    local caller=$1 callee=$2 a b
    a=$(baresip_count "$caller" CALL_ESTABLISHED)
    b=$(baresip_count "$callee" CALL_ESTABLISHED)
    baresip_command "$caller" dial "$callee"
    baresip_wait "$caller" CALL_ESTABLISHED 15 "$a"
    baresip_wait "$callee" CALL_ESTABLISHED 15 "$b"
}

# hang_up_100: after a few seconds of audio 100 hangs up its call with 102,
# and 102 sees the end.
hang_up_100() {
    local closed_100 closed_102
    sleep 4
    closed_100=$(baresip_count 100 CALL_CLOSED)
    closed_102=$(baresip_count 102 CALL_CLOSED)
    baresip_command 100 hangup
    baresip_wait 100 CALL_CLOSED 15 "$closed_100"
    baresip_wait 102 CALL_CLOSED 15 "$closed_102"
}

# Blind transfer: 102 rings and answers a call from 100, and 101 leaves on the
# daemon's NOTIFY of the transfer's success.
connect 100 101
closed_101=$(baresip_count 101 CALL_CLOSED)
established_102=$(baresip_count 102 CALL_ESTABLISHED)
baresip_command 101 transfer "sip:102@pbx.test"
baresip_wait 102 CALL_ESTABLISHED 15 "$established_102"
baresip_event 102 CALL_ESTABLISHED | has_line -F '"peeruri": "sip:100@pbx.test"' ||
    fail "102 is not in a call with 100: $(baresip_event 102 CALL_ESTABLISHED)"
baresip_wait 101 CALL_CLOSED 15 "$closed_101"
baresip_event 101 CALL_CLOSED | has_line -F '"param": "Call transfered"' ||
    fail "101 did not leave on a successful transfer: $(baresip_event 101 CALL_CLOSED)"
hang_up_100

# Attended transfer: 101 is in a call with 100 (line 1) and in one with 102
# (line 2); on the first it sends a REFER whose Replaces names the second
# (Call-ID and both tags, from 101's SIP trace). The daemon joins 100 to
# 102's leg: 102 stays in its call and now hears 100; 101 leaves both.
connect 100 101
connect 101 102
consult=$(baresip_event 101 CALL_ESTABLISHED | sed -n 's/.*"id": "\([^"]*\)".*/\1/p')
[ -n "$consult" ] || fail "no Call-ID of 101's call to 102: $(baresip_event 101 CALL_ESTABLISHED)"
replaces=$("$E2E_PYTHON" - "$dir/phone-101/out.txt" "$consult" <<'PY2'
import re, sys, urllib.parse
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
call_id = sys.argv[2]
# The 200 to 101's INVITE: From is 101's side, To the daemon's.
for block in re.split(r"\n\s*\n", text):
    if not re.search(r"^SIP/2.0 200", block, re.M) or not re.search(r"^CSeq: *\d+ INVITE", block, re.M | re.I):
        continue
    if not re.search(r"^Call-ID: *%s\s*$" % re.escape(call_id), block, re.M | re.I):
        continue
    from_tag = re.search(r"^From:.*;tag=([^;\s>]+)", block, re.M | re.I).group(1)
    to_tag = re.search(r"^To:.*;tag=([^;\s>]+)", block, re.M | re.I).group(1)
    print(urllib.parse.quote("%s;to-tag=%s;from-tag=%s" % (call_id, to_tag, from_tag), safe=""))
    sys.exit(0)
sys.exit("no 200 to the INVITE of %s in the trace" % call_id)
PY2
) || fail "the dialog of 101's call to 102: $replaces"
closed_101=$(($(baresip_count 101 CALL_CLOSED) + 1))
baresip_command 101 line 1
baresip_command 101 transfer "sip:102@pbx.test?Replaces=$replaces"
baresip_wait 101 CALL_CLOSED 15 "$closed_101"
grep -F '"type": "CALL_CLOSED"' "$dir/phone-101/events.txt" | tail -n 2 | has_line -F '"param": "Call transfered"' ||
    fail "101 did not leave on a successful transfer: $(grep -F CALL_CLOSED "$dir/phone-101/events.txt")"
# 102's call goes on until 100 hangs up (hang_up_100 waits for its end).
hang_up_100

baresip_stop 100
baresip_stop 101
baresip_stop 102

# The recordings, once the phones have closed them (see baresip_call_test.sh):
# in the blind transfer 102's first call, and in the attended one the end of
# its second, hold 100's tone; and the end of each of 100's calls 102's.
recordings() { ls "$dir"/phone-$1/dump-*-dec.wav; }
baresip_heard "$(recordings 102 | sed -n 1p)" 1000
baresip_heard "$(recordings 102 | sed -n 2p)" 1000 3
baresip_heard "$(recordings 100 | sed -n 1p)" 1500 3
baresip_heard "$(recordings 100 | sed -n 2p)" 1500 3
stop_daemon "$DAEMON_PID"
echo "ok"
