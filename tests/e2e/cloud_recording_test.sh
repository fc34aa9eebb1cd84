#!/usr/bin/env bash
# Call recordings in S3-compatible storage: the tenant records internal calls
# to "s3main:/rec/...", its provider s3main naming the storage s3.test. s3rver
# (npm, tests/e2e/s3rver) serves the bucket "rec" over HTTPS with a
# certificate of the test authority for *.s3.test, at the virtual host
# rec.s3.test (s3rver checks no signature: the botocore unit tests do); a
# dnsmasq that the daemon takes as its name server answers that host with
# s3rver's address. baresip as 100 calls baresip as 101: the call leaves one object in
# the bucket, a WAV whose RIFF and data sizes match its length and which holds
# the call's sound, and no local file; deleting the recording's record over REST
# deletes the object. No log line holds the secret key or a signature.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/tls_peers.sh"

command -v dnsmasq >/dev/null || fail "dnsmasq is missing: install the Debian package dnsmasq-base (scripts/setup.sh installs it)"
s3rver=$E2E_HERE/s3rver/node_modules/.bin/s3rver
[ -x "$s3rver" ] || fail "s3rver is missing: scripts/setup.sh installs it from npm into tests/e2e/s3rver"
# The daemon asks its name servers on port 53 only.
[ "$(id -u)" = 0 ] || fail "dnsmasq must bind port 53 for the daemon's DNS queries: run the test as root"

first_start_on_free_ports "log_event_general=8" "log_event_webclient=9"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" s3 s3.test "DNS:*.s3.test,DNS:s3.test"

# s3rver on an address of the test's own, on a port it binds itself.
s3_ip=127.0.131.3
"$s3rver" -d "$dir/s3data" -a "$s3_ip" -p 0 --key "$dir/ca/s3.key" --cert "$dir/ca/s3.pem" \
    --service-endpoint test --configure-bucket rec >"$dir/s3rver.log" 2>&1 &
s3_pid=$!
E2E_PIDS+=("$s3_pid")
s3_port=""
for ((i = 0; i < 200; i++)); do
    s3_port=$(sed -n "s/^S3rver listening on $s3_ip:\([0-9]*\)$/\1/p" "$dir/s3rver.log" 2>/dev/null || true)
    [ -n "$s3_port" ] && break
    kill -0 "$s3_pid" 2>/dev/null || break
    nap 0.1
done
[ -n "$s3_port" ] || fail "s3rver did not start: $(cat "$dir/s3rver.log")"

# The name server on port 53 of an address of the test's own, another one
# when a test beside this one holds it.
for attempt in 1 2 3 4 5; do
    dns_ip=127.0.131.$((10 + RANDOM % 200))
    dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
        --listen-address="$dns_ip" --port=53 --address=/s3.test/$s3_ip --pid-file= \
        --log-queries --log-facility=- >"$dir/dnsmasq.log" 2>&1 &
    dns_pid=$!
    E2E_PIDS+=("$dns_pid")
    wait_until_held "$dns_pid" 5 "udp:$dns_ip:53" && break
    stop_job "$dns_pid"
    dns_pid=""
done
[ -n "${dns_pid:-}" ] || fail "dnsmasq did not start: $(cat "$dir/dnsmasq.log")"

provider="{\"s3main\":{\"protocol\":\"s3\",\"address\":\"s3.test:$s3_port\",\"accesskeyid\":\"S3RVER\",\"region\":\"us-east-1\"}}"
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "dns_server=$dns_ip"
root_signin_rows
TENANT_DOMAIN="<rec_enabled>true</rec_enabled><rec_internal>true</rec_internal><record_location>s3main:/rec/\$a-\$i-\$d\$t.wav</record_location><cloud_provider_public>$provider</cloud_provider_public><cloud_provider_private>s3-SECRETKEY</cloud_provider_private>" \
    tenant_rows 100 101
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_phone 101 127.0.0.3 "$dir/500.wav"
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15
sleep 2
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
baresip_wait 101 CALL_CLOSED 15
baresip_stop 100
baresip_stop 101

# The object, as s3rver keeps it: one content file below its bucket.
objects() { find "$dir/s3data/rec" -type f -name '*._S3rver_object' 2>/dev/null; }
# Functions, so that each try looks again (an argument "$(objects)" is read once).
some_object() { [ -n "$(objects)" ]; }
no_object() { [ -z "$(objects)" ]; }
eventually 20 some_object ||
    fail "no object in the bucket: $(grep -a -i 'cloud\|s3.test\|record' "$log" | tail -n 20) $(tail -n 20 "$dir/s3rver.log")"
wait_for_line "$log" "Stored rec.s3.test:$s3_port /100-o-[0-9]*\.wav in the cloud"
[ "$(objects | wc -l)" = 1 ] || fail "more than one object: $(objects)"
object=$(objects)
"$E2E_PYTHON" - "$object" <<'PY' || fail "the object is no complete WAV: $(head -c 64 "$object" | od -c | head -n 5)"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:12]
assert struct.unpack("<I", data[4:8])[0] == len(data) - 8, (struct.unpack("<I", data[4:8])[0], len(data))
at = 12
while at + 8 <= len(data):
    kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if kind == b"data":
        assert at + 8 + size == len(data) and size > 8000, (size, len(data))
        break
    at += 8 + size + (size & 1)
else:
    raise AssertionError("no data chunk")
PY
# Both phones' tones, mixed: sound, not silence.
rms=$(sox "$object" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.1) }' || fail "the recording is silent: $(sox "$object" -n stat 2>&1)"
[ -z "$(find "$dir" -path "$dir/s3data" -prune -o -name '100-o-*.wav' -print)" ] ||
    fail "the recording was also kept locally: $(find "$dir" -path "$dir/s3data" -prune -o -name '100-o-*.wav' -print)"

# Its record, deleted over REST, takes the object with it.
eventually 20 sh -c "grep -l -a 's3main:/rec/100-o-' '$dir'/recs/*.xml >/dev/null 2>&1" ||
    fail "no recording record: $(ls "$dir/recs" 2>&1)"
record=$(basename "$(grep -l -a "s3main:/rec/100-o-" "$dir"/recs/*.xml | head -n 1)" .xml)
deleted=$(curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" -X DELETE "http://127.0.0.1:$http/rest/domain/pbx.test/recs?id=$record")
[ "$deleted" = 1 ] || fail "the record was not deleted: $deleted"
eventually 20 no_object ||
    fail "the object outlived its record: $(objects) $(grep -a -i 'cloud\|DELETE' "$log" | tail -n 10)"

for secret in "Signature=" SECRETKEY; do
    if grep -a -q -F "$secret" "$log"; then fail "a log line holds $secret: $(grep -a -F "$secret" "$log" | head -n 3)"; fi
done
stop_daemon "$DAEMON_PID"
stop_job "$s3_pid"
stop_job "$dns_pid"
echo "ok"
