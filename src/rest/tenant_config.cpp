/*
 * Reads and writes a tenant's configuration for system administrators, and lets a signed-in
 * administrator read and change the own record. One column table drives the configuration's
 * reading, checking and writing, with the column's text as its JSON member name. A write checks
 * the whole body first, then sets the names, and goes on to columns and administrators only if the
 * names were taken. The administrator fields have a table of their own, which both resources check
 * against, and both write through write_admin_fields.
 */
#include "rest/tenant_config.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/event_log.h"
#include "config/password_policy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "config/tenant_upkeep.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "rest/tenant_admin.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_session.h"
#include <set>
#include <vector>

// A column added here can at once be read and written through the configuration. Its value is
// checked as free text unless read_config_body gives it another limit, and one that must not be
// read back needs an exception in config_json.
const column tenant_config_columns[] = {
    domains::country_code, domains::display, domains::max_extensions, domains::max_attendants,
    domains::max_callingcards, domains::max_hunts, domains::max_hoots, domains::max_srvflags, domains::max_ivrnodes,
    domains::max_doors, domains::max_acds, domains::max_conferences, domains::max_colines, domains::max_calls,
    domains::max_trunk_calls, domains::max_trunk_notify, domains::max_call_duration, domains::max_regs, domains::parm1,
    domains::parm2, domains::parm3, domains::billing_start, domains::bill_customer, domains::bill_admin,
    domains::bill_data, domains::bill_plan, domains::voice2text, domains::google_voice2text_key, domains::spamreject,
    domains::sms_enabled, domains::didr, domains::rec_enabled, domains::cloud_provider_public,
    domains::cloud_provider_private, domains::lastdigits, domains::cdr_keep, domains::rec_keep, domains::visible,
};
// Derived from the array, so the loops follow when a column is added or removed.
const int tenant_config_column_count = int(sizeof tenant_config_columns / sizeof tenant_config_columns[0]);

