/*
 * Brings a parked INVITE to the app over its WebSocket connection. Two ways lead to hand_over: the
 * fcm-reply command, in which the app names the calls it wants, and the login, which looks through
 * the parked calls itself for version 13. Both work on the same pending entries, and an entry
 * whose invite_parts are empty counts as already delivered, so the two ways do not send one INVITE
 * twice.
 */
#include "web/app_wakeup.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "storage/table.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "sip/app_calls.h"
#include "sip/call_ports.h"
#include "sip/transmit.h"
#include "util/json.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/websocket.h"

const char* const own_app_v13_agent = "QuilmApp/13";

namespace {

str connection_user_agent(http_request& c) {
    return c.user_agent.empty() ? c.header("User-Agent") : c.user_agent;
}

// The cut at the first dot still compares the whole major version: "QuilmApp/13.2 x" becomes
// "QuilmApp/13" and matches, "QuilmApp/130" does not.
bool is_own_app_v13(http_request& c) {
    // "QuilmApp/13" or "QuilmApp/13.x"
    return connection_user_agent(c).word(0, str(" ")).field(0, '.') == own_app_v13_agent;
}

// For connection 42 the key is "tls:42" or "tcp:42". hand_over stores this text in the call port
// and also sends by it, so both uses must keep the same form.
str connection_sip_key(const http_request& c) {
    return format_text(c.tcp.tls_session ? "tls:%d" : "tcp:%d", {format_arg_int(c.id)});
}

// Hands the parked INVITE to the connection; its leg's later requests take
// the same way. False when the call port is gone or nothing is parked.
bool hand_over(http_request& c, pending_app_call& call) {
    call_port* port = call_port_find(call.port);
    // Comparing the call id refuses a port number that by now stands for another call than the one
    // parked. Empty parts mean the INVITE has left already.
    if (!port || port->call_id != call.call_id || call.invite_parts.items.empty()) return false;
    str key = connection_sip_key(c);
    port->connection_key = key;
    return sip_send_by_key(call.tenant, call.port, key, ip_port(), call.invite_parts, str());
}

// The port number of one reply item: the notification gives it as text.
int item_port(const json_value& item) {
    if (item.has_string(str("id"))) {
        str text = item.get_string(str("id"));
        // "12" gives 12, while "12a" or an item without an id gives -1, which the caller treats as
        // no call.
        return text.is_integer() ? text.to_int() : -1;
    }
    return item.has_number(str("id")) ? item.get_int(str("id")) : -1;
}

bool member_true(const json_value& command, const char* name) {
    return command.get_string(str(name)) == "true" || command.get_bool(str(name), false);
}

}  // namespace

void command_fcm_reply(http_request& c, const json_value& command) {
    // The value of "data" is itself JSON text inside a string, so it is parsed a second time here.
    // Anything but an array ends the command without a confirmation.
    json_value ids = json_value::from_text(command.get_string(str("data")));
    if (ids.type() != json_type_array) return;
    bool confirm = member_true(command, "confirm");
    bool keep = is_own_app_v13(c);
    for (const json_value& item : ids.array_items()) {
        int port = item_port(item);
        pending_app_call* call = port < 0 ? nullptr : pending_app_call_find(port);
        // The account check keeps one app from taking another's calls by guessing port numbers.
        bool taken = call && c.tcp.account_id != 0 && call->account == c.tcp.account_id;
        if (call && !taken)
            LOG_WEB(log_webserver, 4, c.tcp.domain_id,
                    format_text("Websocket connection %d: call %d belongs to another account",
                                {format_arg_int(c.id), format_arg_int(port)}));
        if (taken) {
            // The own app's entry stays until it expires, but its INVITE leaves once.
            if (hand_over(c, *call) && keep) call->invite_parts.items.clear();
            if (keep) {
                LOG_WEB(log_webserver, 7, c.tcp.domain_id, format_text("Keeping call %d", {format_arg_int(port)}));
            } else {
                LOG_WEB(log_webserver, 7, c.tcp.domain_id,
                        format_text("Erasing call %d for UA %s",
                                    {format_arg_int(port), format_arg_str(connection_user_agent(c))}));
                // Other apps lose the entry whether or not the INVITE could be sent. The pointer
                // call must not be used after this; the confirmation below needs only port and
                // taken.
                pending_app_call_erase(port);
            }
        }
        // An unknown or foreign id is confirmed too, with "false". "true" says that the call was
        // this account's, not that hand_over succeeded.
        if (confirm)
            websocket_send(c.tcp, websocket_text,
                             format_text("{\"action\":\"fcm-confirm\",\"id\":%j,\"confirm\":%j}",
                                         {format_arg_str(str(port)), format_arg_cstr(taken ? "true" : "false")}));
    }
}

void app_websocket_login(http_request& c, const std::map<str, str>& query) {
    auto arg = [&](const char* name) {
        auto it = query.find(str(name));
        return it == query.end() ? str() : it->second;
    };
    str token = arg("token"), device = arg("device");
    if (c.tcp.account_id == 0 || c.tcp.domain_id == 0 || token.empty()) return;
    str account = str(c.tcp.account_id), ua = connection_user_agent(c);
    // A known device keeps its row when its token changes; without a device name the token itself
    // is the key. The search does not look at the user, so a row of another account can be found,
    // and the writes below move it to this one.
    int row = device.empty() ? fcmregs::rows.find_first(fcmregs::token, token)
                             : fcmregs::rows.find_first(fcmregs::device, device);
    if (account_setting(c.tcp.account_id, extensions::mfcm) != "true") {
        int_set others = fcmregs::rows.find_all(fcmregs::user, account);
        // The row about to be rewritten is taken out of the set first, or the deletion would
        // remove the registration being renewed.
        others.erase(row);
        if (!others.empty()) {
            LOG_WEB(log_webserver, 6, c.tcp.domain_id,
                    format_text("Dropping %d wakeup registrations for %s",
                                {format_arg_int(int(others.size())), format_arg_str(account_name(c.tcp.account_id))}));
            fcmregs::rows.delete_rows(others);
        }
    }
    // The lookup found nothing, so this login gets a row of its own.
    if (row <= 0) row = fcmregs::rows.new_row(false);
    fcmregs::rows.set(row, fcmregs::device, device, false, false);
    fcmregs::rows.set(row, fcmregs::token, token, false, false);
    fcmregs::rows.set(row, fcmregs::ua, ua, false, false);
    fcmregs::rows.set(row, fcmregs::ts, str(int64_t(usec_time::now().seconds())), false, false);
    fcmregs::rows.set(row, fcmregs::domain, str(c.tcp.domain_id), false, false);
    fcmregs::rows.set(row, fcmregs::user, account, true, true);
    // Other apps get nothing unasked: they have to name their calls with fcm-reply.
    if (!is_own_app_v13(c)) return;
    for (auto& [port, call] : pending_app_calls()) {
        LOG_WEB(log_webserver, 9, c.tcp.domain_id,
                format_text("Checking %d %s %s %s",
                            {format_arg_int(port), format_arg_str(str(call.account)), format_arg_str(account),
                             format_arg_str(call.call_id)}));
        if (call.account != c.tcp.account_id) continue;
        if (hand_over(c, call)) call.invite_parts.items.clear();
        // The search ends at the first call of this account, sent or not; further ones are left
        // for fcm-reply.
        break;
    }
}

void app_wakeup_start() { websocket_command_register(str("fcm-reply"), command_fcm_reply); }
