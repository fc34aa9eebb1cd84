# Sourced by the e-mail tests after harness.sh and tls_peers.sh: the mail
# server (smtp_peer.py, aiosmtpd) on a port it binds itself, swaks proving it,
# and the checks of what arrived.

"$E2E_PYTHON" -c 'import aiosmtpd' 2>/dev/null ||
    fail "aiosmtpd is missing: install the Debian package python3-aiosmtpd (scripts/setup.sh installs it)"
command -v swaks >/dev/null || fail "swaks is missing: install the Debian package swaks (scripts/setup.sh installs it)"

# smtp_server NAME [ARGS...]: the server with the leaf "smtp" of the test
# authority, its messages below $dir/NAME; its port in SMTP_PORT, its pid in
# SMTP_PID. With --port P it binds P (a restart on the same port); a server
# that could not, another program having bound P, fails the test with its
# own words for it.
smtp_server() {
    smtp_server_started "$@" || fail "the mail server $1 did not start: $(tail -n 5 "$dir/$1.log")"
}

# smtp_server_started NAME [ARGS...]: smtp_server, false when the server
# ended without listening (its reason in $dir/NAME.log).
smtp_server_started() {
    local name=$1 i
    shift
    rm -f "$dir/$name/port"
    "$E2E_PYTHON" "$E2E_HERE/smtp_peer.py" "$dir/$name" --cert "$dir/ca/smtp.pem" --key "$dir/ca/smtp.key" "$@" \
        >"$dir/$name.log" 2>&1 &
    SMTP_PID=$!
    E2E_PIDS+=("$SMTP_PID")
    for ((i = 0; i < 200; i++)); do
        if [ -s "$dir/$name/port" ]; then
            SMTP_PORT=$(cat "$dir/$name/port")
            return 0
        fi
        job_running "$SMTP_PID" || break
        nap 0.1
    done
    stop_job "$SMTP_PID"
    return 1
}

# wait_mail NAME N: the Nth message of the server NAME has arrived (60 s).
wait_mail() {
    eventually 60 test -s "$dir/$1/$2.json" || fail "no message $2 at $1: $(tail -n 30 "$log")"
}

# mail_to NAME RECIPIENT SUBJECT-PREFIX [SECONDS]: the number of the first
# message at the server NAME for RECIPIENT whose Subject begins so, once it
# has arrived (60 s by default).
mail_to() {
    "$E2E_PYTHON" - "$dir/$1" "$2" "$3" "${4:-60}" <<'PY' || fail "no message to $2 with the subject '$3' at $1: $(tail -n 30 "$log")"
import email, email.policy, glob, json, os, sys, time
out, rcpt, prefix, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
end = time.time() + seconds
while time.time() < end:
    for state_file in sorted(glob.glob(os.path.join(out, "*.json")), key=lambda f: int(os.path.basename(f).split(".")[0])):
        n = os.path.basename(state_file).split(".")[0]
        state = json.load(open(state_file))
        if rcpt not in state["to"]:
            continue
        m = email.message_from_binary_file(open(os.path.join(out, n + ".eml"), "rb"), policy=email.policy.default)
        if str(m["Subject"] or "").startswith(prefix):
            print(n)
            sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
PY
}
