/*
 * Serves call recordings over REST: a request is checked against the signed-in session, its query
 * string is parsed once, and the method then selects the work. GET with an id sends one recording
 * or its preview; GET without one searches, then counts or lists a page. POST writes notes and
 * DELETE removes rows with their files, both skipping ids the caller may not touch. The search
 * narrows sets of row ids step by step: tenant, filter account, viewer's reach, days. Single rows
 * are instead checked by the play, annotate and delete rules, which differ from each other on
 * purpose-specific points.
 */
#include "rest/call_recordings.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/recording_locations.h"
#include "config/event_log.h"
#include "config/accounts.h"
#include "config/columns/recs.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/media_file_removal.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_files.h"
#include "media/wav_file.h"
#include "rest/audio_range_replies.h"
#include "rest/recording_records.h"
#include "rest/rest_body.h"
#include "storage/disk_index_keys.h"
#include "storage/disk_table.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/json_check.h"
#include "util/text.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <vector>

namespace {

// Names the column whose index recording_search walks for a range of days. It has to stay the same
// column as recs::r, because the keys found are then looked up there.
const str col_r("r");
// Caps the size before the page offset is worked out: page=2&size=1000 becomes size 500 and lists
// matches 500 to 999, counted from 0.
constexpr int64_t page_size_limit = 500;

// An id is a whole decimal number: "5+7" names no row rather than row 5.
int row_id(const str& id) { return !id.empty() && id.is_digits() ? id.to_int() : 0; }

// Only the exact text "false" turns access to one's own recordings off; an unset or different
// value leaves it on.
bool own_access_on() { return !(setting_value(setting_rec_access_own) == "false"); }

int_set ids_where(column field, int value) { return recs::rows.find_all(field, str(value)); }

// Candidates whose agent or group account is the account.
int_set agent_or_group(const int_set& candidates, int account) {
    // The intersection keeps the result inside the candidates; the size comparisons in the callers
    // depend on that.
    return int_set_intersection(candidates, int_set_union(ids_where(recs::a, account), ids_where(recs::e, account)));
}

// One permission's contribution to result; scope all takes every candidate.
void recording_grant_by_permission(const int_set& candidates, int_set& result, const group_cache_entry& group,
                                   const char* name, bool targets) {
    // The result is a subset of the candidates, so equal sizes mean that nothing is left to add
    // and the index lookups can be skipped.
    if (result.size() >= candidates.size()) return;
    const group_permission_scope* scope = group_scope_find(group, str(name));
    if (!scope) return;
    if (scope->kind == group_scope_everyone) {
        result = candidates;
        return;
    }
    // In the pass without targets only a scope of everyone counts; narrower scopes wait for the
    // second pass.
    if (!targets) return;
    // A members scope takes the group's own member list; other scopes carry their own list of
    // accounts.
    const int_set& accounts = scope->kind == group_scope_members ? group.members : scope->accounts;
    for (int target : accounts) {
        if (result.size() >= candidates.size()) return;
        result.insert_all(agent_or_group(candidates, target));
    }
}

// Collects what an extension may see through the groups it belongs to, then adds its own
// recordings. Each step adds rows taken from the candidates only, so the tenant and account
// filters applied before still hold.
int_set reachable_by_extension(int tenant, int viewer, const int_set& candidates) {
    int_set result;
    std::vector<const group_cache_entry*> groups;
    for (int group : group_account_groups(tenant, viewer)) {
        const group_cache_entry* entry = group_cache_find(tenant, group);
        // An inactive group grants nothing, even if its cached entry still lists permissions.
        if (!entry || group_is_inactive(tenant, group)) continue;
        groups.push_back(entry);
    }
    // Two passes over the groups: first the grants that cover everyone, then those naming
    // accounts. One grant for everyone fills the result at once and saves the lookups per account,
    // whichever group holds it.
    for (bool targets : {false, true}) {
        if (targets && result.size() >= candidates.size()) break;
        for (const group_cache_entry* entry : groups) {
            recording_grant_by_permission(candidates, result, *entry, "playrec", targets);
            recording_grant_by_permission(candidates, result, *entry, "manrec", targets);
        }
    }
    // Own recordings are those where the viewer is the agent; being the group account does not
    // count here.
    if (result.size() < candidates.size() && own_access_on())
        result.insert_all(int_set_intersection(candidates, ids_where(recs::e, viewer)));
    return result;
}

// An empty day fails the length check in recording_search, which then applies no day filter.
str day_of_row(int row) { return row > 0 ? recs::rows.get(row, recs::r) : str(); }

// What the query string asks for. Without page, size or id the request is a count; the filter is
// kept in lower case, and account 0 means no account filter.
struct recs_query {
    str filter;
    int filter_account = 0;
    str start, end;
    std::vector<str> ids;
    int64_t page = 0;
    int64_t size = 0;
    bool count_mode = true;
    bool preview = false;
};

recs_query parse_query(int tenant, const str& query) {
    recs_query q;
    for (const str& piece : str_split(query, '&', -1)) {
        std::vector<str> parts = str_split(piece, '=', -1);
        const str& name = parts[0];
        if (name == "preview") {
            // Handled before the check for a value, since "preview" may stand without "=".
            q.preview = true;
            continue;
        }
        if (parts.size() < 2) continue;
        const str& value = parts[1];
        if (name == "page") {
            // Pages count from 1 in the query and from 0 here. A page without a size lists
            // nothing, because the size stays 0.
            q.page = value.to_long() - 1;
            q.count_mode = false;
        } else if (name == "size") {
            q.size = value.to_long();
            if (q.size > page_size_limit) q.size = page_size_limit;
            q.count_mode = false;
        } else if (name == "callid") {
            q.filter = value.to_lower();
        } else if (name == "user") {
            q.filter_account = tenant > 0 ? account_find_by_alias(tenant, value) : 0;
            if (q.filter_account < 0) q.filter_account = 0;
        } else if (name == "start") {
            q.start = value;
        } else if (name == "end") {
            q.end = value;
        } else if (name == "id") {
            // An id item replaces the ids of an earlier one. The value is decoded before it is
            // split at spaces, so "id=5%207" gives "5" and "7". An empty value leaves no ids but
            // still ends count mode, so a GET without a size answers an empty list.
            q.count_mode = false;
            q.ids.clear();
            if (!value.empty())
                for (const str& id : str_split(url_decode_form(value, true), ' ', -1))
                    if (!id.empty()) q.ids.push_back(id);
        }
    }
    return q;
}

struct caller_info {
    str user, device, address;
};

caller_info caller_of(const rest_call& request) {
    caller_info info;
    info.user = request.origin().login_name;
    info.device = request.header("User-Agent");
    info.address = request.address();
    return info;
}

void log_download(const rest_call& request, int row) {
    caller_info who = caller_of(request);
    recording_log_access(row, who.user, who.device, who.address);
}

// Recordings with another codec are not answered in byte ranges; download sends them whole.
bool range_codec(const str& codec) { return codec == "linear" || codec == "linear2" || codec == "ulaw"; }

// The byte range of the stored file; false when the request falls back to the whole file.
bool send_recording_range(const rest_call& request, int row, const str& file) {
    str value = request.header("range");
    int64_t start = 0, length = 0;
    // Each return of false in this function comes before anything is logged or sent, so download
    // can still answer with the whole file and log it once.
    if (!range_codec(recs::rows.get(row, recs::C)) || !audio_range_parse(value, start, length)) return false;
    if (length <= 0 || start < 0) return false;
    int64_t size = 0, mtime = 0;
    str window;
    if (!load_file_range(file, start, length, size, mtime, window)) return false;
    // An empty window is valid only at or past the end of the file; inside the file it means that
    // nothing was read, and the whole file is tried instead.
    if (window.empty() && start < size) return false;
    // A player may fetch one recording in many ranges, so only the one that starts the file is
    // logged, and only above 64 bytes. A request for the first 44 bytes is not logged, the first
    // 100000 bytes are, and a range from byte 100000 on is not.
    if (start == 0 && length > 64) log_download(request, row);
    if (start >= size) send_range_not_satisfiable(request.connection, size);
    else send_audio_range_window(request.connection, start, window, size, format_time_gmt_month_first(mtime));
    return true;
}

// Sends the first id only; further ids in the request are ignored.
void download(const rest_call& request, rest_reply& reply, bool tenant_admin, const recs_query& q) {
    int row = row_id(q.ids.front());
    // At tenant 0 a row of any tenant is accepted; otherwise the row has to belong to the tenant
    // in the path.
    if (!recs::rows.exists(row) || (request.tenant != 0 && recs::rows.get(row, recs::d).to_int() != request.tenant))
        return reply.not_found();
    // Answers as for a missing row, so the caller does not learn that the id exists.
    if (!tenant_admin && !recording_may_play(request.tenant, request.account, row)) return reply.not_found();
    // The preview comes from the row itself, so the recording file is not opened and no access is
    // logged.
    if (q.preview) {
        reply.send(200, str("Ok"), str("application/octet-stream"), base64_decode(recs::rows.get(row, recs::p)));
        return;
    }
    str file = recs::rows.get(row, recs::f);
    // The cell may come from an import: it reaches no file outside the root.
    bool allowed = media_path_allowed(file) && !file.contains(':');
    if (allowed && send_recording_range(request, row, file)) return;
    log_download(request, row);
    // The reader belongs to the connection, not to this request. Closing it for a refused path
    // makes the check below answer not found, whatever it held before.
    wav_file& reader = request.connection.wav_reader();
    if (allowed) reader.open(file);
    else reader.close();
    if (!reader.is_open()) return reply.not_found();
    str name = recording_download_name(file);
    if (name.empty()) request.connection.send_wav_header();
    else request.connection.send_wav_attachment_header(name);
}

// Answers a bare number in count mode, otherwise a JSON array with one page of rows.
void list_or_count(rest_reply& reply, int tenant, int account, const recs_query& q) {
    int_set found = recording_search(tenant, account, q.filter_account, q.start, q.end);
    if (q.count_mode) {
        int64_t n = 0;
        // Without a text filter the size of the set is the answer; with one, each row's texts have
        // to be read.
        if (q.filter.empty()) n = int64_t(found.size());
        else
            for (int row : found)
                if (recording_matches_text(row, q.filter)) n++;
        reply.json_ok(str(format_text("%d", {format_arg_int64(n)})));
        return;
    }
    // With page=3&size=20 the index is 2, so first is 40 and last 60: matches 40 to 59 are listed,
    // counted from 0.
    int64_t first = q.page * q.size, last = first + q.size;
    str items;
    int64_t i = 0;
    // Walks from the back of the set and stops once the page is full. i counts matching rows only,
    // so rows dropped by the text filter leave no gaps in a page.
    for (auto it = found.rbegin(); it != found.rend() && i < last; ++it) {
        int row = *it;
        if (!recording_matches_text(row, q.filter)) continue;
        if (i >= first) {
            if (!items.empty()) items.append_char(',');
            items += recording_json(tenant, row);
        }
        i++;
    }
    reply.json_ok("[" + items + "]");
}

// Unlike in download, tenant 0 is no wildcard here: it matches only rows whose own tenant reads as
// 0.
bool row_in_path_tenant(int row, int tenant) { return recs::rows.exists(row) && recs::rows.get(row, recs::d).to_int() == tenant; }

// On a path without an account the administrator flag decides. With an account, even an
// administrator is held to what that account may do: its own recordings as agent, those of its
// group, or "manrec" on the group or the agent.
bool may_annotate(int tenant, int account, bool tenant_admin, int row) {
    if (account == 0) return tenant_admin;
    int agent = recs::rows.get(row, recs::e).to_int(), group = recs::rows.get(row, recs::a).to_int();
    if (agent == account && own_access_on()) return true;
    if (group != 0 && group == account) return true;
    if (group != 0 && group_permission_for(tenant, account, group, str("manrec"))) return true;
    return agent != 0 && group_permission_for(tenant, account, agent, str("manrec"));
}

// Stricter than may_annotate for accounts: "manrec" counts only for an extension and only on the
// recording's group, so holding it on the agent allows notes but no deletion. Administrators pass
// whatever account the path names.
bool may_delete(int tenant, int account, bool tenant_admin, int row) {
    if (tenant_admin) return true;
    if (account == 0) return false;
    int agent = recs::rows.get(row, recs::e).to_int(), group = recs::rows.get(row, recs::a).to_int();
    if (agent == account && own_access_on()) return true;
    if (group != 0 && group == account) return true;
    return account_is_extension(account) && group != 0 && group_permission_for(tenant, account, group, str("manrec"));
}

}  // namespace

