#!/usr/bin/env bash
# Real phones through a hunt group and call park. baresip as 100 (127.0.0.2,
# 1000 Hz) calls group 300: stage 1 rings 101 (127.0.0.3, answering by hand)
# for 3 s, stage 2 rings 102 (127.0.0.4, 500 Hz), which answers; 101 is
# cancelled, and 100 and 102 hear each other. 102 transfers the call to orbit
# 700 (a REFER): 100 hears the orbit's music (a 700 Hz file); 103 (127.0.0.5,
# 1500 Hz) dials *86700 and talks to 100. Again with a REFER to *85701, and
# once to orbit 702, whose groups do not name 103: its *86702 is refused,
# and the star-code call says so and hangs up.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_DOMAIN="<code_park>*85</code_park><code_retrieve>*86</code_retrieve>" tenant_rows 100 101 102 103
row users/300.xml "<alias>300</alias><domain>1</domain><id>1</id><type>hunts</type>"
row user_alias/300.xml "<domain>1</domain><name>300</name><type>acc</type><user>300</user>"
row hunts/1.xml "<st1_ext>101</st1_ext><st1_dur>3</st1_dur><st2_ext>102</st2_ext>"
orbit() {   # orbit NUMBER ROW CELLS
    row "users/$1.xml" "<alias>$1</alias><domain>1</domain><id>$2</id><type>orbits</type>"
    row "user_alias/$1.xml" "<domain>1</domain><name>$1</name><type>acc</type><user>$1</user>"
    row "orbits/$2.xml" "<moh>4</moh>$3"
}
orbit 700 1 ""
orbit 701 2 ""
orbit 702 3 "<groups>101</groups>"
# The tenant's groups: only 101 may pick up calls of 702 (without groups of
# its own a tenant lets everybody do so).
row groups/1.xml '<domain>1</domain><name>pickers</name><members>{"specific":["101"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>pickup</name><scope>{"specific":["702"]}</scope>'

row mohs/4.xml "<type>file</type><file>tone700.wav</file>"
mkdir -p "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/tone700.wav" synth 30 sine 700 vol 0.4
start_test_daemon

declare -A tone=([100]=1000 [101]=800 [102]=500 [103]=1500)
for ext in 100 101 102 103; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" "$([ "$ext" = 101 ] && echo manual || echo auto)"
done

# heard_between EXT FROM LENGTH HZ: the phone's newest recording holds the
# tone from FROM seconds before its end for LENGTH seconds.
heard_between() {
    local file f stat
    baresip_recording file "$1" newest
    sleep 1
    stat=$(sox "$file" -n trim "-$2" "$3" stat 2>&1) || fail "no part -$2 $3 in $file: $stat"
    f=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$f" ] && [ "$f" -ge $(($4 * 9 / 10)) ] && [ "$f" -le $(($4 * 11 / 10)) ] ||
        fail "$1 did not hear $4 Hz from $2 s before the end: $stat"
}

# The group: 101 rings and is cancelled, 102 answers.
baresip_command 100 dial 300
baresip_wait 101 CALL_INCOMING 15
baresip_wait 101 CALL_CLOSED 15
baresip_wait 102 CALL_ESTABLISHED 15
baresip_wait 100 CALL_ESTABLISHED 15
has_line -F "[RG 300] Moving to stage 2" <"$log" || fail "the group did not move to stage 2"
sleep 4
# Park by REFER to the orbit: 102 leaves, 100 waits with the music.
closed_102=$(baresip_count 102 CALL_CLOSED)
baresip_command 102 transfer "sip:700@pbx.test"
baresip_wait 102 CALL_CLOSED 15 "$closed_102"
heard_between 102 2 1.5 1000
wait_for_line "$log" "Set call context to 700 \\(orbit\\)"
sleep 5
# Retrieve: 103 talks to 100.
baresip_command 103 dial "*86700"
baresip_wait 103 CALL_ESTABLISHED 15
sleep 4
closed_100=$(baresip_count 100 CALL_CLOSED)
baresip_command 103 hangup
baresip_wait 103 CALL_CLOSED 15
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
heard_between 103 2 1.5 1000
heard_between 100 2 1.5 1500
heard_between 100 7.5 2 700
heard_between 100 12 1.5 500

# Park by REFER to the park code and an orbit.
park_and_retrieve() {   # park_and_retrieve REFER-TARGET RETRIEVE-CODE
    local established_100 established_103 closed_102
    established_100=$(baresip_count 100 CALL_ESTABLISHED)
    baresip_command 100 dial 102
    baresip_wait 100 CALL_ESTABLISHED 15 "$established_100"
    sleep 2
    closed_102=$(baresip_count 102 CALL_CLOSED)
    baresip_command 102 transfer "$1"
    baresip_wait 102 CALL_CLOSED 15 "$closed_102"
    sleep 2
    established_103=$(baresip_count 103 CALL_ESTABLISHED)
    baresip_command 103 dial "$2"
    baresip_wait 103 CALL_ESTABLISHED 15 "$established_103"
}
park_and_retrieve "sip:*85701@pbx.test" "*86701"
wait_for_line "$log" "Set call context to 701 \\(orbit\\)"
sleep 3
closed_100=$(baresip_count 100 CALL_CLOSED)
closed_103=$(baresip_count 103 CALL_CLOSED)
baresip_command 103 hangup
baresip_wait 103 CALL_CLOSED 15 "$closed_103"
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
heard_between 103 2 1.5 1000

# Orbit 702 gives its call only to the accounts its groups name.
closed_103=$(baresip_count 103 CALL_CLOSED)
park_and_retrieve "sip:702@pbx.test" "*86702"
wait_for_line "$log" "Code retrieve failed \\*86702"
# The star-code call tells 103 that the code is unavailable and hangs up.
closed_100=$(baresip_count 100 CALL_CLOSED)
baresip_wait 103 CALL_CLOSED 30 "$closed_103"
wait_for_line "$log" "Play audio_en/code_unavailable.wav"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed_100"

for ext in 100 101 102 103; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "hunt group and park with phones: ok"
