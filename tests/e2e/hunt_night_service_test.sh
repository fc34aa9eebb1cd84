#!/usr/bin/env bash
# Night service of a hunt group: group 300 rings 101 by day; its rule "night"
# names a manual service flag. While the flag is true the call goes to the
# group's night destination 102 instead, and 101 is not rung.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
first_start_on_free_ports "log_event_app=9"

tenant_rows 100 101 102
row users/80.xml '<alias>80</alias><domain>1</domain><id>1</id><type>srvflags</type>'
row user_alias/80.xml '<domain>1</domain><name>night</name><type>acc</type><user>80</user>'
row srvflags/1.xml '<state>true</state>'
row users/300.xml '<alias>300</alias><domain>1</domain><id>1</id><type>hunts</type>'
row user_alias/300.xml '<domain>1</domain><name>300</name><type>acc</type><user>300</user>'
row hunts/1.xml '<st1_ext>101</st1_ext><flag>night</flag><night>102</night>'
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
phone102=$SIPP_PORT
sipp_device_scenario night answer
sipp_device night 127.0.0.4 "$phone102"
night=$DEVICE_PID
sipp_caller_scenario caller auth bye
sipp_call "the call at night" caller 127.0.0.2 300 100 pw100secret
sipp_done "the night destination" "$night" night
grep -q "\[RG 300\] Night service" "$log" || fail "the night service was not logged: $(grep 'RG 300' "$log" | tail -n 20)"

stop_daemon "$DAEMON_PID"
echo "hunt night service: ok"
