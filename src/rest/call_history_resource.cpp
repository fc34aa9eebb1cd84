/*
 * Answers the call history requests of an extension. rest_user_history takes the tenant from the
 * account and picks one reader for a GET: a single call, the tenant's calls, the visits of chosen
 * groups, or the extension's own calls. The list readers select rows through the indexes, narrow
 * them to a date window and walk them backwards, counting every match but building JSON for the
 * requested page alone. post changes marks on the call record and on the extension rows, and calls
 * notify_missed_calls after a change of the read or deleted mark.
 */
#include "rest/call_history_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_statistics.h"
#include "calls/cdr_document.h"
#include "calls/chat_history.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/call_history_entries.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_index_keys.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"
#include <cmath>
#include <vector>

namespace {

str text_of(column c) { return str(c.text, c.length); }

// Days are texts of the form YYYYMMDD. 20240315 gives 2024 * 12 + 3 = 24291, so the difference of
// two results is a number of calendar months.
int months_of(const str& day) { return day.substr(0, 4).to_int() * 12 + day.substr(4, 2).to_int(); }

// More than a year: beyond twelve months, or twelve and a later day of the month
// (1 January to 31 January of the next year is refused, to 1 January taken).
bool over_a_year(const str& start, const str& end) {
    int months = months_of(end) - months_of(start);
    return months > 12 || (months == 12 && end.substr(6, 2).to_int() > start.substr(6, 2).to_int());
}

// The record's from or to holds the filter.
bool matches(disk_table& table, column from, column to, int row, const str& filter) {
    // The filter must already be in lower case, since the stored texts alone are lowered here;
    // rest_user_history does that once per request.
    if (filter.empty()) return true;
    return table.get(row, from).to_lower().find(filter) >= 0 || table.get(row, to).to_lower().find(filter) >= 0;
}

int call_row(const str& call_id) { return cdr::rows.find(cdr::i, call_id); }

struct paging {
    // first is the number of matching rows to skip, not a row id.
    int64_t first = 0, size = 25;
};

// Pages count from 1 in the query: page 3 with size 50 skips 100 rows. A page below 1 is taken as
// the first.
paging paging_of(const str& page, const str& size) {
    paging p;
    int64_t index = page.to_long() - 1;
    p.size = size.to_long();
    // The size is brought into its range before it is multiplied, so that consecutive pages join
    // without gaps.
    if (p.size < 1) p.size = 25;
    if (p.size > history_size_limit) p.size = history_size_limit;
    p.first = (index < 0 ? 0 : index) * p.size;
    return p;
}

str categories_of(int tenant) { return format_text("%j", {format_arg_str(domains::rows.get(tenant, domains::wuc))}); }

void log_line(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_general, 4, tenant, text); }

str join(const std::vector<str>& items) {
    str out;
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out.append_char(',');
        out += items[i];
    }
    return out;
}

bool has_inbound_leg(const str& call_id) {
    for (int e : cdre::rows.find_all(cdre::cid, call_id))
        if (cdre::rows.get(e, cdre::o) == "I") return true;
    return false;
}

void tenant_list(rest_reply& reply, int tenant, const str& start, const str& end, const str& filter, paging p) {
    // Calls with any text in n are left out by the index lookup itself, so they do not count in
    // the total either.
    int_set rows = cdr::rows.find_all(cdr::d, str(tenant), cdr::n, str());
    history_date_window(rows, cdr::rows, cdr::y, start, end, tenant);
    int64_t k = 0;
    std::vector<str> items;
    // Walks from the back of the set, the end from which history_date_window reads the latest day,
    // so the newest calls come first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!matches(cdr::rows, cdr::f, cdr::t, *it, filter)) continue;
        if (k >= p.first && int64_t(items.size()) < p.size) {
            str id = cdr::rows.get(*it, cdr::i);
            items.push_back(call_history_entry_json(*it, id, has_inbound_leg(id)));
        }
        // Counts matches outside the page as well, because k becomes the total; the loop therefore
        // cannot stop when the page is full.
        k++;
    }
    reply.json_ok(format_text("{\"total\":%d,\"data\":[%s],\"categories\":%s}",
                               {format_arg_int64(k), format_arg_str(join(items)), format_arg_str(categories_of(tenant))}));
}

