#!/usr/bin/env bash
# The account resources over REST with real peers. Three baresip phones (100,
# 101, 102 on 127.0.0.2-4) register and the tenant's registration list shows
# them with their user agents and contacts. 100 books room 800 inviting 101
# and an outside address: the mail server (aiosmtpd) gets both invitations
# with "calendar.ics", and the booking places its start call to 101. In room 801
# (a PIN, 100 the chair) the three send 500, 1000 and 1500 Hz: the live state
# shows 101 and 102 to 100, who may mute, and to 101, who may not; 100 mutes
# 102 over REST and 1500 Hz is gone from what 100 and 101 hear. A door
# station (sipp) gets the open and close MESSAGEs for "open", "close" and
# "click"; 101, without the permission, is refused with the reason. With
# 100's syslog switch on and read by its phone's file, a line that socat sends
# from the phone's address is listed to the system administrator and refused
# to the tenant's administrator.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"
command -v curl >/dev/null || fail "curl is missing (Debian package curl)"

first_start_on_free_ports "log_event_app=9" "log_event_email=7" "http_content=system"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
tenant_rows 102
tenant_extension 100 "<web_pass>Web100-Secret9x</web_pass><email_address>hundred@mx.test</email_address><syslog>true</syslog>"
tenant_extension 101 "<web_pass>Web101-Secret9x</web_pass><email_address>one-o-one@mx.test</email_address>"
root_signin_rows
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
row users/80.xml "<alias>80</alias><domain>1</domain><id>1</id><type>conferences</type>"
row user_alias/80.xml "<domain>1</domain><name>800</name><type>acc</type><user>80</user>"
row conferences/1.xml "<name>Booked room</name><type>scheduled</type><length>4</length><intro>none</intro>"
row users/81.xml "<alias>81</alias><domain>1</domain><id>2</id><type>conferences</type>"
row user_alias/81.xml "<domain>1</domain><name>801</name><type>acc</type><user>81</user>"
row conferences/2.xml "<name>Room</name><pin>1234</pin><upin>4711</upin><intro>none</intro>"
row users/50.xml "<alias>50</alias><domain>1</domain><id>1</id><type>doors</type>"
row user_alias/50.xml "<domain>1</domain><name>900</name><type>acc</type><user>50</user>"
row doors/1.xml "<display>Front door</display><open>1</open>"
row macs/1.xml "<adr>00AABBCC0900</adr><pass>doorpw900secret</pass><user>50</user>"
row groups/1.xml '<domain>1</domain><name>openers</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>door</name><scope>{"specific":["900"]}</scope>'
row admins/1.xml "<name>ops</name><domain>1</domain><password>Ops-Secret9x</password>"
# 100's phone on 127.0.0.2 fetches a file that reads its syslog switch.
daemon_port syslog ip_syslog_port udp
mkdir -p "$dir/pbxwebai"
cat >"$dir/pbx.definitions.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="s.cfg" encoding="cfg"><pattern mac="0">############.cfg</pattern></file>
</plug-and-play>
XML
cp "$dir/pbx.definitions.xml" "$dir/pbxwebai/pnp.xml"
printf 'syslog = {get syslog}\n' >"$dir/pbxwebai/s.cfg"
row macs/2.xml "<adr>0015651A0100</adr><domain>1</domain><user>10</user><pass>dp100</pass>"
need_audio_files
start_test_daemon


declare -A TONE=([100]=500 [101]=1000 [102]=1500) IP=([100]=127.0.0.2 [101]=127.0.0.3 [102]=127.0.0.4)
for ext in 100 101 102; do
    baresip_tone "$dir/${TONE[$ext]}.wav" "${TONE[$ext]}"
    baresip_phone "$ext" "${IP[$ext]}" "$dir/${TONE[$ext]}.wav" auto
done


# rest METHOD PATH [BODY]: the status; the body in $dir/rest.out. The system
# administrator's Basic credentials act for the users too, so that a user's
# resource answers as it does to that user.
rest() {
    local data=()
    [ -n "${3:-}" ] && data=(-H "Content-Type: application/json" --data-binary "$3")
    curl -s -o "$dir/rest.out" -w '%{http_code}' -X "$1" -H "Host: 127.0.0.1:$http" -u admin:rootpw "${data[@]}" \
        "http://127.0.0.1:$http$2"
}
body() { cat "$dir/rest.out"; }
json_check() {
    "$E2E_PYTHON" -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if ($1) else 1)" "$dir/rest.out"
}

