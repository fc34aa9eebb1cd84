#!/usr/bin/env bash
# The SIP packet log of the running daemon: with log_sip_other "true" an
# OPTIONS from a python3 socket shows as its "SIP Rx" line and the answer as
# its "SIP Tx" line with the packet below it; the digest credentials of the
# request's Authorization header never reach the log, only the mask.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports "out_of_dialog_options=true" "log_sip_other=true"

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

# The OPTIONS carries credentials; the answer tells the client's port.
cat >"$dir/client.py" <<'PY'
import socket, sys
server = ("127.0.0.1", int(sys.argv[1]))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(20)
port = s.getsockname()[1]
lines = ["OPTIONS sip:100@localhost SIP/2.0",
         "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-log-1;rport" % port,
         "From: <sip:probe@localhost>;tag=f-log-1",
         "To: <sip:100@localhost>",
         "Call-ID: packet-log-1", "CSeq: 1 OPTIONS", "Max-Forwards: 70",
         "Contact: <sip:probe@127.0.0.1:%d>" % port,
         'Authorization: Digest username="probe", realm="localhost", nonce="n0nce4711", '
         'uri="sip:100@localhost", response="5e1f2a3b4c5d6e7f8091a2b3c4d5e6f7"',
         "Content-Length: 0", "", ""]
s.sendto("\r\n".join(lines).encode(), server)
answer = s.recv(65535).decode()
if not answer.startswith("SIP/2.0 200 "):
    sys.exit("answer: " + answer)
print(port)
PY
client_port=$(/usr/bin/python3 "$dir/client.py" "$udp") || fail "the daemon did not answer the OPTIONS"

wait_for_line "$log" "SIP Tx 127\.0\.0\.1:$client_port:"
wait_for_line "$log" "SIP Rx 127\.0\.0\.1:$client_port:"
/usr/bin/python3 - "$log" "$client_port" <<'PY' || fail "the packet log is not as it should be: $(grep -A 12 'SIP [RT]x' "$log" | head -n 40)"
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
port = sys.argv[2]
def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)
# The answer follows its Tx line: the status line and the request's Call-ID.
tx = text.split("SIP Tx 127.0.0.1:%s:" % port, 1)[1]
check(re.match(r"\s*\n?SIP/2\.0 200 ", tx) is not None, "no answer below the Tx line: " + tx[:200])
check("Call-ID: packet-log-1" in tx.split("SIP/2.0 200", 1)[1][:2000], "the Tx packet is not the answer")
# Nothing of the digest credentials is in the log; the Authorization value is masked.
check("n0nce4711" not in text, "the nonce of the credentials is in the log")
check("5e1f2a3b4c5d6e7f8091a2b3c4d5e6f7" not in text, "the digest response is in the log")
check('username="probe"' not in text, "the user name of the credentials is in the log")
check(re.search(r"^Authorization: \*{8}\r?$", text, re.M) is not None, "no masked Authorization header in the log")
PY

stop_daemon "$DAEMON_PID"
echo "PASS"
