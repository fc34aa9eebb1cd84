# Sourced by the tests of the audio between two baresip phones through the
# daemon, after harness.sh and baresip.sh, with the daemon's extra settings
# in AUDIO_SETTINGS (none: every setting at its default, so ringing is a 183
# with the daemon's ringback as early media). Each case registers a new pair of
# extensions (caller N1 on $AUDIO_CALLER_IP sending 1 kHz, callee N2 on
# $AUDIO_CALLEE_IP sending 500 Hz) with the codecs, transport and media
# encryption of the case; the callee answers at once, so that the caller's
# first packets (with a 183 the daemon's ringback) are soon followed by the
# callee's audio; the call lasts 4 s, the caller hangs up. What each phone
# recorded then holds the other's tone (tone_check.py: sound in most frames,
# the tone in most of them, 20 dB above every other bin in some, over 95 % of
# the energy, and no more than 3 dB below what was sent). The cases marked
# "wire" or "relay" are also checked on the wire, captured on lo
# (rtp_wire_check.py with tshark): every SDP of the daemon offers the
# phone's codec on an even media port of its range, its RTP carries only
# that codec's payload type with sequence numbers one up (but for the
# packets the capture reported lost) and timestamps 160 (G.711, G.722,
# G.726) or 960 (Opus) up per number, and with "relay" (the same codec on
# both ends) the callee's packets reach the caller unchanged, with the
# callee's timestamps. AUDIO_CASES, when set, replaces the cases below
# (one "NAME N CALLER CALLEE TRANSPORT MEDIAENC WIRE" line each).
#   case        caller   callee   transport  media      wire
#   pcmu        PCMU     PCMU     UDP        RTP        relay
#   pcmu_pcma   PCMU     PCMA     UDP        RTP        wire
#   opus_pcmu   Opus     PCMU     UDP        RTP        wire
#   opus        Opus     Opus     UDP        RTP
#   srtp        PCMU     PCMU     TLS        SDES SRTP

for module in opus srtp g722 g726; do
    [ -f /usr/lib/baresip/modules/$module.so ] ||
        fail "baresip's $module module is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"
done
command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
# The media port range: the settings port_begin and port_end at their defaults.
media_begin=49152
media_end=64512

# The phones' media ports: a range of this test's own (below the kernel's
# ephemeral ports), after the last number of the caller's address.
audio_rtp_ports="$((20000 + ${AUDIO_CALLER_IP##*.} * 40))-$((20039 + ${AUDIO_CALLER_IP##*.} * 40))"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_media=9" ${AUDIO_SETTINGS[@]+"${AUDIO_SETTINGS[@]}"}
audio_cases=(
    "pcmu      21 PCMU/8000/1  PCMU/8000/1  udp -         relay"
    "pcmu_pcma 22 PCMU/8000/1  PCMA/8000/1  udp -         wire"
    "opus_pcmu 23 opus/48000/2 PCMU/8000/1  udp -         wire"
    "opus      24 opus/48000/2 opus/48000/2 udp -         -"
    "srtp      25 PCMU/8000/1  PCMU/8000/1  tls srtp-mand -"
)
if [ -n "${AUDIO_CASES+set}" ]; then audio_cases=("${AUDIO_CASES[@]}"); fi
extensions=()
for c in "${audio_cases[@]}"; do
    read -r _ n _ <<<"$c"
    extensions+=("${n}1" "${n}2")
done
tenant_rows "${extensions[@]}"
start_test_daemon
wait_for_port "$tls"

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_tone "$dir/1000-48k.wav" 1000 48000 2
baresip_tone "$dir/500-48k.wav" 500 48000 2
baresip_tone "$dir/1000-16k.wav" 1000 16000
baresip_tone "$dir/500-16k.wav" 500 16000

# tone_for HZ CODECS: the tone file for a phone with these codecs (baresip's
# G.722 works at 16 kHz).
tone_for() {
    case $2 in
    opus*) echo "$dir/$1-48k.wav" ;;
    G722*) echo "$dir/$1-16k.wav" ;;
    *) echo "$dir/$1.wav" ;;
    esac
}

# audio_case NAME N CALLER_CODECS CALLEE_CODECS TRANSPORT MEDIAENC
audio_case() {
    local name=$1 caller=${2}1 callee=${2}2 enc=$6 e
    [ "$enc" = - ] && enc=""
    BARESIP_RTP_PORTS=$audio_rtp_ports BARESIP_CODECS=$3 baresip_phone "$caller" "$AUDIO_CALLER_IP" "$(tone_for 1000 "$3")" auto trace "$5" "$enc"
    BARESIP_RTP_PORTS=$audio_rtp_ports BARESIP_CODECS=$4 baresip_phone "$callee" "$AUDIO_CALLEE_IP" "$(tone_for 500 "$4")" auto trace "$5" "$enc"
    baresip_command "$caller" dial "$callee"
    for e in "$caller" "$callee"; do baresip_wait "$e" CALL_ESTABLISHED 15; done
    sleep 4
    baresip_command "$caller" hangup
    for e in "$caller" "$callee"; do baresip_wait "$e" CALL_CLOSED 15; done
    baresip_stop "$caller"
    baresip_stop "$callee"
}

