/*
 * Serves the visits of a call queue in three ways: a count or a page for a member of the queue, a
 * page for the queue itself, and statistics per agent. Each visit in cdri is joined with its call
 * record in cdr through the call id, and a record marked in its "n" cell keeps the visit out of
 * all three. The lists run from the highest visit id down. Durations are stored in milliseconds;
 * the member's page passes them on as stored, while the other two answers round them to seconds.
 */
#include "rest/queue_call_records.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// Without a call record the result is not positive, so it has to be tested before a cell is read
// through it.
int call_record_row(int visit) { return cdr::rows.find(cdr::i, cdri::rows.get(visit, cdri::cid)); }

// A visit without a call record counts as logged: only a record that was found and says "true"
// hides it.
bool not_logged(int record) { return record > 0 && cdr::rows.get(record, cdr::n) == "true"; }

void member(str& out, const char* key, const str& value) {
    out += key;
    rest_json_append(out, value);
}

// The agent may have been deleted since the call; the name is then empty.
str agent_name(int id) { return id > 0 && users::rows.exists(id) ? account_name(id) : str(); }

// Milliseconds to whole seconds, half up.
int64_t rounded_seconds(int64_t ms) { return (ms + 500) / 1000; }

int64_t cell_ms(int visit, column c) { return cdri::rows.get(visit, c).to_long(); }

str user_record_json(int visit) {
    int record = call_record_row(visit);
    auto cell = [&](column c) { return cdri::rows.get(visit, c); };
    str out;
    member(out, "{\"id\":", cell(cdri::cid));
    member(out, ",\"extension\":", agent_name(cell(cdri::e).to_int()));
    member(out, ",\"from\":", cell(cdri::f));
    member(out, ",\"to\":", cell(cdri::t));
    member(out, ",\"language\":", cell(cdri::l));
    member(out, ",\"code\":", cell(cdri::c));
    member(out, ",\"start\":", cell(cdri::s));
    member(out, ",\"ivr\":", cell(cdri::di));
    member(out, ",\"ring\":", cell(cdri::dr));
    member(out, ",\"talk\":", cell(cdri::dt));
    member(out, ",\"hold\":", cell(cdri::dh));
    member(out, ",\"idle\":", cell(cdri::dl));
    member(out, ",\"reason\":", cell(cdri::r));
    member(out, ",\"codec\":", cell(cdri::ic));
    // These three cells belong to the call record, not to the visit, and are empty when there is
    // none.
    member(out, ",\"rating\":", record > 0 ? cdr::rows.get(record, cdr::r) : str());
    member(out, ",\"abandoned\":", record > 0 ? cdr::rows.get(record, cdr::ab) : str());
    member(out, ",\"available\":", record > 0 ? cdr::rows.get(record, cdr::av) : str());
    out += ",\"missed\":[";
    bool first = true;
    // The cell holds account ids separated by blanks. Those that are no extension now are left
    // out, so the list can be shorter than the cell.
    for (const str& id : str_split_list(cell(cdri::im), ' ')) {
        int agent = id.to_int();
        if (!account_is_extension(agent)) continue;
        if (!first) out += ',';
        first = false;
        rest_json_append(out, account_name(agent));
    }
    out += "]}";
    return out;
}

str queue_record_json(int visit) {
    int record = call_record_row(visit);
    auto cell = [&](column c) { return cdri::rows.get(visit, c); };
    // The start goes into the text through %s without quotes, so an empty cell would break the
    // JSON; "0" takes its place.
    str start = cell(cdri::s);
    return format_text("{\"start\":%s,\"from\":%j,\"to\":%j,\"agent\":%j,\"rating\":%j,\"abandoned\":%j,"
                       "\"available\":%j,\"duration\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d}}",
                       {format_arg_str(start.empty() ? str("0") : start), format_arg_str(cell(cdri::f)),
                        format_arg_str(cell(cdri::t)), format_arg_str(agent_name(cell(cdri::e).to_int())),
                        format_arg_str(record > 0 ? cdr::rows.get(record, cdr::r) : str()),
                        format_arg_str(record > 0 ? cdr::rows.get(record, cdr::ab) : str()),
                        format_arg_str(record > 0 ? cdr::rows.get(record, cdr::av) : str()),
                        format_arg_int64(rounded_seconds(cell_ms(visit, cdri::di))),
                        format_arg_int64(rounded_seconds(cell_ms(visit, cdri::dr))),
                        format_arg_int64(rounded_seconds(cell_ms(visit, cdri::dt))),
                        format_arg_int64(rounded_seconds(cell_ms(visit, cdri::dh)))});
}

// Times are summed in milliseconds and rounded once in the reply, which keeps rounding errors from
// adding up. Idle time has its own call counter because not every call contributes to it.
struct agent_totals {
    int64_t calls = 0, missed = 0, ivr = 0, ring = 0, talk = 0, hold = 0, idle_calls = 0, idle_ms = 0;
};

