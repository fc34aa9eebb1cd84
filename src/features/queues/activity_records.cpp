/*
 * Turns running activity periods into seconds per local quarter hour. availbegin keeps the start
 * of a period, availdata one row per day with 96 sums; activity_begin stamps the start, and
 * activity_end clears it and spreads the elapsed time over the day rows. availability_days closes
 * and reopens a running period so that it can answer from availdata alone. Start texts carry no
 * time zone, so opening and closing must be given local times of the same zone.
 */
#include "features/queues/activity_records.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "config/settings.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "features/queues/queue_call.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/text.h"
#include <vector>

namespace {


// Group 0 is stored as an empty text, not as "0". Writers and look-ups both go through here, so
// the account-wide rows are found again.
str group_text(int group) { return group ? str(group) : str(); }

str day_text(int day, int month, int year) {
    return format_text("%02d%02d%04d", {format_arg_int(day), format_arg_int(month), format_arg_int(year)});
}

// Day first, 14 digits without separators: 5 March 2024, 10:10:00 becomes 05032024101000.
// activity_end checks that length and cuts the fields out by position, so both must change
// together.
str begin_text(const local_time_fields& t) {
    return format_text("%02d%02d%04d%02d%02d%02d", {format_arg_int(t.day), format_arg_int(t.month), format_arg_int(t.year),
                                                     format_arg_int(t.hour), format_arg_int(t.minute),
                                                     format_arg_int(t.second)});
}

// The account's setting wins, then the tenant's, then the system's, then 7. Only an empty text
// falls through: an explicit 0 is taken, and activity_end then stores no day and deletes those
// there are.
int keep_days(int tenant, int account) {
    str keep = account_setting(account, extensions::avdur);
    if (keep.empty()) keep = domains::rows.get(tenant, domains::avdur);
    if (keep.empty()) keep = setting_value_by_name(str("avdur"));
    if (keep.empty()) keep = str("7");
    return keep.to_int();
}

int begin_row(int account, int group, const str& activity) {
    return availbegin::rows.find_first(availbegin::user, str(account), availbegin::activity, activity, availbegin::group, group_text(group));
}

int day_row(int account, int group, const str& day, const str& activity) {
    for (int row : availdata::rows.find_all(availdata::user, str(account), availdata::group, group_text(group), availdata::activity, activity))
        if (availdata::rows.get(row, availdata::day) == day) return row;
    return 0;
}

bool same_date(const local_time_fields& a, const local_time_fields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}
bool date_after(const local_time_fields& a, const local_time_fields& b) {
    if (a.year != b.year) return a.year > b.year;
    if (a.month != b.month) return a.month > b.month;
    return a.day > b.day;
}

struct day_start {
    local_time_fields date;
    int seconds;   // the start within the day
};

}  // namespace

// Short lists are filled up with their last value: [0,300,900] gives 0, 300 and then 900 for the
// other 94. Text without brackets and an empty list give 96 zeros; items past the 96th are
// ignored.
void availability_values_read(const str& text, int values[96]) {
    for (int i = 0; i < 96; i++) values[i] = 0;
    str t = text.trim(str(" \t\r\n"));
    if (t.length() < 2 || t.at(0) != '[' || t.at(t.length() - 1) != ']') return;
    str inner = t.substr(1, t.length() - 2);
    int last = 0, n = 0;
    if (!inner.trim(str(" ")).empty()) {
        for (const str& item : str_split(inner, ',', -1)) {
            if (n >= 96) break;
            last = int(item.trim(str(" ")).to_double());
            values[n++] = last;
        }
    }
    for (int i = n; i < 96; i++) values[i] = n ? last : 0;
}

// Relies on the reader repeating the last item. 96 zeros become [0]; a day whose last non-zero
// value is at index 42 is written up to index 43, whose 0 stands for the rest.
str availability_values_text(const int values[96]) {
    // The trailing run of equal values is written once.
    int end = 95;
    while (end > 0 && values[end - 1] == values[95]) end--;
    str out("[");
    for (int i = 0; i <= end; i++) {
        if (i) out += ",";
        out += str(values[i]);
    }
    out += "]";
    return out;
}