void own_list(rest_reply& reply, int tenant, int account, const str& type, const str& start, const str& end,
              const str& filter, paging p) {
    // The words of the query stand for the letters stored in ct. Any other type, or none, lists
    // the calls of every kind.
    str kind = type == "missed" ? str("m") : type == "outbound" ? str("d") : type == "inbound" ? str("r") : str();
    int_set all = kind.empty() ? cdre::rows.find_all(cdre::u, str(account)) : cdre::rows.find_all(cdre::u, str(account), cdre::ct, kind);
    int_set rows;
    for (int r : all)
        if (cdre::rows.get(r, cdre::dl).empty()) rows.insert(r);
    // The window and the filter apply before missed calls are counted, so the missed figure covers
    // what the list covers.
    history_date_window(rows, cdre::rows, cdre::sd, start, end, tenant);
    int64_t span = missed_calls_span(account, tenant), now = int64_t(usec_time::now().seconds());
    int64_t k = 0, missed = 0;
    bool counting = true;
    std::vector<str> items;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        int r = *it;
        if (!matches(cdre::rows, cdre::f, cdre::t, r, filter)) continue;
        str call_id = cdre::rows.get(r, cdre::cid);
        int call = 0;
        if (counting && cdre::rows.get(r, cdre::ct) == "m") {
            // The walk goes from newest to oldest, so the first missed row outside the span ends
            // the counting and spares the remaining rows the lookup.
            if (!extension_record_is_recent(r, span, now)) counting = false;
            else if ((call = call_row(call_id)) > 0 && cdr::rows.get(call, cdr::cb) == "true") missed++;
        }
        if (k >= p.first && int64_t(items.size()) < p.size) {
            // Reuses the call record if the missed count has just looked it up.
            if (call == 0) call = call_row(call_id);
            // A row whose call record is gone still fills its place with {}, which keeps total and
            // page positions in step. An extension row marked "I" is reported as not inbound here,
            // while has_inbound_leg takes that mark as inbound for the tenant's list.
            items.push_back(call > 0 ? call_history_entry_json(call, call_id, cdre::rows.get(r, cdre::o) != "I") : str("{}"));
        }
        k++;
    }
    reply.json_ok(format_text("{\"total\":%d,\"missed\":%d,\"data\":[%s],\"missedspan\":%d,\"categories\":%s}",
                               {format_arg_int64(k), format_arg_int64(missed), format_arg_str(join(items)),
                                format_arg_int64(span), format_arg_str(categories_of(tenant))}));
}