namespace {

// Only the numbers are compared; the callers here pass columns of the domains table on both sides.
bool same(column a, column b) { return a.number == b.number; }

const str col_name("name"), col_display("display"), col_password("password"), col_email("email"), col_phone("phone"), col_api("api"), col_adr("adr");

void unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

// One administrator as JSON. The password is left out on purpose of the format: it can be written
// through these resources but is not read back.
str admin_record(int row) {
    return format_text("{\"display\":%j,\"name\":%j,\"email\":%j,\"phone\":%j,\"api\":%j,\"adr\":%j}",
                       {format_arg_str(admins::rows.get(row, admins::display)), format_arg_str(admins::rows.get(row, admins::name)),
                        format_arg_str(admins::rows.get(row, admins::email)), format_arg_str(admins::rows.get(row, admins::phone)),
                        format_arg_str(admins::rows.get(row, admins::api)), format_arg_str(admins::rows.get(row, admins::adr))});
}

// The root administrator and managers may configure any tenant, other system administrators just
// those that are not hidden. A tenant's own administrator does not get in by that role.
bool may_configure(const rest_call& call) {
    if (call.root() || call.system_admin(str("manager"))) return true;
    return call.system_admin() && !tenant_is_hidden(call.tenant);
}

// Collects three lists, each already in JSON form, and joins them at the end. The column members
// sit directly in the outer object, beside primary, alias and admins.
str config_json(int tenant) {
    str admins_list, names, columns;
    str id(tenant);
    for (int row : admins::rows.find_all(admins::domain, id)) {
        if (!admins_list.empty()) admins_list += ',';
        admins_list += admin_record(row);
    }
    for (int alias : domain_alias::rows.find_all(domain_alias::domain, id)) {
        if (!names.empty()) names += ',';
        rest_json_append(names, domain_alias::rows.get(alias, domain_alias::name));
    }
    for (int i = 0; i < tenant_config_column_count; i++) {
        str member(tenant_config_columns[i].text);
        column cell = tenant_config_columns[i];
        // This column can be written but is left out of the answer, so a client cannot tell from
        // it whether a value is stored.
        if (same(cell, domains::cloud_provider_private)) continue;
        str value = domains::rows.get(tenant, cell);
        // Shows the value in effect rather than the stored one. Without a system key it is "false"
        // whatever the tenant has; with a key an empty cell shows the system's default, and a cell
        // that is filled shows its own text.
        if (same(cell, domains::voice2text)) {
            if (setting_value(setting_google_voice2text_key).empty()) value = str("false");
            else if (value.empty()) value = setting_value(setting_google_voice2text_default);
        }
        if (!columns.empty()) columns += ',';
        columns += format_text("\"%s\":%j", {format_arg_str(member), format_arg_str(value)});
    }
    return format_text("{\"primary\":%j,\"alias\":[%s],\"admins\":[%s],%s}",
                       {format_arg_str(domain_name(tenant)), format_arg_str(names), format_arg_str(admins_list),
                        format_arg_str(columns)});
}

// Writes the columns that the body names and that differ from the stored text. Expects a body that
// read_config_body has accepted, as it makes no checks of its own.
void write_columns(const rest_call& request, const json_value& json) {
    bool country = false, cloud = false;
    event_origin origin = request.origin();
    for (int i = 0; i < tenant_config_column_count; i++) {
        str member(tenant_config_columns[i].text);
        column cell = tenant_config_columns[i];
        // A member left out keeps its value; an empty string is a value and clears the cell.
        if (!json.has_string(member)) continue;
        str value = json.get_string(member);
        str old = domains::rows.get(request.tenant, cell);
        // An unchanged value causes no log line and does not set off the follow-up work below.
        if (value == old) continue;
        // This key is written to the change log as a fixed row of stars. For the other columns
        // masked_value decides what may be shown.
        bool secret = same(cell, domains::google_voice2text_key);
        str shown_old = secret ? str("********") : domains::rows.masked_value(cell, old);
        str shown_new = secret ? str("********") : domains::rows.masked_value(cell, value);
        extlog_add_for_domain(request.tenant, origin,
                              format_text("Set %j from %j to %j", {format_arg_str(member), format_arg_str(shown_old),
                                                                   format_arg_str(shown_new)}));
        // Sets the cell without the final save: rest_domain_config saves the row once after all
        // the changes.
        domains::rows.set(request.tenant, cell, value, false, false);
        if (same(cell, domains::country_code)) country = true;
        if (same(cell, domains::cloud_provider_public) || same(cell, domains::cloud_provider_private)) cloud = true;
    }
    // The follow-up work waits until the loop is done. It then runs once and works with the new
    // values: with both provider columns in one body, loading inside the loop would combine a new
    // one with an old one.
    if (country) domain_renormalize_numbers(request.tenant, true);
    if (cloud)
        cloud_providers_load(request.tenant, domains::rows.get(request.tenant, domains::cloud_provider_public),
                             domains::rows.get(request.tenant, domains::cloud_provider_private));
}

// Only the members the item holds: a field left out keeps its value.
void write_admin_fields(int row, const json_value& item) {
    if (item.has_string(col_phone)) admins::rows.set(row, admins::phone, item.get_string(col_phone), false, false);
    if (item.has_string(col_display)) admins::rows.set(row, admins::display, item.get_string(col_display), false, false);
    if (item.has_string(col_adr)) admins::rows.set(row, admins::adr, item.get_string(col_adr), false, false);
    if (item.has_string(col_api)) admins::rows.set(row, admins::api, item.get_string(col_api), false, false);
    // The address is stored in lower case, so its spelling in the request does not matter for
    // later comparisons of the stored text.
    if (item.has_string(col_email))
        admins::rows.set(row, admins::email, item.get_string(col_email).to_lower(), true, false);
    // Saves the whole row, including the name, tenant and password that the callers set just
    // before. They have to set those first and call this function last.
    admins::rows.save_row(row, true);
}

// Makes the tenant's administrators match the list: known names are updated, new ones created, and
// those not mentioned deleted. With A and B stored, a list of B and C updates B, creates C and
// deletes A. An empty list therefore removes them all, while a body without the member does not
// get here.
void write_admins(const rest_call& call, const json_value& list) {
    str id(call.tenant);
    // Starts with the names stored now. A name is taken out when the list mentions it, so what is
    // left at the end is what has to go.
    std::set<str> remaining;
    for (int row : admins::rows.find_all(admins::domain, id)) remaining.insert(admins::rows.get(row, admins::name));
    event_origin origin = call.origin();
    for (const json_value& item : list.array_items()) {
        str name = item.get_string(col_name);
        if (name.empty()) continue;
        bool has_password = item.has_string(col_password);
        str password = item.get_string(col_password);
        // Either a new name or one that the list holds twice. The second mention is no longer in
        // the set, is found in the table by the lookup below, and is ignored.
        if (!remaining.count(name)) {
            // A name another administrator already has (of any tenant or the
            // system) would make the sign-in by name ambiguous.
            if (admins::rows.find(admins::name, name) != 0) continue;
            // A new administrator needs a password that meets the policy. Without one the item is
            // skipped, and the rest of the list is still handled.
            if (!has_password || !password_meets_policy(password)) continue;
            int row = admins::rows.new_row(false);
            admins::rows.set(row, admins::domain, id, false, false);
            admins::rows.set(row, admins::name, name, false, false);
            admins::rows.set(row, admins::password, password, false, false);
            write_admin_fields(row, item);
            continue;
        }
        // Searched by tenant and name together, since the row has to be one of this tenant.
        int row = admins::rows.find(admins::domain, id, admins::name, name);
        // A password is replaced only when the item holds one, so a list without passwords can be
        // sent to change the other fields.
        if (has_password) {
            admins::rows.set(row, admins::password, password, false, false);
            if (call.system_admin()) {
                extlog_add_for_domain(call.tenant, origin,
                                      format_text("Clear second factors for administrator %s", {format_arg_str(name)}));
                // The tokens belong to the administrator's row number, written as text, under the
                // type "domain". The three factors are deleted one by one, because each call names
                // one factor.
                str user(row);
                for (const char* factor : {"sms", "email", "totp"})
                    apptokens::rows.delete_rows(apptokens::user, user, apptokens::type, str("domain"), apptokens::factor, str(factor));
            }
        }
        write_admin_fields(row, item);
        // Marks the name as kept. Without this the loop below would delete the administrator that
        // was just updated.
        remaining.erase(name);
    }
    for (const str& name : remaining) admins::rows.delete_rows(admins::domain, id, admins::name, name);
    // Has to follow the deletions, so that the check of the sessions sees the table without the
    // removed rows. It is skipped when nobody was removed.
    if (!remaining.empty()) web_sessions_end_unbacked();
}

// The members an administrator may have, with type and limit. The loops that use it look up these
// names alone, so a member missing here would go unchecked.
const rest_field admin_fields[] = {
    {"name", rest_field_type::string, field_limit::person_name}, {"display", rest_field_type::string, field_limit::person_name},
    {"email", rest_field_type::string},    {"phone", rest_field_type::string},
    {"adr", rest_field_type::string},      {"api", rest_field_type::string},
    {"password", rest_field_type::string},
};

// The whole body is checked before anything is written: a broken text or a
// list that is no list would otherwise read as empty and remove what it names.
bool read_config_body(const str& body, json_value& json, rest_body_error& error) {
    // Checks the form of the body and of the two lists. What the administrator items hold is
    // looked at further down.
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"alias", rest_field_type::string_array, field_limit::tenant_name},
                         {"admins", rest_field_type::array}},
                        json, error))
        return false;
    for (int i = 0; i < tenant_config_column_count; i++) {
        str member(tenant_config_columns[i].text);
        // Looks for the member itself and not for a string of that name: a number sent for a
        // column is thus refused with a reason, where has_string would pass over it as if it were
        // absent.
        auto found = json.object_members().find(member);
        if (found == json.object_members().end()) continue;
        field_limit limit =
            same(tenant_config_columns[i], domains::display) ? field_limit::person_name : field_limit::free_text;
        // The order matters: the type is settled before the text is taken from the value for the
        // check of the setting. The first failure fills the error and ends the reading.
        if (!rest_value_check(found->second, rest_field_type::string, limit, member, error) ||
            !rest_setting_value_taken(member, found->second.text_value(),
                                      tenant_setting_check(member, found->second.text_value()), error))
            return false;
    }
    for (const json_value& item : json.get_array(str("admins")).array_items()) {
        // A single item that is not an object refuses the whole body, before any administrator is
        // touched.
        if (item.type() != json_type_object) return rest_body_fail(error, "wrong_type", str("admins"));
        for (const rest_field& f : admin_fields) {
            auto found = item.object_members().find(str(f.name));
            if (found == item.object_members().end()) continue;
            if (!rest_value_check(found->second, f.type, f.limit, str(f.name), error)) return false;
        }
    }
    return true;
}

}  // namespace

