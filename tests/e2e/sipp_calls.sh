# Sourced by the call tests after harness.sh: sipp scenarios of a calling
# phone (with or without digest, hanging up itself, hung up, cancelling or
# refused), of a phone device that registers and then rings (answering,
# cancelled or only ringing), and the Python web receiver that collects the
# CDRs the daemon posts. Every file goes below $dir; the daemon listens on
# 127.0.0.1:$udp; the tenant is pbx.test unless a caller names another.

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# sipp_plays_audio: fails, naming the cause, unless sipp may play capture
# files (play_pcap_audio): it sends their RTP through a raw socket, which a
# user without the capability cap_net_raw may not open ("Can't create raw
# IPv4 socket"), and the call would fail halfway through.
sipp_plays_audio() {
    local caps program
    program=$(readlink -f "$(command -v sipp)")
    # What a program started now gets: bit 13 of its effective set is
    # CAP_NET_RAW (root has it), or sipp's own file capabilities give it.
    caps=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
    (((16#${caps:-0} >> 13) & 1)) && return 0
    /usr/sbin/getcap "$program" 2>/dev/null | has_line cap_net_raw && return 0
    fail "sipp plays the caller's audio from capture files through a raw socket, which needs root or cap_net_raw: run the test as root, or give sipp the capability (setcap cap_net_raw+eip $program)"
}

SIPP_SDP='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000'

# sipp_invite DOMAIN CSEQ [HEADER LINES]: the caller's INVITE to
# [service]@DOMAIN from [field0], with its SDP.
sipp_invite() {
    echo "INVITE sip:[service]@$1 SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@$1>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@$1>
Call-ID: [call_id]
CSeq: $2 INVITE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>"
    # No empty line may come before the body.
    [ -z "${3:-}" ] || printf '%s\n' "$3"
    printf 'Content-Type: application/sdp\nContent-Length: [len]\n\n%s\n' "$SIPP_SDP"
}

# sipp_ack_refusal DOMAIN CSEQ: the ACK of a final answer above 299.
sipp_ack_refusal() {
    printf '<send><![CDATA[\nACK sip:[service]@%s SIP/2.0\n[last_Via:]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$1" "$2"
}

# sipp_answered_invite DOMAIN [to]: a caller's INVITE to [service]@DOMAIN, its
# challenge answered with credentials, up to its 200 (the route set recorded;
# with "to" its To kept as [$to], which the scenario must use: sipp refuses a
# variable never read).
sipp_answered_invite() {
    echo '<send retrans="500"><![CDATA['
    sipp_invite "$1" 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
    echo '<recv response="401" auth="true"/>'
    echo '<label id="challenged"/>'
    sipp_ack_refusal "$1" 1
    echo '<send retrans="500"><![CDATA['
    sipp_invite "$1" 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    if [ "${2:-}" = to ]; then
        echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
    else
        echo '<recv response="200" rrs="true"/>'
    fi
}

# sipp_ack_answer CSEQ: the ACK of the 200 to the INVITE of that CSeq, along
# the route set.
sipp_ack_answer() {
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$1"
}

# sipp_refused_or_404_scenario NAME DOMAIN: a call from [field0] to a number
# DOMAIN does not have, with digest: the daemon may refuse it 503 at its first
# INVITE or once it authenticated, else it answers 404. Every end is ACKed.
sipp_refused_or_404_scenario() {
    local domain=$2
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo "<scenario name=\"$1\">"
    echo '<send retrans="500"><![CDATA['
    sipp_invite "$domain" 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="503" optional="true" next="refused_at_once"/>'
    echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
    echo '<recv response="401" auth="true"/>'
    echo '<label id="challenged"/>'
    sipp_ack_refusal "$domain" 1
    echo '<send retrans="500"><![CDATA['
    sipp_invite "$domain" 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    echo '<recv response="503" optional="true" next="refused"/>'
    echo '<recv response="404"/>'
    echo '<label id="refused"/>'
    sipp_ack_refusal "$domain" 2
    echo '<nop next="end"/>'
    echo '<label id="refused_at_once"/>'
    sipp_ack_refusal "$domain" 1
    echo '<label id="end"/>'
    echo '</scenario>'
}

# sipp_caller_scenario NAME AUTH END [DOMAIN [HEADER]]: an INVITE to
# [service]@DOMAIN (pbx.test) from [field0], with the HEADER line when given;
# with AUTH "auth" the first INVITE is challenged and sent again with
# credentials (the challenge is kept in NAME.challenge by the trace).
# END: "bye" hangs up after a second ("bye MS" after MS milliseconds),
# "hungup" waits for the BYE, "challenge" stops at the challenge, "rung" stops
# at the ringing (180, or 183 with early media), "cancel" cancels a second
# after the ringing and expects 487, "status CODE" expects that final answer
# (a 407 standing for a 401, as with the challenge), "hold" stays in the
# answered call until sipp_release sends it an INFO, then hangs up.
sipp_caller_scenario() {
    local name=$1 auth=$2 end=$3 domain=${4:-pbx.test} header=${5:-} cseq=1
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo "<send retrans=\"500\"><![CDATA["
        sipp_invite "$domain" 1 "$header"
        echo "]]></send>"
        if [ "$auth" = auth ] || [ "$end" = challenge ]; then
            echo '<recv response="100" optional="true"/>'
            echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
            echo '<recv response="401" auth="true"/>'
            echo '<label id="challenged"/>'
            sipp_ack_refusal "$domain" 1
            if [ "$end" = challenge ]; then
                echo "</scenario>"
                return
            fi
            echo "<send retrans=\"500\"><![CDATA["
            sipp_invite "$domain" 2 "${header:+$header
}[authentication]"
            echo "]]></send>"
            cseq=2
        fi
        echo '<label id="progress"/>'
        echo '<recv response="100" optional="true" next="progress"/>'
        case $end in
        rung | cancel)
            echo '<recv response="180" optional="true" next="rung"/>'
            echo '<recv response="183" next="rung"/>'
            echo '<label id="rung"/>'
            ;;
        *)
            echo '<recv response="180" optional="true" next="progress"/>'
            echo '<recv response="183" optional="true" next="progress"/>'
            ;;
        esac
        case $end in
        rung) ;;
        cancel)
            echo '<pause milliseconds="1000"/>'
            printf '<send><![CDATA[\nCANCEL sip:[service]@%s SIP/2.0\n[last_Via:]\nFrom: <sip:[field0]@%s>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:[service]@%s>\nCall-ID: [call_id]\nCSeq: %s CANCEL\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' \
                "$domain" "$domain" "$domain" "$cseq"
            echo '<recv response="200"/>'
            echo '<label id="cancelled"/>'
            echo '<recv response="180" optional="true" next="cancelled"/>'
            echo '<recv response="183" optional="true" next="cancelled"/>'
            echo '<recv response="487"/>'
            sipp_ack_refusal "$domain" "$cseq"
            ;;
        status\ *)
            if [ "${end#status }" = 401 ]; then
                echo '<recv response="407" optional="true" next="refused"/>'
                echo '<recv response="401"/>'
                echo '<label id="refused"/>'
            else
                echo "<recv response=\"${end#status }\"/>"
            fi
            sipp_ack_refusal "$domain" "$cseq"
            ;;
        *)
            if [ "$end" = hold ]; then
                # The BYE follows the release's INFO, whose headers are the
                # last ones seen then: the daemon's To is kept from the 200.
                echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
            else
                echo '<recv response="200" rrs="true"/>'
            fi
            sipp_ack_answer "$cseq"
            case $end in
            bye | bye\ *)
                local pause=1000
                [ "$end" = bye ] || pause=${end#bye }
                echo "<pause milliseconds=\"$pause\"/>"
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %s BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$((cseq + 1))"
                echo '<recv response="200"/>'
                ;;
            hold)
                echo '<recv request="INFO"/>'
                # The INFO came from elsewhere: the BYE goes to the daemon.
                echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@%s>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$domain" "$((cseq + 1))"
                echo '<recv response="200"/>'
                ;;
            *)
                echo '<recv request="BYE"/>'
                printf '<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
                ;;
            esac
            ;;
        esac
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# sipp_caller NAME IP CALLED USER [PASSWORD [COUNT]]: runs the caller
# scenario from IP as USER, once or COUNT times (SIPP_RATE a second, ten
# unless set, at most five at once); its status is sipp's. sipp binds its own
# ports: the first free one from 5060 on for SIP (SIPP_CALLER_PORT when set: a
# registered phone calls from the port it registered from), from 6000 on for
# media. A single call ends after SIPP_SECONDS (40 unless set). The calls
# take their fields from SIPP_CSV_ROWS when set (lines "USER;FIELD1;...",
# one a call in turn), else each one's [field0] is USER.
sipp_caller() {
    local name=$1 ip=$2 called=$3 user=$4 password=${5:-} count=${6:-1}
    local args=() seconds=${SIPP_SECONDS:-40}
    [ -n "$password" ] && args=(-au "$user" -ap "$password")
    [ "$count" = 1 ] || { args+=(-r "${SIPP_RATE:-10}" -l 5); seconds=90; }
    [ -z "${SIPP_CALLER_PORT:-}" ] || args+=(-p "$SIPP_CALLER_PORT")
    printf 'SEQUENTIAL\n%s\n' "${SIPP_CSV_ROWS:-$user;}" >"$dir/$name.csv"
    # A held call (sipp_hold) names its Call-ID, for its release.
    [ -z "${SIPP_HOLD:-}" ] || args+=(-cid_str "$name-%u@%s")
    local run=(timeout $((seconds + 30)) sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" "${args[@]}" -s "$called"
        -m "$count" -aa -i "$ip" -timeout "$seconds"
        -timeout_error -trace_msg -message_file "$dir/$name.msg" "127.0.0.1:$udp")
    # In the background (SIPP_BACKGROUND set) the job becomes timeout itself,
    # so that stopping the job forwards the signal to sipp: a subshell
    # between them died alone and left sipp running past the test.
    if [ -n "${SIPP_BACKGROUND:-}" ]; then
        cd "$dir" && exec "${run[@]}" >"$dir/$name.out" 2>&1
    fi
    (cd "$dir" && "${run[@]}" >"$dir/$name.out" 2>&1)
}

