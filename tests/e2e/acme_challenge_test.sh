#!/usr/bin/env bash
# The authority's HTTP challenge reaches the administrator's "acme.js" through
# the web port: the whole request target is its token and its answer is the
# body, 200 with application/octet-stream.
source "$(dirname "$0")/harness.sh"

# Files of the administrator directory replace the built-in scripts.
first_start_on_free_ports "http_content=system"
mkdir -p "$dir/admin"
cat > "$dir/admin/acme.js" <<'JS'
system.acme = function (a) {
    if (a.operation === 'challenge') return 'authz ' + a.token;
};
JS
chmod -R a+rX "$dir/admin"

start_listening_daemon "$dir/run.log" --admin-dir "$dir/admin"
wait_for_port "$http"
headers=$(curl -sS -D - -o "$dir/body" "http://127.0.0.1:$http/.well-known/acme-challenge/tok-123") ||
    fail "no answer to the challenge request"
printf '%s' "$headers" | has_line "^HTTP/1.1 200" || fail "challenge answered: $headers"
printf '%s' "$headers" | has_line -i "^content-type: application/octet-stream" || fail "content type: $headers"
[ "$(cat "$dir/body")" = "authz /.well-known/acme-challenge/tok-123" ] || fail "challenge body: $(cat "$dir/body")"
stop_daemon "$DAEMON_PID"
echo "ok"
