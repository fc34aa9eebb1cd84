#!/usr/bin/env bash
# The CDR of every ended leg reaches the tenant's receivers: a Python web
# server gets the JSON post and the SOAP post of each leg, a Python TCP
# listener the default CDR line, "fileti:" appends the inbound trunk leg to
# cdr/in.csv and "file:../../x.csv" writes nothing above the root. Calls: a
# 5-second call 100 -> 101 (sipp at 127.0.0.2 and 127.0.0.3) and an inbound
# trunk call to 101 from the carrier at 127.0.0.5 whose caller is
# "Smith, John". The cdrt and cdre rows follow the legs.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_soap=9"

# The receivers bind port 0 and write the ports they got.
"$E2E_PYTHON" - "$dir/receivers" >"$dir/receivers.log" 2>&1 <<'PY' &
import http.server, os, socket, sys, threading
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
count = [0]
lock = threading.Lock()
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with lock:
            count[0] += 1
            n = count[0]
        kind = self.path.strip('/')
        with open(os.path.join(out, '%s.%d.head' % (kind, n)), 'w') as f:
            for k, v in self.headers.items():
                f.write('%s: %s\n' % (k, v))
        with open(os.path.join(out, '%s.%d.body' % (kind, n)), 'wb') as f:
            f.write(body)
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *a): pass
web = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
tcp = socket.socket()
tcp.bind(('127.0.0.1', 0))
tcp.listen(8)
def lines():
    while True:
        c, _ = tcp.accept()
        def read(c=c):
            with open(os.path.join(out, 'tcp.bin'), 'ab') as f:
                while True:
                    b = c.recv(4096)
                    if not b: break
                    f.write(b); f.flush()
        threading.Thread(target=read, daemon=True).start()
threading.Thread(target=lines, daemon=True).start()
open(os.path.join(out, 'ports.tmp'), 'w').write('%d %d\n' % (web.server_address[1], tcp.getsockname()[1]))
os.rename(os.path.join(out, 'ports.tmp'), os.path.join(out, 'ports'))
web.serve_forever()
PY
E2E_PIDS+=("$!")
for ((i = 0; i < 200; i++)); do
    [ -s "$dir/receivers/ports" ] && break
    sleep 0.05
done
read -r web_port tcp_port <"$dir/receivers/ports" || fail "the receivers did not start: $(cat "$dir/receivers.log")"

list="json:127.0.0.1:$web_port/json soap://127.0.0.1:$web_port/soap cdr:127.0.0.1:$tcp_port fileti:cdr/in.csv file:../../x.csv"
TENANT_DOMAIN="<cdr_adr>$list</cdr_adr>" tenant_rows 100 101
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.5</aadr>"
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
phone=$SIPP_PORT
sipp_device_scenario answering answer

# 1. 100 calls 101 and hangs up after five seconds.
sipp_caller_scenario five auth "bye 5000"
sipp_device answering 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_call "a five-second call from 100 to 101" five 127.0.0.2 101 100 pw100secret
sipp_done "101 answering 100" "$device" answering

# 2. The carrier's caller "Smith, John" calls 101.
sipp_caller_scenario smith none bye
sed -i 's|^From: <sip:\[field0\]@|From: "Smith, John" <sip:[field0]@|' "$dir/smith.xml"
sipp_device answering 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_call "a trunk call to 101" smith 127.0.0.5 101 +12125550123
sipp_done "101 answering the trunk's call" "$device" answering

# Four legs ended: two posts of each kind per call, and four TCP lines.
posts() { [ "$(ls "$dir/receivers" | grep -c "^$1\..*\.body\$")" -ge 4 ]; }
tcp_lines() { [ "$(tr -cd '\n' <"$dir/receivers/tcp.bin" 2>/dev/null | wc -c)" -ge 4 ]; }
eventually 30 posts json || fail "fewer than four JSON posts: $(ls "$dir/receivers") $(tail -n 30 "$log")"
eventually 30 posts soap || fail "fewer than four SOAP posts: $(ls "$dir/receivers")"
eventually 30 tcp_lines || fail "fewer than four TCP lines: $(cat "$dir/receivers/tcp.bin" 2>/dev/null)"

