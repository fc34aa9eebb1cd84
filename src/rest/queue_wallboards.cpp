#include "rest/queue_wallboards.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/int_set.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_status.h"
#include "rest/queue_information.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"

namespace {

str feed(int tenant, const int_set& queues, const str& zone) {
    usec_time now = acd_now();
    wallboard_day day = wallboard_day_in(zone, now);
    return acd_statistics_feed(tenant, queues, day.key, now, day.begin, day.end);
}

str queue_list(int tenant, int user) {
    str out("[");
    bool first = true;
    // Disabled queues too: only the name lookup of the data request skips them.
    for (int queue : users::rows.find_all(users::domain, str(tenant), users::type, acds_table_name)) {
        if (!acd_user_may_watch(tenant, user, queue)) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"display\":";
        rest_json_append(out, acd_setting(queue, acds::display));
        out += ",\"name\":";
        rest_json_append(out, account_name(queue));
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace

wallboard_day wallboard_day_in(const str& zone, usec_time now) {
    local_time_fields t = time_to_local_fields(int64_t(now.v / 1000000), zone);
    wallboard_day day;
    day.key = format_text("%04d%02d%02d", {format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day)});
    int64_t midnight = local_time_to_epoch(zone, t.year, t.month, t.day, 0, 0, 0);
    day.begin = usec_time::from_seconds(midnight);
    day.end = usec_time::from_seconds(midnight + 86400);
    return day;
}

void rest_user_wallboard(const rest_call& request, rest_reply& reply) {
    const str& queues = request.segment(4);
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET" && queues.empty()) return reply.json_ok(queue_list(tenant, request.account));
    int_set chosen;
    if (request.method == "GET")
        for (const str& piece : str_split_list(queues, ',')) {
            int queue = account_find_by_alias(tenant, piece);
            if (queue > 0 && account_is_acd(queue) && acd_user_may_watch(tenant, request.account, queue))
                chosen.insert(queue);
        }
    if (chosen.empty()) return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    reply.json_ok(feed(tenant, chosen, timezone_of_account(request.account)));
}

void rest_acd_wallboard(const rest_call& request, rest_reply& reply) {
    int queue = request.account;
    int tenant = account_domain_id(queue);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call"));
    reply.json_ok(feed(tenant, int_set(queue), timezone_of_domain(tenant)));
}

void rest_acd_calls(const rest_call& request, rest_reply& reply) {
    str name;
    query_args1(request.query, "acd", name);
    int queue = rest_member_queue(request, request.account, name);
    if (queue <= 0) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for ACD status"));
    reply.json_ok(acd_status_json(queue));
}
