/*
 * Serves a tenant's address book, as a whole and entry by entry. The shared book consists of the
 * tenant's rows with an empty user column; listing and emptying it filter on that. Whole entries
 * are saved through adrbook_entry_save with a mask of the fields given, while the single-entry
 * route writes columns directly, saves the row and then drops the tenant's cached book. Bodies are
 * checked before either path writes anything.
 */
#include "rest/domain_adrbook.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_hooks.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/adrbook_entry.h"
#include <algorithm>
#include <map>
#include <vector>

namespace {

const str col_domain("domain"), col_user("user"), col_dnc("dnc");
const str white(" \t\r\n");

// The trim removes the joining blank when a part is missing: an empty first name and "Smith" give
// "Smith".
str entry_name(int row) {
    str name = adrbook::rows.get(row, adrbook::first);
    name += ' ';
    name += adrbook::rows.get(row, adrbook::name);
    return name.trim(white);
}

void send_true(rest_reply& reply) { reply.json_ok(str("true")); }

void list_entries(rest_reply& reply, int tenant, const str& query) {
    str categories, page, length, search;
    query_args4(query, "categories", categories, "page", page, "length", length, "search", search);
    // Any text in "categories" switches to the list of category names of the shared book, and the
    // paging arguments are then ignored.
    if (!categories.empty()) {
        std::vector<str> values;
        adrbook::rows.distinct_values(adrbook::category, adrbook::domain, str(tenant), adrbook::user, str(), values);
        std::sort(values.begin(), values.end());
        // Removes neighbouring duplicates only, which is why the values are sorted first.
        values.erase(std::unique(values.begin(), values.end()), values.end());
        str out("[");
        for (const str& value : values) {
            if (out.length() > 1) out += ',';
            rest_json_append(out, value);
        }
        out += ']';
        return reply.json_ok(out);
    }
    // Pages count from 1 in the request and from 0 in the list: "3" becomes 2, while a missing
    // page, "0" and "1" all give the first.
    int p = page.to_int();
    reply.json_ok(adrbook_list_json(tenant, 0, search, length.to_int(), p > 0 ? p - 1 : 0, true));
}

// An "adrbook" holder who names a personal entry gets the same true as after a save, though
// nothing is written.
void save_entry(http_request& c, rest_reply& reply, int tenant, bool tenant_admin, const json_value& body) {
    str id = body.get_string(str("adrbook"));
    int row = id.to_int();
    // An "adrbook" holder keeps to the shared book: a colleague's personal
    // entry, black-list ones included, is as foreign as another tenant's.
    if (row != 0 && !tenant_admin && !adrbook::rows.get(row, adrbook::user).empty()) return send_true(reply);
    // A member left out keeps the stored field; an empty text clears it.
    adrbook_entry_values v;
    // Starts empty and gains a bit for each member found. {"first":"Ann","fax":""} sets the bits
    // of first and fax: the name is replaced, the fax cleared, the rest kept.
    v.given = 0;
    // Ties a JSON name to its field in v and to its bit. The values are references into v, so
    // filling the table's entries fills v; a new text field needs a line here to be accepted.
    struct member {
        const char* name;
        str& value;
        uint32_t field;
    } members[] = {
        {"number", v.number, adrbook_field_number},       {"mobile", v.mobile, adrbook_field_mobile},
        {"fax", v.fax, adrbook_field_fax},                {"email", v.email, adrbook_field_email},
        {"melody", v.melody, adrbook_field_melody},       {"first", v.first, adrbook_field_first},
        {"last", v.last, adrbook_field_last},             {"type", v.type, adrbook_field_type},
        {"cmc", v.cmc, adrbook_field_cmc},                {"comment", v.comment, adrbook_field_comment},
        {"speed", v.speed, adrbook_field_speed},          {"company", v.company, adrbook_field_company},
        {"category", v.category, adrbook_field_category}, {"position", v.position, adrbook_field_position},
    };
    for (member& m : members) {
        str name(m.name);
        if (!body.has_string(name)) continue;
        m.value = body.get_string(name);
        v.given |= m.field;
    }
    // Handled apart from the table because it is a boolean. An explicit false sets the bit too and
    // so switches the mark off.
    if (body.has_bool(str("dnc"))) {
        v.dnc = body.get_bool(str("dnc"), false);
        v.given |= adrbook_field_dnc;
    }
    adrbook_entry_save(c, rest_event_origin(c), tenant, true, id, v);
    send_true(reply);
}

// Administrators pass at once; others need to be an extension with the "adrbook" permission.
// note_authorised comes last in the chain, so it is not reached for a caller who fails an earlier
// test. The flag is set in either case, and save_entry uses it to keep holders away from personal
// entries.
bool may_use_shared_book(const rest_call& call, bool& tenant_admin) {
    tenant_admin = call.tenant_admin();
    if (tenant_admin) return true;
    int account = call.signed_in_account();
    return account > 0 && account_is_extension(account) && group_permission(call.tenant, account, str("adrbook")) &&
           note_authorised(call.connection);
}

// Applies the members to the row one at a time. The caller has to save the row and invalidate the
// cache afterwards.
void edit_columns(const rest_call& request, int row, const json_value& body) {
    event_origin origin = request.origin();
    for (const auto& [name, member] : body.object_members()) {
        // Owner columns are skipped, so a body cannot move an entry to another tenant or user.
        if (name == col_domain || name == col_user) continue;
        if (name == col_dnc) {
            bool on = member.type() == json_type_bool && member.bool_value();
            adrbook::rows.set(row, adrbook::dnc, str(on ? "true" : "false"), false, false);
            continue;
        }
        str value = member.type() == json_type_string ? member.text_value() : str();
        const column* display = name == "number"   ? &adrbook::display_number
                                : name == "mobile" ? &adrbook::display_mobile
                                : name == "fax"    ? &adrbook::display_fax
                                                   : nullptr;
        // The typed text goes to the display column and the normalised number to the column
        // itself. The display is written before the comparison below, so a new spelling of the
        // same number is kept even though the number does not change.
        if (display) {
            adrbook::rows.set(row, *display, value, false, false);
            value = account_normalize_phone_number(request.tenant, value);
        }
        // Names that are no column are ignored, and an unchanged value is neither logged nor
        // written.
        if (adrbook::rows.column_index(column_named(adrbook::rows, name)) < 0 || adrbook::rows.get(row, column_named(adrbook::rows, name)) == value) continue;
        // Logged before the write, so a renamed entry appears under the name it had until this
        // member.
        extlog_add_for_domain(
            request.tenant, origin,
            format_text("Set address book entry variable %j for %j to %j",
                        {format_arg_str(name), format_arg_str(entry_name(row)), format_arg_str(value)}));
        adrbook::rows.set(row, column_named(adrbook::rows, name), value, false, false);
    }
}

}  // namespace

