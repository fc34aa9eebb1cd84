#!/usr/bin/env bash
# A call that can get no media ports is refused before it is answered, never
# answered into silence. The daemon's media range (port_begin, port_end) is
# 20 ports that another program holds, each on IPv4 and IPv6 (a Python
# holder that found such a range it could take whole):
#   1. 201 (127.0.152.2) calls 202, a registered phone (127.0.152.3): the
#      INVITE to 202 cannot carry media and does not go, nor can the early
#      media to 201, which gets 503 with the Warning "No media ports
#      available";
#   2. 201 dials the star code *62 (the wake-up prompt): 503 too;
#   and the daemon's log names the range in its line "Could not allocate RTP
#   ports between FIRST and LAST (10 pairs tried)".
# Then the holder lets the ports go, and 3. 201 calls 202 again: answered,
# its SDP names a port of the range, and hung up. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

caller_ip=127.0.152.2
phone_ip=127.0.152.3

# Another program holds a range of 20 ports (10 pairs) whole
# (media_port_holder.py), on IPv4 and IPv6, until it is stopped.
hold_media_ports 10 10
base=$media_base
holder=$media_holder
last=$((base + 19))
echo "the media range $base to $last is held by another program"

first_start_on_free_ports "port_begin=$base" "port_end=$((base + 20))"
TENANT_DOMAIN="<code_wakeup>*62</code_wakeup>" TENANT_WHITE_LIST=127.0.152.0/24 tenant_rows 201 202
need_audio_files
start_test_daemon
sipp_register 202 pw202secret "$phone_ip"
phone_port=$SIPP_PORT

# refused NAME CALLED: 201 calls CALLED and is refused 503 with the Warning.
refused() {
    sipp_caller_scenario "$1" auth "status 503"
    sipp_call "201 calling $2 while the media ports are taken" "$1" "$caller_ip" "$2" 201 pw201secret
    tr -d '\r' <"$dir/$1.msg" | has_line -E '^Warning: 399 [^ ]+ "No media ports available"$' ||
        fail "the 503 to the call to $2 has no Warning of the media ports: $(tail -n 40 "$dir/$1.msg")"
}
refused to_phone 202
refused to_code '*62'
line="Could not allocate RTP ports between $base and $last (10 pairs tried)"
has_line -F "$line" <"$log" || fail "no line naming the range ('$line'): $(grep -a 'RTP ports\|503' "$log" | tail -n 20)"
if grep -a "Allocated audio ports" "$log" >"$dir/allocated.txt"; then
    fail "media ports were allocated in a taken range: $(cat "$dir/allocated.txt")"
fi

# The ports free again: the call goes through.
stop_job "$holder"
sipp_device_scenario answered-phone answer
sipp_device answered-phone "$phone_ip" "$phone_port"
phone=$DEVICE_PID
sipp_caller_scenario answered auth bye
sipp_call "201 calling 202 once the ports are free" answered "$caller_ip" 202 201 pw201secret
sipp_done "202 answering" "$phone" answered-phone
own=$(awk '{ sub(/\r$/, "") } /^m=audio [0-9]+ / { print $2; exit }' "$dir/answered.msg")
port=$(daemon_media_port "$dir/answered.msg" "$own")
[ -n "$port" ] && [ "$port" -ge "$base" ] && [ "$port" -le "$last" ] ||
    fail "the answer's media port '$port' is not in $base..$last: $(grep -a '^m=' "$dir/answered.msg")"

stop_daemon "$DAEMON_PID"
echo "media ports taken test passed"
