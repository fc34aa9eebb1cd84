/*
 * Answers a GET with one account's availability slots, after turning the query's group name into
 * an account and the current time into the account's local time.
 */
#include "rest/user_availability.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/str.h"
#include "features/queues/activity_records.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "util/timezone.h"
#include "web/web_log.h"

void rest_user_availability(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") {
        LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user availability")));
        return reply.refuse(404, "unsupported", str());
    }
    str activity, group_name, days_text;
    query_args3(request.query, "activity", activity, "group", group_name, "days", days_text);
    int days = days_text.to_int();
    if (days <= 0) return reply.json_ok(str("[]"));
    // A name that finds no account ends up as 0, the same as giving no group at all, and is not
    // reported as an error.
    int group = group_name.empty() ? 0 : account_find_by_alias(tenant, group_name);
    if (group < 0) group = 0;
    // The account's own timezone decides which day is today: at 23:30 UTC, an account two hours
    // ahead is already at 01:30 on the next day.
    local_time_fields now =
        time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_user_account(request.account));
    // Bounded inside: each day is a lookup on the control thread.
    reply.json_ok(availability_days(tenant, request.account, group, activity, days, now));
}
