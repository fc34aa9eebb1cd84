#!/usr/bin/env bash
# A caller leaves a voicemail. 101 has a mailbox and no registration; each
# greeting prompt is a tone of its own (sox, 8 kHz): mb_you_have_reached and
# mb_this_is_the_mailbox_of at 500 Hz, mb_leave_msg_after_tone at 700 Hz, mb_beep at 1000 Hz. baresip as
# 100 (127.0.0.2) calls 101 with an 800 Hz microphone, hears the three tones
# in that order, talks 4 s after the beep and hangs up: the mailbox keeps a
# "vmail" row with duration 4 (more when a loaded machine brings the hang-up
# late), the leg's Call-ID and its file
# recordings/msgN.wav holding 800 Hz, and 101's vm_indicator becomes
# "1/0 (0/0)" with the line "MWI state 1/0 (0/0) on user ... changed".
# Then 100 calls with an 1100 Hz microphone (a fax machine's calling tone):
# the mailbox logs "Received FAX CNG tone" and makes a "fax" row whose file
# ends in ".pdf". Keys: "#" during the greeting skips to the beep, "*" ends
# the recording, then "9" keeps the message and "1" deletes it; "0" during
# the greeting rings the tenant's mailbox_escape 150 (baresip on 127.0.0.3),
# which answers. The first message is mailed with the default template to
# an aiosmtpd server (STARTTLS, AUTH): Subject "Voicemail from ... (4 s)"
# (the row's duration), an HTML body naming the caller, its call-history
# table labelled from the shipped dictionary, and the message's WAV attached
# byte for byte. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

# The machine running the tests may be fuller than the default reserve allows.
first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "min_file_sys=0"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"

TENANT_DOMAIN="<mailbox_escape>150</mailbox_escape>"
tenant_rows 100 150
tenant_extension 101 "<mb_pin>1234</mb_pin><email_address>vm@mx.test</email_address><email_vmail>attach</email_vmail>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file audio_en/mb_you_have_reached.wav 500 1
tone_file audio_en/mb_this_is_the_mailbox_of.wav 500 1
tone_file audio_en/mb_leave_msg_after_tone.wav 700 1
tone_file audio_moh/mb_beep.wav 1000 0.6
start_test_daemon

baresip_tone "$dir/talk.wav" 800
baresip_tone "$dir/cng.wav" 1100

# call_mailbox SECONDS: 100 calls 101, stays SECONDS and hangs up.
call_mailbox() {
    local established closed
    established=$(baresip_count 100 CALL_ESTABLISHED)
    closed=$(baresip_count 100 CALL_CLOSED)
    baresip_command 100 dial 101
    baresip_wait 100 CALL_ESTABLISHED 15 "$established"
    sleep "$1"
    baresip_command 100 hangup
    baresip_wait 100 CALL_CLOSED 15 "$closed"
}

# rows TABLE COLUMN...: the given cells of every row of the table, one line
# per row ("-" for an empty or missing cell), from XML or binary row files.
rows() {
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/$1" "${@:2}"
}

# The greeting lasts about 3 s (the number between the prompts is spoken);
# 4 s of talk follow the beep.
baresip_phone 100 127.0.0.2 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
eventually 30 has_line -F "Callback in 300s: stop" "$log" || fail "no recording started: $(tail -n 40 "$log")"
# The message lasts from the recording's start, before the test saw its
# line, to the hang-up, which a loaded machine may bring to the mailbox
# later than 4.2 s on: its length is 4 s or more, and no more than the
# seconds the test saw the call last, and a second for its own look.
recording_seen=$EPOCHREALTIME
sleep 4.2
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
longest=$("$E2E_PYTHON" -c 'import sys; print(int(float(sys.argv[2]) - float(sys.argv[1]) + 1))' "$recording_seen" "$EPOCHREALTIME")

vmail_row() { has_line -x vmail <<<"$(rows messages type)"; }
eventually 10 vmail_row || fail "no vmail row: $(rows messages type duration callid filename) $(tail -n 40 "$log")"
read -r duration callid name < <(rows messages type duration callid filename | awk '$1 == "vmail" {print $2, $3, $4}')
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -ge 4 ] && [ "$duration" -le "$((longest > 4 ? longest : 4))" ] ||
    fail "duration $duration, not 4 to $longest"
[ "$callid" != - ] || fail "no callid"
[[ "$name" =~ ^recordings/msg[0-9]+\.wav$ ]] || fail "file name $name"
eventually 10 test -s "$dir/$name" || fail "no message file $name"
sox "$dir/$name" -b 16 -e signed-integer -c 1 "$dir/message16.wav"
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$dir/message16.wav" 800 --absent 1100 >"$dir/message.check" ||
    fail "the message does not hold 800 Hz: $(cat "$dir/message.check")"