// A closed period leaves its row behind with an empty start, and that row is used again before a
// new one is made. A start already there is left alone, so repeated calls do not move it.
void activity_begin(int tenant, int account, int group, const str& activity, const local_time_fields& now) {
    int row = begin_row(account, group, activity);
    if (row > 0) {
        if (availbegin::rows.get(row, availbegin::begin).empty()) availbegin::rows.set(row, availbegin::begin, begin_text(now), true, true);
        return;
    }
    row = availbegin::rows.new_row(false);
    availbegin::rows.set(row, availbegin::domain, str(tenant), false, false);
    availbegin::rows.set(row, availbegin::user, str(account), false, false);
    availbegin::rows.set(row, availbegin::activity, activity, false, false);
    availbegin::rows.set(row, availbegin::group, group_text(group), false, false);
    availbegin::rows.set(row, availbegin::begin, begin_text(now), true, true);
}

bool activity_end(int tenant, int account, int group, const str& activity, const local_time_fields& now) {
    int row = begin_row(account, group, activity);
    if (row <= 0) return false;
    str begin = availbegin::rows.get(row, availbegin::begin);
    // Anything but 14 characters, such as the empty start of a closed period, counts as not
    // running.
    if (begin.length() != 14) return false;
    availbegin::rows.set(row, availbegin::begin, str(), true, true);
    local_time_fields start;
    start.day = begin.substr(0, 2).to_int();
    start.month = begin.substr(2, 2).to_int();
    start.year = begin.substr(4, 4).to_int();
    int start_seconds = begin.substr(8, 2).to_int() * 3600 + begin.substr(10, 2).to_int() * 60 + begin.substr(12, 2).to_int();
    int keep = keep_days(tenant, account);
    std::vector<day_start> days;
    local_time_fields date = start;
    // Walks from the first day to today, keeping only the last keep days in the list. A period
    // from the 1st to the 10th with keep 7 leaves the 4th to the 10th, the 4th counted from
    // midnight. A start dated after today gives no days.
    for (int step = 0; step < 1825; step++) {
        if (date_after(date, now)) break;
        days.push_back({date, step == 0 ? start_seconds : 0});
        while (int(days.size()) > keep && !days.empty()) days.erase(days.begin());
        if (same_date(date, now)) break;
        date = local_fields_next_day(date);
    }
    int now_seconds = now.hour * 3600 + now.minute * 60 + now.second;
    for (const day_start& d : days) {
        str key = day_text(d.date.day, d.date.month, d.date.year);
        int data = day_row(account, group, key, activity);
        int values[96];
        if (data > 0) {
            availability_values_read(availdata::rows.get(data, availdata::data), values);
        } else {
            for (int& v : values) v = 0;
            data = availdata::rows.new_row(false);
            availdata::rows.set(data, availdata::domain, str(tenant), false, false);
            availdata::rows.set(data, availdata::user, str(account), false, false);
            availdata::rows.set(data, availdata::group, group_text(group), false, false);
            availdata::rows.set(data, availdata::day, key, false, false);
            availdata::rows.set(data, availdata::activity, activity, false, false);
        }
        int p = d.seconds;
        // Today counts up to now, an earlier day up to midnight. For 10:10:00 to 10:40:00, p is
        // 36600 and r is 1800: quarter hour 40 has room for 300 seconds, 41 takes 900 and 42 the
        // last 600. A now earlier than the start makes r negative, and nothing is added.
        int r = (same_date(d.date, now) ? now_seconds : 86400) - p;
        while (r > 0) {
            int k = p / 900;
            // Stops a start time beyond the end of the day from writing past the array.
            if (k >= 96) break;
            int room = 900 - p % 900;
            if (room >= r) {
                values[k] += r;
                break;
            }
            values[k] += room;
            r -= room;
            p += room;
        }
        availdata::rows.set(data, availdata::data, availability_values_text(values), true, true);
    }
    // Each day has one row, so the number of rows is the number of days stored. A negative keep
    // skips the deletion.
    int_set kept = availdata::rows.find_all(availdata::user, str(account), availdata::group, group_text(group), availdata::activity, activity);
    while (keep >= 0 && int(kept.size()) > keep) {
        int lowest = *kept.begin();
        availdata::rows.delete_row(lowest);
        kept.erase(lowest);
    }
    int_set running = availbegin::rows.find_all(availbegin::user, str(account), availbegin::group, group_text(group), availbegin::activity, activity);
    while (keep >= 0 && int(running.size()) > keep) {
        int lowest = *running.begin();
        availbegin::rows.delete_row(lowest);
        running.erase(lowest);
    }
    return true;
}

