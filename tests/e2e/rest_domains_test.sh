#!/usr/bin/env bash
# The system's tenants over REST with curl, on a daemon with the default
# scripts: a JSON array makes a tenant; a JSON object asks the scripts for
# automatic DNS names, which no script of a fresh installation takes, so it
# is answered 404 at once, makes no tenant, and the daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
start_test_daemon

# rest METHOD PATH [BODY]: the status, a blank and the body. The bound only
# ends a request nobody answers, which is the fault looked for.
rest() {
    local status
    status=$(curl -sS -m 60 -u admin:rootpw -H "Host: 127.0.0.1:$http" -X "$1" ${3:+--data "$3"} \
        -o "$dir/answer" -w '%{http_code}' "http://127.0.0.1:$http$2") || status="none ($status)"
    echo "$status $(cat "$dir/answer" 2>/dev/null)"
    rm -f "$dir/answer"
}

got=$(rest POST /rest/system/domains '["a.test"]')
[ "$got" = '200 "ok"' ] || fail "a tenant from an array: $got"
for body in '{}' '{"name":"b.test"}'; do
    got=$(rest POST /rest/system/domains "$body")
    [ "$got" = '404 {"error":"not_found","field":""}' ] ||
        fail "a DNS request $body without its script: '$got', not a 404 saying not_found"
done
list=$(rest GET /rest/system/domains)
has_line -F '"name":"a.test"' <<<"$list" || fail "the tenant list lacks a.test: $list"
! has_line -F 'b.test' <<<"$list" || fail "a DNS request made a tenant: $list"

stop_daemon "$DAEMON_PID"
echo "rest domains: ok"
