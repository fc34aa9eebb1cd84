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
#include "rest/rest_replies.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

void rest_user_acd(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int account = request.account;
    const str& method = request.method;
    if (!rest_check_user(c, account)) return reply.permission_denied();
    if (method != "GET") return reply.unsupported(str("acd"));
    int tenant = account_domain_id(account);
    int outbound = users::rows.get(account, users::acdani).to_int();
    str out = "[";
    int n = 0;
    for (int queue : accounts_find_active(users_domain, str(tenant), users_type, acds_table_name)) {
        if (!rest_check_group_member(request, account, queue, group_pools::included)) continue;
        bool agent = acd_is_agent(account, queue);
        if (n++) out += ',';
        out += format_text("{\"type\":\"acd\",\"name\":%j,\"number\":%j,\"id\":%d,\"login\":%s,\"outbound\":%s,"
                           "\"agent\":%s,\"manager\":%s}",
                           {format_arg_str(account_display_name(queue)), format_arg_str(account_name(queue)),
                            format_arg_int(queue), format_arg_str(str(flag(agent && acd_agent_logged_in(account, queue)))),
                            format_arg_str(str(flag(queue == outbound))), format_arg_str(str(flag(agent))),
                            format_arg_str(str(flag(rest_check_group_permission(request, account, queue))))});
    }
    reply.json_ok(out + "]");
}

void rest_user_syslog(const rest_call& request, rest_reply& reply) {
    int account = request.account;
    const str& method = request.method;
    if (!request.system_admin()) return reply.permission_denied();
    if (method != "GET") return reply.unsupported(str("syslog"));
    reply.json_ok(syslog_collector_list(account));
}
