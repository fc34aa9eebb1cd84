#!/usr/bin/env bash
# Phones booting over TFTP, with tftp-hpa's client and atftp as the phones:
# a file of the tftp folder arrives byte-exact (also to atftp asking for
# options, which the server ignores: RFC 2347's fallback to 512-byte blocks);
# the file the model script names for a MAC is generated from its template
# with the device's account and the tenant's device dial plan, its password
# masked in the log; an unknown name is error 1, a name that is not text
# error 2 before the model script sees it; an upload is stored only while
# tftp_write is "true".
source "$(dirname "$0")/harness.sh"

command -v tftp >/dev/null || fail "tftp is missing: install the Debian package tftp-hpa (scripts/setup.sh installs it)"
command -v atftp >/dev/null || fail "atftp is missing: install the Debian package atftp (scripts/setup.sh installs it)"
command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

daemon_port tftp_port ip_tftp_port udp 0.0.0.0
first_start_on_free_ports "log_event_tftp=9"
root_signin_rows
TENANT_DOMAIN="<dp>office</dp><mb_prefix>77</mb_prefix>" tenant_rows 100
mac=0004F2A1B2C3
pairing_end=$("$E2E_PYTHON" -c 'import struct, time; print(struct.pack("<Q", int((time.monotonic() + 3600) * 1e6)).hex())')
row macs/1.xml "<adr>$mac</adr><domain>1</domain><user>10</user><pass>device-pass-1</pass><pairing>$pairing_end</pairing>"
mkdir -p "$dir/tftp"
head -c 1024 /dev/urandom >"$dir/tftp/fw.bin"
cat >"$dir/dialplans.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<dialplans default="office">
  <plan name="office" style="row">
    <vendor pattern="Yealink">{prefix}xxx|[2-9]xx</vendor>
  </plan>
</dialplans>
XML
cat >"$dir/model.js" <<'JS'
system.getVendorModelDhcp = function (mac, vendorClass, hostName, ip) { return undefined; };
system.getVendorModelHttp = function (mac, userAgent) { return undefined; };
system.getVendorModelSip = function (vendor, model, version, mac) { return undefined; };
system.getVendorModelTftp = function (file, user) {
  // A name that is not printable ASCII must never get here.
  if (/[^ -~]/.test(file)) throw new Error('a name that is not text');
  if (file != 'cfg0004f2a1b2c3.xml') return undefined;
  return { vendor: 'Yealink', model: 'T46S', mac: '0004F2A1B2C3', show: true, encoding: 'cfg',
           response: '{require-credentials}account.1.password = {password}\ndialplan = {dialplan yealink}\n' };
};
JS
start_test_daemon

problems=()
cd "$dir"

# 1. A folder file of two full blocks (and an empty third) with tftp-hpa.
timeout 20 tftp -m binary 127.0.0.1 "$tftp_port" -c get fw.bin got-hpa.bin >"$dir/hpa.out" 2>&1 || true
cmp -s "$dir/tftp/fw.bin" "$dir/got-hpa.bin" || problems+=("tftp-hpa did not get fw.bin byte-exact: $(cat "$dir/hpa.out")")

# 2. atftp asks for a block size and the size: no OACK comes, the transfer
# falls back to 512-byte blocks and the same bytes.
timeout 20 atftp --option "blksize 1428" --option "tsize 0" -g -r fw.bin -l "$dir/got-atftp.bin" \
    127.0.0.1 "$tftp_port" >"$dir/atftp.out" 2>&1 || true
cmp -s "$dir/tftp/fw.bin" "$dir/got-atftp.bin" || problems+=("atftp with options did not get fw.bin: $(cat "$dir/atftp.out")")

# 3. The generated configuration of the device.
timeout 20 tftp -m binary 127.0.0.1 "$tftp_port" -c get cfg0004f2a1b2c3.xml got-cfg.txt >"$dir/cfg.out" 2>&1 || true
for want in "account.1.password = pw100secret" "dialplan = 77xxx|[2-9]xx"; do
    has_line -Fx -- "$want" "$dir/got-cfg.txt" || problems+=("the generated file lacks '$want': $(cat "$dir/got-cfg.txt" "$dir/cfg.out" 2>&1)")
done
wait_for_line "$log" "TFTP: Generated cfg0004f2a1b2c3.xml for $mac"
has_line -Ex 'account\.1\.password = \*+' "$log" || problems+=("the log does not show the password masked")
! has_line -F "pw100secret" "$log" || problems+=("the log shows the SIP password")

# 4. An unknown name.
timeout 20 tftp -m binary 127.0.0.1 "$tftp_port" -c get nosuch.cfg got-none.txt >"$dir/none.out" 2>&1 || true
has_line -F "Error code 1: File Not Found" "$dir/none.out" || problems+=("an unknown name: $(cat "$dir/none.out")")

# 5. A name that is not UTF-8 (and one with a control character) is refused
# with error 2 before the model script sees it; the log holds its bytes only
# escaped.
for name in $'cfg\xff\xfe.xml' $'cfg\x1b[2J.xml'; do
    timeout 20 tftp -m binary 127.0.0.1 "$tftp_port" -c get "$name" got-bad.txt >"$dir/bad.out" 2>&1 || true
    has_line -F "Error code 2: Access violation" "$dir/bad.out" || problems+=("a name that is not text: $(cat -v "$dir/bad.out")")
done
wait_for_line "$log" 'TFTP: Refused the name "cfg\\u00FF\\u00FE\.xml" from 127\.0\.0\.1:[0-9]+: it is not text'
! has_line -F "Script error" "$log" || problems+=("the model script saw a name: $(grep -a -F "Script error" "$log")")
! has_line -a -F $'\xff\xfe' "$log" || problems+=("the log holds the raw bytes of a name")
! has_line -a -F $'\x1b[2J' "$log" || problems+=("the log holds the control bytes of a name")

# 6. Uploads: stored only while tftp_write is "true".
printf 'log line from a phone\n' >"$dir/upload.txt"
timeout 20 atftp -p -l "$dir/upload.txt" -r upload.txt 127.0.0.1 "$tftp_port" >"$dir/put1.out" 2>&1 || true
wait_for_line "$log" "TFTP: Receive upload.txt:"
[ ! -e "$dir/tftp/upload.txt" ] || problems+=("an upload was stored while tftp_write is false")
code=$(curl -s -o "$dir/config.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" -u admin:rootpw \
    --data '{"tftp_write":"true"}' "http://127.0.0.1:$http/rest/system/config")
[ "$code" = 200 ] || problems+=("setting tftp_write over REST: $code $(cat "$dir/config.out")")
timeout 20 atftp -p -l "$dir/upload.txt" -r upload.txt 127.0.0.1 "$tftp_port" >"$dir/put2.out" 2>&1 || true
eventually 10 cmp -s "$dir/upload.txt" "$dir/tftp/upload.txt" ||
    problems+=("the upload was not stored with tftp_write true: $(cat "$dir/put2.out")")

cd /
stop_daemon "$DAEMON_PID"
[ ${#problems[@]} -eq 0 ] || fail "$(printf '%s\n' "${problems[@]}")"
echo "tftp boot test passed"
