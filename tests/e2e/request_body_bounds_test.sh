#!/usr/bin/env bash
# Callers that have not signed in cannot make the daemon hold large request
# bodies: 200 connections from 10 loopback addresses each announcing a 10 MB
# body, without credentials or with made-up ones, are refused with 413 at
# their heads, their bodies never read; 200 more that present the system
# administrator's credentials with the same announcement are admitted only while the bodies
# held stay within their common bound, the others refused with 503 (and a
# log line). Meanwhile a normal request from another address is answered, and
# the daemon's resident size stays within 64 MB of where it was. A page's
# 413 (an archive posted to the restore form without a session) says why.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
start_test_daemon
wait_for_port "$http"

"$E2E_PYTHON" - "$http" "$DAEMON_PID" <<'PY' || fail "the body bound checks failed"
import re, socket, sys, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
TEN_MB = 10 * 1024 * 1024

def rss_kb():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    sys.exit("FAIL: no VmRSS for %d" % pid)

def status_of(sock):
    data = b""
    sock.settimeout(20)
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return None
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(m.group(1)) if m else None

def open_with_head(source, extra):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(20)
    s.connect(("127.0.0.1", port))
    s.sendall(("POST /rest/system/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n%s"
               "Content-Length: %d\r\n\r\n" % (extra, TEN_MB)).encode())
    return s

def normal_request():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.40", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    status = status_of(s)
    s.close()
    if status is None:
        sys.exit("FAIL: the normal request from another address was not answered")
    return status

before = rss_kb()
# Not signed in, no credentials: refused at the head.
# Made-up credentials are checked at the head and buy nothing.
anonymous = [open_with_head("127.0.0.%d" % (11 + i % 10), "" if i % 2 else "Authorization: Basic eDp5\r\n")
             for i in range(200)]
statuses = [status_of(s) for s in anonymous]
if any(st != 413 for st in statuses):
    sys.exit("FAIL: anonymous 10 MB bodies drew %s" % sorted(set(map(str, statuses))))
normal_request()

# With the system administrator's credentials: admitted within the common
# bound, the rest refused with 503 at the head.
credentialed = [open_with_head("127.0.0.%d" % (21 + i % 10), "Authorization: Basic YWRtaW46cm9vdHB3\r\n")
                for i in range(200)]
# The refusals are answered at once: those still silent after a moment were
# admitted and wait for their bodies.
time.sleep(2)
refused = 0
admitted = []
for s in credentialed:
    s.settimeout(0.5)
    try:
        data = s.recv(4096)
    except socket.timeout:
        admitted.append(s)
        continue
    except OSError:
        data = b""
    if not re.match(rb"HTTP/1\.[01] 503", data):
        sys.exit("FAIL: a credentialed 10 MB body drew %r" % data[:80])
    refused += 1
if len(admitted) > 4 or refused != 200 - len(admitted):
    sys.exit("FAIL: %d credentialed 10 MB bodies were admitted, %d refused" % (len(admitted), refused))
chunk = b"x" * (1024 * 1024)
for s in admitted:
    s.sendall(chunk)   # a part of what they announced
normal_request()
during = rss_kb()
for s in anonymous + credentialed:
    s.close()
normal_request()
after = rss_kb()
print("resident: %d kB before, %d kB while held, %d kB after; %d admitted" % (before, during, after, len(admitted)))
if during - before > 64 * 1024 or after - before > 64 * 1024:
    sys.exit("FAIL: the resident size grew by more than 64 MB")
print("ok")
PY

wait_for_line "$log" "Request body of 10485760 bytes from 127.0.0.2[0-9]:[0-9]+ refused"

# A page's 413 says why, as the README's restore paragraph tells: an
# archive of 2 MiB posted to the restore form without a session or
# credentials is refused at its head, and the page names the bound.
command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
head -c $((2 * 1024 * 1024 + 10)) /dev/zero >"$dir/upload.tar"
code=$(curl -s -o "$dir/refused.html" -w '%{http_code}' --interface 127.0.0.1 -F savetar=Restore \
    -F "tar=@$dir/upload.tar;type=application/x-tar" "http://127.0.0.1:$http/reg_index.htm" || true)
[ "$code" = 413 ] || fail "the upload without a session drew $code: $(head -c 300 "$dir/refused.html" 2>/dev/null)"
why="Before a sign-in a request may hold a head of 65536 bytes and a body of 65536 bytes; a larger body needs"
why+=" the Basic credentials of the system administrator, an administrator or a provisioned device. Sign in,"
why+=" then send it again."
grep -qF "<b>$why</b>" "$dir/refused.html" || fail "the 413 page does not say why: $(cat "$dir/refused.html")"
"$E2E_PYTHON" - "$E2E_HERE/../../README.md" "$why" <<'PY' || fail "the README does not quote the 413 page's reason"
import re, sys
readme = " ".join(open(sys.argv[1], encoding="utf-8").read().split())
quoted = sys.argv[2].split(";")[0]
sys.exit(0 if quoted in readme else "the README lacks %r" % quoted)
PY
stop_daemon "$DAEMON_PID"
echo "ok"
