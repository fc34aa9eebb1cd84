#!/usr/bin/env bash
# The dial plans' data in the running daemon: an area of "areacodes.xml"
# without description is refused with its log line while the others load, a
# CO line seized 120 s ago (seize_timeout 60) holds no seizure once two
# keep-alive passes have run, and SIGTERM stops the daemon cleanly.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
"$E2E_PYTHON" - "$dir/pbx.xml" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
text, n = re.subn(r"<seize_timeout\s*/>|<seize_timeout>[^<]*</seize_timeout>", "<seize_timeout>60</seize_timeout>", text)
if n == 0:
    text = text.replace("</pbx-config>", "<seize_timeout>60</seize_timeout></pbx-config>")
open(path, "w", encoding="utf-8").write(text)
PY
cat >"$dir/areacodes.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<codes>
  <area name="Mobile" description="Mobile networks">0151 0160 0170</area>
  <area name="NoText" description="">0900</area>
</codes>
XML
tenant_rows 100
row trunks/1.xml "<domain>1</domain><name>Carrier</name><type>gateway</type>"
row users/20.xml "<alias>20</alias><domain>1</domain><id>1</id><type>colines</type>"
row user_alias/20.xml "<domain>1</domain><name>301</name><type>acc</type><user>20</user>"
# The stamp is the scheduler's monotonic clock in microseconds, its 8 bytes
# least significant first as hex.
seized=$("$E2E_PYTHON" -c 'import struct, time; print(struct.pack("<Q", int((time.clock_gettime(time.CLOCK_MONOTONIC) - 120) * 1e6)).hex())')
row colines/1.xml "<trunk>1</trunk><ts>$seized</ts><user>10</user>"
open_test_dir
log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https" --log 9
wait_for_line "$log" "Starting up version"
wait_for_line "$log" "Unrecognized area code notext"
grep -q "Unrecognized area code mobile" "$log" && fail "the area with a description was refused"
# Two passes of the keep-alive timer (the first 10 s after the start, then
# every 10 to 15 s).
wait_for_line "$log" "Keep alive timer: next run in" 30
first=$(grep -c "Keep alive timer: next run in" "$log")
for ((i = 0; i < 600; i++)); do
    [ "$(grep -c "Keep alive timer: next run in" "$log")" -gt "$first" ] && break
    sleep 0.1
done
[ "$(grep -c "Keep alive timer: next run in" "$log")" -gt "$first" ] || fail "no second keep-alive pass within 60 s"
cell() { sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p" "$dir/colines/1.xml"; }
[ -f "$dir/colines/1.xml" ] || fail "the CO line's row is gone"
[ -z "$(cell user)" ] || fail "the CO line is still seized by $(cell user)"
[ -z "$(cell ts)" ] || fail "the CO line still has the stamp $(cell ts)"
[ "$(cell trunk)" = 1 ] || fail "the CO line lost its trunk: $(cat "$dir/colines/1.xml")"
grep "Keep alive timer" "$log" >&2
stop_daemon "$DAEMON_PID"
echo "ok"
