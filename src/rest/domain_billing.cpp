#include "rest/domain_billing.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "util/json.h"
#include "web/http_connections.h"

void rest_domain_billing(http_request& c, int tenant, const str& method, const str& body, const str& query) {
    if (!rest_check_tenant_admin(c, tenant)) return rest_permission_denied(c);
    str action, json;
    if (method == "GET") {
        action = str("retrieve");
    } else if (method == "POST") {
        query_args1(query, "action", action);
        if (action.empty()) action = str("update");
        // The script takes the text unparsed; only a JSON object reaches it.
        if (!body.empty()) {
            json_value parsed;
            rest_body_error error;
            if (!rest_body_read(body, rest_body_shape::object, {}, parsed, error)) return rest_body_refuse(c, error);
            json = body;
        }
    } else {
        return rest_unsupported(c, str("domain billinfo"));
    }
    // A request the script does not take would otherwise wait for the idle close.
    if (!js_bill_account(c.id, tenant, action, json)) c.send_reply(503, str("Service Unavailable"), str(), str());
}
