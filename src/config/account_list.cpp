/*
 * Turns stored cells into display text: the JSON account list, and times and durations in a
 * tenant's style. domain_account_list_json walks the tenant's users rows and account_object builds
 * one object for each, with further members when the type filter asks for them. The members are
 * appended to one growing text as finished JSON, so encoding is the job of whoever supplies a
 * value. The time functions do not depend on the list and work on single stored values.
 */
#include "config/account_list.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/cdrt.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/password_policy.h"
#include "config/settings.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/text.h"
#include <vector>

provider<int(int)> dial_plan_of_account("dial_plan_of_account", provider_need::optional);
provider<bool(int, int)> account_in_dnd("account_in_dnd", provider_need::required);

namespace {


str quoted(const str& value) { return format_text("%j", {format_arg_str(value)}); }

// Writes a comma first, so the object must already hold a member; account_object opens with "id"
// for that reason. The value goes in unchanged: pass text through quoted(), and numbers or true
// and false bare.
void add_member(str& out, const char* name, const str& json_value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += json_value;
}

// An account without aliases gives "[]", so the member is present in either case.
str alias_array(int account) {
    str out("[");
    bool first = true;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) {
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += json_escape_utf8(user_alias::rows.get(row, user_alias::name));
        out += "\"";
    }
    out += "]";
    return out;
}

// The account must be an extension: the id cell of its users row is taken as the row number in the
// extensions table. Name, department and similar cells come from users, the telephone settings
// from that second row.
void extension_members(str& out, int tenant, int account) {
    int row = users::rows.get(account, users::id).to_int();
    auto ext = [&](column field) { return quoted(extensions::rows.get(row, field)); };
    add_member(out, "position", ext(extensions::position));
    add_member(out, "department", quoted(users::rows.get(account, users::department)));
    add_member(out, "building", quoted(users::rows.get(account, users::building)));
    add_member(out, "room", quoted(users::rows.get(account, users::room)));
    str euse = extensions::rows.get(row, extensions::euse);
    add_member(out, "euse", quoted(euse));
    if (euse == euse_hotel) {
        add_member(out, "checkedin", ext(extensions::checked_in));
        add_member(out, "accesslevel", ext(extensions::access_level));
    }
    // The plan is named only when it differs from the tenant's default. With default 3, an account
    // on plan 3 gets no "dialplan" member, and neither does one with plan 0.
    int plan = dial_plan_of_account(account);
    if (plan != 0 && plan != domains::rows.get(tenant, domains::default_dialplan).to_int())
        add_member(out, "dialplan", quoted(dial_plan::rows.get(plan, dial_plan::name)));
    // Counts only the registrations rows of this account whose event cell is empty, and writes the
    // count as a bare number.
    add_member(out, "regs", str(registrations::rows.count(registrations::tuser, str(account), registrations::event, str())));
    add_member(out, "cell", ext(extensions::cell_dis));
    add_member(out, "callin", ext(extensions::cell_in));
    add_member(out, "email", ext(extensions::email_address));
    add_member(out, "dnd", str(account_in_dnd(account, 0) ? "true" : "false"));
    add_member(out, "cfa", ext(extensions::cfa));
    add_member(out, "vm", ext(extensions::vm_indicator));
    // The secure_ members appear only with the value false, so a reader must take a missing one as
    // "no objection". An empty PIN is not reported, while an empty password is still put to the
    // policy.
    if (!password_meets_policy(extensions::rows.get(row, extensions::password))) add_member(out, "secure_sip_pass", str("false"));
    if (!password_meets_policy(extensions::rows.get(row, extensions::web_pass))) add_member(out, "secure_web_pass", str("false"));
    str pin = extensions::rows.get(row, extensions::mb_pin);
    if (!pin.empty() && !pin_meets_policy(pin)) add_member(out, "secure_pin", str("false"));
}

// The extra members follow the filter, not the account's own type. That works because
// domain_account_list_json has already skipped accounts of another type; with a mismatched
// account, extension_members would read an extensions row by a foreign id.
str account_object(int tenant, int account, const str& type_filter) {
    str out = format_text("{\"id\":%d", {format_arg_int(account)});
    add_member(out, "account", quoted(account_name(account)));
    add_member(out, "alias", alias_array(account));
    add_member(out, "ani", quoted(users::rows.get(account, users::ani)));
    add_member(out, "type", quoted(users::rows.get(account, users::type)));
    add_member(out, "disabled", quoted(users::rows.get(account, users::disabled)));
    add_member(out, "visible", quoted(users::rows.get(account, users::visible)));
    add_member(out, "name", quoted(account_display_name(account)));
    if (type_filter == extensions_table_name) extension_members(out, tenant, account);
    else if (type_filter == srvflags_table_name) add_member(out, "state", quoted(account_service_flag_state_text(account)));
    out += "}";
    return out;
}

