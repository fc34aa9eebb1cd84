/*
 * Answers the REST calls on a tenant's trunks from rows of the trunk table, and keeps the DID
 * numbers in the alias table pointing at them. A write passes the trunk policy check, then the
 * body check, then the ownership check, and only then touches a row, so a refusal at any of these
 * stages leaves the tables unchanged. Cells are set one by one without saving; the row is
 * completed and then saved once. Each changed column leaves a line in the tenant's event log, with
 * its values passed through the table's masking first.
 */
#include "rest/trunk_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/event_log.h"
#include "config/pcap_mark.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/trunk_activation.h"
#include "config/trunk_form.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/json.h"
#include <map>
#include <set>
#include <vector>

namespace {

const str col_domain("domain"), col_name("name");

// Decides ownership, not visibility: a global trunk of another tenant appears in the list but
// fails here, so it can be neither changed nor deleted through this tenant. An id of 0 or less
// fails before the table is asked, and the domain cell holds the tenant id as text, hence the
// comparison with str(tenant).
bool trunk_of(int trunk, int tenant) {
    return trunk > 0 && trunks::rows.exists(trunk) && trunks::rows.get(trunk, trunks::domain) == str(tenant);
}

// A trunk the path's tenant does not own (another tenant's, a global one of
// another tenant, none) is refused as not there: nothing was done to it.
void refuse_foreign_trunk(rest_reply& reply) {
    rest_body_error error;
    rest_refusal(error, 404, "not_found", str("trunk"));
    reply.body_refused(error);
}

// Builds one object of the list. The "own" member compares the trunk's domain with the asking
// tenant, so a page can tell its own trunks from global ones that belong elsewhere.
str trunk_entry(int tenant, int trunk) {
    str status1 = trunks::rows.get(trunk, trunks::status);
    // A trunk of type wrtc shows a link to its web code in place of the stored status; the link
    // carries the tenant, the trunk id and the line code.
    if (trunks::rows.get(trunk, trunks::type) == "wrtc")
        status1 = format_text("<a href=\"dom_gencode.htm?domain=%d&trunkreg=%d&line=%s\">Web Code</a>",
                              {format_arg_int(tenant), format_arg_int(trunk), format_arg_str(trunk_line_code(trunk))});
    // The id has quotes in the format because %d writes bare digits, while %j brings its own
    // quotes and escaping. The arguments are matched by position only, so a new member needs its
    // argument at the same place in the list; status2 is read from the minor column and status3
    // from staadr.
    return format_text(
        "{\"id\":\"%d\",\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,\"registrar\":%j,"
        "\"direction\":%j,\"ani\":%j,\"global\":%j,\"own\":%j,\"status1\":%j,\"status2\":%j,\"status3\":%j}",
        {format_arg_int(trunk), format_arg_str(trunks::rows.get(trunk, trunks::name)), format_arg_str(trunks::rows.get(trunk, trunks::type)),
         format_arg_str(trunks::rows.get(trunk, trunks::dis)), format_arg_str(trunks::rows.get(trunk, trunks::reg_account)),
         format_arg_str(trunks::rows.get(trunk, trunks::outbound_proxy)), format_arg_str(trunks::rows.get(trunk, trunks::reg_registrar)),
         format_arg_str(trunks::rows.get(trunk, trunks::dir)), format_arg_str(trunks::rows.get(trunk, trunks::remote_party)),
         format_arg_str(trunks::rows.get(trunk, trunks::global)), format_arg_bool(trunks::rows.get(trunk, trunks::domain) == str(tenant)),
         format_arg_str(status1), format_arg_str(trunks::rows.get(trunk, trunks::minor)),
         format_arg_str(trunks::rows.get(trunk, trunks::staadr))});
}

// The set merges two searches, so a trunk that is both the tenant's own and global is listed once,
// and the output is in ascending id order. With own trunks 4 and 9 and global trunks 9 and 12, the
// list is 4, 9, 12.
str trunk_list(int tenant) {
    std::set<int> ids;
    for (int trunk : trunks::rows.find_all(trunks::domain, str(tenant))) ids.insert(trunk);
    for (int trunk : trunks::rows.find_all(trunks::global, str("true"))) ids.insert(trunk);
    str out = "[";
    for (int trunk : ids) {
        // A length above 1 means that an entry already follows the opening bracket, so the first
        // entry gets no comma and an empty set gives a plain empty array.
        if (out.length() > 1) out += ',';
        out += trunk_entry(tenant, trunk);
    }
    return out + "]";
}

// A member counts as text only when it is a JSON string.
str member_text(const json_value& value) {
    return value.type() == json_type_string ? value.text_value() : str();
}

// The trunk's members are text (its switches too) and its numbers a list of
// text; a member of another type would read as empty and clear the setting.
bool read_trunk_body(const str& body, bool creating, json_value& json, rest_body_error& error) {
    // This first pass checks the shape and the two members with rules of their own; the loop
    // further down checks the members that name a column. With creating false the name may be
    // absent, since a change sends just the columns it wants to alter.
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"name", rest_field_type::string, field_limit::person_name,
                          creating ? rest_field_need::required : rest_field_need::optional},
                         {"dids", rest_field_type::string_array, field_limit::account_name}},
                        json, error))
        return false;
    // The required check asks for the member itself; a name made of blanks alone is treated as
    // missing too, so a new trunk cannot start with one.
    if (creating && json.get_string(col_name).trim(str(" \t\r\n")).empty())
        return rest_body_fail(error, "missing_field", col_name);
    // Members that name no column are passed over rather than refused, and the functions that
    // write skip them again. The numbers are left out because they were checked above as an array
    // and would fail a check for a string.
    for (const auto& [column, value] : json.object_members()) {
        if (column == "dids" || trunks::rows.column_index(column_named(trunks::rows, column)) < 0) continue;
        if (!rest_value_check(value, rest_field_type::string, field_limit_of_column(column), column, error))
            return false;
    }
    return true;
}

