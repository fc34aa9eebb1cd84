# Sourced by the tests that use baresip as a phone, after harness.sh: a phone
# registered as an extension of pbx.test (or of $BARESIP_DOMAIN, with the
# password $BARESIP_PASSWORD, when a test sets them) from its own loopback address, with
# a tone file as its microphone, what it hears recorded (sndfile), and its
# ctrl_tcp interface to give it commands while it runs. The daemon listens on
# 127.0.0.1:$udp; every file goes below $dir.

command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

declare -A BARESIP_PID BARESIP_HOME BARESIP_CTRL_PID

# baresip_tone FILE HZ [RATE CHANNELS]: a tone for the microphone of a
# phone, longer than a test (at the end of its file baresip hangs up); 8 kHz
# mono unless given. baresip's file source does not convert: a phone that
# sends Opus (48 kHz, 2 channels) needs its tone in that form.
baresip_tone() {
    sox -n -r "${3:-8000}" -c "${4:-1}" -b 16 "$1" synth 60 sine "$2" vol 0.5
}

# baresip_port_taken HOME EXT PID: waits (20 s at most) until the baresip of
# HOME has registered EXT, found one of its ports taken, or ended. Its ports
# are candidates that another program may bind first (baresip also binds its
# SIP port for TCP and the next port up for TLS, which port_candidate does not
# check): when a port was taken, or the phone ended unregistered, it is
# stopped and this is true, so that the caller starts it again on other ports.
baresip_port_taken() {
    local home=$1 ext=$2 pid=$3 until=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$until" ]; do
        grep -q "$ext@${BARESIP_DOMAIN:-pbx.test}.* 200 Ok" "$home/out.txt" 2>/dev/null && break
        grep -q "Address already in use" "$home/out.txt" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        nap 0.1
    done
    # A taken port counts even when the phone registered: with its control
    # socket taken, the commands would reach the phone of another test that
    # holds that port.
    if ! grep -q "Address already in use" "$home/out.txt" 2>/dev/null; then
        if grep -q "$ext@${BARESIP_DOMAIN:-pbx.test}.* 200 Ok" "$home/out.txt" 2>/dev/null; then return 1; fi
        # A phone that ended before registering without naming a taken port
        # lost one at start too (its control socket, say): it gets new ports
        # as well.
        if kill -0 "$pid" 2>/dev/null; then return 1; fi
    fi
    local status=running
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" 2>/dev/null || status=$?
    fi
    # SIGINT lets a start that registered un-register: its binding would
    # otherwise stay in the daemon and be rung with the phone that runs.
    baresip_end "$pid"
    # What each abandoned start printed, for the failure message should every
    # attempt end so.
    {
        echo "---- an abandoned start of $ext ($(date +%T), status $status):"
        tail -n 8 "$home/out.txt" 2>/dev/null
    } >>"$home/attempts.txt"
    return 0
}

