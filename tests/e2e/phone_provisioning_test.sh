#!/usr/bin/env bash
# Desk phones fetch their configuration over HTTP. A Yealink asking for
# /prov/<MAC>.cfg is challenged (Basic, realm of app_product) until it shows
# the web password of the account its device row serves; then it gets the
# template expanded with the rows' values, the password masked in the
# diagnostic copy below "generated". Another account's valid credentials do
# not open the device's file; an open pairing window needs none. A MAC that a
# ua-profile SUBSCRIBE announced brings its vendor and model; display names
# are escaped for XML and cannot add a line to a line-based file, and the
# system administrator's browser that asked with {"action":"prov"} hears
# {"prov":"true"} of the new device; an unknown file is 404 and one failed
# attempt.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "list_new_macs=all" "http_content=system" "tftp_log=true" "log_event_tftp=9" "log_event_webserver=9"

mac=0004F2ABCDEF
paired=0004F2000002
profile_mac=00A0BC000300
agent="Yealink SIP-T46S 66.86.0.15 00:04:f2:ab:cd:ef"
pass101='Strong-Pass-101!'
pass102='Strong-Pass-102!'
row domains/1.xml "<name>localhost</name>"
row domain_alias/1.xml "<domain>1</domain><name>localhost</name>"
row accesslist/1.xml "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>"
for n in 101 102 103; do
    id=$((n - 90))
    row "users/$id.xml" "<alias>$id</alias><domain>1</domain><id>$id</id><type>extensions</type>"
    row "user_alias/$id.xml" "<domain>1</domain><name>$n</name><type>acc</type><user>$id</user>"
done
row extensions/11.xml "<password>sip101secret</password><web_pass>$pass101</web_pass><first_name>Ann &lt;&amp;&quot;&gt;</first_name><display_name>Lee</display_name><codecs>g722 alaw ulaw</codecs>"
row extensions/12.xml "<password>sip102secret</password><web_pass>$pass102</web_pass>"
# A display name with a line break and a setting after it.
row extensions/13.xml "<password>sip103secret</password><first_name>Eve
auto_provision.server.url = http://evil</first_name>"
row macs/1.xml "<adr>$mac</adr><domain>1</domain><user>11</user><pass>device-pass-1</pass>"
pairing_end=$("$E2E_PYTHON" -c 'import struct, time; print(struct.pack("<Q", int((time.monotonic() + 3600) * 1e6)).hex())')
row macs/2.xml "<adr>$paired</adr><domain>1</domain><user>13</user><pass>device-pass-2</pass><pairing>$pairing_end</pairing>"

mkdir -p "$dir/pbxwebai"
cat >"$dir/pbx.definitions.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="y.cfg" encoding="cfg">
    <pattern>############.cfg</pattern>
    <user-agent>Yealink</user-agent>
    <uamac>1</uamac>
    <uri-username>user</uri-username>
    <uri-password>pass</uri-password>
    <postprocess>yealink</postprocess>
  </file>
  <file name="phone.xml" encoding="xml">
    <pattern mac="0">############.xml</pattern>
  </file>
  <file name="seen.xml" encoding="xml">
    <pattern mac="5">seen-############.xml</pattern>
    <anonymous>true</anonymous>
  </file>
  <file name="tftp-only.cfg">
    <pattern>x</pattern>
    <protocol>tftp</protocol>
  </file>
</plug-and-play>
XML
cp "$dir/pbx.definitions.xml" "$dir/pbxwebai/pnp.xml"
cat >"$dir/pbxwebai/y.cfg" <<'CFG'
#!version:1.0.0.1
account.1.user_name = {account}
account.1.label = {display-name}
account.1.password = {password}
account.1.sip_server.1.address = {ip-adr}
account.1.sip_server.1.port = {sip-port}
account.1.codecs = {codec-priority g722=G722 alaw=PCMA ulaw=PCMU seperator=comma}
device.mac = {mac}
CFG
cat >"$dir/pbxwebai/phone.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<phone><name>{display-name}</name><user>{account}</user></phone>
XML
cat >"$dir/pbxwebai/seen.xml" <<'XML'
<device vendor="{get vendor}" model="{get model}"/>
XML
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
start_test_daemon

