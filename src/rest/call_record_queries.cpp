/*
 * Counts, lists and deletes call records for one tenant or, with tenant 0, for the whole system.
 * rest_cdrs checks the rights, parses the query and then takes one of two paths, depending on
 * whether a database URL is set. local_get and local_delete work on the tables and answer at once.
 * database_call runs a script function that answers through js_cdr_reply, perhaps after the call
 * has returned; pending_script_replies keeps the connections still owed an answer, so that a
 * request is answered once.
 */
#include "rest/call_record_queries.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_statistics.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/trunks.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/media_file_removal.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "rest/rest_replies.h"
#include "rest/tenant_calls.h"
#include "script/js_engine.h"
#include "storage/disk_index_keys.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "web/http_request.h"
#include <duktape.h>
#include <set>

namespace {

const str col_y("y");

// Connections whose request waits for the database script: only that request
// is answered, once; a later call of the reply function would reach the
// connection's next request.
std::set<int> pending_script_replies;

// At most nine digits are taken, so the value is at most 999999999 and fits an int. Empty text,
// "12a" or a longer number gives 0, which stands for no row.
int row_id(const str& id) { return !id.empty() && id.is_digits() && id.length() < 10 ? id.to_int() : 0; }

str json_list(const std::vector<str>& items) {
    str out("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out.append_char(',');
        out += items[i];
    }
    out.append_char(']');
    return out;
}

void reply_json(rest_reply& reply, const str& body) { reply.json_ok(body); }

// Records with any text in n are kept out of counts and lists. For tenant 0 they are dropped one
// by one from the full set of ids.
int_set listable(int tenant) {
    if (tenant != 0) return cdr::rows.find_all(cdr::d, str(tenant), cdr::n, str());
    int_set all = cdr::rows.all_ids(), out;
    for (int id : all)
        if (cdr::rows.get(id, cdr::n).empty()) out.insert(id);
    return out;
}

// Takes the day of the first or last record, which relies on days rising with row ids. Empty if
// there are no records.
str tenant_edge_day(int tenant, bool newest) {
    if (tenant == 0) {
        int_set all = cdr::rows.all_ids();
        if (all.empty()) return str();
        return cdr::rows.get(newest ? all.back() : all.front(), cdr::y);
    }
    int_set rows = cdr::rows.find_all(cdr::d, str(tenant));
    if (rows.empty()) return str();
    return cdr::rows.get(newest ? rows.back() : rows.front(), cdr::y);
}

// ---- the database script ----

struct script_call {
    const char* function;
    int connection, tenant;
    // Borrowed from the caller of database_call, so it is valid during the script call alone and
    // must not be kept for the later reply.
    const cdr_query* q;
    int kind;   // 0 count, 1 find, 2 delete
    // Set once the script function has returned without an error; it does not say that a reply was
    // sent.
    bool called = false;
};

// Both arrays are indexed by kind, so their order must follow the numbers in script_call.
const char* const script_functions[] = {"mongoCdrCount", "mongoCdrFind", "mongoCdrDelete"};
const char* const script_labels[] = {"CDR count %s", "CDR find %s", "CDR delete %s"};

// The script passes the connection id, a status and three texts. The reply may come long after the
// request, so the connection is looked up again by id.
duk_ret_t js_cdr_reply(duk_context* ctx) {
    int id = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    if (!http_request_exists(id)) {
        // The connection has closed in the meantime; its entry goes too, so that it cannot count
        // for a later request.
        pending_script_replies.erase(id);
        return 0;
    }
    // Erasing both tests and claims the entry: the first reply passes, a second one finds nothing
    // and is dropped.
    if (pending_script_replies.erase(id) == 0) {
        LOG_AT(log_script, 2, 0, format_text("Dropped a CDR reply for connection %d: no request waits for it",
                                             {format_arg_int(id)}));
        return 0;
    }
    int status = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : 0;
    auto text = [&](int index) {
        if (!duk_is_string(ctx, index)) return str();
        duk_size_t n = 0;
        const char* p = duk_get_lstring(ctx, index, &n);
        // Built with the length from Duktape, so zero bytes inside the text do not cut it short.
        return str(p, int(n));
    };
    http_request_by_id(id).send_reply(status, text(2), text(3), text(4));
    return 0;
}

void run_script_call(duk_context* ctx, void* udata) {
    script_call& s = *static_cast<script_call*>(udata);
    // Loaded before the lookup below. If the function is still missing, called stays false and
    // database_call answers 503.
    js_load_file(ctx, str("mongodb.js"));
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, s.function);
    if (!duk_is_function(ctx, -1)) {
        // The stack holds the global object, system and the value that is no function.
        duk_pop_3(ctx);
        return;
    }
    const cdr_query& q = *s.q;
    auto push_text = [&](const str& t) { duk_push_lstring(ctx, t.data(), duk_size_t(t.length())); };
    duk_push_int(ctx, s.connection);
    duk_push_int(ctx, s.tenant);
    // Counts the arguments besides the reply function: 3 for a delete, 6 for a count, 8 for a
    // find. It must match the pushes, or duk_pcall would take the wrong value as the function.
    int args = 2;
    if (s.kind == 2) {
        duk_push_array(ctx);
        for (size_t i = 0; i < q.ids.size(); i++) {
            push_text(q.ids[i]);
            // Takes the text off the stack and leaves the array on top for the next round.
            duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
        }
        args = 3;
    } else {
        push_text(q.start);
        push_text(q.end);
        push_text(q.callid);
        duk_push_int(ctx, q.user);
        args = 6;
        if (s.kind == 1) {
            // Pushed as a number because page and size can exceed an int. The page counts from 0
            // here, as cdr_query_parse has already subtracted 1.
            duk_push_number(ctx, double(q.page));
            duk_push_number(ctx, double(q.size));
            args = 8;
        }
    }
    // With five declared arguments Duktape fills missing ones with undefined, so the indexes 0 to
    // 4 exist in js_cdr_reply.
    duk_push_c_function(ctx, js_cdr_reply, 5);
    if (duk_pcall(ctx, args + 1) == DUK_EXEC_SUCCESS) s.called = true;
    else js_log_script_error(ctx, str(s.function));
    // duk_pcall has replaced the function and its arguments by one result or error, which goes
    // together with system and the global object.
    duk_pop_3(ctx);
}

