/*
 * Lists, creates, deletes and edits dial plans, whose settings are rows of dial_plan and whose
 * rules are rows of dial_plan_entry linked by the plan's id. rest_domain_dialplans handles the
 * collection and rest_domain_edit_dialplan a single plan. An edit is checked whole by
 * read_plan_body before write_plan stores anything, and write_plan treats a list of rules as the
 * complete new state. Changes go to the tenant's event log, with old names and values read before
 * they are overwritten or deleted.
 */
#include "rest/dial_plan_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/area_codes.h"
#include "calls/call_control.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/trunks.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"
#include <set>

namespace {

const str col_name("name"), col_global("global"), col_id("id");
// A rule's fields: the member of its JSON form, its cell and the name the
// event log gives it.
struct rule_field {
    const char* member;
    column cell;
    const char* label;
};
// The order is part of the contract: write_plan fills arrays of seven values by this index, takes
// index 0 as the preference that names a rule in the log, and rule_line prints the values by
// position. A new field goes at the end, and the arrays, the loops to 7 and rule_line must grow
// with it.
const rule_field rule_fields[] = {
    {"preference", dial_plan_entry::preference, "preference"},
    {"trunk", dial_plan_entry::trunk, "trunk"},
    {"pattern", dial_plan_entry::pattern, "pattern"},
    {"replacement", dial_plan_entry::replacement, "replacement"},
    {"cmc", dial_plan_entry::cmc, "cmc"},
    {"sf", dial_plan_entry::sf, "flag"},
    {"dis", dial_plan_entry::dis, "disabled"},
};

bool may_change_plans(const rest_call& call) {
    // Only the exact text false reserves this for the system administrator; with any other value,
    // an empty one included, tenant administrators may do it too.
    if (setting_value(setting_dp_dom_admin) == "false") return call.system_admin();
    return call.tenant_admin();
}

str area_list() {
    str out = "[";
    for (const auto& [name, description] : area_code_descriptions()) {
        // The opening bracket alone has length 1, so the first entry gets no comma and each later
        // one does.
        if (out.length() > 1) out += ',';
        out += format_text("{\"name\":%j,\"description\":%j}", {format_arg_str(name), format_arg_str(description)});
    }
    return out + "]";
}

str plan_list(int tenant) {
    // A plan can be both the tenant's own and global and is then found by both lookups. The set
    // lists it once and also puts the plans in ascending order of id.
    std::set<int> ids;
    for (int plan : dial_plan::rows.find_all(dial_plan::domain, str(tenant))) ids.insert(plan);
    for (int plan : dial_plan::rows.find_all(dial_plan::global, str("true"))) ids.insert(plan);
    str out = "[";
    for (int plan : ids) {
        if (out.length() > 1) out += ',';
        bool global = dial_plan::rows.get(plan, dial_plan::global) == "true";
        // The flag local tells whether the plan belongs to this tenant. The members global and
        // indomain carry the same value, and inuse is true as soon as dialplan_in_use_by returns
        // some text.
        out += format_text("{\"name\":%j,\"value\":\"%s\",\"global\":%j,\"local\":%j,\"indomain\":%j,\"inuse\":%j}",
                           {format_arg_str(dial_plan::rows.get(plan, dial_plan::name)), format_arg_int(plan), format_arg_bool(global),
                            format_arg_bool(dial_plan::rows.get(plan, dial_plan::domain) == str(tenant)), format_arg_bool(global),
                            format_arg_bool(!dialplan_in_use_by(plan).empty())});
    }
    return out + "]";
}

void unsupported_settings(rest_reply& reply) { reply.unsupported(str("domain settings")); }

void create_plan(const rest_call& request, rest_reply& reply) {
    // A cut text would still yield the name it began: only a whole object
    // counts, and what it lacks keeps the refusal clients know.
    json_value json;
    rest_body_error error;
    // The field list is empty on purpose: this call only settles that the body is a whole object,
    // and the name gets its own checks below.
    if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error)) return unsupported_settings(reply);
    str name = json.get_string(col_name);
    // Names are unique within a tenant only: another tenant's plan of the same name is no
    // obstacle. The search gives 0 when there is no such row.
    if (name.empty() || dial_plan::rows.find(dial_plan::domain, str(request.tenant), dial_plan::name, name) != 0)
        return unsupported_settings(reply);
    // The iterator is used without a test for the end: the name was found not empty just above, so
    // the member exists. That makes the order of these two checks matter.
    if (!rest_value_check(json.object_members().find(col_name)->second, rest_field_type::string,
                          field_limit::person_name, col_name, error))
        return reply.body_refused(error);
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(request.tenant), false, false);
    dial_plan::rows.set(plan, dial_plan::name, name, false, false);
    dial_plan::rows.save_row(plan, true);
    extlog_add_for_domain(request.tenant, request.origin(), format_text("Add dialplan %j", {format_arg_str(name)}));
    // The answer is the new plan's id instead of true, for example 12, which the client can then
    // pass as ?dialplan=12 to edit it.
    reply.json_ok(str(plan));
}

