/*
 * Starts a new synchronisation of devices for the whole system, one tenant or one account. Each
 * handler checks the caller's rights first, then the method, and answers true once the calls it
 * makes have returned.
 */
#include "rest/device_sync.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/event_log.h"
#include "config/tenant_create.h"
#include "script/device_notifications.h"

namespace {

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call")); }
void done(rest_reply& reply) { reply.json_ok(str("true")); }

}  // namespace

void rest_system_syncrpc(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "POST") return unsupported(reply);
    // The event is logged before the run starts, so the entry stands ahead of whatever the run
    // itself causes.
    extlog_add_system(request.origin(), str("Synchronize RPS"));
    rps_sync_all();
    done(reply);
}

void rest_domain_syncrpc(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "POST") return unsupported(reply);
    rps_sync_domain(request.tenant);
    domain_acme(request.tenant);
    done(reply);
}

void rest_user_syncrpc(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "POST") return unsupported(reply);
    // The tenant comes from the account itself, not from the request.
    rps_sync_account(account_domain_id(request.account), request.account);
    done(reply);
}
