/*
 * Renders activity-log rows as JSON for three scopes: an account, a tenant and the system. The
 * account handler walks its rows directly, while the tenant and system handlers share one function
 * that searches, counts and pages. That function takes a row's time through a small in-memory
 * cache; the other cells are read from the table on each request. Every handler checks the
 * caller's level before it looks at the method, and deletion asks for a higher level than reading.
 */
#include "rest/activity_logs.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/extlog.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "rest/rest_query.h"
#include "storage/disk_table.h"
#include <unordered_map>

namespace {


// The time cell is written "%d.%06d" by the log itself; anything else would
// break the JSON it is written into bare.
str time_number(const str& t) {
    // Digits and dots pass, so "12.000345" is kept, while an empty cell, "-1" or "1e5" becomes 0.
    if (t.empty()) return str("0");
    for (int i = 0; i < t.length(); i++) {
        int ch = t.at(i);
        if (!((ch >= '0' && ch <= '9') || ch == '.')) return str("0");
    }
    return t;
}

// Lowers only the cell; the search text must arrive in lower case or it finds nothing.
bool contains_lower(const str& cell, const str& search) { return cell.to_lower().find(search) >= 0; }

// The time is the one cell of a change that only its row file holds, and it
// never changes once written: the times of the rows shown are kept, so that
// paging through a list reads no file twice. The kept message and writer tell
// a row from a later one under the same id (tables opened afresh).
struct shown_time {
    // The time is stored after time_number has checked it, so a hit can be written out directly.
    str t, w, m;
};
std::unordered_map<int, shown_time> shown_times;
constexpr size_t shown_times_most = 4096;

str change_time(int row, const str& w, const str& m) {
    auto it = shown_times.find(row);
    if (it != shown_times.end() && it->second.w.equals(w) && it->second.m.equals(m)) return it->second.t;
    // The whole map is emptied at the limit instead of evicting single rows; the next pages simply
    // read their times again.
    if (shown_times.size() >= shown_times_most) shown_times.clear();
    str t = time_number(extlog::rows.get(row, extlog::t));
    shown_times[row] = shown_time{t, w, m};
    return t;
}

// tenant 0: the system's own notes, searched without an account.
void list_changes(rest_reply& reply, int tenant, const str& query) {
    str page_text, size_text, search;
    query_args3(query, "page", page_text, "size", size_text, "search", search);
    // Pages count from 1 in the query and from 0 here and in the reply: page=3 gives index 2 and
    // answers "page":2. Values below 1 mean the first page.
    int index = page_text.to_int() - 1;
    if (index < 0) index = 0;
    int size = size_text.to_int();
    if (size < 1) size = 10;
    // The system's notes are the rows whose tenant cell is empty, hence the empty text for tenant
    // 0.
    int_set rows = extlog::rows.find_all(extlog::d, tenant > 0 ? str(tenant) : str());
    if (!search.empty()) {
        str lower = search.to_lower();
        // Looked up once before the loop. When the search is an alias of an account, that
        // account's rows are kept even if none of the texts contain it.
        int account = tenant > 0 ? account_find_by_alias(tenant, lower) : 0;
        int_set kept;
        for (int row : rows)
            if (contains_lower(extlog::rows.get(row, extlog::w), lower) || contains_lower(extlog::rows.get(row, extlog::a), lower) ||
                contains_lower(extlog::rows.get(row, extlog::m), lower) ||
                (account > 0 && extlog::rows.get(row, extlog::u).to_int() == account))
                kept.insert(row);
        // Replaced before paging, so "total" and the page positions count matches and not the
        // whole log.
        rows = kept;
    }
    // Index 2 with size 10 covers positions 20 to 29. The factors are widened before multiplying.
    long from = long(index) * size, to = long(index + 1) * size, n = 0;
    str out;
    // Walks the ids from the highest down, which puts the newest first; n also counts the rows
    // before the page.
    for (auto it = rows.rbegin(); it != rows.rend() && n < to; ++it, ++n) {
        if (n < from) continue;
        int row = *it;
        str u = extlog::rows.get(row, extlog::u), w = extlog::rows.get(row, extlog::w), m = extlog::rows.get(row, extlog::m);
        if (!out.empty()) out += ',';
        // The time goes in bare through %s and relies on time_number; the texts go through %j,
        // which quotes and escapes them.
        out += format_text("{\"time\":%s,\"who\":%j,\"src\":%j,\"user\":%j,\"msg\":%j}",
                           {format_arg_str(change_time(row, w, m)), format_arg_str(w),
                            format_arg_str(extlog::rows.get(row, extlog::a)),
                            format_arg_str(u.empty() ? str() : account_name(u.to_int())), format_arg_str(m)});
    }
    reply.json_ok(format_text("{\"page\":%d,\"size\":%d,\"total\":%d,\"content\":[%s]}",
                               {format_arg_int(index), format_arg_int(size), format_arg_int(int(rows.size())),
                                format_arg_str(out)}));
}

}  // namespace

void rest_user_log(const rest_call& request, rest_reply& reply) {
    // The account's own user may read the notes; clearing them below also takes a tenant
    // administrator.
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method == "GET") {
        str out;
        // Follows the matching rows in table order until no id is left, without paging.
        for (int row = extlog::rows.first_where(extlog::u, str(request.account)); row > 0;
             row = extlog::rows.next_where(row)) {
            if (!out.empty()) out += ',';
            out += format_text("{\"time\":%s,\"who\":%j,\"src\":%j,\"msg\":%j}",
                               {format_arg_str(time_number(extlog::rows.get(row, extlog::t))),
                                format_arg_str(extlog::rows.get(row, extlog::w)), format_arg_str(extlog::rows.get(row, extlog::a)),
                                format_arg_str(extlog::rows.get(row, extlog::m))});
        }
        return reply.json_ok("[" + out + "]");
    }
    if (request.method == "DELETE" && request.tenant_admin()) {
        extlog::rows.delete_rows(extlog::u, str(request.account));
        return reply.json_ok(str("true"));
    }
    reply.unsupported(str("user log"));
}

void rest_domain_changes(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return list_changes(reply, request.tenant, request.query);
    if (request.method == "DELETE" && request.system_admin()) {
        extlog::rows.delete_rows(extlog::d, str(request.tenant));
        return reply.json_ok(str("true"));
    }
    reply.unsupported(str("domain log"));
}

void rest_system_changes(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") return list_changes(reply, 0, request.query);
    if (request.method == "DELETE" && request.root()) {
        // The empty tenant cell selects the system's notes, so the tenants' rows stay.
        extlog::rows.delete_rows(extlog::d, str());
        return reply.json_ok(str("true"));
    }
    reply.unsupported(str("system changes"));
}
