#!/usr/bin/env bash
# Feature codes that wait for keys, dialled by sipp as 100 (127.0.0.2) with
# the keys sent as RFC 4733 telephone events (rfc4733_key_pcap.py) after a
# second of silence (keys in the first 330 ms of a caller's audio are
# dropped by design):
# - "*70101" and three wrong PINs of 101 (PIN 4321): the call is hung up
#   and "Extension 101: Too many wrong PINs" logged; 101 stays where it was.
# - "*62" then 7, 3, 0: 100's wake-up is "7:30".
# - "*84" then "5" and "#": 100's own room is cleaned up (its wake-up goes,
#   its password stays), and 101's row keeps its forward.
# - "*70101" and the right PIN: 101 hot-desks at 100's phone (its cfr is
#   "100" in its row file).
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

caller_ip=127.0.0.2
# The caller offers telephone events beside PCMU.
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15"
first_start_on_free_ports "log_event_app=9"
codes="<code_cfr>*70</code_cfr><code_cleanup>*84</code_cleanup><code_wakeup>*62</code_wakeup>"
TENANT_DOMAIN=$codes TENANT_WHITE_LIST=$caller_ip/32 tenant_rows 100
tenant_extension 101 "<mb_pin>4321</mb_pin><cfa>555</cfa>"
need_audio_files
start_test_daemon
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 1 || fail "no capture of silence for the caller"

# keyed NAME KEYS: a caller scenario that, once answered, sends a second of
# silence and then the keys 1.2 s apart, and waits for the daemon's BYE.
keyed() {
    local name=$1 keys=$2 i
    sipp_caller_scenario "$name" auth hungup
    for ((i = 0; i < ${#keys}; i++)); do
        "$E2E_PYTHON" "$E2E_HERE/rfc4733_key_pcap.py" "$dir/$name-$i.pcap" "${keys:i:1}" "$i" ||
            fail "no telephone-event capture of ${keys:i:1}"
    done
    "$E2E_PYTHON" - "$dir/$name.xml" "$dir/silence.pcap" "$dir/$name" "${#keys}" <<'PY'
import sys
path, silence, prefix, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
text = open(path).read()
bye = '<recv request="BYE"/>'
assert text.count(bye) == 1, text
play = '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n'
sends = play % silence + '<pause milliseconds="1200"/>\n'
sends += '<pause milliseconds="1200"/>\n'.join(play % ("%s-%d.pcap" % (prefix, i)) for i in range(count))
open(path, "w").write(text.replace(bye, sends + bye))
PY
}
# call NAME CODE KEYS: 100 dials the code and sends the keys.
call() {
    keyed "$1" "$3"
    sipp_call "100 dialling $2 and typing $3" "$1" "$caller_ip" "$2" 100 pw100secret
}
# cell ACCOUNT COLUMN: the cell of the saved extension row (XML or binary).
cell_of() {
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/extensions/$1.xml" "$2"
}
holds() { [ "$(cell_of "$1" "$2")" = "$3" ]; }
expect_cell() {
    eventually 10 holds "$@" || fail "extensions/$1.xml holds $2 = '$(cell_of "$1" "$2")', not '$3'"
}

call wrong '*70101' 111122223333
eventually 10 has_line -F "Extension 101: Too many wrong PINs" "$log" ||
    fail "the wrong PINs were not logged: $(grep -iE "pin|desk|DTMF" "$log" | tail -n 20)"
[ "$(cell_of 11 cfr)" = "" ] || fail "wrong PINs set 101's hot desking"


call wakeup '*62' 730
expect_cell 10 wakeup 7:30
# The clean-up of 100's own room empties its settings, whatever is typed
# before "#", and touches no other account; 100 keeps its password and calls again.
call cleanup '*84' '5#'
expect_cell 10 wakeup ""
expect_cell 11 cfa 555
call again '*62' 645
expect_cell 10 wakeup 6:45
# The right PIN: 101 hot-desks at 100's phone.
call right '*70101' 4321
expect_cell 11 cfr 100

stop_daemon "$DAEMON_PID"
echo "ok"
