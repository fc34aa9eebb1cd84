#!/usr/bin/env bash
# A desk phone's Park key: a blind transfer to the park code *85 alone, in a
# tenant the operator made over REST (its orbit list "*", the default: any
# free orbit) with the orbits 700 and 701. baresip as 201 (127.0.97.2, 1000
# Hz) calls 202 (127.0.97.3, 500 Hz); 202 transfers to sip:*85@pk.test: the
# call waits in 700 and 202's leg ends; 203 (127.0.97.4, 1500 Hz) dials
# *86700 and talks to 201 (the tones both ways). Then 203 and 204
# (127.0.97.5, 700 Hz) are parked by 202 the same way, in 700 and 701; with
# every orbit taken 202's next transfer of a call with 201 fails: the park's
# lines are logged, 202's REFER gets its 202 and a NOTIFY of the transfer's
# progress ("100 Trying", no final failure: baresip, as other phones, ends
# its call on one), and 201 and 202 stay connected and still hear each
# other. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
root_signin_rows
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the operator could not set the tenant up: $(tail -n 20 "$log")"
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pk.test"], '"ok"')
for ext in ("201", "202", "203", "204"):
    ok(root, "POST", "/rest/domain/pk.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip-Secret9x-park", "web_pass": "Web%s-Secret9x" % ext}, "{}")
for orbit in ("700", "701"):
    ok(root, "POST", "/rest/domain/pk.test/addacc", {"type": "orbits", "account": orbit}, "{}")
PY

BARESIP_DOMAIN=pk.test BARESIP_PASSWORD=Sip-Secret9x-park
declare -A tone=([201]=1000 [202]=500 [203]=1500 [204]=700)
for ext in 201 202 203 204; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.97.$((ext - 199))" "$dir/${tone[$ext]}.wav" auto trace
done

# heard EXT HZ: the phone's newest recording holds the tone in the 1.5 s that
# end 2 s before its end (the phone writes its length as the call closes).
heard() {
    local file f stat i
    baresip_recording file "$1" newest
    for ((i = 0; i < 50; i++)); do
        stat=$(sox "$file" -n trim -3.5 1.5 stat 2>&1) && break
        nap 0.1
    done
    f=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$f" ] && [ "$f" -ge $(($2 * 9 / 10)) ] && [ "$f" -le $(($2 * 11 / 10)) ] ||
        fail "$1 did not hear $2 Hz: $stat"
}

# call_202 EXT: EXT calls 202, and both are in the call.
call_202() {
    local established=$(baresip_count "$1" CALL_ESTABLISHED) established_202=$(baresip_count 202 CALL_ESTABLISHED)
    baresip_command "$1" dial 202
    baresip_wait "$1" CALL_ESTABLISHED 15 "$established"
    baresip_wait 202 CALL_ESTABLISHED 15 "$established_202"
    sleep 1
}

# park_by_202 ORBIT: 202 presses Park (a blind transfer to *85): the call
# waits in ORBIT and 202's leg ends.
park_by_202() {
    local closed=$(baresip_count 202 CALL_CLOSED) parked
    parked=$(grep -ac "Set call context to $1 (orbit)" "$log" || true)
    baresip_command 202 transfer "sip:*85@pk.test"
    baresip_wait 202 CALL_CLOSED 15 "$closed"
    eventually 10 test "$(grep -ac "Set call context to $1 (orbit)" "$log")" -gt "$parked" ||
        fail "the call was not parked in $1: $(grep -a -e orbit -e park "$log" | tail -n 20)"
}

# 1. Park and retrieve.
call_202 201
park_by_202 700
established_203=$(baresip_count 203 CALL_ESTABLISHED)
baresip_command 203 dial "*86700"
baresip_wait 203 CALL_ESTABLISHED 15 "$established_203"
sleep 4
closed_201=$(baresip_count 201 CALL_CLOSED)
closed_203=$(baresip_count 203 CALL_CLOSED)
baresip_command 203 hangup
baresip_wait 203 CALL_CLOSED 15 "$closed_203"
baresip_wait 201 CALL_CLOSED 15 "$closed_201"
heard 203 1000
heard 201 1500

# 2. Both orbits taken: 203 waits in 700, 204 in 701.
call_202 203
park_by_202 700
call_202 204
park_by_202 701

# 3. No orbit free: the transfer fails and the call goes on.
call_202 201
closed_201=$(baresip_count 201 CALL_CLOSED)
closed_202=$(baresip_count 202 CALL_CLOSED)
trying=$(grep -ac "^SIP/2.0 100 Trying" "$dir/phone-202/out.txt" || true)
baresip_command 202 transfer "sip:*85@pk.test"
wait_for_line "$log" "The call of user 202 cannot be parked as there was no free orbit available in \\*"
wait_for_line "$log" "Failed to park the call on"
eventually 10 test "$(grep -ac "^SIP/2.0 100 Trying" "$dir/phone-202/out.txt")" -gt "$trying" ||
    fail "202 got no NOTIFY of its transfer: $(tail -n 40 "$dir/phone-202/out.txt")"
sleep 5
[ "$(baresip_count 201 CALL_CLOSED)" = "$closed_201" ] && [ "$(baresip_count 202 CALL_CLOSED)" = "$closed_202" ] ||
    fail "the failed park ended the call: $(grep -a -e "486" -e BYE -e "park" "$log" | tail -n 20)"
closed_201=$(baresip_count 201 CALL_CLOSED)
baresip_command 202 hangup
baresip_wait 202 CALL_CLOSED 15 "$closed_202"
baresip_wait 201 CALL_CLOSED 15 "$closed_201"
heard 201 500
heard 202 1000
[ "$(grep -ac "Set call context to 70[01] (orbit)" "$log")" = 3 ] || fail "a failed park parked a call"

for ext in 201 202 203 204; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "park on transfer: ok"
