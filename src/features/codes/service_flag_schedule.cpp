#include "features/codes/service_flag_schedule.h"
#include "config/accounts.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>
#include <vector>

namespace {

// The last match line logged per flag name, so that a range that keeps
// matching is logged once.
std::map<str, str> match_memory;

std::vector<str> words_of(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

// Reads the leading digits.
int leading_number(const str& text) {
    long v = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9' && v < 100000000; i++)
        v = v * 10 + (text.at(i) - '0');
    return int(v);
}

struct local_time {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};

local_time parse_time_text(const str& text) {
    std::vector<str> f = words_of(text);
    while (f.size() < 5) f.push_back(str());
    local_time t;
    t.year = leading_number(f[0]);
    t.month = leading_number(f[1]);
    t.day = leading_number(f[2]);
    std::vector<str> hms = str_split(f[3], ':', -1);
    while (hms.size() < 3) hms.push_back(str());
    t.hour = leading_number(hms[0]);
    t.minute = leading_number(hms[1]);
    t.second = leading_number(hms[2]);
    t.weekday = leading_number(f[4]);
    return t;
}

int64_t time_key(int64_t year, int64_t month, int64_t day, int64_t seconds) {
    return ((year * 12 + month - 1) * 60 + day - 1) * 86400 + seconds;
}

int srvflag_row(int account) {
    if (!(users::rows.get(account, users::type) == "srvflags")) return 0;
    return users::rows.get(account, users::id).to_int();
}

str flag_cell(int account, column field) {
    int row = srvflag_row(account);
    return row ? srvflags::rows.get(row, field) : str();
}

bool day_mark_is_today(const std::vector<str>& mark, const local_time& t) {
    return mark.size() > 3 && leading_number(mark[0]) == t.year && !mark[0].empty() &&
           leading_number(mark[1]) == t.month && leading_number(mark[2]) == t.day;
}

// Date parsing: false when month or day is missing.
bool parse_date(const str& text, int current_year, int64_t& year, int64_t& month, int64_t& day, str& time) {
    str m, d, y;
    holiday_date_parse(text, m, d, y, time);
    if (m.empty() || d.empty()) return false;
    month = leading_number(m);
    day = leading_number(d);
    year = y.empty() ? current_year : leading_number(y);
    return true;
}

}  // namespace

column service_flag_weekday_column(int weekday) {
    static const column days[] = {srvflags::sun, srvflags::mon, srvflags::tue, srvflags::wed,
                                  srvflags::thu, srvflags::fri, srvflags::sat};
    return weekday >= 1 && weekday <= 7 ? days[weekday - 1] : column{"", 0, -1};
}

int time_of_day_seconds(const str& text) {
    std::vector<str> parts = str_split(text, ':', -1);
    str lower = text.to_lower();
    int n = lower.length();
    int hours = parts.empty() ? 0 : leading_number(parts[0]);
    bool am = (n >= 2 && lower.substr(n - 2) == "am") || (n >= 1 && lower.at(n - 1) == 'a');
    bool pm = !am && ((n >= 2 && lower.substr(n - 2) == "pm") || (n >= 1 && lower.at(n - 1) == 'p'));
    if (am) hours %= 12;
    else if (pm) hours = hours % 12 + 12;
    int seconds = hours * 3600;
    if (parts.size() > 1) seconds += leading_number(parts[1]) * 60;
    if (parts.size() > 2) seconds += leading_number(parts[2]);
    return seconds;
}

void holiday_date_parse(const str& text, str& month, str& day, str& year, str& time) {
    month = day = year = time = str();
    std::vector<str> semi = str_split(text, ';', -1);
    str date = semi.empty() ? str() : semi[0];
    if (semi.size() > 1) time = semi[1];
    std::vector<str> slash = str_split(date, '/', -1);
    if (slash.size() >= 2) {
        month = slash[0];
        day = slash[1];
        if (slash.size() > 2) year = slash[2];
        return;
    }
    std::vector<str> dot = str_split(date, '.', -1);
    if (dot.size() >= 2) {
        day = dot[0];
        month = dot[1];
        if (dot.size() > 2) year = dot[2];
        return;
    }
    bool digits = !date.empty() && date.is_digits();
    long value = digits ? long(date.to_long()) : 0;
    if (digits && date.length() == 8 && value > 20000000 && value <= 29999999) {
        year = date.substr(0, 4);
        month = date.substr(4, 2);
        day = date.substr(6, 2);
        return;
    }
    if (digits && date.length() == 4 && value > 100 && value < 1232) {
        month = date.substr(0, 2);
        day = date.substr(2, 2);
        return;
    }
    LOG_AT(log_app, 8, 0, format_text("Can not convert date %s", {format_arg_str(text)}));
}

bool service_flag_is_holiday(int account, const str& time_text, const str& list, const str& day_mark) {
    local_time t = parse_time_text(time_text);
    int64_t now = time_key(t.year, t.month, t.day, t.hour * 3600 + t.minute * 60 + t.second);
    std::vector<str> mark = words_of(day_mark);
    if (mark.size() > 3 && day_mark_is_today(mark, t)) {
        if (mark[3] == "true") return true;
        if (mark[3] == "false") return false;
    }
    for (const str& entry : words_of(list)) {
        std::vector<str> pieces = str_split(entry, '-', -1);
        bool malformed = false;
        if (pieces.size() >= 2 && !pieces[0].empty() && !pieces[1].empty()) {
            int64_t sy, sm, sd, ey, em, ed;
            str st, et;
            if (!parse_date(pieces[0], t.year, sy, sm, sd, st)) {
                malformed = true;
            } else {
                if (!parse_date(pieces[1], t.year, ey, em, ed, et)) {
                    ey = sy;
                    em = sm;
                    ed = sd;
                    et = pieces[1];
                }
                if (st.empty()) st = str("0:00");
                if (et.empty()) et = str("24:00");
                if (time_key(sy, sm, sd, time_of_day_seconds(st)) <= now &&
                    now < time_key(ey, em, ed, time_of_day_seconds(et)))
                    return true;
            }
        } else if (!pieces.empty() && !pieces[0].empty()) {
            int64_t y, m, d;
            str tm;
            if (!parse_date(pieces[0], t.year, y, m, d, tm)) {
                malformed = true;
            } else {
                if (tm.empty()) tm = str("0:00");
                if (time_key(y, m, d, time_of_day_seconds(tm)) <= now && now < time_key(y, m, d, 86400)) return true;
            }
        }
        if (malformed) {
            int tenant = account_domain_id(account);
            LOG_AT_WITH_DOMAIN(log_app, 3, tenant,
                               format_text("Malformed holiday pattern for %s",
                                           {format_arg_str(account_name(account) + "@" + domain_name(tenant))}));
        }
    }
    return false;
}

bool service_flag_schedule_match(int account, const str& time_text, const str& schedule, const str& day_mark) {
    local_time t = parse_time_text(time_text);
    int seconds = t.hour * 3600 + t.minute * 60 + t.second;
    str name = account_name(account);
    int tenant = account_domain_id(account);
    std::vector<str> mark = words_of(day_mark);
    std::vector<str> ranges;
    if (day_mark_is_today(mark, t)) {
        if (mark[3] == "true" || mark[3] == "false") {
            bool holiday = mark[3] == "true";
            LOG_AT(log_app, 9, 0,
                   format_text(holiday ? "Service flag %s: Day marked as holiday" : "Service flag %s: Day marked as no holiday",
                               {format_arg_str(name)}));
            return holiday;
        }
        ranges.assign(mark.begin() + 3, mark.end());
    } else {
        ranges = words_of(schedule);
    }
    bool wanted = log_enabled(log_app, 9) || (tenant > 0 && log_enabled_for_domain(log_app, 9, tenant));
    for (const str& range : ranges) {
        std::vector<str> pieces;
        for (const str& p : str_split(range, '-', -1))
            if (!p.empty() || pieces.empty()) pieces.push_back(p);
        // A run of hyphens counts as one; a leading hyphen leaves the start empty.
        str start = pieces.empty() ? str() : pieces[0];
        str end = pieces.size() > 1 ? pieces[1] : str();
        if (start.empty() && end.empty()) continue;
        int from = start.empty() ? 0 : time_of_day_seconds(start);
        int to = end.empty() ? 86400 : time_of_day_seconds(end);
        if (!(from <= seconds && seconds < to)) continue;
        if (wanted) {
            str line = format_text("Service flag %s: Schedule %s is set because %s <= x <= %s",
                                   {format_arg_str(name), format_arg_str(schedule), format_arg_str(start),
                                    format_arg_str(end)});
            if (!(match_memory[name] == line)) {
                match_memory[name] = line;
                LOG_AT_WITH_DOMAIN(log_app, 9, tenant,
                                   format_text("Service flag %s: Schedule %s is set because %s <= %d:%02d:%02d <= %s",
                                               {format_arg_str(name), format_arg_str(schedule), format_arg_str(start),
                                                format_arg_int(t.hour), format_arg_int(t.minute),
                                                format_arg_int(t.second), format_arg_str(end)}));
            }
        }
        return true;
    }
    if (wanted && !schedule.empty()) {
        str line = format_text("Service flag %s: No match found for schedule %s",
                               {format_arg_str(name), format_arg_str(schedule)});
        if (!(match_memory[name] == line)) {
            match_memory[name] = line;
            LOG_AT_WITH_DOMAIN(log_app, 9, tenant, line);
        }
    }
    return false;
}

bool service_flag_evaluate_at(const str& time_text, int account, bool verbose) {
    str name = account_name(account);
    str invert = flag_cell(account, srvflags::invert), holiday = flag_cell(account, srvflags::holiday),
        today = flag_cell(account, srvflags::today);
    str schedule;
    if (service_flag_is_holiday(account, time_text, holiday, today)) {
        schedule = flag_cell(account, srvflags::hol);
        if (verbose)
            LOG_AT(log_app, 9, 0,
                   schedule.empty() ? format_text("Service flag %s: No holiday schedule", {format_arg_str(name)})
                                    : format_text("Service flag %s: Use holiday schedule %s",
                                                  {format_arg_str(name), format_arg_str(schedule)}));
    } else {
        int weekday = parse_time_text(time_text).weekday;
        column day = service_flag_weekday_column(weekday);
        schedule = day.length == 0 ? str() : flag_cell(account, day);
        if (verbose)
            LOG_AT(log_app, 9, 0,
                   schedule.empty() ? format_text("Service flag %s: No schedule available for day %d",
                                                  {format_arg_str(name), format_arg_int(weekday)})
                                    : format_text("Service flag %s: Use schedule %s",
                                                  {format_arg_str(name), format_arg_str(schedule)}));
    }
    bool match = service_flag_schedule_match(account, time_text, schedule, today);
    bool result = invert == "true" ? match : !match;
    if (verbose)
        LOG_AT(log_app, 8, 0,
               format_text(invert == "true" ? "Service flag %s: Return positive %s" : "Service flag %s: Return negative %s",
                           {format_arg_str(name), format_arg_cstr(result ? "true" : "false")}));
    return result;
}

bool hours_match(int account, const str& time_text, const str& list, const str& sun, const str& mon, const str& tue,
                 const str& wed, const str& thu, const str& fri, const str& sat, const str& day_mark, bool negate) {
    if (service_flag_is_holiday(account, time_text, list, day_mark)) return !negate;
    const str* days[] = {&sun, &mon, &tue, &wed, &thu, &fri, &sat};
    int weekday = parse_time_text(time_text).weekday;
    str schedule = weekday >= 1 && weekday <= 7 ? *days[weekday - 1] : str();
    bool match = service_flag_schedule_match(account, time_text, schedule, day_mark);
    return negate ? !match : match;
}