void rest_domain_adrbook(const rest_call& request, rest_reply& reply) {
    bool tenant_admin = false;
    if (!may_use_shared_book(request, tenant_admin)) return reply.permission_denied();
    if (request.method == "GET") return list_entries(reply, request.tenant, request.query);
    if (request.method == "POST" || request.method == "PUT") {
        // A body that is no complete object, or a member that is no text,
        // would write an empty entry or field: refused.
        json_value json;
        rest_body_error error;
        // The members are checked only once the body has parsed as an object; both steps report
        // through the same error.
        if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error) ||
            !rest_members_check(
                json, {{"dnc", rest_field_type::boolean}, {"adrbook", rest_field_type::string_or_number}}, error))
            return reply.body_refused(error);
        return save_entry(request.connection, reply, request.tenant, tenant_admin, json);
    }
    if (request.method == "DELETE") {
        extlog_add_for_domain(request.tenant, request.origin(), str("Delete address book"));
        // The empty user limits this to the shared book; personal entries of the tenant stay.
        adrbook::rows.delete_rows(adrbook::domain, str(request.tenant), adrbook::user, str());
        adrbook_cache_invalidate_domain(request.tenant);
        return send_true(reply);
    }
    reply.unsupported_text(str("REST: Unsupported call for domain address book"));
}

void rest_domain_edit_adrbook(const rest_call& request, rest_reply& reply) {
    // Counted from 0: rest, domain, the tenant, edit_adrbook, then the id.
    const str& id = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    int row = id.to_int();
    // The row must belong to the tenant of the path. A foreign or missing id gets the same answer
    // as an unhandled method. The user column is not tested, so personal entries can be reached
    // here by administrators.
    bool known = row > 0 && adrbook::rows.exists(row) && adrbook::rows.get(row, adrbook::domain) == str(request.tenant);
    if (!known ||
        (request.method != "GET" && request.method != "POST" && request.method != "PUT" && request.method != "DELETE"))
        return reply.unsupported_text(str("REST: Unsupported call for domain edit adrbook"));
    if (request.method == "GET") {
        // The map hands out the columns sorted by name, so the members come in a stable order.
        std::map<str, str> cells;
        adrbook::rows.get_row(row, cells);
        str out("{");
        for (const auto& [name, value] : cells) {
            if (out.length() > 1) out += ',';
            out += format_text("%j:%j", {format_arg_str(name), format_arg_str(value)});
        }
        out += '}';
        return reply.json_ok(out);
    }
    if (request.method == "DELETE") {
        // entry_name reads the row, so the event is written before the deletion.
        extlog_add_for_domain(request.tenant, request.origin(),
                              format_text("Delete address book entry %j", {format_arg_str(entry_name(row))}));
        adrbook::rows.delete_row(row);
        adrbook_cache_invalidate_domain(request.tenant);
        return send_true(reply);
    }
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error) ||
        !rest_members_check(json, {{"dnc", rest_field_type::boolean}}, error))
        return reply.body_refused(error);
    edit_columns(request, row, json);
    // Saved once after all members are applied; the cache is dropped last, so that it is not
    // refilled from the old values.
    adrbook::rows.save_row(row, true);
    adrbook_cache_invalidate_domain(request.tenant);
    send_true(reply);
}
