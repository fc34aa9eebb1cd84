#include "rest/rest_sip_transport.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "sip/packet_log.h"
#include "sip/sip_text.h"
#include "sip/stream_connections.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "util/json.h"
#include "util/json_check.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include <map>
#include <set>

namespace {

// Connection id to the "async" text: their SIP messages are dropped.
std::map<int, str> rest_sip_async_connections;
// Connections whose request waits for a final response: only that request is
// answered, once; a further final response would be read as the answer to
// the connection's next request.
std::set<int> waiting;

const char* kind_of(const http_request& c) { return c.tcp.tls_flag ? "tls" : "tcp"; }

}  // namespace

void rest_user_sip(const rest_call& record, rest_reply& reply) {
    if (!record.user(record.account)) return reply.permission_denied();
    if (record.method != "POST") return reply.not_found();
    str async;
    query_args1(record.query, "async", async);
    // The body is the SIP message as one JSON string: anything else has
    // nothing to send, and no SIP answer would ever end the request.
    json_value value = json_text_is_complete(record.body) ? json_value::from_text(record.body) : json_value();
    rest_body_error error;
    if (value.type() != json_type_string || value.text_value().empty()) rest_body_fail(error, "malformed_body", str());
    else rest_value_check(value, rest_field_type::string, field_limit::free_text, str("message"), error);
    if (error.status) return reply.body_refused(error);
    str text = value.text_value();
    // Entered before the message goes in: the SIP layer may answer at once.
    if (!async.empty()) rest_sip_async_connections[record.connection.id] = async;
    else if (!text.empty() && !rest_sip_async_connections.count(record.connection.id))
        waiting.insert(record.connection.id);
    if (!text.empty()) {
        record.connection.tcp.account_id = record.account;
        str kind(kind_of(record.connection));
        int id = record.connection.id;
        ip_port remote = stream_connection_remote_address(id), local = stream_connection_local_address(id);
        deliver_sip_packet(format_text("rest:%d", {format_arg_int(id)}), text, remote, local, kind, str());
    }
    if (!async.empty()) {
        if (http_request* again = http_request_find(record.connection.id))
            again->send_reply(200, str("Ok"), str(), str());
    }
}

void rest_sip_reply_run(int domain, int call_port_index, int connection_id, const sip_packet_lines& lines) {
    if (rest_sip_async_connections.count(connection_id)) return;
    http_request* c = http_request_find(connection_id);
    if (!c) {
        waiting.erase(connection_id);
        return;
    }
    str kind(kind_of(*c));
    ip_port local = stream_connection_local_address(connection_id), remote = stream_connection_remote_address(connection_id);
    str key = format_text("%s:%d", {format_arg_str(kind), format_arg_int(connection_id)});
    str text, cseq_method;
    assemble_sip_text(domain, call_port_index, lines, local, kind, key, text, cseq_method);
    if (!text.starts_with("SIP/2.0 ") || text.length() < 11) return;
    int status = text.substr(8, 3).to_int();
    if (status < 200) return;
    if (waiting.erase(connection_id) == 0) {
        LOG_AT(log_sip, 4, domain, format_text("Dropped a final response for REST connection %d: no request waits for it",
                                               {format_arg_int(connection_id)}));
        return;
    }
    c->send_reply(200, str("Ok"), str("application/json"), format_text("%j", {format_arg_str(text)}));
    log_sip_packet(domain, call_port_index, text, cseq_method, str("Tx"), local, remote);
}

void rest_sip_connection_closed(int connection_id) {
    rest_sip_async_connections.erase(connection_id);
    waiting.erase(connection_id);
}

int rest_sip_async_count() { return int(rest_sip_async_connections.size()); }
int rest_sip_waiting_count() { return int(waiting.size()); }
