#!/usr/bin/env bash
# A settings file written by hand before the first start, without the
# per-installation secret (the element random): the start makes one and
# saves it with the file's own values, saying so once ("Settings file
# pbx.xml held no per-installation secret: a new one was made and saved"),
# and prints the first start's password. Root signs in with it, and a
# setting written over REST is answered {} and kept; a write the file cannot
# take (the root directory made read-only) is answered 500
# {"error":"settings_not_saved","field":""} and logged "Settings: Could not
# save pbx.xml". After a SIGTERM and a new start: the same secret, no new
# password and no line about the secret, root signs in with the drawn
# password and the setting is the one saved. A file without secret beside
# tenants, or beside another encrypted cell (a system administrator's
# password), stops the start with status 1 and the FATAL line that names the
# row file found, and stays as it was; a root directory started once without
# a tenant is no such case, and its file gets a new secret. The daemon stops
# cleanly each time.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
secret_line="Settings file pbx.xml held no per-installation secret: a new one was made and saved"

e2e_dir
dir=$DIR
for entry in "http --http-port tcp" "https --https-port tcp" "udp ip_sip_udp_port udp" "tcp ip_sip_tcp_port tcp" \
    "tls ip_sip_tls_port tcp" "ldap ip_ldap_port tcp" "ldaps ip_ldaps_port tcp" "snmp ip_snmp_port udp"; do
    daemon_port $entry
done
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config><sys_name>Hand Written</sys_name></pbx-config>' \
    >"$dir/pbx.xml"
cpus=$(e2e_affinity_mask)
[ -z "$cpus" ] || "$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "affinity_mask=$cpus"
open_test_dir
start_listening_daemon "$dir/first.log"
[ "$(grep -cxF "$secret_line" "$dir/first.log")" = 1 ] ||
    fail "not once the line '$secret_line': $(head -n 20 "$dir/first.log")"
wait_for_line "$dir/first.log" "^First start: sign in"
password=$(sed -n 's/^First start: .* the password "\([a-z0-9]*\)"\..*/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep 'First start' "$dir/first.log")"
secret=$(setting_of "$dir" random)
[ "${#secret}" = 24 ] || fail "the secret in pbx.xml is '$secret'"
[ "$(setting_of "$dir" sys_name)" = "Hand Written" ] || fail "pbx.xml lost its own sys_name: $(setting_of "$dir" sys_name)"

config() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$password" "$@" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in
port, password, step = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(password.encode()).hexdigest())
if step == "write":
    ok(root, "POST", "/rest/system/config", {"sys_name": sys.argv[4]}, "{}")
elif step == "refused":
    status, data = call(root, "POST", "/rest/system/config", {"sys_name": sys.argv[4]})
    check(status == 500 and data == '{"error":"settings_not_saved","field":""}', "unsaved write: %d %r" % (status, data))
else:
    value = json.loads(ok(root, "GET", "/rest/system/config")).get("sys_name")
    check(value == sys.argv[4], "sys_name %r, not %r" % (value, sys.argv[4]))
PY
}
config write "Saved Name" || fail "a setting over REST"
[ "$(setting_of "$dir" sys_name)" = "Saved Name" ] || fail "pbx.xml does not hold the written setting"
chmod a-w "$dir"
config refused "Lost Name" || { chmod u+w "$dir"; fail "a setting the file could not take"; }
chmod u+w "$dir"
grep -aqxE "\[0\] [0-9]{14}: Settings: Could not save pbx\.xml" "$dir/first.log" ||
    fail "no line for the failed save: $(grep -a 'Settings' "$dir/first.log" | tail -n 5)"
stop_daemon "$DAEMON_PID"

open_test_dir
start_listening_daemon "$dir/second.log"
! grep -qF "$secret_line" "$dir/second.log" || fail "the second start made a secret again"
! grep -q "First start" "$dir/second.log" || fail "the second start drew a password again"
[ "$(setting_of "$dir" random)" = "$secret" ] || fail "the secret changed: $(setting_of "$dir" random)"
config read "Saved Name" || fail "the second start's settings"
stop_daemon "$DAEMON_PID"

