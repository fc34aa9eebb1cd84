# Sourced by the tests that drive linphonec as a phone, after harness.sh.
# linphonecsh finds its linphonec by the socket /tmp/linphonec-UID alone: as
# root the phone runs under a user id of its own that no account has
# (setpriv needs none), so that tests beside each other drive their own
# phone; otherwise the user must have no linphonec running. Its home is
# $dir/linphone, it reaches no sound server, and it is ended at exit.

command -v linphonecsh >/dev/null || fail "linphonecsh is missing: install the Debian package linphone-cli (scripts/setup.sh installs it)"
command -v linphonec >/dev/null || fail "linphonec is missing: install the Debian package linphone-cli (scripts/setup.sh installs it)"

# linphone_setup RTP_LINES: the phone's home and configuration: SIP on a
# free UDP port of 127.0.0.1 (no TCP, TLS or IPv6), and RTP_LINES (one
# setting a line) as its [rtp] section.
linphone_setup() {
    phone_uid=$(id -u)
    [ "$phone_uid" != 0 ] || phone_uid=$((2000000000 + $$ * 2 + 1))
    phone_home=$dir/linphone
    phone_rc=$phone_home/linphonerc
    phone_socket=/tmp/linphonec-$phone_uid
    [ ! -e "$phone_socket" ] || fail "$phone_socket is there: another linphonec of user $phone_uid runs, and linphonecsh would drive it"
    mkdir -p "$phone_home/.local/share/linphone" "$phone_home/.config"
    printf '[sip]\nbind_address=127.0.0.1\nuse_ipv6=0\nsip_port=-1\nsip_tcp_port=0\nsip_tls_port=0\n[rtp]\n%s\n' "$1" >"$phone_rc"
    if [ "$(id -u)" = 0 ]; then chown -R "$phone_uid:$phone_uid" "$phone_home"; fi
    E2E_AT_EXIT+=(phone_kill)
}

# phone COMMAND...: linphonecsh as the phone's user, given 15 s. PULSE_SERVER
# names a socket that is not there: the phone reaches no sound server.
phone() {
    local as=()
    if [ "$(id -u)" = 0 ]; then as=(setpriv --reuid="$phone_uid" --regid="$phone_uid" --clear-groups); fi
    timeout 15 "${as[@]}" env HOME="$phone_home" XDG_CONFIG_HOME="$phone_home/.config" \
        XDG_DATA_HOME="$phone_home/.local/share" PULSE_SERVER="unix:$phone_home/no-sound-server" linphonecsh "$@"
}
phone_pids() { pgrep -u "$phone_uid" -f -- "^linphonec .*-c $phone_rc( |\$)" || true; }
phone_kill() {
    local pid
    for pid in $(phone_pids); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -f "$phone_socket"
}

# linphone_call_facts [PCAP]: what tells a call's fault apart when linphone
# heard the wrong thing: linphone's own count of the RTP it received (its
# log's statistics at the hang-up: received, lost, late, damaged, dropped
# packets), the payload types its log names for the call, and the RTP
# streams of the capture PCAP (every source, destination, payload type,
# packet count and loss tshark finds in it).
linphone_call_facts() {
    local log=$phone_home/linphonec.log
    echo "linphone's RTP statistics:"
    sed -n '/RTP STATISTICS/,/discarded (queue overflow)/p' "$log" 2>/dev/null |
        sed -n 's/.*ortp-message- *\(.*[0-9].*\)/    \1/p' | tr -s ' ' | head -n 20
    echo "linphone's payload lines:"
    grep -aE "payload type|Found payload|payload_type_changed|[Dd]ecoder changed|unexpected|SSRC" "$log" 2>/dev/null |
        cut -c 1-200 | tail -n 12
    [ -z "${1:-}" ] || { echo "RTP streams in $1:"; tshark -r "$1" -q -z rtp,streams 2>&1 | grep -v "^Running as" | head -n 20; }
}