# sipp_call WHAT NAME IP CALLED USER [PASSWORD [COUNT]]: sipp_caller; fails
# with its trace when sipp fails.
sipp_call() {
    local what=$1
    shift
    sipp_caller "$@" || sipp_failed "$what" "$1"
}

# sipp_call_background NAME IP CALLED USER [PASSWORD]: sipp_caller in the
# background (its pid in CALLER_PID); sipp_done waits for it.
sipp_call_background() {
    SIPP_BACKGROUND=1 sipp_caller "$@" &
    CALLER_PID=$!
    E2E_PIDS+=("$CALLER_PID")
}

# sipp_hold NAME IP CALLED USER [PASSWORD]: a call of the "hold" scenario in
# the background (its pid in HOLD_PID) that is answered and then kept: it
# returns once the call is acknowledged, and sipp_release ends it.
sipp_hold() {
    local name=$1 ip=$2 i
    sipp_caller_scenario "$name" "${5:+auth}" hold
    SIPP_HOLD=yes
    SIPP_BACKGROUND=1 sipp_caller "$@" &
    HOLD_PID=$!
    E2E_PIDS+=("$HOLD_PID")
    SIPP_HOLD=
    for ((i = 0; i < 200; i++)); do
        # The ACK of the answer, not the one of a challenge before it.
        awk '/^SIP\/2.0 200/ { answered = 1 } answered && /^ACK / { acked = 1 } END { exit !acked }' \
            "$dir/$name.msg" 2>/dev/null && return 0
        kill -0 "$HOLD_PID" 2>/dev/null || break
        nap 0.1
    done
    sipp_failed "the held call $name was not answered" "$name"
}

