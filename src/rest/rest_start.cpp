#include "rest/rest_sip_transport.h"
#include "sip/transmit.h"
#include "net/tcp_connection.h"
#include "rest/rest_start.h"
#include "rest/app_accounts.h"
#include "features/midnight_events.h"
#include "rest/tenant_settings.h"
#include "rest/sms_reception.h"
#include "rest/session_downloads.h"
#include "web/legacy_pages.h"
#include "web/path_routes.h"
#include "config/account_location.h"
#include "rest/user_settings.h"
#include "features/email_notifications.h"
#include "rest/token_store.h"
#include "rest/session_resource.h"
#include "rest/form_signin.h"
#include "web/web_services.h"
#include "calls/call_dtmf.h"
#include "config/change_feed.h"
#include "rest/account_records.h"
#include "rest/adrbook_view.h"
#include "rest/chat_messages.h"
#include "rest/chat_index.h"
#include "config/account_delete.h"
#include "config/tenant_delete.h"
#include "rest/second_factor.h"
#include "features/messages/sms_numbers.h"
#include "features/messages/sms_inbound.h"
#include "features/queues/queue_actions.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/tenant_admin.h"
#include "rest/rest_dispatch.h"
#include "rest/script_rest_api.h"
#include "script/js_system_natives.h"
#include "web/http_input.h"
#include "web/request_preamble.h"
#include "web/websocket.h"

namespace {
bool websocket_system_admin(http_request& connection) { return rest_check_system_admin(connection, str()); }
}  // namespace

void rest_start() {
    rest_sip_reply.provide(rest_sip_reply_run);
    // A closed connection leaves the SIP transport's waiting requests and the
    // apps' cache of listed accounts.
    tcp_connection_closed.subscribe(rest_sip_connection_closed);
    tcp_connection_closed.subscribe(app_user_cache_drop_connection_run);
    notify_app_user_cache_count.provide(app_user_cache_count);
    notify_app_cobj_cache_count.provide(app_cobj_cache_count);
    rest_async_sip_packet_count.provide(rest_sip_async_count);
    app_token_create.provide(app_token_new);
    rest_authorized_token_count.provide(handover_token_count);
    post_htm_stage.provide(post_htm_sign_in);
    url_basic_stage.provide(url_basic_sign_in);
    url_admin_stage.provide(url_admin_sign_in);
    login_form_stage.provide(login_form_sign_in);
    rest_dispatch.provide(rest_dispatch_request);
    session_download_stage.provide(session_download_page);
    // The settings page's test run of the queue report is the schedule's (features/midnight_events.h).
    acd_report_email_send.provide(send_queue_report);
    receive_sms_request.provide(receive_sms_request_run);
    http_route_body_limit.provide(rest_route_body_limit);
    http_route_spooled_body_limit.provide(tenant_restore_head_limit);
    script_rest_api.provide(rest_script_request);
    chat_message_to_account.provide(chat_message_deliver);
    acd_chat_send.provide(chat_send_message);
    chat_index_add.provide(chat_index_add_run);
    chat_index_remove.provide(chat_index_remove_run);
    chat_index_move.provide(chat_index_move_run);
    domain_deleted.subscribe(chat_index_drop);
    push_chat_notification.provide(push_chat_notification_run);
    tenant_sms_sender_number.provide(sms_automatic_ani);
    account_to_json.provide(account_change_json);
    account_set_location.provide(account_location_set);
    adrbook_view_start();
    // Who may bind a WebSocket to a tenant or an account.
    websocket_grants_tenant.provide(rest_check_tenant_admin);
    websocket_grants_account.provide(rest_check_user);
    websocket_grants_system_admin.provide(websocket_system_admin);
}
