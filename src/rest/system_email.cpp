/*
 * Sends mail on request: a test or performance mail for a system administrator, and a call report
 * for the administrator of a tenant. The answer true means that the request was accepted; the
 * result of the sending is not part of it.
 */
#include "rest/system_email.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/admin_notifications.h"
#include "clients/email_client.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/report_mails.h"
#include "rest/rest_body.h"
#include "script/script_hooks.h"
#include "util/json.h"

void rest_system_testemail(const rest_call& request, rest_reply& reply) {
    // The clients' state names pending recipients: system administrators only.
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(email_client_status_json());
    if (request.method != "POST") return reply.unsupported_text(str("REST: Unsupported call"));
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"type", rest_field_type::string, field_limit::account_name},
                         {"subject", rest_field_type::string, field_limit::free_text},
                         {"body", rest_field_type::string, field_limit::json_document}},
                        json, error))
        return reply.body_refused(error);
    // The performance mail ignores subject and body. Any other type, a missing one included, sends
    // them as a plain test to the addresses in email_list_performance; the request cannot choose
    // the recipient.
    if (json.get_string(str("type")) == "performance")
        script_performance_email();
    else
        email_send_text(setting_value(setting_email_list_performance), json.get_string(str("subject")),
                        json.get_string(str("body")), str());
    reply.json_ok(str("true"));
}

// The report covers the tenant of the request, which the body cannot change; only the recipients
// and the attachment choice come from the client.
void rest_domain_email(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "POST") return reply.unsupported_text(str("REST: Unsupported call"));
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"email_cdr", rest_field_type::string, field_limit::free_text},
                         {"cdr_as_att", rest_field_type::string, field_limit::account_name}},
                        json, error))
        return reply.body_refused(error);
    str recipients = json.get_string(str("email_cdr"));
    // Without recipients no report is started, and the answer is still true.
    if (!recipients.empty())
        email_domain_cdr_report(request.tenant, recipients, 1, json.get_string(str("cdr_as_att")), 0);
    reply.json_ok(str("true"));
}
