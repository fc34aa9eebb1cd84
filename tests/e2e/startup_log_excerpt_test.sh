#!/usr/bin/env bash
# A start at the default log levels prints only the lines the README's
# start-up excerpt shows: each line of a start (up to the media thread's
# affinity, its last) matches a line of the excerpt, a placeholder in angle
# brackets standing for any text. Three starts: the first in an empty
# directory, with the line of the drawn password; a later one on ports of its
# own; and one whose LDAP port setting names no port, which says what it takes
# instead and where LDAP listens then (nowhere, when only root may open port
# 80). The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

readme=$E2E_HERE/../../README.md
[ -f "$readme" ] || fail "no README at $readme"

# listed LOG...: fails naming every line of the starts that the excerpt lacks.
listed() {
    "$E2E_PYTHON" - "$readme" "$dir/unlisted.txt" "$@" <<'PY' ||
import re, sys
readme, out, logs = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(readme, encoding="utf-8").read()
start = text.index("<!-- start-up excerpt -->")
end = text.index("<!-- end of start-up excerpt -->")
block = [l for l in text[start:end].splitlines()[1:] if l.strip() and not l.startswith("```")]
patterns = []
for line in block:
    parts = re.split(r"<[a-z ]+>", line)
    patterns.append(re.compile("^" + ".+".join(re.escape(p) for p in parts) + "$"))
unlisted = []
for name in logs:
    for line in open(name, encoding="utf-8", errors="replace").read().splitlines():
        candidate = re.sub(r"^(\[\d\]) \d{14}: ", r"\1 X: ", line)
        if not any(p.match(candidate) for p in patterns):
            unlisted.append(line)
        # The start ends with the media thread's affinity; later lines are the run's.
        if "Set process affinity to" in line:
            break
open(out, "w").write("\n".join(unlisted))
sys.exit(1 if unlisted else 0)
PY
        fail "a start printed lines the README does not show: $(cat "$dir/unlisted.txt" 2>/dev/null)"
}

# The first start, as an operator makes it: nothing but the web ports given.
e2e_dir
dir=$DIR
for listener in "http --http-port tcp" "https --https-port tcp" "udp ip_sip_udp_port udp" "tcp ip_sip_tcp_port tcp" \
    "tls ip_sip_tls_port tcp" "ldap ip_ldap_port tcp" "ldaps ip_ldaps_port tcp" "snmp ip_snmp_port udp"; do
    # shellcheck disable=SC2086
    daemon_port $listener
done
start_daemon "$dir/first.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/first.log" "Set process affinity to"
stop_daemon "$DAEMON_PID"
grep -Eq "^First start: sign in to the web interface at http://localhost:$http/ as system administrator with the user name \"admin\" and the password \"[0-9a-z]{16}\"\. It is shown only this once\.$" \
    "$dir/first.log" || fail "the first start printed no password line: $(cat "$dir/first.log")"
listed "$dir/first.log"

# A later start on ports of its own: no password again.
mapfile -t settings < <(daemon_port_settings)
cpus=$(e2e_affinity_mask)
[ -z "$cpus" ] || settings+=("affinity_mask=$cpus")
settings_set "$dir" "${settings[@]}"
start_test_daemon
wait_for_line "$log" "Set process affinity to"
stop_daemon "$DAEMON_PID"
! grep -q "^First start" "$log" || fail "a later start printed a password: $(grep "^First start" "$log")"
listed "$log"

# A typo in a port setting: the directory's own standard port is taken
# instead, and the LDAP line says where that left it.
settings_set "$dir" "ip_ldap_port=127.0.0.1:99999"
start_daemon "$dir/bad.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/bad.log" "Set process affinity to"
stop_daemon "$DAEMON_PID"
grep -q 'Setting ip_ldap_port: "127.0.0.1:99999": "99999" is no port number (1 to 65535), using 2345 instead$' "$dir/bad.log" ||
    fail "the bad port was not reported: $(cat "$dir/bad.log")"
grep -Eq "(Not listening for LDAP: no port could be opened|Listening for LDAP on 127\.0\.0\.1:2345)$" "$dir/bad.log" ||
    fail "the start did not say where LDAP listens: $(cat "$dir/bad.log")"
listed "$dir/bad.log"
echo "start-up log excerpt test passed"
