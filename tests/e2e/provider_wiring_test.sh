#!/usr/bin/env bash
# What the running daemon leaves unregistered is exactly what
# unregistered_providers.txt says will fill later: started at log level 6,
# quilmd names its optional providers without an implementation in one line,
# and a name that line holds and the file does not (a hole nobody owns), one
# the file holds and the line does not (registered now: strike it from the
# file), or one whose tag the file's first line no longer names open (the
# work it waited for came), fails. No required provider is missing: the start
# would refuse with "Required provider ... is not registered" (or "... is
# registered without FIELD" for a row that lacks one).
source "$(dirname "$0")/harness.sh"

expected=$E2E_HERE/unregistered_providers.txt
[ -f "$expected" ] || fail "$expected is missing"

first_start_on_free_ports
open_test_dir
log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https" --log 6
# A missing required provider ends the start (status 1) after naming it; else
# "Working Directory is" comes later in the same start-up than the optional
# providers' line.
for ((i = 0; i < 600; i++)); do
    if grep -Eq "Required provider .* is (not registered|registered without )" "$log"; then
        expect_end "$DAEMON_PID" "exit 1"
        wait_for_status "$DAEMON_PID" >/dev/null
        fail "required providers are missing: $(grep -Eo 'Required provider [^ ]* is (not registered|registered without .*)' "$log" | sort -u | tr '\n' ' ')"
    fi
    grep -q "Working Directory is" "$log" && break
    check_running "$DAEMON_PID"
    sleep 0.1
done
grep -q "Working Directory is" "$log" || fail "the daemon did not finish its start-up within 60 s"

"$E2E_PYTHON" - "$expected" "$log" <<'PY' || fail "the unregistered providers differ from $(basename "$expected")"
import re, sys

# The first line names the open tags (work whose providers are still to come);
# every other line is "name: tag, what the provider does". A tag not open
# means the work it waited for came: its providers are registered and struck.
listed = {}
problems = []
open_tags = set()
lines_of_file = open(sys.argv[1], encoding="utf-8").read().splitlines()
if lines_of_file:
    m = re.fullmatch(r"open: (\S.*)", lines_of_file[0])
    if not m:
        problems.append("line 1 of the file is not 'open: tag, tag, ...': %r" % lines_of_file[0])
    else:
        open_tags = set(t.strip() for t in m.group(1).split(","))
for number, line in enumerate(lines_of_file[1:], 2):
    m = re.fullmatch(r"([a-z_0-9]+): ([^,]+), (\S.*)", line)
    if not m:
        problems.append("line %d of the file is not 'name: tag, what it does': %r" % (number, line))
        continue
    if m.group(1) in listed:
        problems.append("%s is listed twice" % m.group(1))
    if m.group(2) not in open_tags:
        problems.append("%s is tagged %r, which is not open: register it and strike the line" % (m.group(1), m.group(2)))
    listed[m.group(1)] = m.group(2)

prefix = "Optional providers not registered: "
lines = [l for l in open(sys.argv[2], encoding="utf-8", errors="replace") if prefix in l]
if len(lines) > 1:
    problems.append("%d lines name the optional providers, one was expected" % len(lines))
logged = lines[0].split(prefix, 1)[1].split() if lines else []
if len(logged) != len(set(logged)):
    problems.append("the daemon names a provider twice")

for name in sorted(set(logged) - set(listed)):
    problems.append("%s is not registered and the file does not say what will fill it" % name)
for name in sorted(set(listed) - set(logged)):
    problems.append("%s is registered now (or no longer declared): take it out of the file" % name)
for p in problems:
    print("FAIL: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

stop_daemon "$DAEMON_PID"
echo "ok"
