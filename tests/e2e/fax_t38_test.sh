#!/usr/bin/env bash
# A fax to a fax mailbox over T.38. 150's mailbox takes faxes and mails them
# to its owner (aiosmtpd). sipp as 100 calls 150; the mailbox answers, hears
# the calling tone (CNG, 1100 Hz) and quilmd sends its T.38 re-INVITE, which sipp
# answers with the UDPTL port of the fax peer (tests/fax/spandsp_fax_peer.c,
# spandsp's T.38 terminal on a socket it bound first). The peer sends a
# 2-page TIFF (python3-pil, Group 3); spandsp must end without error, and
# the owner's mail carries a PDF that passes qpdf --check, has 2 pages in
# pdfinfo and renders with pdftoppm (144 dpi, mono) to the sent bitmaps with
# their rows doubled in at least 99.5 % of the pixels (pdfimages: the
# stored images are the sent bitmaps exactly). A second call offers T.38
# itself in a re-INVITE (our answer first, our own re-INVITE after its
# ACK) and the peer sends with error correction. The daemon stops cleanly
# on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"
sipp_plays_audio

for tool in qpdf:qpdf pdfinfo:poppler-utils pdftoppm:poppler-utils cc:gcc; do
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

"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/cng.pcap" 1100 1.5 || fail "no capture of the calling tone"
IMAGE_LINES=$'a=T38FaxVersion:0\na=T38MaxBitRate:14400\na=T38FaxRateManagement:transferredTCF\na=T38FaxUdpEC:t38UDPRedundancy'

# image_sdp PORT VERSION: SDP naming the fax peer's UDPTL port.
image_sdp() {
    printf 'v=0\no=user1 53655765 %s IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=image %s udptl t38\n%s\n' "$2" "$1" "$IMAGE_LINES"
}

# fax_scenario NAME HOW PORT: the caller's scenario. INVITE with digest, the
# answer; with HOW "ours" it plays the calling tone and answers our T.38
# re-INVITE with the peer's port; with HOW "theirs" it offers T.38 itself in
# a re-INVITE and then answers ours the same way. Then it is held until the
# release's INFO and hangs up.
fax_scenario() {
    local name=$1 how=$2 port=$3
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        sipp_answered_invite pbx.test to
        sipp_ack_answer 2
        if [ "$how" = ours ]; then
            # A fax machine's calling tone tells the mailbox that a fax comes.
            echo "<nop><action><exec play_pcap_audio=\"$dir/cng.pcap\"/></action></nop>"
        else
            echo '<pause milliseconds="500"/>'
            printf '<send retrans="500"><![CDATA[\nINVITE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 INVITE\nContact: <sip:[field0]@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s]]></send>\n' "$(image_sdp "$port" 2353687638)"
            echo '<recv response="100" optional="true"/>'
            echo '<recv response="200"/>'
            printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
        fi
        # Our own re-INVITE; with the caller's offer it waits for the ACK.
        echo '<recv request="INVITE" timeout="40000"/>'
        printf '<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:[field0]@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s]]></send>\n' "$(image_sdp "$port" 2353687639)"
        echo '<recv request="ACK"/>'
        echo '<recv request="INFO" timeout="150000"/>'
        echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
        printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 4 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
        echo '<recv response="200"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
}

# fax_call NAME HOW MAIL [ecm]: the peer sends pages.tif in a call of
# fax_scenario HOW; the owner's MAILth mail must carry the pages as a PDF.
fax_call() {
    local name=$1 how=$2 mail=$3 mode=${4:-}
    "$dir/spandsp_fax_peer" send 127.0.0.1 "$dir/$name.port" "$dir/pages.tif" $mode >"$dir/$name.peer" 2>&1 &
    local peer=$!
    E2E_PIDS+=("$peer")
    local port
    port=$(port_written "$dir/$name.port" "$peer")
    fax_scenario "$name" "$how" "$port"
    printf 'SEQUENTIAL\n100;\n' >"$dir/$name.csv"
    # The call lasts as long as the fax: sipp's own time-out is longer than
    # sipp_caller's.
    (cd "$dir" && timeout 200 sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" -au 100 -ap pw100secret -s 150 -m 1 \
        -aa -i 127.0.0.2 -timeout 180 -timeout_error -cid_str "$name-%u@%s" -trace_msg -message_file "$dir/$name.msg" \
        "127.0.0.1:$udp" >"$dir/$name.out" 2>&1) &
    HOLD_PID=$!
    E2E_PIDS+=("$HOLD_PID")
    peer_done() { ! kill -0 "$peer" 2>/dev/null; }
    eventually 120 peer_done || fail "the fax peer of $name did not end: $(tail -n 5 "$dir/$name.peer") $(tail -n 40 "$log")"
    wait "$peer" ||
        fail "spandsp ended $name with an error: $(cat "$dir/$name.peer") $(tail -n 60 "$dir/$name.msg") $(tail -n 20 "$dir/$name.out")"
    local n
    n=$(mail_to mx owner@mx.test "" 60)
    while [ "$n" != "$mail" ]; do
        eventually 60 test -s "$dir/mx/$mail.json" || fail "no mail $mail for $name: $(tail -n 30 "$log")"
        n=$mail
    done
    check_pdf "$dir/mx/$mail.eml" "$name"
    sipp_release "$name" "$HOLD_PID"
}

# check_pdf MAIL NAME: the mail's PDF passes qpdf --check, has the two pages,
# holds them exactly (pdfimages) and renders them (pdftoppm).
check_pdf() {
    local pdf=$dir/$2.pdf
    rm -f "$dir"/render-*.pbm "$dir"/image-*.pbm
    "$E2E_PYTHON" - "$1" "$pdf" <<'PY' || fail "the fax mail of $2 has no PDF: $(head -c 3000 "$1")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for part in m.walk():
    if part.get_content_type() == "application/pdf":
        open(sys.argv[2], "wb").write(part.get_payload(decode=True))
        sys.exit(0)
sys.exit(1)
PY
    qpdf --check "$pdf" >"$dir/qpdf.log" 2>&1 || fail "qpdf --check of $2: $(cat "$dir/qpdf.log")"
    local pages
    pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
    [ "$pages" = 2 ] || fail "pdfinfo shows $pages pages in $2"
    pdftoppm -r 144 -mono "$pdf" "$dir/render" || fail "pdftoppm failed on $2"
    pdfimages "$pdf" "$dir/image" || fail "pdfimages failed on $2"
    "$E2E_PYTHON" - "$dir" <<'PY' || fail "the rendered pages of $2 differ from the sent ones"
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
}

fax_call ours ours 1
fax_call theirs theirs 2 ecm
has_line -F "T38 offer triggers FAX" "$log" || fail "the caller's T.38 offer did not start the fax: $(tail -n 30 "$log")"
has_line -F "FAX ECM" "$log" || fail "the second fax did not use error correction: $(grep -i fax "$log" | tail -n 20)"

stop_daemon "$DAEMON_PID"
echo "fax over T.38: ok"
