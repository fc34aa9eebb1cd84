/*
 * Adds up the recorded calls of a set of queues over one or more days and writes the result as
 * named texts into the caller's map. Formats, zone and midnight are fixed once in a context, then
 * the rows of each day are read into one shared totals object, which the last steps sort, average
 * and render. The queues' agents must be entered in the totals before the first call is read,
 * because the counting steps only update agents they find there. One set of cells serves both the
 * comma-separated and the HTML form.
 */
#include "features/queues/queue_reports.h"
#include "calls/money_amount.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_lists.h"
#include "features/queues/queue_records.h"
#include "features/queues/queue_statistics.h"
#include "sip/address_texts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/html_text.h"
#include "util/json.h"
#include "util/text.h"
#include "util/timezone.h"
#include <algorithm>
#include <cstdint>

namespace {

// Index into report_totals::m; the order must match measure_names in write_totals, which turns the
// index into the end of the variable's name.
enum { m_ivr, m_ring, m_wait, m_talk, m_hold, m_idle, measure_count };

struct measure {
    int sum = 0, most = 0, count = 0;
    // The value enters the sum and the maximum even when counted is false. The count is only the
    // divisor of the average, so idle values without a stored idle text do not lower the idle
    // average.
    void add(int v, bool counted) {
        sum += v;
        if (v > most) most = v;
        if (counted) count++;
    }
};

// Durations are sums in seconds. idle_calls is kept apart from calls because it divides the idle
// sum, and not every answered call has an idle time.
struct agent_row {
    int calls = 0, idle_calls = 0, missed = 0, talk = 0, hold = 0, idle = 0;
};

// The start in seconds is only the sort key; the text is a finished line without its line break.
struct call_line {
    int64_t start;
    str text;
};

// The index returned is the slot in report_totals::outcomes and in outcome_names, and write_totals
// subtracts some slots by number, so a new code has to be added in all three places. Any other
// reason, an empty one included, gives 9.
int classify(const str& reason) {
    static const char* const codes[] = {"rw", "rr", "ra", "hw", "hr", "user", "admin", "max", "soap"};
    for (int i = 0; i < 9; i++)
        if (reason == codes[i]) return i;
    return 9;
}

// Without a translation hook each label is empty, and the header keeps its columns with no text in
// them.
str translate(const char* section, const char* key, const str& language) {
    return dict_translate.provided() ? dict_translate(str(section), str(key), language) : str();
}

str pair_label(const char* s1, const char* k1, const char* s2, const char* k2, const str& language) {
    return translate(s1, k1, language) + str(" ") + translate(s2, k2, language);
}

// Pads numbers to three places so that the map's text order is also the numeric order: 2 becomes "
// 2" and sorts before " 10", where the bare texts would sort the other way. Codes that are not
// numbers are their own key.
str category_key(const str& code) {
    return code.is_integer() ? format_text("%3d", {format_arg_int(code.to_int())}) : code;
}

}  // namespace

str acd_seconds_cell(int seconds) { return seconds == 0 ? str() : str(seconds); }

