#!/usr/bin/env bash
# A call to an extension's fax number reaches its mailbox as a fax. 101's
# setting "fax" is 5550101, also a name of 101; sipp as 100 (127.0.88.2)
# dials it. The mailbox
# answers without the voicemail greeting and sends the fax answer tone (CED,
# "$m/bi_ced.wav") as the start of a fax reception, and the caller hangs up.
# A call to 101 itself still gets the ordinary voicemail greeting (no phone
# is registered for 101). The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=8" "log_event_sip=5"
tenant_rows 100
tenant_extension 101 "<fax>5550101</fax>"
# The fax number is one of 101's names too, as the dialling finds accounts.
row user_alias/111.xml "<domain>1</domain><name>5550101</name><type>acc</type><user>11</user>"
need_audio_files
start_test_daemon

sipp_caller_scenario caller auth "bye 2000"
sipp_call "the call to the fax number" caller 127.0.88.2 5550101 100 pw100secret
wait_for_line "$log" "Play .*bi_ced\\.wav" 10
grep -E "Play .*(mb_|vm_|greeting)" "$log" && fail "the fax call heard the voicemail's prompts"
lines=$(wc -l <"$log")
sipp_caller_scenario plain auth "bye 2000"
sipp_call "the call to 101" plain 127.0.88.2 101 100 pw100secret
tail -n "+$((lines + 1))" "$log" | has_line -E "Play .*bi_ced\\.wav" && fail "the call to 101 was taken for a fax"
tail -n "+$((lines + 1))" "$log" | has_line -E "Play " || fail "the call to 101 heard no greeting: $(tail -n 30 "$log")"
stop_daemon "$DAEMON_PID"
echo "ok"