void delete_plan(const rest_call& call, rest_reply& reply) {
    str id;
    query_args1(call.query, "id", id);
    int plan = id.to_int();
    // Either the tenant owns the plan, or a system administrator deletes a global one, whichever
    // tenant that belongs to. A plan that does not exist fails both tests.
    bool own =
        plan > 0 && dial_plan::rows.exists(plan) && dial_plan::rows.get(plan, dial_plan::domain) == str(call.tenant);
    if (!own && !(call.system_admin() && dial_plan::rows.exists(plan) &&
                  dial_plan::rows.get(plan, dial_plan::global) == "true"))
        return unsupported_settings(reply);
    // A plan still in use is kept. The client only gets false, while the text saying where it is
    // used goes to the log.
    str used_by = dialplan_in_use_by(plan);
    if (!used_by.empty()) {
        LOG_AT_WITH_DOMAIN(
            log_webserver, 1, call.tenant,
            format_text("REST: Cannot delete dial plan because it is still in use: %s", {format_arg_str(used_by)}));
        return reply.json_ok(str("false"));
    }
    // The entry must come before the deletion, because the plan's name is read from the row that
    // is about to go.
    extlog_add_for_domain(
        call.tenant, call.origin(),
        format_text("Delete dialplan %j", {format_arg_str(dial_plan::rows.get(plan, dial_plan::name))}));
    dial_plan_delete(plan);
    reply.json_ok(str("true"));
}

// ---- editing ----

str flag_text(bool value) { return str(value ? "true" : "false"); }

// The plan's id comes in two forms: the number addresses its own row, and the text is what the
// rules hold in their id cell.
str plan_json(int plan, const str& plan_text) {
    str rules;
    for (int rule : dial_plan_entry::rows.find_all(dial_plan_entry::id, plan_text)) {
        if (!rules.empty()) rules += ',';
        rules += format_text(
            "{\"id\":\"%d\",\"preference\":%j,\"trunk\":%j,\"pattern\":%j,\"replacement\":%j,\"cmc\":%j,\"sf\":%j,"
            "\"dis\":%j}",
            {format_arg_int(rule), format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::preference)),
             format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::trunk)),
             format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::pattern)),
             format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::replacement)),
             format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::cmc)), format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::sf)),
             format_arg_str(dial_plan_entry::rows.get(rule, dial_plan_entry::dis))});
    }
    // The defaults differ: an empty dnc or internal cell is shown as true because only the text
    // false turns it off, while global needs the text true. The rules are already JSON and so go
    // in through %s, without further quoting.
    return format_text(
        "{\"name\":%j,\"global\":%j,\"glob\":%j,\"dnc\":%j,\"starcodes\":%j,\"internal\":%j,\"dps\":[%s]}",
        {format_arg_str(dial_plan::rows.get(plan, dial_plan::name)), format_arg_bool(dial_plan::rows.get(plan, dial_plan::global) == "true"),
         format_arg_str(dial_plan::rows.get(plan, dial_plan::glob)), format_arg_bool(dial_plan::rows.get(plan, dial_plan::dnc) != "false"),
         format_arg_str(dial_plan::rows.get(plan, dial_plan::starcodes)),
         format_arg_bool(dial_plan::rows.get(plan, dial_plan::internal) != "false"), format_arg_str(rules)});
}

// Stores one setting of the plan and logs it. An unchanged value returns early, so a client may
// post the whole form back and only real changes reach the event log.
void change_setting(int tenant, const event_origin& origin, int plan, column cell, const str& value,
                    const char* label) {
    if (dial_plan::rows.get(plan, cell) == value) return;
    // A new name gets a wording of its own, and the label is then not used. Both messages read the
    // plan's name before the set below, so a rename shows the old name as well as the new one.
    if (cell.number == dial_plan::name.number) {
        extlog_add_for_domain(tenant, origin,
                              format_text("Change dialplan %j name to %j",
                                          {format_arg_str(dial_plan::rows.get(plan, dial_plan::name)), format_arg_str(value)}));
    } else {
        extlog_add_for_domain(tenant, origin,
                              format_text("Change dialplan %j %s to %j",
                                          {format_arg_str(dial_plan::rows.get(plan, dial_plan::name)), format_arg_cstr(label),
                                           format_arg_str(value)}));
    }
    dial_plan::rows.set(plan, cell, value, true, true);
}

// The rule stores a trunk's id, but the log should show its name. A value that is no integer, or
// the id of a trunk that no longer exists, is shown as it stands.
str trunk_shown(const str& value) {
    int trunk = value.is_integer() ? value.to_int() : 0;
    return trunk > 0 && trunks::rows.exists(trunk) ? trunks::rows.get(trunk, trunks::name) : value;
}

