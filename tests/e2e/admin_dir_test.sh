#!/usr/bin/env bash
# The administrator web files of --admin-dir: with http_content "system" the
# daemon serves the welcome.htm of that directory instead of its built-in one
# (curl), and a file the directory lacks still comes from the program data
# file. With http_content "none" (the default) the directory is not read.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "http_content=system"
admin=$dir/admin-files
mkdir -p "$admin"
marker="welcome from the admin directory $$"
printf '<html><body>%s</body></html>\n' "$marker" >"$admin/welcome.htm"

# serve_with SETTING: the daemon started with the admin directory and that
# http_content; its answers to /welcome.htm and /css/pbx.css in
# $dir/welcome.body and $dir/css.body, with their status codes.
serve_with() {
    settings_set "$dir" "http_content=$1"
    open_test_dir
    chmod -R a+rX "$admin"
    log=$dir/daemon-$1.log
    start_listening_daemon "$log" --admin-dir "$admin"
    welcome_status=$(curl -s -o "$dir/welcome.body" -w '%{http_code}' "http://127.0.0.1:$http/welcome.htm")
    css_status=$(curl -s -o "$dir/css.body" -w '%{http_code}' "http://127.0.0.1:$http/css/pbx.css")
    stop_daemon "$DAEMON_PID"
}

serve_with system
[ "$welcome_status" = 200 ] || fail "/welcome.htm from the admin directory: status $welcome_status"
grep -qF "$marker" "$dir/welcome.body" || fail "/welcome.htm is not the admin directory's: $(head -c 300 "$dir/welcome.body")"
[ "$css_status" = 200 ] && [ -s "$dir/css.body" ] || fail "/css/pbx.css, which the directory lacks: status $css_status"
! grep -qF "$marker" "$dir/css.body" || fail "/css/pbx.css came from the admin directory's welcome.htm"
cp "$dir/css.body" "$dir/css.system"

serve_with none
[ "$welcome_status" = 200 ] || fail "/welcome.htm with http_content none: status $welcome_status"
! grep -qF "$marker" "$dir/welcome.body" || fail "with http_content none the admin directory's welcome.htm was served"
cmp -s "$dir/css.body" "$dir/css.system" || fail "/css/pbx.css differs between the two starts"
echo "admin dir: ok"
