#!/usr/bin/env bash
# The auto attendant 800 of pbx.test steered by keys: baresip 100 (127.0.0.2)
# calls it and types 101 and # as telephone events, and 101 (127.0.0.3, answering
# by itself) is put through; the next call types the name trigger 9 and then 627
# (Mary Smith), and 101 rings again. With the service flag "night" on, the
# attendant's night service sends the next caller to 102 (127.0.0.4), with
# the line "Goto night service 102". A key definition turning 1xxxxxxx into
# 00 and the digits is dialled as the calling extension 100, and nothing goes
# out for it. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
tenant_rows 100 102
tenant_extension 101 "<first_name>Mary</first_name><display_name>Smith</display_name>"
row "users/80.xml" "<alias>80</alias><domain>1</domain><id>1</id><type>attendants</type>"
row "user_alias/80.xml" "<domain>1</domain><name>800</name><type>acc</type><user>80</user>"
row "users/81.xml" "<alias>81</alias><domain>1</domain><id>1</id><type>srvflags</type>"
row "user_alias/81.xml" "<domain>1</domain><name>night</name><type>acc</type><user>81</user>"
row srvflags/1.xml "<state>false</state>"
row attendants/1.xml "<name_trigger>9</name_trigger><verify>false</verify><flag>night</flag><night>102</night><completion>pound</completion><input_1>1xxxxxxx</input_1><code_1>00*</code_1>"
start_test_daemon

declare -A IP=([100]=127.0.0.2 [101]=127.0.0.3 [102]=127.0.0.4)
baresip_tone "$dir/1000.wav" 1000
for ext in 100 101 102; do
    baresip_phone "$ext" "${IP[$ext]}" "$dir/1000.wav" auto
done

# call_and_type KEYS EXT ROUND: 100 calls the attendant, types the keys once
# the greeting plays, and EXT rings for the ROUND-th time.
call_and_type() {
    local keys=$1 ext=$2 round=$3
    baresip_command 100 dial 800
    baresip_wait 100 CALL_ESTABLISHED 15 $((round - 1))
    # Keys in the first 330 ms of the phone's audio are dropped by design.
    sleep 1
    [ -n "$keys" ] && baresip_command 100 sndcode "$keys"
    # A phone answering by itself reports no CALL_INCOMING.
    baresip_wait "$ext" CALL_ESTABLISHED 15 $((round - 1))
    baresip_command 100 hangup
    baresip_wait 100 CALL_CLOSED 15 $((round - 1))
}

call_and_type "101#" 101 1
has_line "Received DTMF 1" "$log" || fail "no key reached the attendant"

call_and_type 9627 101 2

has_line "Goto night service" "$log" && fail "night service with the flag off"

# A key definition builds an outside number from the caller's digits: it is
# dialled as the calling extension, with that extension's dial plan (which
# here has no trunk), so no INVITE leaves for it.
baresip_command 100 dial 800
baresip_wait 100 CALL_ESTABLISHED 15 2
sleep 1
baresip_command 100 sndcode 12345678
eventually 20 has_line "Dial number 0012345678 from user 100" "$log" ||
    fail "the pattern number was not dialled as 100: $(grep -E 'Attendant|Dial' "$log" | tail -n 20)"
has_line "INVITE sip:0012345678" "$log" && fail "the pattern number went out"
baresip_command 100 hangup

# The flag on: the next caller goes to 102 without a key.
stop_daemon "$DAEMON_PID"
row srvflags/1.xml "<state>true</state>"
start_test_daemon
for ext in 100 101 102; do baresip_stop "$ext"; done
for ext in 100 101 102; do
    baresip_phone "$ext" "${IP[$ext]}" "$dir/1000.wav" auto
done
baresip_command 100 dial 800
baresip_wait 102 CALL_ESTABLISHED 15
has_line "Goto night service 102" "$log" || fail "no night-service line: $(grep -E 'Attendant' "$log" | tail -n 20)"
baresip_command 100 hangup
stop_daemon "$DAEMON_PID"
echo "ok"
