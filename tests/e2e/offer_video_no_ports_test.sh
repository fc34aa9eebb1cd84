#!/usr/bin/env bash
# A stream a mid-call offer adds is declined when no media ports are left
# for it, and the call goes on: the daemon's media range is four port pairs,
# two of them held by another program (tests/e2e/media_port_holder.py), and
# the call between 201, a raw phone (tests/e2e/sip_phone.py), and 202,
# baresip answering with audio alone, takes the other two. 201's re-INVITE
# adding a video stream is answered 200 with the video at port 0 and the
# audio kept (tests/e2e/offer_exchanges.py video), the daemon's log names the
# range ("Could not allocate RTP ports between FIRST and LAST (4 pairs
# tried)"), no leg is hung up, and 202 still hears 201's 1000 Hz tone in the
# last second of the call, after the re-INVITE. Default settings otherwise;
# the daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

hold_media_ports 4 2
base=$media_base
holder=$media_holder
echo "the media range $base to $((base + 7)); another program holds $base to $((base + 3))"

first_start_on_free_ports "port_begin=$base" "port_end=$((base + 8))"
TENANT_WHITE_LIST=127.0.154.0/24 tenant_rows 201 202
start_test_daemon
baresip_tone "$dir/500.wav" 500
baresip_phone 202 127.0.154.3 "$dir/500.wav"
"$E2E_PYTHON" "$E2E_HERE/offer_exchanges.py" video "$udp" "$dir/phones.log" 202 >"$dir/video.out" 2>&1 ||
    fail "the re-INVITE adding video: $(cat "$dir/video.out") $(tail -n 60 "$dir/phones.log" 2>/dev/null) $(tail -n 30 "$dir/phone-202/out.txt")"
cat "$dir/video.out"
line="Could not allocate RTP ports between $base and $((base + 7)) (4 pairs tried)"
has_line -F "$line" <"$log" || fail "no line naming the range ('$line'): $(grep -a 'RTP ports' "$log" | tail -n 5)"
baresip_wait 202 CALL_CLOSED
baresip_recording heard 202
baresip_heard "$heard" 1000 1
baresip_stop 202
stop_daemon "$DAEMON_PID"
echo "offer video without ports test passed"
