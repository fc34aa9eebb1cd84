#include "rest/domain_statistics.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/registration_statistics.h"
#include "web/http_connections.h"
#include "web/web_log.h"

namespace {

constexpr int offline_window_seconds = 86400;

}  // namespace

void rest_domain_statistics(http_request& c, int tenant, const str& method, const str& query) {
    // Only an existing tenant has statistics; root credentials pass the
    // check for any id.
    if (tenant <= 0) {
        rest_not_found(c);
        return;
    }
    if (!rest_check_tenant_admin(c, tenant)) {
        rest_permission_denied(c);
        return;
    }
    str type;
    query_args1(query, "type", type);
    if (method == "GET" && type == "offline") {
        rest_json_ok(c, registration_offline_history(tenant, offline_window_seconds));
        return;
    }
    // Logged for the path's tenant, whoever asked.
    LOG_WEB(log_webserver, 4, tenant, str("REST: Unsupported call for stats"));
    rest_not_found(c);
}
