#!/usr/bin/env bash
# Audio and records over REST with curl, sox, capinfos and xmllint. The
# tenants a.test and b.test, their administrators and extension 100 of
# a.test are made over REST. The administrator of a.test makes an audio file
# row and uploads sox's 8 kHz mono PCM, mu-law and GSM 6.10 forms of a tone:
# each download decodes to the tone again (PCM to the very samples, and a
# Range request answers 206 with the bytes asked); 16 kHz and stereo uploads answer
# "false" and leave the stored file alone. A music-on-hold source of a.test
# may not name b.test's recordings. Two call records carry a capture, one of
# each tenant: the capture of a.test's own downloads whole (capinfos counts
# its packets), b.test's answers 404. The system administrator posts a CSTA
# GetLogicalDeviceInformation for 100 twice (xmllint reads the answer), a
# body too long for a frame gets 413. Paging group 400 plays an uploaded
# 1000 Hz message to its member, baresip as 100 (127.0.0.2, auto answer),
# whose recording holds the tone. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

for peer in curl:curl sox:sox capinfos:tshark xmllint:libxml2-utils baresip:baresip; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done

first_start_on_free_ports
root_signin_rows
# One capture of 20 UDP packets in the libpcap format, for a record of each
# of the first two tenants the test makes.
mkdir -p "$dir/pcap/20240101"
"$E2E_PYTHON" - "$dir/pcap/20240101/1200-0001.pcap" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n in range(20):
        payload = b"rtp-%02d" % n + bytes(160)
        udp = struct.pack("!HHHH", 40000, 40002, 8 + len(payload), 0) + payload
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n, 0, 64, 17, 0,
                         bytes([127, 0, 0, 2]), bytes([127, 0, 0, 1])) + udp
        frame = bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00" + ip
        f.write(struct.pack("<IIII", 1704110400 + n, 0, len(frame), len(frame)) + frame)
PY
for n in 1 2; do
    row "cdr/$n.xml" "<i>capture-$n</i><d>$n</d><f>&lt;sip:100@a.test&gt;</f><t>&lt;sip:101@a.test&gt;</t><p>pcap/20240101/1200-0001.pcap</p><t0>1704110400.000000</t0>"
done
printf 3 >"$dir/cdr/index.txt"
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

tone=$dir/tone.wav
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$tone" synth 1 sine 440 gain -6
sox "$tone" -e u-law "$dir/ulaw.wav"
sox "$tone" -e gsm-full-rate "$dir/gsm.wav"
sox -n -r 16000 -c 1 -b 16 "$dir/wide.wav" synth 1 sine 440
sox -n -r 8000 -c 2 -b 16 "$dir/stereo.wav" synth 1 sine 440

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY'
import hashlib, json, re, subprocess, sys
from signin_client import check, ok, serve, sign_in, two_tenants
port, d = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
base = "http://127.0.0.1:%d" % port
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
open(d + "/adma.txt", "w").write(adma)
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "100", "password": "Sip100-Secret9x", "web_pass": "Web100-Secret9x"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "hoots", "account": "400"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/400", {"ext": "100", "playback": "false"}, "{}")

def curl(cookie, path, method="GET", data=None, extra=()):
    args = ["curl", "-s", "-S", "-X", method, "-D", d + "/head.txt", "-o", d + "/body.bin", "--max-time", "20",
            "-H", "Cookie: " + cookie, *extra, base + path]
    if data is not None:
        args += ["--data-binary", "@" + data, "-H", "Content-Type: application/octet-stream"]
    subprocess.run(args, check=True)
    head = open(d + "/head.txt", "rb").read().decode()
    return int(head.split()[1]), head, open(d + "/body.bin", "rb").read()

def samples(path):
    return subprocess.run(["sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"],
                          check=True, capture_output=True).stdout

def frequency(path):
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    m = re.search(r"Rough\s+frequency:\s+(\d+)", stat)
    return int(m.group(1)) if m else 0

row = ok(adma, "POST", "/rest/domain/a.test/audio", {"type": "wav", "string": "Tone"})
wave = "/rest/domain/a.test/wave/audio/" + row
for name in ("tone", "ulaw", "gsm"):
    status, _, answer = curl(adma, wave, "POST", "%s/%s.wav" % (d, name))
    check((status, answer) == (200, b"true"), "%s upload: %d %r" % (name, status, answer))
    status, head, body = curl(adma, wave)
    check(status == 200 and "audio/wav" in head, "%s download: %d %s" % (name, status, head))
    open(d + "/down.wav", "wb").write(body)
    if name == "tone":
        check(samples(d + "/down.wav") == samples(d + "/tone.wav"), "the PCM download has other samples")
        status, head, part = curl(adma, wave, extra=("-r", "0-99"))
        check(status == 206 and part == open(d + "/tone.wav", "rb").read()[:100],
              "range: %d %s %d bytes" % (status, head, len(part)))
    f = frequency(d + "/down.wav")
    check(396 <= f <= 484, "%s download is %d Hz, not the 440 Hz tone" % (name, f))