str availability_days(int tenant, int account, int group, const str& activity, int days,
                      const local_time_fields& now) {
    // A request may name any number; each day is a lookup on the control thread.
    if (days < 1) days = 1;
    if (days > availability_days_most) days = availability_days_most;
    // Closing moves the seconds so far into the day rows, and reopening at the same now goes on
    // without a gap. It reopens only what ran, so asking never starts a period.
    if (activity_end(tenant, account, group, activity, now)) activity_begin(tenant, account, group, activity, now);
    local_time_fields date = now;
    for (int i = 1; i < days; i++) date = local_fields_previous_day(date);
    // The quarter hours of today that are over: at 10:40:00, 38400 / 900 gives 42, so indexes 0 to
    // 41 are final and 42 is still filling.
    int complete = (now.hour * 3600 + now.minute * 60 + now.second) / 900;
    str list;
    for (int i = 0; i < days; i++) {
        int row = day_row(account, group, day_text(date.day, date.month, date.year), activity);
        int max = i == days - 1 ? complete : 96;
        if (!list.empty()) list += ",";
        // A day without a row still gets an entry, so the answer has one for each day asked for.
        // The stored text is already an array and goes in unquoted.
        if (row > 0)
            list += format_text("{\"year\":%d,\"month\":%d,\"day\":%d,\"values\":%s,\"max\":%d}",
                                {format_arg_int(date.year), format_arg_int(date.month), format_arg_int(date.day),
                                 format_arg_str(availdata::rows.get(row, availdata::data)), format_arg_int(max)});
        else
            list += format_text("{\"year\":%d,\"month\":%d,\"day\":%d,\"values\":[],\"max\":%d}",
                                {format_arg_int(date.year), format_arg_int(date.month), format_arg_int(date.day),
                                 format_arg_int(max)});
        date = local_fields_next_day(date);
    }
    return format_text("[%s]", {format_arg_str(list)});
}

registration_sets account_registration_sets(int account) {
    registration_sets sets;
    int_set browser_tokens_seen;
    std::vector<str> browser_calls;
    for (int row : registrations::rows.find_all(registrations::tuser, str(account), registrations::event, str())) {
        sets.contacts.insert(row);
        name_addr contact = name_addr::from_text(registrations::rows.get(row, registrations::contact));
        if (contact.uri.get_parameter(str("wrtc")) != "true") continue;
        str call_id = registrations::rows.get(row, registrations::callid);
        browser_calls.push_back(call_id);
        if (fcmregs::rows.find_first(fcmregs::token, call_id) > 0) sets.webrtc_push.insert(row);
    }
    // A token equal to the call ID of one of the account's browser registrations is left out, so
    // that one app does not appear both as a registration and as a token.
    for (int token : fcmregs::rows.find_all(fcmregs::user, str(account))) {
        str value = fcmregs::rows.get(token, fcmregs::token);
        bool backed = false;
        for (const str& c : browser_calls)
            if (c == value) backed = true;
        if (!backed) sets.push.insert(token);
    }
    return sets;
}

void account_record_available(int tenant, int account, const local_time_fields& now) {
    registration_sets sets = account_registration_sets(account);
    // With the cell phone off, neither app tokens nor app-backed browser registrations make the
    // account reachable; its other registrations still do.
    if (!extension_cell_phone_enabled(account, false)) {
        sets.push = int_set();
        for (int row : sets.webrtc_push) sets.contacts.erase(row);
    }
    if (sets.contacts.empty() && sets.push.empty())
        activity_end(tenant, account, 0, str("available"), now);
    else
        activity_begin(tenant, account, 0, str("available"), now);
}

void acd_agent_record_available(int tenant, int account) {
    local_time_fields now = time_to_local_fields(int64_t(acd_now().seconds()), timezone_of_user_account(account));
    account_record_available(tenant, account, now);
}
