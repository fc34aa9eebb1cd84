/*
 * Hands a request to the tenant's PMS script when the first segment of its path is the tenant's
 * prefix.
 */
#include "web/pms_reception.h"
#include "clients/webclient.h"
#include "net/loop_pass.h"
#include "script/js_hooks.h"
#include "web/http_connections.h"
#include "web/web_log.h"

bool receive_pms(http_request& c, int tenant, const str& prefix, const str& method, const str& local_path,
                 const str& head, const str& body) {
    int q = local_path.find('?');
    str path = q < 0 ? local_path : local_path.left(q);
    // The whole segment must match: prefix "hotel" takes "hotel/x" and "hotel?x", not "hotels/x".
    if (prefix.empty() || !(path.field(0, '/') == prefix)) return false;
    http_headers headers;
    headers.parse(head, true);
    LOG_WEB(log_webserver, 8, tenant, str("Receive PMS"), body);
    js_pms_web(tenant, method, str(c.tcp.tls_flag ? "https" : "http"), local_path, body, headers, c.id);
    resource_event_count("pms");
    return true;
}
