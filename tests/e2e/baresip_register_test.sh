#!/usr/bin/env bash
# A real phone registers: baresip answers the digest challenge for extension
# 100 over UDP and over TCP, its binding becomes a registrations row with the
# phone's user agent, and when baresip quits it unregisters and the row goes.
source "$(dirname "$0")/harness.sh"

command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"

# The bindings are looked at in their row files, which a registration gets
# only with save_registration (else it lives in memory).
first_start_on_free_ports "save_registration=true"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>100</name><type>acc</type><user>1</user>"
row extensions/1.xml "<password>pw100secret</password>"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
start_test_daemon

binding_rows() { grep -l "baresip" "$dir"/registrations/*.xml 2>/dev/null | wc -l; }

# The phone for one transport: registers, stays a few seconds, quits (and
# unregisters on the way out).
phone() {
    local transport=$1 port=$2
    local home=$dir/baresip-$transport
    mkdir -p "$home"
    # baresip binds its port candidate itself, and the next port up for TLS,
    # which port_candidate does not check: a start that finds one taken is
    # tried again on other ports.
    local attempt
    for attempt in 1 2 3 4 5; do
    cat >"$home/config" <<CFG
sip_listen 127.0.0.1:$(port_candidate 127.0.0.1)
module_path /usr/lib/baresip/modules
module account.so
module g711.so
module aufile.so
audio_player aufile,/dev/null
audio_source aufile,/dev/null
CFG
    printf '<sip:100@pbx.test;transport=%s>;auth_pass=pw100secret;outbound="sip:127.0.0.1:%s;transport=%s";regint=60\n' \
        "$transport" "$port" "$transport" >"$home/accounts"
    : >"$home/contacts"
    (cd "$home" && timeout 60 baresip -f "$home" -t 8 >"$home/out.txt" 2>&1) || true
    grep -q "Address already in use" "$home/out.txt" || break
    done
    grep -Eq "100@pbx.test: \{[0-9]+/$(echo "$transport" | tr a-z A-Z)/v4\} 200 Ok" "$home/out.txt" ||
        fail "baresip over $transport did not register: $(tail -n 30 "$home/out.txt")"
}

phone udp "$udp"
phone tcp "$tcp"

# Both phones have quit and unregistered: no binding of theirs is left.
for ((i = 0; i < 100 && $(binding_rows) > 0; i++)); do sleep 0.1; done
[ "$(binding_rows)" -eq 0 ] || fail "baresip's bindings are still there: $(cat "$dir"/registrations/*.xml)"

stop_daemon "$DAEMON_PID"
echo "ok"