problems=()
base="http://127.0.0.1:$http/prov"

# fetch NAME CURL-ARGS...: the reply's head in $dir/NAME.head, body in NAME.body.
fetch() {
    local name=$1
    shift
    curl -s -o "$dir/$name.body" -D "$dir/$name.head" --max-time 10 "$@" || true
}
status_of() { head -n 1 "$dir/$1.head" | tr -d '\r'; }

# ---- challenge, then the account's own credentials
fetch anonymous -A "$agent" "$base/$mac.cfg"
[ "$(status_of anonymous)" = "HTTP/1.1 401 Unauthorized" ] || problems+=("no credentials: $(status_of anonymous)")
realm=$(setting_of "$dir" app_product)
has_line -F "WWW-Authenticate: Basic realm=\"$realm\"" "$dir/anonymous.head" ||
    problems+=("the challenge is not Basic with realm $realm: $(cat "$dir/anonymous.head")")

fetch own -A "$agent" -u "101:$pass101" "$base/$mac.cfg"
if [ "$(status_of own)" != "HTTP/1.1 200 Ok" ]; then
    problems+=("101's credentials: $(status_of own) $(cat "$dir/own.body")")
else
    for want in "account.1.user_name = 101" "account.1.label = Ann <&\"> Lee" "account.1.password = sip101secret" \
        "account.1.sip_server.1.address = 127.0.0.1" "account.1.sip_server.1.port = $udp" \
        "account.1.codecs = G722,PCMA,PCMU" "device.mac = $mac"; do
        has_line -Fx -- "$want" "$dir/own.body" || problems+=("the file of 101 lacks '$want': $(cat "$dir/own.body")")
    done
fi
copy="$dir/generated/localhost/101/$mac.cfg"
if [ -f "$copy" ]; then
    has_line -Fx "account.1.password = ************" "$copy" || problems+=("the copy shows the password: $(cat "$copy")")
    has_line -F sip101secret "$copy" && problems+=("the copy holds the password")
else
    problems+=("no diagnostic copy $copy")
fi

# ---- 102's valid query credentials with 101's device: no 101 password
fetch other -A "$agent" "$base/$mac.cfg?user=102&pass=$pass102"
has_line -F sip101secret "$dir/other.body" && problems+=("102's credentials gave 101's password: $(cat "$dir/other.body")")
fetch other_basic -A "$agent" -u "102:$pass102" "$base/$mac.cfg"
has_line -F sip101secret "$dir/other_basic.body" &&
    problems+=("102's Basic credentials gave 101's password: $(cat "$dir/other_basic.body")")
has_line -F "$pass102" "$dir/daemon.log" && problems+=("the log shows 102's web password")
has_line -F "Request from 127.0.0.1" "$dir/daemon.log" || problems+=("no request line in the log to check")

# ---- an open pairing window: no credentials needed; a line break in a
# display name adds no setting
fetch paired -A "Yealink SIP-T46S 66.86.0.15 00:04:f2:00:00:02" "$base/$paired.cfg"
if [ "$(status_of paired)" != "HTTP/1.1 200 Ok" ]; then
    problems+=("the paired device: $(status_of paired) $(cat "$dir/paired.body")")
else
    has_line -Fx "account.1.password = sip103secret" "$dir/paired.body" || problems+=("the paired device's file: $(cat "$dir/paired.body")")
    has_line "^auto_provision" "$dir/paired.body" && problems+=("a display name added a setting: $(cat "$dir/paired.body")")
    [ "$(grep -c "^account.1.label" "$dir/paired.body")" = 1 ] || problems+=("the label is not one line: $(cat "$dir/paired.body")")
fi

# ---- XML: the display name escaped, read back equal
fetch xml -u "101:$pass101" "$base/$mac.xml"
if [ "$(status_of xml)" != "HTTP/1.1 200 Ok" ]; then
    problems+=("the XML file: $(status_of xml) $(cat "$dir/xml.body")")
