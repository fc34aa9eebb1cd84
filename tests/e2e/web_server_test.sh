#!/usr/bin/env bash
# The web server answers real HTTP clients: curl keeps one connection for two
# requests, gets deflated files with --compressed and plain ones with gzip
# alone, a 304 for the Last-Modified it was given (two digits of day; the one-digit
# form of a date kept from before asks for the same time), headers only for HEAD and
# the 302 to the sign-in page for a missing page; a raw-socket client checks
# pipelining, "100 Continue", half-close, the framing and size refusals and
# the 408 of a slow head; a headless browser shows the sign-in form.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v chromium >/dev/null ||
    fail "chromium is missing: install the Debian package chromium (scripts/setup.sh installs it)"
web=$(cd "$(dirname "$0")/../../web" && pwd)

e2e_dir
dir=$DIR
[ -f "$dir/quilmd.dat" ] || fail "no quilmd.dat beside $QUILMD: the build packs it"
# The loopback is white-listed: the test's many connections are no flood.
mkdir -p "$dir/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>' \
    >"$dir/accesslist/1.xml"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi
log=$dir/daemon.log
daemon_port http --http-port tcp
daemon_port https --https-port tcp
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version"
wait_for_port "$http"
grep -q "Could not read dictionary" "$log" && fail "the daemon could not read quilmd.dat"
base=http://127.0.0.1:$http

# Two requests, one connection.
connects=$(curl -s -o /dev/null -w '%{http_code} %{num_connects}\n' "$base/css/pbx.css" \
    -o /dev/null "$base/img/logo.svg" | tr '\n' ' ')
[ "$connects" = "200 1 200 0 " ] || fail "two requests of one curl: '$connects' (status and new connections)"

# Deflated with --compressed (equal once decoded), plain with gzip alone.
for f in robots.txt img/logo.svg; do
    curl -s --compressed -D "$dir/h" -o "$dir/body" "$base/$f"
    grep -qi '^Content-Encoding: deflate' "$dir/h" || fail "$f is not deflated for --compressed: $(cat "$dir/h")"
    cmp -s "$dir/body" "$web/$f" || fail "$f differs once decoded"
    curl -s -H 'Accept-Encoding: gzip' -D "$dir/h" -o "$dir/body" "$base/$f"
    grep -qi '^Content-Encoding' "$dir/h" && fail "$f is encoded for a client taking gzip only: $(cat "$dir/h")"
    cmp -s "$dir/body" "$web/$f" || fail "$f differs sent plain"
done

# The Last-Modified sent back: 304 without a body.
curl -s -D "$dir/h" -o /dev/null "$base/css/pbx.css"
modified=$(sed -n 's/^Last-Modified: *//Ip' "$dir/h" | tr -d '\r')
[ -n "$modified" ] || fail "no Last-Modified for css/pbx.css: $(cat "$dir/h")"
rm -f "$dir/body"
status=$(curl -s -o "$dir/body" -w '%{http_code}' -H "If-Modified-Since: $modified" "$base/css/pbx.css")
[ "$status" = 304 ] || fail "If-Modified-Since of the file's own date: $status, not 304"
[ ! -s "$dir/body" ] || fail "the 304 carries a body"
# The day has two digits; a client that kept the one-digit form written
# before asks for the same time.
grep -Eq '^[A-Z][a-z]{2}, [0-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT$' <<<"$modified" ||
    fail "Last-Modified '$modified' is not the month-first date with two digits of day"
older=$(sed -E 's/^([A-Z][a-z]{2}), 0([1-9]) /\1, \2 /' <<<"$modified")
status=$(curl -s -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $older" "$base/css/pbx.css")
[ "$status" = 304 ] || fail "If-Modified-Since '$older' of the file's date: $status, not 304"

# HEAD: the headers of the GET (same length), no body.
curl -s -I -o "$dir/h" "$base/css/pbx.css"
length=$(sed -n 's/^Content-Length: *//Ip' "$dir/h" | tr -d '\r')
[ "$length" = "$(stat -c %s "$web/css/pbx.css")" ] || fail "HEAD Content-Length '$length'"

# A missing page goes to the sign-in page, about a second late; a missing
# file of another kind is not found.
reply=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url} %{time_total}' "$base/missing.htm")
read -r status location seconds <<<"$reply"
[ "$status" = 302 ] || fail "/missing.htm: $status, not 302"
[ "$location" = "$base/welcome.htm" ] || fail "/missing.htm goes to '$location'"
awk -v s="$seconds" 'BEGIN { exit !(s >= 0.5) }' || fail "the 302 came without its delay ($seconds s)"
status=$(curl -s -o /dev/null -w '%{http_code}' "$base/missing.png")
[ "$status" = 404 ] || fail "/missing.png: $status, not 404"

# The same files over TLS (the default certificate is self-signed).
curl -sk -o "$dir/body" "https://127.0.0.1:$https/css/pbx.css" || fail "no reply over TLS"
cmp -s "$dir/body" "$web/css/pbx.css" || fail "css/pbx.css differs over TLS"

# Raw sockets.
"$E2E_PYTHON" "$E2E_HERE/http_peer.py" "$http" "$web" || fail "raw HTTP client"

# A browser renders the sign-in form.
mkdir -p "$dir/chromium"
dom=$(timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$dir/chromium" \
    --dump-dom "$base/welcome.htm" 2>/dev/null) || fail "chromium could not load /welcome.htm"
grep -q '<form id="signin"' <<<"$dom" || fail "no sign-in form in the page chromium shows: $dom"
grep -q 'id="password"' <<<"$dom" || fail "no password field in the page chromium shows"

stop_daemon "$DAEMON_PID"
echo "ok"
