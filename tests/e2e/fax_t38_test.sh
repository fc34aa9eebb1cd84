#!/usr/bin/env bash
# A fax to a fax mailbox over T.38. 150's mailbox takes faxes and mails them
# to its owner (aiosmtpd). sipp as 100 calls 150; the mailbox answers, hears
# the calling tone (CNG, 1100 Hz) and quilmd sends its T.38 re-INVITE, which sipp
# answers with the UDPTL port of the fax peer (tests/fax/spandsp_fax_peer.c,
# spandsp's T.38 terminal on a socket it bound first). The peer sends a
# 2-page TIFF (python3-pil, Group 3); spandsp must end without error, and
# the owner's mail carries a PDF that passes qpdf --check, has 2 pages in
# pdfinfo and renders with pdftoppm (144 dpi, mono) to the sent bitmaps with
# their rows doubled in at least 99.5 % of the pixels. The daemon stops
# cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

for tool in qpdf:qpdf pdfinfo:poppler-utils pdftoppm:poppler-utils cc:gcc; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "${tool%%:*} is missing: install the Debian package ${tool#*:} (scripts/setup.sh installs it)"
done
"$E2E_PYTHON" -c 'import PIL' 2>/dev/null ||
    fail "PIL is missing: install the Debian package python3-pil (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_media=6" "log_event_app=5" "log_event_email=5" "min_file_sys=1"
cc -O1 -o "$dir/spandsp_fax_peer" "$E2E_HERE/../fax/spandsp_fax_peer.c" -I/usr/include/x86_64-linux-gnu \
    -lspandsp -ltiff 2>"$dir/peer_build.log" ||
    fail "the fax peer does not build (install the Debian packages libspandsp-dev and libtiff-dev): $(cat "$dir/peer_build.log")"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>"
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
tenant_rows 100 150
tenant_extension 150 "<mb_enable>fax</mb_enable><email_address>owner@mx.test</email_address><email_vmail>attach</email_vmail>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
mkdir -p "$dir/recordings"
start_test_daemon

# Two text-like pages of 1728 x 200 at standard resolution: rows of glyph
# blocks with gaps, so that the rendering's smoothing touches only edges.
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the pages were not drawn"
import random, sys
from PIL import Image, ImageDraw
out = sys.argv[1]
pages = []
for p in range(2):
    random.seed(p + 1)
    img = Image.new("1", (1728, 200), 1)
    draw = ImageDraw.Draw(img)
    for top in range(12, 180, 28):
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

"$dir/spandsp_fax_peer" send 127.0.0.1 "$dir/peer.port" "$dir/pages.tif" >"$dir/peer.log" 2>&1 &
PEER_PID=$!
E2E_PIDS+=("$PEER_PID")
peer_port=$(port_written "$dir/peer.port" "$PEER_PID")

"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/cng.pcap" 1100 1.5 || fail "no capture of the calling tone"
# The caller: INVITE with digest, the answer, our T.38 re-INVITE answered
# with the peer's port, then held until the release's INFO, and a BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="fax">'
    echo '<send retrans="500"><![CDATA['
    sipp_invite pbx.test 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
    echo '<recv response="401" auth="true"/>'
    echo '<label id="challenged"/>'
    sipp_ack_refusal pbx.test 1
    echo '<send retrans="500"><![CDATA['
    sipp_invite pbx.test 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    # A fax machine's calling tone tells the mailbox that a fax comes.
    echo "<nop><action><exec play_pcap_audio=\"$dir/cng.pcap\"/></action></nop>"
    echo '<recv request="INVITE" timeout="40000"/>'
    printf '<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:[field0]@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\nv=0\no=user1 53655765 2353687638 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=image %s udptl t38\na=T38FaxVersion:0\na=T38MaxBitRate:14400\na=T38FaxRateManagement:transferredTCF\na=T38FaxUdpEC:t38UDPRedundancy\n]]></send>\n' "$peer_port"
    echo '<recv request="ACK"/>'
    echo '<recv request="INFO" timeout="150000"/>'
    echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
    printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv response="200"/>'
    echo '</scenario>'
} >"$dir/fax.xml"
# The call lasts as long as the fax: sipp's own time-out is longer than
# sipp_caller's.
printf 'SEQUENTIAL\n100;\n' >"$dir/fax.csv"
(cd "$dir" && timeout 200 sipp -sf "$dir/fax.xml" -inf "$dir/fax.csv" -au 100 -ap pw100secret -s 150 -m 1 -aa \
    -i 127.0.0.2 -timeout 180 -timeout_error -cid_str "fax-%u@%s" -trace_msg -message_file "$dir/fax.msg" \
    "127.0.0.1:$udp" >"$dir/fax.out" 2>&1) &
