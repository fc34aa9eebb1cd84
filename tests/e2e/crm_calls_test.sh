#!/usr/bin/env bash
# Browser-phone users log their current call in their CRM. The operator makes
# tenant t1 with extensions 100 and 101 over REST and gives each its CRM
# settings: 100 a Salesforce account (no "crm_type", so Salesforce) whose
# login server and instance are a stand-in over HTTPS with the test
# authority's certificate, 101 a SugarCRM one ("crm_type" "sugar") on a REST
# v4 stand-in (tests/e2e/crm_stand_in.py, written from the partner SOAP login,
# the REST query and sobject forms, and SugarCRM's REST methods). baresip as
# 100 calls baresip as 101, which answers. During the call each user's
# browser (python3-websockets) finds the call over REST and sends
# "add-to-crm": 100's Salesforce gets the login, the phone-field query, the
# contact query by number and a Task for that contact, and 100's browser gets
# "crmcontact" with the query's answer; 101's SugarCRM gets login (the
# password's MD5 digest), set_entry of a Calls record, get_entry_list by work
# phone and set_relationship of the contact with that record. No daemon log
# line holds a password, its digest or a session token.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/tls_peers.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_webclient=9" blacklist_attempts_domain=100 blacklist_attempts_other=100
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" crm crm.test "IP:127.0.0.1"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"

sf_password='sf-SECRETPW&<1'
sugar_password='sg-SECRETPW"2'
"$E2E_PYTHON" -u "$E2E_HERE/crm_stand_in.py" "$dir" "$dir/ca/crm.pem" "$dir/ca/crm.key" "$sf_password" \
    "$sugar_password" >"$dir/crm.log" 2>&1 &
crm_pid=$!
E2E_PIDS+=("$crm_pid")
read -r sf_port sugar_port <<<"$(port_written "$dir/ports" "$crm_pid")" ||
    fail "the CRM stand-ins did not start: $(cat "$dir/crm.log")"
start_test_daemon
wait_for_port "$http"

# The operator's part: the tenant, its extensions and their CRM settings.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$sf_port" "$sugar_port" "$sf_password" "$sugar_password" <<'PY' ||
import hashlib, sys
from signin_client import ok, serve, sign_in
port, sf, sugar, sf_password, sugar_password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["t1"], '"ok"')
for ext in ("100", "101"):
    ok(root, "POST", "/rest/domain/t1/addacc", {"type": "extensions", "account_ext": ext, "first_name": "User",
       "last_name": ext, "password": "Sip-Secret9x-crm", "web_pass": "Web%s-Secret9x" % ext}, "{}")
def settings(ext, *pairs):
    ok(root, "POST", "/rest/domain/t1/account/%s/user_settings" % ext,
       {"table": "users", "settings": [{"name": n, "value": v} for n, v in pairs]}, "{}")
settings("100", ("crm_username", "ann@sf.test"), ("crm_password", sf_password),
         ("crm_address", "https://127.0.0.1:%s" % sf))
settings("101", ("crm_username", "bob"), ("crm_password", sugar_password), ("crm_type", "sugar"),
         ("crm_address", "http://127.0.0.1:%s/service/v4_1/rest.php" % sugar))
PY
    fail "the operator could not set the tenant up: $(tail -n 20 "$log")"

BARESIP_DOMAIN=t1 BARESIP_PASSWORD=Sip-Secret9x-crm
baresip_tone "$dir/tone.wav" 800
baresip_phone 100 127.0.0.2 "$dir/tone.wav"
baresip_phone 101 127.0.0.3 "$dir/tone.wav"
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/requests" <<'PY' ||
import asyncio, json, re, sys, time
import websockets
from signin_client import call, check, serve, sign_in
port, requests = int(sys.argv[1]), sys.argv[2]
serve(port, "t1:%d" % port)

def sent(crm):
    try:
        lines = open(requests).read().splitlines()
    except FileNotFoundError:
        return []
    return [json.loads(l) for l in lines if json.loads(l)["crm"] == crm]

