// The dispatcher's stage that turns an HTTP request into a WebSocket: who may
// open one, the tenant and account it is bound to, the handshake reply (with
// permessage-deflate and the subprotocol "sip" when the client offers them)
// and the first frames, which may have come in the handshake's own segment.
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "util/text.h"
#include "web/app_wakeup.h"
#include "web/http_connections.h"
#include "web/request_args.h"
#include "web/request_dispatch.h"
#include "web/request_statistics.h"
#include "web/web_log.h"
#include "web/websocket.h"

namespace {

const str trim_set(" \t\r\n");

// Whether the comma-separated header holds the token (letter case ignored).
bool header_has_token(const str& value, const char* token) {
    for (const str& item : str_split(value, ',', -1))
        if (item.field(0, ';').trim(trim_set).equals_nocase(token)) return true;
    return false;
}

// The query: from the first character after the URL's first run of "?" and "&".
str url_query(const str& url) {
    int i = 0;
    while (i < url.length() && url.at(i) != '?' && url.at(i) != '&') i++;
    while (i < url.length() && (url.at(i) == '?' || url.at(i) == '&')) i++;
    return url.substr(i);
}

}  // namespace

bool websocket_upgrade_requested(http_request& c) {
    str connection = c.header("Connection");
    if (connection.empty() || !header_has_token(connection, "upgrade")) return false;
    return c.header("Upgrade").equals_nocase("websocket");
}

void websocket_upgrade(http_request& c, const request_view& v) {
    // 1: the call button of a web site may come without a session.
    bool call_button =
        setting_value(setting_allow_wrtc_trunk) == "true" && v.url.starts_with("/usr_callbutton.htm");
    // 2
    std::map<str, str> args;
    parse_request_args(url_query(v.url), args);
    str domain = args[str("domain")], user = args[str("user")], sid = args[str("sid")];
    if (!sid.empty()) c.set_session(sid);
    // 3, 4
    if (!c.has_session() && !call_button && c.tcp.account_id == 0) {
        if (c.session_id.empty())
            LOG_AT(log_webserver, 9, 0, str("No session ID for websocket, use Cookie or \"sid\" parameter"));
        c.send_error_page(403, str("Forbidden"), str("Session not found"), str());
        count_http_uri(v.local_path);
        return;
    }
    // 5: versions before RFC 6455's are not answered at all.
    if (c.header("sec-websocket-version").to_int() <= 12) {
        count_http_uri(v.local_path);
        return;
    }
    // 6: binding
    int tenant = domain.empty() ? 0 : domain_find_by_name(domain);
    int account = tenant > 0 && !user.empty() ? account_find_by_alias(tenant, user) : 0;
    if (tenant > 0 && websocket_grants_tenant(c, tenant)) {
        c.tcp.domain_id = tenant;
        if (account > 0 && websocket_grants_account(c, account)) c.tcp.account_id = account;
    } else if (account > 0 && websocket_grants_account(c, account)) {
        c.tcp.domain_id = tenant;
        c.tcp.account_id = account;
    }
    // 7
    LOG_WEB(log_webserver, 6, c.tcp.domain_id, format_text("Websocket connection %d", {format_arg_int(c.id)}), v.head);
    // 8: what the client sent behind its handshake is the first frames.
    c.tcp.input = v.body + c.tcp.input;
    // 9
    str accept = websocket_accept_key(c.header("sec-websocket-key"));
    // 10: the extension's parameters are neither read nor answered.
    websocket_stream stream;
    str extension_line;
    for (const str& item : str_split(c.header("sec-websocket-extensions"), ',', -1)) {
        if (item.field(0, ';').trim(trim_set) != "permessage-deflate") continue;
        websocket_stream_deflate(stream);
        extension_line = str("Sec-WebSocket-Extensions: permessage-deflate\r\n");
        break;
    }
    // SIP over WebSocket (RFC 7118): with the subprotocol each text frame is one SIP message.
    if (header_has_token(c.header("sec-websocket-protocol"), "sip")) {
        stream.sip = true;
        extension_line += "Sec-WebSocket-Protocol: sip\r\n";
    }
    // 11
    str reply = format_text("%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n%s"
                            "Sec-WebSocket-Accept: %s\r\n\r\n",
                            {format_arg_str(c.version), format_arg_str(extension_line), format_arg_str(accept)});
    LOG_WEB(log_webserver, 6, c.tcp.domain_id, str("Switch to websocket"));
    c.send(reply);
    c.log_reply(101, str("WebSocket Protocol Handshake"), reply, str());
    // 12
    c.tcp.kind = connection_kind::websocket;
    websocket_session_of(c.id).stream = std::move(stream);
    c.tcp.close_when_done = 0;
    // 13
    if (c.tcp.account_id != 0) websocket_user_map()[c.tcp.account_id].insert(c.id);
    // The mobile app leaves its push token with its login.
    app_websocket_login(c, args);
    if (websocket_grants_system_admin(c)) websocket_admin_set().insert(c.id);
    // 14
    websocket_arm_timers(c);
    // 15
    account_state_notify(c.tcp.account_id, c.tcp.domain_id);
    websocket_connection_receive(c);
    // 16
    count_http_uri(v.local_path);
}
