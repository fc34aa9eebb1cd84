// What the reading step of the REST bodies costs an account-settings update:
// POST /rest/domain/<t>/user_settings/100 with twelve settings (names,
// numbers, forwarding, e-mail, a UTF-8 display name), dispatched as the
// server dispatches it (routing, the session's rights, the handler with its
// reading step, the writes and their activity lines, the reply). The same
// update with the body only parsed by json_value::from_text is that figure
// less the reading step plus the parse, both timed on the same body in the
// same run (the handler has one reading path). CPU microseconds per update;
// the ratio is the parsed-only figure over ours: the check may cost 5 %.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/columns/extensions.h"
#include "config/field_limits.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/clock.h"
#include "core/str.h"
#include "net/tcp_connection.h"
#include "rest/rest_body.h"
#include "rest/rest_dispatch.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Two bodies taken in turn, so that every update changes every value.
const char* const bodies[] = {
    "{\"first_name\":\"J\\u00f6rg\",\"display_name\":\"M\\u00fcller-L\\u00fcdenscheidt\",\"position\":\"Sales\","
    "\"cell_dis\":\"+4930123456\",\"email_address\":\"joerg@bench.test\",\"cfb\":\"200\",\"cfn\":\"201\","
    "\"cfn_timeout\":\"20\",\"hours_mon\":\"08:00-17:00\",\"tz\":\"Europe/Berlin\",\"lang_web\":\"de\","
    "\"dnd_reason\":\"In a meeting with the customer\"}",
    "{\"first_name\":\"Ann\",\"display_name\":\"Lee\",\"position\":\"Support\",\"cell_dis\":\"+4930654321\","
    "\"email_address\":\"ann@bench.test\",\"cfb\":\"300\",\"cfn\":\"301\",\"cfn_timeout\":\"25\","
    "\"hours_mon\":\"09:00-18:00\",\"tz\":\"Europe/Paris\",\"lang_web\":\"fr\",\"dnd_reason\":\"Away\"}",
};

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_rest_body_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    if (domain_create({str("bench.test")}) != "ok") bench::fail("the tenant bench.test could not be made");
    int tenant = domain_find_by_name_exact(str("bench.test"));
    int account = account_create(tenant, 0, {str("100")}, str("extensions"), true, false).to_int();
    int row = extensions::rows.new_row(true);
    account_init_type_defaults(account, row, str("extensions"));

    http_request* c = http_request_create();
    c->version = str("HTTP/1.1");
    c->internal_request = true;
    str key = web_session_new_key();
    web_session& s = web_sessions()[web_session_store_key(key)];
    s.level = session_level_root;
    s.key = key;
    const str method("POST"), path("/rest/domain/bench.test/user_settings/100"), type("application/json"),
        host("bench.test"), query;
    const str body[2] = {str(bodies[0]), str(bodies[1])};

    long failed = 0;
    auto update = [&](long n) {
        for (long i = 0; i < n; i++) {
            c->set_session(key);
            c->last_reply_body.clear();
            rest_dispatch_request(*c, method, path, body[i & 1], type, host, query);
            if (!(c->last_reply_body == "{}")) failed++;
            c->tcp.output.reset();
        }
    };
    auto step = [&](long n) {
        for (long i = 0; i < n; i++) {
            json_value json;
            rest_body_error error;
            bool ok = rest_body_read(body[i & 1], rest_body_shape::object, {}, json, error);
            for (const auto& [name, member] : json.object_members())
                ok = ok && rest_value_check(member, rest_field_type::string, field_limit_of_column(name), name, error);
            if (!ok) failed++;
        }
    };
    auto parse = [&](long n) {
        for (long i = 0; i < n; i++)
            if (json_value::from_text(body[i & 1]).type() != json_type_object) failed++;
    };
    // Alternating rounds, the best of each: all see the same machine.
    double ours = 1e30, checked = 1e30, parsed = 1e30;
    for (int round = 0; round < 5; round++) {
        double a = bench::cpu_us_per_operation(update), b = bench::cpu_us_per_operation(step),
               p = bench::cpu_us_per_operation(parse);
        if (a < ours) ours = a;
        if (b < checked) checked = b;
        if (p < parsed) parsed = p;
    }
    if (failed) {
        fprintf(stderr, "%ld updates or readings failed\n", failed);
        return 1;
    }
    double theirs = ours - checked + parsed;
    printf("bench-ratio: rest_body_check ours=%.3f peer=from_text:%.3f unit=us ratio=%.3f target=0.95\n", ours, theirs,
           ours > 0 ? theirs / ours : 0.0);
    return 0;
}
