#include "web/web_start.h"
#include "config/time_policy.h"
#include "media/media_event_handlers.h"
#include "net/descriptor_table.h"
#include "sip/transmit.h"
#include "web/http_connections.h"
#include "web/sip_connections.h"
#include "web/web_services.h"

void web_start() {
    server_loop_before_poll.subscribe(http_requests_flush_tunnelled);
    server_loop_before_poll.subscribe(setting_change_notify_next);
    account_websocket_send.provide(websocket_account_send);
    system_file_read.provide(get_system_file);
    sip_connection_use.provide(sip_connection_access);
}