// Walks back from the end until a byte that does not belong in the quoted name of a header.
// "12/a.wav" gives "a.wav", and a name ending in "/" gives an empty string, for which download
// sends a header without a name.
str recording_download_name(const str& file) {
    int i = file.length();
    while (i > 0) {
        unsigned char b = static_cast<unsigned char>(file.at(i - 1));
        if (b < 32 || b > 126 || b == '\\' || b == '/' || b == '"') break;
        i--;
    }
    return file.substr(i);
}

// The filter must already be in lower case, as parse_query leaves it; only the cells are lowered
// here.
bool recording_matches_text(int row, const str& filter) {
    if (filter.empty()) return true;
    for (column text : {recs::F, recs::T, recs::n})
        if (recs::rows.get(row, text).to_lower().find(filter) >= 0) return true;
    return false;
}

// Decides for a single row and is asked by download when the caller is no administrator. Either
// "playrec" or "manrec", on the agent or on the group, is enough. An agent or group of 0 means
// there is none and is never looked up.
bool recording_may_play(int tenant, int account, int row) {
    if (account <= 0) return false;
    int agent = recs::rows.get(row, recs::e).to_int(), group = recs::rows.get(row, recs::a).to_int();
    if (agent != 0 && agent == account && own_access_on()) return true;
    str play("playrec"), manage("manrec");
    if (agent != 0 && group_permission_for(tenant, account, agent, play)) return true;
    if (group != 0 && group_permission_for(tenant, account, group, play)) return true;
    if (agent != 0 && group_permission_for(tenant, account, agent, manage)) return true;
    return group != 0 && group_permission_for(tenant, account, group, manage);
}

