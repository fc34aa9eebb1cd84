/*
 * Serves reads and writes of the button templates, which are rows of btmpl tied to a tenant by the
 * domain column. rest_button_templates checks the caller's rights, hands a GET to get and decides
 * a POST itself: the id in the query and the completeness of the body together choose between
 * change, delete and create. store writes the columns and then hands the new texts to
 * template_keys_load and template_defaults_load; a delete calls the same two with empty texts once
 * the row is gone.
 */
#include "rest/button_templates.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/btmpl.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/provisioning_services.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include <set>

namespace {

void unsupported(rest_reply& reply) {
    reply.unsupported_text(str("REST: Unsupported call for domain button templates"));
}

// The id comes from the request, so the row must exist and carry the tenant in its domain column.
// An id of 0 or less fails before the table is asked.
bool own_template(int tenant, int id) {
    return id > 0 && btmpl::rows.exists(id) && btmpl::rows.get(id, btmpl::domain).to_int() == tenant;
}

// %j writes a quoted JSON string, so buttons and defaults reach the client as text and not as
// nested objects, the same form a POST takes them in.
str template_json(int id) {
    return format_text("{\"id\":%d,\"name\":%j,\"models\":%j,\"defaults\":%j,\"buttons\":%j}",
                       {format_arg_int(id), format_arg_str(btmpl::rows.get(id, btmpl::name)),
                        format_arg_str(btmpl::rows.get(id, btmpl::models)),
                        format_arg_str(btmpl::rows.get(id, btmpl::defaults)),
                        format_arg_str(btmpl::rows.get(id, btmpl::buttons))});
}

// Names that are integer texts stay bare as before; any other is a JSON
// string, so the reply is JSON whatever the names.
str template_users_json(int tenant, int id) {
    // The set lists an account once even if several of its phones use the template, and puts the
    // accounts in ascending order of their ids.
    std::set<int> accounts;
    for (int phone : macs::rows.find_all(macs::templ, str(id)))
        for (const str& word : str_split(macs::rows.get(phone, macs::user), ' ', -1)) {
            int account = word.to_int();
            // Phones are found by template id alone, so the tenant of each account is checked
            // here.
            if (account > 0 && account_is_extension(account) && account_domain_id(account) == tenant) accounts.insert(account);
        }
    str out;
    for (int account : accounts) {
        if (!out.empty()) out += ',';
        str name = account_name(account);
        // A JSON number may not start with a zero: 101 and 0 stay bare, 007 becomes "007".
        bool bare = !name.empty() && name.is_integer() && !(name.length() > 1 && name.starts_with("0"));
        out += bare ? name : format_text("%j", {format_arg_str(name)});
    }
    return "[" + out + "]";
}

// The order of the tests matters, because one query can carry several of the parameters and the
// first case that fits answers.
void get(rest_reply& reply, int tenant, bool admin, const str& query) {
    str id, mac, user, vendor, model;
    query_args5(query, "id", id, "mac", mac, "user", user, "vendor", vendor, "model", model);
    if (admin && !mac.empty() && !id.empty()) {
        // The user is given as an alias; without one, or when none is found, the preview is built
        // for account 0.
        int account = user.empty() ? 0 : account_find_by_alias(tenant, user);
        return reply.json_ok(phone_keys_json(tenant, account > 0 ? account : 0, id.to_int(), mac));
    }
    if (admin && user == "all" && own_template(tenant, id.to_int()))
        return reply.json_ok(template_users_json(tenant, id.to_int()));
    if (!vendor.empty() && !model.empty()) return reply.json_ok(js_get_buttons(vendor, model));
    if (id == "all") return reply.json_ok(js_get_vendor_and_models());
    int_set rows = btmpl::rows.find_all(btmpl::domain, str(tenant));
    str out;
    if (id == "names") {
        for (int row : rows) {
            if (!out.empty()) out += ',';
            out += format_text("{\"id\":%d,\"name\":%j}", {format_arg_int(row), format_arg_str(btmpl::rows.get(row, btmpl::name))});
        }
        return reply.json_ok("[" + out + "]");
    }
    // An id that is not a template of this tenant is not refused here. The reply is then the array
    // of the tenant's templates instead of a single object.
    if (own_template(tenant, id.to_int())) return reply.json_ok(template_json(id.to_int()));
    for (int row : rows) {
        if (!out.empty()) out += ',';
        out += template_json(row);
    }
    reply.json_ok("[" + out + "]");
}

void store(int tenant, int id, const json_value& v, bool created) {
    btmpl::rows.set(id, btmpl::name, v.get_string(str("name")), false, false);
    btmpl::rows.set(id, btmpl::models, v.get_string(str("models")), false, false);
    btmpl::rows.set(id, btmpl::defaults, v.get_string(str("defaults")), false, false);
    // The tenant is written for a new row alone; a change gets here after own_template has matched
    // that column.
    if (created) btmpl::rows.set(id, btmpl::domain, str(tenant), false, false);
    btmpl::rows.set(id, btmpl::buttons, v.get_string(str("buttons")), true, true);
    template_keys_load(id, v.get_string(str("buttons")));
    template_defaults_load(tenant, id, v.get_string(str("defaults")));
}

}  // namespace

void rest_button_templates(const rest_call& request, rest_reply& reply) {
    bool admin = request.tenant_admin();
    if (!admin && !(request.account > 0 && request.user(request.account))) return reply.permission_denied();
    if (request.method == "GET") return get(reply, request.tenant, admin, request.query);
    // A user who is no administrator may read, but a POST from one is answered as unsupported.
    if (request.method != "POST" || !admin) return unsupported(reply);
    json_value v;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"name", rest_field_type::string},
                         {"models", rest_field_type::string},
                         {"buttons", rest_field_type::string, field_limit::button_profile},
                         {"defaults", rest_field_type::string, field_limit::button_profile}},
                        v, error))
        return reply.body_refused(error);
    str id_text;
    query_args1(request.query, "id", id_text);
    int id = id_text.to_int();
    // Name and buttons decide; models and defaults may be empty. With an own id, a complete body
    // changes the template and an incomplete one deletes it.
    bool complete = !v.get_string(str("name")).empty() && !v.get_string(str("buttons")).empty();
    // A body without buttons deletes the template it names: one of another
    // tenant, or none, is not deleted, and the answer may not name it as if.
    bool named = !id_text.empty() && id > 0;
    if (named && !complete && !own_template(request.tenant, id)) {
        rest_body_error error;
        rest_refusal(error, 404, "not_found", str("id"));
        return reply.body_refused(error);
    }
    if (own_template(request.tenant, id)) {
        if (complete) {
            store(request.tenant, id, v, false);
        } else {
            btmpl::rows.delete_row(id);
            template_keys_load(id, str());
            template_defaults_load(request.tenant, id, str());
        }
    } else if (complete) {
        // A complete body whose id is not the tenant's own creates a row as well. The row with
        // that id stays untouched, and the reply carries the new id.
        id = btmpl::rows.new_row(false);
        store(request.tenant, id, v, true);
    }
    reply.json_ok(str(id));
}
