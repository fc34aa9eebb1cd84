#!/usr/bin/env bash
# The tenant statistics resource against the running daemon with curl: the
# registration offline history of the last day from the stored "regs" rows of
# the timelines table, refused credentials, an unsupported type and an
# unknown tenant.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"


first_start_on_free_ports

# The root password "rootpw", Basic access for root and a raised failure
# threshold, written as the daemon's encrypted cells.
"$E2E_PYTHON" "$(dirname "$0")/root_password_settings.py" "$dir" "$(dirname "$0")/../../src/storage/cell_crypt.cpp"
now=$(date +%s)
row domains/1.xml "<name>stats.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>stats.example</name>"
row domains/2.xml "<name>other.example</name>"
row domain_alias/2.xml "<domain>2</domain><name>other.example</name>"
# Two days old, an hour old, another tenant's, another purpose, ten minutes old.
row timelines/1.xml "<domain>1</domain><purpose>regs</purpose><time>$((now - 172800)).250000</time><content>{\"desk\":4}</content>"
row timelines/2.xml "<domain>1</domain><purpose>regs</purpose><time>$((now - 3600)).500000</time><content>{\"desk\":1,\"lab\":0}</content>"
row timelines/3.xml "<domain>2</domain><purpose>regs</purpose><time>$((now - 600)).000000</time><content>{\"front\":2}</content>"
row timelines/4.xml "<domain>1</domain><purpose>calls</purpose><time>$((now - 600)).000000</time><content>{\"x\":1}</content>"
row timelines/5.xml "<domain>1</domain><purpose>regs</purpose><time>$((now - 600)).000000</time><content>{\"desk\":0,\"lab\":2}</content>"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"

base="http://127.0.0.1:$http/rest/domain"
get() { curl -s -o "$dir/body" -w "%{http_code} %{content_type}" -H "Host: stats.example:$http" "$@"; }

out=$(get -u admin:rootpw "$base/stats.example/stats?type=offline")
[ "$out" = "200 application/json" ] || fail "offline history: $out"
want="[{\"timestamp\":$((now - 3600)),\"values\":{\"desk\":1,\"lab\":0}},{\"timestamp\":$((now - 600)),\"values\":{\"desk\":0,\"lab\":2}}]"
[ "$(cat "$dir/body")" = "$want" ] || fail "offline body: $(cat "$dir/body")"

out=$(get -u admin:rootpw "$base/other.example/stats?type=offline")
[ "$out" = "200 application/json" ] || fail "other tenant: $out"
[ "$(cat "$dir/body")" = "[{\"timestamp\":$((now - 600)),\"values\":{\"front\":2}}]" ] || fail "other body: $(cat "$dir/body")"

out=$(get -u admin:wrong "$base/stats.example/stats?type=offline")
[ "${out%% *}" = "403" ] || fail "wrong password: $out"
out=$(get -u admin:rootpw "$base/stats.example/stats?type=weekly")
[ "${out%% *}" = "404" ] || fail "unsupported type: $out"
out=$(get -u admin:rootpw -X POST "$base/stats.example/stats?type=offline")
[ "${out%% *}" = "404" ] || fail "POST: $out"
out=$(get -u admin:rootpw "$base/nowhere.example/stats?type=offline")
[ "${out%% *}" = "404" ] || fail "unknown tenant: $out"
wait_for_line "$log" "REST: Unsupported call for stats"

stop_daemon "$DAEMON_PID"
echo "ok"
