/*
 * Keeps calls that are to be placed later in one time-ordered list and places them when a
 * processing pass finds them due. Elements enter through scheduled_call_add_run, or through
 * scheduled_calls_load_wakeups for the wake-up times kept in account settings.
 * scheduled_calls_process takes due elements off the front, handle decides by kind who is called,
 * and place passes the From and To texts to the provider, which scheduled_calls_start sets to
 * originate. The list lives in memory and has no lock of its own.
 */
#include "features/codes/scheduled_calls.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "calls/hand_over.h"
#include "calls/leg_responses.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_wakeup.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/text.h"
#include "util/timezone.h"
#include <map>

provider<void(const scheduled_call&, const str&, const str&)> scheduled_call_place("scheduled_call_place",
                                                                                   provider_need::optional);

namespace {

// Keyed by due time, so begin() is the earliest element; a multimap keeps elements with equal keys
// in the order they were inserted.
std::multimap<uint64_t, scheduled_call> waiting;
usec_time (*pinned_clock)() = nullptr;

usec_time now_time() { return pinned_clock ? pinned_clock() : usec_time::now(); }

void insert(const scheduled_call& c) { waiting.emplace(c.due.v, c); }

// Hour and minute of the zone's local time now.
void local_hour_minute(const str& zone, usec_time now, int& hour, int& minute) {
    str text = format_time_numeric_weekday(int64_t(now.seconds()), zone);
    std::vector<str> fields = str_split(text, ' ', -1);
    str hms = fields.size() > 3 ? fields[3] : str();
    hour = hms.field(0, ':').to_int();
    minute = hms.field(1, ':').to_int();
}

// Counts in minutes of the day and moves a time already past to the next day: at 22:15 (1335) a
// wake time of 6:30 (390) gives -945, and adding 1440 makes 495 minutes. The current minute gives
// 0 and is due at once. The seconds of now carry over, so at 22:15:40 the call falls due at
// 6:30:40.
usec_time wakeup_due(const str& wake_time, int hour, int minute, usec_time now) {
    int wake = wake_time.field(0, ':').to_int() * 60 + wake_time.field(1, ':').to_int();
    int d = wake - (hour * 60 + minute);
    if (d < 0) d += 1440;
    usec_time due = now;
    due.add_seconds(d * 60);
    return due;
}

str number_uri_text(int tenant, const str& number) {
    name_addr a = name_addr::from_uri(sip_uri::from_parts(str("sip"), number, domain_name(tenant), str()));
    a.set_display_name(number);
    return a.to_text();
}

str normalized(int tenant, const str& number) { return account_normalize_phone_number(tenant, number); }

void place(const scheduled_call& c, const str& from, const str& to) {
    // The provider is optional; without one the call is logged and dropped, as its element has
    // already left the list.
    if (scheduled_call_place.provided()) {
        scheduled_call_place(c, from, to);
        return;
    }
    LOG_AT(log_app, 5, account_domain_id(c.account),
           format_text("No call originator for the %s call of %s",
                       {format_arg_str(c.kind), format_arg_str(account_address(c.account))}));
}

// False when the pass is to end.
bool handle(const scheduled_call& c) {
    int tenant = account_domain_id(c.account);
    if (c.kind == "wakeup") {
        LOG_AT(log_app, 5, tenant, format_text("Wakeup call for %s", {format_arg_str(account_address(c.account))}));
        // A hotel that has its wake-up calls made by staff names their queue.
        str alias = domains::rows.get(tenant, domains::wakeup_acd);
        int queue = alias.empty() ? 0 : account_find_by_alias(tenant, alias);
        // An alias that leads to no queue falls through to the direct wake-up call, so the account
        // is still called.
        if (queue > 0 && account_is_acd(queue)) {
            acd_queue_wakeup_call(tenant, queue, c.account);
        } else {
            str language = domain_web_language(tenant);
            // Just the display name is translated; the address keeps the fixed user part "wakeup".
            str word = dict_translate.provided() ? dict_translate(str("g"), str("wakeup"), language) : str("wakeup");
            name_addr to = name_addr::from_uri(sip_uri::from_parts(str("sip"), str("wakeup"), domain_name(tenant), str()));
            to.set_display_name(word);
            place(c, account_name_addr(c.account, str()), to.to_text());
        }
        account_set_setting(c.account, extensions::wakeup, str("."));
        return true;
    }
    if (c.kind == "callback" || c.kind == "cell_callback") {
        str number = normalized(tenant, c.value);
        LOG_AT(log_app, 5, tenant,
               format_text("Callback call for %s to %s",
                           {format_arg_str(account_address(c.account)), format_arg_str(number)}));
        place(c, account_name_addr(c.account, str()), number_uri_text(tenant, number));
        return true;
    }
    if (c.kind == "conf_join") {
        int s = c.extra.to_int();
        // An empty extra means there is no schedules row to check. With a row id, a missing or
        // expired schedule drops this call and ends the pass; other due calls stay in the list for
        // the next one.
        bool live = c.extra.empty() || (schedules::rows.exists(s) && !(schedules::rows.get(s, schedules::status) == "expired"));
        if (!live) return false;
        str number = normalized(tenant, c.value);
        LOG_AT(log_app, 5, tenant,
               format_text("Conference: %s (%s) calling %s",
                           {format_arg_str(schedules::rows.get(s, schedules::name)), format_arg_str(account_address(c.account)),
                            format_arg_str(number)}));
        place(c, number_uri_text(tenant, number), account_name_addr(c.account, str()));
        return true;
    }
    // An element of another kind is dropped, and the pass goes on.
    return true;
}

void schedule_wakeup(int account, int hour, int minute) {
    // Removing first, with id 0, takes out all waiting tries for the old time, so that the new
    // time replaces it instead of adding to it.
    scheduled_call_remove(account, str("wakeup"), 0);
    str text = format_text("%d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    scheduled_call_add(next_wakeup_time(text, timezone_of_account(account)), account, str("wakeup"), str(), str());
}

void cancel_wakeup(int account) { scheduled_call_remove(account, str("wakeup"), 0); }

// The originated call of a due element, with the answer limits of its kind.
void originate(const scheduled_call& c, const str& from, const str& to) {
    call_originator originator = call_originator::create(c.account, from, to, new_call_id());
    str name = account_name(c.account);
    if (c.kind == "wakeup") {
        originator.start_wakeup(name, name, 60);
        return;
    }
    int tenant = account_domain_id(c.account);
    str number = normalized(tenant, c.value);
    // The dialling rights are the calling card's when one asked, else the account's.
    int rights = c.extra.is_integer() ? c.extra.to_int() : c.account;
    // A conference join carries a schedules row id in extra, so it passes that on and leaves
    // rights unused.
    if (c.kind == "callback") originator.start_callback(number, c.value, rights, 20);
    else if (c.kind == "cell_callback") originator.start_cell_callback(number, c.value, rights, 20);
    else if (c.kind == "conf_join") originator.start_conference_join(number, name, c.extra.to_int(), 30);
}

// The tries still waiting after an answer would ring the account again; id 0 removes them all.
void remove_on_answer(int account, const str& kind) { scheduled_call_remove(account, kind, 0); }

}  // namespace

void scheduled_calls_set_clock(usec_time (*now)()) { pinned_clock = now; }

void scheduled_call_add_run(usec_time due, int account, const str& kind, const str& value, const str& extra) {
    int tenant = account_domain_id(account);
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                       format_text("Add wakeup for %s type %s", {format_arg_str(account_name(account)), format_arg_str(kind)}));
    if (kind == "wakeup") {
        // Retries below 1 count as 1, and a pause below 10 becomes 300 seconds. With 3 retries and
        // a pause of 0, a call due at 7:00 is entered for 7:00, 7:05 and 7:10.
        int retries = domains::rows.get(tenant, domains::wakeup_retries).to_int();
        if (retries < 1) retries = 1;
        int pause = domains::rows.get(tenant, domains::wakeup_pause).to_int();
        if (pause < 10) pause = 300;
        for (int i = 0; i < retries; i++) {
            usec_time at = due;
            at.add_seconds(i * pause);
            insert(scheduled_call{at, account, kind, value, extra});
        }
    } else {
        insert(scheduled_call{due, account, kind, value, extra});
    }
    // An element that is already due, such as a callback wanted now, can be placed right here
    // instead of waiting for a later pass.
    scheduled_calls_process();
}

