# Sourced by the call tests after harness.sh: sipp scenarios of a calling
# phone (with or without digest, hanging up itself or hung up), of a phone
# device that registers and then rings (answering, or cancelled), and the
# Python web receiver that collects the CDRs the daemon posts. Every file goes
# below $dir; the daemon listens on 127.0.0.1:$udp; the tenant is pbx.test.

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

SIPP_SDP='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000'

# sipp_caller_scenario NAME AUTH END: an INVITE to [service]@pbx.test from
# [field0]; with AUTH "auth" the first INVITE is challenged and sent again
# with credentials (the challenge is kept in NAME.challenge by the trace).
# END: "bye" hangs up after a second, "hungup" waits for the BYE, "challenge"
# stops at the challenge, "status CODE" expects that final answer.
sipp_caller_scenario() {
    local name=$1 auth=$2 end=$3 cseq=1
    local invite_head='INVITE sip:[service]@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@pbx.test>
Call-ID: [call_id]
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
Content-Type: application/sdp'
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo "<send retrans=\"500\"><![CDATA["
        printf '%s\nCSeq: 1 INVITE\nContent-Length: [len]\n\n%s\n' "$invite_head" "$SIPP_SDP"
        echo "]]></send>"
        if [ "$auth" = auth ] || [ "$end" = challenge ]; then
            echo '<recv response="100" optional="true"/>'
            echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
            echo '<recv response="401" auth="true"/>'
            echo '<label id="challenged"/>'
            printf '<send><![CDATA[\nACK sip:[service]@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
            if [ "$end" = challenge ]; then
                echo "</scenario>"
                return
            fi
            echo "<send retrans=\"500\"><![CDATA["
            printf '%s\nCSeq: 2 INVITE\n[authentication]\nContent-Length: [len]\n\n%s\n' "$invite_head" "$SIPP_SDP"
            echo "]]></send>"
            cseq=2
        fi
        echo '<label id="progress"/>'
        echo '<recv response="100" optional="true" next="progress"/>'
        echo '<recv response="180" optional="true" next="progress"/>'
        echo '<recv response="183" optional="true" next="progress"/>'
        case $end in
        status\ *)
            echo "<recv response=\"${end#status }\"/>"
            printf '<send><![CDATA[\nACK sip:[service]@pbx.test SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$cseq"
            ;;
        *)
            echo '<recv response="200" rrs="true"/>'
            printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$cseq"
            if [ "$end" = bye ]; then
                echo '<pause milliseconds="1000"/>'
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %s BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$((cseq + 1))"
                echo '<recv response="200"/>'
            else
                echo '<recv request="BYE"/>'
                printf '<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
            fi
            ;;
        esac
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# sipp_call WHAT NAME IP CALLED USER [PASSWORD]: runs the caller scenario
# once from IP as USER; fails with its trace when sipp fails.
sipp_call() {
    local what=$1 name=$2 ip=$3 called=$4 user=$5 password=${6:-}
    local auth=()
    [ -n "$password" ] && auth=(-au "$user" -ap "$password")
    printf 'SEQUENTIAL\n%s;\n' "$user" >"$dir/$name.csv"
    (cd "$dir" && timeout 60 sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" "${auth[@]}" -s "$called" -m 1 -aa -i "$ip" \
        -p "$(free_port)" -mp "$(free_port)" -timeout 40 -timeout_error -trace_msg -message_file "$dir/$name.msg" \
        "127.0.0.1:$udp" >"$dir/$name.out" 2>&1) ||
        fail "$what: $(tail -n 80 "$dir/$name.msg" 2>/dev/null) $(tail -n 30 "$log")"
}

# sipp_register USER PASSWORD IP PORT: the phone at IP:PORT registers as
# USER (five minutes), then leaves the port to the ringing device.
sipp_register() {
    local user=$1 password=$2 ip=$3 port=$4 name=register_$1_$4
    local head="REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:$user@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$user@pbx.test>
Call-ID: [call_id]
Max-Forwards: 70
Contact: <sip:$user@[local_ip]:[local_port]>
Expires: 300"
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        printf '<send retrans="500"><![CDATA[\n%s\nCSeq: 1 REGISTER\nContent-Length: 0\n\n]]></send>\n' "$head"
        echo '<recv response="401" auth="true"/>'
        printf '<send retrans="500"><![CDATA[\n%s\nCSeq: 2 REGISTER\n[authentication]\nContent-Length: 0\n\n]]></send>\n' "$head"
        echo '<recv response="200"/>'
        echo "</scenario>"
    } >"$dir/$name.xml"
    (cd "$dir" && timeout 30 sipp -sf "$dir/$name.xml" -au "$user" -ap "$password" -m 1 -i "$ip" -p "$port" \
        -timeout 20 -timeout_error -trace_msg -message_file "$dir/$name.msg" "127.0.0.1:$udp" >"$dir/$name.out" 2>&1) ||
        fail "$user at $ip:$port did not register: $(tail -n 40 "$dir/$name.msg" 2>/dev/null)"
}

