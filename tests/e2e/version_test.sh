#!/usr/bin/env bash
# --version names the version and build date; a bad option or a directory that
# cannot be entered ends with status 1 before anything starts.
source "$(dirname "$0")/harness.sh"

run_quilmd --version
[ "$RUN_STATUS" = 0 ] || fail "--version exit status $RUN_STATUS"
out=$(cat "$RUN_ERR")
# Lines are taken with sed from a here-string: under pipefail, head closing the
# pipe early could fail the writer with SIGPIPE.
sed -n 1p <<<"$out" | has_line -x "Version: 70.2.1 Linux64" || fail "version line: $out"
sed -n 2p <<<"$out" | has_line -E "^Date: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$" || fail "date line: $out"

run_quilmd --no-daemon --bogus
[ "$RUN_STATUS" = 1 ] || fail "bad option exit status $RUN_STATUS"
head -1 "$RUN_ERR" | has_line -x "Error parsing --bogus" || fail "error line: $(cat "$RUN_ERR")"
sed -n 2p "$RUN_ERR" | has_line $'^usage: quilmd\r$' || fail "usage text: $(cat "$RUN_ERR")"

run_quilmd --no-daemon --http-port
[ "$RUN_STATUS" = 1 ] || fail "value missing: exit status $RUN_STATUS"
run_quilmd --dir /nonexistent/quilm/dir --no-daemon
[ "$RUN_STATUS" = 1 ] || fail "bad --dir: exit status $RUN_STATUS"
[ ! -e /nonexistent/quilm/dir ] || fail "bad --dir created something"
echo "ok"