# sipp_release NAME PID: the held call gets the INFO on which it hangs up, at
# the port its INVITE came from; fails unless it ends as its scenario says.
sipp_release() {
    local name=$1 ip port
    read -r ip port < <(tr -d '\r' <"$dir/$name.msg" | sed -n 's/^Via: SIP\/2.0\/UDP \([0-9.]*\):\([0-9]*\);.*/\1 \2/p' | head -n 1)
    [ -n "$port" ] || sipp_failed "the held call $name names no port of its own" "$name"
    # One datagram: cat writes the whole request at once.
    printf 'INFO sip:release@%s:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-release-%s\r\nFrom: <sip:release@127.0.0.1>;tag=release\r\nTo: <sip:%s@%s>\r\nCall-ID: %s-1@%s\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' \
        "$ip" "$port" "$name" "$name" "$ip" "$name" "$ip" >"$dir/$name.release"
    cat "$dir/$name.release" >"/dev/udp/$ip/$port"
    sipp_done "the held call $name" "$2" "$name"
}

# sipp_answered NAME PID DEVICE: waits until the caller's call NAME (sipp
# PID) is answered and acknowledged; fails with the trace of the called
# phone's DEVICE too when it is not.
sipp_answered() {
    local i
    for ((i = 0; i < 200; i++)); do
        awk '/^SIP\/2.0 200/ { answered = 1 } answered && /^ACK / { acked = 1 } END { exit !acked }' \
            "$dir/$1.msg" 2>/dev/null && return 0
        kill -0 "$2" 2>/dev/null || break
        nap 0.1
    done
    SIPP_PEER_OUTPUT=$dir/$3.msg sipp_failed "the call $1 was not answered" "$1"
}

