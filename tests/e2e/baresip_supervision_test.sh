#!/usr/bin/env bash
# A supervisor joins another user's call. baresip phones: 100 (127.0.0.2,
# 1000 Hz) calls 101 (127.0.0.3, 500 Hz, answering by itself); 102
# (127.0.0.4, 1500 Hz), whose group holds "listen", "teach" and "barge"
# toward 101 only, dials a code followed by 101:
# - "*83100" (no right toward 100): "Listen to 100 failed, permission
#   denied" is logged and nobody hears 1500 Hz.
# - "*83101" listen: 102 hears 1000 and 500 Hz, 100 and 101 do not hear it.
# - "*82101" teach: 101 hears 1500 Hz, 100 does not.
# - "*81101" barge: both hear it (after the ding-dong).
# - teach again, then 101 hangs up: 102's call ends with it ("Drop listener").
# What a phone heard is taken from its recording of the call (tone_mix.py).
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_general=9"
codes="<code_barge>*81</code_barge><code_teach>*82</code_teach><code_listen>*83</code_listen>"
TENANT_DOMAIN=$codes tenant_rows 100 101 102
row groups/1.xml '<domain>1</domain><name>supervisors</name><members>{"specific":["102"]}</members>'
n=1
for right in listen teach barge; do
    row "group_permissions/$n.xml" "<ref>1</ref><name>$right</name><scope>{\"specific\":[\"101\"]}</scope>"
    n=$((n + 1))
done
need_audio_files
start_test_daemon

declare -A tone=([100]=1000 [101]=500 [102]=1500)
for ext in 100 101 102; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" auto
done

# mix EXT FROM LENGTH --present HZ... --absent HZ...: the phone's newest
# recording, from FROM seconds before its end for LENGTH seconds.
mix() {
    local file verdict i
    baresip_recording file "$1" newest
    # The recording's header gets its length as the call's stream closes.
    for ((i = 0; i < 50; i++)); do
        verdict=$("$E2E_PYTHON" "$E2E_HERE/tone_mix.py" "$file" "${@:2}" 2>&1) && return 0
        sleep 0.1
    done
    fail "$1 heard $verdict in $file (wanted ${*:4})"
}

# talk: 100 calls 101, both established.
talk() {
    local before100 before101
    before100=$(baresip_count 100 CALL_ESTABLISHED)
    before101=$(baresip_count 101 CALL_ESTABLISHED)
    baresip_command 100 dial 101
    baresip_wait 100 CALL_ESTABLISHED 15 "$before100"
    baresip_wait 101 CALL_ESTABLISHED 15 "$before101"
    sleep 2
}
# supervise CODE: 102 dials the code and stays 5 s; then 102 hangs up,
# and a second later 100.
supervise() {
    local before=$(baresip_count 102 CALL_ESTABLISHED) closed=$(baresip_count 102 CALL_CLOSED)
    baresip_command 102 dial "$1"
    baresip_wait 102 CALL_ESTABLISHED 15 "$before"
    sleep 5
    baresip_command 102 hangup
    baresip_wait 102 CALL_CLOSED 15 "$closed"
    sleep 1
    hang_up_100
}
hang_up_100() {
    local c100=$(baresip_count 100 CALL_CLOSED) c101=$(baresip_count 101 CALL_CLOSED)
    baresip_command 100 hangup
    baresip_wait 100 CALL_CLOSED 15 "$c100"
    baresip_wait 101 CALL_CLOSED 15 "$c101"
}

# No right toward 100: the code is refused and nobody joins.
talk
closed=$(baresip_count 102 CALL_CLOSED)
baresip_command 102 dial "*83100"
baresip_wait 102 CALL_CLOSED 30 "$closed"
has_line -F "Listen to 100 failed, permission denied" "$log" ||
    fail "the refusal was not logged: $(grep -iE "listen|tap|star" "$log" | tail -n 20)"
sleep 1
hang_up_100
mix 100 4 3 --present 500 --absent 1500
mix 101 4 3 --present 1000 --absent 1500

# Listen: 102 hears both, nobody hears 102.
talk
supervise "*83101"
mix 102 4 3 --present 1000 500 --absent 1500
mix 100 5 3 --present 500 --absent 1500
mix 101 5 3 --present 1000 --absent 1500

# Teach: only 101 hears the supervisor.
talk
supervise "*82101"
mix 101 5 3 --present 1000 1500
mix 100 5 3 --present 500 --absent 1500

# Barge: both hear the supervisor.
talk
supervise "*81101"
mix 101 4.5 2.5 --present 1000 1500
mix 100 4.5 2.5 --present 500 1500

# Teach, then the user hangs up: the supervisor's call ends with the tapped leg.
talk
closed=$(baresip_count 102 CALL_CLOSED)
before=$(baresip_count 102 CALL_ESTABLISHED)
baresip_command 102 dial "*82101"
baresip_wait 102 CALL_ESTABLISHED 15 "$before"
sleep 2
c100=$(baresip_count 100 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 100 CALL_CLOSED 15 "$c100"
baresip_wait 102 CALL_CLOSED 15 "$closed"
wait_for_line "$log" "Drop listener"

for ext in 100 101 102; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "ok"