def until(what, test, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if test():
            return
        time.sleep(0.1)
    raise AssertionError(what)

async def browser(ext, number):
    cookie = sign_in("%s@t1" % ext, "Web%s-Secret9x" % ext)
    status, calls = call(cookie, "GET", "/rest/user/self/calls")
    check(status == 200 and len(json.loads(calls)) == 1, "%s's calls: %d %s" % (ext, status, calls))
    sid = cookie[len("session="):]
    ws = await websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=t1&user=%s" % (port, sid, ext))
    await ws.send(json.dumps({"action": "add-to-crm", "id": json.loads(calls)[0]["id"], "sub": number,
                              "des": "Quote for \"A&B\" 50%"}))
    return ws

async def main():
    # Salesforce, 100's: the calling side, so the call is outbound.
    ws = await browser("100", "2125550123")
    while True:
        event = json.loads(await asyncio.wait_for(ws.recv(), 15))
        if event.get("action") == "crmcontact":
            break
    sf_port = port_of_sf()
    check(event["direction"] == "Outbound" and event["serverurl"] == "https://127.0.0.1:%d" % sf_port,
          "crmcontact: %r" % event)
    check(event["data"].startswith("{") and json.loads(event["data"])["records"][0]["Id"] == "003sfCarla",
          "crmcontact data: %r" % event)
    until("no Task after crmcontact: %r" % sent("sf"), lambda: any("Task" in r["path"] for r in sent("sf")))
    await ws.close()
    sf = sent("sf")
    check([(r["method"], r["path"].split("?")[0]) for r in sf] == [
        ("POST", "/services/Soap/u/34.0"), ("GET", "/services/data/v34.0/query"),
        ("GET", "/services/data/v34.0/query"), ("POST", "/services/data/v34.0/sobjects/Task")],
        "Salesforce requests: %r" % [(r["method"], r["path"]) for r in sf])
    check(sf[0]["headers"].get("SOAPAction") == "anything" and "text/xml" in sf[0]["headers"].get("Content-Type"),
          "login headers: %r" % sf[0]["headers"])
    check("<username>ann@sf.test</username>" in sf[0]["body"], "login envelope: %s" % sf[0]["body"])
    contact_query = sf[2]["path"]
    check("FROM+Contact+WHERE+Phone=" in contact_query and "2125550123" in contact_query and
          "MobilePhone=" in contact_query and "(212)+555-0123" in contact_query,
          "contact query: %s" % contact_query)
    task = json.loads(sf[3]["body"])
    check(task == {"WhoId": "003sfCarla", "WhatId": "001sfAcme", "Subject": "Outbound Call",
                   "CallType": "Outbound", "Description": "Outbound"}, "Task: %r" % task)
    check(sf[3]["headers"].get("Content-Type") == "application/json", "Task headers: %r" % sf[3]["headers"])

    # SugarCRM, 101's: the called side; nothing comes back to the browser.
    ws = await browser("101", "+1 (212) 555-0199")
    until("SugarCRM requests: %r" % [r["call"] for r in sent("sugar")],
          lambda: [r["call"] for r in sent("sugar")] == ["login", "set_entry", "get_entry_list", "set_relationship"])
    await ws.close()
    login, entry, lookup, link = [r["data"] for r in sent("sugar")]
    check(login["user_auth"]["user_name"] == "bob", "login: %r" % login)
    values = entry["name_value_list"]
    check(entry["session"] == "sess-SECRETSG" and entry["module_name"] == "Calls" and
          values["name"]["value"] == "+1 (212) 555-0199" and values["direction"]["value"] == "Inbound" and
          values["description"]["value"] == "Quote for \"A&B\" 50%" and
          values["assigned_user_id"]["value"] == "u-sugar1" and "id" not in values, "set_entry: %r" % entry)
    check(lookup["module_name"] == "Contacts" and lookup["query"] == "contacts.phone_work='+1 (212) 555-0199'",
          "get_entry_list: %r" % lookup)
    check(link == {"session": "sess-SECRETSG", "module_name": "Contacts", "module_id": "contact-sugar9",
                   "link_field_name": "calls", "related_ids": ["call-sugar7"]}, "set_relationship: %r" % link)

def port_of_sf():
    return int(open(requests.rsplit("/", 1)[0] + "/ports").read().split()[0])

asyncio.run(main())
print("crm: ok")
PY
    fail "the CRM flows failed: $(grep -a -i "CRM\|websocket" "$log" | tail -n 20) $(cat "$dir/crm.log") $(cat "$dir/requests" 2>&1)"

baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
baresip_stop 100
baresip_stop 101

sugar_digest=$(printf '%s' "$sugar_password" | md5sum | cut -d' ' -f1)
for secret in SECRETPW SECRETSF SECRETSG "$sugar_digest" "rest_data=%7B"; do
    if grep -a -q -F "$secret" "$log"; then fail "a log line holds $secret: $(grep -a -F "$secret" "$log" | head -n 3)"; fi
done
grep -a -q "CRM send: http://127.0.0.1:$sugar_port/service/v4_1/rest.php?method=set_relationship" "$log" ||
    fail "no CRM send line for set_relationship: $(grep -a 'CRM' "$log" | tail -n 10)"
stop_daemon "$DAEMON_PID"
stop_job "$crm_pid"
echo "ok"
