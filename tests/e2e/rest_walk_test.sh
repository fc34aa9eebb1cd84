#!/usr/bin/env bash
# docs/rest.md says what each route answers and who may call it: on a daemon
# started for the first time in an empty directory, with the password that
# start printed, rest_walk.py makes a small office and walks every route of
# the reference at each caller level; the answers must be those recorded in
# tools/rest_answers.txt, from which the reference's Level and Answer columns
# are written. QUILM_REST_WALK_WRITE=1 records the walk there instead (after a
# change of a handler's answers; then rebuild and copy build/rest.md to
# docs/rest.md). The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

# The first start, in an empty directory: it prints the drawn password once.
e2e_dir
dir=$DIR
for listener in "http --http-port tcp" "https --https-port tcp" "udp ip_sip_udp_port udp" "tcp ip_sip_tcp_port tcp" \
    "tls ip_sip_tls_port tcp" "ldap ip_ldap_port tcp" "ldaps ip_ldaps_port tcp"; do
    # shellcheck disable=SC2086
    daemon_port $listener
done
start_daemon "$dir/first.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/first.log" "^First start: "
password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"
stop_daemon "$DAEMON_PID"

# The ports move as the operator guide moves them; nothing else is written.
mapfile -t ports < <(daemon_port_settings)
settings_set "$dir" "${ports[@]}"
start_test_daemon
wait_for_port "$http"

answers=$E2E_HERE/../../tools/rest_answers.txt
if [ "${QUILM_REST_WALK_WRITE:-}" = 1 ]; then
    "$E2E_PYTHON" "$E2E_HERE/rest_walk.py" "$http" "$password" "$E2E_HERE/../../docs/rest.md" "$answers" "$answers" ||
        fail "the walk did not finish"
else
    "$E2E_PYTHON" "$E2E_HERE/rest_walk.py" "$http" "$password" "$E2E_HERE/../../docs/rest.md" "$answers" ||
        fail "docs/rest.md differs from what the daemon answers (QUILM_REST_WALK_WRITE=1 records the walk)"
fi
stop_daemon "$DAEMON_PID"
echo "ok"
