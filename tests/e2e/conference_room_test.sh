#!/usr/bin/env bash
# Three baresip phones in one conference room: 100, 101 and 102 (on
# 127.0.0.2 to .4) send 500, 1000 and 1500 Hz and call room 800 (moderator
# PIN 1234, participant PIN 4711, intro "none"); 100 types 1234, the others
# 4711, as telephone events. Each phone hears the other two and not itself
# (rtp_tones.py analyze on stretches of its recording: the others' tones at
# least 20 dB above its own). 102's *1 takes 1500 Hz out of what 100 and 101
# hear, *2 brings it back; the moderator's *7 leaves 101 and 102 hearing only
# 500 Hz; its *9 ends the other two calls, one log line each, while 100 stays.
# The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_media=5"
tenant_rows 100 101 102
row "users/80.xml" "<alias>80</alias><domain>1</domain><id>1</id><type>conferences</type>"
row "user_alias/80.xml" "<domain>1</domain><name>800</name><type>acc</type><user>80</user>"
row conferences/1.xml "<name>Room</name><pin>1234</pin><upin>4711</upin><intro>none</intro>"
start_test_daemon

declare -A TONE=([100]=500 [101]=1000 [102]=1500) IP=([100]=127.0.0.2 [101]=127.0.0.3 [102]=127.0.0.4)
declare -A PIN=([100]=1234 [101]=4711 [102]=4711) JOINED
for ext in 100 101 102; do
    baresip_tone "$dir/${TONE[$ext]}.wav" "${TONE[$ext]}"
    baresip_phone "$ext" "${IP[$ext]}" "$dir/${TONE[$ext]}.wav" auto
done
now() { date +%s.%N; }
roles=0
for ext in 100 101 102; do
    baresip_command "$ext" dial 800
    baresip_wait "$ext" CALL_ESTABLISHED 15
    JOINED[$ext]=$(now)
    # Keys in the first time_before_dtmf (330 ms) of the phone's audio are
    # dropped by design, and baresip would type the PIN right at the answer.
    sleep 1
    baresip_command "$ext" sndcode "${PIN[$ext]}"
    roles=$((roles + 1))
    for ((i = 0; i < 150; i++)); do
        [ "$(grep -cE 'Conference role (moderator|participant)' "$log" || true)" -ge "$roles" ] && break
        sleep 0.1
    done
    [ "$(grep -cE 'Conference role (moderator|participant)' "$log" || true)" -ge "$roles" ] ||
        fail "$ext did not enter the room: $(grep -E 'Conference|conference|DTMF|dtmf' "$log" | tail -n 20)"
done
grep -q "Conference role moderator" "$log" || fail "100 did not enter as moderator"

# phase NAME: the moment a stretch of 5 s starts.
declare -A AT
phase() {
    AT[$1]=$(now)
    sleep 5
}
phase all
baresip_command 102 sndcode "*1"
phase muted
baresip_command 102 sndcode "*2"
phase unmuted
baresip_command 100 sndcode "*7"
phase muteall
baresip_command 100 sndcode "*9"
for ext in 101 102; do baresip_wait "$ext" CALL_CLOSED 15; done
[ "$(baresip_count 100 CALL_CLOSED)" = 0 ] || fail "the moderator's own call ended"
cleared=$(grep -cE "Conference call [0-9]+ cleared up by pressing \*9" "$log" || true)
[ "$cleared" = 2 ] || fail "$cleared calls cleared instead of 2: $(grep -E 'cleared' "$log")"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
for ext in 100 101 102; do baresip_stop "$ext"; done

# levels EXT PHASE: the tone levels of 3 s of the phase in EXT's recording,
# from 1 s after its start, as "500 1000 1500".
levels() {
    local ext=$1 file from out i
    baresip_recording file "$ext"
    from=$(awk -v a="${AT[$2]}" -v j="${JOINED[$ext]}" 'BEGIN { printf "%.2f", a - j + 1 }')
    for ((i = 0; i < 50; i++)); do
        sox "$file" -b 16 -e signed "$dir/$ext-$2.wav" trim "$from" 3 2>"$dir/sox.txt" && break
        sleep 0.1
    done
    out=$("$E2E_PYTHON" "$E2E_HERE/../media/rtp_tones.py" analyze "$dir/$ext-$2.wav") ||
        fail "rtp_tones.py could not read $ext's recording: $out"
    echo "$(awk -F= '$1 == "ch0_500" { a = $2 } $1 == "ch0_1000" { b = $2 } $1 == "ch0_1500" { c = $2 }
        END { print a + 0, b + 0, c + 0 }' <<<"$out")"
}
# expect EXT PHASE HEARD...: the heard tones each at least 20 dB (10 times)
# above every tone not heard.
FAILED=()
expect() {
    local ext=$1 phase=$2 lv f g
    shift 2
    read -r -a lv <<<"$(levels "$ext" "$phase")"
    declare -A amp=([500]=${lv[0]} [1000]=${lv[1]} [1500]=${lv[2]})
    echo "$ext $phase: 500=${lv[0]} 1000=${lv[1]} 1500=${lv[2]}"
    for f in "$@"; do
        for g in 500 1000 1500; do
            [[ " $* " == *" $g "* ]] && continue
            awk -v a="${amp[$f]}" -v b="${amp[$g]}" 'BEGIN { exit !(a >= 10 * b && a > 100) }' ||
                FAILED+=("$ext in $phase: $f Hz at ${amp[$f]} not 20 dB above $g Hz at ${amp[$g]}")
        done
    done
}
expect 100 all 1000 1500
expect 101 all 500 1500
expect 102 all 500 1000
expect 100 muted 1000
expect 101 muted 500
expect 100 unmuted 1000 1500
expect 101 unmuted 500 1500
expect 101 muteall 500
expect 102 muteall 500
[ ${#FAILED[@]} -eq 0 ] || fail "$(printf '%s\n' "${FAILED[@]}")"
stop_daemon "$DAEMON_PID"
echo "ok"
