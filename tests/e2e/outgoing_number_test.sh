#!/usr/bin/env bash
# The outgoing-number code with a destination: sipp as 100 (127.0.88.2)
# dials "*59" followed by the number to present, "*" and 101 (the tenant
# accepts any number, anipolicy "ani"). The call goes on to 101, a sipp phone
# on 127.0.88.3 that answers: it sees the chosen number in the caller's
# identity, and the caller's phone is told the destination while the call
# rings (P-Asserted-Identity of 101 in the early answers); 101 is sent no
# P-Asserted-Identity. The daemon keeps the number for 100's later calls.
# With the tenant's extn_pai "true" the same call brings 101 a
# P-Asserted-Identity that names the extension 100, not the number. The
# daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_sa>*59</code_sa><anipolicy>ani</anipolicy>" tenant_rows 100 101
root_signin_rows
start_test_daemon

sipp_register 101 pw101secret 127.0.88.3
sipp_device_scenario dev answer
sipp_device_scenario dev2 answer
sipp_device dev 127.0.88.3 "$SIPP_PORT"
dev_pid=$DEVICE_PID
sipp_caller_scenario caller auth bye
sipp_call "the call with a chosen number" caller 127.0.88.2 "*595551234*101" 100 pw100secret
sipp_done "101's phone" "$dev_pid" dev

# The INVITE that reached 101: the caller's identity shows the chosen number.
from=$(awk 'BEGIN { RS = "\n\n" } /^INVITE / { print; exit }' "$dir/dev.msg" | { grep -i '^From:' || true; } | sed -n 1p)
[[ "$from" == *5551234* ]] || fail "101 was not shown the chosen number: '$from' $(head -n 40 "$dir/dev.msg")"
invite() { awk 'BEGIN { RS = "\n\n" } /^INVITE / { print; exit }' "$dir/dev.msg"; }
! invite | has_line -i '^P-Asserted-Identity:' || fail "101 got a P-Asserted-Identity: $(invite)"
# The caller's phone is told where the call goes while it still rings
# (the answer would tell it anyway).
"$E2E_PYTHON" - "$dir/caller.msg" <<'PY' || fail "the caller was not shown the destination while ringing: $(grep -iE '^(SIP/2.0|P-Asserted)' "$dir/caller.msg")"
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
early = [m for m in re.split(r"\r?\n\r?\n", text) if re.match(r"\s*SIP/2\.0 18[0-9]", m)]
sys.exit(0 if early and all(re.search(r"^P-Asserted-Identity:.*<sip:101@", m, re.M | re.I) for m in early) else 1)
PY
[ "$("$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/users/10.xml" ani)" = 5551234 ] ||
    fail "100's outgoing number is not kept: $("$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/users/10.xml" ani)"

# extn_pai "true": the callee's P-Asserted-Identity names the extension.
answer=$(curl -s -u admin:rootpw -X POST "http://127.0.0.1:$http/rest/domain/pbx.test/settings" -d '{"extn_pai":"true"}')
[ "$answer" = '{}' ] || fail "extn_pai was not set: $answer"
sipp_device dev2 127.0.88.3 "$SIPP_PORT"
dev_pid=$DEVICE_PID
sipp_call "the call with a chosen number and extn_pai" caller 127.0.88.2 "*595551234*101" 100 pw100secret
sipp_done "101's phone" "$dev_pid" dev2
pai=$(awk 'BEGIN { RS = "\n\n" } /^INVITE / { print; exit }' "$dir/dev2.msg" | grep -i '^P-Asserted-Identity:' || true)
[[ "$pai" == *"<sip:100@pbx.test>"* && "$pai" != *5551234* ]] ||
    fail "with extn_pai 101 was not sent the extension as P-Asserted-Identity: '$pai' $(head -n 40 "$dir/dev2.msg")"
stop_daemon "$DAEMON_PID"
echo "ok"