// Creates a trunk when the query names none, else changes the named one, and returns its id. It
// returns 0 without writing when the trunk is not the tenant's. The body must have gone through
// read_trunk_body first, because a member of a wrong type would be taken as empty text here.
int save_trunk(const rest_call& request, const json_value& json) {
    str trunk_arg;
    query_args1(request.query, "trunk", trunk_arg);
    event_origin origin = request.origin();
    int trunk = 0;
    str name;
    if (!trunk_arg.empty()) {
        trunk = trunk_arg.to_int();
        if (!trunk_of(trunk, request.tenant)) return 0;
        name = trunks::rows.get(trunk, trunks::name);
    } else {
        // The row has to exist before anything else, since the default dial plan is made for its
        // id. The domain is set at once from the request, which makes the trunk the tenant's own.
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::domain, str(request.tenant), false, false);
        name = json.get_string(col_name);
        extlog_add_for_domain(request.tenant, origin, format_text("Create new trunk %j", {format_arg_str(name)}));
        dial_plan_create_default(request.tenant, trunk);
    }
    std::vector<str> dids;
    {
        // Members in byte order of their names, whatever order the body has.
        std::map<str, const json_value*> members;
        // The map holds pointers into json, so json must outlive the loop. A later member of the
        // same name replaces an earlier one.
        for (const auto& member : json.object_members()) members[member.first] = &member.second;
        for (const auto& [column, value] : members) {
            // The owner is never taken from the body; otherwise a caller could move a trunk to
            // another tenant.
            if (column == "domain") continue;
            // The numbers are only collected here. Their rows are written after the trunk's own
            // row has been saved.
            if (column == "dids") {
                for (const json_value& item : value->array_items()) dids.push_back(member_text(item));
                continue;
            }
            if (trunks::rows.column_index(column_named(trunks::rows, column)) < 0) continue;
            str text = member_text(*value);
            str old = trunks::rows.get(trunk, column_named(trunks::rows, column));
            // An unchanged value causes neither a write nor a log line, so a page may send its
            // whole form back and the log still shows just the real changes.
            if (old == text) continue;
            // The trunk's name is read afresh for each line. When a stored trunk is renamed, the
            // columns sorting before "name" and the rename itself are logged under the old name,
            // the later ones under the new.
            extlog_add_for_domain(
                request.tenant, origin,
                format_text("On trunk %j set %j from %j to %j",
                            {format_arg_str(trunks::rows.get(trunk, trunks::name)), format_arg_str(column),
                             format_arg_str(trunks::rows.masked_value(column_named(trunks::rows, column), old)),
                             format_arg_str(trunks::rows.masked_value(column_named(trunks::rows, column), text))}));
            trunks::rows.set(trunk, column_named(trunks::rows, column), text, false, false);
        }
    }
    // A trunk made or changed here calls out as it will after a restart.
    trunk_row_complete(trunk, trunk_arg.empty() ? trunk_row_use::made : trunk_row_use::stored);
    // Saving comes after trunk_row_complete, so that anything it sets in the row is part of the
    // same save.
    trunks::rows.save_row(trunk, true);
    // A number is looked up within the tenant, and a row already there is reused rather than
    // doubled. If 5551000 points at trunk 3 and arrives in a body for trunk 7, its row then points
    // at trunk 7. Numbers the trunk has but the body omits stay as they are, for nothing here
    // removes any.
    for (const str& number : dids) {
        int row = user_alias::rows.find(user_alias::name, number, user_alias::domain, str(request.tenant));
        if (row == 0) row = user_alias::rows.new_row(false);
        str global = phone_number_forms::domain_global_number(request.tenant, number);
        user_alias::rows.set(row, user_alias::domain, str(request.tenant), false, false);
        user_alias::rows.set(row, user_alias::name, number, false, false);
        user_alias::rows.set(row, user_alias::display, global, false, false);
        user_alias::rows.set(row, user_alias::type, str("did"), false, false);
        user_alias::rows.set(row, user_alias::trunk, str(trunk), false, false);
        user_alias::rows.save_row(row, true);
        extlog_add_for_domain(
            request.tenant, origin,
            format_text("Add DID %s to trunk %j",
                        {format_arg_str(number), format_arg_str(trunks::rows.get(trunk, trunks::name))}));
    }
    return trunk;
}

