#!/usr/bin/env bash
# docs/operator-guide.md works as written, from a real first start: quilmd
# starts in an empty directory and prints the system administrator's
# password, which the guide's steps (operator_guide.py) then use as they
# stand, with only the ports of this run put in: they sign in, switch on
# Basic credentials, make the office and answer as the guide shows, a
# restart for the TFTP port included (the daemon is stopped and started
# again where the guide says so). The peers are real: curl, ldapsearch
# (ldap-utils) against the directory, python3 for CSTA, tftp (tftp-hpa) for
# the desk phone's file, tar for the backup, and aiosmtpd as the mail server.
# Then two baresip phones register with the guide's account lines, 201 calls
# 202 and each hears the other's tone, 201 calls 12125550100, which the
# guide's dial plan sends over its trunk to the carrier (a sipp UAS on
# 127.0.0.5), and 201 leaves a message for 203, which reaches the mail server
# as the guide's settings say. The page after the sign-in and the REST
# reference it links are served; the daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
for peer in curl:curl sipp:sip-tester ldapsearch:ldap-utils tftp:tftp-hpa tar:tar md5sum:coreutils; do
    command -v "${peer%%:*}" >/dev/null ||
        fail "${peer%%:*} is missing: install the Debian package ${peer#*:} (scripts/setup.sh installs it)"
done
"$E2E_PYTHON" -c 'import aiosmtpd' 2>/dev/null ||
    fail "aiosmtpd is missing: install the Debian package python3-aiosmtpd (scripts/setup.sh installs it)"

# The first start, in an empty directory (the installation's data file and
# audio in it): it prints the drawn password once, and the guide uses it.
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
need_audio_files

# The ports move as the guide's "Moving the ports" says; nothing else is
# written. The TFTP port is the guide's own step, applied at its restart.
mapfile -t ports < <(daemon_port_settings)
settings_set "$dir" "${ports[@]}"
start_test_daemon
daemon_port tftp ip_tftp_port udp

for attempt in 1 2 3 4 5; do
    CARRIER_PORT=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 300 sipp -sn uas -m 1 -i 127.0.0.5 -p "$CARRIER_PORT" -timeout 290 -timeout_error \
        -nostdin -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
    CARRIER_PID=$!
    E2E_PIDS+=("$CARRIER_PID")
    wait_until_held "$CARRIER_PID" 20 "udp:127.0.0.5:$CARRIER_PORT" && break
    has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
    stop_job "$CARRIER_PID"
done
holds "$CARRIER_PID" "udp:127.0.0.5:$CARRIER_PORT" || fail "the carrier found no port of its own on 127.0.0.5"

# The mail server the guide names: aiosmtpd on a port of its own, without
# TLS and without sign-in, as the guide's try shows it.
"$E2E_PYTHON" "$E2E_HERE/smtp_peer.py" "$dir/mx" --no-starttls --plain-auth >"$dir/mx.log" 2>&1 &
SMTP_PID=$!
E2E_PIDS+=("$SMTP_PID")
SMTP_PORT=$(port_written "$dir/mx/port" "$SMTP_PID")

# The guide's parts, the daemon restarted between two of them.
mkdir -p "$dir/guide"
part=1
while :; do
    out=$("$E2E_PYTHON" "$E2E_HERE/operator_guide.py" "$E2E_HERE/../../docs/operator-guide.md" "$dir/guide" "$part" \
        "192.0.2.10:5060=127.0.0.5:$CARRIER_PORT" "127.0.0.1:5060=127.0.0.1:$udp" "localhost:8080=127.0.0.1:$http" \
        "localhost:2345=127.0.0.1:$ldap" "localhost 6969=127.0.0.1 $tftp" "6969=$tftp" \
        "127.0.0.1:2525=127.0.0.1:$SMTP_PORT" "k3v9q0x2m7c4t8za=$password") ||
        fail "the guide, part $part: $out"
    [ "$out" = restart ] || break
    # "Stop the server (Ctrl-C) and start it again."
    stop_daemon "$DAEMON_PID"
    log=$dir/daemon-$((part + 1)).log
    start_listening_daemon "$log"
    wait_for_port "$http"
    part=$((part + 1))