# sipp_failed WHAT NAME: fails with the ends of that sipp's trace and output,
# of the daemon's log and of SIPP_PEER_OUTPUT (another peer's output) when set.
sipp_failed() {
    fail "$1: $(tail -n 80 "$dir/$2.msg" 2>/dev/null) $(grep -v "^ *[-|+]\|^ *$\|Counter Name\|Test Terminated" "$dir/$2.out" 2>/dev/null | head -n 20) $(tail -n 15 "$dir/$2.out" 2>/dev/null) $(tail -n 30 "$log")${SIPP_PEER_OUTPUT:+ $(tail -n 20 "$SIPP_PEER_OUTPUT")}"
}

# sipp_register USER PASSWORD IP [OLD]: the phone at IP registers as USER
# (five minutes) from a port candidate, which it leaves to the ringing device
# in SIPP_PORT; with OLD, the contact on that port is removed first (a phone
# that moved, see sipp_device). A port taken by another program before sipp
# binds it: then another one is tried. $dir/phone-IP-PORT keeps who
# registered there. The tenant is SIPP_TENANT when set (pbx.test otherwise);
# the phone names itself SIPP_USER_AGENT in a User-Agent header when set.
# Each request goes out once (sipp's -nr), so that no answer is still on its
# way when the port is handed over: a REGISTER repeated because its 200 was
# late gets a second 200 from a slow daemon (RFC 3261 17.2.2), which reached
# the device started next on the port and was taken there for a new call.
# A registration that meets no answer in its time (a request lost on a
# loaded machine, or one answered later still) is made again from the same
# port: the daemon reads the port's datagrams in order, so the answers to
# the first reach the second sipp before its own, and it passes them over
# (another Call-ID).
sipp_register() {
    local user=$1 password=$2 ip=$3 old=${4:-} port="" name attempt tenant=${SIPP_TENANT:-pbx.test}
    local head="REGISTER sip:$tenant SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:$user@$tenant>;tag=[pid]SIPpTag00[call_number]
To: <sip:$user@$tenant>
Call-ID: [call_id]
Max-Forwards: 70${SIPP_USER_AGENT:+
User-Agent: $SIPP_USER_AGENT}"
    for attempt in 1 2 3 4 5; do
        [ -n "$port" ] || port=$(port_candidate "$ip")
        name=register_${user}_${port}_$attempt
        {
            echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
            echo "<scenario name=\"$name\">"
            local cseq=1 contact
            for contact in ${old:+"<sip:$user@[local_ip]:$old>"} "<sip:$user@[local_ip]:[local_port]>"; do
                local expires=300
                [[ $contact == *:$old\> ]] && expires=0
                printf '<send><![CDATA[\n%s\nContact: %s\nExpires: %s\nCSeq: %s REGISTER\nContent-Length: 0\n\n]]></send>\n' \
                    "$head" "$contact" "$expires" "$cseq"
                echo '<recv response="401" auth="true"/>'
                printf '<send><![CDATA[\n%s\nContact: %s\nExpires: %s\nCSeq: %s REGISTER\n[authentication]\nContent-Length: 0\n\n]]></send>\n' \
                    "$head" "$contact" "$expires" "$((cseq + 1))"
                echo '<recv response="200"/>'
                cseq=$((cseq + 2))
            done
            echo "</scenario>"
        } >"$dir/$name.xml"
        if (cd "$dir" && timeout 40 sipp -sf "$dir/$name.xml" -nr -au "$user" -ap "$password" -m 1 -i "$ip" -p "$port" \
            -timeout 30 -timeout_error -trace_msg -message_file "$dir/$name.msg" \
            "127.0.0.1:$udp" >"$dir/$name.out" 2>&1); then
            SIPP_PORT=$port
            echo "$user $password" >"$dir/phone-$ip-$port"
            return 0
        fi
        if has_line "already in use" "$dir/$name.out"; then
            port=""
        elif ! has_line "timed out after" "$dir/$name.out"; then
            break
        fi
    done
    fail "$user at $ip did not register: $(tail -n 40 "$dir/$name.msg" 2>/dev/null) $(tail -n 20 "$dir/$name.out" 2>/dev/null)"
}