int_set recording_search(int tenant, int viewer, int filter_account, const str& start_day, const str& end_day) {
    int_set candidates;
    // An extension is matched as the agent of a recording, any other account as its group.
    column filter_column = filter_account > 0 && account_is_extension(filter_account) ? recs::e : recs::a;
    if (tenant != 0) {
        candidates = ids_where(recs::d, tenant);
        if (filter_account > 0) candidates = int_set_intersection(candidates, ids_where(filter_column, filter_account));
    } else {
        candidates = filter_account > 0 ? ids_where(filter_column, filter_account) : recs::rows.all_ids();
    }
    if (viewer != 0) {
        // A viewer that is no extension sees the recordings where it is the group account; group
        // permissions are looked up for extensions only.
        if (!account_is_extension(viewer)) candidates = int_set_intersection(candidates, ids_where(recs::a, viewer));
        else candidates = reachable_by_extension(tenant, viewer, candidates);
    }
    if (start_day.empty() && end_day.empty()) return candidates;
    str start = start_day, end = end_day;
    // An open end of the range is filled from the first or last row of the whole tenant, not of
    // the candidates, so it does not depend on what the viewer may see.
    int_set scope = tenant != 0 ? ids_where(recs::d, tenant) : recs::rows.all_ids();
    if (start.empty()) start = day_of_row(scope.front());
    if (end.empty()) end = day_of_row(scope.back());
    // Days are compared as keys of 8 characters; with any other length the day filter is dropped
    // and the candidates are returned as they are.
    if (start.length() != 8 || end.length() != 8) return candidates;
    // Only the days that hold rows: a range may span thousands of years.
    int_set days;
    for (const str& day : disk_index_keys_between(recs::rows, col_r, start, end)) days.insert_all(recs::rows.find_all(recs::r, day));
    // The day lookup covers the rows of all tenants; this intersection brings it back to the rows
    // allowed above.
    return int_set_intersection(candidates, days);
}