// "hh:mm:ss" of the fourth part of the numeric form in the clock form.
str clock_text(const std::vector<str>& hms, clock_form form, bool with_seconds) {
    if (form != clock_form::twelve_hour)
        return with_seconds ? format_text("%s:%s:%s", {format_arg_str(hms[0]), format_arg_str(hms[1]), format_arg_str(hms[2])})
                            : format_text("%s:%s", {format_arg_str(hms[0]), format_arg_str(hms[1])});
    // The hour loses its leading zero and a letter follows without a blank: "00:05" reads
    // "12:05A", "12:30" reads "12:30P", and "13:07:09" with seconds reads "1:07:09P".
    int h = hms[0].to_int();
    char half = h < 12 ? 'A' : 'P';
    int shown = h % 12 == 0 ? 12 : h % 12;
    str text = format_text("%d:%s", {format_arg_int(shown), format_arg_str(hms[1])});
    if (with_seconds) text += format_text(":%s", {format_arg_str(hms[2])});
    text += half;
    return text;
}

}  // namespace

str domain_account_list_json(int tenant, const str& type_filter) {
    str out("{\"action\":\"domain-list\",\"accounts\":[");
    bool first = true;
    for (int account : users::rows.find_all(users::domain, str(tenant))) {
        // Skipped accounts leave first untouched, so no stray comma appears when the first rows
        // have another type. A tenant without matching accounts gets an empty array.
        if (!type_filter.empty() && users::rows.get(account, users::type) != type_filter) continue;
        if (!first) out += ",\r\n";
        first = false;
        out += account_object(tenant, account, type_filter);
    }
    out += format_text("],\"change\":%j}", {format_arg_str(setting_value(setting_ac_dom_admin))});
    return out;
}

str number_with_note(const str& number, const str& note) {
    if (note.empty()) return number;
    return format_text("%s (%s)", {format_arg_str(number), format_arg_str(note)});
}

// The numeric form is split at blanks into year, month, day and time; further parts are ignored.
// If these are 2024, 03, 05 and 14:07:09, a 24-hour clock without seconds gives "03/05/2024 14:07"
// for month first, "05/03/2024 14:07" for day first with slashes, and "05.03.2024 14:07" for the
// remaining order.
str format_time_of_day(int tenant, const str& time, const str& zone, bool with_year, bool with_seconds) {
    int64_t seconds = int64_t(usec_time::from_seconds_text(time).seconds());
    std::vector<str> parts = str_split(format_time_numeric_weekday(seconds, zone), ' ', -1);
    // This check and the one on hms protect the fixed indexes used below and in clock_text, which
    // reads hms[2] when seconds are wanted.
    if (parts.size() < 4) return str();
    std::vector<str> hms = str_split(parts[3], ':', -1);
    if (hms.size() < 3) return str();
    str clock = clock_text(hms, domain_clock_form(tenant), with_seconds);
    const str& year = parts[0];
    const str& month = parts[1];
    const str& day = parts[2];
    switch (domain_date_order(tenant)) {
    case date_order::month_day_year:
        return with_year ? format_text("%s/%s/%s %s", {format_arg_str(month), format_arg_str(day), format_arg_str(year), format_arg_str(clock)})
                         : format_text("%s/%s %s", {format_arg_str(month), format_arg_str(day), format_arg_str(clock)});
    case date_order::day_month_year:
        return with_year ? format_text("%s/%s/%s %s", {format_arg_str(day), format_arg_str(month), format_arg_str(year), format_arg_str(clock)})
                         : format_text("%s/%s %s", {format_arg_str(day), format_arg_str(month), format_arg_str(clock)});
    default:
        return with_year ? format_text("%s.%s.%s %s", {format_arg_str(day), format_arg_str(month), format_arg_str(year), format_arg_str(clock)})
                         : format_text("%s.%s %s", {format_arg_str(day), format_arg_str(month), format_arg_str(clock)});
    }
}

// 3725 gives 1 hour, 2 minutes and 5 seconds, so "1:02:05"; 125 gives "02:05". Hours do not roll
// over into days: 90000 reads "25:00:00".
str format_duration(const str& seconds) {
    if (seconds.empty()) return str();
    int s = seconds.to_int();
    if (s < 0) s = 0;
    int h = s / 3600, m = s % 3600 / 60, r = s % 60;
    if (h > 0) return format_text("%d:%02d:%02d", {format_arg_int(h), format_arg_int(m), format_arg_int(r)});
    return format_text("%02d:%02d", {format_arg_int(m), format_arg_int(r)});
}

// start is assigned even when the function returns early, but duration then keeps the caller's
// value, so the caller must set it beforehand. The duration runs from the connect time, not from
// start: c 1700000000 and e 1700000065 give "65", a text format_duration accepts.
void cdr_row_times(int row, str& start, str& duration) {
    start = cdrt::rows.get(row, cdrt::s);
    str connect = cdrt::rows.get(row, cdrt::c);
    if (start.empty() || connect.empty()) return;
    int64_t c = connect.to_long(), e = cdrt::rows.get(row, cdrt::e).to_long();
    // A record whose end lies before its connect time (a clock step, a
    // damaged row) has lasted nothing, not most of 2^64 seconds.
    duration = str(long(e > c ? e - c : 0));
}
