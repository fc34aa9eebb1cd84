#!/usr/bin/env bash
# A second real phone registers: linphonec, driven by linphonecsh, answers the
# digest challenge for extension 101 over UDP and then over TCP, its binding
# becomes a registrations row with linphone's user agent, and linphonecsh
# reports it registered. Then the phone stops without unregistering, and the
# row must go by the registrar's own expiry: the registrar grants 10 s
# (min_expires 5, max_expires 10, which also bounds TCP's 60 s of nat_tcp2)
# and keeps a binding 5 s of reg_grace longer, so that each row goes about
# 15 s after the phone's last REGISTER. Over UDP the phone is killed. Over TCP
# a killed phone's connection closes, and the registrar drops a binding with
# its connection at once: that phone is frozen (SIGSTOP) instead, which keeps
# the connection open and silent until the expiry, and is killed after it.
#
# The entries the account's registration history gets ("registered":false
# when a binding ends) are served by no route of the daemon: what the test
# sees of them is the report line written beside each, "Delete registration
# for account 101 ...", which the extension's log_register puts in the log.
source "$(dirname "$0")/harness.sh"

command -v linphonecsh >/dev/null || fail "linphonecsh is missing: install the Debian package linphone-cli (scripts/setup.sh installs it)"
command -v linphonec >/dev/null || fail "linphonec is missing: install the Debian package linphone-cli (scripts/setup.sh installs it)"

first_start_on_free_ports "save_registration=true" "min_expires=5" "max_expires=10" "reg_grace=5"

# Extension 101 is account 11. linphonecsh register makes the identity
# sip:101@HOST of the registrar's address, so the tenant answers to
# 127.0.0.1 as well. The phone's address is white-listed by hand, as a
# quick run of challenges from one address must never block it.
TENANT_WHITE_LIST=127.0.0.1/32 tenant_rows 101
row extensions/11.xml "<password>pw101secret</password><log_register>1</log_register>"
row domain_alias/2.xml "<domain>1</domain><name>127.0.0.1</name>"
log=$dir/daemon.log
open_test_dir
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

# linphonecsh finds its linphonec by the socket /tmp/linphonec-UID alone:
# another linphonec of the same user (the user's own, a parallel run of this
# test) would be driven, and stopped, in place of ours. As root each phone
# runs under a user id of its own that no account has (setpriv needs none),
# without the audio group; otherwise the user must have no linphonec running.
phone_uid_base=$((2000000000 + $$ * 2))
PHONE_UIDS=()     # the users of this test's linphonec processes
PHONE_RCS=()      # their configuration files, which their command lines name
PHONE_SOCKETS=()  # the sockets they leave when killed

phone_uid() {
    if [ "$(id -u)" = 0 ]; then echo $((phone_uid_base + $1)); else id -u; fi
}

# as_phone HOME UID COMMAND...: the command as the phone's user, with the
# phone's home, given 15 s. PULSE_SERVER names a socket that is not there,
# so that the phone never reaches a sound server of the machine; it makes
# no call and opens no sound device.
as_phone() {
    local home=$1 uid=$2
    shift 2
    local as=()
    if [ "$(id -u)" = 0 ]; then as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups); fi
    timeout 15 "${as[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        PULSE_SERVER="unix:$home/no-sound-server" "$@"
}

# Whether the process is there and not a zombie: linphonec is no child of
# the test, and a killed one may linger until whoever inherited it reaps it.
alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# The linphonec processes of the user with the configuration file: the
# linphonecsh that started one has ended, so it is found by what its command
# line names, which no other process of the user has.
phone_pids() {
    pgrep -u "$1" -f -- "^linphonec .*-c $2( |\$)" || true
}

phones_kill() {
    local i pid
    for i in "${!PHONE_RCS[@]}"; do
        for pid in $(phone_pids "${PHONE_UIDS[$i]}" "${PHONE_RCS[$i]}"); do kill -KILL "$pid" 2>/dev/null || true; done
    done
    for i in "${PHONE_SOCKETS[@]}"; do rm -f "$i"; done
}
E2E_AT_EXIT+=(phones_kill)

# phone_start NAME UID UDP-PORT TCP-PORT: a linphonec daemon with its own home
# below $dir, listening on the loopback on the given ports (0: none; -1: one
# it binds itself, the kernel's choice); sets
# phone_home, phone_user and phone_pid.
phone_start() {
    local name=$1 uid=$2 udp_port=$3 tcp_port=$4
    phone_user=$uid
    phone_home=$dir/linphone-$name
    local rc=$phone_home/linphonerc socket=/tmp/linphonec-$uid
    # Without its data directory linphonec never finishes starting: it
    # takes commands but opens no SIP socket.
    mkdir -p "$phone_home/.local/share/linphone" "$phone_home/.config"
    cat >"$rc" <<RC
[sip]
bind_address=127.0.0.1
use_ipv6=0
sip_port=$udp_port
sip_tcp_port=$tcp_port
sip_tls_port=0
RC
    if [ "$(id -u)" = 0 ]; then chown -R "$uid:$uid" "$phone_home"; fi
    [ ! -e "$socket" ] || fail "$socket is there: another linphonec of user $uid runs, and linphonecsh would drive it"
    PHONE_UIDS+=("$uid")
    PHONE_RCS+=("$rc")
    PHONE_SOCKETS+=("$socket")
    # init passes its arguments on to the linphonec it starts, whose output
    # stays in the file (a pipe would hold the caller).
    as_phone "$phone_home" "$uid" linphonecsh init -c "$rc" -d 6 -l "$phone_home/linphonec.log" \
        >"$phone_home/init.txt" 2>&1 || fail "linphonecsh init failed: $(cat "$phone_home/init.txt")"
    local i
    phone_pid=""
    for ((i = 0; i < 100; i++)); do
        phone_pid=$(phone_pids "$uid" "$rc")
        [ -z "$phone_pid" ] || break
        sleep 0.1
    done
    [ -n "$phone_pid" ] || fail "linphonecsh init started no linphonec: $(cat "$phone_home/init.txt")"
    [[ "$phone_pid" =~ ^[0-9]+$ ]] || fail "more than one linphonec for $rc: $phone_pid"
    # init returns before the new linphonec listens on its socket.
    for ((i = 0; i < 100; i++)); do
        [[ "$(phone_status)" == registered=* ]] && return 0
        alive "$phone_pid" || break
        sleep 0.1
    done
    fail "linphonec $phone_pid does not take commands: $(phone_status)
$(tail -n 20 "$phone_home/linphonec.log" 2>/dev/null)"
}

