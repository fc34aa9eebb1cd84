#!/usr/bin/env bash
# Chat over REST with curl. Tenants a.test (100, 101, an administrator) and
# b.test (200, its administrator) are made over REST. 100 sends 101 a text
# and an HTML attachment; both list the conversation; the attachment comes
# back sandboxed and as a download, an image inline and sandboxed; 101 cannot
# read or delete 100's rows; a chat to "@<200's id>" and to another tenant's
# internal forms is refused with nothing stored for 200; 100 deletes a row and
# the conversation. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing (Debian package curl)"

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

id200=""
for f in "$dir"/user_alias/*.xml; do
    if has_line -F "<name>200</name>" <"$f"; then
        id200=$(sed -n 's/.*<user>\([0-9]*\)<\/user>.*/\1/p' "$f")
    fi
done
[ -n "$id200" ] || fail "no id for 200"
open_test_dir
start_listening_daemon "$log.2" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$id200" <<'PY'
import json, subprocess, sys
from signin_client import check, serve, sign_in
port, d, id200 = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
base = "http://127.0.0.1:%d" % port

def curl(cookie, path, method="GET", headers=(), body=None):
    """Status, header lines and body of one curl request."""
    args = ["curl", "-s", "-S", "-X", method, "-D", "-", "--max-time", "20", base + path]
    if cookie:
        args += ["-H", "Cookie: " + cookie]
    for h in headers:
        args += ["-H", h]
    if body is not None:
        args += ["--data-binary", "@-"]
    out = subprocess.run(args, capture_output=True, check=True, input=body).stdout
    head, _, rest = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    return int(lines[0].split()[1]), {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                                      for l in lines[1:] if ":" in l}, rest

u100 = sign_in("100@a.test", "Web100-Secret9x")
u101 = sign_in("101@a.test", "Web101-Secret9x")
u200 = sign_in("200@b.test", "Web200-Secret9x")
js = ["Content-Type: application/json"]

status, h, body = curl(u100, "/rest/user/self/chat?number=101", "POST", js,
                       b'{"type":"text","text":"hello 101","date":1700000000000}')
check(status == 200 and body.isdigit(), "send: %d %r" % (status, body))
text_id = int(body)

multipart = (b"--zz\r\nContent-Type: application/json\r\n\r\n"
             b'{"type":"text","text":"a page","date":1700000001000,"filename":"x.html"}\r\n'
             b"--zz\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             b"PHNjcmlwdD5h\r\nbGVydCgxKTwv\r\nc2NyaXB0Pg==\r\n--zz--\r\n")
status, h, body = curl(u100, "/rest/user/self/chat?number=101", "POST",
                       ["Content-Type: multipart/related; boundary=zz"], multipart)
check(status == 200 and body.isdigit(), "send with attachment: %d %r" % (status, body))
page_id = int(body)

status, h, body = curl(u100, "/rest/user/self/chat?number=101")
listing = json.loads(body)
check(status == 200 and listing["total"] == 2 and [m["id"] for m in listing["content"]] == [text_id, page_id],
      "100's list: %r" % body)
check(listing["content"][1]["content-type"] == "text/html" and listing["content"][1]["url"].endswith("?id=%d" % page_id),
      "the attachment item: %r" % listing["content"][1])

status, h, body = curl(u101, "/rest/user/self/chat?number=100&last=true")
theirs = json.loads(body)
check(status == 200 and theirs["total"] == 2 and len(theirs["content"]) == 1
      and json.loads(theirs["content"][0]["meta"])["text"] == "a page" and theirs["content"][0]["dir"] == "in",
      "101's newest: %r" % body)
their_page = theirs["content"][0]["id"]

status, h, body = curl(u101, "/rest/user/self/chat?number=100&id=%d" % their_page)
check(status == 200 and body == b"<script>alert(1)</script>", "the attachment: %d %r" % (status, body))
check(h.get("content-type") == "text/html" and h.get("content-security-policy") == "sandbox"
      and h.get("content-disposition") == "attachment", "the attachment headers: %r" % h)

png = b"\x89PNG\r\n\x1a\n" + b"\x00" * 16
image = (b"--q\r\nContent-Type: application/json\r\n\r\n{\"type\":\"note\",\"text\":\"\",\"date\":1}\r\n"
         b"--q\r\nContent-Type: image/png\r\n\r\n" + png + b"\r\n--q--\r\n")
status, h, body = curl(u100, "/rest/user/self/chat?number=101", "POST", ["Content-Type: multipart/related; boundary=q"], image)
image_id = int(body)
status, h, body = curl(u100, "/rest/user/self/chat?number=101&id=%d" % image_id)
check(status == 200 and body == png and h.get("content-type") == "image/png"
      and h.get("content-security-policy") == "sandbox" and "content-disposition" not in h, "the image: %d %r" % (status, h))

# Refusals: nothing changes.
# Each says why.
for cookie, path, method, want, why in (
        (u101, "/rest/user/self/chat?number=100&id=%d" % text_id, "GET", 404, "unsupported"),
        (u101, "/rest/user/self/chat?number=100&id=%d" % text_id, "DELETE", 404, "unsupported"),
        (u101, "/rest/user/100@a.test/chat?number=101", "GET", 403, "permission_denied"),
        (u100, "/rest/user/self/chat?number=%%40%s" % id200, "POST", 404, "not_found"),
        (u100, "/rest/user/self/chat?number=%241", "POST", 404, "not_found")):
    status, h, body = curl(cookie, path, method, js, b'{"type":"text","text":"x","date":1}' if method == "POST" else None)
    check(status == want and json.loads(body) == {"error": why, "field": ""},
          "%s %s: %d %r, not %d %s" % (method, path, status, body, want, why))
status, h, body = curl(u200, "/rest/user/self/chat?number=100")
check(status == 404, "200 has a conversation with 100: %d %r" % (status, body))
check(json.loads(curl(u100, "/rest/user/self/chat?number=101")[2])["total"] == 3, "100's rows changed")

status, h, body = curl(u100, "/rest/user/self/chat?number=101&id=%d" % text_id, "DELETE")
check(body == b"true", "delete one: %r" % body)
check([m["id"] for m in json.loads(curl(u100, "/rest/user/self/chat?number=101")[2])["content"]] == [page_id, image_id],
      "after deleting one")
status, h, body = curl(u100, "/rest/user/self/chat?number=101", "DELETE")
check(body == b"true", "delete the conversation: %r" % body)
status, h, body = curl(u100, "/rest/user/self/chat?number=101")
check(status == 404, "the conversation is still there: %d %r" % (status, body))
check(json.loads(curl(u101, "/rest/user/self/chat?number=100")[2])["total"] == 2, "101's copy changed with 100's deletion")
PY
[ $? -eq 0 ] || fail "the REST chat checks failed; log: $(tail -n 30 "$log.2")"
stop_daemon "$DAEMON_PID"
echo "ok"