# audio_failed TEXT: a case's failure, said at once (a later step that ends
# the test would otherwise take it along) and again at the end.
audio_failed() {
    AUDIO_FAILED+=("$1")
    echo "FAIL (the test goes on): $1" >&2
}

# media_ports: the daemon's lines on the media ports of its calls so far (a
# call whose ports could not be had is answered with a session that carries
# nothing), for the words of a failure.
media_ports() {
    echo "the daemon's media ports:"
    { grep -a -E "Could not allocate RTP ports|Allocated (audio|video|image) ports" "$log" || true; } | tail -n 12
}

# audio_heard NAME EXT HZ CODECS: the last recording of EXT, a phone with
# these codecs, holds the tone in its last 3.5 s (to 0.3 s before its end,
# where the hang-up cuts it). baresip's G.722 (spandsp's) keeps its samples
# at twice the scale of the standard's 14-bit samples, which the daemon's
# coder keeps: such a phone hears the daemon's G.722 6 dB lower.
audio_heard() {
    local name=$1 ext=$2 hz=$3 file raw i level=() recordings
    [[ "$4" == G722* ]] && level=(--min-level 0.125)
    recordings=("$dir/phone-$ext"/dump-*-dec.wav)
    file=${recordings[-1]}
    if [ ! -e "$file" ]; then
        audio_failed "$name: $ext recorded nothing (no $dir/phone-$ext/dump-*-dec.wav; it holds $(ls "$dir/phone-$ext" 2>&1 | tr '\n' ' ')): $(tail -n 30 "$dir/phone-$ext/out.txt")
$(media_ports)"
        echo "$name: $ext recorded nothing"
        return 0
    fi
    raw=$dir/$name-$ext.raw
    # The phone completes the recording's header when it closes the file.
    for ((i = 0; i < 50; i++)); do
        sox "$file" -t raw -e signed -b 16 -r 8000 -c 1 "$raw" 2>"$dir/sox.txt" && break
        sleep 0.1
    done
    "$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$raw" "$hz" --from -3.8 --to -0.3 "${level[@]}" >"$dir/$name-$ext.check" ||
        audio_failed "$name: $ext did not hear $hz Hz: $(cat "$dir/$name-$ext.check")
$(grep -a -E 'SSRC|stream|jbuf|audio|srtp|rtp' "$dir/phone-$ext/out.txt" | tail -n 20)
$(media_ports)"
    cat "$dir/$name-$ext.check"
}

# wire_check NAME PCAP DROPS CALLER_CODECS CALLEE_CODECS WIRE: what the
# daemon sent in the case's call, as the capture PCAP saw it
# (rtp_wire_check.py), which lost DROPS packets by its own count.
wire_check() {
    local name=$1 pcap=$2 relay=()
    [ "$6" = relay ] && relay=(--relay callee=caller)
    "$E2E_PYTHON" "$E2E_HERE/rtp_wire_check.py" "$pcap" --sip-port "$udp" --ports "$media_begin-$media_end" \
        --phone "caller=$AUDIO_CALLER_IP:${4%%/*}" --phone "callee=$AUDIO_CALLEE_IP:${5%%/*}" "${relay[@]}" \
        --capture-drops "$3" >"$dir/$name-wire.check" 2>&1 ||
        audio_failed "$name: on the wire: $(cat "$dir/$name-wire.check")"
    cat "$dir/$name-wire.check"
}

AUDIO_FAILED=()
for c in "${audio_cases[@]}"; do
    read -r name n codecs1 codecs2 transport enc checks <<<"$c"
    wire=""
    [ "$checks" != - ] && wire=$dir/$name.pcapng
    # The daemon's SIP port and the phones' media ports only: every test's
    # daemon sends and receives RTP in the same port range on lo, and a
    # capture of all of it (some ten thousand packets a second beside
    # benchmarks) drops packets when the machine is busy.
    [ -n "$wire" ] && start_capture "udp and (port $udp or portrange $audio_rtp_ports)" "$wire"
    audio_case "$name" "$n" "$codecs1" "$codecs2" "$transport" "$enc"
    [ -n "$wire" ] && stop_job "$capture_pid"
    [ -n "$wire" ] && drops=$(capture_drops)
    audio_heard "$name" "${n}2" 1000 "$codecs2"
    audio_heard "$name" "${n}1" 500 "$codecs1"
    [ -n "$wire" ] && wire_check "$name" "$wire" "$drops" "$codecs1" "$codecs2" "$checks"
done
[ ${#AUDIO_FAILED[@]} -eq 0 ] || fail "$(printf '%s\n' "${AUDIO_FAILED[@]}")"
stop_daemon "$DAEMON_PID"
echo "ok"
