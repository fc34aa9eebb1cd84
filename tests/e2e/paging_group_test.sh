#!/usr/bin/env bash
# A call to a paging group pages its registered members live: 101 (a sipp
# phone) and 102 (another) are rung with the auto-answer header and answer,
# the caller 100 is answered and talks to them; when 100 hangs up, the page ends and 101 gets its BYE after the end
# prompt. A caller without the "page" permission toward the group gets 403,
# and a group none of whose members has a phone gets 404.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9"

tenant_rows 100 101 102 103
# The paging group 400 of 101 and 102; 410 names only 103, which never registers.
row users/310.xml '<alias>310</alias><domain>1</domain><id>1</id><type>hoots</type>'
row user_alias/310.xml '<domain>1</domain><name>400</name><type>acc</type><user>310</user>'
row hoots/1.xml '<ext>101 102</ext><playback>false</playback>'
row users/311.xml '<alias>311</alias><domain>1</domain><id>2</id><type>hoots</type>'
row user_alias/311.xml '<domain>1</domain><name>410</name><type>acc</type><user>311</user>'
row hoots/2.xml '<ext>103</ext><playback>false</playback>'
# 100 may page both groups; 103 may not.
row groups/1.xml '<domain>1</domain><name>pagers</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>page</name><scope>{"specific":["400","410"]}</scope>'
start_test_daemon

sipp_caller_scenario refused auth "status 403"
sipp_call "a page without permission" refused 127.0.0.3 400 103 pw103secret

sipp_caller_scenario nobody auth "status 404"
sipp_call "a page to a group without phones" nobody 127.0.0.2 410 100 pw100secret
grep -q "Paging: No registered destinations at this moment" "$log" ||
    fail "the empty page was not logged: $(tail -n 30 "$log")"

sipp_register 101 pw101secret 127.0.0.4
phone_101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.5
phone_102=$SIPP_PORT
sipp_device_scenario member answer
sipp_device_scenario member2 answer
sipp_device member 127.0.0.4 "$phone_101"
member=$DEVICE_PID
sipp_device member2 127.0.0.5 "$phone_102"
member2=$DEVICE_PID
sipp_caller_scenario pager auth "bye 2000"
sipp_call "the live page" pager 127.0.0.2 400 100 pw100secret
sipp_done "the paged member 101" "$member" member
sipp_done "the paged member 102" "$member2" member2
grep -q "^SIP/2.0 200" "$dir/pager.msg" || fail "the pager was not answered"
# Each member is asked to answer by itself: the "intercom" tone of the
# ringtones file the installation ships.
for m in member member2; do
    grep -q "^BYE sip:" "$dir/$m.msg" || fail "the $m got no BYE at the end of the page"
    tr -d '\r' <"$dir/$m.msg" | has_line -x "Call-Info: <sip:pbx.test>;answer-after=0" ||
        fail "the $m's INVITE lacks the auto-answer header: $(head -n 30 "$dir/$m.msg")"
done
! grep -q "Could not find ringtone" "$log" || fail "a ring tone was missing: $(grep "Could not find ringtone" "$log")"

stop_daemon "$DAEMON_PID"
echo "paging group: ok"
