/*
 * Manages the admins rows whose domain is empty, which is what marks a system administrator here.
 * A body is parsed and checked completely before a row is touched; then an object updates or
 * creates one administrator, while an array replaces the whole set. Both ways go through update,
 * which hands the supplied fields to change_admin_parameter for logging and setting, then saves
 * the row. The call to web_sessions_end_unbacked follows the table changes, after writes and
 * deletions alike.
 */
#include "rest/system_admins.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/event_log.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_session.h"
#include <set>

namespace {

// The member table in update holds references to some of these, so they must be objects that
// outlive it.
const str col_name("name"), col_display("display"), col_password("password"), col_email("email"), col_phone("phone"), col_api("api"), col_type("type"), col_adr("adr");

void unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

// The format needs exactly one %s, which takes the name.
void note(const rest_call& request, const char* format, const str& name) {
    extlog_add_system(request.origin(), format_text(format, {format_arg_str(name)}));
}

// A name with text after an "@" names a tenant's administrator, never a new
// system administrator.
bool second_field_empty(const str& name) {
    // "bob" gives one part and "bob@" an empty second one, so both pass; "bob@acme" does not.
    std::vector<str> parts = str_split(name, '@', 3);
    return parts.size() < 2 || parts[1].empty();
}

// Returns 0 when there is no such row. The empty domain is part of the key, so a tenant's
// administrator of the same name is not found.
int system_admin(const str& name) { return admins::rows.find(admins::domain, str(), admins::name, name); }

void list(rest_reply& reply) {
    str out;
    for (int row : admins::rows.find_all(admins::domain, str())) {
        if (!out.empty()) out += ',';
        out += format_text("{\"name\":%j,\"display\":%j,\"email\":%j,\"phone\":%j,\"api\":%j,\"type\":%j,\"adr\":%j}",
                           {format_arg_str(admins::rows.get(row, admins::name)), format_arg_str(admins::rows.get(row, admins::display)),
                            format_arg_str(admins::rows.get(row, admins::email)), format_arg_str(admins::rows.get(row, admins::phone)),
                            format_arg_str(admins::rows.get(row, admins::api)), format_arg_str(admins::rows.get(row, admins::type)),
                            format_arg_str(admins::rows.get(row, admins::adr))});
    }
    reply.json_ok("[" + out + "]");
}

// Sets only domain and name and does not save: both callers go straight on to update, which fills
// in the supplied fields and calls save_row.
int create(const rest_call& request, const str& name) {
    note(request, "Create system administrator %s", name);
    int row = admins::rows.new_row(false);
    admins::rows.set(row, admins::domain, str(), false, false);
    admins::rows.set(row, admins::name, name, false, false);
    return row;
}

// Only the members the item holds: a field left out keeps its value.
void update(const rest_call& call, int row, const json_value& item) {
    // Lowered before the comparison in change_admin_parameter, so sending a stored lower-case
    // address in capitals is neither logged nor set.
    if (item.has_string(col_email))
        change_admin_parameter(call, row, admins::email, item.get_string(col_email).to_lower());
    const struct {
        const str& member;
        column cell;
    } members[] = {{col_phone, admins::phone}, {col_display, admins::display}, {col_adr, admins::adr},
                   {col_api, admins::api}, {col_type, admins::type}};
    for (const auto& m : members)
        if (item.has_string(m.member)) change_admin_parameter(call, row, m.cell, item.get_string(m.member));
    if (item.has_string(col_password)) {
        change_admin_parameter(call, row, admins::password, item.get_string(col_password));
        // A new password set by root is a recovery: the second factors of the
        // old owner go with the old password. A manager cannot do that.
        if (call.root()) {
            note(call, "Clear second factors for administrator %s", admins::rows.get(row, admins::name));
            for (const char* factor : {"sms", "email", "totp"})
                apptokens::rows.delete_rows(apptokens::user, str(row), apptokens::factor, str(factor), apptokens::type, str("admin"));
        }
    }
    // One save after all the sets, which also covers a row fresh from create.
    admins::rows.save_row(row, true);
}

// Starts with every system administrator marked for removal and unmarks those the list names. With
// a, b and c stored, a list of a and a new d with a password updates a, creates d and deletes b
// and c. A name listed twice updates the same row twice; the second erase then finds nothing to
// remove.
void replace_all(const rest_call& call, const json_value& list) {
    std::set<int> remaining;
    for (int row : admins::rows.find_all(admins::domain, str())) remaining.insert(row);
    for (const json_value& item : list.array_items()) {
        str name = item.get_string(col_name);
        int row = system_admin(name);
        // An unknown name without a password creates nothing and its item is skipped, while a
        // known name needs no password to be kept.
        if (!row && item.has_string(col_password) && !name.empty() && second_field_empty(name))
            row = create(call, name);
        if (!row) continue;
        update(call, row, item);
        remaining.erase(row);
    }
    for (int row : remaining) {
        // Logged first, because the name is read from the row about to be deleted.
        note(call, "Delete system administrator %s", admins::rows.get(row, admins::name));
        admins::rows.delete_row(row);
    }
}

// Checks only the members that are present, so a client may send just the fields it wants to
// change.
bool read_admin_item(const json_value& item, rest_body_error& error) {
    if (item.type() != json_type_object) return rest_body_fail(error, "wrong_type", str("admins"));
    static const rest_field fields[] = {
        {"name", rest_field_type::string, field_limit::person_name}, {"display", rest_field_type::string, field_limit::person_name},
        {"email", rest_field_type::string}, {"phone", rest_field_type::string}, {"adr", rest_field_type::string},
        {"api", rest_field_type::string},   {"type", rest_field_type::string},  {"password", rest_field_type::string},
    };
    for (const rest_field& f : fields) {
        auto found = item.object_members().find(str(f.name));
        if (found != item.object_members().end() && !rest_value_check(found->second, f.type, f.limit, str(f.name), error))
            return false;
    }
    return true;
}

// A list replaces every system administrator: a cut or garbled one would
// remove those it no longer names, so the whole body is checked first.
bool read_admins_body(const str& body, json_value& json, rest_body_error& error) {
    // The first character after white space decides which shape the parser is to expect; a body
    // that does not start with "[" is read as an object.
    bool list = body.trim(str(" \t\r\n")).starts_with("[");
    if (!rest_body_read(body, list ? rest_body_shape::array : rest_body_shape::object, {}, json, error)) return false;
    if (!list) return read_admin_item(json, error);
    for (const json_value& item : json.array_items())
        if (!read_admin_item(item, error)) return false;
    return true;
}

// Looks the administrator up by the text before the first "@". Creating one takes a password and a
// name without any "@"; when there is neither a row nor a new one, the item has no effect.
void update_one(const rest_call& call, const json_value& item) {
    std::vector<str> parts = str_split(item.get_string(col_name), '@', -1);
    int row = parts.empty() ? 0 : system_admin(parts[0]);
    if (!row && item.has_string(col_password) && parts.size() == 1 && !parts[0].empty()) row = create(call, parts[0]);
    if (row) update(call, row, item);
}

}  // namespace

