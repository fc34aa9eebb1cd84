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

enum { m_ivr, m_ring, m_wait, m_talk, m_hold, m_idle, measure_count };

struct measure {
    int sum = 0, most = 0, count = 0;
    void add(int v, bool counted) {
        sum += v;
        if (v > most) most = v;
        if (counted) count++;
    }
};

struct agent_row {
    int calls = 0, idle_calls = 0, missed = 0, talk = 0, hold = 0, idle = 0;
};

struct call_line {
    int64_t start;
    str text;
};

int classify(const str& reason) {
    static const char* const codes[] = {"rw", "rr", "ra", "hw", "hr", "user", "admin", "max", "soap"};
    for (int i = 0; i < 9; i++)
        if (reason == codes[i]) return i;
    return 9;
}

str translate(const char* section, const char* key, const str& language) {
    return dict_translate.provided() ? dict_translate(str(section), str(key), language) : str();
}

str pair_label(const char* s1, const char* k1, const char* s2, const char* k2, const str& language) {
    return translate(s1, k1, language) + str(" ") + translate(s2, k2, language);
}

str category_key(const str& code) {
    return code.is_integer() ? format_text("%3d", {format_arg_int(code.to_int())}) : code;
}

}  // namespace

str acd_seconds_cell(int seconds) { return seconds == 0 ? str() : str(seconds); }

