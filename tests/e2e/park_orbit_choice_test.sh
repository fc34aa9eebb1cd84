#!/usr/bin/env bash
# Where a park code without an orbit puts the call, with phones: baresip as
# 100 (127.0.0.2), 101 (127.0.0.3), 102 (127.0.0.4) and 103 (127.0.0.5). The
# tenant's orbits are "*": 101, talking to 100, holds the call and dials *85
# on a second line; the orbit is asked for, 101 keys 700 and the call waits
# there. 102 parks on its own list "700 701" (a REFER to *85): 700 is taken,
# the call goes to 701. With both taken, 102's next park (on a second line)
# fails: only that star-code call ends, and 102's call with 101 stays up.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_DOMAIN="<code_park>*85</code_park><code_retrieve>*86</code_retrieve><orbits>*</orbits>" tenant_rows 100 101 103
tenant_extension 102 "<orbits>700 701</orbits>"
orbit() {   # orbit NUMBER ROW
    row "users/$1.xml" "<alias>$1</alias><domain>1</domain><id>$2</id><type>orbits</type>"
    row "user_alias/$1.xml" "<domain>1</domain><name>$1</name><type>acc</type><user>$1</user>"
    row "orbits/$2.xml" "<name>$1</name>"
}
orbit 700 1
orbit 701 2
start_test_daemon

for ext in 100 101 102 103; do
    baresip_tone "$dir/$ext.wav" $((ext * 10 - 500))
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/$ext.wav"
done

# 1. The second line's *85 asks for the orbit.
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15
sleep 1
baresip_command 101 hold
sleep 1
baresip_command 101 dial "*85"
baresip_wait 101 CALL_ESTABLISHED 15 1
wait_for_line "$log" "Play audio_en/aa_enter_extension_number.wav"
# Keys in the first moments of a call are not taken (time_before_dtmf).
sleep 2
baresip_command 101 sndcode 700
wait_for_line "$log" "Set call context to 700 \\(orbit\\)"
# 101's leg of the parked call ends, and its star-code call once it has
# told where the call waits.
baresip_wait 101 CALL_CLOSED 30 1

# 2. 102's own list: the first free orbit.
closed_102=$(baresip_count 102 CALL_CLOSED)
established_102=$(baresip_count 102 CALL_ESTABLISHED)
baresip_command 103 dial 102
baresip_wait 102 CALL_ESTABLISHED 15 "$established_102"
sleep 1
baresip_command 102 transfer "sip:*85@pbx.test"
wait_for_line "$log" "Set call context to 701 \\(orbit\\)"
baresip_wait 102 CALL_CLOSED 15 "$closed_102"

# 3. Nothing free: 102, talking to 101, holds the call and dials *85 on a
# second line; the park fails, that star-code call ends, and the call
# between 101 and 102 stays up (a REFER would be answered as the failure it
# is, on which baresip ends the call itself).
closed_101=$(baresip_count 101 CALL_CLOSED)
closed_102=$(baresip_count 102 CALL_CLOSED)
established_102=$(baresip_count 102 CALL_ESTABLISHED)
baresip_command 101 dial 102
baresip_wait 102 CALL_ESTABLISHED 15 "$established_102"
sleep 1
baresip_command 102 hold
sleep 1
baresip_command 102 dial "*85"
wait_for_line "$log" "no free orbit available in 700 701"
baresip_wait 102 CALL_CLOSED 15 "$closed_102"
sleep 2
[ "$(baresip_count 101 CALL_CLOSED)" = "$closed_101" ] && [ "$(baresip_count 102 CALL_CLOSED)" = $((closed_102 + 1)) ] ||
    fail "the failed park ended the call ($closed_101/$closed_102 before, $(baresip_count 101 CALL_CLOSED)/$(baresip_count 102 CALL_CLOSED) after): $(grep -a "Call [56]:" "$log" | tail -n 40)"
[ "$(grep -ac "Set call context to 70[01] (orbit)" "$log")" = 2 ] || fail "a failed park parked a call"

for ext in 100 101 102 103; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "park orbit choice test passed"
