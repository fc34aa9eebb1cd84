# Sourced by the end-to-end tests of the system's TLS clients after
# harness.sh: a test authority of the test's own (openssl), HTTPS receivers
# (Python's http.server wrapped with ssl) on ports the kernel picks, and nginx
# with TLS on a loopback address of its own.

command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"

# tls_ca DIR: the root "Test Root" (DIR/root.pem, DIR/root.key).
tls_ca() {
    mkdir -p "$1"
    printf '[req]\ndistinguished_name=dn\n[dn]\n[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$1/ca.cnf"
    (cd "$1" && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Test Root' \
        -days 30 -config ca.cnf -extensions v3_ca 2>/dev/null) || fail "no test authority"
}

# tls_leaf DIR NAME CN ALTNAMES: DIR/NAME.pem (the leaf, then the root),
# DIR/NAME.leaf (the leaf alone) and DIR/NAME.key, signed by the root.
tls_leaf() {
    printf '[leaf]\nbasicConstraints=CA:FALSE\nsubjectAltName=%s\n' "$4" >"$1/$2.cnf"
    (cd "$1" && openssl req -newkey rsa:2048 -nodes -keyout "$2.key" -out "$2.csr" -subj "/CN=$3" 2>/dev/null &&
        openssl x509 -req -in "$2.csr" -CA root.pem -CAkey root.key -CAcreateserial -out "$2.leaf" -days 30 \
            -extfile "$2.cnf" -extensions leaf 2>/dev/null && cat "$2.leaf" root.pem >"$2.pem") ||
        fail "no certificate $2"
}

# https_receiver NAME CERT: a Python HTTPS receiver on 127.0.0.1 with the
# leaf CERT of the test authority (below $dir/ca); its port in
# $RECEIVER_PORT. Each request line goes to $dir/NAME.requests, each body to
# $dir/NAME.body.N with its Content-Length in $dir/NAME.lengths.
https_receiver() {
    local name=$1 cert=$2 i
    rm -f "$dir/$name.port"
    "$E2E_PYTHON" - "$dir" "$name" "$dir/ca/$cert.pem" "$dir/ca/$cert.key" >"$dir/$name.log" 2>&1 <<'PY' &
import http.server, os, ssl, sys
out, name, cert, key = sys.argv[1:5]
count = [0]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length)
        count[0] += 1
        with open(os.path.join(out, name + '.requests'), 'a') as f:
            f.write(self.requestline + '\n')
        with open(os.path.join(out, '%s.body.%d' % (name, count[0])), 'wb') as f:
            f.write(body)
        with open(os.path.join(out, name + '.lengths'), 'a') as f:
            f.write('%d %d\n' % (length, len(body)))
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{}')
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
s.socket = ctx.wrap_socket(s.socket, server_side=True)
tmp = os.path.join(out, name + '.port.tmp')
open(tmp, 'w').write(str(s.server_address[1]))
os.rename(tmp, os.path.join(out, name + '.port'))
s.serve_forever()
PY
    E2E_PIDS+=("$!")
    for ((i = 0; i < 100; i++)); do
        [ -s "$dir/$name.port" ] && break
        sleep 0.1
    done
    [ -s "$dir/$name.port" ] || fail "the HTTPS receiver $name did not start: $(cat "$dir/$name.log")"
    RECEIVER_PORT=$(cat "$dir/$name.port")
}

# nginx_on ADDRESS COUNT SERVER: nginx on ADDRESS (an address of the test's
# own) with COUNT ports picked for it, in NGINX_PORTS: each @PORTn@ in its
# server block SERVER is the n-th. Every request is logged to
# $dir/nginx/access.log. A port another program holds makes it try others.
nginx_on() {
    local address=$1 count=$2 attempt n server held
    command -v nginx >/dev/null || fail "nginx is missing: install the Debian package nginx-light (scripts/setup.sh installs it)"
    mkdir -p "$dir/nginx"
    for attempt in 1 2 3 4 5 6 7 8; do
        NGINX_PORTS=() held=() server=$3
        for ((n = 1; n <= count; n++)); do
            NGINX_PORTS+=("$(port_candidate "$address")")
            server=${server//@PORT$n@/${NGINX_PORTS[n - 1]}}
            held+=("tcp:$address:${NGINX_PORTS[n - 1]}")
        done
        cat >"$dir/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/body;
  server {
$server
  }
}
CONF
        : >"$dir/nginx/error.log"
        nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" >"$dir/nginx/nginx.out" 2>&1 &
        NGINX_PID=$!
        # A listener on the any address (another test's daemon) answers a
        # connection to these ports too while nginx is still retrying its
        # bind: only nginx holding the sockets counts.
        if wait_until_held "$NGINX_PID" 5 "${held[@]}"; then
            E2E_PIDS+=("$NGINX_PID")
            return 0
        fi
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    done
    fail "nginx did not start: $(cat "$dir/nginx/error.log" "$dir/nginx/nginx.out" 2>/dev/null)"
}

# https_nginx ADDRESS CERT: nginx_on ADDRESS with TLS and the leaf CERT,
# answering every request 200; its port in $NGINX_PORT.
https_nginx() {
    nginx_on "$1" 1 "    listen $1:@PORT1@ ssl;
    ssl_certificate $dir/ca/$2.pem;
    ssl_certificate_key $dir/ca/$2.key;
    location / { return 200 'ok'; }"
    NGINX_PORT=${NGINX_PORTS[0]}
}
