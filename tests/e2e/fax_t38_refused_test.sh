#!/usr/bin/env bash
# A G.711 fax machine that will not switch to T.38 still delivers its fax,
# every setting at its default (t38_switch "2", T.38 on). 150's mailbox takes
# faxes and mails them to its owner (aiosmtpd). sipp as 100 (127.0.98.2)
# calls 150 in PCMU with the RTP port of the fax peer (tests/fax/
# spandsp_fax_peer.c in its audio mode: spandsp's audio fax terminal on a
# socket it bound first), which sends its calling tone; the mailbox hears it
# and re-INVITEs to T.38. In the first call sipp refuses the re-INVITE with
# 488, in the second it never answers it (the transaction ends with the
# daemon's own 408): both times the daemon logs the refusal and receives the
# fax in the call's audio with its own modem. The peer sends a 2-page TIFF
# (python3-pil, Group 3); spandsp must end without error, and each of the
# owner's mails carries a PDF that passes qpdf --check, has 2 pages in
# pdfinfo and whose images (pdfimages) are the sent bitmaps exactly. The
# daemon stops cleanly on SIGTERM.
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

first_start_on_free_ports "log_event_media=7" "log_event_app=5" "log_event_email=5" "min_file_sys=1"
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

"$E2E_PYTHON" - "$dir" <<'PY' || fail "the pages were not drawn"
import random, sys
from PIL import Image, ImageDraw
out = sys.argv[1]
pages = []
for p in range(2):
    random.seed(p + 11)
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

# refused_scenario NAME HOW PORT: the caller's scenario: INVITE with digest in
# PCMU to the peer's PORT, the answer; our T.38 re-INVITE is refused with 488
# (HOW "refuse") or never answered (HOW "silent": its repetitions are only
# taken in); then it is held until the release's INFO and hangs up.
refused_scenario() {
    local name=$1 how=$2 port=$3
    local audio
    audio=$(printf 'v=0\no=user1 53655765 2353687637 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio %s RTP/AVP 0\na=rtpmap:0 PCMU/8000' "$port")
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        SIPP_SDP=$audio sipp_answered_invite pbx.test to
        sipp_ack_answer 2
        # The mailbox's switch to T.38 after the calling tone.
        echo '<recv request="INVITE" timeout="40000"/>'
        if [ "$how" = refuse ]; then
            printf '<send><![CDATA[\nSIP/2.0 488 Not Acceptable Here\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv request="ACK"/>'
        fi
        echo '<recv request="INFO" timeout="150000"/>'
        echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
        printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
        echo '<recv response="200"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
}

# check_pdf MAIL NAME: the mail's PDF passes qpdf --check, has the two pages
# and holds them exactly (pdfimages).
check_pdf() {
    local pdf=$dir/$2.pdf pages
    rm -f "$dir"/image-*.pbm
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
    pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
    [ "$pages" = 2 ] || fail "pdfinfo shows $pages pages in $2"
    pdfimages "$pdf" "$dir/image" || fail "pdfimages failed on $2"
    "$E2E_PYTHON" - "$dir" <<'PY' || fail "the received pages of $2 differ from the sent ones"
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
}

# refused_call NAME HOW MAIL CODE: the peer sends pages.tif in a call of
# refused_scenario HOW; the daemon names the refusal with CODE, and the
# owner's MAILth mail carries the pages as a PDF.
refused_call() {
    local name=$1 how=$2 mail=$3 code=$4 peer port n
    "$dir/spandsp_fax_peer" send 127.0.0.1 "$dir/$name.port" "$dir/pages.tif" audio >"$dir/$name.peer" 2>&1 &
    peer=$!
    E2E_PIDS+=("$peer")
    port=$(port_written "$dir/$name.port" "$peer")
    refused_scenario "$name" "$how" "$port"
    printf 'SEQUENTIAL\n100;\n' >"$dir/$name.csv"
    (cd "$dir" && timeout 200 sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" -au 100 -ap pw100secret -s 150 -m 1 \
        -aa -i 127.0.98.2 -timeout 180 -timeout_error -cid_str "$name-%u@%s" -trace_msg -message_file "$dir/$name.msg" \
        "127.0.0.1:$udp" >"$dir/$name.out" 2>&1) &
    HOLD_PID=$!
    E2E_PIDS+=("$HOLD_PID")
    peer_done() { ! kill -0 "$peer" 2>/dev/null; }
    eventually 150 peer_done || fail "the fax peer of $name did not end: $(tail -n 5 "$dir/$name.peer") $(tail -n 40 "$log")"
    wait "$peer" ||
        fail "spandsp ended $name with an error: $(cat "$dir/$name.peer") $(grep -a -i -e fax -e t38 -e refused "$log" | tail -n 30)"
    has_line -F "T38 refused with $code, receiving the FAX in the audio stream" "$log" ||
        fail "$name: no refusal with $code in the log: $(grep -a -i -e t38 -e refused "$log" | tail -n 20)"
    n=$(mail_to mx owner@mx.test "" 60)
    while [ "$n" != "$mail" ]; do
        eventually 60 test -s "$dir/mx/$mail.json" || fail "no mail $mail for $name: $(tail -n 30 "$log")"
        n=$mail
    done
    check_pdf "$dir/mx/$mail.eml" "$name"
    sipp_release "$name" "$HOLD_PID"
}

refused_call refuse refuse 1 488
refused_call silent silent 2 408
has_line -F "Switch to data mode" "$log" || fail "the modem did not receive the pages: $(grep -i fax "$log" | tail -n 20)"

stop_daemon "$DAEMON_PID"
echo "fax after a refused T.38 switch: ok"