// A value equal to the stored one is neither logged nor set. The row is not saved here; update
// does that once after its last field.
void change_admin_parameter(const rest_call& call, int admin, column cell, const str& value) {
    if (admins::rows.get(admin, cell) == value) return;
    str name = admins::rows.get(admin, admins::name);
    str shown(cell.text, cell.length);
    // Values of encrypted columns are masked, so they do not reach the event log in readable form.
    if (admins::rows.is_encrypted(cell))
        extlog_add_system(call.origin(), format_text("Change admin parameter %j for %j to ********",
                                                     {format_arg_str(shown), format_arg_str(name)}));
    else
        extlog_add_system(call.origin(),
                          format_text("Change admin parameter %j for %j to %j",
                                      {format_arg_str(shown), format_arg_str(name), format_arg_str(value)}));
    admins::rows.set(admin, cell, value, false, false);
}

void rest_system_administrators(const rest_call& request, rest_reply& reply) {
    // Root or a system administrator with the "manager" right may pass, and this holds for reading
    // the list too.
    if (!request.root() && !request.system_admin(str("manager"))) return reply.permission_denied();
    if (request.method == "GET") return list(reply);
    if (request.method == "DELETE") {
        str name;
        query_args1(request.query, "name", name);
        int row = system_admin(name);
        if (!row) return unsupported(reply);
        note(request, "Delete administrator %s", name);
        admins::rows.delete_row(row);
        // Comes after the deletion, so that the sessions are judged by the rows that remain.
        web_sessions_end_unbacked();
        return reply.json_ok(str("true"));
    }
    if (request.method != "POST" && request.method != "PUT") return unsupported(reply);
    json_value json;
    rest_body_error error;
    if (!read_admins_body(request.body, json, error)) return reply.body_refused(error);
    // The shape of the body, not the method, chooses between replacing all and changing one; POST
    // and PUT act alike.
    if (json.type() == json_type_array) replace_all(request, json);
    else update_one(request, json);
    web_sessions_end_unbacked();
    reply.json_ok(str("true"));
}
