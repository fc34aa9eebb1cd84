#include "app/tunnel_relay.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "web/connection_input.h"
#include "web/http_connections.h"

int relayed_connection_open(const str& tunnel_name, const ip_port& remote, const ip_port& local, bool tls) {
    int limit = setting_value(setting_http_threads).to_int();
    int count = http_request_count();
    if (count >= limit) {
        LOG_AT(log_webserver, 3, 0,
               format_text("Current number of requests %d has reached maximum %d, connections not accepted",
                           {format_arg_int(count), format_arg_int(limit)}));
        return 0;
    }
    http_request* c = http_request_create();
    c->tls_flag = tls ? 1 : 0;
    c->socket.set_tunnel_client(tunnel_name, remote, local);
    if (tls) c->start_tls_session();
    c->remove_after_seconds(setting_value(setting_web_timeout).to_int());
    return c->id;
}

bool relayed_connection_input(int id, const str& data, usec_time arrival) {
    http_request* c = http_request_find(id);
    if (!c) return false;
    if (data.empty()) {
        http_request::remove_http(id);
        return true;
    }
    c->remove_after_seconds(0);
    on_input(*c, data, arrival);
    return true;
}
