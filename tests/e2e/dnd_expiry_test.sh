#!/usr/bin/env bash
# A do-not-disturb period ends by its timer: extension 102 is saved in DND
# with its end a few seconds ahead; once it passes, the saved row reads
# "false" and the tenant's "DND cleared" action URL reaches python3's
# http.server (the stand-in of a web application) with state=false. The
# daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports "log_event_app=9" "log_event_webclient=9"
http_directory_server "$dir/www" "$dir/http.log"
url="{\"url\":\"http://127.0.0.1:$HTTP_SERVER_PORT/cleared?state={state}&amp;ext={extension}\"}"
TENANT_DOMAIN="<acturl_cleardnd>$url</acturl_cleardnd>" tenant_rows 100
end=$(($(date +%s) + 6)).000000
tenant_extension 102 "<dnd>true</dnd><dnd_reason>in a meeting</dnd_reason><dnd_expiry>$end</dnd_expiry>"
start_test_daemon

dnd_of_102() {
    "$E2E_PYTHON" - "$dir/extensions/12.xml" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
cells = {}
if data.startswith(b"TLVB"):
    pos = 4
    while pos + 2 <= len(data):
        header = struct.unpack(">H", data[pos:pos + 2])[0]
        name = data[pos + 2:pos + 2 + (header & 0x7FFF)].decode("latin-1")
        pos += 2 + (header & 0x7FFF)
        length = struct.unpack(">i", data[pos:pos + 4])[0]
        cells[name] = data[pos + 4:pos + 4 + max(length, 0)].decode("latin-1")
        pos += 4 + max(length, 0)
else:
    cells = dict(re.findall(r"<([a-z0-9_]+)>([^<]*)</\1>", data.decode("latin-1")))
print(cells.get("dnd", ""))
PY
}
ended() { [ "$(dnd_of_102)" = "false" ]; }
eventually 60 ended || fail "102 is still in do-not-disturb after its end: dnd=$(dnd_of_102)"
wait_for_line "$dir/http.log" "GET /cleared\\?state=false&ext=102 HTTP" 30
stop_daemon "$DAEMON_PID"
echo "ok"
