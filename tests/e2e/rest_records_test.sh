#!/usr/bin/env bash
# Call records, call history, do-not-disturb, fax sending and the REST SIP
# transport with curl. Tenants a.test (100, 101, an administrator) and b.test
# (200, its administrator) are made over REST; with the daemon stopped four
# calls of a.test (one through a queue visit) and one of b.test are written
# as record rows. The administrators count, list, narrow and delete records,
# each only of its own tenant; 100 needs "viewcdr". 101 reads its history and
# sets the category of the queue call (the day bucket follows); a b.test call
# is not found. 101 sets do-not-disturb for an hour, may not set 100's; 100
# sends a fax page that 200 cannot see or cancel. 100 registers itself over
# REST without a challenge, is challenged for 101, and an async post answers
# at once. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

for peer in curl:curl; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for cookie, tenant, ext in ((adma, "a.test", "100"), (adma, "a.test", "101"), (admb, "b.test", "200")):
    ok(cookie, "POST", "/rest/domain/%s/addacc" % tenant,
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
PY
[ $? -eq 0 ] || fail "the accounts could not be made"
stop_daemon "$DAEMON_PID"

id100=$(account_of 100)
id101=$(account_of 101)
id200=$(account_of 200)
ta=$(tenant_of a.test)
tb=$(tenant_of b.test)
[ -n "$id100" ] && [ -n "$id101" ] && [ -n "$id200" ] && [ -n "$ta" ] && [ -n "$tb" ] || fail "no ids"

now=$(date +%s)
today=$(date -u +%Y%m%d)
# call N TENANT FROM TO USER: one record with a connected leg of USER.
call_row() {
    row "cdr/$1.xml" "<i>call-$1</i><d>$2</d><f>&lt;sip:$3@x.test&gt;</f><t>&lt;sip:$4@x.test&gt;</t><t0>$((now - 100 + $1)).000000</t0><t1>$((now - 90 + $1)).000000</t1><t2>$((now - 50 + $1)).000000</t2><y>$today</y><u>$5</u>"
    row "cdre/$1.xml" "<cid>call-$1</cid><u>$5</u><c>$((now - 90)).000000</c><ct>r</ct><o>O</o><s>$((now - 100)).000000</s><sd>$today</sd><f>&lt;sip:$3@x.test&gt;</f><t>&lt;sip:$4@x.test&gt;</t>"
}
call_row 1 "$ta" 100 101 "$id101"
call_row 2 "$ta" 100 101 "$id101"
call_row 3 "$ta" 100 101 "$id101"
call_row 4 "$ta" 100 300 "$id101"
call_row 5 "$tb" 200 201 "$id200"
row "cdri/1.xml" "<cid>call-4</cid><y>acd</y><u>999</u><e>$id101</e><d>$ta</d><ds>$today</ds><dt>5000</dt>"
for t in cdr cdre cdri; do
    rm -rf "$dir/$t/index"
done
printf 6 >"$dir/cdr/index.txt"
printf 6 >"$dir/cdre/index.txt"
printf 2 >"$dir/cdri/index.txt"
open_test_dir
start_listening_daemon "$log.2" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$today" <<'PY'
import glob, hashlib, json, os, subprocess, sys
from signin_client import check, serve, sign_in, tenant_administrators
port, d, today = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
base = "http://127.0.0.1:%d" % port

def curl(cookie, path, method="GET", body=None):
    args = ["curl", "-s", "-S", "-X", method, "-D", "-", "--max-time", "20", base + path]
    if cookie:
        args += ["-H", "Cookie: " + cookie]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", body]
    out = subprocess.run(args, capture_output=True, check=True).stdout
    head, _, rest = out.partition(b"\r\n\r\n")
    return int(head.split()[1]), rest

root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = tenant_administrators(root)
u100 = sign_in("100@a.test", "Web100-Secret9x")
u101 = sign_in("101@a.test", "Web101-Secret9x")
u200 = sign_in("200@b.test", "Web200-Secret9x")
dom = "/rest/domain/a.test/cdrs"

# Call records.
check(curl(adma, dom) == (200, b"4"), "a.test count: %r" % (curl(adma, dom),))
status, body = curl(adma, dom + "?size=10")
items = json.loads(body)
check(len(items) == 4 and all("extensions" in i for i in items), "the list: %r" % body)
check(curl(adma, dom + "?user=101")[1] == b"4", "user=101")
check(curl(adma, dom + "?start=%s&end=%s" % (today, today))[1] == b"4", "today's window")
check(curl(adma, dom + "?callid=300")[1] == b"1", "callid=300")
check(curl(adma, "/rest/domain/b.test/cdrs")[0] == 403, "a.test's administrator on b.test")
check(curl(u100, "/rest/user/self/cdrs")[0] == 403, "100 without viewcdr")
check(curl(adma, dom + "?id=1", method="DELETE")[1] == b"1", "the administrator's delete")
check(curl(adma, dom + "?id=5", method="DELETE")[1] == b"0", "b.test's record deleted from a.test")
check(curl(adma, dom)[1] == b"3", "count after delete")

# History.
status, body = curl(u101, "/rest/user/self/history")
h = json.loads(body)
# The deleted record's leg row stays: its entry is {}.
check(h["total"] == 4 and "missed" in h and h["missedspan"] == 86400, "101's history: %r" % body)
check(curl(u101, "/rest/user/self/history?id=call-4", method="POST", body='{"category":"sales"}')[1] == b"true", "category")
def last_bucket():
    """The day bucket's content as last written (the table keeps a journal)."""
    data = b"".join(open(f, "rb").read() for f in sorted(glob.glob(os.path.join(d, "gstatd", "**"), recursive=True))
                    if os.path.isfile(f))
    at = data.rfind(b'{"categories":')
    return data[at:data.find(b"}}", at) + 2] if at >= 0 else b""
check(last_bucket() == b'{"categories":{"sales":1}}', "gstatd: %r" % last_bucket())
curl(u101, "/rest/user/self/history?id=call-4", method="POST", body='{"category":"support"}')
check(last_bucket() == b'{"categories":{"support":1}}', "gstatd after support: %r" % last_bucket())
check(curl(u101, "/rest/user/self/history?id=call-5")[0] == 404, "b.test call id")

# Do-not-disturb.
check(curl(u101, "/rest/user/self/dnd", "POST", '{"state":true,"expires":"3600"}')[1] == b"true", "dnd post")
state = json.loads(curl(u101, "/rest/user/self/dnd")[1])
check(state["state"] is True and state["expires"] in ("3600", "3599"), "dnd: %r" % state)
check(curl(u101, "/rest/user/self/dnd", "POST", '{"state":true,"user":"100"}')[0] == 404, "101 setting 100's dnd")

# Fax.
import base64
page = base64.b64encode(bytes(216 * 100)).decode()
status, body = curl(u100, "/rest/user/self/fax", "POST", json.dumps({"to": "101", "pages": [page]}))
callid = json.loads(body).get("callid", "")
check(status == 200 and callid, "fax: %d %r" % (status, body))
check(curl(u200, "/rest/user/self/fax?callid=" + callid, "DELETE")[0] == 404, "200 cancelling 100's fax")
check(json.loads(curl(u200, "/rest/user/self/fax?callid=" + callid)[1]) == {"callid": callid}, "200 reading 100's fax")

# The REST SIP transport.
def register(user, cseq):
    text = ("REGISTER sip:a.test SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-rest%d\r\n"
            "From: <sip:%s@a.test>;tag=r%d\r\nTo: <sip:%s@a.test>\r\nCall-ID: rest-reg-%s\r\nCSeq: %d REGISTER\r\n"
            "Max-Forwards: 70\r\nContact: <sip:%s@127.0.0.1:5999;transport=tcp>\r\nExpires: 60\r\n"
            "Content-Length: 0\r\n\r\n") % (cseq, user, cseq, user, user, cseq, user)
    return curl(u100, "/rest/user/self/sip", "POST", json.dumps(text))
status, body = register("100", 1)
check(status == 200 and json.loads(body).startswith("SIP/2.0 200"), "100's REGISTER: %d %r" % (status, body))
status, body = register("101", 2)
answer = json.loads(body) if body else ""
check(answer.startswith("SIP/2.0 401") or answer.startswith("SIP/2.0 407"), "101's REGISTER: %r" % body)
check(curl(u100, "/rest/user/self/sip?async=1", "POST", json.dumps("OPTIONS sip:a.test SIP/2.0\r\n\r\n")) == (200, b""),
      "async post")
PY
[ $? -eq 0 ] || fail "the REST record checks failed; log: $(tail -n 30 "$log.2")"
has_line -F "Allow registration without further authentication for" <"$log.2" || fail "no registration log line"
stop_daemon "$DAEMON_PID"
echo "ok"
