#!/usr/bin/env bash
# A tenant's logo over REST with curl, on a daemon whose tenants are made
# over REST: a.test's administrator uploads a PNG; anybody asking for a.test's
# logo gets it back byte for byte with its Last-Modified date, and 304 when
# asking again with that date. Another tenant's administrator cannot replace
# it, a body that is no image is refused and changes nothing, and an SVG logo
# is served with scripts switched off. Without an upload of its own b.test
# shows the built-in logo.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

# ---- tenants and their administrators over REST; their session cookies
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY'
import hashlib, sys
from signin_client import serve, sign_in, two_tenants
port, where = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
adma, admb = two_tenants(sign_in("admin", hashlib.md5(b"rootpw").hexdigest()))
open(where + "/adma.cookie", "w").write(adma)
open(where + "/admb.cookie", "w").write(admb)
PY

# A small PNG (its bytes include zeros), made by Python's zlib.
"$E2E_PYTHON" - "$dir/logo.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
raw = b"".join(b"\0" + bytes([x * 16, 0, 255 - x * 16]) * 8 for x in range(8))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

base=http://127.0.0.1:$http/rest/domain/a.test/image
# request FILE-OUT HEADERS-OUT CURL-ARGS...: the status; body and headers in files.
request() {
    local out=$1 head=$2
    shift 2
    curl -s --max-time 10 -o "$out" -D "$head" -w '%{http_code}' "$@" || echo "curl failed"
}
header() { sed -n "s/^$2: *\(.*\)\r$/\1/Ip" "$1" | head -n 1; }

status=$(request "$dir/up.txt" "$dir/up.head" -H "Cookie: $(cat "$dir/adma.cookie")" -H "Content-Type: image/png" \
    --data-binary "@$dir/logo.png" "$base?category=logo")
[ "$status" = 200 ] && [ "$(cat "$dir/up.txt")" = true ] || fail "the upload: $status $(cat "$dir/up.txt")"

# Anybody, asking a.test's host, gets the logo back as it was sent.
status=$(request "$dir/got.png" "$dir/got.head" -H "Host: a.test" "$base?category=logo")
[ "$status" = 200 ] || fail "the logo: $status $(cat "$dir/got.head")"
cmp -s "$dir/logo.png" "$dir/got.png" || fail "the logo came back changed: $(od -An -tx1 "$dir/got.png" | head -n 3)"
[ "$(header "$dir/got.head" Content-Type)" = image/png ] || fail "the logo's type: $(cat "$dir/got.head")"
modified=$(header "$dir/got.head" Last-Modified)
[ -n "$modified" ] || fail "no Last-Modified: $(cat "$dir/got.head")"
status=$(request "$dir/again.png" "$dir/again.head" -H "Host: a.test" -H "If-Modified-Since: $modified" "$base?category=logo")
[ "$status" = 304 ] || fail "asked again with its date: $status $(cat "$dir/again.head")"
[ ! -s "$dir/again.png" ] || fail "the 304 carried a body"
status=$(request "$dir/other.png" "$dir/other.head" -H "Host: a.test" -H "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT" \
    "$base?category=logo")
[ "$status" = 200 ] && cmp -s "$dir/logo.png" "$dir/other.png" || fail "asked with another date: $status"

# Refused: another tenant's administrator, and a body that is no image.
status=$(request "$dir/b.txt" "$dir/b.head" -H "Cookie: $(cat "$dir/admb.cookie")" -H "Content-Type: image/png" \
    --data-binary "<html>x</html>" "$base?category=logo")
[ "$status" = 403 ] || fail "b.test's administrator on a.test's logo: $status"
status=$(request "$dir/bad.txt" "$dir/bad.head" -H "Cookie: $(cat "$dir/adma.cookie")" -H "Content-Type: image/png" \
    --data-binary "<html><script>alert(1)</script></html>" "$base?category=logo")
[ "$status" = 415 ] || fail "a page as the logo: $status $(cat "$dir/bad.head")"
request "$dir/still.png" "$dir/still.head" -H "Host: a.test" "$base?category=logo" >/dev/null
cmp -s "$dir/logo.png" "$dir/still.png" || fail "a refused upload changed the logo"
wait_for_line "$log" "REST: Image of [0-9]+ bytes from 127.0.0.1 refused: not a PNG, JPEG or SVG image"

# An SVG logo: scripts are off wherever it is shown.
printf '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><script>alert(1)</script></svg>\n' \
    >"$dir/logo.svg"
status=$(request "$dir/up2.txt" "$dir/up2.head" -H "Cookie: $(cat "$dir/adma.cookie")" -X PUT -H "Content-Type: image/svg+xml" \
    --data-binary "@$dir/logo.svg" "$base?category=logo")
[ "$status" = 200 ] || fail "the SVG upload: $status"
request "$dir/got.svg" "$dir/svg.head" -H "Host: a.test" "$base?category=logo" >/dev/null
cmp -s "$dir/logo.svg" "$dir/got.svg" || fail "the SVG came back changed"
[ "$(header "$dir/svg.head" Content-Type)" = image/svg+xml ] || fail "the SVG's type: $(cat "$dir/svg.head")"
[ "$(header "$dir/svg.head" Content-Security-Policy)" = "script-src 'none'" ] ||
    fail "the SVG is served with scripts: $(cat "$dir/svg.head")"

# b.test has no logo of its own: the built-in one.
status=$(request "$dir/builtin.svg" "$dir/builtin.head" -H "Host: b.test" \
    "http://127.0.0.1:$http/rest/domain/b.test/image?category=logo")
[ "$status" = 200 ] && grep -q "<svg" "$dir/builtin.svg" || fail "b.test's logo: $status $(head -c 200 "$dir/builtin.svg")"

stop_daemon "$DAEMON_PID"
echo "ok"