// The statistics keys of the reason codes, in the answer's order; the last
// one takes every other code.
const char* const reason_codes[] = {"rw", "rr", "ra", "hw", "hr", "user", "admin", "max", "soap"};
// Nine known codes and one slot for the rest. A new code needs a larger number here and a reply
// key at the same position in rest_acd_stat.
constexpr int reason_slots = 10;

// The position in the list is the slot: "rw" gives 0, "soap" gives 8, and an unknown or empty code
// gives 9.
int reason_slot(const str& code) {
    for (int i = 0; i < reason_slots - 1; i++)
        if (code == reason_codes[i]) return i;
    return reason_slots - 1;
}

// The day number of a YYYYMMDD key; false for any other text.
bool day_number(const str& key, int64_t& number) {
    if (key.length() != 8 || !key.is_digits()) return false;
    int year = key.substr(0, 4).to_int(), month = key.substr(4, 2).to_int(), day = key.substr(6, 2).to_int();
    // The month is checked before month_length is called with it. "20240229" passes, while
    // "20230229" is refused because that February has 28 days.
    if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return false;
    number = days_from_civil(year, month, day);
    return true;
}

}  // namespace

void rest_user_acdcdr(const rest_call& request, rest_reply& reply) {
    str name, day, page_text, size_text;
    bool paged = false;
    query_args(request.query, {{"acd", &name}, {"day", &day}, {"page", &page_text, &paged}, {"size", &size_text}});
    // This lookup is also the permission check: without a positive queue id the request ends here.
    int queue = rest_member_queue(request, request.account, name);
    if (queue <= 0) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for ACD info"));
    // The day is compared as text with the visit's own day cell, so it has to be written the way
    // that cell is.
    int_set visits = day.empty() ? cdri::rows.find_all(cdri::u, str(queue))
                                 : cdri::rows.find_all(cdri::u, str(queue), cdri::ds, day);
    // Without a hidden record in the tenant no visit needs its record looked up.
    bool any_hidden = cdr::rows.find(cdr::d, str(tenant), cdr::n, str("true")) > 0;
    // Without a filled "page" the answer is a bare number, the visits less the hidden ones.
    if (!paged || page_text.empty()) {
        int64_t count = int64_t(visits.size());
        if (any_hidden)
            for (int visit : visits)
                if (not_logged(call_record_row(visit))) count--;
        return reply.json_ok(str(long(count)));
    }
    // Pages count from 1 in the query and from 0 here: page 3 of size 20 covers positions 40 to
    // 59. Page 0 or a negative one gives the first page.
    int64_t page = std::max<int64_t>(int64_t(page_text.to_int()) - 1, 0);
    int64_t size = size_text.to_int();
    // A missing or negative size becomes 50, and a large one is cut to the common limit.
    if (size < 1) size = 50;
    size = std::min<int64_t>(size, queue_records_page_most);
    int64_t from = page * size, to = from + size, position = 0;
    str out("[");
    bool first = true;
    // The position advances for hidden visits too, so a page can hold fewer entries than its size,
    // but no visit appears on two pages of an unchanged list.
    for (auto it = visits.crbegin(); it != visits.crend() && position < to; ++it, ++position) {
        int visit = *it;
        if (position < from) continue;
        if (any_hidden && not_logged(call_record_row(visit))) continue;
        if (!first) out += ',';
        first = false;
        out += user_record_json(visit);
    }
    out += ']';
    reply.json_ok(out);
}