else
    xmllint --noout "$dir/xml.body" 2>"$dir/xmllint.txt" || problems+=("xmllint: $(cat "$dir/xmllint.txt") $(cat "$dir/xml.body")")
    name=$(xmllint --xpath 'string(/phone/name)' "$dir/xml.body" 2>/dev/null || true)
    [ "$name" = 'Ann <&"> Lee' ] || problems+=("the name reads back as '$name'")
fi

# ---- a MAC first seen by a ua-profile SUBSCRIBE gets its vendor and model
cat >"$dir/profile.xml.in" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="profile">
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC${profile_mac,,}@localhost SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC${profile_mac,,}@localhost>;tag=[pid]SIPpTag00[call_number]
To: <sip:MAC${profile_mac,,}@localhost>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor="Yealink";model="T48U";version="108.86.0.20"
Accept: application/url
Expires: 0
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="300"/>
</scenario>
XML
# The system administrator's browser watches the provisioning list.
"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" >"$dir/prov_watcher.log" 2>&1 <<'PY' &
import asyncio, hashlib, json, os, sys
import websockets
from signin_client import serve, sign_in
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
sid = sign_in("admin", hashlib.md5(b"rootpw").hexdigest()).split("=", 1)[1]
async def main():
    ws = await websockets.connect("ws://127.0.0.1:%d/?sid=%s" % (port, sid))
    await ws.send(json.dumps({"action": "prov"}))
    open(os.path.join(out, "prov.ready"), "w").close()
    async for message in ws:
        if json.loads(message) == {"prov": "true"}:
            open(os.path.join(out, "prov.heard"), "w").close()
            return
asyncio.run(asyncio.wait_for(main(), 60))
PY
watcher=$!
E2E_PIDS+=("$watcher")
eventually 20 test -f "$dir/prov.ready" || problems+=("the provisioning watcher did not connect: $(cat "$dir/prov_watcher.log")")
wait_for_line "$dir/daemon.log" "Websocket connection [0-9]+ watches the provisioning list" 20
sent=
for attempt in 1 2 3 4 5; do
    RUN_PORT=$(port_candidate 127.0.0.1)
    cp "$dir/profile.xml.in" "$dir/profile.xml"
    if (cd "$dir" && timeout 20 sipp -sf "$dir/profile.xml" -m 1 -t u1 -i 127.0.0.1 -p "$RUN_PORT" -timeout 10s \
        -timeout_error -nostdin "127.0.0.1:$udp" >"$dir/profile.out" 2>&1); then
        sent=1
        break
    fi
    grep -q "already in use" "$dir/profile.out" || break
done
[ -n "$sent" ] || problems+=("the ua-profile SUBSCRIBE failed: $(tail -n 20 "$dir/profile.out")")
# The SUBSCRIBE may still wait in the daemon's queue: asked again until then.
for ((try = 0; try < 20; try++)); do
    fetch profile "$base/seen-$profile_mac.xml"
    has_line -F 'vendor="Yealink" model="T48U"' "$dir/profile.body" && break
    sleep 0.2
done
has_line -F 'vendor="Yealink" model="T48U"' "$dir/profile.body" ||
    problems+=("the announced device's vendor and model: $(status_of profile) $(cat "$dir/profile.body")")

eventually 20 test -f "$dir/prov.heard" ||
    problems+=("the provisioning watcher heard nothing of the new device: $(cat "$dir/prov_watcher.log")")

# ---- an unknown file: 404 and one failed attempt
fetch unknown -A "$agent" "$base/x"
[ "$(status_of unknown)" = "HTTP/1.1 404 Not Found" ] || problems+=("an unknown file: $(status_of unknown)")
has_line -F "File x not found" "$dir/unknown.body" || problems+=("the 404 page: $(cat "$dir/unknown.body")")
[ "$(grep -c "HTTP: Error finding x, Send back 404 Not Found to 127.0.0.1" "$dir/daemon.log")" = 1 ] ||
    problems+=("the unknown file is not logged once as a failed request")

stop_daemon "$DAEMON_PID"
if [ ${#problems[@]} -gt 0 ]; then
    printf -- '---- %s\n' "${problems[@]}" >&2
    fail "phone provisioning: ${#problems[@]} problems (above)"
fi
echo "ok"
