#include "web/sip_connections.h"
#include "core/str.h"
#include "sip/transmit.h"
#include "web/http_connections.h"

bool sip_connection_access(int connection_id, const str& data, sip_connection_state& state) {
    http_request* connection = http_request_find(connection_id);
    if (!connection) return false;
    state.tls = connection->tls;
    // WebSocket connections and TLS sessions with a certificate name of their
    // own do not exist yet.
    state.websocket = false;
    state.tls_local_name.clear();
    state.remote = connection->socket.remote_adr();
    state.local = connection->socket.local_adr();
    state.sent = false;
    if (!data.empty()) state.sent = connection->send(data);
    return true;
}