void rest_acd_cdr(const rest_call& request, rest_reply& reply) {
    int queue = request.account;
    if (!request.user(queue)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for ACD"));
    // Start values for parameters that the query does not carry.
    str size_text("30"), page_text("1");
    query_args2(request.query, "size", size_text, "page", page_text);
    int64_t size = std::min<int64_t>(size_text.to_int(), queue_records_page_most);
    // Page 2 of size 30 covers 30 to 59. Page 0 gives the range from -30 up to 0, which no index
    // reaches, so the list stays empty.
    int64_t from = (int64_t(page_text.to_int()) - 1) * size, to = from + size, index = 0, listed = 0;
    str out("[");
    int_set visits = cdri::rows.find_all(cdri::u, str(queue));
    // A size of 0 or less ends the loop before its first step with an empty list, and a full page
    // ends it without looking at older visits.
    for (auto it = visits.crbegin(); size > 0 && it != visits.crend() && listed < size; ++it) {
        int visit = *it;
        // Skipped before the index advances, so hidden visits take no place and a page is filled
        // up with older ones.
        if (not_logged(call_record_row(visit))) continue;
        if (index >= from && index < to) {
            if (listed++) out += ',';
            out += queue_record_json(visit);
        }
        index++;
    }
    out += ']';
    reply.json_ok(out);
}

void rest_acd_stat(const rest_call& request, rest_reply& reply) {
    int queue = request.account;
    if (!request.user(queue)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for ACD"));
    // The idle limit is given in seconds, 28800 being eight hours, and turned into milliseconds
    // below to compare with the cells.
    str date, days_text("1"), idle_text("28800");
    query_args3(request.query, "date", date, "days", days_text, "idle", idle_text);
    int tenant = account_domain_id(queue);
    int64_t days = days_text.to_int();
    // Only 0 is raised to one day; a negative number makes a dated request match nothing.
    if (days == 0) days = 1;
    int64_t idle_limit_ms = int64_t(idle_text.to_int()) * 1000;
    std::map<int, agent_totals> agents;
    // Merely naming the key creates an entry of zeros, so agents of the queue without a call are
    // listed as well. The map also keeps the answer in order of account id.
    for (int agent : acd_parse_agent_list(tenant, queue, acd_setting(queue, acds::all_agents), false))
        agents[agent];
    int64_t reasons[reason_slots] = {};
    // The days' passes as one window of day numbers: every visit of the
    // window counts once whatever the order of the passes, and a large
    // "days" costs no more than the queue's records.
    int64_t last = 0;
    bool dated = !date.empty();
    bool window = dated && days >= 1 && day_number(date, last);
    // Without a date all visits of the queue count. With an unusable date or day count none do,
    // and the reply still lists the agents with zeros.
    int_set visits = dated && !window ? int_set() : cdri::rows.find_all(cdri::u, str(queue));
    for (int visit : visits) {
        if (window) {
            int64_t n = 0;
            // The window ends with the given date and includes it: "20240302" with 3 days keeps
            // February 29, March 1 and March 2. A visit whose own day cell cannot be read is left
            // out.
            if (!day_number(cdri::rows.get(visit, cdri::ds), n) || n > last || n <= last - days) continue;
        }
        if (not_logged(call_record_row(visit))) continue;
        // Missed calls are counted whether or not someone else took the call, so one visit can add
        // to several agents, also to those no longer in the queue's list.
        for (const str& id : str_split_list(cdri::rows.get(visit, cdri::im), ' ')) {
            int agent = id.to_int();
            if (account_is_extension(agent)) agents[agent].missed++;
        }
        int taker = cdri::rows.get(visit, cdri::e).to_int();
        int64_t talk = cell_ms(visit, cdri::dt);
        // A visit counts as taken only with an extension and some talk time; otherwise it adds to
        // one of the reasons. No visit is in both.
        if (account_is_extension(taker) && talk > 0) {
            agent_totals& a = agents[taker];
            a.calls++;
            a.ivr += cell_ms(visit, cdri::di);
            a.ring += cell_ms(visit, cdri::dr);
            a.talk += talk;
            a.hold += cell_ms(visit, cdri::dh);
            str idle = cdri::rows.get(visit, cdri::dl);
            // An idle time at or above the limit is left out of the average, though the call
            // itself has been counted.
            if (!idle.empty() && idle.to_long() < idle_limit_ms) {
                a.idle_calls++;
                a.idle_ms += idle.to_long();
            }
        } else {
            reasons[reason_slot(cdri::rows.get(visit, cdri::r))]++;
        }
    }
    str list("[");
    for (const auto& [agent, a] : agents) {
        // The text starts with "[", so a length above 1 means that an agent has already been
        // written.
        if (list.length() > 1) list += ',';
        // The average in whole seconds, half up, in one division: 2 calls with 5000 ms give (5000
        // + 1000) / 2000 = 3. The test keeps an agent without idle calls from dividing by zero.
        int64_t idle_average = a.idle_calls > 0 ? (a.idle_ms + a.idle_calls * 500) / (a.idle_calls * 1000) : 0;
        list += format_text("{\"agent\":%j,\"calls\":%d,\"missed\":%d,\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d,"
                            "\"idle\":{\"calls\":%d,\"duration\":%d}}",
                            {format_arg_str(account_name(agent)), format_arg_int64(a.calls), format_arg_int64(a.missed),
                             format_arg_int64(rounded_seconds(a.ivr)), format_arg_int64(rounded_seconds(a.ring)),
                             format_arg_int64(rounded_seconds(a.talk)), format_arg_int64(rounded_seconds(a.hold)),
                             format_arg_int64(a.idle_calls), format_arg_int64(idle_average)});
    }
    list += ']';
    str out = "{\"agents\":" + list;
    // Same order as reason_codes, with "other" last for the slot that takes the remaining codes;
    // moving one name alone would put counts under the wrong key.
    const char* const keys[reason_slots] = {"redirect_waiting", "redirect_ringing", "redirect_anonymous",
                                            "hangup_waiting",   "hangup_ringing",   "user_interaction",
                                            "admin_interaction", "max_calls",       "soap",
                                            "other"};
    for (int i = 0; i < reason_slots; i++)
        out += format_text(",\"%s\":%d", {format_arg_str(str(keys[i])), format_arg_int64(reasons[i])});
    out += '}';
    reply.json_ok(out);
}