// Expects seven values in the order of rule_fields; v[1] is the trunk and is the only one
// translated for display.
str rule_line(const char* head, const str* v) {
    return format_text(
        "%s with preference %s, trunk %j, pattern %j, replacement %j, cmc %s, flag %j, disabled %s",
        {format_arg_cstr(head), format_arg_str(v[0]), format_arg_str(trunk_shown(v[1])), format_arg_str(v[2]),
         format_arg_str(v[3]), format_arg_str(v[4]), format_arg_str(v[5]), format_arg_str(v[6])});
}

// Applies a body that read_plan_body has accepted. Settings missing from it stay untouched, and
// each one present is stored on its own by change_setting.
void write_plan(const rest_call& request, int tenant, int plan, const str& plan_text, const json_value& json) {
    event_origin origin = request.origin();
    // The name goes first, so later entries already use the new one. Renaming A to B and switching
    // dnc off logs the change of A to B and then a change of dnc for B.
    if (json.has_string(col_name)) change_setting(tenant, origin, plan, dial_plan::name, json.get_string(col_name), "name");
    if (json.has_string(str("glob")))
        change_setting(tenant, origin, plan, dial_plan::glob, json.get_string(str("glob")), "presentation");
    if (json.has_bool(col_global))
        change_setting(tenant, origin, plan, dial_plan::global, flag_text(json.get_bool(col_global, false)), "global");
    if (json.has_bool(str("dnc")))
        change_setting(tenant, origin, plan, dial_plan::dnc, flag_text(json.get_bool(str("dnc"), false)), "dnc");
    if (json.has_string(str("starcodes")))
        change_setting(tenant, origin, plan, dial_plan::starcodes, json.get_string(str("starcodes")), "starcodes");
    if (json.has_bool(str("internal")))
        change_setting(tenant, origin, plan, dial_plan::internal, flag_text(json.get_bool(str("internal"), false)), "internal");

    // The rules change only when the body gives a list of them.
    if (!json.has_array(str("dps"))) return;
    str name = dial_plan::rows.get(plan, dial_plan::name);
    // Starts with all stored rules of the plan; each one the body mentions is taken out, and what
    // is left at the end is deleted. With rules 5, 6 and 7 stored, a list of id 6 and one item
    // without an id updates 6, adds a rule and deletes 5 and 7. An empty list deletes them all.
    std::set<int> remaining;
    for (int rule : dial_plan_entry::rows.find_all(dial_plan_entry::id, plan_text)) remaining.insert(rule);
    const json_value& rules = json.get_array(str("dps"));
    for (const json_value& item : rules.array_items()) {
        str v[7];
        // A field the item lacks starts out as empty text. For a new rule that is what gets
        // stored; for an existing rule it is replaced below.
        for (int i = 0; i < 7; i++) v[i] = item.get_string(str(rule_fields[i].member));
        int id = item.get_string(col_id).to_int();
        int rule = 0;
        // erase succeeds only for a rule of this plan that has not been used yet. An id from
        // another plan therefore cannot change that plan's rule, and an id given twice updates the
        // rule once and adds a new rule the second time.
        if (id > 0 && remaining.erase(id)) {
            rule = id;
            for (int i = 0; i < 7; i++) {
                // A field the item leaves out keeps the rule's value.
                if (!item.has_string(str(rule_fields[i].member)))
                    v[i] = dial_plan_entry::rows.get(rule, rule_fields[i].cell);
                str old = dial_plan_entry::rows.get(rule, rule_fields[i].cell);
                if (old == v[i]) continue;
                // The log names a rule by its preference, which may itself be changing. Going from
                // 10 to 20, the preference entry names the rule 10, and entries for the fields
                // after it name it 20, as v[0] already holds the final value.
                str named_by = i == 0 ? old : v[0];
                extlog_add_for_domain(tenant, origin,
                                      format_text("Set dialplan %j entry %s %s from %s to %s",
                                                  {format_arg_str(name), format_arg_str(named_by),
                                                   format_arg_cstr(rule_fields[i].label), format_arg_str(old),
                                                   format_arg_str(v[i])}));
            }
        } else {
            rule = dial_plan_entry::rows.new_row(false);
            // The link to the plan is set at once; without it the new rule would not be found by
            // the lookups on the plan's id.
            dial_plan_entry::rows.set(rule, dial_plan_entry::id, plan_text, false, false);
            extlog_add_for_domain(tenant, origin, rule_line("Add new dialplan entry", v));
        }
        for (int i = 0; i < 7; i++) dial_plan_entry::rows.set(rule, rule_fields[i].cell, v[i], false, false);
        // The seven cells are set one by one, but the row is saved once, after the last of them.
        dial_plan_entry::rows.save_row(rule, true);
    }
    for (int rule : remaining) {
        str v[7];
        for (int i = 0; i < 7; i++) v[i] = dial_plan_entry::rows.get(rule, rule_fields[i].cell);
        // The values are copied and logged while the row still exists.
        extlog_add_for_domain(tenant, origin, rule_line("Deleting dialplan entry", v));
        dial_plan_entry::rows.delete_row(rule);
    }
}

