#!/usr/bin/env bash
# A caller whose media stops: sipp calls extension 101 (baresip, answering by
# itself) as extension 100 without registering and never sends RTP. With
# timeout_connected at 10 seconds the daemon hangs the caller up no sooner than
# that, with the BYE's Reason: Preemption;cause=3;text="No Media".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_media=9" "timeout_connected=10"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
for n in 0 1; do
    row "users/1$n.xml" "<alias>1$n</alias><domain>1</domain><id>1$n</id><type>extensions</type>"
    row "user_alias/1$n.xml" "<domain>1</domain><name>10$n</name><type>acc</type><user>1$n</user>"
    row "extensions/1$n.xml" "<password>pw10${n}secret</password>"
done
# The test's clients are white-listed against automatic blocking.
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
chmod -R a+rwX "$dir"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

# 101 answers every call and sends silence.
home=$dir/phone-101
mkdir -p "$home"
sox -n -r 8000 -c 1 -b 16 "$home/silence.wav" trim 0 60
cat >"$home/config" <<CFG
sip_listen 127.0.0.1:$(free_port)
net_interface 127.0.0.1
module_path /usr/lib/baresip/modules
module account.so
module g711.so
module aufile.so
module menu.so
audio_player aufile,/dev/null
audio_source aufile,$home/silence.wav
CFG
printf '<sip:101@pbx.test;transport=udp>;auth_pass=pw101secret;outbound="sip:127.0.0.1:%s;transport=udp";regint=60;answermode=auto\n' \
    "$udp" >"$home/accounts"
: >"$home/contacts"
(cd "$home" && exec timeout 90 baresip -f "$home" -t 70 >"$home/out.txt" 2>&1) &
phone_pid=$!
E2E_PIDS+=("$phone_pid")
for ((i = 0; i < 100; i++)); do
    grep -q "101@pbx.test.* 200 Ok" "$home/out.txt" 2>/dev/null && break
    sleep 0.1
done
grep -q "101@pbx.test.* 200 Ok" "$home/out.txt" || fail "101 did not register: $(tail -n 30 "$home/out.txt")"

sipp_caller_scenario caller auth hungup
SIPP_PEER_OUTPUT=$home/out.txt
started=$(date +%s)
sipp_call "the caller was not hung up with the No Media reason" caller 127.0.0.1 101 100 pw100secret
elapsed=$(($(date +%s) - started))
# The daemon's BYE, up to its empty line, carries the reason.
awk '/^BYE /{bye=1} bye && /^\r?$/{exit} bye' "$dir/caller.msg" | tr -d '\r' |
    grep -F 'Reason: Preemption;cause=3;text="No Media"' >/dev/null ||
    fail "the caller was not hung up with the No Media reason: $(tail -n 60 "$dir/caller.msg") $(tail -n 30 "$log")"
# The hang-up waits for timeout_connected (10 s) without media.
[ "$elapsed" -ge 10 ] || fail "hung up after $elapsed s, before timeout_connected"

kill "$phone_pid" 2>/dev/null || true
wait "$phone_pid" 2>/dev/null || true
stop_daemon "$DAEMON_PID"
echo "ok"
