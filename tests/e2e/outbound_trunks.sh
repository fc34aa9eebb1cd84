# Sourced by the outbound trunk call tests after harness.sh and sipp_calls.sh:
# the carrier and the far ends on their own loopback addresses, and the rows
# of a tenant whose extensions call out over two trunks.
#   127.0.0.5  trunk A: a sipp UAS that answers every INVITE with 503
#   127.0.0.6  Kamailio, the registrar of trunk B: REGISTER needs the fixed
#              password; an INVITE to a registered user goes to its contact,
#              any other INVITE is relayed to the far end
#   127.0.0.7  the far end: a sipp UAS that answers 180, then 200, and waits
#              for the BYE
# The tenant pbx.test is in the North American plan (country code 1, area
# 212); its extensions present +12125550100 and call 2125550123 by the dial
# plans the test writes. Every file goes below $dir.

command -v kamailio >/dev/null || fail "kamailio is missing: install the Debian package kamailio (scripts/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"

KAMAILIO_MODULES=/usr/lib/x86_64-linux-gnu/kamailio/modules
# Further cells of an extension's extensions and users rows, by its number
# (outbound_rows).
declare -A EXTENSION_ROWS=() USER_ROWS=()

# far_end_scenario NAME MODE: a UAS for the calls it gets; MODE "answer"
# answers 180 and 200 and takes the BYE, "answer-bye" hangs up itself a
# second after its answer, "refuse" answers 503. A repeated INVITE (the
# caller repeats it until it has read the answer) is answered again.
far_end_scenario() {
    local name=$1 mode=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        # sipp refuses a variable it assigns and never reads: the caller's
        # From only where the far end sends its own BYE.
        local caller=''
        [ "$mode" = answer-bye ] && caller='<ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/>'
        echo "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/>$caller</action></recv>"
        if [ "$mode" = refuse ]; then
            echo '<label id="refuse"/>'
            printf '<send><![CDATA[\nSIP/2.0 503 Service Unavailable\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv request="INVITE" optional="true" next="refuse"/>'
            echo '<recv request="ACK"/>'
        else
            printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
            echo '<pause milliseconds="300"/>'
            echo '<label id="answer"/>'
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
            echo '<recv request="INVITE" optional="true" next="answer"/>'
            echo '<recv request="ACK"/>'
            if [ "$mode" = answer-bye ]; then
                echo '<pause milliseconds="1000"/>'
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:far@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
                echo '<recv response="200"/>'
            else
                echo '<recv request="BYE"/>'
                echo "$OK_TO_LAST"
            fi
        fi
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# far_end_start NAME IP COUNT: the scenario NAME for COUNT calls in the
# background on a port of IP it holds (moved when another program took the
# candidate first); its pid in FAR_PID, its port in FAR_PORT.
far_end_start() {
    local name=$1 ip=$2 count=$3 attempt
    for attempt in 1 2 3 4 5; do
        FAR_PORT=$(port_candidate "$ip")
        (cd "$dir" && exec timeout 120 sipp -sf "$dir/$name.xml" -m "$count" -i "$ip" -p "$FAR_PORT" -timeout 100 \
            -timeout_error -trace_msg -message_file "$dir/$name.msg" >"$dir/$name.out" 2>&1) &
        FAR_PID=$!
        E2E_PIDS+=("$FAR_PID")
        wait_until_held "$FAR_PID" 20 "udp:$ip:$FAR_PORT" && return 0
        grep -q "already in use" "$dir/$name.out" 2>/dev/null || break
        stop_job "$FAR_PID"
    done
    fail "the far end $name did not bind $ip: $(tail -n 20 "$dir/$name.out")"
}

# carrier_start FAR_PORT: Kamailio on 127.0.0.6 (its port in CARRIER_PORT),
# relaying the INVITEs for unknown users to 127.0.0.7:FAR_PORT.
carrier_start() {
    local far=$1 attempt
    for attempt in 1 2 3 4 5; do
        CARRIER_PORT=$(port_candidate 127.0.0.6)
        cat >"$dir/kamailio.cfg" <<CFG
#!KAMAILIO
debug=2
log_stderror=yes
fork=yes
children=1
tcp_children=1
listen=udp:127.0.0.6:$CARRIER_PORT
mpath="$KAMAILIO_MODULES/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (is_method("REGISTER")) {
        if (!pv_auth_check("\$fd", "carrierpw", "0", "0")) {
            auth_challenge("\$fd", "1");
            exit;
        }
        xlog("L_NOTICE", "SAVED \$fU \$ct\n");
        save("location", "0x04");
        exit;
    }
    if (is_method("INVITE")) {
        if (lookup("location")) {
            xlog("L_NOTICE", "TO-PBX \$rU\n");
            t_relay();
            exit;
        }
        xlog("L_NOTICE", "TO-FAR \$rU \$fU\n");
        \$du = "sip:127.0.0.7:$far";
        t_relay();
        exit;
    }
    if (is_method("ACK|CANCEL|BYE")) {
        t_relay();
        exit;
    }
    sl_send_reply("200", "OK");
}
CFG
        kamailio -f "$dir/kamailio.cfg" -DD -E >"$dir/kamailio.log" 2>&1 &
        KAMAILIO_PID=$!
        E2E_PIDS+=("$KAMAILIO_PID")
        wait_until_held "$KAMAILIO_PID" 20 "udp:127.0.0.6:$CARRIER_PORT" && break
        stop_job "$KAMAILIO_PID"
        grep -q "in use" "$dir/kamailio.log" || fail "kamailio did not start: $(tail -n 20 "$dir/kamailio.log")"
    done
    # Its workers go with it only when it is asked to stop.
    E2E_AT_EXIT+=('stop_job "$KAMAILIO_PID"')
    kill -0 "$KAMAILIO_PID" 2>/dev/null || fail "kamailio did not start: $(tail -n 20 "$dir/kamailio.log")"
}