// A truncated or garbled post would read as an empty rule list and wipe the
// plan: the whole body is checked before anything is written.
bool read_plan_body(const str& body, json_value& json, rest_body_error& error) {
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"name", rest_field_type::string, field_limit::person_name},
                         {"glob", rest_field_type::string},
                         {"global", rest_field_type::boolean},
                         {"dnc", rest_field_type::boolean},
                         {"starcodes", rest_field_type::string},
                         {"internal", rest_field_type::boolean},
                         {"dps", rest_field_type::array}},
                        json, error))
        return false;
    // The reader above settles only that dps is an array, so its items are checked here, one by
    // one.
    for (const json_value& item : json.get_array(str("dps")).array_items()) {
        if (item.type() != json_type_object) return rest_body_fail(error, "wrong_type", str("dps"));
        for (const rule_field& field : rule_fields) {
            // Only members that are present are checked. A missing one is allowed, because
            // write_plan then keeps the stored value or leaves a new rule's field empty.
            auto found = item.object_members().find(str(field.member));
            if (found != item.object_members().end() &&
                !rest_value_check(found->second, rest_field_type::string, field_limit::free_text, str(field.member), error))
                return false;
        }
        auto id = item.object_members().find(col_id);
        // An id may be a string or a number, unlike the rule's other fields, which must be
        // strings.
        if (id != item.object_members().end() &&
            !rest_value_check(id->second, rest_field_type::string_or_number, field_limit::free_text, col_id, error))
            return false;
    }
    return true;
}

}  // namespace

void rest_domain_dialplans(const rest_call& request, rest_reply& reply) {
    if (request.method == "GET") {
        if (!request.tenant_admin()) return reply.permission_denied();
        str area;
        query_args1(request.query, "area", area);
        return reply.json_ok(area == "true" ? area_list() : plan_list(request.tenant));
    }
    // Other methods are sorted out before may_change_plans is asked, so a tenant administrator is
    // told that the method is unsupported even where changing plans is reserved for the system
    // administrator.
    if (request.method != "POST" && request.method != "PUT" && request.method != "DELETE") {
        if (!request.tenant_admin()) return reply.permission_denied();
        return unsupported_settings(reply);
    }
    if (!may_change_plans(request)) return reply.permission_denied();
    if (request.method == "DELETE") return delete_plan(request, reply);
    // What is left here is POST or PUT, and both create a plan.
    create_plan(request, reply);
}

void rest_domain_edit_dialplan(const rest_call& request, rest_reply& reply) {
    int tenant = request.tenant;
    const str& method = request.method;
    const str& body = request.body;
    const str& query = request.query;
    if (!request.tenant_admin()) return reply.permission_denied();
    str plan_text;
    query_args1(query, "dialplan", plan_text);
    // The number is for the checks and the plan's row. The text is kept beside it, both for the
    // rules' lookup and to tell a missing parameter from an id of 0.
    int plan = plan_text.to_int();
    bool exists = plan > 0 && dial_plan::rows.exists(plan);
    bool own = exists && dial_plan::rows.get(plan, dial_plan::domain) == str(tenant);
    // The line names the resource and what is missing: the bare path is an
    // administrator's mistake to find, not a list of users. A plan that does
    // not exist is nobody's: written, it would leave rules of no plan behind
    // an answer of true.
    if (plan_text.empty())
        return reply.unsupported_text(str("REST: Unsupported call for domain dial plan without ?dialplan="));
    if (!exists)
        return reply.unsupported_text(
            format_text("REST: Unsupported call for domain dial plan %d, which does not exist", {format_arg_int(plan)}));
    // This covers reading as well as writing: another tenant's plan, even a global one, is open
    // here only to a system administrator.
    if (!own && !request.system_admin())
        return reply.unsupported_text(
            format_text("REST: Unsupported call for domain dial plan %d, which is not the tenant's", {format_arg_int(plan)}));
    if (method == "GET") return reply.json_ok(plan_json(plan, plan_text));
    if (method != "POST" && method != "PUT") return reply.unsupported(str("domain dial plan"));
    json_value json;
    rest_body_error error;
    // From here on nothing is refused, so this check must stay ahead of write_plan, which logs and
    // stores as it goes.
    if (!read_plan_body(body, json, error)) return reply.body_refused(error);
    write_plan(request, tenant, plan, plan_text, json);
    reply.json_ok(str("true"));
}
