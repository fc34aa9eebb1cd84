/*
 * Reads and changes the do-not-disturb state of an extension. The handler first checks that the
 * caller may act for the account in the path, then answers GET with the object built by
 * dnd_state_json. A POST applies to that account unless its body names another user, which needs a
 * group permission and an extension of the same tenant. The change itself goes through
 * account_set_dnd, together with a text telling who made it.
 */
#include "rest/dnd_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/do_not_disturb.h"
#include "features/queues/queue_login.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"
#include <vector>

namespace {

// A wrong method, a missing permission for others and an unknown target all get this 404, so the
// reply does not tell which one it was.
void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user DND")));
    reply.refuse(404, "unsupported", str());
}

// Either the "mwi" permission is enough, or "acd" for at least one queue the account is an agent
// of. The target plays no part in the decision.
bool may_change_others(int tenant, int account) {
    if (group_permission(tenant, account, str("mwi"))) return true;
    for (int queue : acd_agent_queues(tenant, account))
        if (group_permission_for(tenant, account, queue, str("acd"))) return true;
    return false;
}

// The own account is tested first, so an administrator changing their own state leaves an empty
// origin, not "admin". Others give "user:" and the name, such as "user:201".
str change_origin(const rest_call& call, int target) {
    if (call.signed_in_account() == target) return str();
    if (call.tenant_admin()) return str("admin");
    return str("user:") + account_name(call.signed_in_account());
}

}  // namespace

str dnd_state_json(int account, int64_t now) {
    int tenant = account_domain_id(account);
    bool on = account_setting(account, extensions::dnd) == "true";
    // The default duration comes from the account, then from the tenant, and is "eot" if neither
    // has one.
    str fallback = account_setting(account, extensions::dnd_duration);
    if (fallback.empty()) fallback = domains::rows.get(tenant, domains::dnd_duration);
    if (fallback.empty()) fallback = str("eot");
    str expires, hint;
    // The stored expiry is "seconds:hint". At now 1700000000, "1700000600:lunch" gives expires
    // "600" and hint "lunch"; a time already past gives a negative number. While the state is off
    // both stay empty, even if an old expiry is still stored.
    if (on) {
        std::vector<str> parts = str_split(account_setting(account, extensions::dnd_expiry), ':', -1);
        if (!parts.empty() && !parts[0].empty()) {
            int64_t at = int64_t(usec_time::from_seconds_text(parts[0]).seconds());
            expires = format_text("%d", {format_arg_int64(at - now)});
        }
        if (parts.size() >= 2) hint = parts[1];
    }
    return format_text("{\"state\":%s,\"reason\":%j,\"default\":%j,\"expires\":%j,\"forward\":%j,\"hint\":%j}",
                       {format_arg_str(str(on ? "true" : "false")), format_arg_str(account_setting(account, extensions::dnd_reason)),
                        format_arg_str(fallback), format_arg_str(expires),
                        format_arg_str(account_setting(account, extensions::dnd_forward)), format_arg_str(hint)});
}

void rest_user_dnd(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET")
        return reply.json_ok(dnd_state_json(request.account, int64_t(usec_time::now().seconds())));
    if (request.method != "POST") return unsupported(reply, tenant);
    // A body without its state would read as "off".
    json_value v;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"state", rest_field_type::boolean, field_limit::free_text, rest_field_need::required},
                         {"user", rest_field_type::string, field_limit::account_name},
                         {"reason", rest_field_type::string},
                         {"expires", rest_field_type::string},
                         {"forward", rest_field_type::string}},
                        v, error))
        return reply.body_refused(error);
    bool on = v.get_bool(str("state"), false);
    int target = request.account;
    // Naming any user, even oneself, needs the permission; leaving the member out changes the
    // account of the path.
    if (v.has_string(str("user"))) {
        if (!may_change_others(tenant, request.account)) return unsupported(reply, tenant);
        target = account_find_by_alias(tenant, v.get_string(str("user")));
        if (target <= 0 || !account_is_extension(target)) return unsupported(reply, tenant);
    }
    account_set_dnd(target, change_origin(request, target), str(on ? "true" : "false"), v.get_string(str("reason")),
                    v.get_string(str("expires")), v.get_string(str("forward")));
    reply.json_ok(str("true"));
}