n=$(mail_to mx vm@mx.test "Voicemail from ")
"$E2E_PYTHON" - "$dir/mx/$n.eml" "$dir/$name" "$duration" <<'PY' || fail "the voicemail mail: $(head -c 3000 "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
seconds = sys.argv[3]
subject = str(m["Subject"])
assert subject.startswith("Voicemail from ") and "100" in subject and subject.endswith("(%s s)" % seconds), subject
body = m.get_body(("html",)).get_content()
assert "left a message of %s s" % seconds in body and "100" in body, body
for label in ("101 (Mailbox)</p>", "<li>Talk time: ", "<li>Language: en</li>"):
    assert label in body, (label, body)
wavs = [p for p in m.iter_attachments() if p.get_content_type() == "audio/wav"]
assert len(wavs) == 1, [p.get_content_type() for p in m.iter_attachments()]
assert wavs[0].get_content() == open(sys.argv[2], "rb").read(), "the attachment is not the message's file"
PY
has_line -F "MWI state 1/0 (0/0) on user 101@pbx.test changed" "$log" || fail "no MWI line: $(grep MWI "$log")"
indicator() { has_line -xF "1/0 (0/0)" <<<"$(rows extensions vm_indicator)"; }
eventually 10 indicator || fail "vm_indicator: $(rows extensions vm_indicator)"

baresip_recording heard 100 first
for ((i = 0; i < 50; i++)); do
    out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 500 700 1000 2>&1) && break
    sleep 0.1
done
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 500 700 1000 >/dev/null 2>&1 || fail "greeting tones: $out"

# recording_starts: how often the mailbox has started recording a message.
recording_starts() { grep -c "Callback in 300s: stop" "$log" || true; }
vmail_count() { rows messages type | grep -cx vmail || true; }
# keys_call SKIP KEY1 KEY2: 100 calls 101 (quiet after "#" SKIP), sends KEY1
# 2 s into the recording and KEY2 a second later; the mailbox ends the call.
keys_call() {
    local established closed started
    established=$(baresip_count 100 CALL_ESTABLISHED)
    closed=$(baresip_count 100 CALL_CLOSED)
    started=$(recording_starts)
    baresip_command 100 dial 101
    baresip_wait 100 CALL_ESTABLISHED 15 "$established"
    if [ "$1" = skip ]; then
        sleep 0.5
        baresip_command 100 sndcode "#"
    fi
    recording_started() { [ "$(recording_starts)" -gt "$started" ]; }
    eventually 30 recording_started || fail "no recording started: $(tail -n 40 "$log")"
    sleep 2
    baresip_command 100 sndcode "$2"
    sleep 1
    baresip_command 100 sndcode "$3"
    baresip_wait 100 CALL_CLOSED 20 "$closed"
}

# "#" during the greeting skips to the beep; "*" ends the recording and "9"
# keeps the message.
keys_call skip "*" 9
[ "$(vmail_count)" = 2 ] || fail "\"*\" and \"9\" did not keep the message: $(rows messages type duration)"
baresip_recording skipped 100 newest
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$skipped" 1000 --absent 700 >"$dir/skip.check" ||
    fail "\"#\" did not skip to the beep: $(cat "$dir/skip.check")"
# "*" then "1" deletes it.
keys_call noskip "*" 1
# A deleted row's file goes once the save log has been applied.
two_vmails() { [ "$(vmail_count)" = 2 ]; }
eventually 10 two_vmails || fail "\"*\" and \"1\" kept the message: $(rows messages type duration)"

# "0" during the greeting leaves the mailbox for the operator, 150.
baresip_phone 150 127.0.0.3 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
sleep 0.5
baresip_command 100 sndcode 0
baresip_wait 150 CALL_ESTABLISHED 15
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
baresip_wait 150 CALL_CLOSED 15
baresip_stop 150
baresip_stop 100

# A fax machine calls.
baresip_phone 100 127.0.0.2 "$dir/cng.wav"
call_mailbox 8
eventually 10 has_line -F "Received FAX CNG tone" "$log" || fail "no CNG tone: $(tail -n 40 "$log")"
fax_row() { has_line -x fax <<<"$(rows messages type)"; }
eventually 10 fax_row || fail "no fax row: $(rows messages type filename)"
fax_file=$(rows messages type filename | awk '$1 == "fax" {print $2}')
[[ "$fax_file" == *.pdf ]] || fail "fax file $fax_file"
baresip_stop 100

stop_daemon "$DAEMON_PID"
echo "ok"
