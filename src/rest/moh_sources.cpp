/*
 * Lists, creates, edits and deletes rows of mohs over REST, for one tenant or, with tenant 0, for
 * the system. rest_domain_moh and rest_system_moh test the caller's level and pass a tenant number
 * to rest_moh_sources, which tests the level again and picks a handler by HTTP method. The
 * handlers work directly on the shared table mohs::rows, and the tenant number decides which rows
 * they reach. A tenant's edit goes through moh_file_within_tenant before the table is touched, so
 * a refused request leaves no half-made row.
 */
#include "rest/moh_sources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_control.h"
#include "config/columns/mohs.h"
#include "config/event_log.h"
#include "config/media_file_removal.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include <set>

namespace {

// The members of a source in the order of its JSON entry (after "name").
const column entry_columns[] = {
    mohs::file, mohs::volume, mohs::seek, mohs::type, mohs::domain, mohs::act0, mohs::act1, mohs::act2,
    mohs::act3, mohs::act4, mohs::act5, mohs::act6, mohs::act7, mohs::act8, mohs::act9, mohs::acts,
    mohs::actp, mohs::key0, mohs::key1, mohs::key2, mohs::key3, mohs::key4, mohs::key5, mohs::key6,
    mohs::key7, mohs::key8, mohs::key9, mohs::keys, mohs::keyp,
};
// The members a POST sets, in the order it sets them.
const column edit_columns[] = {
    mohs::name, mohs::file, mohs::volume, mohs::seek, mohs::type, mohs::domain, mohs::act0, mohs::act1,
    mohs::act2, mohs::act3, mohs::act4, mohs::act5, mohs::act6, mohs::act7, mohs::act8, mohs::act9,
    mohs::acts, mohs::actp, mohs::key0, mohs::key1, mohs::key2, mohs::key3, mohs::key4, mohs::key5,
    mohs::key6, mohs::key7, mohs::key8, mohs::key9, mohs::keys, mohs::keyp,
};

// The row id is the member name, so the result is a fragment such as "7":{"name":...} that is
// valid only inside the object list_sources opens. The order of entry_columns is the order a
// client sees.
str source_entry(int id) {
    str out = format_text("\"%d\":{\"name\":%j", {format_arg_int(id), format_arg_str(mohs::rows.get(id, mohs::name))});
    for (column c : entry_columns) {
        out += ",\"";
        out += str(c.text, c.length);
        out += "\":";
        rest_json_append(out, mohs::rows.get(id, c));
    }
    return out + "}";
}

void activity(const rest_call& request, int tenant, const str& text) {
    if (tenant) extlog_add_for_domain(tenant, request.origin(), text);
    else extlog_add_system(request.origin(), text);
}

bool level_passes(const rest_call& call, int tenant) {
    return tenant ? call.tenant_admin() : call.system_admin();
}

bool tenant_owns(int id, int tenant) { return mohs::rows.get(id, mohs::domain).to_int() == tenant; }

// A source that is not there for the caller (none, another tenant's) is
// refused in the shape of the other refusals: nothing was changed.
void refuse_missing(rest_reply& reply) {
    rest_body_error error;
    rest_refusal(error, 404, "not_found", str("id"));
    reply.body_refused(error);
}

void list_sources(rest_reply& reply, int tenant) {
    // The set gives the entries in ascending id order, once each, whatever order the lookups
    // return. A tenant gets its own rows and those with an empty domain, which are the system's;
    // tenant 0 gets the whole table.
    std::set<int> ids;
    if (tenant) {
        for (int id : mohs::rows.find_all(mohs::domain, str(tenant))) ids.insert(id);
        for (int id : mohs::rows.find_all(mohs::domain, str())) ids.insert(id);
    } else {
        for (int id : mohs::rows.all_ids()) ids.insert(id);
    }
    // maxsize comes first so that each entry can follow a comma; with no rows the result is still
    // a closed object.
    str out = format_text("{\"maxsize\":%d", {format_arg_int64(setting_value(setting_max_tcp_length).to_long())});
    for (int id : ids) out += "," + source_entry(id);
    reply.json_ok(out + "}");
}

void delete_source(const rest_call& request, rest_reply& reply, int tenant) {
    str id_text;
    query_args1(request.query, "id", id_text);
    int id = id_text.to_int();
    // An id that is not positive, an unknown row and a row the tenant does not own get the same
    // answer, so the reply does not tell a tenant which ids exist elsewhere.
    if (id <= 0 || !mohs::rows.exists(id) || (tenant && !tenant_owns(id, tenant))) return refuse_missing(reply);
    activity(request, tenant, format_text("Delete MoH %j", {format_arg_str(mohs::rows.get(id, mohs::name))}));
    // A path that holds ".." or that media_file_name_removable turns down is left alone, but the
    // row is deleted all the same.
    if (mohs::rows.get(id, mohs::type) == "file") {
        str file = moh_file_path(mohs::rows.get(id, mohs::file));
        if (media_file_name_removable(file) && file.find(str("..")) < 0) media_file_invalidate(tenant, file, false);
    }
    mohs::rows.delete_row(id);
    reply.json_ok(str(id));
}

void edit_source(const rest_call& request, rest_reply& reply, int tenant) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error) || !rest_members_check(json, {}, error))
        return reply.body_refused(error);
    str id_text;
    query_args1(request.query, "id", id_text);
    int id = id_text.to_int();
    // An absent or empty id means a new row. Other text must lead to a row the caller may change,
    // so an unknown id is refused and never becomes a creation.
    bool creating = id_text.empty();
    bool reachable = creating || (mohs::rows.exists(id) && (!tenant || tenant_owns(id, tenant)));
    if (!reachable) return refuse_missing(reply);
    if (tenant && reachable) {
        // The test is on the row as it would be after the edit: a member not sent counts with its
        // stored value. A POST of just {"type":"file"} is judged by the file name stored earlier,
        // so name and type cannot be changed in two steps to get past it.
        str type = json.has_string(str("type")) ? json.get_string(str("type")) : mohs::rows.get(id, mohs::type);
        str file = json.has_string(str("file")) ? json.get_string(str("file")) : mohs::rows.get(id, mohs::file);
        // A new row has no id yet: no upload can be its own.
        if (type == "file" && !moh_file_within_tenant(tenant, creating ? 0 : id, file)) {
            rest_body_fail(error, "outside_tenant", str("file"));
            return reply.body_refused(error);
        }
    }
    if (creating) {
        id = mohs::rows.new_row(false);
        // The owner comes from the tenant argument, and the loop below skips the domain member for
        // tenants, so a tenant can neither give a source away nor make it the system's.
        if (tenant) mohs::rows.set(id, mohs::domain, str(tenant), true, false);
        activity(request, tenant, format_text("Create new MoH %j", {format_arg_str(json.get_string(str("name")))}));
    } else if (!tenant || (mohs::rows.exists(id) && tenant_owns(id, tenant))) {
        activity(request, tenant, format_text("Edit MoH %j", {format_arg_str(mohs::rows.get(id, mohs::name))}));
    }
    if (reachable) {
        for (column col : edit_columns) {
            if (tenant && col.number == mohs::domain.number) continue;
            // A member that is missing or not a string leaves its column as it was.
            str member(col.text, col.length);
            if (json.has_string(member)) mohs::rows.set(id, col, json.get_string(member), false, false);
        }
        mohs::rows.save_row(id, true);
    }
    reply.json_ok(str(id));
}

}  // namespace