# The 200 to the request last received.
OK_TO_LAST='<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>'

# sipp_device_scenario NAME MODE: the registered phone's side of one call.
# MODE "answer" answers and waits for the BYE, "answer-bye" answers and hangs
# up after a second, "cancelled" rings until the CANCEL and ends the INVITE
# with 487, "busy" rings and refuses with 486, "ring" only rings (the test ends it with stop_job). A request
# repeated after the phone answered it (the daemon repeats its INVITE or
# CANCEL until it has read an answer; on a loaded machine the 180 can wait in
# its queue past the first repetition's half second, and the repetition then
# comes after the 200 or 486) is taken as a phone takes it, not as the new
# request sipp would take it for, which fails the call: a repeated CANCEL, or
# an INVITE repeated after the 486, gets that answer again; an INVITE
# repeated after the 200 is only taken in, since the 200's own repetitions go
# on until the ACK (going back to that send leaves sipp there, repeating it,
# and the ACK is then unexpected).
sipp_device_scenario() {
    local name=$1 mode=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        case $mode in
        cancelled) echo '<recv request="INVITE"><action><ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" assign_to="cseq"/></action></recv>' ;;
        answer-bye) echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>' ;;
        *) echo '<recv request="INVITE"/>' ;;
        esac
        printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
        case $mode in
        ring)
            echo '<recv request="CANCEL"/>'
            ;;
        busy)
            echo '<label id="refused"/>'
            printf '<send><![CDATA[\nSIP/2.0 486 Busy Here\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv request="INVITE" optional="true" next="refused"/>'
            echo '<recv request="ACK"/>'
            ;;
        cancelled)
            echo '<recv request="CANCEL"/>'
            echo '<label id="cancelled"/>'
            echo "$OK_TO_LAST"
            printf '<send><![CDATA[\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv request="CANCEL" optional="true" next="cancelled"/>'
            echo '<recv request="ACK"/>'
            ;;
        *)
            echo '<pause milliseconds="300"/>'
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
            echo '<label id="answered"/>'
            echo '<recv request="INVITE" optional="true" next="answered"/>'
            echo '<recv request="ACK"/>'
            if [ "$mode" = answer-bye ]; then
                echo '<pause milliseconds="1000"/>'
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:dev@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
                echo '<recv response="200"/>'
            else
                echo '<recv request="BYE"/>'
                echo "$OK_TO_LAST"
            fi
            ;;
        esac
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# sipp_device NAME IP PORT [COUNT]: runs the device scenario for one call (or
# COUNT calls) in the background (its pid in DEVICE_PID, its port in
# DEVICE_PORT) on the port a phone registered from (sipp_register), once sipp
# holds the port; sipp_done waits for it. The port was left unbound since
# the registration: when another program has bound it meanwhile, the phone
# moves to another port (registered there, its old contact removed), where
# this and every later device of the phone runs. With SIPP_RTP_ECHO set the
# phone sends back the RTP it receives on its media port (sipp's -rtp_echo).
sipp_device() {
    local name=$1 ip=$2 port=$3 count=${4:-1} seconds=50 attempt
    [ "$count" = 1 ] || seconds=120
    while [ -f "$dir/phone-$ip-$port.moved" ]; do port=$(cat "$dir/phone-$ip-$port.moved"); done
    for attempt in 1 2 3 4 5; do
        (cd "$dir" && exec timeout $((seconds + 10)) sipp -sf "$dir/$name.xml" -m "$count" -aa ${SIPP_RTP_ECHO:+-rtp_echo} -i "$ip" -p "$port" \
            -timeout "$seconds" -timeout_error -trace_msg -message_file "$dir/$name.msg" \
            >"$dir/$name.out" 2>&1) &
        DEVICE_PID=$!
        DEVICE_PORT=$port
        E2E_PIDS+=("$DEVICE_PID")
        wait_until_held "$DEVICE_PID" 20 "udp:$ip:$port" && return 0
        grep -q "already in use" "$dir/$name.out" 2>/dev/null || break
        stop_job "$DEVICE_PID"
        local user password
        read -r user password <"$dir/phone-$ip-$port" || fail "$name: nobody registered at $ip:$port"
        sipp_register "$user" "$password" "$ip" "$port"
        echo "$SIPP_PORT" >"$dir/phone-$ip-$port.moved"
        port=$SIPP_PORT
    done
    sipp_failed "the device $name did not bind $ip:$port" "$name"
}

