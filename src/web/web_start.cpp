/*
 * Connects the web part to the rest of the program at start. web_start subscribes to the server
 * loop's and the ports' events, registers the web ports, and fills the providers through which
 * calls, scripts, features and media reach web functions without including web headers. The small
 * functions before it are adapters, for cases where a provider's parameters differ from those of
 * the function that does the work. Little runs here beyond clearing the spool; the rest is called
 * later through what was registered.
 */
#include "web/web_start.h"
#include "net/tcp_connection.h"
#include "web/app_requests.h"
#include "web/call_control_pages.h"
#include "web/form_commands.h"
#include "web/pms_reception.h"
#include "web/web_json_feeds.h"
#include "web/xsi_channels.h"
#include "calls/billing.h"
#include "calls/web_links.h"
#include "features/email_notifications.h"
#include "script/js_acme_hooks.h"
#include "script/js_engine.h"
#include "script/js_service_natives.h"
#include "script/js_system_natives.h"
#include "config/change_feed.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "config/time_policy.h"
#include "core/callback.h"
#include "media/media_event_handlers.h"
#include "net/descriptor_table.h"
#include "net/tcp_ports.h"
#include "sip/registrations.h"
#include "sip/stream_connections.h"
#include "sip/transmit.h"
#include "web/http_input.h"
#include "web/http_connections.h"
#include "web/app_wakeup.h"
#include "clients/email_template.h"
#include "clients/plain_client.h"
#include "web/web_auth.h"
#include "util/timezone.h"
#include "web/dictionary.h"
#include "web/web_files.h"
#include "web/path_routes.h"
#include "web/request_preamble.h"
#include "web/software_update.h"
#include "web/phone_number_text.h"
#include "config/account_hooks.h"
#include "config/tenant_create.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include "web/dtls_sessions.h"
#include "media/dtls_media.h"
#include "sip/call_ports.h"
#include "config/event_log.h"
#include "features/messages/sms_inbound.h"
#include "features/ivr_node.h"
#include "config/accounts.h"

namespace {
// The e-mail templates' files: a tenant's copy, the system's, the built-in one.
str tenant_file_text(const str& name, int tenant) {
    // get_file2 also hands back a date, which the templates have no use for. The account is 0, as
    // a template is looked up for a tenant and not for one account.
    str date;
    return get_file2(name, date, tenant, 0);
}
// The provider has two parameters; the broadcast's third is passed as null here.
bool websocket_account_push(int account, const str& text) { return account_websocket_broadcast(account, text, nullptr); }
// A web file for the scripts' getPage: never a name that could leave the
// file sources.
str script_web_file_text(const str& name, int tenant, int account) {
    // A refused name gives an empty text and no error, so a script cannot tell the reason from the
    // result.
    if (!path_is_safe(name)) return str();
    str date;
    return get_file_without_bom(name, date, tenant, account);
}
// An IVR node's script: its own copy of "ivrnode.js", else its tenant's, else
// the system's; a copy stored for the tenant runs with the tenant's rights.
str ivr_node_script_file(int node_account, int& owner) {
    str date, name("ivrnode.js");
    int tenant = account_domain_id(node_account);
    // The test must use the same name, tenant and account as the read below. If the two differed,
    // a script could run with the rights of a level that its text does not come from.
    owner = tenant_stored_file_used(name, tenant, node_account) ? tenant : 0;
    return get_file_without_bom(name, date, tenant, node_account);
}
}  // namespace

namespace {

void web_ports_unset() {
    // Both settings must be empty for the line to appear: a single HTTP or HTTPS port is enough to
    // keep it quiet.
    if (setting_value(setting_ip_http_port).empty() && setting_value(setting_ip_https_port).empty())
        LOG_AT(log_general, 0, 0, str("Web access(HTTP/HTTPS) to the PBX is not available"));
}

}  // namespace