// The names are tried first because they can be refused for reasons that the body check does not
// see. In that case neither columns nor administrators are written.
void rest_domain_config(const rest_call& request, rest_reply& reply) {
    if (!may_configure(request)) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(config_json(request.tenant));
    if (request.method != "POST" && request.method != "PUT") return unsupported(reply);
    json_value json;
    rest_body_error error;
    if (!read_config_body(request.body, json, error)) return reply.body_refused(error);
    // Stays "ok" when the body has no alias list, so that columns or administrators can be changed
    // alone.
    str result("ok");
    if (json.has_array(str("alias"))) {
        std::vector<str> names;
        for (const json_value& item : json.get_array(str("alias")).array_items())
            if (item.type() == json_type_string) names.push_back(item.text_value());
        result = domain_set_names(request.tenant, names);
    }
    if (result == "ok") {
        write_columns(request, json);
        if (json.has_array(str("admins"))) write_admins(request, json.get_array(str("admins")));
        // Saves the cells that write_columns set; it runs even if none of them changed.
        domains::rows.save_row(request.tenant, true);
    }
    // A refusal of the names arrives here as the text from domain_set_names, with a successful
    // status. The caller has to compare it with "ok".
    reply.json_ok(format_text("%j", {format_arg_str(result)}));
}

// An administrator's own record. The row comes from the session and not from the request, so the
// body cannot point to somebody else's.
void rest_domain_admin(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    web_session& s = rest_session(request.connection);
    bool admin_session = s.level == session_level_admin || s.level == session_level_tenant;
    // The session's id is taken as a row of the admins table just for the two administrator
    // levels. For any other session the row is 0, and a POST is refused below.
    int row = admin_session && s.id > 0 ? s.id : 0;
    if (request.method == "GET") return reply.json_ok(admin_record(row));
    if (request.method != "POST") return unsupported(reply);
    json_value json = json_value::from_text(request.body);
    str name = json.get_string(col_name);
    // The name is required even when it does not change. The row is looked for again because it
    // may have been deleted since the sign-in.
    if (name.empty() || row == 0 || !admins::rows.exists(row)) return unsupported(reply);
    rest_body_error error;
    // All the fields are checked before the first is written, so a refused body leaves the record
    // as it was.
    for (const rest_field& f : admin_fields) {
        auto found = json.object_members().find(str(f.name));
        if (found != json.object_members().end() && !rest_value_check(found->second, f.type, f.limit, str(f.name), error))
            return reply.body_refused(error);
    }
    // The name is set only if no administrator has it, which keeps names unique across tenants.
    // Sending the present name finds the own row and changes nothing; with a name taken by
    // another, the old one stays and the other fields are still written.
    if (admins::rows.find(admins::name, name) == 0) admins::rows.set(row, admins::name, name, false, false);
    if (json.has_string(col_password)) admins::rows.set(row, admins::password, json.get_string(col_password), false, false);
    // Comes last because it also saves the name and password set above.
    write_admin_fields(row, json);
    reply.json_ok(str("true"));
}
