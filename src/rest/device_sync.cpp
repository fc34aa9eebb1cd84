#include "rest/device_sync.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/event_log.h"
#include "config/tenant_create.h"
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "script/device_notifications.h"

namespace {

void unsupported(http_request& c) { rest_unsupported_text(c, str("REST: Unsupported call")); }
void done(rest_reply& reply) { reply.send(200, str("Ok"), str("application/json"), str("true")); }

}  // namespace

void rest_system_syncrpc(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    const str& method = request.method;
    if (!request.system_admin()) return reply.permission_denied();
    if (method != "POST") return unsupported(c);
    extlog_add_system(rest_event_origin(c), str("Synchronize RPS"));
    rps_sync_all();
    done(reply);
}

void rest_domain_syncrpc(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int tenant = request.tenant;
    const str& method = request.method;
    if (!request.tenant_admin()) return reply.permission_denied();
    if (method != "POST") return unsupported(c);
    rps_sync_domain(tenant);
    domain_acme(tenant);
    done(reply);
}

void rest_user_syncrpc(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int account = request.account;
    const str& method = request.method;
    if (!rest_check_user(c, account)) return reply.permission_denied();
    if (method != "POST") return unsupported(c);
    rps_sync_account(account_domain_id(account), account);
    done(reply);
}