# The STIR/SHAKEN certificate of the system: an EC key on P-256 from
# openssl ecparam and its self-signed certificate, in $dir/ss.key, ss.pem
# and ss.pub; the row's url is SS_URL.
SS_URL=https://certs.pbx.test/ss.pem
stir_shaken_certificate() {
    openssl ecparam -name prime256v1 -genkey -noout -out "$dir/ss.key" 2>"$dir/openssl.log" ||
        fail "openssl ecparam failed: $(cat "$dir/openssl.log")"
    openssl req -new -x509 -key "$dir/ss.key" -out "$dir/ss.pem" -days 365 -subj /CN=pbx.test 2>>"$dir/openssl.log" ||
        fail "openssl req failed: $(cat "$dir/openssl.log")"
    openssl x509 -in "$dir/ss.pem" -pubkey -noout >"$dir/ss.pub"
    row certificates/1.xml "<type>ss-default</type><subject>pbx.test</subject><url>$SS_URL</url><public>$(cat "$dir/ss.pem")</public><private>$(cat "$dir/ss.key")</private>"
}

# outbound_rows A_PORT: the tenant, extensions 100 and 101 (PIN 4321 both),
# trunk A (gateway on 127.0.0.5:A_PORT, failover on 5xx), trunk B (registered
# at the carrier, STIR/SHAKEN, From, P-Asserted-Identity and Privacy
# templates) and dial plan 1 (the tenant's default): 212 numbers first over
# trunk A, then over B; 011 numbers over B. Further rules and plans are the
# test's.
outbound_rows() {
    local a_port=$1
    TENANT_DOMAIN="<country_code>1</country_code><area_code>212</area_code><ani>+12125550000</ani><default_dialplan>1</default_dialplan>" \
        tenant_rows
    local ext id
    for ext in 100 101; do
        id=$((ext - 90))
        row "users/$id.xml" "<alias>$id</alias><domain>1</domain><id>$id</id><type>extensions</type><ani>+12125550$ext</ani>${USER_ROWS[$ext]:-}"
        row "user_alias/$id.xml" "<domain>1</domain><name>$ext</name><type>acc</type><user>$id</user>"
        row "extensions/$id.xml" "<password>pw${ext}secret</password><mb_pin>4321</mb_pin><first_name>Ext</first_name><display_name>$ext</display_name>${EXTENSION_ROWS[$ext]:-}"
    done
    row trunks/1.xml "<domain>1</domain><name>TrunkA</name><type>gateway</type><reg_registrar>127.0.0.5:$a_port</reg_registrar><failover>only_5xx</failover><hf>{from}</hf><ht>{to}</ht><hru>{request-uri}</hru><glob>noplus</glob>"
    row trunks/2.xml "<domain>1</domain><name>TrunkB</name><type>register</type><reg_account>quilm</reg_account><reg_registrar>127.0.0.6:$CARRIER_PORT</reg_registrar><reg_pass>carrierpw</reg_pass><expires>600</expires><identity>stir/shaken</identity><glob>noplus</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht><hpai>&lt;sip:{ani-plus}@{trunk-host}&gt;</hpai><hpr>{if clip true}id{fi clip true}{ifn clip true}none{fin clip true}</hpr><dial_extension>!</dial_extension>"
    row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
    plan_rule 1 1 1 10 1 "212*" "1212*"
    plan_rule 2 1 1 20 2 "212*" "1212*"
    plan_rule 3 1 1 30 2 "011*" "011*"
}

# plan_rule ROW PLAN _ PREFERENCE TRUNK PATTERN REPLACEMENT
plan_rule() {
    row "dial_plan_entry/$1.xml" "<id>$2</id><preference>$4</preference><trunk>$5</trunk><pattern>$6</pattern><replacement>$7</replacement>"
}

# registered_at_carrier: trunk B's registration is in Kamailio's location.
registered_at_carrier() {
    carrier_binding "$dir/kamailio.log" quilm 30
    # The daemon takes the trunk as registered once it has read the 200.
    wait_for_line "$log" "Trunk 2: Setup callback to send re-registration" 30
}

# header_of FILE METHOD NAME: the value of the header in the first request of
# that method in a sipp trace.
header_of() {
    # awk reads the file itself: ending early in a pipe would stop the writer
    # with SIGPIPE, which pipefail makes a failure of the whole test
    awk -v method="$2" -v name="$3" '
        { sub(/\r$/, "") }
        $1 == method && $0 ~ / SIP\/2.0$/ { inside = 1; next }
        inside && $0 == "" { exit }
        inside && tolower(substr($0, 1, length(name) + 1)) == tolower(name ":") { sub(/^[^:]*: */, ""); print; exit }' "$1"
}