// A request the script cannot take gets 503 rather than waiting for ever.
void database_call(http_request& c, rest_reply& reply, int tenant, const cdr_query& q, int kind) {
    script_call s{script_functions[kind], c.id, tenant, &q, kind};
    bool ok = false;
    // Entered before the script runs, because the script may reply from within the call, and
    // js_cdr_reply drops replies for connections not in the set.
    pending_script_replies.insert(c.id);
    if (js_global_context) {
        resource_scope scope(script_labels[kind]);
        ok = js_protected(js_global_context, run_script_call, &s);
    }
    if (!ok) LOG_AT(log_script, 1, 0, format_text("JavaScript threw error for %s", {format_arg_str(str(s.function))}));
    // If the script replied and then threw, the entry is gone and no second answer follows. If it
    // returned without replying, the entry stays for the later reply.
    if ((!ok || !s.called) && pending_script_replies.erase(c.id))
        reply.refuse(503, "no_script", str());
}

// ---- local tables ----

void local_get(rest_reply& reply, int tenant, bool system_level, const cdr_query& q) {
    if (!q.ids.empty()) {
        std::vector<str> items;
        for (const str& id : q.ids) {
            int row = row_id(id);
            // For a tenant, ids that are malformed, unknown or another tenant's are left out
            // without an error.
            if (!system_level && (!cdr::rows.exists(row) || cdr::rows.get(row, cdr::d).to_int() != tenant)) continue;
            items.push_back(cdr_summary_json(row, system_level));
        }
        return reply_json(reply, json_list(items));
    }
    int_set candidates;
    cdr_ids_in_range(candidates, tenant, q.start, q.end);
    // Without a filter the size of the set is the count, and no record has to be read.
    bool filtered = q.user != 0 || !q.callid.empty();
    if (!q.listing) {
        int64_t n = 0;
        if (!filtered) n = int64_t(candidates.size());
        else
            for (int id : candidates)
                if (cdr_matches_filter(id, q.user, q.callid)) n++;
        return reply_json(reply, format_text("%d", {format_arg_int64(n)}));
    }
    // page=2 and size=50 in the query give page 1 here, so matches 50 to 99 are listed. The loop
    // ends at stop, as this list reports no total.
    int64_t first = q.page * q.size, stop = first + q.size, k = 0;
    std::vector<str> items;
    for (auto it = candidates.rbegin(); it != candidates.rend() && k < stop; ++it) {
        if (filtered && !cdr_matches_filter(*it, q.user, q.callid)) continue;
        if (k >= first) items.push_back(cdr_summary_json(*it, system_level));
        k++;
    }
    reply_json(reply, json_list(items));
}

