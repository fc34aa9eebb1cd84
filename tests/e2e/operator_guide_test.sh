#!/usr/bin/env bash
# docs/operator-guide.md works as written, from a real first start: quilmd
# starts through scripts/run.sh (the script `make run` runs, copied beside a
# stand-in for its build step that hands it the daemon of this build, so
# that nothing of the checkout is built or written) in an empty root
# directory with the web ports of this run given as the guide gives them
# (--http-port, --https-port), and prints the system administrator's
# password, which the guide's steps (operator_guide.py) then use as they
# stand, with only the ports of this run put in: they sign in, switch on
# Basic credentials, make the office and answer as the guide shows, a
# restart for the TFTP port included (the daemon is stopped and started
# again where the guide says so). The peers are real: curl, ldapsearch
# (ldap-utils) against the directory, python3 for CSTA, tftp (tftp-hpa) for
# the desk phone's file, tar for the backup, baresip for the phones, and
# aiosmtpd as the mail server.
#
# What the guide promises beside its blocks is checked too: the log line of
# a provisioning request after the pairing window; two baresip phones
# register with the guide's account lines and show the registration line the
# guide quotes; 201 dials the outgoing-number code with a number outside the
# tenant's list (nothing changes) and with one of it (chosen); 201 calls 202
# and each hears the other's tone, 202 is shown the extension, while CTI
# applications monitor 201 and 202 as the guide's does and get the events
# and roles it names, and the HeldEvent and RetrievedEvent of a call 201
# holds; 300 (the hunt group) and 400 (the queue) ring 202; 201 calls
# 12125550100, which the guide's dial plan sends over its trunk to the
# carrier (a sipp UAS on 127.0.0.5), at the carrier's address with
# user=phone, once before the restart (201's baresip phone, registered with
# the guide's account line: the tenant's first number in the From, while a
# CTI application monitoring 201 from before the phone registered reads
# section 11's BackInServiceEvent, the call and OutOfServiceEvent once the
# phone has quit) and after it, shown the chosen number in the
# From and no P-Asserted-Identity, and once "*59" alone cleared the choice
# and the trunk's hpai asks for one, the tenant's first number in both; 201
# leaves a message for 203, whose mail the mail server asks to come again
# later and which arrives all the same (email_retry), with the subject the
# guide shows and the tone 201 sent as its message. The pairing window counts
# as the guide says (pnp_after after each request, never past pnp_duration),
# keeps its end over a restart, where a TFTP request after it does not move
# that end, and the TFTP file is the HTTP one but for the phone book's
# address; the FTP port set anew over REST listens within two minutes,
# without a restart, with the guide's line, and answers curl there; 203's phone
# reads, over HTTP and LDAP, the books its adrbook_pref names, else the
# tenant's. With min_file_sys above any free share, 202's call to 203's
# mailbox is told it is full, records nothing and is logged as the guide
# says, and two mails tell of it (the missed call to 203, the "Storage
# Capacity Alert" to the tenant's administrator). The desk phone's file over
# HTTPS and the directory over LDAPS are the guide's own steps (curl and
# ldapsearch checking the server's certificate against its root); the start
# after the restart says where TFTP and FTP listen, in the lines the guide
# quotes. The guide's daemons take their media ports from a range of their
# own (the settings port_begin and port_end, written into the settings file
# beside the ports), which no other daemon on the machine and no program's
# port 0 draws from. A wrong password is refused over LDAP and CSTA and counts as a
# failed sign-in (the tenth blocks the address), a SASL bind is refused and
# counts for nothing, a weak web password signs in to the web page
# only, the page after the sign-in names pw_api and links the REST
# reference, and `make run` is setup and scripts/run.sh. A browser
# (chromium, through selenium) signs in on the web page with the first
# start's password and is shown that page. The tenant office.test asks no
# certificate authority, as the ACME line says; a member named after no
# setting is logged as ignored. Section 13's other refusals of a tenant
# backup are each answered with their word, and change nothing; yesterday's
# backup restored into office.test merges as section 13 says. The examples
# of docs/soap.md, sent as the page has them (the ids put in that it tells
# its reader to), act on their own tenant alone and leave no row of it.
# Section 14:
# a burst of INVITEs from an address that is not white-listed blocks it (the
# line names the address, the rule and the time), and a sipp load test of
# 200 calls at 50 calls/s from the client the guide white-lists gets 503s
# beside calls through. A few codes of docs/star-codes.md, dialled by 201,
# change the settings its table names and play the prompt it names; "*59"
# with a number and a destination chooses and calls at once. 202 is offered
# the codec list section 4 names for it; 204, an extension of the test's
# own whose phone signs in over TLS without SRTP, refuses the SDES offer
# and is called again with plain RTP and the default list. The desk phone
# gets its file over FTP inside its pairing window and 450 outside it (the
# guide's own steps). The daemon stops cleanly on SIGTERM, after which
# section 15's "Overwriting pending packet" lines are those the per-sender
# limit lets through; the lines "Moving the ports" quotes are those of a
# start on a settings file with a tag left open and of one with a port
# setting that names no port.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"
for peer in curl:curl sipp:sip-tester ldapsearch:ldap-utils tftp:tftp-hpa tar:tar awk:mawk md5sum:coreutils sox:sox make:make \
    chromium:chromium chromedriver:chromium-driver; do
    command -v "${peer%%:*}" >/dev/null ||
        fail "${peer%%:*} is missing: install the Debian package ${peer#*:} (scripts/setup.sh installs it)"
done
"$E2E_PYTHON" -c 'import aiosmtpd' 2>/dev/null ||
    fail "aiosmtpd is missing: install the Debian package python3-aiosmtpd (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c 'import selenium' 2>/dev/null ||
    fail "selenium is missing: install the Debian package python3-selenium (scripts/setup.sh installs it)"
dpkg-query -W -f='${Status}\n' libsasl2-modules 2>/dev/null | has_line -x 'install ok installed' ||
    fail "ldapsearch's SASL mechanisms are missing: install the Debian package libsasl2-modules (scripts/setup.sh installs it)"
checks() { "$E2E_PYTHON" "$E2E_HERE/operator_guide_checks.py" "$@"; }
source_dir=$(cd "$E2E_HERE/../.." && pwd)

