#include "rest/click_to_call.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "core/log.h"
#include "core/str.h"
#include "features/group/hunt_call.h"
#include "features/ivr_node.h"
#include "rest/rest_query.h"

namespace {

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call")); }

void answered(rest_reply& reply) { reply.json_ok(str("true")); }

}  // namespace

void rest_hunt_dial(const rest_call& request, rest_reply& reply) {
    int group = request.account;
    const str& number = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return unsupported(reply);
    hunt_click_to_ring(group, number);
    answered(reply);
}

void rest_ivrnode_dial(const rest_call& request, rest_reply& reply) {
    int node = request.account;
    const str& number = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return unsupported(reply);
    str ani, timeout;
    query_args2(request.query, "ani", ani, "timeout", timeout);
    // The outcome shows in the log and the call records, not in the answer.
    ivr_node_click_to_node(new_call_id(), node, number, ani, timeout.empty() ? 60 : timeout.to_int());
    answered(reply);
}
