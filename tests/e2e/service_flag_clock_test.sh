#!/usr/bin/env bash
# A service flag that follows the clock: "night" is false until the end of
# its schedule, a minute ahead, and turns true on a keep-alive tick after it.
# Group 300 names the flag in its night rules: the call 100 makes then goes
# to the night destination 102 and 101 is not rung.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
first_start_on_free_ports "log_event_app=9"

# The end of the schedule: the next whole minute after the one that follows
# (at least 60 s ahead), in the daemon's zone (UTC without a setting).
# An end at midnight would be "-24:00": the next day's schedule then covers
# that day whole and the flag never turns, so a start in the minute that
# gives it waits for the next.
end_of_schedule() { end_at=$(($(date -u +%s) / 60 * 60 + 120)); end=$(date -u -d "@$end_at" +%H:%M); }
end_of_schedule
i=0
while [ "$end" = 00:00 ] && [ $i -lt 70 ]; do
    nap 1
    end_of_schedule
    i=$((i + 1))
done
# Only the day of the end has the schedule: the day before is false all day
# (a test begun in the last minutes of a day has its end after midnight),
# and the days after have none, so that the flag stays true when the call
# comes after midnight (an end at 23:59).
end_day=$(date -u -d "@$end_at" +%a | tr A-Z a-z)
day_before=$(date -u -d "@$((end_at - 86400))" +%a | tr A-Z a-z)
days=""
for day in sun mon tue wed thu fri sat; do
    case $day in
    "$end_day") days="$days<$day>-$end</$day>" ;;
    "$day_before") days="$days<$day>-24:00</$day>" ;;
    esac
done

tenant_rows 100 101 102
row users/80.xml '<alias>80</alias><domain>1</domain><id>1</id><type>srvflags</type>'
row user_alias/80.xml '<domain>1</domain><name>night</name><type>acc</type><user>80</user>'
row srvflags/1.xml "<mode>clock</mode>$days"
row users/300.xml '<alias>300</alias><domain>1</domain><id>1</id><type>hunts</type>'
row user_alias/300.xml '<domain>1</domain><name>300</name><type>acc</type><user>300</user>'
row hunts/1.xml '<st1_ext>101</st1_ext><flag>night</flag><night>102</night>'
start_test_daemon

wait_for_line "$log" "Service flag night: Schedule -($end|24:00) is set because" 30
# A tick after the end of the schedule turns the flag true.
wait_for_line "$log" "Service flag night: No match found for schedule -$end" 150

sipp_register 102 pw102secret 127.0.0.4
phone102=$SIPP_PORT
sipp_device_scenario night answer
sipp_device night 127.0.0.4 "$phone102"
night=$DEVICE_PID
sipp_caller_scenario caller auth bye
sipp_call "the call after the flag turned" caller 127.0.0.2 300 100 pw100secret
sipp_done "the night destination" "$night" night
has_line -F "[RG 300] Night service" <"$log" || fail "the night service was not logged: $(grep 'RG 300' "$log" | tail -n 20)"
has_line -F "[RG 300] Moving to stage 1" <"$log" && fail "the group rang its members at night"

stop_daemon "$DAEMON_PID"
echo "service flag by the clock: ok"
