#!/usr/bin/env bash
# SIP over WebSocket against the running daemon with python3-websockets as the
# browser phone: extension 100 signs in over REST and opens a socket with its
# session id, offering the subprotocol "sip" and permessage-deflate; the
# handshake answers both (the extension without parameters), an OPTIONS in a
# compressed frame is answered 200, the socket bound to 100 registers 100
# without a challenge but gets 401 when it registers 102, and a message over
# 1 MiB closes the socket with 1009. Without a session the upgrade gets 403.
source "$(dirname "$0")/harness.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports blacklist_attempts_domain=100 blacklist_attempts_other=100 out_of_dialog_options=true
tenant_rows 100 102
tenant_extension 100 "<web_pass>Str0ng-Pass_word100</web_pass>"
tenant_extension 102 "<web_pass>Str0ng-Pass_word102</web_pass>"
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the WebSocket client failed (daemon log: $(tail -n 30 "$log"))"
import asyncio, re, sys, uuid
import websockets
from signin_client import answer, check, get_password, login, serve

port = int(sys.argv[1])
serve(port, "pbx.test:%d" % port)
ch = get_password("100@pbx.test")
r, data = login("100@pbx.test", ch, answer("100@pbx.test", "Str0ng-Pass_word100", ch))
check(r.status == 200, "sign-in of 100: %d %r" % (r.status, data))
sid = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1)

def request(method, user, call_id, cseq=1, extra=""):
    branch = "z9hG4bK" + uuid.uuid4().hex[:10]
    return ("%s sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/WS df7jal23ls0d.invalid;branch=%s\r\n"
            "From: <sip:%s@pbx.test>;tag=%s\r\nTo: <sip:%s@pbx.test>\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
            "Max-Forwards: 70\r\n%sContent-Length: 0\r\n\r\n"
            % (method, branch, user, uuid.uuid4().hex[:8], user if method == "REGISTER" else "100", call_id, cseq,
               method, extra))

def contact(user):
    return "Contact: <sip:%s@df7jal23ls0d.invalid;transport=ws>;expires=600\r\n" % user

async def status_of(ws, call_id):
    while True:
        text = await asyncio.wait_for(ws.recv(), 10)
        if ("Call-ID: %s\r\n" % call_id) in text and text.startswith("SIP/2.0 "):
            status = int(text.split(" ")[1])
            if status >= 200:
                return status, text

async def main():
    uri = "ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=100" % (port, sid)
    async with websockets.connect(uri, subprotocols=["sip"], compression="deflate") as ws:
        headers = ws.response_headers
        check(ws.subprotocol == "sip", "subprotocol %r" % ws.subprotocol)
        check(headers.get("Sec-WebSocket-Extensions") == "permessage-deflate",
              "extension line %r" % headers.get("Sec-WebSocket-Extensions"))
        # The client compresses what it sends (RSV1); the daemon inflates it.
        await ws.send(request("OPTIONS", "100", "ws-options-1"))
        status, text = await status_of(ws, "ws-options-1")
        check(status == 200, "OPTIONS over WebSocket: %s" % text)
        await ws.send(request("REGISTER", "102", "ws-reg-102", extra=contact("102")))
        status, text = await status_of(ws, "ws-reg-102")
        check(status == 401, "102 registering over the socket of 100: %s" % text)
        await ws.send(request("REGISTER", "100", "ws-reg-100", extra=contact("100")))
        status, text = await status_of(ws, "ws-reg-100")
        check(status == 200, "100 registering over its own socket: %s" % text)
        await ws.send("x" * (1024 * 1024 + 10))
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 10)
        except websockets.ConnectionClosed as closed:
            check(closed.rcvd is not None and closed.rcvd.code == 1009, "close after 1 MiB: %r" % closed.rcvd)
    # Without a session or a sid the upgrade is refused.
    try:
        async with websockets.connect("ws://127.0.0.1:%d/?domain=pbx.test&user=100" % port, subprotocols=["sip"]):
            check(False, "upgrade without a session accepted")
    except websockets.InvalidStatusCode as refused:
        check(refused.status_code == 403, "upgrade without a session: %d" % refused.status_code)

asyncio.run(main())
print("websocket client: ok")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
