#!/usr/bin/env bash
# A booking's start calls join as the booking says. 100 books room 800 over
# REST for now, numbers "100 101", recorded, enter rule "unmute_explicit",
# calls at the start: the daemon calls baresip 100 (127.0.0.2) and 101
# (127.0.0.3), which answer by themselves and hear the invitation. 101
# presses 1 first and joins as participant while no moderator is there (the
# room is muted for all but moderators); 100, the booking's moderator,
# presses 1 and joins as chair, which keeps the room muted for participants
# until the moderator lifts it. With two in the room the recording starts,
# under the booking, into the tenant's conference recording location. The
# calls of a booking meet in the booking user's room, a conference hosted by
# an extension: when the moderator hangs up, 101's call is ended, and the
# recording's record names the booking's moderator. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_media=5"
tenant_rows 100 101
row "users/80.xml" "<alias>80</alias><domain>1</domain><id>1</id><type>conferences</type>"
row "user_alias/80.xml" "<domain>1</domain><name>800</name><type>acc</type><user>80</user>"
row conferences/1.xml "<name>Room</name><type>scheduled</type>"
root_signin_rows
need_audio_files
start_test_daemon

declare -A TONE=([100]=500 [101]=1000) IP=([100]=127.0.0.2 [101]=127.0.0.3)
for ext in 100 101; do
    baresip_tone "$dir/${TONE[$ext]}.wav" "${TONE[$ext]}"
    baresip_phone "$ext" "${IP[$ext]}" "$dir/${TONE[$ext]}.wav" auto
done

now=$(date +%s)
booking=$(curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" -X POST "http://127.0.0.1:$http/rest/user/100@pbx.test/conference" \
    -d "{\"room\":\"800\",\"name\":\"Weekly\",\"start\":$((now - 60)),\"end\":$((now + 3600)),\"numbers\":\"100 101\",\"enter\":\"unmute_explicit\",\"exit\":\"hangup_all\",\"record\":true,\"initiate\":true}")
[[ "$booking" =~ ^[0-9]+$ ]] || fail "the booking was not made: $booking"
wait_for_line "$log" "Conference: Weekly \\(100@pbx.test\\) calling 101" 20
for ext in 100 101; do baresip_wait "$ext" CALL_ESTABLISHED 20; done
# Keys in the first 330 ms of the phone's audio are dropped by design.
sleep 2
baresip_command 101 sndcode 1
wait_for_line "$log" "Conference role participant" 20
wait_for_line "$log" "No moderator present in conference schedule $booking yet" 10
baresip_command 100 sndcode 1
wait_for_line "$log" "Conference role moderator" 20
wait_for_line "$log" "Conference schedule $booking is configured to unmute explicitily by the moderator" 10
[ "$(grep -c "Conference role moderator" "$log")" = 1 ] || fail "more than one moderator: $(grep "Conference role" "$log")"
# Both in the booking user's room; the recording of two.
sleep 3
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
wait_for_line "$log" "Conference schedule $booking is configured to hang up all when the last moderator exited" 10
baresip_wait 101 CALL_CLOSED 15 "$closed"
for ext in 100 101; do baresip_stop "$ext"; done

# The room's record: the room (the booking user's), the booking's moderator
# and the file in the conference recording location.
room_record() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/recs" a e f D | grep " recordings/conference-"; }
eventually 20 room_record >/dev/null || fail "no record of the booking's recording: $("$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/recs" a e f D)"
read -r room moderator file seconds <<<"$(room_record | head -n 1)"
[ "$room" = 10 ] && [ "$moderator" = 10 ] || fail "the recording's record names room $room and moderator $moderator, not 10 and 10"
[ "$seconds" -ge 2 ] || fail "the recording lasted $seconds s"
[ -s "$dir/$file" ] || fail "the recording's file $file is missing or empty: $(ls -l "$dir/recordings" 2>&1)"
stop_daemon "$DAEMON_PID"
echo "ok"
