#include "clients/clients_start.h"
#include "clients/admin_notifications.h"
#include "clients/dns_dispatch.h"
#include "clients/email_client.h"
#include "clients/mariadb_client.h"
#include "clients/plain_client.h"
#include "clients/webclient.h"
#include "clients/websocket_client.h"
#include "core/callback.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/snmp_agent.h"
#include "net/tcp_connection.h"
#include "net/tcp_socket.h"

void clients_start() {
    admin_notification_send.provide(send_admin_notification);
    snmp_email_counter.provide(email_counter);
    tunnel_client_send.provide(tunnel_client_frame_send);
    tcp_connection_closing.subscribe(
        [](tcp_connection& c) { tunnel_connection_forget(c.socket.remote_adr(), c.id); });
    dns_result_dispatch.provide(clients_dns_result);
    dns_query_continue.provide(soap_dns_result_available);
    callback_function_register("soap_dns_result_available", callback_function_id(soap_dns_result_available));
    server_loop_before_poll.subscribe(plain_clients_remove_failed);
    server_loop_before_poll.subscribe(email_clients_before_poll);
    email_client_register_callbacks();
    server_loop_before_poll.subscribe(webclients_remove_idle);
    webclient_register_callbacks();
    websocket_client_register_callbacks();
    mariadb_register_callbacks();
}
