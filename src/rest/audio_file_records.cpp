/*
 * Serves the audiofiles rows to two kinds of administrator, one handler for the system and one for
 * a tenant. Both list through audio_list, check bodies with read_audio_body and copy members with
 * set_from, so replies and accepted fields stay alike. They differ in reach: the system handler
 * works on any row, while the tenant handler changes a row only when its domain column holds that
 * tenant's id. A change first alters the row's columns and then calls save_row once.
 */
#include "rest/audio_file_records.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/audiofiles.h"
#include "config/event_log.h"
#include "config/media_file_removal.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "storage/table.h"
#include "util/json.h"
#include <set>

namespace {

// Builds one JSON object keyed by row id, such as {"7":{"file":...}}. The set hands over the ids
// in ascending order and without duplicates, so no key appears twice; an empty set gives {}.
str audio_list(const std::set<int>& ids) {
    str out = "{";
    bool first = true;
    for (int id : ids) {
        // The comma goes before each entry but the first, so none trails the last one.
        if (!first) out += ',';
        first = false;
        out += format_text("\"%d\":{\"file\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}",
                           {format_arg_int(id), format_arg_str(audiofiles::rows.get(id, audiofiles::name)),
                            format_arg_str(audiofiles::rows.get(id, audiofiles::atype)),
                            format_arg_str(audiofiles::rows.get(id, audiofiles::desc)),
                            format_arg_str(audiofiles::rows.get(id, audiofiles::domain))});
    }
    return out + "}";
}

// The body as the resources read it: string members only. A body that is
// not that object changes nothing and is refused.
bool read_audio_body(rest_reply& reply, const str& body, bool with_domain, json_value& json) {
    rest_body_error error;
    // The domain member is declared for the system administrator alone. In a tenant's body it is
    // left to the column check below, and the tenant handler never copies it.
    bool read = with_domain ? rest_body_read(body, rest_body_shape::object,
                                             {{"type", rest_field_type::string},
                                              {"string", rest_field_type::string},
                                              {"domain", rest_field_type::string}},
                                             json, error)
                            : rest_body_read(body, rest_body_shape::object,
                                             {{"type", rest_field_type::string}, {"string", rest_field_type::string}},
                                             json, error);
    // Any other member must fit the column of its name, as in every body.
    if (read) read = with_domain ? rest_members_check(json, {{"domain", rest_field_type::string}}, error)
                                 : rest_members_check(json, {}, error);
    // The column check is skipped after a failed read, so error still describes the first problem
    // found.
    if (!read) reply.body_refused(error);
    return read;
}

// A member that is absent leaves its column untouched, which lets a PUT change just the
// description. A member sent as an empty string is present and does clear the column.
void set_from(int row, const json_value& json, const char* member, column c) {
    if (json.has_string(str(member))) audiofiles::rows.set(row, c, json.get_string(str(member)), false, false);
}

}  // namespace

void rest_system_audio(const rest_call& request, rest_reply& reply) {
    const str& x = request.segment(3);
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        std::set<int> ids;
        for (int id : audiofiles::rows.all_ids()) ids.insert(id);
        return reply.json_ok(audio_list(ids));
    }
    if (request.method == "DELETE") {
        int id = x.to_int();
        // Ids start above zero, so a missing or non-positive id falls to the else branch and the
        // reply is 0. A successful delete replies with the id that was removed.
        if (id > 0 && audiofiles::rows.exists(id)) {
            extlog_add_system(
                request.origin(),
                format_text("Delete audio file %s", {format_arg_str(audiofiles::rows.get(id, audiofiles::desc))}));
            // The log text, the file's domain and its name are all read from the row, so
            // delete_row has to come last. Removing the row first would leave nothing to find the
            // file by.
            media_file_discard(audiofiles::rows.get(id, audiofiles::domain).to_int(),
                               audiofiles::rows.get(id, audiofiles::name));
            audiofiles::rows.delete_row(id);
        } else {
            id = 0;
        }
        return reply.json_ok(str(id));
    }
    if (request.method == "POST" || request.method == "PUT") {
        json_value json;
        // The body is checked before new_row below, so a refused POST leaves no empty row behind.
        if (!read_audio_body(reply, request.body, true, json)) return;
        // PUT takes its row from the path, POST makes one. The check that follows covers both: if
        // the row does not exist, nothing is logged or written.
        int id = request.method == "PUT" ? x.to_int() : audiofiles::rows.new_row(false);
        if (id > 0 && audiofiles::rows.exists(id)) {
            str text = format_text(request.method == "PUT" ? "Update audio file %s" : "Create audio file %s",
                                   {format_arg_str(json.get_string(str("string")))});
            extlog_add_system(request.origin(), text);
            set_from(id, json, "type", audiofiles::atype);
            set_from(id, json, "string", audiofiles::desc);
            set_from(id, json, "domain", audiofiles::domain);
            // One save after the three optional members, so the row is saved once however many of
            // them were sent.
            audiofiles::rows.save_row(id, true);
        }
        return reply.json_ok(str(id));
    }
    reply.unsupported(str("system admins"));
}

