#include "rest/service_flag_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/service_flags.h"
#include "rest/account_lists.h"
#include "rest/feature_lists.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"

namespace {

const char* const unsupported_text = "REST: Unsupported call for service flags";
const str col_state("state");

int flag_row(int flag) { return users::rows.get(flag, users::id).to_int(); }

void member(str& out, const char* key_and_colon, const str& value) {
    out += key_and_colon;
    rest_json_append(out, value);
}

void effective_state(str& out, int flag) { out += service_flag_state(flag) == "true" ? "true" : "false"; }

// name, display, mode, curr, last, state: the members the tenant's forms share.
void flag_members(str& out, int flag) {
    int row = flag_row(flag);
    member(out, "\"name\":", account_name(flag));
    member(out, ",\"display\":", account_display_name(flag));
    member(out, ",\"mode\":", srvflags::rows.get(row, srvflags::mode));
    member(out, ",\"curr\":", srvflags::rows.get(row, srvflags::state));
    member(out, ",\"last\":", srvflags::rows.get(row, srvflags::last));
    out += ",\"state\":";
    effective_state(out, flag);
}

void tenant_entry(str& out, int, int flag) {
    out += '{';
    flag_members(out, flag);
    out += '}';
}

// The enabled service flag of the tenant the name or number gives; 0 when none.
int flag_named(int tenant, const str& query) {
    str name;
    query_args1(query, "name", name);
    if (name.empty()) return 0;
    int flag = account_find_by_alias(tenant, name);
    if (flag <= 0 || !account_is_service_flag(flag) || account_is_disabled(flag)) return 0;
    return account_domain_id(flag) == tenant ? flag : 0;
}

// The state is stored as sent, and only then do the flag's dependants follow
// it, so that they already read the new state.
bool set_state(int tenant, int flag, const str& body) {
    if (flag == 0) return false;
    json_value object = json_value::from_text(body);
    if (object.type() != json_type_object || !json_text_is_object(body) || !object.has_string(col_state)) return false;
    str state = object.get_string(col_state);
    srvflags::rows.set(flag_row(flag), srvflags::state, state, true, true);
    service_flag_set_state(tenant, flag, state);
    return true;
}

void send_flag(rest_reply& reply, int tenant, int flag) {
    str out("{");
    flag_members(out, flag);
    out += ",\"references\":[";
    bool first = true;
    for (int account : service_flag_references(tenant, flag)) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, account_name(account));
    }
    out += "]}";
    reply.json_ok(out);
}

void send_user_list(rest_reply& reply, int tenant, int account, const str& query) {
    int_set ids = accounts_find_active(users_domain, str(tenant), users_type, srvflags_table_name);
    account_page_map page_map;
    int page_index = 0, page_size = 0;
    if (account_list_page(query, ids, page_map, page_index, page_size)) return reply.json_ok(str(page_size));
    str body("[");
    bool first = true;
    for (int flag : account_list_slice(page_map, page_index, page_size)) {
        if (!first) body += ',';
        first = false;
        member(body, "{\"name\":", account_name(flag));
        member(body, ",\"display\":", account_display_name(flag));
        member(body, ",\"mode\":", srvflags::rows.get(flag_row(flag), srvflags::mode));
        body += service_flag_change_permitted(flag, account) ? ",\"change\":true" : ",\"change\":false";
        body += ",\"state\":";
        effective_state(body, flag);
        body += '}';
    }
    body += ']';
    reply.json_ok(body);
}

}  // namespace

void rest_domain_srvflags(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    str name;
    query_args1(request.query, "name", name);
    if (request.method == "GET" && name.empty())
        return rest_tenant_account_list(request, reply, srvflags_table_name, unsupported_text, tenant_entry);
    if (request.method == "GET") {
        int flag = flag_named(request.tenant, request.query);
        if (flag == 0) return reply.not_found();
        return send_flag(reply, request.tenant, flag);
    }
    if (request.method == "POST")
        return reply.json_ok(
            str(set_state(request.tenant, flag_named(request.tenant, request.query), request.body) ? "true" : "false"));
    reply.unsupported_text(str(unsupported_text));
}

void rest_user_srvflags(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET") return send_user_list(reply, tenant, request.account, request.query);
    if (request.method == "POST") {
        int flag = flag_named(tenant, request.query);
        bool done =
            flag != 0 && service_flag_change_permitted(flag, request.account) && set_state(tenant, flag, request.body);
        return reply.json_ok(str(done ? "true" : "false"));
    }
    reply.unsupported_text(str(unsupported_text));
}