// Checks ownership itself and does nothing for a foreign trunk, so the caller has to give the 404.
void delete_trunk(const rest_call& request) {
    str trunk_arg;
    query_args1(request.query, "trunk", trunk_arg);
    int trunk = trunk_arg.to_int();
    if (!trunk_of(trunk, request.tenant)) return;
    // Logged before the deletion, because the name is read from the row that is about to go.
    extlog_add_for_domain(request.tenant, request.origin(),
                          format_text("Delete trunk %j", {format_arg_str(trunks::rows.get(trunk, trunks::name))}));
    std::map<str, str> attributes;
    attributes[col_domain] = str(request.tenant);
    trunk_delete(attributes, trunk, trunk_numbers::removed_as_dids);
}

// What the trunk page shows for an empty switch.
const struct {
    column cell;
    // Used for the answer alone: a stored value takes precedence, and the default is not written
    // back to the row.
    const char* shown;
} trunk_defaults[] = {
    {trunks::global, "false"}, {trunks::trusted, "false"}, {trunks::redirect, "false"}, {trunks::rfcrtp, "false"},
    {trunks::behind_nat, "false"}, {trunks::rtcpxr, "false"}, {trunks::analog, "false"},
    {trunks::allow_ssrc_change, "true"}, {trunks::prack, "true"}, {trunks::ice, "false"},
    {trunks::use_epid, "false"}, {trunks::dtmf, "false"}, {trunks::use_uuid, "true"}, {trunks::pidflo, "false"},
    {trunks::info_agent, "false"}, {trunks::reregister_dns, "false"}, {trunks::use_history, "false"},
    {trunks::ring180, "false"}, {trunks::t38_enabled, "true"}, {trunks::earlymedia, "true"},
    {trunks::failover, "never"}, {trunks::spam, "true"}, {trunks::dis, "false"}, {trunks::interoffice, "false"},
    {trunks::ignore_18x_sdp, "false"}, {trunks::concurrent_registration, "false"}, {trunks::teams, "false"},
    {trunks::cobusy, "500 Line Unavailable"}, {trunks::expires, "3600"}, {trunks::fraction, "128"},
    {trunks::minimum, "10"}, {trunks::tel, "false"},
};

// A column is a pointer with a length; this makes a str of it that can be compared with the names
// get_row gives.
str text_of(column c) { return str(c.text, c.length); }

// Sends the cells in byte order of their column names, with the defaults put in for empty ones: an
// empty expires goes out as 3600, while an empty column without a default goes out as empty text.
str trunk_settings_json(int trunk) {
    std::map<str, str> row;
    trunks::rows.get_row(trunk, row);
    str out = "{";
    for (const auto& [column, cell] : row) {
        // The registration password is left out of the answer, so a page cannot send it back
        // unchanged with the rest.
        if (column == text_of(trunks::reg_pass)) continue;
        str value = cell;
        if (value.empty())
            for (const auto& d : trunk_defaults)
                if (column == text_of(d.cell)) value = str(d.shown);
        if (out.length() > 1) out += ',';
        out += format_text("\"%s\":%j", {format_arg_str(column), format_arg_str(value)});
    }
    return out + "}";
}