HOLD_PID=$!
E2E_PIDS+=("$HOLD_PID")

peer_done() { ! kill -0 "$PEER_PID" 2>/dev/null; }
eventually 120 peer_done || fail "the fax peer did not end: $(tail -n 5 "$dir/peer.log") $(tail -n 40 "$log")"
wait "$PEER_PID" ||
    fail "spandsp ended with an error: $(cat "$dir/peer.log") $(tail -n 60 "$dir/fax.msg") $(tail -n 20 "$dir/fax.out")"

n=$(mail_to mx owner@mx.test "" 60)
"$E2E_PYTHON" - "$dir/mx/$n.eml" "$dir/fax.pdf" <<'PY' || fail "the fax mail has no PDF: $(head -c 3000 "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in m.walk():
    if part.get_content_type() == "application/pdf":
        open(sys.argv[2], "wb").write(part.get_payload(decode=True))
        sys.exit(0)
sys.exit(1)
PY
qpdf --check "$dir/fax.pdf" >"$dir/qpdf.log" 2>&1 || fail "qpdf --check: $(cat "$dir/qpdf.log")"
pages=$(pdfinfo "$dir/fax.pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 2 ] || fail "pdfinfo shows $pages pages"
pdftoppm -r 144 -mono "$dir/fax.pdf" "$dir/render" || fail "pdftoppm failed"
pdfimages "$dir/fax.pdf" "$dir/image" || fail "pdfimages failed"
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the rendered pages differ from the sent ones"
import glob, sys
from PIL import Image
out = sys.argv[1]
rendered = sorted(glob.glob(out + "/render-*.pbm"))
assert len(rendered) == 2, rendered
images = sorted(glob.glob(out + "/image-*.pbm"))
assert len(images) == 2, images
for p, name in enumerate(rendered):
    sent = Image.open("%s/page%d.png" % (out, p)).convert("1")
    # The page's image itself, decoded by poppler: every pixel as sent.
    stored = Image.open(images[p]).convert("1")
    assert stored.size == sent.size and stored.tobytes() == sent.tobytes(), "page %d image differs" % (p + 1)
    got = Image.open(name).convert("1")
    assert got.size == (1728, 400), got.size
    # The renderer smooths the doubled rows: a pixel next to an edge of the
    # sent page may take either colour, any other must be as sent.
    a, b = sent.load(), got.load()
    def edge(x, y):
        c = a[x, y // 2]
        return any(a[min(max(x + dx, 0), 1727), min(max(y + dy, 0), 399) // 2] != c
                   for dx in (-1, 0, 1) for dy in (-1, 0, 1))
    same = sum(1 for y in range(400) for x in range(1728)
               if (a[x, y // 2] == 0) == (b[x, y] == 0) or edge(x, y))
    share = same / (1728 * 400)
    print("page %d: %.4f" % (p + 1, share))
    assert share >= 0.995, share
PY

sipp_release fax "$HOLD_PID"
stop_daemon "$DAEMON_PID"
echo "fax over T.38: ok"
