#!/usr/bin/env bash
# Voicemail messages and call recordings over REST with curl. Tenants a.test
# (100, 101, an administrator) and b.test (200, its administrator) are made
# over REST; with the daemon stopped a mu-law message of 6 s at 800 Hz for 100,
# two recordings of 100 (mu-law and GSM) and one of b.test are written as row
# files. 100 counts and plays its message in byte ranges (206, byte-equal to
# the file, 416 past the end) and whole as linear WAV (800 Hz), marks it read,
# fetches it by a signed link without a session until the link expires, and
# deletes it. 100 lists, plays and ranges its recordings, each download in the
# access log; the GSM one comes whole on a range request. 101, a.test's
# administrator towards b.test and a chat-less stranger are refused with
# counts and files unchanged; the administrator deletes a recording with a
# deletion report. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

for peer in curl:curl sox:sox; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for cookie, tenant, ext in ((adma, "a.test", "100"), (adma, "a.test", "101"), (admb, "b.test", "200")):
    ok(cookie, "POST", "/rest/domain/%s/addacc" % tenant,
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/100", {"app_pass": "App100-Link9x"}, "{}")
PY
[ $? -eq 0 ] || fail "the accounts could not be made"
stop_daemon "$DAEMON_PID"

id100=$(account_of 100)
id200=$(account_of 200)
ta=$(tenant_of a.test)
tb=$(tenant_of b.test)
[ -n "$id100" ] && [ -n "$id200" ] && [ -n "$ta" ] && [ -n "$tb" ] || fail "no ids for 100/200/a.test/b.test"

mkdir -p "$dir/recordings"
sox -q -n -r 8000 -c 1 -e u-law "$dir/recordings/m1.wav" synth 6 sine 800 vol 0.5
sox -q -n -r 8000 -c 1 -e u-law "$dir/recordings/r1.wav" synth 4 sine 600 vol 0.5
sox -q -n -r 8000 -c 1 -e gsm-full-rate "$dir/recordings/g1.wav" synth 2 sine 600 vol 0.5
cp "$dir/recordings/r1.wav" "$dir/recordings/b1.wav"
now=$(date +%s)
row messages/1.xml "<user>$id100</user><from>&lt;sip:101@a.test&gt;</from><to>&lt;sip:100@a.test&gt;</to><start>$now.000000</start><duration>6</duration><new>true</new><type>vmail</type><filename>recordings/m1.wav</filename><callid>vm-1</callid>"
rm -rf "$dir/recs/index"
rec_row() {
    row "recs/$1.xml" "<c>call-$1</c><t>$now.000000</t><r>$(date -u +%Y%m%d)</r><f>$2</f><e>$3</e><d>$4</d><F>&lt;sip:100@a.test&gt;</F><T>&lt;sip:101@a.test&gt;</T><D>4</D><C>$5</C>"
}
rec_row 1 recordings/r1.wav "$id100" "$ta" ulaw
rec_row 2 recordings/g1.wav "$id100" "$ta" gsm
rec_row 3 recordings/b1.wav "$id200" "$tb" ulaw
# The next row id; with it and no index the table rebuilds its index from the rows.
printf 4 >"$dir/recs/index.txt"
open_test_dir
start_listening_daemon "$log.2" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY'
import hashlib, json, math, os, struct, subprocess, sys, time
from signin_client import check, serve, sign_in, tenant_administrators
port, d = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
base = "http://127.0.0.1:%d" % port

def curl(cookie, path, method="GET", headers=()):
    """Status, header lines and body of one curl request."""
    args = ["curl", "-s", "-S", "-X", method, "-D", "-", "--max-time", "20", base + path]
    if cookie:
        args += ["-H", "Cookie: " + cookie]
    for h in headers:
        args += ["-H", h]
    out = subprocess.run(args, capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    return int(lines[0].split()[1]), {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                                      for l in lines[1:] if ":" in l}, body

def goertzel(samples, freq, rate=8000):
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2

root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = tenant_administrators(root)
u100 = sign_in("100@a.test", "Web100-Secret9x")
u101 = sign_in("101@a.test", "Web101-Secret9x")
m1 = open(os.path.join(d, "recordings/m1.wav"), "rb").read()
size = len(m1)

status, h, body = curl(u100, "/rest/user/self/messages?api=2")
check(body == b'{"total":1,"new":1,"shared":[]}', "the list: %r" % body)
status, h, body = curl(u100, "/rest/user/self/message/1", headers=["Range: bytes=0-"])
n = min(122879, size - 1)
check(status == 206 and h.get("content-range") == "bytes 0-%d/%d" % (n, size) and h.get("content-type") == "audio/wav"
      and body == m1[:n + 1], "bytes=0-: %d %r" % (status, h))
status, h, body = curl(u100, "/rest/user/self/message/1", headers=["Range: bytes=1000-1999"])
check(status == 206 and h.get("content-range") == "bytes 1000-1999/%d" % size and body == m1[1000:2000],
      "bytes=1000-1999: %d %r" % (status, h))
status, h, body = curl(u100, "/rest/user/self/message/1", headers=["Range: bytes=%d-" % size])
check(status == 416 and h.get("content-range") == "bytes */%d" % size and body == b"", "past the end: %d %r" % (status, h))
status, h, body = curl(u100, "/rest/user/self/message/1")
data_size = size - 58 if m1[36:40] != b"data" else size - 44
check(status == 200 and int(h.get("content-length", "0")) == len(body) and body[:4] == b"RIFF", "whole: %d %r" % (status, h))
samples = struct.unpack("<%dh" % ((len(body) - 44) // 2), body[44:44 + (len(body) - 44) // 2 * 2])
check(len(samples) == 48000, "6 s of samples: %d" % len(samples))
check(goertzel(samples[:8000], 800) > 100 * goertzel(samples[:8000], 1200), "no 800 Hz tone in the linear WAV")

# Refusals leave everything as it was.
# Each says why.
for cookie, path, want, why in ((u101, "/rest/user/100@a.test/messages", 403, "permission_denied"),
                                (u101, "/rest/user/self/message/1", 404, "unsupported"),
                                (u101, "/rest/user/self/recs?id=1", 404, "not_found"),
                                (adma, "/rest/domain/b.test/recs", 403, "permission_denied"),
                                (adma, "/rest/user/200@b.test/messages", 403, "permission_denied"),
                                (adma, "/rest/domain/a.test/recs?id=3", 404, "not_found")):
    status, h, body = curl(cookie, path)
    check(status == want and json.loads(body) == {"error": why, "field": ""},
          "%s: %d %r, not %d %s" % (path, status, body, want, why))
status, h, body = curl(u101, "/rest/user/100@a.test/message/1", method="DELETE")
check(status == 403, "101 deleting 100's message: %d" % status)
check(curl(u100, "/rest/user/self/messages")[2] == b"1", "the message count changed")

status, h, body = curl(u100, "/rest/user/self/message/1?mark=true")
check(body == b"true", "mark: %r" % body)
check(curl(u100, "/rest/user/self/messages?api=2")[2] == b'{"total":1,"new":0,"shared":[]}', "still new")

def link(expiry):
    sig = hashlib.sha256(("100@a.test:App100-Link9x:1:%s" % expiry).encode()).hexdigest()
    return "/rest/user/100%%40a.test/message/1/%s/%s.wav" % (expiry, sig)
status, h, body = curl("", link("%d.%06d" % (int(time.time()) + 1800, 0)))
check(status == 200 and body[:4] == b"RIFF", "the signed link: %d" % status)
status, h, body = curl("", link("%d.%06d" % (int(time.time()) - 5, 0)))
check(status == 403, "the expired link: %d" % status)

status, h, body = curl(u100, "/rest/user/self/message/1", method="DELETE")
check(body == b"true", "delete: %r" % body)
check(curl(u100, "/rest/user/self/messages")[2] == b"0", "the message is still listed")

# Recordings.
r1 = open(os.path.join(d, "recordings/r1.wav"), "rb").read()
count = curl(u100, "/rest/user/self/recs")[2]
check(count == b"2", "100's recordings count: %r (root sees %r)" % (count, curl(root, "/rest/system/recs?size=10")[2]))
status, h, body = curl(u100, "/rest/user/self/recs?size=10")
check(b'"id":1,' in body and b'"id":2,' in body and b'"id":3,' not in body, "the list: %r" % body)
status, h, body = curl(u100, "/rest/user/self/recs?id=1", headers=["Range: bytes=0-99"])
check(status == 206 and h.get("content-range") == "bytes 0-99/%d" % len(r1) and body == r1[:100], "range: %d %r" % (status, h))
status, h, body = curl(u100, "/rest/user/self/recs?id=1")
check(status == 200 and h.get("content-disposition") == 'attachment; filename="r1.wav"' and body[:4] == b"RIFF",
      "whole recording: %d %r" % (status, h))
status, h, body = curl(u100, "/rest/user/self/recs?size=10")
check(b'\\"adr\\":\\"127.0.0.1\\"' in body, "no access log entry: %r" % body)
status, h, body = curl(u100, "/rest/user/self/recs?id=2", headers=["Range: bytes=0-"])
check(status == 200 and len(body) == 44 + 32000, "the GSM recording on a range request: %d %d" % (status, len(body)))

status, h, body = curl(adma, "/rest/domain/a.test/recs?id=1", method="DELETE")
check(body == b"1", "the administrator's delete: %r" % body)
check(not os.path.exists(os.path.join(d, "recordings/r1.wav")), "the recording file is still there")
check(os.path.exists(os.path.join(d, "recordings/b1.wav")), "b.test's file is gone")
PY
[ $? -eq 0 ] || fail "the REST message checks failed; log: $(tail -n 30 "$log.2")"
has_line -F "Call recording deletion" <"$log.2" || fail "no deletion report in the log"
stop_daemon "$DAEMON_PID"
echo "ok"