str moh_upload_name(int row) { return format_text("audio_upload/moh-%d.wav", {format_arg_int(row)}); }

bool moh_bare_name(const str& file) {
    return file.find(str("/")) < 0 && file.find(str("\\")) < 0 && file.find(str("..")) < 0;
}

bool moh_file_within_tenant(int tenant, int row, const str& file) {
    // The row's own upload is tested before moh_bare_name because its name holds a slash. For row
    // 12, audio_upload/moh-12.wav passes here, while audio_upload/moh-13.wav goes on and fails as
    // not bare.
    if (file.empty() || (row > 0 && file == moh_upload_name(row))) return true;
    if (!moh_bare_name(file)) return false;
    if (moh_system_music(file)) return true;
    if (moh_file_named_by_other_tenant(file, tenant)) return false;
    // A name of the folder that no row names yet is the tenant's to be
    // (the system's administrator uploads its file); a file already there
    // that none of the tenant's rows names is not the tenant's.
    return moh_file_named_by_tenant(file, tenant) || !file_not_empty(moh_file_path(file));
}

void rest_moh_sources(const rest_call& call, rest_reply& reply, int tenant) {
    if (!level_passes(call, tenant)) return reply.permission_denied();
    if (call.method == "GET") return list_sources(reply, tenant);
    if (call.method == "DELETE") return delete_source(call, reply, tenant);
    if (call.method == "POST") return edit_source(call, reply, tenant);
    reply.unsupported(str("domain admins"));
}

void rest_domain_moh(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    rest_moh_sources(request, reply, request.tenant);
}

void rest_system_moh(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    rest_moh_sources(request, reply, 0);
}