"$E2E_PYTHON" - "$dir" <<'PY' || fail "the deliveries differ: $(tail -n 40 "$log")"
import csv, glob, json, os, re, sys
import xml.etree.ElementTree as ET
d = sys.argv[1]
r = os.path.join(d, 'receivers')
names = ["System", "PrimaryCallID", "CallID", "From", "To", "Direction", "RemoteParty", "LocalParty", "TrunkName",
         "TrunkID", "Cost", "CMC", "Domain", "TimeStart", "TimeConnected", "TimeEnd", "LocalTime", "DurationHHMMSS",
         "Duration", "RecordLocation", "RecordIds", "RecordUsers", "Type", "Extension", "ExtensionName",
         "IdleDuration", "RingDuration", "HoldDuration", "IvrDuration", "AccountNumber", "IPAdr", "Quality"]
durations = []
for body in sorted(glob.glob(os.path.join(r, 'json.*.body'))):
    head = open(body[:-4] + 'head').read()
    assert 'Content-Type: application/json\n' in head, head
    pairs = json.loads(open(body, 'rb').read(), object_pairs_hook=lambda p: p)
    assert pairs[0] == ('action', 'call-data-record'), pairs[0]
    assert [k for k, _ in pairs[1:]] == names, [k for k, _ in pairs[1:]]
    doc = dict(pairs)
    assert re.fullmatch('[0-9a-f]{32}', doc['System']), doc['System']
    assert isinstance(doc['RecordIds'], list) and len(doc['RecordIds']) == 1
    if 'Smith' not in doc['From']:
        durations.append(doc['Duration'])
assert len(durations) >= 2 and all(x in ('5', '6') for x in durations), durations
soaps = sorted(glob.glob(os.path.join(r, 'soap.*.body')))
for body in soaps:
    head = open(body[:-4] + 'head').read()
    assert 'SOAPAction: Trunk-CDR\n' in head and 'Content-Type: text/xml\n' in head, head
    root = ET.fromstring(open(body, 'rb').read())
    cdr = root.find('.//{*}CDR')
    assert cdr is not None
assert any(ET.fromstring(open(b, 'rb').read()).find('.//Duration') is not None for b in soaps)
tcp = open(os.path.join(r, 'tcp.bin'), 'rb').read()
lines = tcp.split(b'\r\n')
assert lines[-1] == b'' and len(lines) - 1 >= 4, tcp
for line in lines[:-1]:
    assert re.fullmatch(rb'\d{14}.{5}.{10}[ \d]{5}', line), line
header = 'domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,remote,recloc,cmc,ipadr,cqdr,ivr_ext,ivr_user'
rows = list(csv.reader(open(os.path.join(d, 'cdr', 'in.csv'), newline='')))
assert ','.join(rows[0]) == header, rows[0]
assert len(rows) == 2, rows
assert len(rows[1]) == 19 and rows[1][3].startswith('Smith, John') and rows[1][5] == 'I' and rows[1][10] == 'Carrier', rows[1]
assert not os.path.exists(os.path.join(d, '..', '..', 'x.csv'))
assert not glob.glob(os.path.join(d, '**', 'x.csv'), recursive=True)
PY

stop_daemon "$DAEMON_PID"

# The rows: one cdrt row for the trunk leg, cdre rows for 100 and for 101's two calls.
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the CDR rows differ: $(tail -n 20 "$log")"
import glob, os, sys
import xml.etree.ElementTree as ET
d = sys.argv[1]
import struct
def row(path):
    b = open(path, 'rb').read()
    if not b.startswith(b'TLVB'):
        return {c.tag: (c.text or '') for c in ET.fromstring(b)}
    cells, i = {}, 4
    while i + 6 <= len(b):
        n = struct.unpack('>H', b[i:i + 2])[0] & 0x7FFF
        name = b[i + 2:i + 2 + n].decode()
        m = struct.unpack('>i', b[i + 2 + n:i + 6 + n])[0]
        cells[name] = b[i + 6 + n:i + 6 + n + max(m, 0)].decode()
        i += 6 + n + max(m, 0)
    return cells
def rows(table):
    return [row(f) for f in glob.glob(os.path.join(d, table, '*.xml'))]
cdrt, cdre = rows('cdrt'), rows('cdre')
assert len(cdrt) == 1, cdrt
t = cdrt[0]
assert t['i'] == '1' and t['o'] == 'I' and t['mos'] == 'NR' and 'Smith, John' in t['f'] and t['c'], t
mine = [r for r in cdre if r.get('u') == '10']
his = [r for r in cdre if r.get('u') == '11']
assert len(mine) == 1 and mine[0]['ct'] == 'd', cdre
assert len(his) == 2 and all(r['ct'] == 'r' and r['c'] for r in his), his
assert any(r.get('rp') == '+12125550123' for r in his), his
assert all(len(r.get('sd', '')) == 8 for r in cdre), cdre
PY
echo "cdr receivers: ok"