void local_delete(rest_reply& reply, int tenant, bool system_level, const cdr_query& q) {
    // A copy, because the record found by call id is added to the ids of the query.
    std::vector<str> ids = q.ids;
    if (!q.callid.empty()) {
        int found = cdr::rows.find(cdr::d, str(tenant), cdr::i, q.callid);
        if (found > 0) ids.push_back(str(found));
    }
    int64_t deleted = 0;
    for (const str& id : ids) {
        int row = row_id(id);
        // An id given twice is counted once: its row is already gone the second time.
        if (!cdr::rows.exists(row)) continue;
        if (!system_level && cdr::rows.get(row, cdr::d).to_int() != tenant) continue;
        // The category and the capture are cleared while the row still exists, since both steps
        // read what they need from it.
        if (!cdr::rows.get(row, cdr::ca).empty()) call_category_set(tenant, row, cdr::rows.get(row, cdr::i), str());
        str pcap = cdr::rows.get(row, cdr::p);
        if (!pcap.empty()) media_file_discard(tenant, pcap);
        cdr::rows.delete_row(row);
        deleted++;
    }
    reply_json(reply, format_text("%d", {format_arg_int64(deleted)}));
}

}  // namespace

cdr_query cdr_query_parse(int tenant, const str& query) {
    cdr_query q;
    for (const str& item : str_split(query, '&', -1)) {
        std::vector<str> parts = str_split(item, '=', -1);
        // Items without an equals sign are ignored.
        if (parts.size() < 2) continue;
        const str& name = parts[0];
        str value = url_decode_form(parts[1], true);
        if (name == "page") {
            q.page = value.to_long() - 1;
            if (q.page < 0) q.page = 0;
            // page, size or id turns a GET into a list; without them it returns a count.
            q.listing = true;
        } else if (name == "size") {
            q.size = value.to_long();
            if (q.size > cdr_request_limit) q.size = cdr_request_limit;
            // A size of 0 or less leads to an empty list.
            if (q.size < 0) q.size = 0;
            q.listing = true;
        } else if (name == "callid") {
            q.callid = value;
        } else if (name == "user") {
            q.user_text = value;
        } else if (name == "start") {
            q.start = value;
        } else if (name == "end") {
            q.end = value;
        } else if (name == "id") {
            q.listing = true;
            // A later id parameter replaces the ids of an earlier one. Within one, ids are
            // separated by blanks, and those beyond the limit are dropped.
            q.ids.clear();
            for (const str& id : str_split(value, ' ', -1))
                if (!id.empty() && int(q.ids.size()) < cdr_request_limit) q.ids.push_back(id);
        }
    }
    // Resolved after the loop, so the place of the user parameter in the query does not matter.
    if (!q.user_text.empty()) {
        q.user = account_find_by_alias(tenant, q.user_text);
        if (q.user < 0) q.user = 0;
    }
    return q;
}

str cdr_summary_json(int row, bool with_domain) {
    str call_id = cdr::rows.get(row, cdr::i);
    // The sets name an extension or trunk once, however many rows the call has for it.
    std::set<int> extensions, trunk_ids;
    for (int e : cdre::rows.find_all(cdre::cid, call_id)) {
        int u = cdre::rows.get(e, cdre::u).to_int();
        // Rows with an empty c column do not put their extension on the list.
        if (u != 0 && !cdre::rows.get(e, cdre::c).empty()) extensions.insert(u);
    }
    for (int t : cdrt::rows.find_all(cdrt::cid, call_id)) {
        int i = cdrt::rows.get(t, cdrt::i).to_int();
        if (i != 0) trunk_ids.insert(i);
    }
    str ext("["), trk("[");
    for (int u : extensions) {
        if (ext.length() > 1) ext.append_char(',');
        rest_json_append(ext, account_name(u));
    }
    for (int i : trunk_ids) {
        if (trk.length() > 1) trk.append_char(',');
        rest_json_append(trk, trunks::rows.get(i, trunks::name));
    }
    ext.append_char(']');
    trk.append_char(']');
    // Brings its own leading comma, as it is inserted right behind call_id; when empty, the object
    // stays valid.
    str domain = with_domain ? format_text(",\"domain\":%d", {format_arg_int(cdr::rows.get(row, cdr::d).to_int())}) : str();
    return format_text("{\"id\":%d,\"call_id\":%j%s,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"end\":%j,"
                       "\"rating\":%j,\"abandoned\":%j,\"available\":%j,\"cmc\":%j,\"pcap\":%s,\"extensions\":%s,"
                       "\"trunks\":%s}",
                       {format_arg_int(row), format_arg_str(call_id), format_arg_str(domain),
                        format_arg_str(cdr::rows.get(row, cdr::f)), format_arg_str(cdr::rows.get(row, cdr::t)),
                        format_arg_str(cdr::rows.get(row, cdr::t0)), format_arg_str(cdr::rows.get(row, cdr::t1)),
                        format_arg_str(cdr::rows.get(row, cdr::t2)), format_arg_str(cdr::rows.get(row, cdr::r)),
                        format_arg_str(cdr::rows.get(row, cdr::ab)), format_arg_str(cdr::rows.get(row, cdr::av)),
                        format_arg_str(cdr::rows.get(row, cdr::cm)),
                        format_arg_str(str(cdr_capture_present(row) ? "true" : "false")), format_arg_str(ext),
                        format_arg_str(trk)});
}