void group_list(rest_reply& reply, int tenant, int account, const str& accounts, str start, str end, const str& filter,
                paging p) {
    // Either right opens all groups named in the query; without them, each group needs the acd
    // right of its own.
    bool tenant_wide =
        group_permission(tenant, account, str("viewcdr")) || group_permission(tenant, account, str("mancdr"));
    int_set permitted;
    for (const str& item : str_split(accounts, ',', -1)) {
        if (item.empty()) continue;
        int id = account_find_by_alias(tenant, item);
        // A group that is unknown or not permitted is logged and skipped, and the others are still
        // listed.
        if (id > 0 && (tenant_wide || group_permission_for(tenant, account, id, str("acd")))) permitted.insert(id);
        else log_line(tenant, format_text("No permission to view call history for %s", {format_arg_str(item)}));
    }
    int_set visits = cdri::rows.find_all(cdri::d, str(tenant));
    if (!visits.empty()) {
        str first = cdri::rows.get(visits.front(), cdri::ds), last = cdri::rows.get(visits.back(), cdri::ds);
        // Texts of eight digits sort like the dates they stand for. A start of 20200101 with
        // visits from 20240310 on becomes 20240310, so the year limit below measures the narrowed
        // range and not the one asked for.
        if (start.length() != 8 || start < first) start = first;
        if (end.length() != 8 || last < end) end = last;
    }
    int_set rows;
    // Also reached when the tenant has no visits and the query no usable dates. The caller gets an
    // empty list, and the reason goes to the log.
    if (start.length() != 8 || end.length() != 8 || end < start) {
        log_line(tenant, format_text("Invalid dates from %s to %s", {format_arg_str(start), format_arg_str(end)}));
    } else if (over_a_year(start, end)) {
        log_line(tenant, format_text("Query from %s to %s would exceed 12 months",
                                     {format_arg_str(start), format_arg_str(end)}));
    } else {
        // Visits days that occur in the index instead of every calendar day. The set merges the
        // groups, so the page below runs across them and not group by group.
        for (const str& day : disk_index_keys_between(cdri::rows, text_of(cdri::ds), start, end))
            for (int id : permitted)
                for (int r : cdri::rows.find_all(cdri::u, str(id), cdri::ds, day))
                    if (matches(cdri::rows, cdri::f, cdri::t, r, filter)) rows.insert(r);
    }
    int64_t k = 0;
    std::vector<str> items;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (k >= p.first && int64_t(items.size()) < p.size) items.push_back(queue_call_json(tenant, *it));
        k++;
    }
    reply.json_ok(format_text("{\"total\":%d,\"data\":[%s],\"categories\":%s}",
                               {format_arg_int64(k), format_arg_str(join(items)), format_arg_str(categories_of(tenant))}));
}

void one_call(rest_reply& reply, int tenant, int account, const str& id) {
    // The tenant is part of the lookup, so a call id of another tenant finds nothing.
    int row = cdr::rows.find(cdr::d, str(tenant), cdr::i, id);
    bool shown = false;
    if (row > 0 && cdr::rows.get(row, cdr::n).empty()) {
        // One row of the caller that is not marked deleted is enough. Without one, the viewcdr
        // right is needed.
        for (int e : cdre::rows.find_all(cdre::u, str(account), cdre::cid, id))
            if (cdre::rows.get(e, cdre::dl).empty()) shown = true;
        shown = shown || group_permission(tenant, account, str("viewcdr"));
    }
    // A call that may not be seen gets the same answer as one that does not exist.
    if (!shown) return reply.not_found();
    reply.json_ok(cdr_document(tenant, row));
}

// One visit to a group for which the account holds the acd right is enough.
bool may_see_queue_call(int tenant, int account, const str& id) {
    for (int v : cdri::rows.find_all(cdri::cid, id, cdri::d, str(tenant))) {
        int queue = cdri::rows.get(v, cdri::u).to_int();
        if (queue != 0 && group_permission_for(tenant, account, queue, str("acd"))) return true;
    }
    return false;
}

void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user history")));
    reply.refuse(404, "unsupported", str());
}

void post(rest_reply& reply, int tenant, int account, const str& id, const str& body) {
    // The tenant's own call only: a Call-ID of another tenant names nothing here.
    int row = id.empty() ? 0 : cdr::rows.find(cdr::d, str(tenant), cdr::i, id);
    if (row <= 0) return unsupported(reply, tenant);
    bool managing = group_permission(tenant, account, str("mancdr"));
    std::vector<int> concerned;
    for (int e : cdre::rows.find_all(cdre::cid, id)) {
        int u = cdre::rows.get(e, cdre::u).to_int();
        // With the mancdr right these are the rows of all the tenant's accounts in the call,
        // otherwise the caller's own. The deleted mark below touches no others.
        if (managing ? account_domain_id(u) == tenant : u == account) concerned.push_back(e);
    }
    // A caller allowed through a queue may have no row of its own. Deleting then changes nothing,
    // but the marks on the call record can be set.
    bool allowed = managing || !concerned.empty() || may_see_queue_call(tenant, account, id);
    json_value v = json_value::from_text(body);
    if (allowed && v.type() == json_type_object) {
        if (v.has_string(str("read"))) {
            str read = v.get_string(str("read"));
            // Writes and notifies on a real change alone, as each account listed in the record
            // would otherwise be notified for nothing.
            if (read != cdr::rows.get(row, cdr::cb)) {
                cdr::rows.set(row, cdr::cb, read, true);
                for (const str& u : str_split(cdr::rows.get(row, cdr::u), ' ', -1))
                    if (!u.empty()) notify_missed_calls(tenant, u.to_int(), false);
            }
        }
        if (v.has_string(str("deleted"))) {
            str deleted = v.get_string(str("deleted"));
            for (int e : concerned) cdre::rows.set(e, cdre::dl, deleted, true);
            // A second loop, so that the rows all carry the mark before the first notification is
            // made.
            for (int e : concerned) notify_missed_calls(tenant, cdre::rows.get(e, cdre::u).to_int(), false);
        }
        if (v.has_string(str("cmc"))) cdr::rows.set(row, cdr::cm, v.get_string(str("cmc")), true);
        if (v.has_string(str("comment"))) cdr::rows.set(row, cdr::co, v.get_string(str("comment")), true);
        // The category goes through call_category_set and not straight into its column like the
        // members above.
        if (v.has_string(str("category"))) call_category_set(tenant, row, id, v.get_string(str("category")));
    }
    reply.json_ok(str("true"));
}

}  // namespace