stored = open(d + "/gsm.wav", "rb").read()
for name in ("wide", "stereo"):
    status, _, answer = curl(adma, wave, "POST", "%s/%s.wav" % (d, name))
    check((status, answer) == (200, b"false"), "%s upload: %d %r" % (name, status, answer))
check(open(d + "/audio_upload/audio-%s.wav" % row, "rb").read() == stored, "a refused upload replaced the file")
listed = json.loads(ok(adma, "GET", "/rest/domain/a.test/audio"))
check(listed[row]["file"] == "audio_upload/audio-%s.wav" % row, "audio list: %r" % listed)

status, _, body = curl(adma, "/rest/domain/a.test/moh", "POST", None,
                       ("--data", '{"name":"Theirs","type":"file","file":"recordings/name41.wav"}'))
check(status == 400, "a source naming another file: %d %r" % (status, body))

status, head, body = curl(adma, "/rest/domain/a.test/pcap?id=1")
check(status == 200 and "application/vnd.tcpdump.pcap" in head, "own capture: %d %s" % (status, head))
open(d + "/down.pcap", "wb").write(body)
info = subprocess.run(["capinfos", "-c", d + "/down.pcap"], capture_output=True, text=True).stdout
check(re.search(r"Number of packets:\s+20\b", info) is not None, "capinfos: %s" % info)
status, _, _ = curl(adma, "/rest/domain/a.test/pcap?id=2")
check(status == 404, "another tenant's capture: %d" % status)
status, _, body = curl(root, "/rest/system/pcap?id=2")
check(status == 200 and len(body) == len(open(d + "/pcap/20240101/1200-0001.pcap", "rb").read()),
      "system capture: %d" % status)

request = ('<?xml version="1.0" encoding="UTF-8"?><GetLogicalDeviceInformation '
           'xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed4"><device>100</device>'
           '</GetLogicalDeviceInformation>')
open(d + "/csta.xml", "w").write(request)
for _ in range(2):
    status, head, body = curl(root, "/rest/system/csta?domain=a.test", "POST", d + "/csta.xml")
    check(status == 200 and "application/xml" in head, "CSTA post: %d %s" % (status, head))
    open(d + "/answer.xml", "wb").write(body)
    lint = subprocess.run(["xmllint", "--xpath", "local-name(/*)", d + "/answer.xml"], capture_output=True, text=True)
    check(lint.returncode == 0 and lint.stdout.strip() == "GetLogicalDeviceInformationResponse",
          "xmllint: %s %s %r" % (lint.stdout, lint.stderr, body[:200]))
open(d + "/big.xml", "w").write("<x>" + "a" * 70000 + "</x>")
status, _, _ = curl(root, "/rest/system/csta", "POST", d + "/big.xml")
check(status == 413, "a body too long for a frame: %d" % status)
status, _, _ = curl(adma, "/rest/system/csta?domain=a.test", "POST", d + "/csta.xml")
check(status == 403, "a tenant administrator's CSTA post: %d" % status)
PY
[ $? -eq 0 ] || fail "the audio and record requests failed"

# The page of an uploaded message reaches the member phone, which answers by
# itself and records what it hears.
baresip_tone "$dir/500.wav" 500
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=Sip100-Secret9x baresip_phone 100 127.0.0.2 "$dir/500.wav" auto
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$dir/page.wav" synth 1 sine 1000 gain -6
closed=$(baresip_count 100 CALL_CLOSED)
page=$(curl -s -S --max-time 20 -H "Cookie: $(cat "$dir/adma.txt")" -H "Content-Type: audio/wav" \
    --data-binary "@$dir/page.wav" "http://127.0.0.1:$http/rest/page/400@a.test/playback")
[ "$page" = true ] || fail "the page of an uploaded message: $page"
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 100 CALL_CLOSED 30 "$closed"
baresip_recording heard 100 newest
# The phone completes the recording's header a moment after the call ends.
for ((i = 0; i < 50; i++)); do
    tones=$("$E2E_PYTHON" "$E2E_HERE/../media/rtp_tones.py" analyze "$heard" 2>&1) && break
    nap 0.1
done
"$E2E_PYTHON" - "$tones" <<'PY' || fail "the phone did not hear the uploaded message: $tones"
import sys
v = dict(line.split("=") for line in sys.argv[1].split())
sys.exit(0 if float(v["ch0_1000"]) > 500 and float(v["ch0_1000"]) > 4 * float(v["ch0_1500"]) else 1)
PY
baresip_stop 100

stop_daemon "$DAEMON_PID"
echo "audio and records over REST: ok"