# sipp_done WHAT PID NAME: the background sipp's calls went as its scenario
# says.
sipp_done() {
    wait "$2" || sipp_failed "$1" "$3"
}

# cdr_receiver: a Python web receiver on a port of its own ($cdr_port) that appends
# one line per POST to $dir/cdrs.txt: path, Content-Type and the JSON body's
# own keys, after checking that the body is JSON.
cdr_receiver() {
    local i
    rm -f "$dir/cdr.port"
    "$E2E_PYTHON" - "$dir/cdr.port" "$dir/cdrs.txt" >"$dir/cdr_receiver.log" 2>&1 <<'PY' &
import http.server, json, os, sys
port_file, out = sys.argv[1], sys.argv[2]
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
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(port_file + '.tmp', 'w').write(str(s.server_address[1]))
os.rename(port_file + '.tmp', port_file)
s.serve_forever()
PY
    E2E_PIDS+=("$!")
    for ((i = 0; i < 200; i++)); do
        [ -s "$dir/cdr.port" ] && break
        nap 0.1
    done
    cdr_port=$(cat "$dir/cdr.port" 2>/dev/null) || fail "the CDR receiver did not start: $(cat "$dir/cdr_receiver.log")"
}

# wait_for_cdrs COUNT: the receiver got at least COUNT posts.
wait_for_cdrs() {
    local i
    for ((i = 0; i < 100; i++)); do
        [ -f "$dir/cdrs.txt" ] && [ "$(wc -l <"$dir/cdrs.txt")" -ge "$1" ] && return 0
        nap 0.1
    done
    fail "the CDR receiver got fewer than $1 CDRs: $(cat "$dir/cdrs.txt" "$dir/cdr_receiver.log" 2>/dev/null) $(tail -n 30 "$log")"
}