int missed_calls_span(int account, int tenant) { return missed_calls_window(account, tenant); }

bool extension_record_is_recent(int row, int64_t span, int64_t now) {
    str start = cdre::rows.get(row, cdre::s);
    // A row without a start time never counts as recent.
    if (start.empty()) return false;
    // Start times can have fractions: 1700000000.6 becomes 1700000001, which at 1700000060 is 59
    // seconds old and recent for a span of 60.
    int64_t seconds = int64_t(std::llround(start.to_double()));
    return now - seconds < span;
}

void history_date_window(int_set& rows, disk_table& table, column date_column, str start, str end, int tenant) {
    // Without any date the set stays as it is, and the year limit does not apply.
    if (rows.empty() || (start.empty() && end.empty())) return;
    // Takes the dates of the first and last row as the limits, which relies on dates rising with
    // row ids.
    str first = table.get(rows.front(), date_column), last = table.get(rows.back(), date_column);
    if (start.length() != 8 || start < first) start = first;
    if (end.length() != 8 || last < end) end = last;
    // Narrowing can turn the window round: with rows up to 20240320, a query from 20240401 to
    // 20240430 ends up with its end before its start, and nothing is kept.
    if (start.length() != 8 || end.length() != 8 || end < start) {
        rows = int_set();
        return;
    }
    if (over_a_year(start, end)) {
        log_line(tenant, format_text("Query from %s to %s would exceed 12 months",
                                     {format_arg_str(start), format_arg_str(end)}));
        rows = int_set();
        return;
    }
    // The lookup by day knows neither tenant nor account; the intersection keeps what the caller
    // had selected.
    int_set kept;
    for (const str& day : disk_index_keys_between(table, text_of(date_column), start, end))
        kept.insert_all(int_set_intersection(table.find_all(date_column, day), rows));
    rows = kept;
}

void rest_user_history(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    str id, type, filter, page, size, start, end, accounts;
    query_args(request.query, {{"id", &id}, {"type", &type}, {"filter", &filter}, {"page", &page}, {"size", &size},
                               {"start", &start}, {"end", &end}, {"accounts", &accounts}});
    if (request.method == "GET") {
        if (!id.empty()) return one_call(reply, tenant, request.account, id);
        paging p = paging_of(page, size);
        str lowered = filter.to_lower();
        // Without one of the rights this type falls through to own_list, which does not know the
        // word and lists the extension's calls of every kind.
        if (type == "domain" && (group_permission(tenant, request.account, str("viewcdr")) ||
                                 group_permission(tenant, request.account, str("mancdr"))))
            return tenant_list(reply, tenant, start, end, lowered, p);
        if (type == "groups") return group_list(reply, tenant, request.account, accounts, start, end, lowered, p);
        return own_list(reply, tenant, request.account, type, start, end, lowered, p);
    }
    if (request.method == "POST") return post(reply, tenant, request.account, id, request.body);
    unsupported(reply, tenant);
}
