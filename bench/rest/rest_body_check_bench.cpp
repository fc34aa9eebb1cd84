// What the reading step of the REST bodies costs an account-settings update:
// a body of twelve settings (names, numbers, forwarding, e-mail, a UTF-8
// display name) applied to one extension, once read by the reading step (the
// whole body checked: shape, each member's type, the limits table, UTF-8)
// and once only parsed by json_value::from_text, the update itself the same
// in both. CPU microseconds per update; the ratio is the parsed-only figure
// over ours, so the check may cost at most 5 %.
#include "bench/core/bench_ratio.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/catalogue.h"
#include "config/field_limits.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/clock.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/json.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

str bench_setting(const str&) { return str(); }

const char* const body_text =
    "{\"first_name\":\"J\\u00f6rg\",\"display_name\":\"M\\u00fcller-L\\u00fcdenscheidt\",\"position\":\"Sales\","
    "\"cell_dis\":\"+4930123456\",\"email_address\":\"joerg@bench.test\",\"cfb\":\"200\",\"cfn\":\"201\","
    "\"cfn_timeout\":\"20\",\"hours_mon\":\"08:00-17:00\",\"tz\":\"Europe/Berlin\",\"lang_web\":\"de\","
    "\"dnd_reason\":\"In a meeting with the customer\"}";

void apply(int account, const json_value& json) {
    for (const auto& [name, member] : json.object_members())
        if (member.type() == json_type_string) account_set_setting(account, name, member.text_value());
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quilm_rest_body_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    storage_setting.provide(bench_setting);
    set_server_start_time(usec_time(1));
    load_tables();
    if (domain_create({str("bench.test")}) != "ok") return 1;
    int tenant = domain_find_by_name_exact(str("bench.test"));
    int account = account_create(tenant, 0, {str("100")}, str("extensions"), true, false).to_int();
    int row = extensions::rows.new_row(true);
    account_init_type_defaults(account, row, str("extensions"));
    const str body(body_text);

    long refused = 0;
    auto checked = [&](long n) {
        for (long i = 0; i < n; i++) {
            json_value json;
            rest_body_error error;
            bool ok = rest_body_read(body, rest_body_shape::object, {}, json, error);
            for (const auto& [name, member] : json.object_members())
                ok = ok && rest_value_check(member, rest_field_type::string, field_limit_of_column(name), name, error);
            if (!ok) {
                refused++;
                continue;
            }
            apply(account, json);
        }
    };
    auto parsed = [&](long n) {
        for (long i = 0; i < n; i++) apply(account, json_value::from_text(body));
    };
    // Alternating rounds, the best of each: both see the same machine.
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < 5; round++) {
        double a = bench::cpu_us_per_operation(checked), b = bench::cpu_us_per_operation(parsed);
        if (a < ours) ours = a;
        if (b < theirs) theirs = b;
    }
    if (refused) {
        fprintf(stderr, "the reading step refused the body %ld times\n", refused);
        return 1;
    }
    printf("bench-ratio: rest_body_check ours=%.3f peer=from_text:%.3f unit=us ratio=%.3f target=0.95\n", ours, theirs,
           ours > 0 ? theirs / ours : 0.0);
    return 0;
}
