#!/usr/bin/env bash
# A port that a settings change opens, moves or closes while the daemon runs
# says so as a start does: FTP set over REST opens within the two minutes of
# the TCP ports' reconcile with its "Listening for FTP" line, LDAP moved
# writes its new line (and its old port's "Removing TCP port", once, at the
# same level; no line of the move is at level 0) and LDAPS emptied "Not
# listening for LDAPS: its port setting is empty"; a restored configuration
# that moves FTP and names a TFTP port writes both lines at once. A port
# another program took is reported ("Could not open TCP port N"), and the
# test moves to other candidates: the first restore meets such a port on
# purpose. Each port answers where its line says. The daemon stops cleanly
# on SIGTERM. The one wait for the reconcile takes up to two minutes: a
# change of a port setting is applied by it, not at once.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
start_test_daemon
wait_for_line "$log" "Set process affinity to"

# rest_config JSON: the settings written over REST, or the test fails.
rest_config() {
    local code
    code=$(curl -s -o "$dir/config.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" -u admin:rootpw \
        --data "$1" "http://127.0.0.1:$http/rest/system/config")
    [ "$code" = 200 ] || fail "setting $1 over REST: $code $(cat "$dir/config.out")"
}
# line_after N PATTERN: whether the log has a line matching after its line N.
line_after() { tail -n "+$(($1 + 1))" "$log" | has_line -aE -- "$2"; }
lines_now() { wc -l <"$log"; }
# A port that answers an FTP greeting.
ftp_answers() {
    "$E2E_PYTHON" - "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
sys.exit(0 if s.recv(100).startswith(b"220 ") else 1)
PY
}

# A port the test chooses for the daemon to open later may be taken by
# another program meanwhile: the daemon then writes "Could not open TCP port
# N" (level 0, with the listener's own line), and the test moves to other
# candidates. Nothing else of a move is at level 0.
taken_line="(Could not open TCP port|TCP \(IPv[46]\): Could not bind socket to port) "
taken_after() { tail -n "+$(($1 + 1))" "$log" | grep -aoE "$taken_line($2)([^0-9]|\$)" | tr '\n' ' ' || true; }

# 1. Over REST: FTP opens, LDAP moves, LDAPS closes, at the next reconcile.
# The candidates are held for the daemon meanwhile (reserve_port): the
# reconcile comes up to two minutes after the change, a long time for a
# port to stay free. LDAPS is emptied once: its line comes with the first
# reconcile, whatever a retry of the others does.
first=$(lines_now)
start=$first
for attempt in 1 2 3; do
    reserve_port ftp
    reserve_port ldap_moved
    rest_config "{\"ip_ftp_port\":\"127.0.0.1:$ftp\",\"ip_ldap_port\":\"127.0.0.1:$ldap_moved\",\"ip_ldaps_port\":\"\"}"
    eventually 130 line_after "$start" "^\[1\] [0-9]+: (Not listening|Listening) for FTP" ||
        fail "no FTP line within 130 s of the setting: $(tail -n +"$start" "$log" | grep -av "HTTP")"
    taken=$(taken_after "$start" "$ftp|$ldap_moved")
    release_port ftp
    release_port ldap_moved
    [ -n "$taken" ] || break
    [ "$attempt" -lt 3 ] || fail "the REST candidates were taken in three tries: $taken"
    echo "another program took a candidate ($taken): other ports are tried" >&2
    start=$(lines_now)
done
for want in "Listening for FTP on 127\.0\.0\.1:$ftp" "Listening for LDAP on 127\.0\.0\.1:$ldap_moved"; do
    line_after "$start" "^\[1\] [0-9]+: $want\$" || fail "no line '$want': $(tail -n +"$start" "$log" | grep -a "listening")"
done
want="Not listening for LDAPS: its port setting is empty"
line_after "$first" "^\[1\] [0-9]+: $want\$" || fail "no line '$want': $(tail -n +"$first" "$log" | grep -a "listening")"
ftp_answers "$ftp" || fail "nothing answers FTP on $ftp"
holds "$DAEMON_PID" "tcp:127.0.0.1:$ldap_moved" || fail "the daemon does not hold the moved LDAP port"
! holds "$DAEMON_PID" "tcp:127.0.0.1:$ldaps" || fail "the daemon still listens on the LDAPS port"
# The LDAP port was open on the IPv4 and the IPv6 any address: its closing
# is one line, at the level of the line that says where LDAP went.
n=$(tail -n "+$((first + 1))" "$log" | grep -acE "^\[[0-9]\] [0-9]+: Removing TCP port $ldap\$" || true)
[ "$n" = 1 ] && line_after "$first" "^\[1\] [0-9]+: Removing TCP port $ldap\$" ||
    fail "the LDAP port's closing is not one line at level 1: $(tail -n +"$first" "$log" | grep -a "Removing\|repeated")"