# sipp_refer_replaces NAME CALL_ID TO_TAG FROM_TAG OUTCOME [TARGET]: the
# caller scenario NAME (sipp_caller_scenario with END "bye MS") sends, once
# its call is answered and the pause is over, a REFER in that call whose
# Refer-To is TARGET (102) at pbx.test with a Replaces header naming the
# dialog CALL_ID;to-tag=TO_TAG;from-tag=FROM_TAG, percent-encoded. OUTCOME
# "accepted": 202, a NOTIFY whose message/sipfrag body begins with
# "SIP/2.0 200 Ok" (kept in NAME.notify by the trace), the daemon's BYE of the
# call. OUTCOME "refused CODE": that final answer, and the call goes on to its
# own BYE.
sipp_refer_replaces() {
    local name=$1 call_id=$2 to_tag=$3 from_tag=$4 outcome=$5 target=${6:-102}
    "$E2E_PYTHON" - "$dir/$name.xml" "$call_id" "$to_tag" "$from_tag" "$outcome" "$target" <<'PY' ||
import re, sys, urllib.parse
path, call_id, to_tag, from_tag, outcome, target = sys.argv[1:7]
text = open(path).read()
replaces = urllib.parse.quote("%s;to-tag=%s;from-tag=%s" % (call_id, to_tag, from_tag), safe="")
refer_to = "<sip:%s@pbx.test?Replaces=%s>" % (target, replaces)
ok_to_last = """<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
"""
def refer_of(bye, cseq):
    request = bye.replace("BYE [next_url]", "REFER [next_url]").replace(" BYE\n", " REFER\n")
    request = re.sub(r"CSeq: \d+ REFER", "CSeq: %d REFER" % cseq, request)
    return request.replace("Content-Length: 0", "Contact: <sip:[field0]@[local_ip]:[local_port]>\nRefer-To: %s\n"
                           "Referred-By: <sip:[field0]@pbx.test>\nContent-Length: 0" % refer_to)
def replace(m):
    bye = m.group(1)
    cseq = int(re.search(r"CSeq: (\d+) BYE", bye).group(1))
    if outcome == "accepted":
        notify = ('<recv request="NOTIFY"><action><ereg regexp="^SIP/2.0 200 Ok" search_in="body" '
                  'check_it="true" assign_to="frag"/></action></recv>\n<Reference variables="frag"/>\n')
        return (refer_of(bye, cseq) + '<recv response="202"/>\n' + notify + ok_to_last + '<recv request="BYE"/>\n'
                + ok_to_last)
    code = outcome.split()[1]
    later = re.sub(r"CSeq: \d+ BYE", "CSeq: %d BYE" % (cseq + 1), bye)
    return refer_of(bye, cseq) + '<recv response="%s"/>\n' % code + later + '<recv response="200"/>\n'
new, n = re.subn(r'(<send retrans="500"><!\[CDATA\[\nBYE .*?\]\]></send>\n)<recv response="200"/>\n', replace, text,
                 flags=re.S)
if n != 1 or "REFER [next_url]" not in new:
    sys.exit(1)
open(path, "w").write(new)
PY
        fail "the scenario $name has no BYE to turn into a REFER"
}

# rtp_receiver EXT IP: the media end of EXT's phone (rtp_receiver.py), its
# port in rtp_port[EXT] and its pid in receiver_pid[EXT]; it writes what it
# got to $dir/heard-EXT.wav and sends silence to the daemon's media address
# that sipp_media_device names in $dir/offered-EXT.media.
declare -A rtp_port receiver_pid
rtp_receiver() {
    local ext=$1 ip=$2 i
    rm -f "$dir/rtp-$ext.port" "$dir/offered-$ext.media"
    "$E2E_PYTHON" "$E2E_HERE/rtp_receiver.py" "$ip" "$dir/rtp-$ext.port" "$dir/heard-$ext.wav" 120 \
        "$dir/offered-$ext.media" >"$dir/rtp-$ext.out" 2>&1 &
    receiver_pid[$ext]=$!
    E2E_PIDS+=("$!")
    for ((i = 0; i < 100; i++)); do
        [ -s "$dir/rtp-$ext.port" ] && break
        nap 0.1
    done
    [ -s "$dir/rtp-$ext.port" ] || fail "the RTP receiver of $ext did not start: $(cat "$dir/rtp-$ext.out")"
    rtp_port[$ext]=$(cat "$dir/rtp-$ext.port")
}

