/*
 * Reports whether an extension is logged into call queues and logs it in or out, for one queue or,
 * with queue 0, for all of them. rest_acd_login resolves the queue and works out the requester, 0
 * for a caller who is not a signed-in extension, and whether it is privileged. Reading uses the
 * privilege to choose the history rows shown; changing uses it to decide whether someone else's
 * login may be touched.
 */
#include "rest/queue_agent_login.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/login.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_session.h"

namespace {

// With 0 the caller is no agent or queue manager and has to pass as tenant administrator instead.
int signed_in_extension(const rest_call& request) {
    if (rest_session(request.connection).level != session_level_user) return 0;
    int account = request.signed_in_account();
    return account > 0 && account_is_extension(account) ? account : 0;
}

// The key text carries the brace or comma in front of it, so the order of the calls shapes the
// object.
void member(str& out, const char* key, const str& value) {
    out += key;
    rest_json_append(out, value);
}

str history_json(int account, int queue, const str& day, bool privileged) {
    // Queue and day narrow the search independently, which gives four lookups; without either, all
    // rows of the account are taken.
    int_set rows = day.empty() ? (queue > 0 ? login::rows.find_all(login::e, str(account), login::g, str(queue))
                                            : login::rows.find_all(login::e, str(account)))
                               : (queue > 0 ? login::rows.find_all(login::e, str(account), login::g, str(queue),
                                                                   login::d, day)
                                            : login::rows.find_all(login::e, str(account), login::d, day));
    str out("[");
    bool first = true;
    for (int row : rows) {
        int row_queue = login::rows.get(row, login::g).to_int();
        // Without privilege only the rows of queues that list the agent now are shown, so the
        // history of a queue the agent has left disappears from its own view.
        if (!privileged && !acd_lists_agent(account, row_queue)) continue;
        if (!first) out += ',';
        first = false;
        member(out, "{\"time\":", login::rows.get(row, login::t));
        member(out, ",\"active\":", login::rows.get(row, login::a));
        // The row may refer to an account that is no longer a queue; the entry then stays, with an
        // empty name.
        member(out, ",\"acd\":", row_queue > 0 && account_is_acd(row_queue) ? account_name(row_queue) : str());
        member(out, ",\"reason\":", login::rows.get(row, login::r));
        if (!day.empty()) member(out, ",\"initiator\":", login::rows.get(row, login::i));
        out += '}';
    }
    out += ']';
    return out;
}

str state_json(int account, int queue, const str& info, const str& day, bool privileged) {
    // An account that is no extension gets an empty object, not an error.
    if (!account_is_extension(account)) return str("{}");
    str out;
    member(out, "{\"account\":", account_name(account));
    member(out, ",\"name\":", account_display_name(account));
    // With a queue, "loggedin" is present only for an agent of it, so a client must read "agent"
    // first. Without one, being logged in to any queue counts.
    if (queue > 0) {
        bool agent = acd_lists_agent(account, queue);
        out += agent ? ",\"agent\":true" : ",\"agent\":false";
        if (agent) out += acd_agent_logged_in(account, queue) ? ",\"loggedin\":true" : ",\"loggedin\":false";
    } else {
        out += acd_agent_logged_in_any(account) ? ",\"loggedin\":true" : ",\"loggedin\":false";
    }
    if (info == "times") {
        out += ",\"times\":";
        out += history_json(account, queue, day, privileged);
    }
    out += '}';
    return out;
}

// The result tells whether the change was passed on, not whether the agent's state differs
// afterwards.
bool change_login(const rest_call& call, int queue, int requester, bool privileged) {
    json_value request;
    rest_body_error error;
    // A body that does not pass changes nothing: the answer is the plain "false".
    if (!rest_body_read(call.body, rest_body_shape::object,
                        {{"login", rest_field_type::boolean, field_limit::free_text, rest_field_need::required}},
                        request, error) ||
        !account_is_extension(call.account))
        return false;
    bool login = request.get_bool(str("login"), false);
    int target = call.account;
    // An "extension" that cannot be resolved to an extension, or that the group permission does
    // not cover, is passed over, and the change goes to the account of the path.
    if (request.has_string(str("extension"))) {
        int other = account_find_by_alias(call.tenant, request.get_string(str("extension")));
        if (other > 0 && account_is_extension(other) &&
            group_permission_for(call.tenant, call.account, queue, str("acd")))
            target = other;
    }
    // Tested after the target is settled, since the body may have moved it away from the
    // requester's own account.
    if (!privileged && requester != target) return false;
    str initiator;
    // Empty when agents act for themselves. For others it is "admin" or the acting user: account
    // 41 changing account 40 gives "user:41". Requester 0 has passed the administrator check, so
    // account_name is not asked for it.
    if (requester != target) {
        if (call.tenant_admin()) initiator = str("admin");
        else initiator = str("user:") + account_name(requester);
    }
    if (queue > 0) {
        if (login) acd_agent_login(target, queue, initiator);
        else acd_agent_logout(target, queue, initiator);
    } else {
        if (login) acd_agent_login_all(target, initiator);
        else acd_agent_logout_all(target, initiator);
    }
    return true;
}

}  // namespace

void rest_acd_login(const rest_call& request, rest_reply& reply) {
    str group, info, day;
    query_args3(request.query, "group", group, "info", info, "day", day);
    int queue = group.empty() ? 0 : account_find_by_alias(request.tenant, group);
    // A group that is another kind of account is treated like a missing one, that is as queue 0.
    if (queue > 0 && !account_is_acd(queue)) queue = 0;
    int requester = signed_in_extension(request);
    bool privileged = false;
    if (requester > 0) {
        if (!request.user(requester)) return reply.permission_denied();
        // Privilege is tied to one queue, so a requester without a valid "group" reaches only its
        // own account.
        privileged = queue > 0 && account_domain_id(requester) == request.tenant &&
                     group_permission_for(request.tenant, requester, queue, str("acd"));
        if (requester != request.account && !privileged) return reply.permission_denied();
    } else {
        // Neither an agent nor a manager: only the tenant administrator is left, who is privileged
        // for all queues of the tenant.
        if (!request.tenant_admin()) return reply.permission_denied();
        privileged = true;
    }
    if (request.method == "GET") return reply.json_ok(state_json(request.account, queue, info, day, privileged));
    if (request.method == "POST" || request.method == "PUT") {
        bool handed = change_login(request, queue, requester, privileged);
        return reply.json_ok(str(handed ? "true" : "false"));
    }
    reply.unsupported_text(str("REST: Unsupported call for login/logout"));
}
