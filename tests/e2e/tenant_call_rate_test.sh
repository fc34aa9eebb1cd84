#!/usr/bin/env bash
# Two tenants' bursts of new calls in the same second, with max_udp_invite
# at its default (10): root makes a.test and b.test over REST with an
# administrator each, who add extension 100 (a.test) and 200 (b.test). sipp
# places 20 calls as 100 to a.test's number 999 from 127.0.98.2 and, at the
# same moment, 9 calls as 200 to b.test's 999 from 127.0.98.3, each
# challenged and sent again with its credentials. a.test's burst meets its
# limit: at most 11 of its calls within the second get past the rate checks,
# the rest are answered 503; b.test's calls all get past them (answered 404,
# the number being nobody's), since each tenant's calls take from a budget
# of their own.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the tenants were not made over REST"
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "100", "password": "Sip100-Secret9x", "web_pass": "Web100-Secret9x"}, "{}")
ok(admb, "POST", "/rest/domain/b.test/addacc",
   {"type": "extensions", "account_ext": "200", "password": "Sip200-Secret9x", "web_pass": "Web200-Secret9x"}, "{}")
PY

# burst_scenario DOMAIN: a call to [service]@DOMAIN from [field0] that ends
# at its first final answer past the challenge: 503 where the rate checks
# refuse it (at its first INVITE or once it authenticated), else 404.
burst_scenario() {
    sipp_refused_or_404_scenario burst "$1" >"$dir/burst-$1.xml"
}

# burst DOMAIN USER PASSWORD IP CALLS: sipp places CALLS calls within a few
# milliseconds (all at once), in the background; its pid in BURST_PID.
burst() {
    printf 'SEQUENTIAL\n%s;\n' "$2" >"$dir/burst-$1.csv"
    (cd "$dir" && timeout 60 sipp -sf "$dir/burst-$1.xml" -inf "$dir/burst-$1.csv" -au "$2" -ap "$3" -s 999 \
        -m "$5" -r 1000 -l "$5" -i "$4" -p "$(port_candidate "$4")" -timeout 30 -timeout_error -trace_msg \
        -message_file "$dir/burst-$1.msg" "127.0.0.1:$udp" >"$dir/burst-$1.out" 2>&1) &
    BURST_PID=$!
    E2E_PIDS+=("$BURST_PID")
}

# finals DOMAIN CODE: how many calls of the burst to DOMAIN ended with CODE.
finals() {
    tr -d '\r' <"$dir/burst-$1.msg" | grep -c "^SIP/2.0 $2 " || true
}

burst_scenario a.test
burst_scenario b.test
burst a.test 100 Sip100-Secret9x 127.0.98.2 20
a_pid=$BURST_PID
burst b.test 200 Sip200-Secret9x 127.0.98.3 9
b_pid=$BURST_PID
wait "$a_pid" || true
wait "$b_pid" || true

a_refused=$(finals a.test 503)
a_through=$(finals a.test 404)
b_refused=$(finals b.test 503)
b_through=$(finals b.test 404)
echo "a.test: $a_through of 20 calls past the rate checks, $a_refused refused; b.test: $b_through of 9, $b_refused refused"
[ "$b_refused" = 0 ] && [ "$b_through" = 9 ] ||
    fail "b.test's calls were refused beside a.test's burst: $b_through through, $b_refused refused: $(grep -a "DoS protection" "$log" | head -n 5) $(tail -n 40 "$dir/burst-b.test.msg")"
[ $((a_refused + a_through)) = 20 ] ||
    fail "a.test's calls did not all end with 503 or 404: $a_through through, $a_refused refused: $(tail -n 40 "$dir/burst-a.test.msg")"
[ "$a_through" -le 11 ] && [ "$a_refused" -ge 9 ] ||
    fail "a.test's burst passed its limit: $a_through through, $a_refused refused"
has_line -a "DoS protection: Not accepting more calls" "$log" || fail "no refusal was logged"

stop_daemon "$DAEMON_PID"
echo "ok"
