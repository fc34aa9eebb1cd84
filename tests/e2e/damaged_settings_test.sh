#!/usr/bin/env bash
# A damaged pbx.xml is never a first start. The settings of a first start
# (the root password "rootpw", SIP on ports of this run) are cut to their
# first 2,000 bytes, then given a closing tag without its ">" (the guide's
# hand-edit of ip_sip_udp_port gone wrong): each start ends with status 1
# and the one line "FATAL: Settings file pbx.xml is damaged at line 2, column
# N: ...", draws no password ("First start" is never printed) and leaves the
# file byte for byte as it was. With the whole file back the daemon starts on
# it: root signs in with its old password over curl and the settings are
# those of before. Values that do not read (ip_sip_tcp_port 99999,
# ip_sip_udp_port abc, log_event_sip banana) start the daemon and are each
# reported once under their own names, with the value as written and what is
# used instead; the file keeps them as written. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "sys_name=Damaged Test"
root_signin_rows
open_test_dir
cp "$dir/pbx.xml" "$dir/whole.xml"
[ "$(stat -c %s "$dir/whole.xml")" -gt 4000 ] || fail "the settings file is short: $(stat -c %s "$dir/whole.xml")"
grep -q "<ip_sip_udp_port>$udp</ip_sip_udp_port>" "$dir/whole.xml" || fail "no ip_sip_udp_port $udp in pbx.xml"

# damaged_start NAME PATTERN: a start on $dir/pbx.xml as it stands ends with
# status 1 and the FATAL line matching PATTERN, prints no first-start
# password, and leaves the file as it was.
damaged_start() {
    local name=$1 pattern=$2 e
    cp "$dir/pbx.xml" "$dir/$name.before"
    start_daemon "$dir/$name.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
    expect_end "$DAEMON_PID" "exit 1"
    e=$(wait_for_status "$DAEMON_PID" 60)
    [ "$e" = "exit 1" ] || fail "$name: the start ended with $e: $(tail -n 20 "$dir/$name.log")"
    grep -Eq "^FATAL: Settings file pbx\.xml is damaged at line $pattern\. It is left as it is: correct it, or put a copy back, and start again\$" \
        "$dir/$name.log" || fail "$name: no FATAL line for the damaged file: $(tail -n 20 "$dir/$name.log")"
    ! grep -q "First start" "$dir/$name.log" || fail "$name: a damaged file was taken for a first start"
    cmp -s "$dir/pbx.xml" "$dir/$name.before" || fail "$name: the damaged file was changed"
    [ ! -e "$dir/quilmd-test.txt" ] || fail "$name: the first start's file test ran"
}

head -c 2000 "$dir/whole.xml" >"$dir/pbx.xml"
damaged_start cut "2, column [0-9]+: the file ends inside [^.]+ \(it may be cut short\)"

sed "s#<ip_sip_udp_port>$udp</ip_sip_udp_port>#<ip_sip_udp_port>$udp</ip_sip_udp_port#" "$dir/whole.xml" >"$dir/pbx.xml"
damaged_start unclosed '2, column [0-9]+: the closing tag </ip_sip_udp_port is not ended by ">"'

# The whole file: the old secret, password and settings.
cp "$dir/whole.xml" "$dir/pbx.xml"
open_test_dir
start_listening_daemon "$dir/whole.log"
! grep -q "First start" "$dir/whole.log" || fail "the whole file was taken for a first start"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the settings after the damaged starts"
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
config = json.loads(ok(root, "GET", "/rest/system/config"))
check(config.get("sys_name") == "Damaged Test", "sys_name: %r" % config.get("sys_name"))
PY
stop_daemon "$DAEMON_PID"

# Values that do not read: the daemon starts, each is reported once under its
# own name, and the file keeps them as written.
cp "$dir/whole.xml" "$dir/pbx.xml"
settings_set "$dir" "ip_sip_udp_port=abc" "ip_sip_tcp_port=99999" "log_event_sip=banana"
open_test_dir
start_daemon "$dir/values.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/values.log" "(Not listening|Listening) for HTTPS"
for line in 'Setting ip_sip_udp_port: "abc" is no port number \(1 to 65535\), using 5060 instead' \
    'Setting ip_sip_tcp_port: "99999" is no port number \(1 to 65535\), using 5060 instead' \
    'Setting log_event_sip: "banana" is no log level \(0 to 9\), using 0 instead'; do
    n=$(grep -Ec "^\[0\] [0-9]{14}: $line\$" "$dir/values.log" || true)
    [ "$n" = 1 ] || fail "the line '$line' is there $n times: $(grep -E 'Setting|Port number' "$dir/values.log")"
done
! grep -q "Port number" "$dir/values.log" || fail "a port reported without its setting's name: $(grep 'Port number' "$dir/values.log")"
stop_daemon "$DAEMON_PID"
for kept in "<ip_sip_udp_port>abc</ip_sip_udp_port>" "<ip_sip_tcp_port>99999</ip_sip_tcp_port>" \
    "<log_event_sip>banana</log_event_sip>"; do
    grep -qF "$kept" "$dir/pbx.xml" || fail "pbx.xml no longer holds $kept"
done
echo "damaged settings: ok"
