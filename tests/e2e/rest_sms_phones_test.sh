#!/usr/bin/env bash
# SMS, the shared chat inbox and phone keys over REST, against one daemon.
# Tenant localhost (SMS mode "domain") has extensions 100 and 101 and a
# Yealink phone of 100 on button template 1. The system administrator, over
# REST, makes an SMS provider, the number +15550100 with the prefix "smsin"
# for 100 and a policy. A gateway (curl; no SMS gateway is packaged) posts an
# inbound text to the prefix, which the fixture sms.js hands on: the
# conversation shows in 100's chat history as new, first in the tenant's
# chat list and unread in the system's SMS list; a POST assigns it to 101.
# Template 1 posted over REST changes the key the phone then fetches (curl
# with the phone's credentials); pairing with pnp_duration 10 answers 600
# and counts down; the fetch is in the phone's history with its content.
# An instant message of 100 to ["4*"] reaches the baresip phones 401
# (127.0.0.2) and 402 (127.0.0.3) and not the disabled 403; the answer counts
# the two devices. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "pnp_duration=10" "http_content=system"
root_signin_rows
tenant_rows 100 101 401 402
row users/313.xml "<alias>313</alias><domain>1</domain><id>313</id><type>extensions</type><disabled>true</disabled>"
row user_alias/313.xml "<domain>1</domain><name>403</name><type>acc</type><user>313</user>"
row extensions/313.xml "<password>pw403secret</password>"
row domains/1.xml "<name>localhost</name><sms_enabled>domain</sms_enabled>"
row domain_alias/1.xml "<domain>1</domain><name>localhost</name>"
pass100='Strong-Pass-100!'
row extensions/10.xml "<password>pw100secret</password><web_pass>$pass100</web_pass>"
mac=0015651A0001
row btmpl/1.xml "<name>Desk</name><domain>1</domain><buttons>{&quot;buttons&quot;:[{&quot;number&quot;:&quot;linekey.2&quot;,&quot;type&quot;:&quot;speed&quot;,&quot;parameter&quot;:&quot;555&quot;,&quot;label&quot;:&quot;Old&quot;}]}</buttons>"
row macs/1.xml "<adr>$mac</adr><domain>1</domain><user>10</user><pass>dp1</pass><vendor>Yealink</vendor><model>T46S</model><templ>1</templ><buttons>{&quot;buttons&quot;:[{&quot;number&quot;:&quot;linekey.2&quot;,&quot;type&quot;:&quot;default&quot;}]}</buttons>"
mkdir -p "$dir/pbxwebai"
cat >"$dir/pbxwebai/pnp.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="y.cfg" encoding="cfg"><pattern mac="0">############.cfg</pattern></file>
</plug-and-play>
XML
cp "$dir/pbxwebai/pnp.xml" "$dir/pbx.definitions.xml"
printf '#!version:1.0.0.1\naccount.1.user_name = {account}\n{yealink-buttons}\n' >"$dir/pbxwebai/y.cfg"
cat >"$dir/sms.js" <<'JS'
system.sms = {
  recv: function (method, path, domain, provider, policy, body, received) {
    var m = JSON.parse(body);
    received({ from: m.from, to: m.to, text: m.text, domain: domain, policy: policy });
    return { code: 200, explanation: 'Ok', type: 'application/json', content: 'true' };
  }
};
JS
start_test_daemon
source "$(dirname "$0")/baresip.sh"
command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"
baresip_tone "$dir/tone.wav" 440
BARESIP_DOMAIN=localhost baresip_phone 401 127.0.0.2 "$dir/tone.wav" auto trace
BARESIP_DOMAIN=localhost baresip_phone 402 127.0.0.3 "$dir/tone.wav" auto trace

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$mac" "$pass100" <<'PY' || fail "the SMS and phone resources (above)"
import hashlib, json, subprocess, sys
from signin_client import call, check, ok, serve, sign_in
port, mac, pass100 = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
sms = "/rest/domain/localhost/sms?context="

