#!/usr/bin/env bash
# The first run on an empty directory: quilmd draws the system
# administrator's password, shows it once on standard error with the user
# name, and curl signs in with it through the login resource; the password is
# in no log line, log file or pbx.xml, and a second start shows none. Without
# the program data file standard error names the file looked for, and the
# pages answer 503 without a redirect. Each start ends cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

# The daemons' standard error and output, apart from the directories they
# write, so that a search of those finds only what the daemon wrote itself.
logs=$(mktemp -d /tmp/quilm_e2e_logs_XXXXXX)
E2E_DIRS+=("$logs")

# try_start LOG DIR: quilmd on DIR with candidate web ports. Another
# program may hold the HTTP port just then: the daemon reports it could not
# bind it, is stopped, and try_start fails so that the caller tries another
# port. Sets http and DAEMON_PID.
try_start() {
    local log=$1 root=$2 https
    http=$(port_candidate 127.0.0.1)
    https=$(port_candidate 127.0.0.1)
    start_daemon "$log" --no-daemon --dir "$root" --http-port "$http" --https-port "$https" --log 9
    wait_for_line "$log" "TCP \(IPv4\): (Opening socket on [^ ]*:$http\$|Could not bind socket to port $http([^0-9]|\$))"
    if grep -Eq "TCP \(IPv4\): Could not bind socket to port $http([^0-9]|\$)" "$log"; then
        stop_daemon "$DAEMON_PID"
        return 1
    fi
    wait_for_line "$log" "Starting up version"
    # The sign-in line comes once the server listens, after the listening lines.
    wait_for_line "$log" "(Not listening|Listening) for HTTPS"
}

# first_start NAME [without-data]: a start on a new empty directory ($dir),
# its standard error in $log; with "without-data" the directory lacks
# quilmd.dat. A new directory for every try: a start that lost its port has
# drawn its password already.
first_start() {
    local n
    for ((n = 1; n <= 20; n++)); do
        e2e_dir
        dir=$(readlink -f "$DIR")
        if [ "${2:-}" = without-data ]; then rm -f "$dir/quilmd.dat"; fi
        # The daemon runs as nobody, who must read the data file too.
        if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi
        log=$logs/$1.$n.log
        try_start "$log" "$dir" && return 0
    done
    fail "no web port of 20 drawn could be bound"
}

# The first password line of a standard error file, and the password in it.
password_line() { grep -E '^First start: ' "$1" || true; }
password_of() { sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\..*/\1/p' "$1"; }

# sign_in PASSWORD: the challenge of the login resource and its answer,
# through curl; prints the answer's status, body and session cookie.
sign_in() {
    local base=http://127.0.0.1:$http/rest/system/login challenge answer
    challenge=$(curl -s -H 'Content-Type: application/json' -d '{"method":"get-password","username":"admin"}' "$base")
    answer=$("$E2E_PYTHON" - "$1" "$challenge" <<'PY'
import hashlib, json, sys
password, challenge = sys.argv[1], json.loads(sys.argv[2])
assert challenge["algorithm"] == "2x", challenge
stored = hashlib.md5(password.encode()).hexdigest()
digest = hashlib.sha256(("admin:%s:%s" % (stored, challenge["challenge"])).encode()).hexdigest()
print(json.dumps({"method": "login-password", "id": challenge["id"], "username": "admin", "hash": digest}))
PY
    ) || fail "the challenge for admin: '$challenge'"
    curl -s -D "$logs/signin.headers" -o "$logs/signin.body" -w '%{http_code}' -H 'Content-Type: application/json' \
        -d "$answer" "$base"
    echo " $(cat "$logs/signin.body") $(sed -n 's/^Set-Cookie: *\(session=[0-9a-z]*\).*/\1/Ip' "$logs/signin.headers")"
}

# ---- the first run ----
first_start first
wait_for_line "$log" "^First start: "
grep -q "Could not read" "$log" && fail "the first run could not read something: $(grep "Could not read" "$log")"
[ "$(password_line "$log" | wc -l)" = 1 ] || fail "not one password line on standard error:
$(password_line "$log")"
password_line "$log" | has_line "user name \"admin\"" || fail "the password line names no user: $(password_line "$log")"
password_line "$log" | has_line "http://localhost:$http/" || fail "the password line names no web port: $(password_line "$log")"
password=$(password_of "$log")
[ ${#password} = 16 ] || fail "no 16-character password in: $(password_line "$log")"

# It signs in, once per challenge, and the session it opens is root's.
read -r status body cookie <<<"$(sign_in "$password")"
[ "$status" = 200 ] && [ "$body" = '{"success":true}' ] || fail "sign-in with the printed password: $status $body"
[ -n "$cookie" ] || fail "the sign-in set no session cookie: $(cat "$logs/signin.headers")"
need=$(curl -s -b "$cookie" -H 'Content-Type: application/json' -d '{"method":"need-password"}' \
    "http://127.0.0.1:$http/rest/system/login")
[ "$need" = true ] || fail "need-password with the session: '$need'"
read -r status body _ <<<"$(sign_in "${password}x")"
[ "$status" = 403 ] || fail "a wrong password: $status $body"

# The characters are on the one line of standard error and nowhere else.
stop_daemon "$DAEMON_PID"
[ "$(grep -oF -- "$password" "$log" | wc -l)" = 1 ] || fail "the password is on more than its one line of standard error"
! grep -qF -- "$password" "$log.out" || fail "the password is on standard output"
found=$(grep -rlF -- "$password" "$dir" || true)
[ -z "$found" ] || fail "the password is in the clear in: $found"
grep -q '<pw_pass encrypted="true">[^<]' "$dir/pbx.xml" || fail "pbx.xml keeps no pw_pass: $(grep pw_pass "$dir/pbx.xml")"

# A second start on the same directory draws none; the password still works.
for ((n = 1; n <= 20; n++)); do
    log=$logs/second.$n.log
    try_start "$log" "$dir" && break
    [ $n -lt 20 ] || fail "no web port of 20 drawn could be bound for the second start"
done
[ -z "$(password_line "$log")" ] || fail "the second start shows a password: $(password_line "$log")"
read -r status body _ <<<"$(sign_in "$password")"
[ "$status" = 200 ] && [ "$body" = '{"success":true}' ] || fail "sign-in after the restart: $status $body"
stop_daemon "$DAEMON_PID"
! grep -qF -- "$password" "$log" || fail "the second start's output holds the password"

# ---- without the program data file ----
first_start bare without-data
[ "$(grep -c "Could not read the program data file $dir/quilmd.dat" "$log")" = 1 ] ||
    fail "standard error does not name $dir/quilmd.dat once: $(grep -i "program data\|dictionary" "$log")"
for page in /welcome.htm / /missing.htm /css/pbx.css; do
    status=$(curl -s -D "$logs/page.headers" -o "$logs/page.body" -w '%{http_code}' "http://127.0.0.1:$http$page")
    [ "$status" = 503 ] || fail "$page without the data file: $status, not 503"
    ! grep -qi '^Location:' "$logs/page.headers" || fail "$page without the data file is redirected: $(cat "$logs/page.headers")"
    grep -q "The web pages are not available" "$logs/page.body" || fail "$page: no error page: $(cat "$logs/page.body")"
done
# The sign-in resource does not need the web files.
read -r status body _ <<<"$(sign_in "$(password_of "$log")")"
[ "$status" = 200 ] || fail "sign-in without the data file: $status $body"
stop_daemon "$DAEMON_PID"
echo "ok"
