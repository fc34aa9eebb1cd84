#!/usr/bin/env bash
# Click-to-dial without confirmation, asked over REST by the user 100 of
# a.test (the browser phone's remote dialling): the daemon first rings 100's
# SIP phone (sipp at 127.0.0.2), which answers, then calls 101 (sipp at
# 127.0.0.3), which answers and hangs up after a second; the daemon then
# ends 100's leg with a BYE. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

# rest STAGE: the REST side of the test at that stage.
rest() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in, two_tenants
port, stage = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
if stage == "setup":
    adma, _ = two_tenants(root)
    for ext in ("100", "101"):
        ok(adma, "POST", "/rest/domain/a.test/addacc",
           {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
            "web_pass": "Web%s-Secret9x" % ext}, "{}")
    sys.exit(0)
u100 = sign_in("100@a.test", "Web100-Secret9x")
ok(u100, "POST", "/rest/user/self/calls", {"remote-dial": "101", "name": "Desk 101"}, "true")
PY
}
rest setup || fail "the tenant was not made"

SIPP_TENANT=a.test sipp_register 100 Sip100-Secret9x 127.0.0.2
port_100=$SIPP_PORT
SIPP_TENANT=a.test sipp_register 101 Sip101-Secret9x 127.0.0.3
port_101=$SIPP_PORT
sipp_device_scenario own100 answer
sipp_device own100 127.0.0.2 "$port_100"
own=$DEVICE_PID
sipp_device_scenario far101 answer-bye
sipp_device far101 127.0.0.3 "$port_101"
far=$DEVICE_PID

rest dial || fail "the click-to-dial request was refused"
sipp_done "100 answering the click-to-dial call" "$own" own100
sipp_done "101 answering the dialled call" "$far" far101
# 101 was called as the second party, not 100's phone again.
has_line -F "INVITE sip:101@" <"$dir/far101.msg" || has_line -F "To: <sip:101@" <"$dir/far101.msg" ||
    fail "101 got no call for 101: $(head -n 30 "$dir/far101.msg")"
stop_daemon "$DAEMON_PID"
echo "ok"
