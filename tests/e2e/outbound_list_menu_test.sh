#!/usr/bin/env bash
# An agent starts the queue's outbound list from the star code. baresip 100
# (127.0.0.2), an agent of queue 300, dials the tenant's code_ob followed by
# the queue ("*55300") and hears the menu of state "ob"; meanwhile the
# queue's list gets two numbers over REST, 102 and then 103. 100 presses 1:
# the first number of the list, baresip 102 (127.0.0.3), rings, and 103
# (127.0.0.4) does not. 102 answers, and the list's entry is done ("Ok");
# the second is still open. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_ob>*55</code_ob>" tenant_rows 100 102 103
row "users/30.xml" "<alias>30</alias><domain>1</domain><id>1</id><type>acds</type>"
row "user_alias/30.xml" "<domain>1</domain><name>300</name><type>acc</type><user>30</user>"
row acds/1.xml "<all_agents>100</all_agents><display>Sales</display>"
root_signin_rows
need_audio_files
start_test_daemon

baresip_tone "$dir/tone.wav" 700
baresip_phone 100 127.0.0.2 "$dir/tone.wav" auto
baresip_phone 102 127.0.0.3 "$dir/tone.wav" manual
baresip_phone 103 127.0.0.4 "$dir/tone.wav" manual

rest() { curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" "$@"; }
baresip_command 100 dial "*55300"
baresip_wait 100 CALL_ESTABLISHED 15
# The list is filled while the agent is in the menu: before, a free agent
# could have been rung by the queue's own start of the list.
for number in 102 103; do
    answer=$(rest -X POST "http://127.0.0.1:$http/rest/acd/300@pbx.test/outbound" -d "{\"number\":\"$number\",\"name\":\"Call $number\"}")
    [[ "$answer" =~ ^[0-9]+$ ]] || fail "the list did not take $number: $answer"
done
# Keys in the first 330 ms of the phone's audio are dropped by design.
sleep 2
baresip_command 100 sndcode 1
baresip_wait 102 CALL_INCOMING 15
wait_for_line "$log" "Starting the outbound call to 102, agent 100" 10
baresip_command 102 accept
baresip_wait 102 CALL_ESTABLISHED 15
sleep 1
[ "$(baresip_count 103 CALL_INCOMING)" = 0 ] || fail "103 rang before the list's first number was done"

statuses() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/outbounds" number status; }
eventually 10 sh -c "'$E2E_PYTHON' '$E2E_HERE/row_file.py' rows '$dir/outbounds' number status | grep -qx '102 Ok'" ||
    fail "the first entry is not done: $(statuses)"
statuses | has_line -x "103 -" || fail "the second entry is not open: $(statuses)"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
for ext in 100 102 103; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "ok"