# baresip_phone EXT IP TONE [ANSWERMODE [TRACE [TRANSPORT [MEDIAENC]]]]:
# baresip as extension EXT (password pwEXTsecret) on IP, sending the audio
# file TONE, answering calls by itself unless ANSWERMODE says "manual", with
# its SIP messages in its output when TRACE is "trace"; returns once the
# phone is registered. TRANSPORT "tls" registers over the daemon's SIP-TLS
# port ($tls) instead of UDP; MEDIAENC (srtp, srtp-mand...) makes the
# account encrypt its media with that srtp module mode. Its home is
# $dir/phone-EXT; what it receives in a call goes to dump-*-dec.wav there.
# BARESIP_CODECS, when set, is the account's list of audio codecs in
# baresip's form ("opus/48000/2", "PCMA/8000/1,PCMU/8000/1", "G722/16000/1",
# "G726-32/8000/1"); without it the phone offers G.711 only.
# BARESIP_RTP_PORTS, when set ("20000-20039"), is the range of its media
# ports (it takes a free one of them), so that a capture can pick its RTP
# out of the loopback's: its media socket is bound to the any address and
# sends from 127.0.0.1, whatever address its SDP names.
baresip_phone() {
    local ext=$1 ip=$2 tone=$3 answer=${4:-auto} trace=() transport=${6:-udp} mediaenc=${7:-}
    local home=$dir/phone-$ext attempt ctrl pid i port=$udp modules="" params=""
    # BARESIP_SIP_IP puts the phone's SIP and media on another address (::1)
    # and BARESIP_SERVER names the daemon there ("[::1]"); control stays on IP.
    local sip_ip=${BARESIP_SIP_IP:-$ip} server=${BARESIP_SERVER:-127.0.0.1} listen
    listen=$sip_ip
    [[ "$sip_ip" == *:* ]] && listen="[$sip_ip]"
    [ "${5:-}" = trace ] && trace=(-s)
    [ "$transport" = tls ] && port=$tls
    # The account module reads the accounts as it loads: the encryption
    # module and the codecs an account names must come before it (a codec
    # it does not know yet is left out of its list, which then falls back
    # to every codec).
    if [ -n "$mediaenc" ]; then
        modules="module srtp.so"
        params=";mediaenc=$mediaenc"
    fi
    if [ -n "${BARESIP_CODECS:-}" ]; then
        params="$params;audio_codecs=$BARESIP_CODECS"
        if [[ "$BARESIP_CODECS" == *opus* ]]; then modules="$modules
module opus.so"; fi
        if [[ "$BARESIP_CODECS" == *G722* ]]; then modules="$modules
module g722.so"; fi
        if [[ "$BARESIP_CODECS" == *G726* ]]; then modules="$modules
module g726.so"; fi
    fi
    mkdir -p "$home"
    rm -f "$home/attempts.txt"
    for attempt in 1 2 3 4 5; do
        ctrl=$(port_candidate "$ip")
        cat >"$home/config" <<CFG
sip_listen $listen:$(port_candidate "$ip")
net_interface $sip_ip
module_path /usr/lib/baresip/modules
module g711.so
$modules
module account.so
module aufile.so
module sndfile.so
module menu.so
module ctrl_tcp.so
statmode_default off
ctrl_tcp_listen $ip:$ctrl
audio_player aufile,/dev/null
audio_source aufile,$tone
${BARESIP_RTP_PORTS:+rtp_ports $BARESIP_RTP_PORTS}
snd_path $home
CFG
        printf '<sip:%s@%s;transport=%s>;auth_pass=%s;outbound="sip:%s:%s;transport=%s";regint=60;answermode=%s%s\n' \
            "$ext" "${BARESIP_DOMAIN:-pbx.test}" "$transport" "${BARESIP_PASSWORD:-pw${ext}secret}" "$server" "$port" "$transport" "$answer" "$params" >"$home/accounts"
        : >"$home/contacts"
        # Emptied here, before the phone starts: the phone's own shell opens
        # the file whenever it gets to run, and until then the checks below
        # read what the last phone of this home wrote (its "200 Ok", or
        # the taken port of a start given up), and took the new start for
        # registered or gave it up while it was registering.
        : >"$home/out.txt"
        # timeout leads a process group of its own with baresip in it, so
        # that the phone can be stopped as a whole (baresip_end); at its time
        # it asks the phone to quit as Ctrl-C does, and kills it 5 s later.
        # The time only bounds a phone its test failed to end: a test that
        # outlives its phones meets a daemon without them (the WebRTC test's
        # second call went to the mailbox when the sanitized pass on a busy
        # machine took it past 2 minutes), so it is longer than any test.
        (cd "$home" && exec timeout -s INT -k 5 900 baresip -f "$home" "${trace[@]}" >"$home/out.txt" 2>&1 </dev/null) &
        pid=$!
        E2E_PIDS+=("$pid")
        baresip_port_taken "$home" "$ext" "$pid" && continue
        grep -q "$ext@${BARESIP_DOMAIN:-pbx.test}.* 200 Ok" "$home/out.txt" && break
        # Neither registered nor short of a port: a start that hung (seen
        # rarely, right after the network address line) gets another go too.
        {
            echo "---- a start of $ext that did not register ($(date +%T)):"
            tail -n 8 "$home/out.txt" 2>/dev/null
        } >>"$home/attempts.txt"
        baresip_end "$pid"
    done
    grep -q "$ext@${BARESIP_DOMAIN:-pbx.test}.* 200 Ok" "$home/out.txt" ||
        fail "baresip as $ext on $ip did not register: $(tail -n 30 "$home/out.txt") $(cat "$home/attempts.txt" 2>/dev/null)"
    BARESIP_PID[$ext]=$pid
    BARESIP_HOME[$ext]=$home
    rm -f "$home/commands"
    mkfifo "$home/commands"
    : >"$home/events.txt"
    "$E2E_PYTHON" "$E2E_HERE/baresip_ctrl.py" "$ip:$ctrl" "$home/commands" "$home/events.txt" 2>"$home/ctrl.txt" &
    BARESIP_CTRL_PID[$ext]=$!
    E2E_PIDS+=("$!")
    for ((i = 0; i < 200; i++)); do
        grep -q connected "$home/events.txt" && break
        nap 0.1
    done
    grep -q connected "$home/events.txt" || fail "no ctrl_tcp connection to baresip $ext: $(cat "$home/ctrl.txt")"
}

# baresip_command EXT COMMAND [PARAMS]: gives the phone a command through
# ctrl_tcp and waits for its answer; fails when the phone refuses it.
baresip_command() {
    local ext=$1 command=$2 params=${3:-} token i answer=""
    local events=${BARESIP_HOME[$ext]}/events.txt
    BARESIP_TOKEN=$((${BARESIP_TOKEN:-0} + 1))
    token=c$BARESIP_TOKEN
    echo "$token $command $params" >"${BARESIP_HOME[$ext]}/commands"
    for ((i = 0; i < 100; i++)); do
        answer=$(grep -F "\"token\": \"$token\"" "$events" | grep -F '"response": true' || true)
        [ -n "$answer" ] && break
        nap 0.1
    done
    grep -qF '"ok": true' <<<"$answer" ||
        fail "baresip $ext refused '$command $params': ${answer:-no answer} $(tail -n 20 "${BARESIP_HOME[$ext]}/out.txt")"
}