str acd_minute_of_day_text(int minutes, bool twelve_hour) {
    int hour = minutes / 60, minute = minutes % 60;
    if (!twelve_hour) return format_text("%02d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    // Minute 1440, the window's end, is midnight again.
    int shown = hour % 12 == 0 ? 12 : hour % 12;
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
    return with_year ? format_text("%02d.%02d.%04d", {format_arg_int(day), format_arg_int(month), format_arg_int(year)})
                     : format_text("%02d.%02d", {format_arg_int(day), format_arg_int(month)});
}

str report_time_of_day(bool twelve_hour, int hour, int minute) {
    if (!twelve_hour) return format_text("%2d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    if (hour == 0) return format_text("12:%02dA", {format_arg_int(minute)});
    if (hour < 12) return format_text("%d:%02dA", {format_arg_int(hour), format_arg_int(minute)});
    if (hour == 12) return format_text("12:%02dP", {format_arg_int(minute)});
    return format_text("%d:%02dP", {format_arg_int(hour - 12), format_arg_int(minute)});
}

str report_clock_text(const str& zone, const str& time_value) {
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
    return str("\"") + text.replace_all(str("\""), str("\"\"")) + str("\"");
}

void acd_queue_report(const std::vector<int>& queues, std::map<str, str>& v, int days, const str& format) {
    if (queues.empty()) return;
    int tenant = account_domain_id(queues.front());
    str country = domains::rows.get(tenant, domains::country_code);
    str time_format = setting_value_by_name(str("timeformat"));
    if (time_format.empty()) time_format = str(country == "1" ? "12" : "24");
    str date_format = setting_value_by_name(str("dateformat"));
    if (date_format.empty()) date_format = str(country == "1" ? "us" : (country == "61" || country == "44") ? "uk" : "row");
    bool twelve = time_format == "12";
    json_value categories = json_value::from_text(domains::rows.get(tenant, domains::wuc));
    str zone = timezone_of_domain(tenant);
    str language = domain_web_language(tenant);
    usec_time now = acd_now();
    int64_t last = int64_t(now.seconds()) - 1800;
    local_time_fields last_local = time_to_local_fields(last, zone);
    int year = last_local.year, month = last_local.month, day = last_local.day;
    usec_time midnight = usec_time::from_seconds(
        uint64_t(last - (last_local.hour * 3600 + last_local.minute * 60 + last_local.second)));
    v[str("date")] = report_date_text(date_format, month, day, year, true);
    str key = format_text("%04d%02d%02d", {format_arg_int(year), format_arg_int(month), format_arg_int(day)});
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant, format_text("Get ACD statistics for %s", {format_arg_str(key)}));
    std::map<int, agent_row> agents;
    for (int queue : queues)
        for (int agent : acd_all_agents(tenant, queue)) agents[agent];
    bool txt = format == "txt";
    int calls = 0, outcomes[10] = {}, abandon = 0, abandon_base = 0, available_sum = 0, available_count = 0;
    measure m[measure_count];
    std::map<str, std::pair<str, int>> used;   // ordering key -> code, calls
    std::vector<call_line> lines;
    // Eighteen cells a call: joined directly rather than through a format.
    static const str cell_open("<td>"), right_open("<td style=\"text-align:right\">"), cell_close("</td>");
    auto field = [&](const str& text, bool right, bool text_field) -> str {
        if (txt) return text_field ? csv_field(text) : text;
        str cell = right ? right_open : cell_open;
        if (!text.empty()) cell += xml_escape(text);
        cell += cell_close;
        return cell;
    };
    auto duration = [&](int seconds) { return txt ? acd_seconds_cell(seconds) : acd_duration_cell(seconds); };
    const str sep = txt ? str(",") : str();
    for (int d = 0; d < days; d++) {
        int_set rows;
        for (int queue : queues) {
            int_set some = cdri::rows.find_all(cdri::u, str(queue), cdri::ds, key);
            for (int r : some) rows.insert(r);
        }
        for (int row : rows) {
            const acd_record& r = acd_record_of(row);
            int main = cdr::rows.find(cdr::i, r.call_id);
            if (main > 0 && cdr::rows.get(main, cdr::n) == "true") continue;
            static const acd_main_cells no_main;
            const acd_main_cells& main_cells = main > 0 ? acd_main_cells_of(main) : no_main;
            const str& dt_text = r.talk_text;
            const str& dl_text = r.idle_text;
            int ivr = r.ivr, ring = r.ring, talk = r.talk, hold = r.hold, idle = r.idle;
            int64_t start = int64_t(r.start.seconds());
            local_time_fields local = time_to_local_fields(start, zone);
            calls++;
            int agent = r.agent;
            int queue = r.queue;
            str agent_name = agent ? account_name(agent) : str();
            str from = caller_display_text(r.from, tenant, str());
            str to = caller_display_text(r.to, tenant, agent_name);
            const str& code = main_cells.category;
            str label = code.empty() ? str() : categories.get_string(code);
            str missed;
            for (const str& id : str_split_list(r.missed, ' ')) {
                if (!missed.empty()) missed += " ";
                missed += account_name(id.to_int());
                auto found = agents.find(id.to_int());
                if (found != agents.end()) found->second.missed++;
            }
            if (!code.empty()) {
                auto& entry = used[category_key(code)];
                entry.first = code;
                entry.second++;
            }
            const str& ab = main_cells.abandoned;
            const str& av = main_cells.available;
            if (!ab.empty()) abandon_base++;
            if (ab == "true") abandon++;
            if (!av.empty()) {
                available_sum += av.to_int();
                available_count++;
            }
            bool answered = !dt_text.empty();
            str cells[18];
            cells[0] = field(from, false, true);
            cells[1] = field(to, false, true);
            cells[2] = field(report_date_text(date_format, local.month, local.day, local.year, false), false, true);
            cells[3] = field(report_time_of_day(twelve, local.hour, local.minute), false, true);
            cells[6] = field(duration(ivr), true, false);
            cells[7] = field(duration(ring), true, false);
            cells[12] = field(label, false, true);
            cells[14] = field(av, false, false);
            cells[15] = field(missed, false, true);
            cells[16] = field(account_display_name(queue), false, true);
            cells[17] = field(account_name(queue), false, true);
            str empty_cell = txt ? str() : str("<td></td>");
            if (answered) {
                m[m_ivr].add(ivr, true);
                m[m_ring].add(ring, true);
                m[m_wait].add(ivr + ring, true);
                m[m_talk].add(talk, true);
                m[m_hold].add(hold, true);
                m[m_idle].add(idle, !dl_text.empty());
                auto found = agents.find(agent);
                if (found != agents.end()) {
                    agent_row& a = found->second;
                    a.calls++;
                    a.talk += talk;
                    a.hold += hold;
                    a.idle += idle;
                    if (!dl_text.empty()) a.idle_calls++;
                }
                cells[4] = field(agent ? account_display_name(agent) : str(), false, true);
                cells[5] = field(agent_name, false, true);
                cells[8] = field(duration(ivr + ring), true, false);
                cells[9] = field(duration(talk), true, false);
                cells[10] = field(duration(hold), true, false);
                cells[11] = field(duration(idle), true, false);
                cells[13] = field(str(ab == "true" ? "true" : ""), false, false);
            } else {
                m[m_ivr].add(ivr, true);
                m[m_ring].add(ring, true);
                const str& reason = r.reason;
                int kind = classify(reason);
                outcomes[kind]++;
                if (kind == 9)
                    LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                                       format_text("Don't count redirect reason %s", {format_arg_str(reason)}));
                for (int i : {4, 5, 8, 9, 10, 11}) cells[i] = empty_cell;
                cells[13] = field(str(ab == "true" ? "true" : "false"), false, false);
            }
            str text = txt ? str() : str("<tr>");
            for (int i = 0; i < 18; i++) {
                if (i) text += sep;
                text += cells[i];
            }
            if (!txt) text += "</tr>";
            lines.push_back(call_line{start, text});
        }
        key = date_yyyymmdd_previous_day(key);
    }
    // The header.
    const str labels[18] = {translate("reg_callog", "3", language),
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
    str all = txt ? str() : str("<tr>");
    for (int i = 0; i < 18; i++) {
        if (txt) {
            if (i) all += ",";
            all += csv_field(labels[i]);
        } else {
            bool right = i >= 6 && i <= 11;
            all += format_text(right ? "<td style=\"text-align:right\"><b>%m</b></td>" : "<td><b>%m</b></td>",
                               {format_arg_str(labels[i])});
        }
    }
    if (!txt) all += "</tr>";
    // Equal seconds keep the order in which the calls were read.
    std::stable_sort(lines.begin(), lines.end(), [](const call_line& a, const call_line& b) { return a.start < b.start; });
    // Tens of megabytes for a busy week: made at its size once rather than
    // copied at each doubling.
    int64_t size = all.length();
    for (const call_line& l : lines) size += 2 + l.text.length();
    if (size < INT32_MAX) all.reserve(int(size));
    for (const call_line& l : lines) {
        all += "\r\n";
        all += l.text;
    }
    v[str("calls")] = all;
    v[str("num_talk")] = str(m[m_talk].count);
    static const char* const outcome_names[] = {"redirect_waiting",  "redirect_ringing", "redirect_anonymous",
                                                "hangup_waiting",    "hangup_ringing",   "user_interaction",
                                                "admin_interaction", "max_calls",        "reason_soap",
                                                "reason_other"};
    for (int i = 0; i < 10; i++) v[str(outcome_names[i])] = str(outcomes[i]);
    static const char* const measure_names[] = {"ivr", "ring", "wait", "talk", "hold", "idle"};
    for (int i = 0; i < measure_count; i++) {
        if (m[i].count == 0) continue;
        str name(measure_names[i]);
        v[str("total_") + name] = acd_duration_cell(m[i].sum);
        v[str("max_") + name] = acd_duration_cell(m[i].most);
        v[str("avg_") + name] = acd_duration_cell(m[i].sum / m[i].count);
    }
    v[str("total_calls")] = str(calls);
    v[str("total_completed")] =
        str(calls - outcomes[0] - outcomes[1] - outcomes[3] - outcomes[4] - outcomes[5] - outcomes[6] - outcomes[7]);
    v[str("abandon_count")] = str(abandon);
    v[str("abandon_base")] = str(abandon_base);
    if (available_count > 0) {
        money_amount hundredth = money_amount::parse(str("0.01"));
        v[str("avg_available")] = (hundredth * (available_sum * 100 / available_count)).to_text();
    }
    if (!used.empty()) {
        v[str("hascats")] = str("true");
        str rows;
        for (const auto& [order, entry] : used)
            rows += format_text("<tr><td>%m</td><td>%m</td><td>%d</td></tr>\n",
                                {format_arg_str(entry.first), format_arg_str(categories.get_string(entry.first)),
                                 format_arg_int(entry.second)});
        v[str("cats")] = rows;
    }
    std::map<str, str> by_name;
    usec_time window_end = midnight;
    window_end.add_seconds(86400);
    for (const auto& [agent, a] : agents) {
        if (!users::rows.exists(agent)) continue;
        acd_work_timeline t;
        t.begin = midnight;
        t.end = window_end;
        t.now = now;
        acd_agent_work_segments(agent, t);
        auto minute = [&](usec_time at) { return int(usec_time::diff_seconds(at, midnight) / 60); };
        str timeline;
        for (const auto& [s, e] : t.segments) {
            if (!timeline.empty()) timeline += " ";
            timeline += acd_minute_of_day_text(minute(s), twelve) + str("-") + acd_minute_of_day_text(minute(e), twelve);
        }
        if (!t.since.is_zero()) {
            if (!timeline.empty()) timeline += " ";
            timeline += acd_minute_of_day_text(minute(t.since), twelve);
        }
        str name = account_name(agent);
        str cells = format_text("<td>%s</td><td>%s</td><td>%s</td>",
                                {format_arg_str(html_escape_text(name)),
                                 format_arg_str(html_escape_text(account_display_name(agent))),
                                 format_arg_str(html_escape_text(timeline))});
        int values[8] = {a.calls, a.missed, a.talk, a.hold, a.idle, a.calls ? a.talk / a.calls : 0,
                         a.calls ? a.hold / a.calls : 0, a.idle_calls ? a.idle / a.idle_calls : 0};
        for (int i = 0; i < 8; i++)
            cells += format_text("<td style=\"text-align:right\">%s</td>",
                                 {format_arg_str(i < 2 ? str(values[i]) : acd_duration_cell(values[i]))});
        by_name[name] = format_text("<tr>%s%s</tr>\r\n", {format_arg_str(str()), format_arg_str(cells)});
    }
    str agent_rows;
    for (const auto& [name, row] : by_name) agent_rows += row;
    v[str("agents")] = agent_rows;
}