# sipp_media_device NAME EXT IP MEDIA_PORT END [INFO [ANSWER]]: the
# registered phone's side of one call with its media at MEDIA_PORT (the
# receiver of rtp_receiver), to which it names the daemon's media address
# (offered-EXT.media). It rings (180) and answers 300 ms later, or with
# ANSWER "trigger" once an INFO came (sipp_trigger sends one). With INFO
# "info" it takes one identity update (an INFO) after the answer; any other
# in-dialog INFO, UPDATE or NOTIFY is answered by sipp itself (-aa). END
# "bye MS" hangs up MS milliseconds after the answer, "hungup" waits for the
# BYE.
sipp_media_device() {
    local name=$1 ext=$2 ip=$3 media=$4 end=$5 info=${6:-} answer=${7:-}
    local offered="<ereg regexp=\"c=IN IP4 ([0-9.]+)\" search_in=\"body\" assign_to=\"c_line,offered_ip\"/><ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" assign_to=\"m_line,offered_port\"/><exec command=\"echo [\$offered_ip] [\$offered_port] >$dir/offered-$ext.media\"/>"
    local sdp="v=0
o=dev 1 1 IN IP4 $ip
s=-
c=IN IP4 $ip
t=0 0
m=audio $media RTP/AVP 0
a=rtpmap:0 PCMU/8000"
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        local kept=""
        [ "$answer" = trigger ] && kept="<ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"invite_via\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"invite_to\"/><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"invite_cseq\"/>"
        echo "<recv request=\"INVITE\" rrs=\"true\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"caller\"/>$kept$offered</action></recv>"
        echo '<Reference variables="c_line,m_line,caller"/>'
        printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
        if [ "$answer" = trigger ]; then
            # The INVITE's headers are kept for the answer: the INFO's are
            # the last ones seen once it came.
            echo '<recv request="INFO"/>'
            echo "$OK_TO_LAST"
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\nVia:[$invite_via]\nFrom:[$caller]\nTo:[$invite_to];tag=[pid]SIPpTag01[call_number]\nCall-ID: [call_id]\nCSeq: [$invite_cseq] INVITE\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$sdp"
        else
            echo '<pause milliseconds="300"/>'
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$sdp"
        fi
        echo '<recv request="ACK"/>'
        if [ "$info" = info ]; then
            echo '<recv request="INFO"/>'
            echo "$OK_TO_LAST"
        fi
        case $end in
        bye\ *)
            echo "<pause milliseconds=\"${end#bye }\"/>"
            printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:dev@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
            echo '<recv response="200"/>'
            ;;
        *)
            echo '<recv request="BYE"/>'
            echo "$OK_TO_LAST"
            ;;
        esac
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# sipp_trigger NAME IP PORT: the device NAME waiting with ANSWER "trigger"
# gets its INFO (in the dialog of the INVITE its trace shows).
sipp_trigger() {
    local name=$1 ip=$2 port=$3 call_id
    call_id=$({ grep -a -m 1 "^Call-ID:" "$dir/$name.msg" || true; } | sed 's/^Call-ID: *//' | tr -d '\r')
    [ -n "$call_id" ] || fail "no INVITE in the trace of $name to answer"
    printf 'INFO sip:dev@%s:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-trigger-%s\r\nFrom: <sip:trigger@127.0.0.1>;tag=trigger\r\nTo: <sip:dev@%s>\r\nCall-ID: %s\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' \
        "$ip" "$port" "$name" "$ip" "$call_id" >"$dir/$name.trigger"
    cat "$dir/$name.trigger" >"/dev/udp/$ip/$port"
}

# sipp_carrier IP SECONDS SIPP_ARGS...: a sipp carrier (its scenario and call
# count in SIPP_ARGS: -sn uas -m 3, or -sf FILE -m 1) on IP, at a port of its
# own: another candidate when another program bound the one it got first.
# Its messages go to $dir/carrier.msg, its output to $dir/carrier.out; it
# ends after SECONDS at the latest. CARRIER_PORT and CARRIER_PID name it.
sipp_carrier() {
    local ip=$1 seconds=$2 attempt held=""
    shift 2
    for attempt in 1 2 3 4 5; do
        CARRIER_PORT=$(port_candidate "$ip")
        (cd "$dir" && exec timeout "$seconds" sipp "$@" -i "$ip" -p "$CARRIER_PORT" -timeout $((seconds - 10)) \
            -timeout_error -nostdin -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
        CARRIER_PID=$!
        E2E_PIDS+=("$CARRIER_PID")
        # Seen held once is held: a later read of the kernel's table may miss it.
        wait_until_held "$CARRIER_PID" 20 "udp:$ip:$CARRIER_PORT" && held=yes && break
        has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
        stop_job "$CARRIER_PID"
    done
    [ -n "$held" ] || fail "the carrier found no port of its own on $ip"
}