// The system level (tenant 0) gets the same fields plus "domain", the name of the row's tenant,
// since its list can mix tenants.
str recording_json(int tenant, int row) {
    auto name_of = [](const str& id) { return id.empty() ? str() : account_name(id.to_int()); };
    str url = cloud_recording_url(tenant, recs::rows.get(row, recs::f));
    str from = recs::rows.get(row, recs::F), to = recs::rows.get(row, recs::T);
    str agent = name_of(recs::rows.get(row, recs::e)), group = name_of(recs::rows.get(row, recs::a));
    str status = recs::rows.get(row, recs::s), notes = recs::rows.get(row, recs::n), log = recs::rows.get(row, recs::l);
    str time = recs::rows.get(row, recs::t);
    int duration = recs::rows.get(row, recs::D).to_int();
    if (tenant != 0)
        return format_text("{\"id\":%d,\"url\":%j,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,"
                           "\"notes\":%j,\"log\":%j,\"time\":%j,\"duration\":%d}",
                           {format_arg_int(row), format_arg_str(url), format_arg_str(from), format_arg_str(to),
                            format_arg_str(agent), format_arg_str(group), format_arg_str(status),
                            format_arg_str(notes), format_arg_str(log), format_arg_str(time), format_arg_int(duration)});
    int row_tenant = recs::rows.get(row, recs::d).to_int();
    return format_text("{\"id\":%d,\"url\":%j,\"from\":%j,\"to\":%j,\"domain\":%j,\"agent\":%j,\"group\":%j,"
                       "\"status\":%j,\"notes\":%j,\"log\":%j,\"time\":%j,\"duration\":%d}",
                       {format_arg_int(row), format_arg_str(url), format_arg_str(from), format_arg_str(to),
                        format_arg_str(row_tenant > 0 ? domain_name(row_tenant) : str()), format_arg_str(agent),
                        format_arg_str(group), format_arg_str(status), format_arg_str(notes), format_arg_str(log),
                        format_arg_str(time), format_arg_int(duration)});
}

