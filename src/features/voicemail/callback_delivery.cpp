#include "features/voicemail/callback_delivery.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cells.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "features/voicemail/voicemail_email.h"
#include "storage/table.h"
#include "util/text.h"
#include <set>

callback_entry::callback_entry() : timer_of(std::make_unique<timer>()) {}
callback_entry::~callback_entry() = default;
callback_entry::callback_entry(callback_entry&&) noexcept = default;
callback_entry& callback_entry::operator=(callback_entry&&) noexcept = default;

std::map<int, callback_entry>& cell_callbacks() {
    static std::map<int, callback_entry> m;
    return m;
}

std::map<int, callback_entry>& supervisor_callbacks() {
    static std::map<int, callback_entry> m;
    return m;
}

namespace {

// An empty or 0 setting takes the fallback.
int32_t count_setting(int account, column name, int32_t fallback) {
    int value = account_setting(account, name).to_int();
    return value == 0 ? fallback : value;
}

bool has_new_message(int account) {
    return messages::rows.find(messages::user, str(long(account)), messages::new_, str("true")) != 0;
}

void arm(callback_entry& entry, int seconds, void (*check)(int), int account) {
    entry.timer_of->start(control_timer_queue, usec_from_seconds(seconds < 1 ? 1 : seconds),
                          callback_argument(check, account));
}

int ring_seconds() {
    str value = setting_value(setting_cellphone_timeout);
    return value.is_integer() ? value.to_int() : 20;
}

void call_number(int account, int tenant, const str& number, int timeout) {
    str target = cell_number_uri(tenant, number);
    str callee = str("<") + target + str(">");
    call_originator call = call_originator::create(account, account_name_addr(account, str()), callee, new_call_id());
    call.start_mwi(number, timeout);
}

// The numbers to call at each of the five levels, how often and how long apart.
struct level_columns {
    column numbers, retries, pause;
};
const level_columns levels_of[5] = {
    {extensions::super_number, extensions::super_retries, extensions::super_pause},
    {extensions::super_number2, extensions::super_retries2, extensions::super_pause2},
    {extensions::super_number3, extensions::super_retries3, extensions::super_pause3},
    {extensions::super_number4, extensions::super_retries4, extensions::super_pause4},
    {extensions::super_number5, extensions::super_retries5, extensions::super_pause5},
};

std::set<str> level_numbers(int account, int level) {
    std::set<str> out;
    for (const str& n : str_split(account_setting(account, levels_of[level].numbers), ' ', -1))
        if (!n.empty()) out.insert(n);
    return out;
}

}  // namespace

str cell_number_uri(int tenant, const str& number) {
    if (number.find('@') >= 0) return number;
    return str("sip:") + number + str("@") + domain_name(tenant);
}

void callback_delivery_start(int account) {
    str cell = account_setting(account, extensions::cell_mwi);
    if (cell == "true") {
        cell_callback_check(account);
    } else if (cell.is_integer() && !cell_callbacks().count(account)) {
        callback_entry& entry = cell_callbacks()[account];
        entry.attempts = count_setting(account, extensions::cell_retries, 1);
        entry.pause = count_setting(account, extensions::cell_pause, 3600);
        arm(entry, cell.trim(str(" ")).to_int(), cell_callback_check, account);
    }
    str super = account_setting(account, extensions::super_mwi);
    if (super.is_integer() && !supervisor_callbacks().count(account)) {
        callback_entry& entry = supervisor_callbacks()[account];
        arm(entry, super.trim(str(" ")).to_int(), supervisor_callback_check, account);
    }
}

void cell_callback_check(int account) {
    resource_scope scope("Check cellphone callback");
    int tenant = account_domain_id(account);
    LOG_AT_WITH_DOMAIN(log_app, 9, tenant, str("Check cell phone callback"));
    auto& entries = cell_callbacks();
    if (cells::rows.find(cells::user, str(long(account))) == 0 || !has_new_message(account)) {
        entries.erase(account);
        return;
    }
    if (!entries.count(account)) {
        callback_entry& fresh = entries[account];
        fresh.attempts = count_setting(account, extensions::cell_retries, 1);
        fresh.pause = count_setting(account, extensions::cell_pause, 600);
    }
    callback_entry& entry = entries[account];
    if (entry.attempts < 1) {
        entries.erase(account);
        return;
    }
    int delay = entry.pause;
    if (!account_active_legs(account).empty()) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("User %s is busy at the moment, re-try delivering message to cell phone "
                                       "after 60 seconds",
                                       {format_arg_str(account_name(account))}));
        entry.attempts = count_setting(account, extensions::cell_retries, 1);
        // The line promises a minute: the owner is tried again then, not a pause later.
        delay = cell_busy_retry_seconds;
    } else {
        LOG_AT_WITH_DOMAIN(log_app, 9, tenant, str("Call cell phone to deliver voicemail"));
        int timeout = ring_seconds();
        for (const str& number : account_cell_numbers(account)) {
            LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                               format_text("Calling cell phone %s for voicemail. Hangup after %d seconds.",
                                           {format_arg_str(number), format_arg_int(timeout)}));
            call_number(account, tenant, number, timeout);
        }
    }
    // The calls above may have changed the map; look the entry up again.
    auto it = entries.find(account);
    if (it == entries.end()) return;
    it->second.attempts -= 1;
    if (it->second.attempts > 100) it->second.attempts = 100;
    arm(it->second, delay, cell_callback_check, account);
}

void supervisor_callback_check(int account) {
    resource_scope scope("Check supervisor callback");
    int tenant = account_domain_id(account);
    str name = account_name(account);
    LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                       format_text("Check supervisor callback for user %s", {format_arg_str(name)}));
    auto& entries = supervisor_callbacks();
    std::set<str> levels[5];
    bool any = false;
    for (int level = 0; level < 5; ++level) {
        levels[level] = level_numbers(account, level);
        if (!levels[level].empty()) any = true;
    }
    if (!any || !has_new_message(account)) {
        entries.erase(account);
        return;
    }
    callback_entry& entry = entries[account];
    if (entry.attempts == 0) {
        for (;;) {
            entry.level += 1;
            if (entry.level > 4) {
                LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                                   format_text("Message for %s could not be delivered to any of the supervisors",
                                               {format_arg_str(name)}));
                entries.erase(account);
                return;
            }
            entry.attempts = count_setting(account, levels_of[entry.level].retries, 1);
            entry.pause = count_setting(account, levels_of[entry.level].pause, 600);
            if (!levels[entry.level].empty()) break;
        }
    }
    if (entry.level < 0 || entry.level > 4) return;
    int level = entry.level, pause = entry.pause;
    int timeout = ring_seconds();
    for (const str& number : levels[level]) {
        LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                           format_text("Supervisor callback: Calling cell phone %s for voicemail. Hangup after %d "
                                       "seconds.",
                                       {format_arg_str(number), format_arg_int(timeout)}));
        call_number(account, tenant, number, timeout);
    }
    auto it = entries.find(account);
    if (it == entries.end()) return;
    it->second.attempts -= 1;
    if (it->second.attempts > 100) it->second.attempts = 100;
    arm(it->second, pause, supervisor_callback_check, account);
}
