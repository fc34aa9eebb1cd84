#!/usr/bin/env bash
# The TLS versions and cipher suites the web and SIP-TLS ports offer, as
# testssl.sh finds them: at the defaults TLS 1.2 and 1.3 only, with the
# table's suites for an RSA certificate (static RSA and the CBC-SHA1 suites
# included, RC4 not); with tls_rc4 "ALL -RC4 -RSA +GCM" only suites with
# forward secrecy.
source "$(dirname "$0")/harness.sh"

command -v testssl >/dev/null || fail "testssl is missing: install the Debian package testssl.sh (scripts/setup.sh installs it)"

# scan NAME PORT: testssl's protocols and cipher suites of the port, its
# findings in $dir/NAME.json (in the background: both ports at once).
scan() {
    timeout 240 testssl --quiet --color 0 --warnings off --openssl-timeout 5 -p -e \
        --jsonfile "$dir/$1.json" "127.0.0.1:$2" >"$dir/$1.out" 2>&1
}

# check NAME SUITES...: the offered suites are exactly SUITES (testssl's
# hex codes), and TLS 1.0 and 1.1 are not offered.
check() {
    local name=$1
    shift
    "$E2E_PYTHON" - "$dir/$name.json" "$@" <<'PY' || fail "$name: $(cat "$dir/$name.out")"
import json, sys
findings = {f["id"]: f["finding"] for f in json.load(open(sys.argv[1]))}
want = set(sys.argv[2:])
offered = {i[len("cipher_"):] for i in findings if i.startswith("cipher_x")}
for version in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
    if findings.get(version, "").strip() != "not offered":
        sys.exit("FAIL: %s: %r" % (version, findings.get(version)))
if not findings.get("TLS1_2", "").startswith("offered") or not findings.get("TLS1_3", "").startswith("offered"):
    sys.exit("FAIL: TLS 1.2 %r, TLS 1.3 %r" % (findings.get("TLS1_2"), findings.get("TLS1_3")))
if offered != want:
    sys.exit("FAIL: offered %s, not %s" % (sorted(offered), sorted(want)))
print(sys.argv[1], "offers", " ".join(sorted(offered)))
PY
}

first_start_on_free_ports
start_test_daemon
wait_for_port "$https"
wait_for_port "$tls"
scan https "$https" &
web=$!
scan sip "$tls" &
sip=$!
wait "$web" || fail "testssl on the web port: $(tail -n 20 "$dir/https.out")"
wait "$sip" || fail "testssl on the SIP-TLS port: $(tail -n 20 "$dir/sip.out")"
# The defaults: every suite of the table an RSA certificate serves but RC4.
defaults=(x2f x35 xc013 xc014 xc027 xc02f x1301)
check https "${defaults[@]}"
check sip "${defaults[@]}"
stop_daemon "$DAEMON_PID"

settings_set "$dir" "tls_rc4=ALL -RC4 -RSA +GCM"
start_test_daemon
wait_for_port "$https"
wait_for_port "$tls"
scan https_fs "$https" &
web=$!
scan sip_fs "$tls" &
sip=$!
wait "$web" || fail "testssl on the web port: $(tail -n 20 "$dir/https_fs.out")"
wait "$sip" || fail "testssl on the SIP-TLS port: $(tail -n 20 "$dir/sip_fs.out")"
check https_fs xc02f x1301
check sip_fs xc02f x1301
stop_daemon "$DAEMON_PID"
echo "ok"