// User and text must both match if given. The text is searched as it stands, with regard to case,
// in from and to.
bool cdr_matches_filter(int row, int user, const str& text) {
    if (user != 0) {
        bool found = false;
        str want(user);
        for (int e : cdre::rows.find_all(cdre::cid, cdr::rows.get(row, cdr::i)))
            if (cdre::rows.get(e, cdre::u) == want) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    if (!text.empty() && cdr::rows.get(row, cdr::f).find(text) < 0 && cdr::rows.get(row, cdr::t).find(text) < 0) return false;
    return true;
}

// Replaces what out held and does not add to it.
void cdr_ids_in_range(int_set& out, int tenant, const str& start_day, const str& end_day) {
    int_set base = listable(tenant);
    if (start_day.empty() && end_day.empty()) {
        out = base;
        return;
    }
    // An open side is filled from the records: with a start of 20240301 alone, the range runs to
    // the day of the newest record.
    str start = start_day.empty() ? tenant_edge_day(tenant, false) : start_day;
    str end = end_day.empty() ? tenant_edge_day(tenant, true) : end_day;
    // A date that does not have eight characters, such as 2024-03-01, switches the range off, and
    // the whole base is returned.
    if (start.length() != 8 || end.length() != 8) {
        out = base;
        return;
    }
    // Stays empty when the end lies before the start. The lookup by day covers all tenants, so it
    // is intersected with base.
    int_set result;
    // Only the days that hold records: the range may span thousands of years.
    if (!(end < start))
        for (const str& day : disk_index_keys_between(cdr::rows, col_y, start, end))
            result.insert_all(int_set_intersection(cdr::rows.find_all(cdr::y, day), base));
    out = result;
}

int cdr_script_replies_pending() { return int(pending_script_replies.size()); }

void rest_cdrs(const rest_call& request, rest_reply& reply) {
    // With tenant 0 a system administrator is required; the other two ways in need a tenant.
    bool admin = request.system_admin() || (request.tenant != 0 && request.tenant_admin());
    bool allowed = admin || (request.tenant != 0 && request.account != 0 && request.user(request.account));
    if (!allowed) return reply.permission_denied();
    bool system_level = request.tenant == 0;
    cdr_query q = cdr_query_parse(request.tenant, request.query);
    bool database = !setting_value(setting_rootdb_url).empty();
    if (request.method == "GET") {
        // A user needs mancdr or viewcdr to read, while a delete takes mancdr.
        if (!admin && !group_permission(request.tenant, request.account, str("mancdr")) &&
            !group_permission(request.tenant, request.account, str("viewcdr")))
            return reply.permission_denied();
        if (database) {
            // No script function reads records by id.
            if (!q.ids.empty()) return reply.refuse(501, "not_implemented", str("id"));
            return database_call(request.connection, reply, request.tenant, q, q.listing ? 1 : 0);
        }
        return local_get(reply, request.tenant, system_level, q);
    }
    if (request.method == "DELETE") {
        if (!admin && !group_permission(request.tenant, request.account, str("mancdr")))
            return reply.permission_denied();
        // The script receives the ids alone for a delete.
        if (database) return database_call(request.connection, reply, request.tenant, q, 2);
        return local_delete(reply, request.tenant, system_level, q);
    }
    reply.not_found();
}
