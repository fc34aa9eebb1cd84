/*
 * Answers two GET requests about one extension: its queues with its role in each, and its phones'
 * syslog lines. The queue list starts from the tenant's active queues and keeps those the group
 * check lets through; the syslog list is passed on as the collector returns it.
 */
#include "rest/user_queues.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/syslog_collector.h"
#include "features/queues/queue_login.h"
#include "rest/rest_auth.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {

// Gives bare JSON literals, which the format inserts without quotes.
const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

void rest_user_acd(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("acd"));
    int tenant = account_domain_id(request.account);
    int outbound = users::rows.get(request.account, users::acdani).to_int();
    // An extension with no matching queue gets an empty array.
    str out = "[";
    int n = 0;
    for (int queue : accounts_find_active(users_domain, str(tenant), users_type, acds_table_name)) {
        if (!rest_check_group_member(request, request.account, queue, group_pools::included)) continue;
        // Being an agent and being a manager are separate answers, so a manager who is no agent is
        // still listed. The login is asked only for agents and is false for others.
        bool agent = acd_is_agent(request.account, queue);
        if (n++) out += ',';
        out += format_text(
            "{\"type\":\"acd\",\"name\":%j,\"number\":%j,\"id\":%d,\"login\":%s,\"outbound\":%s,"
            "\"agent\":%s,\"manager\":%s}",
            {format_arg_str(account_display_name(queue)), format_arg_str(account_name(queue)), format_arg_int(queue),
             format_arg_str(str(flag(agent && acd_agent_logged_in(request.account, queue)))),
             format_arg_str(str(flag(queue == outbound))), format_arg_str(str(flag(agent))),
             format_arg_str(str(flag(rest_check_group_permission(request, request.account, queue))))});
    }
    reply.json_ok(out + "]");
}

void rest_user_syslog(const rest_call& request, rest_reply& reply) {
    // The right to the account is not enough here, not even for the extension's own user.
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("syslog"));
    reply.json_ok(syslog_collector_list(request.account));
}
