#include "web/web_start.h"
#include "clients/plain_client.h"
#include "config/time_policy.h"
#include "media/media_event_handlers.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "web/connection_accept.h"
#include "web/http_connections.h"
#include "web/tunnel_relay.h"
#include "web/web_services.h"

void web_start() {
    server_loop_before_poll.subscribe(http_requests_flush_tunnelled);
    server_loop_before_poll.subscribe(setting_change_notify_next);
    account_websocket_send.provide(websocket_account_send);
    system_file_read.provide(get_system_file);
    provisioning_watchers_changed.provide(notify_provisioning_watchers);
    provisioning_http_port.provide(get_http_port);
    tunnel_relay_open.provide(relayed_connection_open);
    tunnel_relay_input.provide(relayed_connection_input);
}