# ---- the tenant's registrations ----
code=$(rest GET /rest/domain/pbx.test/registrations)
[ "$code" = 200 ] || fail "registrations: $code $(body)"
json_check 'sorted(e["user"] for e in d) == ["100", "101", "102"] and all("baresip" in e["ua"] for e in d) and
    all(("127.0.0.%d" % (int(e["user"]) - 98)) in e["contact"] for e in d) and all(e["duration"] > 0 for e in d)' ||
    fail "the registration list: $(body)"

# ---- a booking: invitations by mail, the start call to 101 ----
start=$(($(date +%s) + 6))
[ "$(rest POST /rest/user/100@pbx.test/conference \
    "{\"room\":\"800\",\"name\":\"Weekly\",\"start\":$start,\"end\":$((start + 3600)),\"emails\":\"101;guest@mx.test\",\"numbers\":\"101\",\"initiate\":true}")" = 200 ] ||
    fail "the booking: $(body)"
booking=$(body)
for rcpt in one-o-one@mx.test guest@mx.test; do
    n=$(mail_to mx "$rcpt" "")
    "$E2E_PYTHON" - "$dir/mx/$n.eml" <<'PY' || fail "the invitation to $rcpt: $(cat "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
parts = [p for p in m.walk() if p.get_filename() == "calendar.ics"]
assert parts and "BEGIN:VCALENDAR" in parts[0].get_content(), [p.get_filename() for p in m.walk()]
PY
done
[ "$(rest GET /rest/conference/800@pbx.test/list)" = 200 ] && json_check 'd[0]["name"] == "Weekly" and d[0]["mod"] == "100"' ||
    fail "the room's bookings: $(body)"
# At its start the booking places its call to 101.
eventually 30 grep -q "Conference: Weekly (100@pbx.test) calling 101" "$log" ||
    fail "the booking's start call was not placed: $(grep -iE 'wakeup|conference' "$log" | tail -n 10)"
[ "$(rest DELETE "/rest/user/100@pbx.test/conference?id=$booking")" = 200 ] || fail "the booking's removal: $(body)"

# ---- the live room 801 ----
declare -A PIN=([100]=1234 [101]=4711 [102]=4711) JOINED
now() { date +%s.%N; }
roles_seen() { grep -cE 'Conference role (moderator|participant)' "$log" || true; }
roles_at_least() { [ "$(roles_seen)" -ge "$1" ]; }
roles=$(roles_seen)
for ext in 100 101 102; do
    before=$(baresip_count "$ext" CALL_ESTABLISHED)
    baresip_command "$ext" dial 801
    baresip_wait "$ext" CALL_ESTABLISHED 15 "$before"
    JOINED[$ext]=$(now)
    # Keys in the first moment of the phone's audio are dropped by design.
    sleep 1
    baresip_command "$ext" sndcode "${PIN[$ext]}"
    roles=$((roles + 1))
    eventually 15 roles_at_least "$roles" ||
        fail "$ext did not enter the room: $(grep -iE 'conference|dtmf' "$log" | tail -n 20)"
done
[ "$(rest GET '/rest/user/100@pbx.test/confstat?conf=801')" = 200 ] &&
    json_check 'd["canmute"] is True and len(d["participants"]) == 2 and
        sorted(p["from"].split("@")[0][-3:] for p in d["participants"]) == ["101", "102"]' ||
    fail "100's view of the room: $(body)"
mute_id=$("$E2E_PYTHON" -c 'import json,sys; print([p["id"] for p in json.load(open(sys.argv[1]))["participants"] if "102@" in p["from"]][0])' "$dir/rest.out")
[ "$(rest GET '/rest/user/101@pbx.test/confstat?conf=801')" = 200 ] &&
    json_check 'd["canmute"] is False and len(d["participants"]) == 2' || fail "101's view of the room: $(body)"
[ "$(rest POST '/rest/user/101@pbx.test/confstat?conf=801' "{\"id\":$mute_id,\"mute\":true}")" = 404 ] ||
    fail "101 could mute: $(body)"
declare -A AT
AT[all]=$(now)
sleep 4
[ "$(rest POST '/rest/user/100@pbx.test/confstat?conf=801' "{\"id\":$mute_id,\"mute\":true}")" = 200 ] ||
    fail "100 could not mute 102: $(body)"
AT[muted]=$(now)
sleep 4
declare -A CLOSED
for ext in 100 101 102; do
    CLOSED[$ext]=$(baresip_count "$ext" CALL_CLOSED)
    baresip_command "$ext" hangup
done
for ext in 100 101 102; do baresip_wait "$ext" CALL_CLOSED 15 "${CLOSED[$ext]}"; done
for ext in 100 101 102; do baresip_stop "$ext"; done

# The tone levels ($E2E_HERE/../media/rtp_tones.py) that EXT heard in 3 s of the phase.
levels() {
    local ext=$1 file from out i
    baresip_recording file "$ext"
    from=$(awk -v a="${AT[$2]}" -v j="${JOINED[$ext]}" 'BEGIN { printf "%.2f", a - j + 0.5 }')
    for ((i = 0; i < 50; i++)); do
        sox "$file" -b 16 -e signed "$dir/$ext-$2.wav" trim "$from" 3 2>"$dir/sox.txt" && break
        sleep 0.1
    done
    out=$("$E2E_PYTHON" "$E2E_HERE/../media/rtp_tones.py" analyze "$dir/$ext-$2.wav") ||
        fail "rtp_tones.py could not read $ext's recording: $out"
    awk -F= '$1 == "ch0_500" { a = $2 } $1 == "ch0_1000" { b = $2 } $1 == "ch0_1500" { c = $2 }
        END { print a + 0, b + 0, c + 0 }' <<<"$out"
}
FAILED=()
# heard EXT PHASE HZ yes|no: the tone stands out of what EXT heard, or is gone.
heard() {
    local lv
    read -r -a lv <<<"$(levels "$1" "$2")"
    declare -A amp=([500]=${lv[0]} [1000]=${lv[1]} [1500]=${lv[2]})
    echo "$1 $2: 500=${lv[0]} 1000=${lv[1]} 1500=${lv[2]}"
    if [ "$4" = yes ]; then
        awk -v a="${amp[$3]}" 'BEGIN { exit !(a > 100) }' || FAILED+=("$1 in $2: $3 Hz at ${amp[$3]}, not heard")
    else
        local other=1000
        [ "$1" = 101 ] && other=500
        awk -v a="${amp[$3]}" -v b="${amp[$other]}" 'BEGIN { exit !(b >= 10 * a && b > 100) }' ||
            FAILED+=("$1 in $2: $3 Hz at ${amp[$3]} still beside $other Hz at ${amp[$other]}")
    fi
}
heard 100 all 1500 yes
heard 101 all 1500 yes
heard 100 muted 1500 no
heard 101 muted 1500 no
[ ${#FAILED[@]} -eq 0 ] || fail "$(printf '%s\n' "${FAILED[@]}")"

# ---- the door ----

# The station: registers as 900 with its device name and password, then
# answers the MESSAGEs on the same port (a separate sipp, so that each
# MESSAGE is a call of its own; the daemon repeats one until it is answered).
station_ip=127.0.0.2
for attempt in 1 2 3 4 5; do
    port=$(port_candidate "$station_ip")
    cat >"$dir/station_register.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="station_register">
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:900@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:900@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:900@[local_ip]:[local_port]>
Expires: 300
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="401" auth="true"/>
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:900@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:900@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:900@[local_ip]:[local_port]>
Expires: 300
Max-Forwards: 70
[authentication]
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
XML
    cat >"$dir/station.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="station">
<recv request="MESSAGE"/>
$OK_TO_LAST
</scenario>
XML
    if (cd "$dir" && timeout 30 sipp -sf "$dir/station_register.xml" -au 00AABBCC0900 -ap doorpw900secret -m 1 \
        -i "$station_ip" -p "$port" -timeout 20 -timeout_error -trace_msg -message_file "$dir/station_register.msg" \
        "127.0.0.1:$udp" >"$dir/station_register.out" 2>&1); then
        (cd "$dir" && exec timeout 70 sipp -sf "$dir/station.xml" -m 5 -i "$station_ip" -p "$port" -timeout 60 \
            -timeout_error -trace_msg -message_file "$dir/station.msg" >"$dir/station.out" 2>&1) &
        station_pid=$!
        E2E_PIDS+=("$station_pid")
        wait_until_held "$station_pid" 20 "udp:$station_ip:$port" && break
    fi
    grep -q "already in use" "$dir/station_register.out" "$dir/station.out" 2>/dev/null ||
        sipp_failed "the door station did not register and listen" station_register
done
[ -n "${station_pid:-}" ] || fail "the door station found no port"

# The station's MESSAGE bodies in arrival order, each Call-ID once.
station_bodies() {
    "$E2E_PYTHON" - "$dir/station.msg" <<'PY'
import re, sys
try:
    text = open(sys.argv[1], errors="replace").read().replace("\r", "")
except FileNotFoundError:
    text = ""
seen, out = set(), []
for m in re.finditer(r"^MESSAGE sip:[^\n]*\n((?:[^\n]+\n)*)\n([^\n]*)", text, re.M):
    head, body = m.group(1), m.group(2)
    cid = re.search(r"^Call-ID: (\S+)", head, re.M | re.I)
    ctype = re.search(r"^Content-Type: (\S+)", head, re.M | re.I)
    key = cid.group(1) if cid else ""
    if key in seen:
        continue
    seen.add(key)
    out.append("%s/%s" % (body.strip(), ctype.group(1) if ctype else ""))
print(" ".join(out))
PY
}
bodies_are() { [ "$(station_bodies)" = "$1" ]; }

eventually 20 bodies_are "ALERT=OUT1_CLR/text/plain" || fail "the station did not get the closed state: $(station_bodies)"
[ "$(rest POST '/rest/user/101@pbx.test/door?door=900&action=open')" = 403 ] &&
    [ "$(body)" = '{"reason":"Extension 101 is not allowed to control door 900"}' ] || fail "101 at the door: $(body)"
want="ALERT=OUT1_CLR/text/plain"
for action in open close click; do
    [ "$(rest POST "/rest/user/100@pbx.test/door?door=900&action=$action")" = 200 ] &&
        [ "$(body)" = "{\"door\":\"900\",\"action\":\"$action\"}" ] || fail "100's $action: $(body)"
    case $action in
        open | click) want="$want ALERT=OUT1_SOS/text/plain" ;;
        close) want="$want ALERT=OUT1_CLR/text/plain" ;;
    esac
    eventually 20 bodies_are "$want" || fail "after $action the station got: $(station_bodies)"
done
# The click's door closes by itself after its second.
eventually 20 bodies_are "$want ALERT=OUT1_CLR/text/plain" || fail "the click did not close: $(station_bodies)"
stop_job "$station_pid"

# ---- the phone's syslog ----
command -v socat >/dev/null || fail "socat is missing (Debian package socat)"
config=$(curl -s --anyauth --interface 127.0.0.2 -H "Host: pbx.test" -u 0015651A0100:dp100 "http://127.0.0.1:$http/prov/0015651A0100.cfg")
[ "$(tr -d '\r' <<<"$config")" = "syslog = true" ] || fail "the phone's file: $config"
printf '<14>Jan  1 00:00:00 phone100 boot done' | socat -u - "UDP4-SENDTO:127.0.0.1:$syslog,bind=127.0.0.2"
syslog_listed() { [ "$(rest GET /rest/user/100@pbx.test/syslog)" = 200 ] && grep -q '"msg":"[^"]*boot done"' "$dir/rest.out"; }
eventually 10 syslog_listed || fail "the system administrator's syslog view: $(body)"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$http" -u ops:Ops-Secret9x "http://127.0.0.1:$http/rest/user/100@pbx.test/syslog")
[ "$code" = 403 ] || fail "the tenant administrator read the syslog: $code"

stop_daemon "$DAEMON_PID"
echo "ok"
