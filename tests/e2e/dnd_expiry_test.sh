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
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/extensions/12.xml" dnd
}
ended() { [ "$(dnd_of_102)" = "false" ]; }
eventually 60 ended || fail "102 is still in do-not-disturb after its end: dnd=$(dnd_of_102)"
wait_for_line "$dir/http.log" "GET /cleared\\?state=false&ext=102 HTTP" 30
stop_daemon "$DAEMON_PID"
echo "ok"