zero=$(tail -n "+$((first + 1))" "$log" | grep -aE "^\[0\] " | grep -avE "$taken_line" || true)
[ -z "$zero" ] || fail "a port move was logged at level 0: $zero"

# 2. A restored configuration that moves FTP and names a TFTP port: both
# lines come with the restart it causes, not two minutes later. The restore
# is made again on other candidates when another program took one.
cat >"$dir/restore.py" <<'PY'
import hashlib, io, re, sys, tarfile
import config_archive as ca
import signin_client as sc
from signin_client import check

port, ftp, tftp = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sc.serve(port, "127.0.0.1:%d" % port)
root = sc.sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
status, kind, archive = ca.curl(port, ["-H", "Cookie: " + root, "http://127.0.0.1:%d/pbx.tar" % port])
check(status == 200 and kind == "application/x-tar", "pbx.tar: %d %s" % (status, kind))


def setting(text, name, value):
    element = "<%s>%s</%s>" % (name, value, name)
    text, n = re.subn(r"<%s\s*/>|<%s>[^<]*</%s>" % (name, name, name), element, text)
    check(n == 1, "pbx.xml has no single %s" % name)
    return text


source = tarfile.open(fileobj=io.BytesIO(archive))
out = io.BytesIO()
with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as made:
    for member in source.getmembers():
        data = source.extractfile(member).read() if member.isfile() else None
        if member.name == "pbx.xml":
            text = setting(data.decode("utf-8"), "ip_ftp_port", "127.0.0.1:" + ftp)
            data = setting(text, "ip_tftp_port", "127.0.0.1:" + tftp).encode("utf-8")
            member.size = len(data)
        made.addfile(member, io.BytesIO(data) if data is not None else None)
status, kind, body = ca.restore(port, root, out.getvalue())
check(status == 200, "restore: %d %s %r" % (status, kind, body[:300]))
PY
# The first restore names an FTP port that another program listens on, on
# purpose: the restart says it could not open it, and the test takes other
# candidates, as it does when a program beside it took one unasked.
"$E2E_PYTHON" - "$dir/squatter.port" <<'PY' &
import os, signal, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1] + ".part", "w").write("%d\n" % s.getsockname()[1])
os.rename(sys.argv[1] + ".part", sys.argv[1])
signal.pause()
PY
squatter=$!
E2E_PIDS+=("$squatter")
squatted=$(port_written "$dir/squatter.port" "$squatter") || fail "the squatter bound no port"
for attempt in 1 2 3 4; do
    start=$(lines_now)
    if [ "$attempt" = 1 ]; then ftp_moved=$squatted; else reserve_port ftp_moved; fi
    tftp=$(port_candidate 127.0.0.1)
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B "$dir/restore.py" "$http" "$ftp_moved" "$tftp" ||
        fail "the export or the restore failed"
    eventually 30 line_after "$start" "^\[1\] [0-9]+: Restart inside the running process: " || fail "no restart after the restore"
    [ "$attempt" != 1 ] || line_after "$start" "Could not open TCP port $squatted\$" ||
        fail "the restart opened FTP on $squatted, where another program listens: $(tail -n +"$start" "$log" | grep -aE "FTP|Could not")"
    [ "$attempt" = 1 ] || release_port ftp_moved
    line_after "$start" "Could not open (TCP port $ftp_moved|UDP port $tftp for TFTP)\$" || break
    [ "$attempt" -lt 4 ] || fail "the restore's candidates were taken in three tries"
done
stop_job "$squatter"
for want in "Listening for FTP on 127\.0\.0\.1:$ftp_moved" "Listening for TFTP on 127\.0\.0\.1:$tftp"; do
    line_after "$start" "^\[1\] [0-9]+: $want\$" ||
        fail "no line '$want' after the restore: $(tail -n +"$start" "$log" | grep -aE "listening|Could not")"
done
ftp_answers "$ftp_moved" || fail "nothing answers FTP on $ftp_moved"
holds "$DAEMON_PID" "udp:127.0.0.1:$tftp" || fail "the daemon does not hold the TFTP port $tftp"

stop_daemon "$DAEMON_PID"
echo "listening changes test passed"
