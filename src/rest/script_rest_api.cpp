#include "rest/script_rest_api.h"
#include "core/str.h"
#include "rest/rest_dispatch.h"
#include "script/js_system_natives.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_session.h"

str rest_script_request(const script_rest_request& request) {
    http_request* c = http_request_create();
    c->internal_request = true;
    c->tcp.kind = connection_kind::http;
    web_session session;
    if (request.owner > 0) {
        // The tenant's administrator level, no administrator's row behind it:
        // no other tenant, no system resource, and nothing that needs the
        // sign-in of a particular administrator.
        session.level = session_level_tenant;
        session.attributes[str("domain")] = str(request.owner);
        session.attributes[str("login_domain")] = str(request.owner);
    } else {
        session.level = session_level_root;
    }
    str key = web_session_new_key();
    c->start_session(session, key);
    rest_dispatch_request(*c, *request.method, *request.path, *request.body, *request.content_type,
                          request.host->trim(str(" \t")).to_lower(), *request.query);
    str answer = c->last_reply_body;
    if (request.refusal && answer.empty()) *request.refusal = c->last_refusal_body;
    web_session_remove(key);
    // Taken away by its timer, never under a caller that may still hold it.
    c->tcp.remove_after(0, true);
    return answer;
}