void scheduled_call_remove(int account, const str& kind, int id) {
    // Extra is text, so the id is compared in its decimal form.
    str id_text(id);
    for (auto it = waiting.begin(); it != waiting.end();) {
        const scheduled_call& c = it->second;
        if (c.account == account && c.kind == kind && (id == 0 || c.extra == id_text)) it = waiting.erase(it);
        else ++it;
    }
}

usec_time next_wakeup_time(const str& wake_time, const str& zone) {
    usec_time now = now_time();
    int hour = 0, minute = 0;
    local_hour_minute(zone, now, hour, minute);
    return wakeup_due(wake_time, hour, minute, now);
}

void scheduled_calls_load_wakeups() {
    // This drops waiting callbacks and conference calls too, so loading belongs before such calls
    // are added.
    waiting.clear();
    usec_time now = now_time();
    // Accounts in one zone share its local time, worked out once from the same now.
    std::map<str, str> zone_times;
    for (int account : users::rows.all_ids()) {
        if (!(users::rows.get(account, users::type) == "extensions")) continue;
        str wake = account_setting(account, extensions::wakeup);
        if (wake.empty()) continue;
        str zone = timezone_of_account(account);
        auto it = zone_times.find(zone);
        if (it == zone_times.end()) {
            int hour = 0, minute = 0;
            local_hour_minute(zone, now, hour, minute);
            it = zone_times.emplace(zone, format_text("%d:%d", {format_arg_int(hour), format_arg_int(minute)})).first;
        }
        // Inserted directly, not through scheduled_call_add_run: one element per account, and no
        // pass is started from here.
        insert(scheduled_call{wakeup_due(wake, it->second.field(0, ':').to_int(), it->second.field(1, ':').to_int(), now),
                              account, str("wakeup"), str(), str()});
    }
}

void scheduled_calls_process() {
    if (waiting.empty()) return;
    LOG_AT(log_app, 9, 0, str("Process wakeup elements"));
    uint64_t t = now_time().v;
    for (int i = 0; i < 10 && !waiting.empty(); i++) {
        auto first = waiting.begin();
        if (first->first > t) return;
        // The element is copied and erased before it is handled, so nothing that handle sets off
        // can invalidate the iterator or the element in use. For the same reason begin() is looked
        // up anew each round.
        scheduled_call c = first->second;
        waiting.erase(first);
        if (!handle(c)) return;
    }
}

std::vector<scheduled_call> scheduled_calls_list() {
    std::vector<scheduled_call> out;
    for (const auto& e : waiting) out.push_back(e.second);
    return out;
}

// Has to run before due calls are processed: until originate is provided, place just logs them.
void scheduled_calls_start() {
    scheduled_call_add.provide(scheduled_call_add_run);
    scheduled_call_place.provide(originate);
    wakeup_schedule.provide(schedule_wakeup);
    wakeup_cancel.provide(cancel_wakeup);
    answer_scheduled_calls_remove.provide(remove_on_answer);
}