done
accounts=$out
[ "$part" -gt 1 ] || fail "the guide restarted the server nowhere"

# The page after the sign-in says where configuration is done and links the
# reference, which the program data file serves as the build wrote it.
start=$(curl -s "http://127.0.0.1:$http/start.htm")
grep -q "configured over the REST interface" <<<"$start" && grep -qF 'href="/rest.htm"' <<<"$start" ||
    fail "the page after the sign-in: $start"
curl -s "http://127.0.0.1:$http/rest.htm" | cmp -s - "$(dirname "$QUILMD")/rest.htm" ||
    fail "/rest.htm is not the reference the build wrote"

# The phones, as the guide's account lines name them.
account_line() {
    local user=$1 line
    line=$(grep -F "<sip:$user@" <<<"$accounts") || fail "the guide has no account line for $user"
    [[ "$line" =~ \<sip:$user@([^\>]*)\>\;auth_pass=([^\;]*)\;outbound=\"sip:127.0.0.1:$udp\" ]] ||
        fail "the guide's account line for $user: $line"
    BARESIP_DOMAIN=${BASH_REMATCH[1]}
    BARESIP_PASSWORD=${BASH_REMATCH[2]}
}
baresip_tone "$dir/201.wav" 800
baresip_tone "$dir/202.wav" 600
account_line 201
baresip_phone 201 127.0.0.2 "$dir/201.wav"
account_line 202
baresip_phone 202 127.0.0.3 "$dir/202.wav"

# Inside: 202 answers by itself.
baresip_command 201 dial 202
baresip_wait 201 CALL_ESTABLISHED 15
baresip_wait 202 CALL_ESTABLISHED 15
sleep 2
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15
baresip_wait 202 CALL_CLOSED 15
baresip_heard "$(ls "$dir"/phone-202/dump-*-dec.wav | head -n 1)" 800
baresip_heard "$(ls "$dir"/phone-201/dump-*-dec.wav | head -n 1)" 600

# Outside, over the trunk.
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial 12125550100
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
sleep 1
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
wait "$CARRIER_PID" || fail "the carrier's call failed: $(tail -n 30 "$dir/carrier.out") $(tail -n 30 "$log")"
has_line '^INVITE sip:12125550100@' "$dir/carrier.msg" || fail "the carrier got no call for 12125550100: $(head -n 30 "$dir/carrier.msg")"

# A message for 203, whose desk phone is not registered: "#" skips the
# greeting, 201 talks and hangs up, and the mail server gets the message.
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial 203
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
sleep 1
baresip_command 201 sndcode "#"
sleep 4
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
"$E2E_PYTHON" - "$dir/mx" <<'PY' || fail "no voicemail mail reached the mail server: $(ls "$dir/mx") $(tail -n 30 "$log")"
import email, email.policy, glob, json, os, sys, time
out = sys.argv[1]
end = time.time() + 60
while time.time() < end:
    for state in glob.glob(os.path.join(out, "*.json")):
        if "desk203@office.test" not in json.load(open(state))["to"]:
            continue
        m = email.message_from_binary_file(open(state[:-5] + ".eml", "rb"), policy=email.policy.default)
        subject = str(m["Subject"])
        wavs = [p for p in m.iter_attachments() if p.get_content_type() == "audio/wav"]
        assert subject.startswith("Voicemail from ") and "201" in subject, subject
        assert len(wavs) == 1 and len(wavs[0].get_content()) > 1000, [p.get_content_type() for p in m.iter_attachments()]
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
PY

baresip_stop 202
baresip_stop 201
stop_job "$SMTP_PID"
stop_daemon "$DAEMON_PID"
echo "ok"
