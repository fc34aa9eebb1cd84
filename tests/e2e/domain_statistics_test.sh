#!/usr/bin/env bash
# The statistics resources against the running daemon with curl: the
# registration offline history of the last day from the stored "regs" rows of
# the timelines table, refused credentials, an unsupported type and an
# unknown tenant; the exposition texts of the system, a tenant, a user and a
# trunk as promtool and the Python client's parser read them. Then the
# tenant's billing through a fixture "billing.js" (answered, failed, thrown),
# its credit sums and refusals, and a user's availability days.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"
command -v promtool >/dev/null || fail "promtool is missing: install the Debian package prometheus (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import prometheus_client" 2>/dev/null ||
    fail "prometheus_client is missing: install the Debian package python3-prometheus-client (scripts/setup.sh installs it)"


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
# A tenant whose name holds a hyphen, its extension 42 and its trunk.
row domains/3.xml "<name>my-pbx.example</name>"
row domain_alias/3.xml "<domain>3</domain><name>my-pbx.example</name>"
row users/5.xml "<alias>5</alias><domain>3</domain><id>5</id><type>extensions</type>"
row user_alias/5.xml "<domain>3</domain><name>42</name><type>acc</type><user>5</user>"
row extensions/5.xml "<password>pw42secret</password>"
row trunks/7.xml "<name>carrier</name><domain>3</domain>"
script='system.bill = function (a) {
  if (a.action == "retrieve") a.callback(a.id, 200, "{\"domain\":\"" + a.domain + "\"}");
  else if (a.action == "update") a.callback(a.id, 200, a.json === undefined ? "none" : a.json);
  else if (a.action == "fail") a.callback(a.id, 500, "lost");
  else throw new Error("no such action");
};'
row webpages/1.xml "<name>billing.js</name><content>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$script")</content>"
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

# The exposition texts: every sample line parses, and the only lint findings
# allowed are those of the fixed names (exit 3).
root=http://127.0.0.1:$http/rest
promtool_reads() {
    local findings status=0
    findings=$(promtool check metrics <"$1" 2>&1) || status=$?
    [ "$status" = 0 ] && return 0
    [ "$status" = 3 ] || fail "promtool cannot read $1 (exit $status): $findings"
    if grep -v -e "counter metrics should have \"_total\" suffix" -e "^\s*$" <<<"$findings" | has_line .; then
        fail "promtool finds more than the fixed names in $1: $findings"
    fi
}
for which in system "domain/my-pbx.example" "user/42@my-pbx.example" "domain/my-pbx.example/trunk"; do
    case $which in
        system) path=system/stats ;;
        */trunk) path=domain/my-pbx.example/trunk-stats; extra="&trunk=7" ;;
        *) path=$which/stats ;;
    esac
    file=$dir/metrics.${which//[\/@.]/_}
    out=$(curl -s -o "$file" -w "%{http_code} %{content_type}" -u admin:rootpw "$root/$path?type=exposition-format${extra:-}")
    [ "$out" = "200 text/plain" ] || fail "$which exposition: $out"
    [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$which exposition does not end with a line feed"
    promtool_reads "$file"
    extra=
done
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the exposition texts do not parse as expected"
import sys, time
from prometheus_client.parser import text_string_to_metric_families
d = sys.argv[1]
def families(name):
    return list(text_string_to_metric_families(open(d + "/metrics." + name, encoding="utf-8").read()))
system = families("system")
gauges = [f for f in system if f.type == "gauge"]
assert len(gauges) == 27, [f.name for f in gauges]
now = time.time()
for f in gauges:
    assert len(f.samples) == 1 and f.samples[0].timestamp is not None, f
    # Millisecond stamps: within a few minutes of now once read as seconds.
    assert abs(float(f.samples[0].timestamp) - now) < 600, (f.name, f.samples[0].timestamp)
assert [f.name for f in system if f.type == "histogram"] == ["system_mos"]
def gauge_names(name):
    return [f.name for f in families(name) if f.type == "gauge"]
tenant = gauge_names("domain_my-pbx_example")
assert len(tenant) == 6 and all(n.startswith("tenant_my_pbx_example_") for n in tenant), tenant
user = gauge_names("user_42_my-pbx_example")
assert len(user) == 5 and all(n.startswith("ext_my_pbx_example_42_") for n in user), user
assert gauge_names("domain_my-pbx_example_trunk") == ["trunk_7_calls_global"]
PY

# Billing through the script: its answer, its failure as 404, and a throw
# before any callback as 503 at once.
bill() { curl -s -o "$dir/body" -w "%{http_code}" -u admin:rootpw "$@"; }
out=$(bill "$root/domain/my-pbx.example/billing")
[ "$out" = 200 ] && [ "$(cat "$dir/body")" = '{"domain":"my-pbx.example"}' ] || fail "billing retrieve: $out $(cat "$dir/body")"
out=$(bill -X POST -H "Content-Type: application/json" -d '{"plan":"gold"}' "$root/domain/my-pbx.example/billing")
[ "$out" = 200 ] && [ "$(cat "$dir/body")" = '{"plan":"gold"}' ] || fail "billing update: $out $(cat "$dir/body")"
out=$(bill -X POST -H "Content-Type: application/json" -d '{}' "$root/domain/my-pbx.example/billing?action=fail")
[ "$out" = 404 ] && [ "$(cat "$dir/body")" = '{"error":"not_found","field":""}' ] ||
    fail "billing failed by the script: $out $(cat "$dir/body")"
out=$(bill -X POST -H "Content-Type: application/json" -d '{}' "$root/domain/my-pbx.example/billing?action=other")
[ "$out" = 503 ] || fail "billing the script threw on: $out"
wait_for_line "$log" "Script error system.bill"

# Credit: a sum, a refused value that changes nothing, the stored text.
credit() { bill -X POST -H "Content-Type: application/json" -d "$1" "$root/domain/my-pbx.example/credit${2:-}"; }
[ "$(credit '{"value":"10.50"}')" = 200 ] || fail "credit set"
[ "$(credit '{"value":"2.25","add":"true"}')" = 200 ] || fail "credit add"
[ "$(credit '{"value":"abc","add":"true"}')" = 400 ] || fail "credit abc not refused"
[ "$(credit '{"value":-3}')" = 400 ] || fail "credit number not refused"
out=$(bill "$root/domain/my-pbx.example/credit")
[ "$out" = 200 ] && [ "$(cat "$dir/body")" = '"12.75"' ] || fail "credit read: $out $(cat "$dir/body")"
[ "$(credit '{"value":"-20","add":"true"}' "?account=42")" = 200 ] || fail "account credit add"
out=$(bill "$root/domain/my-pbx.example/credit?account=42")
[ "$(cat "$dir/body")" = '"-20"' ] || fail "account credit: $out $(cat "$dir/body")"

# Availability: seven days up to today, the earlier ones of 96 slots.
out=$(bill "$root/user/42@my-pbx.example/availability?activity=agent&days=7")
[ "$out" = 200 ] || fail "availability: $out"
"$E2E_PYTHON" - "$dir/body" <<'PY' || fail "availability days: $(cat "$dir/body")"
import json, sys
days = json.load(open(sys.argv[1]))
assert len(days) == 7 and all(d["max"] == 96 and d["values"] == [] for d in days[:6]), days
assert 0 <= days[6]["max"] <= 96
PY

stop_daemon "$DAEMON_PID"
echo "ok"