# sipp_device_scenario NAME MODE: the registered phone's side of one call.
# MODE "answer" answers and waits for the BYE, "answer-bye" answers and hangs
# up after a second, "cancelled" rings until the CANCEL and ends the INVITE
# with 487.
sipp_device_scenario() {
    local name=$1 mode=$2
    local ok='SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0
'
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        case $mode in
        cancelled) echo '<recv request="INVITE"><action><ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" assign_to="cseq"/></action></recv>' ;;
        answer-bye) echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>' ;;
        *) echo '<recv request="INVITE"/>' ;;
        esac
        printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
        if [ "$mode" = cancelled ]; then
            echo '<recv request="CANCEL"/>'
            printf '<send><![CDATA[\n%s\n]]></send>\n' "$ok"
            printf '<send><![CDATA[\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv request="ACK"/>'
        else
            echo '<pause milliseconds="300"/>'
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
            echo '<recv request="ACK"/>'
            if [ "$mode" = answer-bye ]; then
                echo '<pause milliseconds="1000"/>'
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:dev@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
                echo '<recv response="200"/>'
            else
                echo '<recv request="BYE"/>'
                printf '<send><![CDATA[\n%s\n]]></send>\n' "$ok"
            fi
        fi
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# sipp_device NAME IP PORT: runs the device scenario for one call in the
# background (its pid in DEVICE_PID); sipp_device_done waits for it.
sipp_device() {
    local name=$1 ip=$2 port=$3
    (cd "$dir" && exec timeout 60 sipp -sf "$dir/$name.xml" -m 1 -aa -i "$ip" -p "$port" -mp "$(free_port)" \
        -timeout 50 -timeout_error -trace_msg -message_file "$dir/$name.msg" >"$dir/$name.out" 2>&1) &
    DEVICE_PID=$!
    E2E_PIDS+=("$DEVICE_PID")
    sleep 0.3
}

# sipp_device_done WHAT PID NAME: the device's call went as its scenario says.
sipp_device_done() {
    wait "$2" || fail "$1: $(tail -n 80 "$dir/$3.msg" 2>/dev/null) $(tail -n 30 "$log")"
}

# cdr_receiver: a Python web receiver on a free port ($cdr_port) that appends
# one line per POST to $dir/cdrs.txt: path, Content-Type and the JSON body's
# own keys, after checking that the body is JSON.
cdr_receiver() {
    cdr_port=$(free_port)
    "$E2E_PYTHON" - "$cdr_port" "$dir/cdrs.txt" >"$dir/cdr_receiver.log" 2>&1 <<'PY' &
import http.server, json, sys
port, out = int(sys.argv[1]), sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        doc = json.loads(body)
        with open(out, 'a') as f:
            f.write('%s %s %s\n' % (self.path, self.headers.get('Content-Type'), json.dumps(doc, sort_keys=True)))
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{}')
    def log_message(self, *a): pass
http.server.HTTPServer(('127.0.0.1', port), H).serve_forever()
PY
    E2E_PIDS+=("$!")
}

# wait_for_cdrs COUNT: the receiver got at least COUNT posts.
wait_for_cdrs() {
    local i
    for ((i = 0; i < 100; i++)); do
        [ -f "$dir/cdrs.txt" ] && [ "$(wc -l <"$dir/cdrs.txt")" -ge "$1" ] && return 0
        sleep 0.1
    done
    fail "the CDR receiver got fewer than $1 CDRs: $(cat "$dir/cdrs.txt" "$dir/cdr_receiver.log" 2>/dev/null) $(tail -n 30 "$log")"
}