void web_start() {
    // After the earlier areas' hooks, which may answer requests: their
    // replies leave in the same turn.
    server_loop_before_poll.subscribe(tcp_connections_send_deferred);
    server_loop_before_poll.subscribe(tcp_connections_flush_tunnelled);
    web_connection_protocols_register();
    // Bodies a stop cut off while they arrived.
    http_body_spool_clear();
    // Registered after the spool is cleared: a body that arrived before the clearing would be
    // deleted with the leftovers.
    tcp_ports_register(connection_kind::web,
                       {.plain = {.setting = setting_ip_http_port, .name = "HTTP", .replacement = 80},
                        .tls = {.setting = setting_ip_https_port, .name = "HTTPS", .replacement = 443}});
    // Subscribed rather than called once, so the line is logged again if the ports are reconciled
    // later and both settings are still empty.
    tcp_ports_reconciling.subscribe(web_ports_unset);
    server_loop_before_poll.subscribe(account_feed_send_next);
    // From here on providers are filled. What is given must have the provider's exact meaning of
    // parameters and result, because its callers know nothing of the function behind it.
    acme_http_challenge.provide(js_acme_challenge);
    // Bodies posted as JSON arrive at web_json_dispatch this way, which picks the handler by
    // "action".
    web_json_request.provide(web_json_dispatch);
    web_session_cell_value.provide(session_cell_value);
    call_control_page.provide(call_control_request);
    app_request.provide(phone_app_request);
    receive_pms_request.provide(receive_pms);
    post_file.provide(form_post);
    post_multipart.provide(form_post_multipart);
    script_software_update.provide(software_update_start);
    websocket_commands_start();
    // Without this, a removed account's session would last until its next request or its expiry,
    // and a WebSocket that sends no request would keep its feed.
    web_session_watch_removals();
    normalize_phone_number.provide(phone_number_normalize);
    default_group_name.provide(dict_default_group_name);
    account_websocket_send.provide(account_websocket_send_text);
    account_websocket_push.provide(websocket_account_push);
    ivr_node_script.provide(ivr_node_script_file);
    // The chat gets the broadcast itself with all three parameters, while account_websocket_push
    // above goes through the adapter.
    chat_websocket_broadcast.provide(account_websocket_broadcast);
    chat_websocket_open.provide(account_has_websocket);
    websocket_send_text.provide(websocket_connection_send_text);
    webrtc_send_request.provide(webrtc_json_request);
    webrtc_send_response.provide(webrtc_json_response);
    websocket_sip_frame.provide(websocket_sip_send);
    websocket_speaks_sip.provide(websocket_carries_sip);
    webrtc_call_open.provide(webrtc_call_start);
    dtls_sessions_start();
    // The same function answers for scripts further down, so a change to its replies shows in
    // billing and in scripts alike.
    billing_http_error_reply.provide(http_request_error_reply_by_id);
    system_file_read.provide(get_system_file);
    script_web_file.provide(script_web_file_text);
    dict_translate.provide(dict_lookup);
    domain_file_read.provide(tenant_file_text);
    tenant_web_base_url.provide(web_base_url);
    // The provider passes just the key; the lambda settles the other two arguments of help_link.
    help_link_entry.provide([](const str& key) { return help_link(key, str(), false); });
    // A script refers to a waiting request by id and not by connection, so it can ask whether the
    // request is still there before it answers with one of the three replies below.
    script_http_exists.provide(http_request_exists);
    script_http_reply.provide(http_request_reply_by_id);
    script_http_json_ok.provide(http_request_json_ok_by_id);
    script_http_error_reply.provide(http_request_error_reply_by_id);
    app_wakeup_start();
    // Callbacks are registered under a text name together with their function's id; the name has
    // to stay with its function when either is changed.
    callback_function_register("http_request::websocket_refresh", callback_function_id(&websocket_refresh_timer));
    // This is the callback that start_session puts on a session's expiry timer, with the session
    // key as its argument.
    callback_function_register("http_request::remove_session", callback_function_id(&http_request::remove_session));
    callback_function_register("digest_nonce_expire", callback_function_id(&digest_nonce_expire));
    callback_function_register("http_request::resume", callback_function_id(&http_request::resume));
    callback_function_register("http_request::send_delayed_reply",
                               callback_function_id(&http_request::send_delayed_reply));
}
