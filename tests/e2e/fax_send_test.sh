#!/usr/bin/env bash
# A fax sent over REST: 100 posts two page bitmaps for 160. 160 (sipp,
# registered) answers in PCMU with the answer tone (CED); quilmd plays the calling tone and then
# re-INVITEs to T.38, which sipp answers with the UDPTL port of the fax peer
# (tests/fax/spandsp_fax_peer.c receiving, spandsp's T.38 terminal on a socket
# it bound first). With t38_newport "true" the re-INVITE names a T.38 port of
# its own, not the call's audio port. spandsp must end without error and its TIFF must hold the
# posted pages exactly; 100's receipt mail (aiosmtpd) carries "fax.pdf", which
# passes qpdf --check and has the 2 pages. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"
sipp_plays_audio

for tool in qpdf:qpdf pdfinfo:poppler-utils cc:gcc; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "${tool%%:*} is missing: install the Debian package ${tool#*:} (scripts/setup.sh installs it)"
done
"$E2E_PYTHON" -c 'import PIL' 2>/dev/null ||
    fail "PIL is missing: install the Debian package python3-pil (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_media=7" "log_event_app=5" "log_event_email=5" "min_file_sys=0"
cc -O1 -o "$dir/spandsp_fax_peer" "$E2E_HERE/../fax/spandsp_fax_peer.c" -I/usr/include/x86_64-linux-gnu \
    -lspandsp -ltiff 2>"$dir/peer_build.log" ||
    fail "the fax peer does not build (install the Debian packages libspandsp-dev and libtiff-dev): $(cat "$dir/peer_build.log")"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "t38_newport=true"
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
tenant_rows 160
tenant_extension 100 "<web_pass>Web100-Secret9x</web_pass><email_address>sender@mx.test</email_address>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

"$dir/spandsp_fax_peer" receive 127.0.0.1 "$dir/peer.port" "$dir/received.tif" >"$dir/peer.out" 2>&1 &
peer=$!
E2E_PIDS+=("$peer")
port=$(port_written "$dir/peer.port" "$peer")

"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/ced.pcap" 2100 2.5 || fail "no capture of the answer tone"
sipp_register 160 pw160secret 127.0.0.3
image=$(printf 'v=0\no=user1 53655765 2353687639 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=image %s udptl t38\na=T38FaxVersion:0\na=T38MaxBitRate:14400\na=T38FaxRateManagement:transferredTCF\na=T38FaxUdpEC:t38UDPRedundancy' "$port")
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="fax receiver">'
    echo '<recv request="INVITE"/>'
    printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
    echo '<label id="answer"/>'
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<recv request="INVITE" optional="true" next="answer"/>'
    echo '<recv request="ACK"/>'
    # A fax machine answers with its tone (CED): the prompt of an answered
    # call waits for the far end's media.
    echo "<nop><action><exec play_pcap_audio=\"$dir/ced.pcap\"/></action></nop>"
    # The T.38 re-INVITE after the calling tone.
    echo '<recv request="INVITE" timeout="30000"/>'
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$image"
    echo '<recv request="ACK"/>'
    echo '<recv request="BYE" timeout="150000"/>'
    echo "$OK_TO_LAST"
    echo "</scenario>"
} >"$dir/receiver.xml"
sipp_device receiver 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" >"$dir/client.txt" 2>&1 <<'PY' || fail "the REST fax request failed: $(cat "$dir/client.txt")"
import base64, json, random, sys
from PIL import Image, ImageDraw
import signin_client
from signin_client import check, sign_in
port, d = int(sys.argv[1]), sys.argv[2]
signin_client.serve(port, "pbx.test")
pages = []
for p in range(2):
    random.seed(p + 21)
    img = Image.new("1", (1728, 100), 1)
    draw = ImageDraw.Draw(img)
    for top in range(10, 80, 28):
        x = 60
        while x < 1660:
            w = random.randint(6, 18)
            if random.random() < 0.8:
                draw.rectangle([x, top + random.randint(0, 4), x + w, top + 16], fill=0)
            x += w + random.randint(4, 14)
    img.save("%s/page%d.png" % (d, p))
    # A set bit is black.
    pages.append(base64.b64encode(bytes(b ^ 0xFF for b in img.tobytes())).decode())
u100 = sign_in("100@pbx.test", "Web100-Secret9x")
r, body = signin_client.request("POST", "/rest/user/self/fax", json.dumps({"to": "160", "pages": pages}),
                                {"Cookie": u100, "Content-Type": "application/json"})
check(r.status == 200 and json.loads(body).get("callid"), "fax post: %d %r" % (r.status, body))
PY

peer_done() { ! kill -0 "$peer" 2>/dev/null; }
eventually 120 peer_done || fail "the fax peer did not end: $(tail -n 5 "$dir/peer.out") $(tail -n 40 "$log")"
wait "$peer" || fail "spandsp ended the fax with an error: $(cat "$dir/peer.out") $(grep -i -e fax -e t38 -e prompt "$log" | tail -n 40)"
# The answer's audio port and the re-INVITE's image port, as quilmd sent them.
audio_port=$(tr -d '\r' <"$dir/receiver.msg" | sed -n 's/^m=audio \([0-9]*\) .*/\1/p' | sed -n 1p)
image_port=$(tr -d '\r' <"$dir/receiver.msg" | sed -n 's/^m=image \([0-9]*\) udptl.*/\1/p' | { grep -v "^$port\$" || true; } | sed -n 1p)
[ -n "$audio_port" ] && [ -n "$image_port" ] && [ "$audio_port" != "$image_port" ] ||
    fail "the T.38 re-INVITE did not name a new port (audio $audio_port, image $image_port): $(tail -n 60 "$dir/receiver.msg")"
"$E2E_PYTHON" - "$dir" <<'PY' || fail "spandsp's TIFF differs from the posted pages"
import sys
from PIL import Image, ImageSequence
d = sys.argv[1]
got = [f.copy().convert("1") for f in ImageSequence.Iterator(Image.open(d + "/received.tif"))]
assert len(got) == 2, len(got)
for p, page in enumerate(got):
    sent = Image.open("%s/page%d.png" % (d, p)).convert("1")
    assert page.size == sent.size and page.tobytes() == sent.tobytes(), "page %d differs" % (p + 1)
PY
eventually 60 test -s "$dir/mx/1.json" || fail "no receipt mail: $(grep -i -e fax -e mail "$log" | tail -n 30)"
pdf=$dir/fax.pdf
"$E2E_PYTHON" - "$dir/mx/1.eml" "$pdf" <<'PY' || fail "the receipt has no fax.pdf: $(head -c 3000 "$dir/mx/1.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in m.walk():
    if part.get_filename() == "fax.pdf":
        open(sys.argv[2], "wb").write(part.get_payload(decode=True))
        sys.exit(0)
sys.exit(1)
PY
qpdf --check "$pdf" >"$dir/qpdf.log" 2>&1 || fail "qpdf --check: $(cat "$dir/qpdf.log")"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 2 ] || fail "pdfinfo shows $pages pages in the receipt"

stop_daemon "$DAEMON_PID"
sipp_done "the fax receiver" "$device" receiver
echo "fax sent over REST: ok"