# `make run` is the set-up and then scripts/run.sh (shown, not run: the
# set-up would install and write the checkout's ./var).
ran=$(make -n -C "$source_dir" run 2>&1) || fail "make -n run: $ran"
grep -q "scripts/setup.sh" <<<"$ran" && grep -q "scripts/run.sh" <<<"$ran" || fail "make run does not run scripts/run.sh: $ran"

# The first start, through scripts/run.sh, in an empty root directory (the
# installation's data file and audio in it): it prints the drawn password
# once, and the guide uses it. The script runs in a copy of its tree whose
# ./var is this directory and whose build step hands it this build's daemon.
e2e_dir
dir=$DIR
# The script copies the data file into its ./var itself.
rm -f "$dir/quilmd.dat"
tree=$(mktemp -d /tmp/quilm_e2e_XXXXXX)
E2E_DIRS+=("$tree")
mkdir -p "$tree/scripts" "$tree/build-release"
cp "$source_dir/scripts/run.sh" "$tree/scripts/run.sh"
printf '#!/usr/bin/env bash\n# The stand-in of the build: the daemon of this build is built already.\nexit 0\n' >"$tree/scripts/build.sh"
chmod 755 "$tree" "$tree/scripts" "$tree/build-release" "$tree/scripts/run.sh" "$tree/scripts/build.sh"
ln -s "$QUILMD" "$tree/build-release/quilmd"
cp "$(dirname "$QUILMD")/quilmd.dat" "$tree/build-release/quilmd.dat"
chmod 644 "$tree/build-release/quilmd.dat"
ln -s "$dir" "$tree/var"
for listener in "http --http-port tcp" "https --https-port tcp" "udp ip_sip_udp_port udp" "tcp ip_sip_tcp_port tcp" \
    "tls ip_sip_tls_port tcp" "ldap ip_ldap_port tcp" "ldaps ip_ldaps_port tcp"; do
    # shellcheck disable=SC2086
    daemon_port $listener
done
start_program "$dir/first.log" bash "$tree/scripts/run.sh" --http-port "$http" --https-port "$https"
wait_for_line "$dir/first.log" "^First start: "
password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"
# Its ./var is this directory (the daemon names the directory it resolved).
grep -q "^First start: sign in to the web interface at http://localhost:$http/ " "$dir/first.log" &&
    has_line "Working Directory is $dir$" "$dir/first.log" ||
    fail "scripts/run.sh did not start on its ./var with the web port given: $(cat "$dir/first.log")"
stop_daemon "$DAEMON_PID"
need_audio_files

# The ports move as the guide's "Moving the ports" says. The TFTP port is
# the guide's own step, applied at its restart.
mapfile -t ports < <(daemon_port_settings)
settings_set "$dir" "${ports[@]}"
# The media ports move the same way, by the settings port_begin and
# port_end, to a range of the guide's daemons' own: above the default range
# (to 64512), where every other daemon of the machine takes its ports, and
# above the kernel's own (ip_local_port_range), from which every program's
# port 0 is drawn. Copies of this test beside each other share it: a call
# of the guide takes two of its 510 pairs of ports.
read -r _ kernel_last </proc/sys/net/ipv4/ip_local_port_range
media_begin=$(((kernel_last > 64512 ? kernel_last : 64512) + 2))
media_begin=$((media_begin & ~1))
if [ "$media_begin" -le 65334 ]; then
    "$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "port_begin=$media_begin" "port_end=65534"
else
    echo "the kernel's port range ends at $kernel_last: the guide's daemons keep the default media range"
fi
start_test_daemon
daemon_port tftp ip_tftp_port udp
daemon_port ftp ip_ftp_port tcp

for attempt in 1 2 3 4 5; do
    CARRIER_PORT=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 300 sipp -sn uas -m 4 -i 127.0.0.5 -p "$CARRIER_PORT" -timeout 290 -timeout_error \
        -nostdin -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
    CARRIER_PID=$!
    E2E_PIDS+=("$CARRIER_PID")
    wait_until_held "$CARRIER_PID" 20 "udp:127.0.0.5:$CARRIER_PORT" && break
    has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
    stop_job "$CARRIER_PID"
done
holds "$CARRIER_PID" "udp:127.0.0.5:$CARRIER_PORT" || fail "the carrier found no port of its own on 127.0.0.5"
# last_invite: the INVITE the carrier got last.
last_invite() { awk 'BEGIN { RS = "\n\n" } /^INVITE / { last = $0 } END { print last }' "$dir/carrier.msg"; }
# carrier_shown NUMBER CALLER: the carrier's last INVITE asks for NUMBER at
# the carrier's own address (the guide's registrar) with user=phone, and its
# From shows CALLER there.
carrier_shown() {
    local invite
    invite=$(last_invite)
    has_line "^INVITE sip:$1@127\.0\.0\.5:$CARRIER_PORT;user=phone SIP/2\.0" <<<"$invite" &&
        grep -i '^From:' <<<"$invite" | has_line "<sip:$2@127\.0\.0\.5:$CARRIER_PORT;user=phone>"
}

# The mail server the guide names: aiosmtpd on a port of its own, without
# TLS and without sign-in, as the guide's try shows it. It asks the first
# mail to 203 (its voicemail) to come again later, which the guide's
# email_retry promises it does.
"$E2E_PYTHON" "$E2E_HERE/smtp_peer.py" "$dir/mx" --no-starttls --plain-auth --defer-first desk203@office.test \
    >"$dir/mx.log" 2>&1 &
SMTP_PID=$!
E2E_PIDS+=("$SMTP_PID")
SMTP_PORT=$(port_written "$dir/mx/port" "$SMTP_PID")

# The load test's client of section 14, which the guide white-lists.
load_client=127.0.0.12

