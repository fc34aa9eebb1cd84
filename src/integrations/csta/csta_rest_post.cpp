#include "integrations/csta/csta_rest_post.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "integrations/csta/csta_connection.h"
#include "integrations/csta/csta_frame.h"
#include "net/connection_input.h"
#include "net/tcp_connection.h"
#include "rest/csta_request_post.h"
#include "rest/rest_query.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "util/random.h"
#include "web/http_request.h"
#include "web/web_session.h"

str csta_frame_bodies(const str& frames) {
    str out;
    int at = 0;
    while (frames.length() - at >= 8) {
        int length = (int(frames.udata()[at + 2]) << 8) | int(frames.udata()[at + 3]);
        if (length < 8 || at + length > frames.length()) break;
        out += frames.substr(at + 8, length - 8);
        at += length;
    }
    return out;
}

void csta_request_post(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "POST") return reply.unsupported(str("domain admins"));
    // The frame's 16-bit length would wrap: the request is not cut short.
    if (request.body.length() > csta_post_body_limit) return reply.send(413, str("Payload Too Large"), str(), str());
    str name;
    query_args1(request.query, "domain", name);
    int tenant = domain_find_by_name(name.empty() ? str("localhost") : name);
    // The request runs in a connection of its own, so that the caller's
    // session and cookie stay as they are; its session is issued as the web
    // server issues one and is the CSTA session of the connection.
    http_request& relay = *http_request_create();
    tcp_connection& link = relay.tcp;
    link.socket.set_capture(request.connection.tcp.socket.remote_adr());
    link.kind = connection_kind::csta;
    link.domain_id = tenant;
    link.account_id = 0;
    web_session session;
    session.level = session_level_none;
    session.attributes[str("domain")] = str(tenant);
    session.attributes[str("login_domain")] = str(tenant);
    // The activity log names the caller for what the request changes, until
    // an application session it starts names its own user.
    str caller = request.origin().login_name;
    if (!caller.empty()) session.attributes[str("login_name")] = caller;
    relay.start_session(session, random_base36_string(20));
    csta_connection_of(link).session_id = relay.session_id;
    on_input(link, csta_frame(str("0001"), request.body), usec_time::now());
    str answer = csta_frame_bodies(link.socket.take_output());
    // The session stays until its expiry timer, as one of a CSTA connection would.
    link.kind = connection_kind::web;
    tcp_connection::remove(link.id);
    reply.send(200, str("Ok"), str("application/xml"), answer);
}

void csta_rest_post_start() { rest_system_csta.provide(csta_request_post); }
