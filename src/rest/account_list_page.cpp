#include "rest/account_list_page.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_list.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "util/json.h"
#include "util/text.h"
#include "web/account_forms.h"
#include "web/web_log.h"
#include <map>

void rest_domain_userlist(const rest_call& request, rest_reply& reply) {
    const str& type = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(domain_account_list_json(request.tenant, type));
    if (request.method == "POST" || request.method == "PUT") return reply.json_ok(str("{}"));
    reply.unsupported(str("domain userlist"));
}

void rest_domain_system_setting(const rest_call& request, rest_reply& reply) {
    const str& name = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        if (name != "password_policy" && name != "allow_empty_passwords") return reply.json_ok(str("{}"));
        return reply.json_ok(
            format_text("{\"%s\":%j}", {format_arg_str(name), format_arg_str(setting_value_by_name(name))}));
    }
    if (request.method == "POST" || request.method == "PUT") return reply.json_ok(str("{}"));
    reply.unsupported(str("domain userlist"));
}

void rest_domain_domain_action(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(str("{}"));
    if (request.method != "POST" && request.method != "PUT") return reply.unsupported(str("domain action"));
    // A cut body would still name its action, with the selection cut short.
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"type", rest_field_type::string}, {"action", rest_field_type::string},
                         {"selected", rest_field_type::string}},
                        json, error))
        return reply.body_refused(error);
    str type = json.get_string(str("type")), action = json.get_string(str("action")),
        selected = json.get_string(str("selected"));
    if (action.empty()) {
        LOG_WEB(log_webserver, 4, request.signed_in_tenant(), str("REST: domain action. No action found."));
        return reply.json_ok(str("{}"));
    }
    std::map<str, str> selection;
    if (type == "accounts") selection[str("accounts")] = selected;
    else if (type == "trunks") selection[str("trunk")] = selected;
    else if (type == "adrbooks") selection[str("adrbook")] = selected;
    else if (type == "dialplans")
        for (const str& piece : str_split(selected, ' ', -1))
            if (!piece.empty()) selection["dialplan_" + piece] = piece;
    if (action == "delete_selected" || action == "enable_selected" || action == "disable_selected")
        domain_selection_action(request.tenant, type, action, selection);
    else if (type == "accounts") accounts_bulk_action(request.origin(), request.tenant, action, selected);
    reply.json_ok(str("{}"));
}
