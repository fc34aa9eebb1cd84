#!/usr/bin/env bash
# --version names the version and build date; a bad option or a directory that
# cannot be entered ends with status 1 before anything starts.
source "$(dirname "$0")/harness.sh"

out=$("$QUILMD" --version 2>&1 >/dev/null) || fail "--version exit status $?"
echo "$out" | head -1 | grep -qx "Version: 70.2.1 Linux64" || fail "version line: $out"
echo "$out" | sed -n 2p | grep -Eq "^Date: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$" || fail "date line: $out"

set +e
err=$("$QUILMD" --no-daemon --bogus 2>&1 >/dev/null)
status=$?
set -e
[ "$status" = 1 ] || fail "bad option exit status $status"
echo "$err" | head -1 | grep -qx "Error parsing --bogus" || fail "error line: $err"
printf '%s' "$err" | sed -n 2p | grep -q $'^usage: quilmd\r$' || fail "usage text: $err"

set +e
"$QUILMD" --no-daemon --http-port >/dev/null 2>&1
status=$?
"$QUILMD" --dir /nonexistent/quilm/dir --no-daemon >/dev/null 2>&1
dir_status=$?
set -e
[ "$status" = 1 ] || fail "value missing: exit status $status"
[ "$dir_status" = 1 ] || fail "bad --dir: exit status $dir_status"
[ ! -e /nonexistent/quilm/dir ] || fail "bad --dir created something"
echo "ok"
