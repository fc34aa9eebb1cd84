#!/usr/bin/env bash
# A system script reads the resource statistics through system.resource: the
# root administrator runs scripts over REST (/rest/system/script) that log
# what it gives. The gauge memory_javascript is the script heaps' size from
# the first 5-second tick on, and it grows by what a script keeps (about
# 16 MiB here); the request counter shows as a gauge in the text exposition
# with the help text given. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_script=5"
root_signin_rows
start_test_daemon

run_script() {
    local answer
    answer=$(curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" -X POST "http://127.0.0.1:$http/rest/system/script" --data-binary "$1")
    [ "$answer" = true ] || fail "the script failed ($answer): $1 $(tail -n 5 "$log")"
}
# heap N: the last value of memory_javascript, logged by the N-th such
# script (0 before the first tick).
heap() {
    local n=$1
    run_script "console.log('heap $n ' + JSON.parse(system.resource('memory_javascript')).pop());"
    wait_for_line "$log" "heap $n [0-9]+" 10
    sed -n "s/.*heap $n \([0-9]*\).*/\1/p" "$log" | tail -n 1
}
before=0
runs=0
for ((i = 0; i < 30 && before == 0; i++)); do
    runs=$((runs + 1))
    before=$(heap "$runs")
    [ "$before" -gt 0 ] || sleep 1
done
[ "$before" -gt 0 ] || fail "memory_javascript stayed 0"
run_script "globalThis.kept = new Uint8Array(16 * 1024 * 1024); kept.length;"
after=$before
for ((i = 0; i < 30 && after < before + 12000; i++)); do
    sleep 1
    runs=$((runs + 1))
    after=$(heap "$runs")
done
[ "$after" -ge $((before + 12000)) ] || fail "memory_javascript did not grow with the kept data: $before KiB, then $after KiB"

run_script "console.log('metrics ' + JSON.stringify(system.resource('http_all', 'metrics', 'Web requests')));"
wait_for_line "$log" 'metrics "# HELP http_all Web requests\\n# TYPE http_all gauge\\nhttp_all [0-9]+ [0-9]+\\n"' 10
stop_daemon "$DAEMON_PID"
echo "ok"
