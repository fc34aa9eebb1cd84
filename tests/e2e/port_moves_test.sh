#!/usr/bin/env bash
# Ports that another program binds before their user does are moved, never
# shared: the daemon finds its SIP UDP and HTTP ports taken, says so, and is
# started again on others, which it then holds; a registered phone whose port
# was taken while it was unbound registers again elsewhere, its old contact
# removed, and the call reaches it there.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

# hold PROTO PORT...: a Python process binds the ports (TCP listening) until
# the test ends; its pid in HOLDER. False when it could not bind them (a port
# candidate that a program beside the test took first).
hold() {
    local proto=$1
    shift
    "$E2E_PYTHON" - "$proto" "$@" <<'PY' &
import socket, sys, time
kind = socket.SOCK_STREAM if sys.argv[1] == "tcp" else socket.SOCK_DGRAM
held = []
for port in sys.argv[2:]:
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("0.0.0.0", int(port)))
    if kind == socket.SOCK_STREAM:
        s.listen(1)
    held.append(s)
time.sleep(120)
PY
    HOLDER=$!
    E2E_PIDS+=("$HOLDER")
    local wanted=() port
    for port in "$@"; do wanted+=("$proto:0.0.0.0:$port"); done
    wait_until_held "$HOLDER" 20 "${wanted[@]}"
}

# hold_daemon_port VAR PROTO: the daemon's port in VAR is held by a holder
# (HOLDER); when another program took the candidate first, VAR moves to
# another candidate, which the daemon's next start is given.
hold_daemon_port() {
    local var=$1 proto=$2 attempt
    for attempt in 1 2 3 4 5; do
        hold "$proto" "${!var}" && return 0
        stop_job "$HOLDER"
        printf -v "$var" '%s' "$(port_candidate 0.0.0.0)"
    done
    fail "the holder did not bind $proto ${!var} in five tries"
}

first_start_on_free_ports "log_event_app=9" "save_registration=true"
tenant_rows 100 102
open_test_dir
hold_daemon_port udp udp
udp_holder=$HOLDER
hold_daemon_port http tcp
http_holder=$HOLDER
taken_udp=$udp
taken_http=$http
log=$dir/daemon.log
start_listening_daemon "$log"
[ "$udp" != "$taken_udp" ] || fail "the SIP UDP port stayed on $taken_udp, which another program holds"
[ "$http" != "$taken_http" ] || fail "the HTTP port stayed on $taken_http, which another program holds"
grep -q "Could not open UDP port $taken_udp for SIP" "$log.taken-1" ||
    fail "the first start did not say it could not open $taken_udp: $(cat "$log.taken-1")"
grep -q "Could not open TCP port $taken_http" "$log.taken-1" ||
    fail "the first start did not say it could not open $taken_http: $(cat "$log.taken-1")"
holds "$DAEMON_PID" "udp:127.0.0.1:$udp" "tcp:127.0.0.1:$http" || fail "the daemon does not hold $udp and $http"
[ "$(setting_of "$dir" ip_sip_udp_port)" = "$udp" ] || fail "the settings name $(setting_of "$dir" ip_sip_udp_port), not $udp"
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/" | has_line '^[23]' ||
    fail "no web answer on the moved port $http"
stop_job "$udp_holder"
stop_job "$http_holder"

# 102 registers, its port is taken meanwhile: the device moves.
sipp_register 102 pw102secret 127.0.0.4
registered=$SIPP_PORT
hold udp "$registered" || fail "the holder did not bind udp $registered"
phone_holder=$HOLDER
sipp_device_scenario answering answer
sipp_device answering 127.0.0.4 "$registered"
device=$DEVICE_PID
[ "$DEVICE_PORT" != "$registered" ] || fail "the device ran on $registered, which another program holds"
[ "$(cat "$dir/phone-127.0.0.4-$registered.moved")" = "$DEVICE_PORT" ] || fail "the move to $DEVICE_PORT is not noted"
sipp_caller_scenario caller auth bye
sipp_call "a call to the moved phone" caller 127.0.0.2 102 100 pw100secret
sipp_done "the moved phone" "$device" answering
# The old contact went with the move: only the new one is registered.
contacts() { grep -ho "<contact>[^<]*</contact>" "$dir"/registrations/*.xml 2>/dev/null || true; }
eventually 20 grep -q "127.0.0.4:$DEVICE_PORT" <(contacts) || fail "no row for the new contact: $(contacts)"
! contacts | has_line "127.0.0.4:$registered" || fail "the contact on the taken port $registered is still there: $(contacts)"
stop_job "$phone_holder"

stop_daemon "$DAEMON_PID"
echo "port moves: ok"
