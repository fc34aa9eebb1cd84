#!/usr/bin/env bash
# A restore cut short is named at the next start, in the daemon's log (its
# standard error, and GET /rest/system/log), at level 1, once:
# - a marker planted by hand as a restore leaves it (restores/7.running: the
#   tenant's name and the Unix time it began): the start names pbx.test and
#   the time, and the marker goes;
# - a restore of 20,000 extensions into cut.test (a tenant made over REST on
#   a daemon set up as an operator does) killed with SIGKILL once its marker
#   is there: the next start names cut.test, which holds fewer extensions
#   than the backup, and the marker goes; a start after it names nothing.
# Each daemon but the killed one stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing (Debian package curl)"

E2E_FIRST_START_UNTIL="^First start: " first_start_on_free_ports
password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"

# cut_line LOG TENANT: the lines of LOG that name a cut restore into TENANT.
cut_line() {
    grep -F "Backup: the restore into $2 begun " "$1" | grep -F " did not finish (the daemon stopped during it): the tenant holds the rows and files written before the stop, not the whole backup; restore the backup again, into a new tenant" || true
}

mkdir -p "$dir/restores"
printf 'pbx.test\n1767225600\n' >"$dir/restores/7.running"
start_test_daemon
wait_for_port "$http"
lines=$(cut_line "$log" pbx.test)
[ "$(wc -l <<<"$lines")" = 1 ] && [[ $lines == "[1] "*"Backup: the restore into pbx.test begun 2026-01-01T00:00:00Z did not finish "* ]] ||
    fail "the start over a planted marker logged: '$lines'"
[ ! -e "$dir/restores/7.running" ] || fail "the planted marker stays after the start"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$password" "$dir" "$DAEMON_PID" <<'PY' || fail "the cut restore's set-up failed"
import hashlib, os, sys
from backup_archive import write_backup
from signin_client import check, ok, serve, sign_in
port, password, d = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(password.encode()).hexdigest())
check("did not finish" in ok(root, "GET", "/rest/system/log"), "GET /rest/system/log does not name the cut restore")
ok(root, "POST", "/rest/system/domains", ["cut.test"], '"ok"')
accounts = b"".join(b"<users><type>extensions</type><primary-name><name>%d</name></primary-name><body>"
                    b"<email_address>x%d@cut.test</email_address></body></users>" % (1000 + k, k) for k in range(20000))
write_backup(os.path.join(d, "cut.tar"), accounts, [])
open(os.path.join(d, "cookie"), "w").write(root)
PY

# The restore runs in passes on the daemon's loop, one account a pass:
# killed once its marker is there, it is cut however fast it goes.
curl -s -o "$dir/cut.out" -H "Cookie: $(cat "$dir/cookie")" -T "$dir/cut.tar" --max-time 600 \
    "http://127.0.0.1:$http/rest/system/domains/cut.test" 2>"$dir/cut.err" &
curl_pid=$!
E2E_PIDS+=("$curl_pid")
marker=""
for ((i = 0; i < 6000; i++)); do
    marker=$(ls "$dir/restores/" 2>/dev/null | grep '\.running$' || true)
    [ -z "$marker" ] || break
    nap 0.01
done
[ -n "$marker" ] || fail "no restore began: $(cat "$dir/cut.out" "$dir/cut.err" 2>/dev/null)"
kill -KILL "$DAEMON_PID"
expect_end "$DAEMON_PID" "signal 9"
wait_for_status "$DAEMON_PID" >/dev/null
wait "$curl_pid" 2>/dev/null || true
[ -e "$dir/restores/$marker" ] || fail "the restore finished before it was killed: $(cat "$dir/cut.out")"

log2=$dir/daemon2.log
start_listening_daemon "$log2"
wait_for_port "$http"
lines=$(cut_line "$log2" cut.test)
[ "$(wc -l <<<"$lines")" = 1 ] && [[ $lines == "[1] "* ]] || fail "the start after the kill logged: '$lines'"
[ ! -e "$dir/restores/$marker" ] || fail "the marker stays after the start"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$password" <<'PY' || fail "the cut tenant's accounts"
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port, password = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(password.encode()).hexdigest())
check("cut.test begun" in ok(root, "GET", "/rest/system/log"), "GET /rest/system/log does not name cut.test")
listed = json.loads(ok(root, "GET", "/rest/domain/cut.test/extensions"))
print("the restore of 20000 extensions killed: cut.test holds %d" % len(listed))
check(len(listed) < 20000, "cut.test holds all %d extensions: the restore was not cut" % len(listed))
PY
stop_daemon "$DAEMON_PID"

log3=$dir/daemon3.log
start_listening_daemon "$log3"
[ -z "$(cut_line "$log3" cut.test)" ] || fail "a later start names the cut restore again"
stop_daemon "$DAEMON_PID"
echo "tenant restore cut: ok"
