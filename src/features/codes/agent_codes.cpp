/*
 * Logs queue agents in and out and adds or removes them as primary agents of a queue. agent_code
 * is the entry: the two toggle codes look up the agent's present state, rewrite the dial into the
 * opposite plain code and set go_on, so the real work happens when the matcher comes back with
 * that code. Plain login and logout go through login_logout, which reads the dial again to tell
 * "all queues" from a single one. After a login or jump, view.keyed holds the queue as dialled, or
 * empty text for a login to all queues.
 */
#include "features/codes/code_families.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/codes/code_support.h"
#include "features/codes/starcode_call.h"
#include "features/queues/queue_activity.h"
#include "features/queues/queue_login.h"
#include "storage/table.h"

namespace {

// An empty code is turned away because it would be a prefix of any dial.
bool begins(const str& dial, const str& code) {
    return !code.empty() && dial.length() >= code.length() && dial.substr(0, code.length()) == code;
}

// The format needs one %s when queue is empty and two when it is not, since the argument list is
// built to match.
void agent_log(starcode_call& view, const char* format, const str& queue) {
    str address = account_address(view.account);
    LOG_AT_WITH_DOMAIN(log_app, 5, view.domain,
                       queue.empty() ? format_text(format, {format_arg_str(address)})
                                     : format_text(format, {format_arg_str(address), format_arg_str(queue)}));
}

// Takes the column by name, which lets the toggles choose between two columns at run time.
str code_of(const starcode_call& view, const char* column) { return domains::rows.get(view.domain, column_named(domains::rows, str(column))); }

starcode_phase login_logout(starcode_call& view, str& dial) {
    str login = code_of(view, "code_agent_login"), logout = code_of(view, "code_agent_logout");
    // The exact match has to come before the prefix test, because begins is also true for the bare
    // code and would then look up an empty queue. With code "*64", the dial "*64" means all queues
    // and "*64501" means queue "501". Logout below follows the same order.
    if (!login.empty() && dial == login) {
        // Status and log follow only a successful change; a failure returns before either, with
        // view.keyed untouched.
        if (!acd_agent_login_all(view.account, str())) return starcode_phase::unavail;
        code_status(view.account);
        agent_log(view, "Agent %s logged in", str());
        view.keyed = str();
        return starcode_phase::agent_login;
    }
    if (begins(dial, login)) {
        str argument = dial.substr(login.length());
        int queue = code_lookup(view, argument);
        if (queue == 0 || !acd_agent_login(view.account, queue, str())) return starcode_phase::unavail;
        code_status(view.account);
        agent_log(view, "Agent %s logged into %s", argument);
        view.keyed = argument;
        return starcode_phase::agent_login;
    }
    if (!logout.empty() && dial == logout) {
        if (!acd_agent_logout_all(view.account, str())) return starcode_phase::unavail;
        code_status(view.account);
        agent_log(view, "Agent %s logged out", str());
        return starcode_phase::agent_logout;
    }
    if (begins(dial, logout)) {
        str argument = dial.substr(logout.length());
        int queue = code_lookup(view, argument);
        if (queue == 0 || !acd_agent_logout(view.account, queue, str())) return starcode_phase::unavail;
        code_status(view.account);
        agent_log(view, "Agent %s logged out from %s", argument);
        view.keyed = argument;
        return starcode_phase::agent_logout;
    }
    // Neither code fits the dial; agent_code turns this into go_on.
    return starcode_phase::other;
}

}  // namespace

starcode_phase agent_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_agent_toggle") {
        str toggle = code_of(view, "code_agent_toggle");
        str login = code_of(view, "code_agent_login"), logout = code_of(view, "code_agent_logout");
        // The bare toggle logs out if the agent is in any queue. With an argument only that
        // queue's state counts, and the argument is kept: an agent logged into "501" gets the
        // logout code followed by "501".
        if (dial == toggle) dial = acd_agent_logged_in_any(view.account) ? logout : login;
        else dial = (acd_agent_logged_in(view.account, code_lookup(view, argument)) ? logout : login) + argument;
        go_on = true;
        return starcode_phase::other;
    }
    if (column == "code_agent_login" || column == "code_agent_logout") {
        starcode_phase result = login_logout(view, dial);
        if (result == starcode_phase::other) go_on = true;
        return result;
    }
    // Resolved once here for the three jump codes; the toggle and login branches above have
    // already returned.
    int queue = code_lookup(view, argument);
    if (column == "code_agent_jump_toggle") {
        bool primary = acd_is_primary_agent(view.domain, view.account, queue);
        dial = code_of(view, primary ? "code_agent_jump_out" : "code_agent_jump_in") + argument;
        go_on = true;
        return starcode_phase::other;
    }
    if (column == "code_agent_jump_in") {
        if (!acd_primary_agent_add(view.domain, view.account, queue)) return starcode_phase::unavail;
        view.keyed = argument;
        return starcode_phase::agent_jump_in;
    }
    if (column == "code_agent_jump_out") {
        if (!acd_primary_agent_remove(view.domain, view.account, queue)) return starcode_phase::unavail;
        view.keyed = argument;
        return starcode_phase::agent_jump_out;
    }
    return starcode_phase::unavail;
}