void rest_recs(const rest_call& request, rest_reply& reply) {
    bool system_admin = request.system_admin();
    // A tenant administrator counts as one only inside the tenant signed in to; a system
    // administrator counts in each.
    bool tenant_admin =
        system_admin || (request.tenant != 0 && request.tenant == request.signed_in_tenant() && request.tenant_admin());
    // Other users reach only the path of their own account in their own tenant, so the account
    // passed on below is the signed-in one.
    bool allowed =
        tenant_admin || (request.tenant != 0 && request.account != 0 && request.tenant == request.signed_in_tenant() &&
                         request.account == request.signed_in_account() && request.user(request.account));
    if (!allowed) {
        reply.permission_denied();
        return;
    }
    recs_query q = parse_query(request.tenant, request.query);
    if (request.method == "GET") {
        if (!q.ids.empty()) return download(request, reply, tenant_admin, q);
        return list_or_count(reply, request.tenant, request.account, q);
    }
    if (request.method == "POST") {
        // The notes are one JSON string; anything else would read as empty
        // and clear them.
        json_value value = json_text_is_complete(request.body) ? json_value::from_text(request.body) : json_value();
        rest_body_error error;
        if (value.type() != json_type_string) rest_body_fail(error, "malformed_body", str());
        else rest_value_check(value, rest_field_type::string, field_limit::free_text, str("notes"), error);
        if (error.status) return reply.body_refused(error);
        str notes = value.text_value();
        // Ids that are malformed, belong elsewhere or may not be annotated are skipped without an
        // error; the answer is "true" even if no row changed.
        for (const str& id : q.ids) {
            int row = row_id(id);
            if (!row_in_path_tenant(row, request.tenant) ||
                !may_annotate(request.tenant, request.account, tenant_admin, row))
                continue;
            recs::rows.set(row, recs::n, notes, true);
        }
        reply.json_ok(str("true"));
        return;
    }
    if (request.method == "DELETE") {
        caller_info who = caller_of(request);
        int64_t deleted = 0;
        // Only rows really deleted are counted. With ids 7, 7 and 9, where 9 belongs to another
        // tenant, the second 7 no longer exists and the answer is 1.
        for (const str& id : q.ids) {
            int row = row_id(id);
            if (!row_in_path_tenant(row, request.tenant) ||
                !may_delete(request.tenant, request.account, tenant_admin, row))
                continue;
            // The report and the file name both need the row, so delete_row comes last.
            recording_report_deletion(row, who.user, who.device, who.address);
            str file = recs::rows.get(row, recs::f);
            // A recording kept in cloud storage goes with its record too.
            if (!cloud_file_delete(request.tenant, file) && media_path_allowed(file) && !file.contains(':'))
                media_file_discard(request.tenant, file);
            recs::rows.delete_row(row);
            deleted++;
        }
        reply.json_ok(str(format_text("%d", {format_arg_int64(deleted)})));
        return;
    }
    reply.unsupported_text(str("REST: Unsupported call for recs"));
}
