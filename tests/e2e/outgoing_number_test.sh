#!/usr/bin/env bash
# The outgoing-number code with a destination: sipp as 100 (127.0.88.2)
# dials "*59" followed by the number to present, "*" and 101 (the tenant
# accepts any number, anipolicy "ani"). The call goes on to 101, a sipp phone
# on 127.0.88.3 that answers: it sees the chosen number in the caller's
# identity, and the caller's phone is told the destination while the call
# rings (P-Asserted-Identity of 101 in the early answers). The daemon keeps the
# number for 100's later calls and stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_sa>*59</code_sa><anipolicy>ani</anipolicy>" tenant_rows 100 101
start_test_daemon

sipp_register 101 pw101secret 127.0.88.3
sipp_device_scenario dev answer
sipp_device dev 127.0.88.3 "$SIPP_PORT"
dev_pid=$DEVICE_PID
sipp_caller_scenario caller auth bye
sipp_call "the call with a chosen number" caller 127.0.88.2 "*595551234*101" 100 pw100secret
sipp_done "101's phone" "$dev_pid" dev

# The INVITE that reached 101: the caller's identity shows the chosen number.
from=$(awk 'BEGIN { RS = "\n\n" } /^INVITE / { print; exit }' "$dir/dev.msg" | grep -i '^From:' | head -n 1)
[[ "$from" == *5551234* ]] || fail "101 was not shown the chosen number: '$from' $(head -n 40 "$dir/dev.msg")"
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
stop_daemon "$DAEMON_PID"
echo "ok"
