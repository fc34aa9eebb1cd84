#!/usr/bin/env bash
# A configuration archive restored over the web form brings its trunks back
# to work: a trunk that registers with a carrier (sipp as the registrar, on
# 127.0.41.7) registers at the start and again once the system's own export
# is restored, and the log at the default levels says nothing of a removed
# trunk, since none was removed ("Removing trunk" only tells a trunk that
# the archive did not bring back). The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
tenant_rows 100
open_test_dir

# The registrar answers every REGISTER with 200 and keeps each in its trace.
cat >"$dir/registrar.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <recv request="REGISTER"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=600
Expires: 600
Content-Length: 0

    ]]>
  </send>
</scenario>
XML
carrier=127.0.41.7
for attempt in 1 2 3 4 5; do
    registrar_port=$(port_candidate "$carrier")
    (cd "$dir" && exec timeout 120 sipp -sf "$dir/registrar.xml" -m 20 -i "$carrier" -p "$registrar_port" \
        -trace_msg -message_file "$dir/registrar.msg" >"$dir/registrar.out" 2>&1) &
    REGISTRAR_PID=$!
    E2E_PIDS+=("$REGISTRAR_PID")
    wait_until_held "$REGISTRAR_PID" 20 "udp:$carrier:$registrar_port" && break
    grep -q "already in use" "$dir/registrar.out" 2>/dev/null || fail "sipp did not bind $carrier:$registrar_port: $(tail -n 5 "$dir/registrar.out")"
    stop_job "$REGISTRAR_PID"
done
holds "$REGISTRAR_PID" "udp:$carrier:$registrar_port" || fail "the registrar found no port on $carrier"
row trunks/1.xml "<domain>1</domain><name>Carrier</name><type>register</type><reg_account>quilm</reg_account><reg_registrar>$carrier:$registrar_port</reg_registrar><reg_pass>carrierpw</reg_pass><expires>600</expires>"
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_port "$http"

registers() { grep -c "^REGISTER " "$dir/registrar.msg" 2>/dev/null || true; }
at_least() { [ "$(registers)" -ge "$1" ]; }
eventually 30 at_least 1 || fail "the trunk did not register at the start: $(tail -n 20 "$log")"
before=$(registers)

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY' || fail "the export or the restore failed"
import hashlib, sys
import config_archive as ca
import signin_client as sc
from signin_client import check

port, d = int(sys.argv[1]), sys.argv[2]
sc.serve(port, "127.0.0.1:%d" % port)
root = sc.sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
status, kind, archive = ca.curl(port, ["-H", "Cookie: " + root, "http://127.0.0.1:%d/pbx.tar" % port])
check(status == 200 and kind == "application/x-tar", "pbx.tar: %d %s" % (status, kind))
status, kind, body = ca.restore(port, root, archive)
check(status == 200, "restore: %d %s %r" % (status, kind, body[:300]))
PY
wait_for_line "$log" "^\[1\] [0-9]+: Configuration: Successfully loaded configuration$"
wait_for_line "$log" "^\[1\] [0-9]+: Restart inside the running process: "
eventually 30 at_least $((before + 1)) ||
    fail "the trunk did not register again after the restore ($(registers) REGISTERs): $(tail -n 20 "$log")"
! has_line -aE "^\[[0-5]\] [0-9]+: Removing trunk" <"$log" ||
    fail "the restore told a removed trunk: $(grep -a "Removing trunk" "$log")"

stop_job "$REGISTRAR_PID"
stop_daemon "$DAEMON_PID"
echo "ok"
