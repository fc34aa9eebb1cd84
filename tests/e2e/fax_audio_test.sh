#!/usr/bin/env bash
# A fax to a fax mailbox in the audio of a PCMU call, with T.38 switched off
# (t38_enabled "false"). 150's mailbox takes faxes and mails them to its owner
# (aiosmtpd). sipp as 100 calls 150 with the RTP port of the fax peer
# (tests/fax/spandsp_fax_peer.c in its audio mode: spandsp's audio fax
# terminal on a socket it bound first); the mailbox hears the peer's calling
# tone and receives the fax with its own modem (V.21 frames both ways, V.29
# pages). The peer sends a 2-page TIFF (python3-pil, Group 3); spandsp must
# end without error, and the owner's mail carries a PDF that passes qpdf
# --check, has 2 pages in pdfinfo and whose images (pdfimages) are the sent
# bitmaps exactly. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

for tool in qpdf:qpdf pdfinfo:poppler-utils pdfimages:poppler-utils cc:gcc; do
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
    "email_from=PBX <pbx@pbx.test>" "t38_enabled=false"
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
tenant_rows 100 150
tenant_extension 150 "<mb_enable>fax</mb_enable><email_address>owner@mx.test</email_address><email_vmail>attach</email_vmail>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
mkdir -p "$dir/recordings"
start_test_daemon

"$E2E_PYTHON" - "$dir" <<'PY' || fail "the pages were not drawn"
import random, sys
from PIL import Image, ImageDraw
out = sys.argv[1]
pages = []
for p in range(2):
    random.seed(p + 7)
    img = Image.new("1", (1728, 120), 1)
    draw = ImageDraw.Draw(img)
    for top in range(10, 100, 28):
        x = 60
        while x < 1660:
            w = random.randint(6, 18)
            if random.random() < 0.8:
                draw.rectangle([x, top + random.randint(0, 4), x + w, top + 16], fill=0)
            x += w + random.randint(4, 14)
    img.save("%s/page%d.png" % (out, p))
    pages.append(img)
pages[0].save(out + "/pages.tif", compression="group3", dpi=(204, 98), save_all=True, append_images=pages[1:])
PY

"$dir/spandsp_fax_peer" send 127.0.0.1 "$dir/peer.port" "$dir/pages.tif" audio >"$dir/peer.out" 2>&1 &
peer=$!
E2E_PIDS+=("$peer")
port=$(port_written "$dir/peer.port" "$peer")
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="fax over audio">'
    echo '<send retrans="500"><![CDATA['
    SIPP_SDP=$(printf 'v=0\no=user1 53655765 2353687637 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio %s RTP/AVP 0\na=rtpmap:0 PCMU/8000' "$port") \
        sipp_invite pbx.test 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
    echo '<recv response="401" auth="true"/>'
    echo '<label id="challenged"/>'
    sipp_ack_refusal pbx.test 1
    echo '<send retrans="500"><![CDATA['
    SIPP_SDP=$(printf 'v=0\no=user1 53655765 2353687638 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio %s RTP/AVP 0\na=rtpmap:0 PCMU/8000' "$port") \
        sipp_invite pbx.test 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="INFO" timeout="150000"/>'
    echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
    printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv response="200"/>'
    echo '</scenario>'
} >"$dir/audio.xml"
printf 'SEQUENTIAL\n100;\n' >"$dir/audio.csv"
(cd "$dir" && timeout 200 sipp -sf "$dir/audio.xml" -inf "$dir/audio.csv" -au 100 -ap pw100secret -s 150 -m 1 -aa \
    -i 127.0.0.2 -timeout 180 -timeout_error -cid_str "audio-%u@%s" -trace_msg -message_file "$dir/audio.msg" \
    "127.0.0.1:$udp" >"$dir/audio.out" 2>&1) &
hold=$!
E2E_PIDS+=("$hold")
peer_done() { ! kill -0 "$peer" 2>/dev/null; }
eventually 120 peer_done || fail "the fax peer did not end: $(tail -n 5 "$dir/peer.out") $(tail -n 40 "$log")"
wait "$peer" || fail "spandsp ended the fax with an error: $(cat "$dir/peer.out") $(grep -i -e fax -e v21 -e v29 "$log" | tail -n 40)"
eventually 60 test -s "$dir/mx/1.json" || fail "no fax mail: $(tail -n 30 "$log")"
sipp_release audio "$hold"

pdf=$dir/fax.pdf
"$E2E_PYTHON" - "$dir/mx/1.eml" "$pdf" <<'PY' || fail "the fax mail has no PDF: $(head -c 3000 "$dir/mx/1.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in m.walk():
    if part.get_content_type() == "application/pdf":
        open(sys.argv[2], "wb").write(part.get_payload(decode=True))
        sys.exit(0)
sys.exit(1)
PY
qpdf --check "$pdf" >"$dir/qpdf.log" 2>&1 || fail "qpdf --check: $(cat "$dir/qpdf.log")"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 2 ] || fail "pdfinfo shows $pages pages"
pdfimages "$pdf" "$dir/image" || fail "pdfimages failed"
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the received pages differ from the sent ones"
import glob, sys
from PIL import Image
out = sys.argv[1]
images = sorted(glob.glob(out + "/image-*.pbm"))
assert len(images) == 2, images
for p, name in enumerate(images):
    sent = Image.open("%s/page%d.png" % (out, p)).convert("1")
    stored = Image.open(name).convert("1")
    assert stored.size == sent.size and stored.tobytes() == sent.tobytes(), "page %d differs" % (p + 1)
PY
has_line -F "Switch to data mode" "$log" || fail "the modem did not receive the pages: $(grep -i fax "$log" | tail -n 20)"

stop_daemon "$DAEMON_PID"
echo "fax over audio: ok"
