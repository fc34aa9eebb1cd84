#!/usr/bin/env bash
# The action "url" of the IVR node 710: a call from 100, whose display name
# (in its extension and in its From) is `x&to=999#`, matches the node's match_from, so the node calls its
# action URL (a Python stand-in on a port of its own choosing) with the
# variables in the query. The stand-in's parsed query has exactly the six
# keys cnam, from, to, account, domain and input, cnam holding the display
# name as one raw value. Its answer "dest=102" gives 102 through the node's
# acturl_regex "!dest=([0-9]+)!\1!": 102 (baresip, answering by itself) is
# put through. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"

caller_ip=127.0.94.2
phone_ip=127.0.94.3

first_start_on_free_ports "log_event_app=9"
tenant_rows 102
# The caller's name as the daemon presents it: outside text in the URL.
tenant_extension 100 "<display_name>x&amp;to=999#</display_name>"

"$E2E_PYTHON" "$E2E_HERE/ivr_soap_stand_in.py" "$dir/hook.port" "$dir/hook.log" 0 "dest=102" &
E2E_PIDS+=("$!")
eventually 20 test -s "$dir/hook.port" || fail "the action URL stand-in did not start"
hook_port=$(cat "$dir/hook.port")

settings="{&quot;url&quot;:&quot;http://127.0.0.1:$hook_port/hook?cnam={cnam}&amp;from={from}&amp;to={to}&amp;account={account}&amp;domain={domain}&amp;input={input}&quot;,&quot;method&quot;:&quot;GET&quot;}"
row "users/61.xml" "<alias>61</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/61.xml" "<domain>1</domain><name>710</name><type>acc</type><user>61</user>"
row ivrnodes/1.xml "<wavfile>\$a/ring.wav</wavfile><match_from>!^(100)\$!\\1!</match_from><soap_uri>action:url</soap_uri><acturl_settings>$settings</acturl_settings><acturl_regex>!dest=([0-9]+)!\\1!</acturl_regex>"
need_audio_files
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_phone 102 "$phone_ip" "$dir/1000.wav" auto

sipp_caller_scenario caller auth "bye 3000" pbx.test
"$E2E_PYTHON" - "$dir/caller.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
plain = "From: <sip:[field0]@pbx.test>"
assert plain in text, text
open(path, "w").write(text.replace(plain, 'From: "x&amp;to=999#" <sip:[field0]@pbx.test>'))
PY
sipp_call "the caller of the IVR node" caller "$caller_ip" 710 100 pw100secret
baresip_wait 102 CALL_ESTABLISHED 15
baresip_wait 102 CALL_CLOSED 15
baresip_stop 102
stop_daemon "$DAEMON_PID"

"$E2E_PYTHON" - "$dir/hook.log" <<'PY' || fail "the action URL request: $(cat "$dir/hook.log" 2>/dev/null)"
import json, sys, urllib.parse
requests = [json.loads(l) for l in open(sys.argv[1])]
if len(requests) != 1:
    sys.exit("FAIL: %d requests" % len(requests))
r = requests[0]
assert r["method"] == "GET", r
url = urllib.parse.urlsplit(r["path"])
assert url.path == "/hook" and not url.fragment, r
query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
assert sorted(query) == ["account", "cnam", "domain", "from", "input", "to"], query
assert query["cnam"] == ["x&to=999#"], query
assert query["to"] == ["710"] and query["from"] == ["100"] and query["input"] == ["100"], query
assert query["account"] == ["710"] and query["domain"] == ["pbx.test"], query
PY
echo ok