str acd_minute_of_day_text(int minutes, bool twelve_hour) {
    // Counts from midnight, so 810 is hour 13 and minute 30: "13:30", or " 1:30P" in the 12-hour
    // form. Minute 1440 is written "24:00" in the 24-hour form.
    int hour = minutes / 60, minute = minutes % 60;
    if (!twelve_hour) return format_text("%02d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    // Minute 1440, the window's end, is midnight again.
    int shown = hour % 12 == 0 ? 12 : hour % 12;
    // The upper bound keeps minute 1440 out of the afternoon: its hour 24 shows as 12 and must
    // read "12:00A", not "12:00P".
    bool pm = minutes >= 720 && minutes < 1440;
    return format_text(pm ? "%2d:%02dP" : "%2d:%02dA", {format_arg_int(shown), format_arg_int(minute)});
}

str report_date_text(const str& date_format, int month, int day, int year, bool with_year) {
    if (date_format == "us")
        return with_year ? format_text("%02d/%02d/%04d", {format_arg_int(month), format_arg_int(day), format_arg_int(year)})
                         : format_text("%02d/%02d", {format_arg_int(month), format_arg_int(day)});
    if (date_format == "uk")
        return with_year ? format_text("%02d/%02d/%04d", {format_arg_int(day), format_arg_int(month), format_arg_int(year)})
                         : format_text("%02d/%02d", {format_arg_int(day), format_arg_int(month)});
    // Any format other than "us" and "uk" ends here, also the "row" that begin_report sets by
    // default. The 5th of March 2024 is "05.03.2024" here, "03/05/2024" for "us" and "05/03/2024"
    // for "uk".
    return with_year ? format_text("%02d.%02d.%04d", {format_arg_int(day), format_arg_int(month), format_arg_int(year)})
                     : format_text("%02d.%02d", {format_arg_int(day), format_arg_int(month)});
}

str report_time_of_day(bool twelve_hour, int hour, int minute) {
    if (!twelve_hour) return format_text("%2d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    // Hours 0 and 12 need their own cases, since both are shown as 12 and differ only in the
    // letter.
    if (hour == 0) return format_text("12:%02dA", {format_arg_int(minute)});
    if (hour < 12) return format_text("%d:%02dA", {format_arg_int(hour), format_arg_int(minute)});
    if (hour == 12) return format_text("12:%02dP", {format_arg_int(minute)});
    return format_text("%d:%02dP", {format_arg_int(hour - 12), format_arg_int(minute)});
}

str report_clock_text(const str& zone, const str& time_value) {
    // The stored value is cut to whole seconds before it is turned into local time.
    local_time_fields f = time_to_local_fields(int64_t(usec_time::from_seconds_text(time_value).seconds()), zone);
    return format_text("%d:%02d", {format_arg_int(f.hour), format_arg_int(f.minute)});
}

str csv_field(const str& text) {
    bool quote = false;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
    }
    if (!quote) return text;
    // Inner quotes are doubled before the outer ones are put round, so a"b becomes "a""b". Text
    // with none of the four characters is returned as it is, spaces included.
    return str("\"") + text.replace_all(str("\""), str("\"\"")) + str("\"");
}

namespace {

// How the queues' tenant writes dates and times, where the report's day
// begins and in which form the report is made.
struct report_context {
    int tenant = 0;
    str date_format;
    bool twelve = false;
    json_value categories;
    str zone;
    str language;
    // Taken once, so that the choice of the day and the timelines of all agents refer to the same
    // moment.
    usec_time now;
    // The moment at which the first day read begins in the tenant's zone; the agents' timelines
    // count their minutes from here.
    usec_time midnight;
    // The first day read, "yyyymmdd".
    str first_day;
    bool txt = false;
};

// What the calls read add up to.
struct report_totals {
    // Holds the agents entered before reading starts; the counting steps look an agent up and
    // never add one.
    std::map<int, agent_row> agents;
    int calls = 0;
    // Indexed by what classify returns, and counted only for calls nobody answered.
    int outcomes[10] = {};
    int abandon = 0;
    // Calls whose main record has any value in the abandoned cell; abandon counts those among them
    // where it is "true".
    int abandon_base = 0;
    int available_sum = 0;
    int available_count = 0;
    measure m[measure_count];
    // ordering key -> code, calls
    std::map<str, std::pair<str, int>> used;
    std::vector<call_line> lines;
};

// One cell of a call line: a CSV field for the text form, else a table cell.
struct cell_writer {
    bool txt;
    // Each form ignores one of the flags: right matters only in HTML, text_field only in the text
    // form, where it asks for CSV quoting. Numbers pass false, as they hold nothing to quote.
    str field(const str& text, bool right, bool text_field) const {
        // Eighteen cells a call: joined directly rather than through a format.
        static const str cell_open("<td>"), right_open("<td style=\"text-align:right\">"), cell_close("</td>");
        if (txt) return text_field ? csv_field(text) : text;
        str cell = right ? right_open : cell_open;
        if (!text.empty()) cell += xml_escape(text);
        cell += cell_close;
        return cell;
    }
    // The text form gets plain seconds, with nothing for zero, so that a spreadsheet can calculate
    // with them.
    str duration(int seconds) const { return txt ? acd_seconds_cell(seconds) : acd_duration_cell(seconds); }
};

// Reads the tenant's formats and the report's day (the day half an hour
// ago, in the tenant's zone); sets the report's "date" and logs the day.
report_context begin_report(int tenant, std::map<str, str>& v, const str& format) {
    report_context c;
    c.tenant = tenant;
    str country = domains::rows.get(tenant, domains::country_code);
    // The setting wins; only when it is empty does the tenant's country decide, with the 12-hour
    // clock for "1" and the 24-hour clock for others.
    str time_format = setting_value_by_name(str("timeformat"));
    if (time_format.empty()) time_format = str(country == "1" ? "12" : "24");
    c.date_format = setting_value_by_name(str("dateformat"));
    if (c.date_format.empty())
        c.date_format = str(country == "1" ? "us" : (country == "61" || country == "44") ? "uk" : "row");
    c.twelve = time_format == "12";
    c.categories = json_value::from_text(domains::rows.get(tenant, domains::wuc));
    c.zone = timezone_of_domain(tenant);
    c.language = domain_web_language(tenant);
    c.now = acd_now();
    // A report made shortly after midnight thus still covers the day that has just ended: at 00:10
    // local time, 1800 seconds back is 23:40 of the day before.
    int64_t last = int64_t(c.now.seconds()) - 1800;
    local_time_fields last_local = time_to_local_fields(last, c.zone);
    int year = last_local.year, month = last_local.month, day = last_local.day;
    // Takes the local time of day off the same moment. For 23:40:05 that is 82800 + 2400 + 5 =
    // 85205 seconds.
    c.midnight = usec_time::from_seconds(
        uint64_t(last - (last_local.hour * 3600 + last_local.minute * 60 + last_local.second)));
    v[str("date")] = report_date_text(c.date_format, month, day, year, true);
    c.first_day = format_text("%04d%02d%02d", {format_arg_int(year), format_arg_int(month), format_arg_int(day)});
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant, format_text("Get ACD statistics for %s", {format_arg_str(c.first_day)}));
    c.txt = format == "txt";
    return c;
}

// Counts what one call adds to the sums (missed agents, categories, abandon
// and availability figures); returns the names of the agents it missed.
str count_call(const acd_record& r, const acd_main_cells& main_cells, report_totals& t) {
    str missed;
    // The cell is a list of account ids with spaces between them. An agent who is not in the
    // totals still appears by name in the call's line but gets no count.
    for (const str& id : str_split_list(r.missed, ' ')) {
        if (!missed.empty()) missed += " ";
        missed += account_name(id.to_int());
        auto found = t.agents.find(id.to_int());
        if (found != t.agents.end()) found->second.missed++;
    }
    const str& code = main_cells.category;
    if (!code.empty()) {
        // The code is kept beside the padded key, because the category table shows it as stored
        // and looks its label up by it.
        auto& entry = t.used[category_key(code)];
        entry.first = code;
        entry.second++;
    }
    const str& ab = main_cells.abandoned;
    const str& av = main_cells.available;
    // An empty cell means the figure is unknown for this call, so it stays out of the base as well
    // as the count. The availability figures below follow the same rule.
    if (!ab.empty()) t.abandon_base++;
    if (ab == "true") t.abandon++;
    if (!av.empty()) {
        t.available_sum += av.to_int();
        t.available_count++;
    }
    return missed;
}

// The cells of a call's line, in the report's column order (the header's too).
enum report_cell { rc_from, rc_to, rc_date, rc_time, rc_agent, rc_agent_name, rc_ivr, rc_ring, rc_wait, rc_talk,
                   rc_hold, rc_idle, rc_category, rc_abandoned, rc_available, rc_missed, rc_queue, rc_queue_name,
                   rc_count };

// The cells an answered call adds (agent, waiting, talk, hold and idle
// times) and its sums in the measures and its agent's row.
void answered_call_cells(const report_context& c, const acd_record& r, const acd_main_cells& main_cells,
                         const str& agent_name, report_totals& t, str (&cells)[rc_count]) {
    const cell_writer w{c.txt};
    int ivr = r.ivr, ring = r.ring, talk = r.talk, hold = r.hold, idle = r.idle;
    t.m[m_ivr].add(ivr, true);
    t.m[m_ring].add(ring, true);
    // Waiting is the time in the announcements plus the ringing; it is summed only for answered
    // calls.
    t.m[m_wait].add(ivr + ring, true);
    t.m[m_talk].add(talk, true);
    t.m[m_hold].add(hold, true);
    // An empty idle text means that no idle time was recorded, so the call must not count in the
    // average.
    t.m[m_idle].add(idle, !r.idle_text.empty());
    auto found = t.agents.find(r.agent);
    if (found != t.agents.end()) {
        agent_row& a = found->second;
        a.calls++;
        a.talk += talk;
        a.hold += hold;
        a.idle += idle;
        if (!r.idle_text.empty()) a.idle_calls++;
    }
    cells[rc_agent] = w.field(r.agent ? account_display_name(r.agent) : str(), false, true);
    cells[rc_agent_name] = w.field(agent_name, false, true);
    cells[rc_wait] = w.field(w.duration(ivr + ring), true, false);
    cells[rc_talk] = w.field(w.duration(talk), true, false);
    cells[rc_hold] = w.field(w.duration(hold), true, false);
    cells[rc_idle] = w.field(w.duration(idle), true, false);
    // Blank unless the flag is "true"; a call nobody answered shows "false" instead of a blank.
    cells[rc_abandoned] = w.field(str(main_cells.abandoned == "true" ? "true" : ""), false, false);
}

// The cells a call nobody answered adds (empty agent and times) and its
// outcome, counted by the reason it ended.
void unanswered_call_cells(const report_context& c, const acd_record& r, const acd_main_cells& main_cells,
                           report_totals& t, str (&cells)[rc_count]) {
    const cell_writer w{c.txt};
    // Announcement and ringing times are summed here as well, so their averages cover all calls
    // read, while those for waiting, talk and hold cover the answered ones.
    t.m[m_ivr].add(r.ivr, true);
    t.m[m_ring].add(r.ring, true);
    const str& reason = r.reason;
    int kind = classify(reason);
    t.outcomes[kind]++;
    if (kind == 9)
        LOG_AT_WITH_DOMAIN(log_app, 7, c.tenant,
                           format_text("Don't count redirect reason %s", {format_arg_str(reason)}));
    str empty_cell = c.txt ? str() : str("<td></td>");
    // Together with the abandoned cell, these are the cells read_call leaves to its two helpers.
    // Each helper has to fill all of them, or the line would lack a table cell.
    for (report_cell i : {rc_agent, rc_agent_name, rc_wait, rc_talk, rc_hold, rc_idle}) cells[i] = empty_cell;
    cells[rc_abandoned] = w.field(str(main_cells.abandoned == "true" ? "true" : "false"), false, false);
}

// Reads one call of the day into the sums and a line of the report; a call
// whose main record is hidden is left out.
void read_call(const report_context& c, int row, report_totals& t) {
    // The reference is valid only until the next acd_record_of, so no other record may be fetched
    // before this line is finished. The same holds for the main cells.
    const acd_record& r = acd_record_of(row);
    int main = cdr::rows.find(cdr::i, r.call_id);
    // Leaves before anything is counted, so a hidden call appears neither in the lines nor in any
    // total.
    if (main > 0 && cdr::rows.get(main, cdr::n) == "true") return;
    static const acd_main_cells no_main;
    // A call without a main record is still listed and counted; the shared empty cells make it add
    // nothing to the categories, abandon and availability figures.
    const acd_main_cells& main_cells = main > 0 ? acd_main_cells_of(main) : no_main;
    const cell_writer w{c.txt};
    int64_t start = int64_t(r.start.seconds());
    local_time_fields local = time_to_local_fields(start, c.zone);
    t.calls++;
    str agent_name = r.agent ? account_name(r.agent) : str();
    str from = caller_display_text(r.from, c.tenant, str());
    str to = caller_display_text(r.to, c.tenant, agent_name);
    const str& code = main_cells.category;
    str label = code.empty() ? str() : c.categories.get_string(code);
    // Runs for answered and unanswered calls alike; the names it returns fill the missed cell
    // below.
    str missed = count_call(r, main_cells, t);
    str cells[rc_count];
    cells[rc_from] = w.field(from, false, true);
    cells[rc_to] = w.field(to, false, true);
    cells[rc_date] = w.field(report_date_text(c.date_format, local.month, local.day, local.year, false), false, true);
    cells[rc_time] = w.field(report_time_of_day(c.twelve, local.hour, local.minute), false, true);
    cells[rc_ivr] = w.field(w.duration(r.ivr), true, false);
    cells[rc_ring] = w.field(w.duration(r.ring), true, false);
    cells[rc_category] = w.field(label, false, true);
    cells[rc_available] = w.field(main_cells.available, false, false);
    cells[rc_missed] = w.field(missed, false, true);
    cells[rc_queue] = w.field(account_display_name(r.queue), false, true);
    cells[rc_queue_name] = w.field(account_name(r.queue), false, true);
    // A stored talk text, even one of zero length in time, is what marks a call as answered; the
    // number alone could not tell zero seconds from no answer.
    if (!r.talk_text.empty())
        answered_call_cells(c, r, main_cells, agent_name, t, cells);
    else
        unanswered_call_cells(c, r, main_cells, t, cells);
    const str sep = c.txt ? str(",") : str();
    str text = c.txt ? str() : str("<tr>");
    for (int i = 0; i < rc_count; i++) {
        if (i) text += sep;
        text += cells[i];
    }
    if (!c.txt) text += "</tr>";
    t.lines.push_back(call_line{start, text});
}

// Reads the calls of the queues on one day ("yyyymmdd"), each once.
void read_day(const report_context& c, const std::vector<int>& queues, const str& day, report_totals& t) {
    // Collecting the rows in a set first keeps a row single when the same queue is given twice.
    int_set rows;
    for (int queue : queues) {
        int_set some = cdri::rows.find_all(cdri::u, str(queue), cdri::ds, day);
        for (int r : some) rows.insert(r);
    }
    for (int row : rows) read_call(c, row, t);
}

// The header line of the calls, in the tenant's language.
str calls_header(const report_context& c) {
    const str& language = c.language;
    // The labels follow the order of report_cell; a column added or moved there must be added or
    // moved here too.
    const str labels[rc_count] = {translate("reg_callog", "3", language),
                                  translate("reg_callog", "4", language),
                                  translate("dom_recordings", "searchdate", language),
                                  translate("reg_callog", "2", language),
                                  pair_label("usr_acd", "agent", "usr_adrbook", "sname", language),
                                  pair_label("usr_acd", "agent", "usr_adrbook", "number", language),
                                  translate("dom_acd4", "durivr", language),
                                  translate("dom_acd4", "durring", language),
                                  translate("dom_acd4", "durwait", language),
                                  translate("dom_acd4", "durtalk", language),
                                  translate("dom_acd4", "durhold", language),
                                  translate("dom_acd3", "idle", language),
                                  translate("dom_adrbook", "category", language),
                                  translate("pbxaui", "abandon", language),
                                  translate("email_queue", "loggedin", language),
                                  translate("dom_acd3", "missedcalls", language),
                                  pair_label("usr_acd", "queue", "usr_adrbook", "sname", language),
                                  pair_label("usr_acd", "queue", "usr_adrbook", "number", language)};
    str all = c.txt ? str() : str("<tr>");
    for (int i = 0; i < rc_count; i++) {
        if (c.txt) {
            if (i) all += ",";
            all += csv_field(labels[i]);
        } else {
            // Columns 6 to 11 are rc_ivr to rc_idle, the durations, which are aligned right in the
            // call lines as well.
            bool right = i >= 6 && i <= 11;
            all += format_text(right ? "<td style=\"text-align:right\"><b>%m</b></td>" : "<td><b>%m</b></td>",
                               {format_arg_str(labels[i])});
        }
    }
    if (!c.txt) all += "</tr>";
    return all;
}

// The report's "calls": the header and the call lines by their start.
str calls_text(const report_context& c, std::vector<call_line>& lines) {
    str all = calls_header(c);
    // Equal seconds keep the order in which the calls were read.
    std::stable_sort(lines.begin(), lines.end(), [](const call_line& a, const call_line& b) { return a.start < b.start; });
    // Tens of megabytes for a busy week: made at its size once rather than
    // copied at each doubling.
    int64_t size = all.length();
    // The 2 is for the line break put before each line. The sum is 64 bits wide so that it cannot
    // overflow before the check below, which skips the reservation when the size does not fit an
    // int.
    for (const call_line& l : lines) size += 2 + l.text.length();
    if (size < INT32_MAX) all.reserve(int(size));
    for (const call_line& l : lines) {
        all += "\r\n";
        all += l.text;
    }
    return all;
}

// The report's counts, outcomes, measures, abandon and availability figures
// and the table of the categories used.
void write_totals(const report_context& c, const report_totals& t, std::map<str, str>& v) {
    v[str("num_talk")] = str(t.m[m_talk].count);
    static const char* const outcome_names[] = {"redirect_waiting",  "redirect_ringing", "redirect_anonymous",
                                                "hangup_waiting",    "hangup_ringing",   "user_interaction",
                                                "admin_interaction", "max_calls",        "reason_soap",
                                                "reason_other"};
    for (int i = 0; i < 10; i++) v[str(outcome_names[i])] = str(t.outcomes[i]);
    static const char* const measure_names[] = {"ivr", "ring", "wait", "talk", "hold", "idle"};
    for (int i = 0; i < measure_count; i++) {
        // A measure nobody counted in sets none of its three variables, which also avoids dividing
        // by zero. The average is cut to whole seconds: 100 seconds over 3 calls give 33.
        if (t.m[i].count == 0) continue;
        str name(measure_names[i]);
        v[str("total_") + name] = acd_duration_cell(t.m[i].sum);
        v[str("max_") + name] = acd_duration_cell(t.m[i].most);
        v[str("avg_") + name] = acd_duration_cell(t.m[i].sum / t.m[i].count);
    }
    const int* outcomes = t.outcomes;
    v[str("total_calls")] = str(t.calls);
    // Slots 2, 8 and 9 ("ra", "soap" and other reasons) are not subtracted, so those calls count
    // as completed. Of 10 calls with two "hw" and one "ra", 8 are completed.
    v[str("total_completed")] = str(t.calls - outcomes[0] - outcomes[1] - outcomes[3] - outcomes[4] - outcomes[5] -
                                    outcomes[6] - outcomes[7]);
    v[str("abandon_count")] = str(t.abandon);
    v[str("abandon_base")] = str(t.abandon_base);
    if (t.available_count > 0) {
        money_amount hundredth = money_amount::parse(str("0.01"));
        // Works in whole hundredths to avoid floating point: a sum of 7 over 3 calls is 700 / 3 =
        // 233 hundredths, that is 2.33. Further digits are cut off, not rounded.
        v[str("avg_available")] = (hundredth * (t.available_sum * 100 / t.available_count)).to_text();
    }
    if (!t.used.empty()) {
        // Set only when a category was used, so its absence tells the template to leave the table
        // out.
        v[str("hascats")] = str("true");
        str rows;
        for (const auto& [order, entry] : t.used)
            rows += format_text("<tr><td>%m</td><td>%m</td><td>%d</td></tr>\n",
                                {format_arg_str(entry.first), format_arg_str(c.categories.get_string(entry.first)),
                                 format_arg_int(entry.second)});
        v[str("cats")] = rows;
    }
}

// One agent's row: names, the report day's work timeline and the agent's
// call figures.
str agent_row_text(const report_context& c, int agent, const agent_row& a) {
    usec_time window_end = c.midnight;
    window_end.add_seconds(86400);
    acd_work_timeline t;
    t.begin = c.midnight;
    t.end = window_end;
    t.now = c.now;
    acd_agent_work_segments(agent, t);
    // A segment that ends with the window gives minute 1440, which the time text handles as
    // midnight.
    auto minute = [&](usec_time at) { return int(usec_time::diff_seconds(at, c.midnight) / 60); };
    str timeline;
    for (const auto& [s, e] : t.segments) {
        if (!timeline.empty()) timeline += " ";
        timeline += acd_minute_of_day_text(minute(s), c.twelve) + str("-") + acd_minute_of_day_text(minute(e), c.twelve);
    }
    // A start without an end is added as a single time after the closed segments, as in
    // "08:00-12:00 13:05".
    if (!t.since.is_zero()) {
        if (!timeline.empty()) timeline += " ";
        timeline += acd_minute_of_day_text(minute(t.since), c.twelve);
    }
    str name = account_name(agent);
    str cells = format_text("<td>%s</td><td>%s</td><td>%s</td>",
                            {format_arg_str(html_escape_text(name)),
                             format_arg_str(html_escape_text(account_display_name(agent))),
                             format_arg_str(html_escape_text(timeline))});
    // Averages are whole seconds, and 0 for an agent without calls. Idle time is divided by the
    // calls that had one, not by all calls.
    int values[8] = {a.calls, a.missed, a.talk, a.hold, a.idle, a.calls ? a.talk / a.calls : 0,
                     a.calls ? a.hold / a.calls : 0, a.idle_calls ? a.idle / a.idle_calls : 0};
    // The first two values are counts and print as plain numbers; the other six are seconds.
    for (int i = 0; i < 8; i++)
        cells += format_text("<td style=\"text-align:right\">%s</td>",
                             {format_arg_str(i < 2 ? str(values[i]) : acd_duration_cell(values[i]))});
    return format_text("<tr>%s%s</tr>\r\n", {format_arg_str(str()), format_arg_str(cells)});
}

// The report's "agents": a row for each agent that still exists, by name.
str agent_rows_text(const report_context& c, const std::map<int, agent_row>& agents) {
    // Keyed by name only to get the rows in name order; the map passed in is ordered by account
    // id.
    std::map<str, str> by_name;
    for (const auto& [agent, a] : agents) {
        if (!users::rows.exists(agent)) continue;
        by_name[account_name(agent)] = agent_row_text(c, agent, a);
    }
    str agent_rows;
    for (const auto& [name, row] : by_name) agent_rows += row;
    return agent_rows;
}

}  // namespace

void acd_queue_report(const std::vector<int>& queues, std::map<str, str>& v, int days, const str& format) {
    // Without a queue there is no tenant to take formats from, and the map is left untouched.
    if (queues.empty()) return;
    // The first queue decides the tenant, and with it the zone, language and formats for all the
    // queues.
    report_context c = begin_report(account_domain_id(queues.front()), v, format);
    report_totals t;
    // The bare look-up creates a row of zeros, so an agent without a single call still gets a line
    // in the report.
    for (int queue : queues)
        for (int agent : acd_all_agents(c.tenant, queue)) t.agents[agent];
    str day = c.first_day;
    // Goes backwards from the first day: with 3 days and "20240301" it reads that day, "20240229"
    // and "20240228". The lines therefore arrive newest day first, and calls_text has to sort
    // them.
    for (int d = 0; d < days; d++) {
        read_day(c, queues, day, t);
        day = date_yyyymmdd_previous_day(day);
    }
    v[str("calls")] = calls_text(c, t.lines);
    write_totals(c, t, v);
    // The call figures cover all the days read, but the timeline only the first day read, the one
    // that begins at the context's midnight.
    v[str("agents")] = agent_rows_text(c, t.agents);
}
