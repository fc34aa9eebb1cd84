#!/usr/bin/env bash
# The STIR/SHAKEN Identity of an outside call as a verifier reads it: trunk B
# (registered at Kamailio on 127.0.0.6) carries extension 100's call to the
# far end on 127.0.0.7; python3 decodes the token's header and claims (their
# members in the order of the PASSporT and SHAKEN texts, x5u the certificate
# row's url, dest.tn the called number, attest "A" for the extension's own
# number), turns R and S into a DER signature, and openssl verifies it over
# "header.claims" with the certificate's public key. A call forwarded from
# the outside caller's number would get "C": the unit tests cover it.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"

first_start_on_free_ports "log_event_trunk=9"

far_end_scenario answering answer
far_end_start answering 127.0.0.7 1
answering_pid=$FAR_PID
carrier_start "$FAR_PORT"
stir_shaken_certificate
outbound_rows 9
# Only trunk B: rule 1 goes there too.
plan_rule 1 1 1 10 2 "212*" "1212*"
start_test_daemon
registered_at_carrier

sipp_caller_scenario outside auth bye
sipp_call "100 calling 2125550123" outside 127.0.0.2 2125550123 100 pw100secret
sipp_done "the far end answering" "$answering_pid" answering
tr -d '\r' <"$dir/answering.msg" >"$dir/answering.txt"
header_of "$dir/answering.txt" INVITE Identity >"$dir/identity.txt"
[ -s "$dir/identity.txt" ] || fail "the far end got no Identity: $(head -n 30 "$dir/answering.txt")"

"$E2E_PYTHON" - "$dir/identity.txt" "$dir" "$SS_URL" <<'PY' || fail "the Identity does not decode as a SHAKEN PASSporT"
import base64, json, re, sys
value = open(sys.argv[1]).read().strip()
out, url = sys.argv[2], sys.argv[3]
token, params = value.split(";", 1)
assert params == "info=<%s>;alg=ES256;ppt=shaken" % url, params
header_b64, claims_b64, sig_b64 = token.split(".")
def b64(part):
    assert "=" not in part, part
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))
pairs = lambda text: json.loads(text, object_pairs_hook=lambda p: p)
header = pairs(b64(header_b64))
assert [k for k, _ in header] == ["alg", "ppt", "typ", "x5u"], header
assert dict(header) == {"alg": "ES256", "ppt": "shaken", "typ": "passport", "x5u": url}, header
claims = pairs(b64(claims_b64))
assert [k for k, _ in claims] == ["attest", "dest", "iat", "orig", "origid"], claims
c = dict(claims)
assert c["attest"] == "A", c
assert dict(c["dest"]) == {"tn": ["12125550123"]}, c
assert dict(c["orig"]) == {"tn": "12125550100"}, c
assert isinstance(c["iat"], int) and c["iat"] > 0, c
assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", c["origid"]), c
sig = b64(sig_b64)
assert len(sig) == 64, len(sig)
def der_int(b):
    b = b.lstrip(b"\0") or b"\0"
    if b[0] & 0x80:
        b = b"\0" + b
    return b"\x02" + bytes([len(b)]) + b
body = der_int(sig[:32]) + der_int(sig[32:])
open(out + "/sig.der", "wb").write(b"\x30" + bytes([len(body)]) + body)
open(out + "/signed.txt", "w").write(header_b64 + "." + claims_b64)
PY
verdict=$(openssl dgst -sha256 -verify "$dir/ss.pub" -signature "$dir/sig.der" "$dir/signed.txt" 2>&1)
[ "$verdict" = "Verified OK" ] || fail "openssl does not verify the Identity: $verdict"

stop_daemon "$DAEMON_PID"
echo "outbound identity: ok"
