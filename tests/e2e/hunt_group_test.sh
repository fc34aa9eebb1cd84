#!/usr/bin/env bash
# Hunt groups ring their members stage after stage. Group 300 has no members
# and no final destination: its stages pass at once and the caller gets 486.
# Group 301 rings 101 in stage 1; 101 is busy, and its 486 starts stage 2,
# which rings 102 until the caller cancels. Group 302 rings 101 for 2 s, then
# stage 2 (102) cancels 101 with the completed-elsewhere reason; 102 answers
# and the caller hangs up. Group 303 does the same with st1_miss "true": 101's
# CANCEL has no reason. Groups 304 and 305 name each other: the redirect limit
# ends the call with 482.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# max_loop 4: the dialling and the four passes of an empty group stay within it.
first_start_on_free_ports "log_event_app=9" "max_loop=4"

tenant_rows 100 101 102
group() {   # group ID HUNT-ROW-CELLS
    local id=$1 row=$(($1 - 299))
    row "users/$id.xml" "<alias>$id</alias><domain>1</domain><id>$row</id><type>hunts</type>"
    row "user_alias/$id.xml" "<domain>1</domain><name>$id</name><type>acc</type><user>$id</user>"
    row "hunts/$row.xml" "$2"
}
group 300 ""
group 301 "<st1_ext>101</st1_ext><st2_ext>102</st2_ext>"
group 302 "<st1_ext>101</st1_ext><st1_dur>2</st1_dur><st2_ext>102</st2_ext>"
group 303 "<st1_ext>101</st1_ext><st1_dur>2</st1_dur><st1_miss>true</st1_miss><st2_ext>102</st2_ext>"
group 304 "<st1_ext>305</st1_ext>"
group 305 "<st1_ext>304</st1_ext>"
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
phone101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.4
phone102=$SIPP_PORT

# All stages empty.
sipp_caller_scenario busy auth "status 486"
sipp_call "the call to an empty group" busy 127.0.0.2 300 100 pw100secret
for line in "Moving to stage 1" "Moving to stage 2" "Moving to stage 3" "Moving to final stage" \
    "Last stage has no destination"; do
    has_line -F "[RG 300] $line" <"$log" || fail "no '[RG 300] $line': $(tail -n 40 "$log")"
done
has_line "^SIP/2.0 486 Busy Here" <"$dir/busy.msg" || fail "the caller did not get 486 Busy Here"

# A member's 486 starts the next stage.
sipp_device_scenario refusing busy
sipp_device_scenario rung cancelled
sipp_device refusing 127.0.0.3 "$phone101"
refusing=$DEVICE_PID
sipp_device rung 127.0.0.4 "$phone102"
rung=$DEVICE_PID
sipp_caller_scenario cancelling auth cancel
sipp_call "the call that moves on after a busy member" cancelling 127.0.0.2 301 100 pw100secret
sipp_done "the busy member" "$refusing" refusing
sipp_done "the stage-2 member" "$rung" rung
has_line -F "[RG 301] Member returns error code 486 (2 members)" <"$log" || fail "the member's error was not logged"
has_line "^INVITE sip:" <"$dir/rung.msg" || fail "stage 2 did not ring 102"

# Stage 1 ends by its time: its member is cancelled as completed elsewhere,
# or plainly with st1_miss "true".
for g in 302 303; do
    sipp_device_scenario "first$g" cancelled
    sipp_device_scenario "second$g" answer
    sipp_device "first$g" 127.0.0.3 "$phone101"
    first=$DEVICE_PID
    sipp_device "second$g" 127.0.0.4 "$phone102"
    second=$DEVICE_PID
    sipp_caller_scenario "caller$g" auth bye
    sipp_call "the call to group $g" "caller$g" 127.0.0.2 $g 100 pw100secret
    sipp_done "the stage-1 member of $g" "$first" "first$g"
    sipp_done "the stage-2 member of $g" "$second" "second$g"
    cancel=$(sed -n '/^CANCEL sip:/,/^$/p' "$dir/first$g.msg")
    [ -n "$cancel" ] || fail "101 got no CANCEL from group $g"
    if [ $g = 302 ]; then
        has_line -F 'Reason: SIP;cause=200;text="Call completed elsewhere"' <<<"$cancel" ||
            fail "the CANCEL of group 302 has no completed-elsewhere reason: $cancel"
    else
        ! has_line -i "^Reason:" <<<"$cancel" || fail "the CANCEL of group 303 has a reason: $cancel"
    fi
done

# Two groups naming each other.
sipp_caller_scenario looping auth "status 482"
sipp_call "the call to nested groups" looping 127.0.0.2 304 100 pw100secret
has_line "^SIP/2.0 482 Loop Detected" <"$dir/looping.msg" || fail "the caller did not get 482 Loop Detected"

stop_daemon "$DAEMON_PID"
echo "hunt groups: ok"