# The phones, as the guide's account lines name them.
account_line() {
    local user=$1 line
    line=$(grep -F "<sip:$user@" <<<"$accounts") || fail "the guide has no account line for $user"
    [[ "$line" =~ \<sip:$user@([^\>]*)\>\;auth_pass=([^\;]*)\;outbound=\"sip:127.0.0.1:$udp\" ]] ||
        fail "the guide's account line for $user: $line"
    BARESIP_DOMAIN=${BASH_REMATCH[1]}
    BARESIP_PASSWORD=${BASH_REMATCH[2]}
}
baresip_tone "$dir/201.wav" 800
baresip_tone "$dir/202.wav" 600
# 201 dials 12125550100, which the guide's dial plan sends to the carrier;
# the carrier answers, and 201 hangs up.
outside_call() {
    local established closed
    established=$(baresip_count 201 CALL_ESTABLISHED)
    closed=$(baresip_count 201 CALL_CLOSED)
    baresip_command 201 dial 12125550100
    baresip_wait 201 CALL_ESTABLISHED 15 "$established"
    sleep 1
    baresip_command 201 hangup
    baresip_wait 201 CALL_CLOSED 15 "$closed"
}
# monitor FILE [CHECK ACCOUNTS...]: CTI applications watch 201 and 202 (or
# the accounts given, with their web passwords) as the guide's does, their
# events going to FILE, until each saw its call end (or, with the check
# "service-monitor", its phone end its registration).
monitor() {
    local out=$1
    shift
    [ $# -gt 0 ] || set -- monitor 201 Web201-Secret9xQ 202 Web202-Secret9xQ
    checks "$1" "$http" "$out" "${@:2}" >"$out.out" 2>&1 &
    MONITOR_PID=$!
    E2E_PIDS+=("$MONITOR_PID")
    eventually 15 test -e "$out.ready" || fail "the CTI applications did not start: $(cat "$out.out")"
}

# The guide's parts, the daemon restarted between two of them.
mkdir -p "$dir/guide"
part=1
logs=("$log")
while :; do
    out=$("$E2E_PYTHON" "$E2E_HERE/operator_guide.py" "$E2E_HERE/../../docs/operator-guide.md" "$dir/guide" "$part" \
        "192.0.2.10:5060=127.0.0.5:$CARRIER_PORT" "127.0.0.1:5060=127.0.0.1:$udp" "localhost:8080=127.0.0.1:$http" \
        "localhost:8443=localhost:$https" "var/default_certificate.pem=$dir/default_certificate.pem" \
        "localhost:2345=127.0.0.1:$ldap" "localhost:2346=localhost:$ldaps" "localhost 6969=127.0.0.1 $tftp" "6969=$tftp" \
        "localhost:2121=127.0.0.1:$ftp" "2121=$ftp" "192.0.2.50=$load_client" \
        "127.0.0.1:2525=127.0.0.1:$SMTP_PORT" "k3v9q0x2m7c4t8za=$password" 2>"$dir/guide-$part.err") ||
        fail "the guide, part $part: $out $(tail -n 40 "$dir/guide-$part.err")"
    accounts=${out#*$'\n'}
    [ "${out%%$'\n'*}" = restart ] || break
    # Before the first restart, 201's phone (baresip with the guide's account
    # line) calls out over the trunk that the guide made and changed at run
    # time: it must call as it does after the restart, with the tenant's
    # first number, which no choice has replaced yet. A CTI application
    # monitors 201 from before the phone registers until it has quit
    # (section 11): a BackInServiceEvent, the call's events, an
    # OutOfServiceEvent.
    if [ "$part" = 1 ]; then
        monitor "$dir/csta-service.events" service-monitor 201 Web201-Secret9xQ
        account_line 201
        baresip_phone 201 127.0.0.2 "$dir/201.wav"
        outside_call
        carrier_shown 12125550100 12125550100 ||
            fail "the trunk made at run time did not call as the guide says: $(last_invite)"
        # The daemon's offer to the carrier takes its port from the range
        # given above.
        if [ "$media_begin" -le 65334 ]; then
            offered=$(last_invite | awk '/^m=audio / { print $2; exit }')
            [[ "$offered" =~ ^[0-9]+$ ]] && [ "$offered" -ge "$media_begin" ] && [ "$offered" -le 65534 ] ||
                fail "the daemon offered the carrier media port ${offered:-none}, not one of $media_begin-65534: $(last_invite)"
        fi
        baresip_stop 201
        wait "$MONITOR_PID" ||
            fail "the CTI application saw no end of 201's registration: $(cat "$dir/csta-service.events.out") $(cat "$dir/csta-service.events")"
        checks in-service "$dir/csta-service.events" || fail "the service events of section 11"
    fi
    # "Stop the server (Ctrl-C) and start it again."
    stop_daemon "$DAEMON_PID"
    log=$dir/daemon-$((part + 1)).log
    logs+=("$log")
    start_listening_daemon "$log"
    wait_for_port "$http"
    part=$((part + 1))
done
[ "$part" -gt 1 ] || fail "the guide restarted the server nowhere"
# The start after the restart says where TFTP and FTP listen, in the lines
# the guide quotes.
for service in TFTP:6969:$tftp FTP:2121:$ftp; do
    IFS=: read -r name guide_port port <<<"$service"
    quoted="Listening for $name on 0.0.0.0:$guide_port [::]:$guide_port"
    has_line -F "$quoted" <<<"$(tr '\n' ' ' <"$E2E_HERE/../../docs/operator-guide.md" | tr -s ' ')" ||
        fail "the guide does not quote \"$quoted\""
    has_line -aE "^\[1\] [0-9]+: Listening for $name on 0\.0\.0\.0:$port \[::\]:$port\$" "${logs[1]}" ||
        fail "no \"Listening for $name\" line for port $port after the restart: $(grep -a 'Listening' "${logs[1]}")"
done
# "The web, LDAP, SIP-TCP and FTP ports follow a change within two minutes",
# without a restart: the FTP port set anew as the guide sets it, to a port
# held for the daemon meanwhile (reserve_port), opens by the next reconcile
# of the TCP ports, with the "Listening" line the guide quotes. That comes
# up to two minutes after the daemon's start: it is looked for at the end,
# the checks between take the time.
ftp_move() {
    reserve_port ftp_moved
    ftp_mark=$(wc -l <"$log")
    curl -s -u "admin:$password" -X POST "http://127.0.0.1:$http/rest/system/config" \
        -d "{\"ip_ftp_port\":\"$ftp_moved\"}" | has_line -x '{}' || fail "the FTP port was not set to $ftp_moved"
}
ftp_moved_line() {
    tail -n +"$((ftp_mark + 1))" "$log" |
        has_line -aE "^\[1\] [0-9]+: (Listening for FTP on 0\.0\.0\.0:$ftp_moved \[::\]:$ftp_moved|Could not open TCP port $ftp_moved)\$"
}
ftp_move
# The fetch after the window closed says why it got no file.
has_line -hF "MAC 001565A1B2C3 has an extension assigned, but its pairing window is closed and the request shows no credentials of it" "${logs[@]}" ||
    fail "no log line for the fetch after the pairing window"

# A tenant named office.test asks no certificate authority, and the log says
# so, as section 3 has it.
cat "${logs[@]}" | has_line -F "ACME: asked no authority for office.test: a special-use name" &&
    ! cat "${logs[@]}" | has_line -F "ACME: no certificate for office.test" ||
    fail "the ACME lines of office.test: $(cat "${logs[@]}" | grep -a 'ACME' | head -n 5)"

# A member named after no setting of the account is ignored, and logged as
# section 4 says.
got=$(curl -s -u 'boss:Adm1n-Office-9x' -X POST "http://127.0.0.1:$http/rest/domain/office.test/user_settings/201" \
    -d '{"email":"desk201@office.test"}')
[ "$got" = '{}' ] || fail "a member named after no setting was answered $got"
eventually 10 has_line -F "REST: Ignored unknown setting email of account 201" "$log" ||
    fail "no line for the unknown setting: $(grep -a 'Ignored' "$log" | tail -n 5)"

# Section 2's sign-in on the web page, in a browser, with the first start's
# password: the page after it links the REST reference.
checks browser "$http" admin "$password" "$dir/chromium" || fail "the browser's sign-in of section 2"

# Section 13's other refusals of a tenant backup, each for the upload it
# names, and branch.test unchanged by them.
checks backup-refusals "$http" "admin:$password" "$dir/guide" || fail "the refusals of section 13"

# Section 14: from an address that is not white-listed, a burst of INVITEs
# blocks the address; the load test from the white-listed client meets
# max_udp_invite instead, and some of its calls are answered 503.
checks invite-block "$udp" 127.0.0.13 "$log" || fail "the INVITE block of section 14"
load_test() {
    sipp_refused_or_404_scenario load office.test >"$dir/load.xml"
    printf 'SEQUENTIAL\n201;\n' >"$dir/load.csv"
    (cd "$dir" && timeout 120 sipp -sf "$dir/load.xml" -inf "$dir/load.csv" -au 201 -ap Sip201-Secret9x -s 999 \
        -m 200 -r 50 -l 200 -i "$load_client" -p "$(port_candidate "$load_client")" -timeout 90 -timeout_error \
        -trace_msg -message_file "$dir/load.msg" "127.0.0.1:$udp" >"$dir/load.out" 2>&1) || true
    load_through=$(tr -d '\r' <"$dir/load.msg" | grep -c '^SIP/2.0 404 ' || true)
    load_refused=$(tr -d '\r' <"$dir/load.msg" | grep -c '^SIP/2.0 503 ' || true)
}
load_test
echo "the load test: $load_through calls through, $load_refused refused with 503"
[ $((load_through + load_refused)) = 200 ] && [ "$load_refused" -gt 0 ] && [ "$load_through" -gt 0 ] ||
    fail "the load test from the white-listed client: $load_through through, $load_refused refused: $(tail -n 20 "$dir/load.out")"
! has_line -aF "Blocked $load_client " "$log" || fail "the white-listed load client was blocked"

# The page after the sign-in says where configuration is done, that Basic
# credentials of the first start's administrator wait for pw_api, and links
# the reference, which the program data file serves as the build wrote it.
start=$(curl -s "http://127.0.0.1:$http/start.htm")
grep -q "configured over the REST interface" <<<"$start" && grep -qF 'href="/rest.htm"' <<<"$start" &&
    grep -qF "<code>pw_api</code>" <<<"$start" || fail "the page after the sign-in: $start"
curl -s "http://127.0.0.1:$http/rest.htm" | cmp -s - "$(dirname "$QUILMD")/rest.htm" ||
    fail "/rest.htm is not the reference the build wrote"

# The phones again, as the guide's account lines name them.
account_line 201
baresip_phone 201 127.0.0.2 "$dir/201.wav"
account_line 202
# 202's trace shows what its phone is offered (section 4's codec lists).
baresip_phone 202 127.0.0.3 "$dir/202.wav" auto trace
for ext in 201 202; do
    grep -Eq "^$ext@office\.test: .*200 Ok \(Quilm-PBX/[^)]+\) \[1 binding\]$" "$dir/phone-$ext/out.txt" ||
        fail "baresip $ext shows no registration line as the guide quotes it: $(cat "$dir/phone-$ext/out.txt")"
done

# The outgoing-number code as the guide's tenant allows it: a number
# outside the tenant's list changes nothing, one of the list is chosen.
rest_boss() { curl -s -u 'boss:Adm1n-Office-9x' "$@"; }
star_code() {
    local established closed
    established=$(baresip_count 201 CALL_ESTABLISHED)
    closed=$(baresip_count 201 CALL_CLOSED)
    baresip_command 201 dial "$1"
    baresip_wait 201 CALL_ESTABLISHED 15 "$established"
    sleep 1
    baresip_command 201 hangup
    baresip_wait 201 CALL_CLOSED 15 "$closed"
}
ani() { rest_boss "http://127.0.0.1:$http/rest/user/201@office.test/ani"; }
star_code '*5912125550199'
[[ "$(ani)" == '{"policy":"domain","ani":"",'* ]] || fail "a number outside the tenant's list was taken: $(ani)"
star_code '*5912125550101'
[[ "$(ani)" == '{"policy":"domain","ani":"12125550101",'*'{"display":"12125550101","number":"12125550101","selected":true}]}' ]] ||
    fail "the chosen number is not 201's: $(ani)"

# Codes of docs/star-codes.md as its table has them: the code's default,
# dialled, changes the setting, and the caller hears the row's prompts (the
# daemon names each file it plays from level 8 of log_event_app) before the
# daemon ends the call.
table=$E2E_HERE/../../docs/star-codes.md
system_config() {
    curl -s -u "admin:$password" -X POST "http://127.0.0.1:$http/rest/system/config" -d "$1" | has_line -x '{}' ||
        fail "the system settings $1 were not taken"
}
system_config '{"log_event_app":"8"}'
for row in "code_dnde dnd true" "code_dndd dnd false" "code_bcide block_cid true" "code_bcidd block_cid false"; do
    read -r setting cell value <<<"$row"
    found=$(checks star-code "$table" "$setting") || fail "$found"
    read -r code prompts <<<"$found"
    mark=$(($(wc -l <"$log") + 1))
    established=$(baresip_count 201 CALL_ESTABLISHED)
    closed=$(baresip_count 201 CALL_CLOSED)
    baresip_command 201 dial "$code"
    baresip_wait 201 CALL_ESTABLISHED 15 "$established"
    baresip_wait 201 CALL_CLOSED 20 "$closed"
    got=$(rest_boss "http://127.0.0.1:$http/rest/domain/office.test/user_settings/201")
    [[ "$got" == *"\"$cell\":\"$value\""* ]] || fail "$code ($setting) did not set $cell to $value: $got"
    [ -n "$prompts" ] || fail "the table's row of $setting names no prompt"
    for prompt in $prompts; do
        tail -n +"$mark" "$log" | has_line -aE "Play ([^ ]*/)?$prompt([ ,]|\$)" ||
            fail "$code ($setting): the caller did not hear $prompt: $(tail -n +"$mark" "$log" | grep -a 'Play ' | head -n 5)"
    done
done
system_config '{"log_event_app":"5"}'

# Inside, while CTI applications watch 201 and 202: 202 rings until both
# have seen the call delivered (a call answered before its ringing is
# published has no OriginatedEvent), then answers; it is shown the
# extension, not the chosen number.
monitor "$dir/csta.events"
delivered_to_both() { [ "$(grep -c '"event": "DeliveredEvent"' "$dir/csta.events")" -ge 2 ]; }
baresip_command 202 answermode manual
baresip_command 201 dial 202
baresip_wait 202 CALL_INCOMING 15
eventually 15 delivered_to_both || fail "the CTI applications were not told of the ringing: $(cat "$dir/csta.events")"
baresip_command 202 accept
baresip_wait 201 CALL_ESTABLISHED 15
baresip_wait 202 CALL_ESTABLISHED 15
baresip_command 202 answermode auto
baresip_event 202 CALL_ESTABLISHED | has_line -F '"peeruri": "sip:201@office.test"' &&
    baresip_event 202 CALL_ESTABLISHED | has_line -F '"peerdisplayname": "Desk 201"' ||
    fail "202 was not shown the extension 201: $(baresip_event 202 CALL_ESTABLISHED)"
sleep 2
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15
baresip_wait 202 CALL_CLOSED 15
baresip_recording heard 202 first
baresip_heard "$heard" 800
# 201 heard the code's prompts before: its recording of this call is its newest.
baresip_recording heard 201 newest
baresip_heard "$heard" 600
wait "$MONITOR_PID" || fail "the CTI applications saw no call end: $(cat "$dir/csta.events.out") $(cat "$dir/csta.events")"
checks monitored "$dir/csta.events" || fail "the CTI events of 201's call to 202: $(cat "$dir/csta.events")"

# 201 holds a call to 202 and takes it back.
monitor "$dir/csta-hold.events"
established=$(baresip_count 201 CALL_ESTABLISHED)
answered=$(baresip_count 202 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
ended=$(baresip_count 202 CALL_CLOSED)
baresip_command 201 dial 202
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
baresip_wait 202 CALL_ESTABLISHED 15 "$answered"
# Held before its answer was published, the call would show 201's monitor
# no EstablishedEvent.
eventually 15 grep -q '"monitor": "201", "event": "EstablishedEvent"' "$dir/csta-hold.events" ||
    fail "201's monitor saw no answer: $(cat "$dir/csta-hold.events")"
baresip_command 201 hold
eventually 15 grep -q '"HeldEvent"' "$dir/csta-hold.events" || fail "no HeldEvent: $(cat "$dir/csta-hold.events")"
baresip_command 201 resume
eventually 15 grep -q '"RetrievedEvent"' "$dir/csta-hold.events" || fail "no RetrievedEvent: $(cat "$dir/csta-hold.events")"
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
baresip_wait 202 CALL_CLOSED 15 "$ended"
wait "$MONITOR_PID" || fail "the CTI applications saw no end of the held call: $(cat "$dir/csta-hold.events.out")"
checks held "$dir/csta-hold.events" || fail "the CTI events of the held call: $(cat "$dir/csta-hold.events")"

# "300 rings the hunt group, 400 the queue": each reaches 202.
for group in 300 400; do
    established=$(baresip_count 201 CALL_ESTABLISHED)
    answered=$(baresip_count 202 CALL_ESTABLISHED)
    closed=$(baresip_count 201 CALL_CLOSED)
    ended=$(baresip_count 202 CALL_CLOSED)
    baresip_command 201 dial "$group"
    baresip_wait 202 CALL_ESTABLISHED 30 "$answered"
    baresip_wait 201 CALL_ESTABLISHED 15 "$established"
    sleep 1
    baresip_command 201 hangup
    baresip_wait 201 CALL_CLOSED 15 "$closed"
    baresip_wait 202 CALL_CLOSED 15 "$ended"
done
has_line "Set call context to 300 (hunt)$" "$log" && has_line "Set call context to 400 (acd)$" "$log" ||
    fail "the calls to 300 and 400 did not go through the hunt group and the queue: $(grep -F 'Set call context' "$log")"

# Section 4's SRTP for phones over TLS: an extension of the test's own, 204,
# whose phone signs in over TLS and takes no SRTP, refuses the SDES offer
# and is called again at once with plain RTP, with the system's codec list.
rest_boss -X POST "http://127.0.0.1:$http/rest/domain/office.test/addacc" \
    -d '{"type":"extensions","account_ext":"204","first_name":"Desk 204","password":"Sip204-Secret9x"}' |
    grep -qx '{}' || fail "204 was not made"
baresip_tone "$dir/204.wav" 700
BARESIP_DOMAIN=office.test BARESIP_PASSWORD=Sip204-Secret9x baresip_phone 204 127.0.0.4 "$dir/204.wav" auto trace tls
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial 204
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
baresip_wait 204 CALL_ESTABLISHED 15
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
baresip_wait 204 CALL_CLOSED 15
baresip_stop 204
checks offers "$E2E_HERE/../../docs/operator-guide.md" "$dir/phone-202/out.txt" "$dir/phone-204/out.txt" "$log" ||
    fail "the codec lists and SRTP of section 4"

# Outside, over the trunk.
outside_call
# It shows the number 201 chose, in the From alone.
invite=$(last_invite)
carrier_shown 12125550100 12125550101 || fail "the carrier was not asked for 12125550100 and shown the chosen number: $invite"
! grep -qi '^P-Asserted-Identity:' <<<"$invite" || fail "the carrier got a P-Asserted-Identity: $invite"
# "*59" alone clears the choice: the tenant's first number; a trunk's hpai
# template "<sip:{ani}@{domain}>" makes a P-Asserted-Identity of it.
star_code '*59'
[[ "$(ani)" == '{"policy":"domain","ani":"",'*'"selected":false}]}' ]] || fail "the choice was not cleared: $(ani)"
rest_boss -X POST "http://127.0.0.1:$http/rest/domain/office.test/edit_trunk/1" -d '{"hpai":"<sip:{ani}@{domain}>"}' |
    grep -qx '{}' || fail "the trunk's hpai was not set"
outside_call
invite=$(last_invite)
grep -i '^From:' <<<"$invite" | has_line '<sip:12125550100@' &&
    grep -i '^P-Asserted-Identity:' <<<"$invite" | has_line '<sip:12125550100@office.test>' ||
    fail "the second call did not show the tenant's first number in From and P-Asserted-Identity: $invite"
# "*59" with a number and "*" and a destination chooses and calls at once:
# the carrier is asked for the destination and shown the number chosen (the
# trunk's hpai makes a P-Asserted-Identity of it), which stays 201's choice.
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial '*5912125550101*12125550123'
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
wait "$CARRIER_PID" || fail "the carrier's calls failed: $(tail -n 30 "$dir/carrier.out") $(tail -n 30 "$log")"
invite=$(last_invite)
has_line '^INVITE sip:12125550123@' <<<"$invite" && grep -i '^From:' <<<"$invite" | has_line '<sip:12125550101@' &&
    grep -i '^P-Asserted-Identity:' <<<"$invite" | has_line '<sip:12125550101@office.test>' ||
    fail "the call chosen and placed at once: $invite"
[[ "$(ani)" == *'{"display":"12125550101","number":"12125550101","selected":true}]}' ]] ||
    fail "the number chosen with the call is not 201's: $(ani)"

# A message for 203, whose desk phone is not registered: "#" skips the
# greeting, 201 talks and hangs up, and the mail server gets the message:
# its subject as the guide shows it, and 201's tone as long as the subject
# says.
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial 203
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
sleep 1
baresip_command 201 sndcode "#"
sleep 4
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
# The mail server asks the message's mail to come again later: it is
# tried again (email_retry), up to a minute later, and looked for below.
eventually 30 has_line -Fx "DEFERRED desk203@office.test" "$dir/mx/commands.txt" &&
    eventually 30 has_line -aF "SMTP Server returned 451" "$log" ||
    fail "the mail server did not ask the message's mail to come again: $(cat "$dir/mx/commands.txt") $(grep -a 'SMTP' "$log" | tail -n 5)"

# Section 9's min_file_sys, above any free share a file system can show: a
# caller to the mailbox hears that it is full (the daemon names the file it
# plays from level 8 of log_event_app), nothing is recorded, and the log says
# why. 202's call goes on beside the checks below until the server has played
# the prompt and ended it.
system_config '{"min_file_sys":"101","log_event_app":"8"}'
recordings=$(ls "$dir/recordings")
full_established=$(baresip_count 202 CALL_ESTABLISHED)
full_closed=$(baresip_count 202 CALL_CLOSED)
full_mark=$(($(wc -l <"$log") + 1))
full_heard() { tail -n +"$full_mark" "$log" | has_line -aE 'Play ([^ ]*/)?mb_full\.wav([ ,]|$)'; }
baresip_command 202 dial 203
baresip_wait 202 CALL_ESTABLISHED 15 "$full_established"
eventually 15 has_line -aE '^\[3\] [0-9]{14}: Only [0-9]+ percent file system available, need 101 percent for recording call$' "$log" &&
    eventually 15 has_line -aF "Mailbox 203 takes no message: the file system is short of space" "$log" ||
    fail "no lines of a mailbox short of space: $(grep -aE 'percent|Mailbox 203' "$log" | tail -n 5)"
eventually 15 full_heard ||
    fail "the caller to the mailbox short of space did not hear mb_full.wav: $(tail -n +"$full_mark" "$log" | grep -a 'Play ' | head -n 5)"

# The pairing window: a new one lasts pnp_duration (30 minutes) until the
# phone's first request, from then on pnp_after (5 minutes) after each
# request, and never past pnp_duration from its opening.
mac_url="http://127.0.0.1:$http/prov/001565A1B2C3.cfg"
agent="Yealink SIP-T46S 66.86.0.15 00:15:65:a1:b2:c3"
left() { rest_boss "http://127.0.0.1:$http/rest/domain/office.test/generated?mac=001565A1B2C3&pair=$1"; }
within() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -gt "$2" ] && [ "$1" -le "$3" ]; }
opened=$(left true)
[ "$opened" = 1800 ] || fail "a new pairing window has $opened seconds"
untouched=$(left left)
within "$untouched" 300 1800 || fail "before the phone's first request the window has $untouched seconds left"
curl -s -o /dev/null -A "$agent" "$mac_url"
counted=$(left left)
within "$counted" 0 300 || fail "after the phone's request the window has $counted seconds left, not at most pnp_after"
curl -s -u "admin:$password" -X POST "http://127.0.0.1:$http/rest/system/config" -d '{"pnp_after":"60"}' | has_line -x '{}' || fail "pnp_after was not set"
curl -s -o /dev/null -A "$agent" "$mac_url"
capped=$(left left)
within "$capped" 300 1800 || fail "with pnp_after 60 minutes the window has $capped seconds left, not at most pnp_duration"
curl -s -u "admin:$password" -X POST "http://127.0.0.1:$http/rest/system/config" -d '{"pnp_after":"5"}' | has_line -x '{}' || fail "pnp_after was not set back"

# The TFTP file is the HTTP one but for the phone book's address, which
# names the tenant instead of the host the phone asked.
(cd "$dir" && tftp 127.0.0.1 "$tftp" -m binary -c get 001565a1b2c3.cfg by-tftp.cfg) || fail "no file over TFTP"
curl -s -u '203@office.test:Web203-Secret9xQ' -A "$agent" -o "$dir/by-http.cfg" "$mac_url"
has_line -Fx "remote_phonebook.data.1.url = http://127.0.0.1:$http/prov/001565A1B2C3-directory.xml" <"$dir/by-http.cfg" &&
    has_line -Fx "remote_phonebook.data.1.url = http://office.test:$http/prov/001565A1B2C3-directory.xml" <"$dir/by-tftp.cfg" ||
    fail "the phone book's address: HTTP $(grep phonebook "$dir/by-http.cfg") TFTP $(grep phonebook "$dir/by-tftp.cfg")"
diff <(grep -v '^remote_phonebook.data.1.url = ' "$dir/by-http.cfg") <(grep -v '^remote_phonebook.data.1.url = ' "$dir/by-tftp.cfg") ||
    fail "the TFTP file differs from the HTTP one"

# Section 10's phone books: 203's phone reads, over HTTP and in an LDAP
# search, the books of 203's adrbook_pref, else of the tenant's ("-" for
# empty in the table).
rest_boss -X POST "http://127.0.0.1:$http/rest/user/203@office.test/adrbook" \
    -d '{"first":"Home","last":"Line","number":"12125550177"}' | has_line -x '[0-9][0-9]*' ||
    fail "203's own address book entry was not made"
http_book() {
    curl -s -u '203@office.test:Web203-Secret9xQ' -A "$agent" "http://127.0.0.1:$http/prov/001565A1B2C3-directory.xml" |
        sed -n 's#^<DirectoryEntry><Name>\([^<]*\)</Name>.*#\1#p' | paste -sd, -
}
ldap_book() {
    ldapsearch -x -LLL -H "ldap://127.0.0.1:$ldap" -D "cn=203,dc=office.test" -w 'Web203-Secret9xQ' -b "dc=office.test" \
        "(cn=*)" cn | sed -n 's/^cn: \(Carrier Support\|Home Line\)$/\1/p' | paste -sd, -
}
for row in "- - Carrier Support,Home Line" "personal - Home Line" "domain - Carrier Support" "- personal Home Line" \
    "both personal Carrier Support,Home Line" "- domain Carrier Support"; do
    read -r own shared want <<<"$row"
    [ "$own" != - ] || own=
    [ "$shared" != - ] || shared=
    rest_boss -X POST "http://127.0.0.1:$http/rest/domain/office.test/user_settings/203" -d "{\"adrbook_pref\":\"$own\"}" |
        has_line -x '{}' || fail "203's adrbook_pref was not set to $own"
    rest_boss -X POST "http://127.0.0.1:$http/rest/domain/office.test/settings" -d "{\"adrbook_pref\":\"$shared\"}" |
        has_line -x '{}' || fail "the tenant's adrbook_pref was not set to $shared"
    got=$(http_book)
    [ "$got" = "$want" ] || fail "with adrbook_pref \"$own\" (tenant \"$shared\") 203's phone book lists $got, not $want"
    got=$(ldap_book)
    [ "$got" = "$want" ] || fail "with adrbook_pref \"$own\" (tenant \"$shared\") 203's LDAP search finds $got, not $want"
done

# Wrong passwords over LDAP and CSTA: refused, and counted as failed
# sign-ins of the address, from addresses of their own; SASL binds are
# refused and counted as nothing.
checks wrong-passwords "$http" "$ldap" "$log" || fail "wrong passwords: $(tail -n 20 "$log")"
checks sasl-binds "$ldap" 127.0.0.14 || fail "SASL binds: $(tail -n 20 "$log")"

# A weak web password (not 16 characters) signs in to the web page, and
# nowhere else: not as a phone's provisioning credentials, not over LDAP or
# CSTA. The pairing window the guide opened last is closed first.
weak=Desk203-Pass-2027
curl -s -u 'boss:Adm1n-Office-9x' -X POST "http://127.0.0.1:$http/rest/domain/office.test/user_settings/203" \
    -d "{\"web_pass\":\"$weak\"}" | has_line -x '{}' || fail "203's web password was not changed"
curl -s -u 'boss:Adm1n-Office-9x' "http://127.0.0.1:$http/rest/domain/office.test/generated?mac=001565A1B2C3&pair=false" |
    grep -qx false || fail "the pairing window did not close"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -c '
import sys, signin_client
signin_client.serve(int(sys.argv[1]), "office.test")
signin_client.sign_in("203@office.test", sys.argv[2])' "$http" "$weak" || fail "the weak web password does not sign in to the web page"
got=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.11 -u "203@office.test:$weak" \
    -A "Yealink SIP-T46S 66.86.0.15 00:15:65:a1:b2:c3" "http://127.0.0.1:$http/prov/001565A1B2C3.cfg")
[ "$got" = 401 ] || fail "the weak web password as provisioning credentials was answered $got"
checks weak-password "$http" "$ldap" "$weak" || fail "the weak web password"

# 202's call to the mailbox that was short of space has ended, and left no
# message.
baresip_wait 202 CALL_CLOSED 30 "$full_closed"
[ "$(ls "$dir/recordings")" = "$recordings" ] ||
    fail "a mailbox short of space recorded: $(ls "$dir/recordings")"
system_config '{"min_file_sys":"","log_event_app":"5"}'
# The phones' last call is over.
baresip_stop 202
baresip_stop 201

# docs/soap.md's examples make and use a tenant of their own: sent as the
# page has them to the guide's office, with only the ids put in that the page
# tells its reader to (the answers it names), they answer as it shows (but
# for the ids of what they make), leave no row of their tenant in any table
# after its DeleteDomain and change nothing of office.test and branch.test,
# whose backups' documents stay as they were.
tenant_documents() {
    local t
    for t in office branch; do
        curl -s -u "admin:$password" "http://127.0.0.1:$http/rest/system/domains/$t.test" | tar xOf - domain.xml
    done
}
tenant_documents >"$dir/before-soap.xml"
PYTHONPATH="$E2E_HERE" checks soap-examples "$http" "$E2E_HERE/../../docs/soap.md" "$dir" || fail "docs/soap.md on the guide's office"
tenant_documents >"$dir/after-soap.xml"
cmp -s "$dir/before-soap.xml" "$dir/after-soap.xml" ||
    fail "docs/soap.md's examples changed the guide's office: $(diff <(sed 's/></>\n</g' "$dir/before-soap.xml") <(sed 's/></>\n</g' "$dir/after-soap.xml") | head -n 20)"

# Section 13's restore into a tenant that has rows, its own: yesterday's
# backup of office.test merges into today's office as the guide says.
checks backup-merge "$http" "admin:$password" "$log" || fail "the restore of section 13 into a tenant with rows"

# Section 9's mails. The message's mail to 203, which the mail server asked
# to come again, was tried again (email_retry): its subject as the guide
# shows it, and 201's tone as long as the subject says.
seconds=$(checks mail "$dir/mx" "$dir/msg1.wav" 180) || fail "$seconds $(ls "$dir/mx") $(grep -a 'SMTP\|retries' "$log" | tail -n 10)"
length=$(sox --i -D "$dir/msg1.wav") || fail "the mail's message is no WAV file"
awk -v l="$length" -v s="$seconds" 'BEGIN { exit !(l >= 1 && l >= s - 1 && l <= s + 1) }' ||
    fail "the message lasts $length s, its subject says $seconds s"
baresip_heard "$dir/msg1.wav" 800
# min_file_sys's two mails: the missed call to 203, the capacity alert to
# the tenant's administrator.
checks storage-mails "$dir/mx" 202 || fail "the mails of section 9's min_file_sys"

# The FTP port moved above: the daemon listens there, as its line says, and
# answers the guide's FTP client (the pairing window is closed: 450); the
# port it left is removed. A port another program took first is moved again.
for attempt in 1 2 3; do
    eventually 130 ftp_moved_line || fail "no \"Listening for FTP\" line for port $ftp_moved within two minutes: $(tail -n +"$((ftp_mark + 1))" "$log" | grep -a 'FTP\|TCP port' | head -n 5)"
    ! tail -n +"$((ftp_mark + 1))" "$log" | has_line -aF "Could not open TCP port $ftp_moved" && break
    [ "$attempt" -lt 3 ] || fail "the FTP port found no port of its own in three moves"
    release_port ftp_moved
    ftp_move
done
got=$(curl -s -o /dev/null -w '%{response_code}' -u '203@office.test:Web203-Secret9xQ' "ftp://127.0.0.1:$ftp_moved/001565a1b2c3.cfg" || true)
[ "$got" = 450 ] || fail "the FTP server on its new port $ftp_moved answered $got, not 450"
tail -n +"$((ftp_mark + 1))" "$log" | has_line -aE "^\[1\] [0-9]+: Removing TCP port $ftp\$" ||
    fail "the FTP port $ftp was not removed: $(tail -n +"$((ftp_mark + 1))" "$log" | grep -a 'TCP port' | head -n 5)"
release_port ftp_moved

# Section 8's pairing window across a restart: a window whose countdown the
# phone's first request started keeps its end (the backup's <pairing> of the
# phone) over the restart below, and the phone's request after it is served
# within that end and does not move it, however long pnp_after is.
pairing_end() {
    curl -s -u "admin:$password" "http://127.0.0.1:$http/rest/system/domains/office.test" | tar xOf - domain.xml |
        grep -o '<pairing>[^<]*</pairing>' || true
}
opened=$(left true)
[ "$opened" = 1800 ] || fail "a new pairing window has $opened seconds"
curl -s -o /dev/null -A "$agent" "$mac_url"
counted=$(left left)
within "$counted" 0 300 || fail "after the phone's request the window has $counted seconds left, not at most pnp_after"
ended=$(pairing_end)
[[ "$ended" =~ ^\<pairing\>[0-9a-f]+\</pairing\>$ ]] || fail "the backup shows the phone's pairing window as $ended"

stop_job "$SMTP_PID"
stop_daemon "$DAEMON_PID"
# Section 15's lines of the answers that replace held ones, as 201's calls
# (all of them from 127.0.0.2) logged them; the stop writes what was counted.
checks overwriting "$log" 127.0.0.2 || fail "the \"Overwriting pending packet\" lines of section 15"

# "Moving the ports": a tag left without its ">" stops the start with the
# guide's line and leaves the file as it is; a value that is no port starts
# the server on the protocol's own port with the guide's line.
cp "$dir/pbx.xml" "$dir/whole.xml"
sed "s#</ip_sip_udp_port>#</ip_sip_udp_port#" "$dir/whole.xml" >"$dir/pbx.xml"
cp "$dir/pbx.xml" "$dir/damaged.xml"
start_daemon "$dir/damaged.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
expect_end "$DAEMON_PID" "exit 1"
e=$(wait_for_status "$DAEMON_PID" 60)
[ "$e" = "exit 1" ] || fail "the start on a damaged settings file ended with $e: $(tail -n 5 "$dir/damaged.log")"
cmp -s "$dir/pbx.xml" "$dir/damaged.xml" || fail "the damaged settings file was changed"
cp "$dir/whole.xml" "$dir/pbx.xml"
settings_set "$dir" "ip_sip_udp_port=abc"
start_daemon "$dir/no-port.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$dir/no-port.log" "Set process affinity to"
wait_for_port "$http"
# The pairing window over the restart: its end as it was, the phone's TFTP
# request served, and with pnp_after at 60 minutes the end still where it
# was.
[ "$(pairing_end)" = "$ended" ] || fail "the restart moved the pairing window's end from $ended to $(pairing_end)"
curl -s -u "admin:$password" -X POST "http://127.0.0.1:$http/rest/system/config" -d '{"pnp_after":"60"}' | has_line -x '{}' ||
    fail "pnp_after was not set"
rm -f "$dir/after-restart.cfg"
(cd "$dir" && tftp 127.0.0.1 "$tftp" -m binary -c get 001565a1b2c3.cfg after-restart.cfg) || fail "no file over TFTP after the restart"
has_line -Fx "account.1.user_name = 203" "$dir/after-restart.cfg" ||
    fail "the phone's TFTP request after the restart got no file: $(head -c 200 "$dir/after-restart.cfg")"
[ "$(pairing_end)" = "$ended" ] || fail "the request after the restart moved the window's end from $ended to $(pairing_end)"
counted=$(left left)
within "$counted" 0 300 || fail "after the restart the window has $counted seconds left, not at most the pnp_after of its count"
stop_daemon "$DAEMON_PID"
checks moving-ports "$E2E_HERE/../../docs/operator-guide.md" "$dir/damaged.log" "$dir/no-port.log" ||
    fail "the lines of \"Moving the ports\""
echo "ok"