def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "10"] + list(args), capture_output=True, check=True).stdout.decode()

ok(root, "POST", sms + "provider", {"name": "Gw", "provider": "stand-in"}, "true")
provider = json.loads(ok(root, "GET", sms + "provider"))["data"][0]["id"]
ok(root, "POST", sms + "number", {"number": "+15550100", "provider": str(provider), "prefix": "smsin",
                                  "destination": "100"}, "true")
ok(root, "POST", sms + "policy", {"name": "Promo", "number": "+15550199"}, "true")
# The gateway's inbound text.
got = curl("-H", "Host: localhost", "-H", "Content-Type: application/json", "--data-binary",
           json.dumps({"from": "+15557777", "to": "+15550100", "text": "hello"}), "http://127.0.0.1:%d/smsin" % port)
check(got == "true", "inbound SMS answered %r" % got)
history = json.loads(ok(root, "GET", "/rest/user/100@localhost/chat-history?api=2"))
check(history["total"] == 1 and history["data"][0]["number"] == "+15557777" and history["data"][0]["new"] is True
      and history["data"][0]["last"] == "hello", "chat history %r" % history)
check(history["sms"] is True, "100 may not send SMS: %r" % history)
chats = json.loads(ok(root, "GET", "/rest/domain/localhost/chat"))
check(chats["total"] == 1 and chats["data"][0]["number"] == "+15557777" and chats["data"][0]["new"] is True,
      "tenant chats %r" % chats)
numbers = json.loads(ok(root, "GET", "/rest/system/sms"))
check(numbers == [{"number": "+15550100", "domain": "localhost", "account": "100", "unread": True}],
      "system SMS %r" % numbers)
ok(root, "POST", "/rest/domain/localhost/chat?id=%d" % chats["data"][0]["id"], {"last": "101"}, "true")
chats = json.loads(ok(root, "GET", "/rest/domain/localhost/chat"))
check(chats["data"][0]["user"] == "101", "assigned to %r" % chats["data"][0]["user"])

# A template posted over REST reaches the phone's file at once.
keys = json.dumps({"buttons": [{"number": "linekey.2", "type": "speed", "parameter": "777", "label": "New"}]})
ok(root, "POST", "/rest/domain/localhost/button_templates?id=1", {"name": "Desk", "buttons": keys}, "1")
cfg = curl("-u", "100:" + pass100, "http://127.0.0.1:%d/prov/%s.cfg" % (port, mac))
check("linekey.2.value = 777" in cfg and "linekey.2.label = New" in cfg, "phone file %r" % cfg)
generated = "/rest/domain/localhost/generated?mac=" + mac
ok(root, "GET", generated + "&pair=true", "600")
left = int(ok(root, "GET", generated + "&pair=status"))
check(0 < left <= 600, "pairing left %d" % left)
seen = json.loads(ok(root, "GET", generated))
check(seen["count"] == 1 and seen["history"][0]["filename"] == mac + ".cfg" and seen["pairing"] > 0, "history %r" % seen)
body = ok(root, "GET", generated + "&id=%d" % seen["history"][0]["id"])
check("linekey.2.value = 777" in body, "generated file %r" % body)
check(call(root, "GET", "/rest/domain/localhost/generated?mac=000000000009&pair=true")[0] == 404, "pairing a stranger")
ok(root, "POST", "/rest/user/100@localhost/im", {"destination": ["4*"], "message": "fire drill"}, "2")
print("ok")
PY
# took PHONE: the phone's SIP trace holds the MESSAGE with the text.
took() { grep -q "^fire drill" "${BARESIP_HOME[$1]}/out.txt"; }
eventually 20 took 401 || fail "401 did not get the instant message: $(tail -n 40 "${BARESIP_HOME[401]}/out.txt")"
eventually 20 took 402 || fail "402 did not get the instant message: $(tail -n 40 "${BARESIP_HOME[402]}/out.txt")"
baresip_stop 401
baresip_stop 402

stop_daemon "$DAEMON_PID"
echo "ok"
