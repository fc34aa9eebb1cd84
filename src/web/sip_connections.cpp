#include "web/sip_connections.h"
#include "net/ip_port.h"
#include "web/http_connections.h"

ip_port sip_connection_remote_address(int id) {
    http_request* c = http_request_find(id);
    return c ? c->socket.remote_adr() : ip_port();
}
