/*
 * Arms, drops and carries out delayed queue logouts. An expired registration reads the reglogout
 * policy of each queue the agent is in and starts one timer per account and queue. A new
 * registration erases the account's timers; a timer that fires tests everything again before it
 * logs the agent out. The timer map is the shared state of all these steps.
 */
#include "sip/queue_logout.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>

provider<bool(int, int)> acd_agent_is_logged_in("acd_agent_is_logged_in", provider_need::required);
provider<void(int, int, const str&)> acd_agent_queue_logout("acd_agent_queue_logout", provider_need::optional);

namespace {

const str c_reglogout("reglogout"), type_acds("acds");
const str expired_prefix("expired:");

// account -> queue -> the logout timer.
std::map<int, std::map<int, timer>>& reglogout_timers() {
    // Allocated on first use and never deleted, so no timer is destroyed by static destructors at
    // process exit.
    static auto* timers = new std::map<int, std::map<int, timer>>;
    return *timers;
}

// Only rows with an empty event count, as subscriptions are kept in the same table and do not make
// a phone reachable.
bool has_register_rows(int account) {
    return registrations::rows.find(registrations::fuser, str(account), registrations::event, str()) > 0;
}

// The queues of the agent's tenant it is logged into, ascending.
int_set acd_agent_login_set(int account) {
    int_set out;
    int tenant = account_domain_id(account);
    for (int queue : users::rows.find_all(users::domain, str(tenant), users::type, type_acds))
        if (acd_agent_is_logged_in(account, queue)) out.insert(queue);
    return out;
}

}  // namespace

void reglogout_after_expiry(int account) {
    if (!account_is_extension(account)) return;
    int tenant = account_domain_id(account);
    int_set queues = acd_agent_login_set(account);
    for (int queue : queues) {
        str policy = account_domain_system_setting(tenant, queue, c_reglogout, c_reglogout, setting_reglogout);
        // The policy is a list split at semicolons: "x; expired: 30" gives the items "x" and
        // "expired: 30", and the second starts a 30 second timer.
        for (const str& raw : str_split(policy, ';', -1)) {
            str item = raw.trim(str(" \t\r\n"));
            if (!item.starts_with(expired_prefix)) continue;
            // The answer holds for the whole account, so one remaining phone ends the work for
            // every queue.
            if (has_register_rows(account)) return;
            int seconds = item.substr(expired_prefix.length()).trim(str(" \t")).to_int();
            reglogout_timers()[account][queue].start(
                control_timer_queue, usec_from_seconds(seconds),
                callback_argument(&reglogout_expired, str(account), str(queue)));
            // The first "expired:" item of a queue decides; later ones are not read.
            break;
        }
    }
}

void reglogout_cancel(int account) { reglogout_timers().erase(account); }

void reglogout_expired(const str& account_text, const str& queue_text) {
    int account = account_text.to_int(), queue = queue_text.to_int();
    auto it = reglogout_timers().find(account);
    if (it != reglogout_timers().end()) {
        // The fired timer leaves the map first, so the early returns below cannot leave it counted
        // as pending.
        it->second.erase(queue);
        if (it->second.empty()) reglogout_timers().erase(it);
    }
    // Things may have changed during the delay: the account may be gone, a phone back, or the
    // agent logged out already.
    if (!account_is_extension(account) || has_register_rows(account)) return;
    if (!acd_agent_is_logged_in(account, queue)) return;
    LOG_AT_WITH_DOMAIN(log_register, 5, account_domain_id(account),
                       format_text("User %s has no more registrations, logging out from queues",
                                   {format_arg_str(account_name(account))}));
    acd_agent_queue_logout(account, queue, str("auto"));
}

int reglogout_pending(int account) {
    auto it = reglogout_timers().find(account);
    return it == reglogout_timers().end() ? 0 : int(it->second.size());
}

void reglogout_reset() { reglogout_timers().clear(); }
