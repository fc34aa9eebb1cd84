#include "rest/click_to_call.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "core/log.h"
#include "core/str.h"
#include "features/group/hunt_call.h"
#include "features/ivr_node.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "web/web_log.h"

namespace {

void unsupported(http_request& c) {
    LOG_WEB(log_webserver, 4, rest_signed_in_tenant(c), str("REST: Unsupported call"));
    rest_reply(c).send(404, str("Not Found"), str(), str());
}

void answered(rest_reply& reply) { reply.send(200, str("Ok"), str("application/json"), str("true")); }

}  // namespace

void rest_hunt_dial(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int group = request.account;
    const str& method = request.method;
    const str& number = request.segment(4);
    if (!request.tenant_admin()) return reply.send(403, str("Permission Denied"), str(), str());
    if (method != "GET") return unsupported(c);
    hunt_click_to_ring(group, number);
    answered(reply);
}

void rest_ivrnode_dial(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int node = request.account;
    const str& method = request.method;
    const str& number = request.segment(4);
    const str& query = request.query;
    if (!request.tenant_admin()) return reply.send(403, str("Permission Denied"), str(), str());
    if (method != "GET") return unsupported(c);
    str ani, timeout;
    query_args2(query, "ani", ani, "timeout", timeout);
    // The outcome shows in the log and the call records, not in the answer.
    ivr_node_click_to_node(new_call_id(), node, number, ani, timeout.empty() ? 60 : timeout.to_int());
    answered(reply);
}