# baresip_wait EXT EVENT [SECONDS [BEFORE]]: waits until the phone reported
# the ctrl_tcp event (CALL_INCOMING, CALL_RINGING, CALL_ESTABLISHED,
# CALL_CLOSED...) more often than BEFORE times (default 0; see baresip_count).
baresip_wait() {
    local ext=$1 event=$2 seconds=${3:-15} before=${4:-0} i
    for ((i = 0; i < seconds * 10; i++)); do
        [ "$(baresip_count "$ext" "$event")" -gt "$before" ] && return 0
        nap 0.1
    done
    fail "baresip $ext: no event $event within $seconds s: $(cat "${BARESIP_HOME[$ext]}/events.txt") $(tail -n 30 "${BARESIP_HOME[$ext]}/out.txt")"
}

# baresip_count EXT EVENT: how often the phone reported the event (EVENT may
# name several: "CALL_RINGING|CALL_PROGRESS").
baresip_count() {
    grep -cE "\"type\": \"($2)\"" "${BARESIP_HOME[$1]}/events.txt" 2>/dev/null || true
}

# baresip_event EXT EVENT: the last report of the event (a JSON line).
baresip_event() {
    grep -E "\"type\": \"($2)\"" "${BARESIP_HOME[$1]}/events.txt" | tail -n 1
}

# baresip_end PID: the phone's process group (timeout with baresip) ends:
# SIGINT, on which baresip un-registers and quits, then SIGKILL when it still
# runs 5 s later; then it is waited for. baresip keeps running on SIGTERM.
# The SIGINT goes to baresip alone, once: baresip quits at once on a second
# one, before its un-registering is out, and a signal for timeout or its group
# reaches it two or three times (timeout passes it on to its child and to its
# group); the binding then stays, and the daemon rings it with the next phone
# of that extension. A phone that timeout has not started yet has registered
# nothing: the group gets the signal then.
baresip_end() {
    local pid=$1 i phone
    if job_running "$pid"; then
        phone=$(pgrep -x -P "$pid" baresip || true)
        if [ -n "$phone" ]; then
            kill -INT "$phone" 2>/dev/null || true
        else
            kill -INT -- "-$pid" 2>/dev/null || kill -INT "$pid" 2>/dev/null || true
        fi
        for ((i = 0; i < 50; i++)); do
            job_running "$pid" || break
            nap 0.1
        done
        if job_running "$pid"; then kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    wait "$pid" 2>/dev/null || true
}

# baresip_stop EXT: the phone quits by its own command (unregistering on the
# way), by SIGINT and SIGKILL when it does not within 5 s, and with it the
# holder of its ctrl_tcp connection.
baresip_stop() {
    local ext=$1 pid=${BARESIP_PID[$1]:-} fd i
    [ -n "$pid" ] || return 0
    if job_running "$pid" && [ -p "${BARESIP_HOME[$ext]}/commands" ]; then
        # opened read-write, the FIFO does not wait for a reader
        exec {fd}<>"${BARESIP_HOME[$ext]}/commands"
        echo "quit$((${BARESIP_TOKEN:-0} + 1)) quit" >&"$fd"
        exec {fd}>&-
        for ((i = 0; i < 50; i++)); do
            job_running "$pid" || break
            nap 0.1
        done
    fi
    baresip_end "$pid"
    stop_job "${BARESIP_CTRL_PID[$ext]}"
    unset "BARESIP_PID[$ext]" "BARESIP_CTRL_PID[$ext]"
}

# Phones a test left running (it failed before stopping them) quit as well.
baresip_stop_all() {
    local ext
    for ext in "${!BARESIP_PID[@]}"; do baresip_stop "$ext"; done
}
E2E_AT_EXIT+=('baresip_stop_all')

# baresip_recording VAR EXT [ORDER]: VAR names the phone's recording of what
# it received, the last one in name order (ORDER first or newest: that one);
# with none the test fails with the phone's folder and its last output.
baresip_recording() {
    pick_file "$1" "${3:-last}" "the recording of what $2 received" "$dir/phone-$2/out.txt" \
        "$dir/phone-$2"/dump-*-dec.wav
}

# baresip_heard FILE HZ [SECONDS]: fails unless the recording (its last
# SECONDS only, when given) holds a tone within 10% of HZ, as sox's rough
# frequency finds it.
baresip_heard() {
    local file=$1 hz=$2 part=() stat f i
    [ -n "${3:-}" ] && part=(trim "-$3")
    [ -f "$file" ] || fail "no recording $file"
    # The phone writes the recording's length into its header as the call's
    # stream closes, a moment after the call ends; until then a trim from the
    # end fails.
    for ((i = 0; i < 200; i++)); do
        stat=$(sox "$file" -n "${part[@]}" stat 2>&1) && break
        nap 0.1
    done
    f=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$f" ] && [ "$f" -ge $((hz * 9 / 10)) ] && [ "$f" -le $((hz * 11 / 10)) ] ||
        fail "no $hz Hz tone in $file${3:+ (last $3 s)}: $stat"
}
