#!/usr/bin/env bash
# Paging with real phones. Group 400 pages 101 (127.0.0.3) and 102
# (127.0.0.4), both answering by themselves; baresip 100 (127.0.0.2, 1000 Hz)
# pages it live: both answer and hear 100 after the begin prompt; when 100
# hangs up both hear the end prompt and their calls end. 103 has no "page"
# right: 403 "Permission Denied". Group 410 records first: what 100 says is
# played to 101 and 102 afterwards, in a call of its own.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
need_audio_files

tenant_rows 100 101 102 103
row users/310.xml '<alias>310</alias><domain>1</domain><id>1</id><type>hoots</type>'
row user_alias/310.xml '<domain>1</domain><name>400</name><type>acc</type><user>310</user>'
row hoots/1.xml '<ext>101 102</ext><playback>false</playback>'
row users/311.xml '<alias>311</alias><domain>1</domain><id>2</id><type>hoots</type>'
row user_alias/311.xml '<domain>1</domain><name>410</name><type>acc</type><user>311</user>'
row hoots/2.xml '<ext>101 102</ext><playback>false</playback><record>true</record>'
row groups/1.xml '<domain>1</domain><name>pagers</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>page</name><scope>{"specific":["400","410"]}</scope>'
start_test_daemon

declare -A tone=([100]=1000 [101]=800 [102]=500 [103]=1500)
for ext in 100 101 102 103; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" auto
done
# heard_at EXT FROM LENGTH HZ: the newest recording of the phone holds the
# tone for LENGTH seconds from FROM seconds after its start.
heard_at() {
    local file stat f i
    baresip_recording file "$1" newest
    for ((i = 0; i < 50; i++)); do
        stat=$(sox "$file" -n trim "$2" "$3" stat 2>&1) && break
        sleep 0.1
    done
    f=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$f" ] && [ "$f" -ge $(($4 * 9 / 10)) ] && [ "$f" -le $(($4 * 11 / 10)) ] ||
        fail "$1 did not hear $4 Hz $2 s into $file: $stat"
}

# No right to page: refused.
closed=$(baresip_count 103 CALL_CLOSED)
baresip_command 103 dial 400
baresip_wait 103 CALL_CLOSED 15 "$closed"
baresip_event 103 CALL_CLOSED | has_line -F "403" || fail "103 was not refused with 403: $(baresip_event 103 CALL_CLOSED)"

# The live page.
for ext in 100 101 102; do closed[$ext]=$(baresip_count "$ext" CALL_CLOSED); done
baresip_command 100 dial 400
for ext in 101 102 100; do baresip_wait "$ext" CALL_ESTABLISHED 15; done
sleep 5
baresip_command 100 hangup
for ext in 100 101 102; do baresip_wait "$ext" CALL_CLOSED 15 "${closed[$ext]}"; done
for ext in 101 102; do heard_at "$ext" 2.5 2 1000; done

# The recorded page: 100 talks to the group, hangs up, and the message rings
# the members again.
for ext in 101 102; do established[$ext]=$(baresip_count "$ext" CALL_ESTABLISHED); done
closed_100=$(baresip_count 100 CALL_CLOSED)
established_100=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 410
baresip_wait 100 CALL_ESTABLISHED 15 "$established_100"
sleep 4
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
for ext in 101 102; do
    closed[$ext]=$(baresip_count "$ext" CALL_CLOSED)
    baresip_wait "$ext" CALL_ESTABLISHED 30 "${established[$ext]}"
done
for ext in 101 102; do baresip_wait "$ext" CALL_CLOSED 30 "${closed[$ext]}"; done
for ext in 101 102; do heard_at "$ext" 2 1.5 1000; done

for ext in 100 101 102 103; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "paging with phones: ok"
