#!/usr/bin/env bash
# A call recording is fetched the ways docs/rest.md and docs/operator-guide.md
# (section 15) say, on a daemon set up as an operator does (the first start's
# password, Basic credentials switched on, tenant office.test recording its
# internal calls, extensions 201 and 202, all over REST): baresip as 201 calls
# baresip as 202, which leaves one recording of 201. The operator lists it
# with Basic credentials at /rest/domain/office.test/recs (its "url" empty:
# the file is on the server's disk) and downloads it with ?id=, a WAV that
# holds both phones' tones; 201, signed in, lists and downloads it at
# /rest/user/self/recs and plays it at /playrec.wav?file=ID; 202 gets 404 for
# both, and so does /playrec.wav with Basic credentials instead of a session;
# the operator's session plays it there too. The last name addacc takes reads
# back as the setting display_name.
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

for peer in curl:curl baresip:baresip sox:sox md5sum:coreutils sha256sum:coreutils; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing: install the Debian package ${peer#*:}"
done

first_start_basic_credentials

expect() {
    local got
    got=$(curl -s -u "$AUTH" -X POST "$PBX$1" -d "$2")
    [ "$got" = "$3" ] || fail "POST $1 $2 answered '$got', not '$3'"
}
expect /rest/system/domains '["office.test"]' '"ok"'
# A recording asks for a share of the disk free (min_file_sys, 25 per cent):
# the machine's disk is no part of the test, so the check is off.
expect /rest/system/config '{"min_file_sys":""}' '{}'
expect /rest/domain/office.test/settings '{"rec_enabled":"true","rec_internal":"true"}' '{}'
for ext in 201 202; do
    expect /rest/domain/office.test/addacc \
        "{\"type\":\"extensions\",\"account_ext\":\"$ext\",\"last_name\":\"Desk\",\"password\":\"Sip$ext-Secret9xQ\",\"web_pass\":\"Web$ext-Secret9xQ\"}" '{}'
done
# The last name addacc takes is the setting display_name, as docs/rest.md says.
got=$(curl -s -u "$AUTH" "$PBX/rest/domain/office.test/user_settings/201")
[[ $got == *'"display_name":"Desk"'* && $got != *'"last_name"'* ]] || fail "201's settings: $got"
# The phones' addresses are white-listed, as docs/operator-guide.md, section
# 14, does for a test client: their registrations and calls come quickly.
expect /rest/system/access '{"ip":"127.0.0.0","netmask":"8","type":"true","comment":"test phones"}' 'true'

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
BARESIP_DOMAIN=office.test BARESIP_PASSWORD=Sip201-Secret9xQ baresip_phone 201 127.0.0.2 "$dir/1000.wav"
BARESIP_DOMAIN=office.test BARESIP_PASSWORD=Sip202-Secret9xQ baresip_phone 202 127.0.0.3 "$dir/500.wav"
baresip_command 201 dial 202
baresip_wait 201 CALL_ESTABLISHED 15
baresip_wait 202 CALL_ESTABLISHED 15
sleep 3
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15
baresip_wait 202 CALL_CLOSED 15
baresip_stop 201
baresip_stop 202

# The operator: the list, then the file by its id.
count() { [ "$(curl -s -u "$AUTH" "$PBX/rest/domain/office.test/recs")" = 1 ]; }
eventually 20 count || fail "the tenant's recordings count $(curl -s -u "$AUTH" "$PBX/rest/domain/office.test/recs")"
list=$(curl -s -u "$AUTH" "$PBX/rest/domain/office.test/recs?size=10")
id=$(sed -n 's/^\[{"id":\([0-9]*\),"url":"".*"agent":"201".*}\]$/\1/p' <<<"$list")
[ -n "$id" ] || fail "no recording of 201 with an empty url in the list: $list"
got=$(curl -s -o "$dir/operator.wav" -D "$dir/operator.head" -w '%{http_code}' -u "$AUTH" "$PBX/rest/domain/office.test/recs?id=$id")
[ "$got" = 200 ] || fail "the operator's download answered $got: $(cat "$dir/operator.head")"
grep -qi '^Content-Disposition: attachment; filename=".*\.wav"' "$dir/operator.head" ||
    fail "no download name: $(cat "$dir/operator.head")"
# Both phones' tones, in the 16-bit linear WAV of 8 kHz the download is.
"$E2E_PYTHON" - "$dir/operator.wav" <<'PY' || fail "the downloaded recording is not the call's sound"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:12]
channels, rate, bits = struct.unpack("<H", data[22:24])[0], struct.unpack("<I", data[24:28])[0], struct.unpack("<H", data[34:36])[0]
assert (rate, bits) == (8000, 16), (channels, rate, bits)
samples = struct.unpack("<%dh" % ((len(data) - 44) // 2), data[44:44 + (len(data) - 44) // 2 * 2])
def power(freq, xs):
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in xs:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2
# One channel, or the first of two: the call's middle second.
mono = samples[::channels]
assert len(mono) > 2 * rate, len(mono)
middle = mono[len(mono) // 2 - rate // 2:len(mono) // 2 + rate // 2]
# Either phone's tone above a frequency neither sent.
assert max(power(1000, middle), power(500, middle)) > 100 * power(1700, middle), "no tone in the recording"
PY

# The user whose recording it is, signed in.
curl_sign_in "$dir/201.cookies" 201@office.test Web201-Secret9xQ
curl_sign_in "$dir/202.cookies" 202@office.test Web202-Secret9xQ
[ "$(curl -s -b "$dir/201.cookies" "$PBX/rest/user/self/recs")" = 1 ] || fail "201 does not count its recording"
for how in "rest/user/self/recs?id=$id" "playrec.wav?file=$id"; do
    got=$(curl -s -o "$dir/user.wav" -w '%{http_code}' -b "$dir/201.cookies" "$PBX/$how")
    [ "$got" = 200 ] && [ "$(head -c 4 "$dir/user.wav")" = RIFF ] ||
        fail "201's /$how answered $got: $(head -c 200 "$dir/user.wav")"
    got=$(curl -s -o "$dir/other.wav" -w '%{http_code}' -b "$dir/202.cookies" "$PBX/$how")
    [ "$got" = 404 ] || fail "202's /$how answered $got, not 404"
done
cmp -s "$dir/user.wav" "$dir/operator.wav" || fail "the page plays other bytes than the REST download"
got=$(curl -s -o "$dir/root.wav" -w '%{http_code}' -b "$dir/root.cookies" "$PBX/playrec.wav?file=$id")
[ "$got" = 200 ] && cmp -s "$dir/root.wav" "$dir/operator.wav" || fail "root's session plays /playrec.wav: $got"
got=$(curl -s -o /dev/null -w '%{http_code}' -u "$AUTH" "$PBX/playrec.wav?file=$id")
[ "$got" = 404 ] || fail "/playrec.wav with Basic credentials answered $got, not 404 (it takes a session)"

stop_daemon "$DAEMON_PID"
echo "recordings fetched as documented: ok"