# The settings file loses its element random.
drop_secret() {
    "$E2E_PYTHON" - "$dir/pbx.xml" <<'PY' || fail "pbx.xml had no element random"
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
text, n = re.subn(r"<random>[^<]*</random>", "", text)
if n != 1:
    sys.exit(1)
open(sys.argv[1], "w", encoding="utf-8").write(text)
PY
}

# refused_start LOG WHAT: a start on $dir without secret ends with status 1
# and the FATAL line naming WHAT a new secret would make unreadable; the file
# stays as it was and no password is drawn.
refused_start() {
    local log=$1 what=$2 e
    cp "$dir/pbx.xml" "$dir/pbx.before"
    open_test_dir
    start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
    expect_end "$DAEMON_PID" "exit 1"
    e=$(wait_for_status "$DAEMON_PID" 60)
    [ "$e" = "exit 1" ] || fail "the start beside $what ended with $e: $(tail -n 20 "$log")"
    grep -qxF "FATAL: Settings file pbx.xml holds no per-installation secret (the element random), $what. It is left as it is: put the element back from a copy of the file, and start again" \
        "$log" || fail "no FATAL line naming '$what': $(tail -n 20 "$log")"
    ! grep -q "First start" "$log" || fail "the start beside $what drew a password"
    cmp -s "$dir/pbx.xml" "$dir/pbx.before" || fail "the file without secret was changed beside $what"
}

# A file without secret beside tenants made by hand: the start stops and says why.
e2e_dir
dir=$DIR
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config><sys_name>Tenants</sys_name></pbx-config>' >"$dir/pbx.xml"
row domains/1.xml "<name>a.test</name>"
printf 2 >"$dir/domains/index.txt"
refused_start "$dir/tenants.log" \
    "and tenants exist (domains/1.xml), whose encrypted cells a new secret would make unreadable"

# A root directory started once keeps the tenants' next id without any
# tenant: a file that lost its secret there gets a new one and the start goes on.
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl"
e2e_dir
dir=$DIR
open_test_dir
start_daemon "$dir/once.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/once.log" "^First start: sign in"
stop_daemon "$DAEMON_PID"
[ -s "$dir/domains/index.txt" ] || fail "the first start wrote no domains/index.txt"
! ls "$dir"/domains/*.xml >/dev/null 2>&1 || fail "the first start made a tenant: $(ls "$dir/domains")"
[ -z "$cpus" ] || "$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "affinity_mask=$cpus"
drop_secret
open_test_dir
start_listening_daemon "$dir/again.log"
[ "$(grep -cxF "$secret_line" "$dir/again.log")" = 1 ] ||
    fail "not once the line '$secret_line' beside no tenant: $(head -n 20 "$dir/again.log")"
secret=$(setting_of "$dir" random)
[ "${#secret}" = 24 ] || fail "the secret saved beside no tenant is '$secret'"
stop_daemon "$DAEMON_PID"

# What an operator stores encrypted: a system administrator's password, then
# a tenant. Either stops a start without the secret, named by its row file.
operator() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$@" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in
port, step = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
if step == "administrator":
    ok(root, "POST", "/rest/system/administrators", [{"name": "ops", "password": "0ps-Manager#1"}], "true")
else:
    ok(root, "POST", "/rest/system/domains", ["b.test"], '"ok"')
PY
}
root_signin_rows
for step in administrator tenant; do
    open_test_dir
    start_listening_daemon "$dir/$step.log"
    operator "$step" || fail "the $step over REST"
    stop_daemon "$DAEMON_PID"
    if [ "$step" = administrator ]; then
        f=$({ grep -l "<name>ops</name>" "$dir"/admins/*.xml 2>/dev/null || true; } | sed -n 1p)
        [ -n "$f" ] || fail "no row file of the administrator ops: $(ls "$dir/admins" 2>&1)"
        what="and encrypted cells exist (password in admins/$(basename "$f")), which a new secret would make unreadable"
    else
        what="and tenants exist (domains/$(tenant_of b.test).xml), whose encrypted cells a new secret would make unreadable"
    fi
    cp "$dir/pbx.xml" "$dir/pbx.whole"
    drop_secret
    refused_start "$dir/$step.refused.log" "$what"
    cp "$dir/pbx.whole" "$dir/pbx.xml"
done
echo "settings secret test passed"