void rest_domain_audio(const rest_call& request, rest_reply& reply) {
    const str& x = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    str own = str(request.tenant);
    // The test that guards deleting and editing. It compares the domain column as text with the
    // tenant's id, so for tenant 12 a row holding "12" passes, while a row with an empty domain,
    // which belongs to the system, does not.
    auto owned = [&](int id) { return id > 0 && audiofiles::rows.exists(id) && audiofiles::rows.get(id, audiofiles::domain) == own; };
    if (request.method == "GET") {
        std::set<int> ids;
        for (int id : audiofiles::rows.find_all(audiofiles::domain, own)) ids.insert(id);
        // Rows with an empty domain are added to the tenant's own, so the list also shows ids that
        // this handler will not change. With own rows 4 and 9 and system row 6, the reply holds 4,
        // 6 and 9.
        for (int id : audiofiles::rows.find_all(audiofiles::domain, str())) ids.insert(id);
        return reply.json_ok(audio_list(ids));
    }
    if (request.method == "DELETE") {
        int id = x.to_int();
        // A system row or another tenant's row gets the same reply of 0 as an id that does not
        // exist, so the answer does not reveal which it was.
        if (owned(id)) {
            media_file_discard(request.tenant, audiofiles::rows.get(id, audiofiles::name));
            extlog_add_for_domain(
                request.tenant, request.origin(),
                format_text("Delete audio file %s (%s)", {format_arg_str(audiofiles::rows.get(id, audiofiles::name)),
                                                          format_arg_str(audiofiles::rows.get(id, audiofiles::desc))}));
            audiofiles::rows.delete_row(id);
        } else {
            id = 0;
        }
        return reply.json_ok(str(id));
    }
    if (request.method == "POST" || request.method == "PUT") {
        json_value json;
        if (!read_audio_body(reply, request.body, false, json)) return;
        int id = x.to_int();
        // POST and PUT act alike here: the id decides, not the method. An owned id is edited; any
        // other, including none at all, leads to a new row, so the client must take the id from
        // the reply.
        if (owned(id)) {
            // Logged before the members are copied, so the entry shows the description the row had
            // until now.
            extlog_add_for_domain(
                request.tenant, request.origin(),
                format_text("Edit audio file %s", {format_arg_str(audiofiles::rows.get(id, audiofiles::desc))}));
        } else {
            id = audiofiles::rows.new_row(false);
            extlog_add_for_domain(request.tenant, request.origin(),
                                  format_text("Add audio file %s", {format_arg_str(json.get_string(str("string")))}));
        }
        set_from(id, json, "type", audiofiles::atype);
        set_from(id, json, "string", audiofiles::desc);
        // Set on every write and from the request's tenant, never from the body. This is what
        // makes a new row pass the owned test later; without it the row would count as the
        // system's.
        audiofiles::rows.set(id, audiofiles::domain, own, false, false);
        audiofiles::rows.save_row(id, true);
        return reply.json_ok(str(id));
    }
    reply.unsupported(str("domain admins"));
}