# The registration state as linphonecsh reports it.
phone_status() {
    as_phone "$phone_home" "$phone_user" linphonecsh status register 2>&1 || true
}

binding_rows() { grep -l "<user_agent>Linphonec/" "$dir"/registrations/*.xml 2>/dev/null | xargs -r grep -l "<adr>$1:127.0.0.1:" || true; }
has_binding() { [ -n "$(binding_rows "$1")" ]; }
no_binding() { [ -z "$(binding_rows "$1")" ]; }
account_rows() { grep -l "<tuser>11</tuser>" "$dir"/registrations/*.xml 2>/dev/null | wc -l; }

# phone TRANSPORT HOST UDP-PORT TCP-PORT USER SIGNAL: registers, then gets
# the signal (KILL or STOP), so that it never refreshes nor unregisters; its
# binding must expire on the daemon's side. Sets binding_adr.
phone() {
    local transport=$1 host=$2 signal=$6
    phone_start "$transport" "$(phone_uid "$5")" "$3" "$4"
    as_phone "$phone_home" "$phone_user" linphonecsh register --host "$host" --username 101 --password pw101secret \
        >"$phone_home/register.txt" 2>&1 || fail "linphonecsh register over $transport failed: $(cat "$phone_home/register.txt")"
    local status="" i
    for ((i = 0; i < 100; i++)); do
        status=$(phone_status)
        [[ "$status" == registered,* ]] && break
        sleep 0.1
    done
    [[ "$status" == registered,* ]] ||
        fail "linphone over $transport did not register: $status
$(grep -E "^(REGISTER|SIP/2.0) " "$phone_home/linphonec.log" | tail -n 20)"
    eventually 20 has_binding "$transport" || fail "no registrations row of linphone over $transport: $(cat "$dir"/registrations/*.xml 2>/dev/null)"
    local row_file
    row_file=$(binding_rows "$transport")
    binding_adr=$(sed -n 's:.*<adr>\([^<]*\)</adr>.*:\1:p' "$row_file")
    grep -q "<tuser>11</tuser>" "$row_file" || fail "linphone's binding is not account 11's: $(cat "$row_file")"
    wait_for_line "$log" "Account 101 is registering a new contact from $binding_adr\$" 20

    kill -"$signal" "$phone_pid"
    for ((i = 0; i < 200; i++)); do
        if [ "$signal" = KILL ]; then
            alive "$phone_pid" || break
        else
            [ "$(awk '{ print $3 }' "/proc/$phone_pid/stat" 2>/dev/null)" != T ] || break
        fi
        sleep 0.1
    done
    [ "$i" -lt 200 ] || fail "linphonec $phone_pid did not take SIG$signal"
    # A killed linphonec leaves its socket, which would stop the next phone
    # of the same user.
    if [ "$signal" = KILL ]; then rm -f "/tmp/linphonec-$phone_user"; fi
    has_binding "$transport" || fail "linphone's binding over $transport went with the phone, before its expiry"
    local stopped=$SECONDS
    eventually 25 no_binding "$transport" || fail "linphone's binding over $transport did not expire: $(cat "$row_file")"
    wait_for_line "$log" "Delete registration for account 101 contact $binding_adr for user-agent Linphonec/[0-9.]+\$" 20
    echo "$transport: linphonecsh said \"$status\"; $binding_adr expired $((SECONDS - stopped)) s after SIG$signal"
}

# Over UDP the killed phone simply falls silent.
phone udp "127.0.0.1:$udp" -1 0 0 KILL
# linphonecsh register puts the host into both the identity and the proxy
# address, so the transport parameter goes with it. A killed phone's TCP
# connection closes, and the registrar drops a binding with its connection:
# the phone is frozen instead, which keeps the connection open and silent
# until the expiry.
phone tcp "127.0.0.1:$tcp;transport=tcp" 0 -1 1 STOP
# Killed after the expiry, the frozen phone's connection closes with no
# binding left on it.
kill -KILL "$phone_pid"
wait_for_line "$log" "Connection from ${binding_adr#tcp:} closed" 10
! grep -q "closed connection, removing it" "$log" || fail "the TCP binding went with its connection, not by its expiry"

# Neither phone unregistered: every removal was an expiry.
! grep -q "Account 101 is removing a registration" "$log" || fail "a binding of 101 was unregistered: $(grep "Account 101" "$log")"
[ "$(account_rows)" -eq 0 ] || fail "account 11 still has bindings: $(cat "$dir"/registrations/*.xml)"

stop_daemon "$DAEMON_PID"
echo "ok"