// Changes a stored trunk only and does not test ownership, so the caller must have done that, as
// well as the body check.
void write_trunk_settings(const rest_call& request, int trunk, const json_value& json) {
    event_origin origin = request.origin();
    // Read once before the loop, so all lines of one call carry the name the trunk had at its
    // start, even when the call renames it.
    str name = trunks::rows.get(trunk, trunks::name);
    std::map<str, const json_value*> members;
    for (const auto& member : json.object_members()) members[member.first] = &member.second;
    for (const auto& [column, value] : members) {
        if (column == "domain" || trunks::rows.column_index(column_named(trunks::rows, column)) < 0) continue;
        str text = member_text(*value);
        // Converted before the comparison below, so that the old and the new value are compared in
        // the form in which the cell is stored.
        if (column == "pcap") text = timed_switch_from_duration(text);
        str old = trunks::rows.get(trunk, column_named(trunks::rows, column));
        if (old == text) continue;
        extlog_add_for_domain(
            request.tenant, origin,
            format_text("On trunk %j set %j from %j to %j",
                        {format_arg_str(name), format_arg_str(column),
                         format_arg_str(trunks::rows.masked_value(column_named(trunks::rows, column), old)),
                         format_arg_str(trunks::rows.masked_value(column_named(trunks::rows, column), text))}));
        trunks::rows.set(trunk, column_named(trunks::rows, column), text, false, false);
    }
    trunk_row_complete(trunk, trunk_row_use::stored);
    trunks::rows.save_row(trunk, true);
}

}  // namespace

// Reading needs a tenant administrator; writing must also pass the trunk policy, which can demand
// a system administrator.
void rest_domain_edit_trunk(const rest_call& request, rest_reply& reply) {
    const str& segment = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    int trunk = segment.to_int();
    bool own = trunk_of(trunk, request.tenant);
    // A trunk the tenant does not own reads as an empty object here, whereas a write to it is
    // answered with 404.
    if (request.method == "GET") return reply.json_ok(own ? trunk_settings_json(trunk) : str("{}"));
    if (request.method == "POST" || request.method == "PUT") {
        // The switches that reach beyond the tenant (global, trusted, the
        // outbound proxy) follow the same policy as the trunk list's writes.
        if (!rest_check_trunk_admin(request, reply)) return;
        json_value json;
        rest_body_error error;
        // The body is judged before ownership, so a malformed body gets its own refusal even when
        // the trunk is foreign.
        if (!read_trunk_body(request.body, false, json, error)) return reply.body_refused(error);
        if (!own) return refuse_foreign_trunk(reply);
        write_trunk_settings(request, trunk, json);
        return reply.json_ok(str("{}"));
    }
    reply.unsupported(str("domain trunks"));
}

// Depends on the uuid alone: renaming the trunk keeps the code, a new uuid changes it.
str trunk_line_code(int trunk) { return md5_hex(trunks::rows.get(trunk, trunks::uuid)).to_lower().left(8); }

// On false the reply has already been given, so a caller must return at once without answering
// again.
bool rest_check_trunk_admin(const rest_call& call, rest_reply& reply) {
    // Only the exact text "false" restricts the right to system administrators; any other value,
    // an empty one included, admits the tenant's administrators.
    bool allowed = setting_value(setting_trunk_dom_admin) == "false" ? call.system_admin() : call.tenant_admin();
    if (!allowed) reply.permission_denied();
    return allowed;
}

void rest_domain_domain_trunks(const rest_call& request, rest_reply& reply) {
    if (request.method == "GET") {
        str trunk, action;
        query_args2(request.query, "trunk", trunk, "do", action);
        // This GET acts on the trunk, so it follows the policy for writes and not the one for
        // reading. Without a trunk in the query the action is ignored and the list is returned.
        if (action == "register" && !trunk.empty()) {
            if (!rest_check_trunk_admin(request, reply)) return;
            if (!trunk_of(trunk.to_int(), request.tenant)) return refuse_foreign_trunk(reply);
            trunk_reregister(trunk);
            return reply.json_ok(str("true"));
        }
        if (!request.tenant_admin()) return reply.permission_denied();
        return reply.json_ok(trunk_list(request.tenant));
    }
    // Stands before the methods are told apart, so a caller without the right gets the 403 even
    // for a method that is not supported.
    if (!rest_check_trunk_admin(request, reply)) return;
    if (request.method == "POST" || request.method == "PUT") {
        str trunk_arg;
        query_args1(request.query, "trunk", trunk_arg);
        json_value json;
        rest_body_error error;
        // The query, not the method, decides between creating and changing: a POST or PUT without
        // a trunk creates one and must bring a name, while either with trunk=12 changes trunk 12
        // and may omit it.
        if (!read_trunk_body(request.body, trunk_arg.empty(), json, error)) return reply.body_refused(error);
        if (!trunk_arg.empty() && !trunk_of(trunk_arg.to_int(), request.tenant)) return refuse_foreign_trunk(reply);
        // The id is sent as bare digits, which is a JSON number.
        return reply.json_ok(str(save_trunk(request, json)));
    }
    if (request.method == "DELETE") {
        str trunk_arg;
        query_args1(request.query, "trunk", trunk_arg);
        if (!trunk_of(trunk_arg.to_int(), request.tenant)) return refuse_foreign_trunk(reply);
        delete_trunk(request);
        return reply.json_ok(str("true"));
    }
    reply.unsupported(str("domain trunks"));
}
