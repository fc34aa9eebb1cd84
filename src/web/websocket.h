// WebSocket connections of the web ports (RFC 6455, with permessage-deflate of
// RFC 7692 on what clients send): the frame reader and writer, the handshake's
// accept value, the refresh pings, the JSON commands of clients that speak no
// SIP, SIP messages of browser phones that chose the subprotocol "sip" (RFC
// 7118), and the registries of WebSocket connections by account.
#pragma once
#include "core/registry.h"
#include "core/owned.h"
#include "core/str.h"
#include "core/timer.h"
#include "util/deflate.h"
#include <set>

class http_request;
class tcp_connection;
struct request_view;

// Opcodes of RFC 6455 section 5.2.
constexpr int websocket_continuation = 0;
constexpr int websocket_text = 1;
constexpr int websocket_binary = 2;
constexpr int websocket_close = 8;
constexpr int websocket_ping = 9;
constexpr int websocket_pong = 10;

// Close codes the reader answers with (RFC 6455 section 7.4.1).
constexpr int websocket_close_normal = 1000;
constexpr int websocket_close_protocol_error = 1002;
constexpr int websocket_close_too_big = 1009;

// The most bytes a frame, a message joined from fragments, or a message after
// inflating may have; beyond it the socket closes with 1009.
constexpr int websocket_message_limit = 1 << 20;
// The same on a connection nobody vouches for (a call button's, a session not
// signed in): a browser phone's SIP message with its SDP, or a command, is a
// few KiB.
constexpr int websocket_stranger_message_limit = 65536;
// A frame's head at its longest: two bytes, eight of length, four of mask.
constexpr int websocket_frame_head_most = 14;

// What one WebSocket connection keeps between reads.
struct websocket_stream {
    bool sip = false;                 // the client chose the subprotocol "sip"
    bool deflate = false;             // permessage-deflate was agreed
    owned<inflater> inflate;   // its state, kept from message to message
    str fragments;                    // the message being joined
    int fragment_opcode = 0;          // its opcode; 0 while none is open
    bool fragment_compressed = false;
    bool closing = false;             // a close frame went out: nothing more is read
    // The most a frame, a message or an inflated message may have now.
    int message_limit = websocket_message_limit;
};

// What one WebSocket connection keeps beside its connection and the HTTP side
// that upgraded it, from the upgrade until the connection goes.
struct websocket_session {
    websocket_stream stream;
    // Its ping every 10 seconds.
    timer refresh_timer;
    // The Call-ID of the REGISTER a browser phone sent over the connection:
    // that registration goes with it.
    str phone_registration_key;
};

// The connection's WebSocket side, made on first use; nullptr for an id
// without one.
websocket_session& websocket_session_of(int connection);
websocket_session* websocket_session_find(int connection);

// One thing the reader took off the input: a whole data message (text or
// binary, joined and inflated) or a control frame.
struct websocket_event {
    int opcode = 0;
    str payload;
    int close_code = 0;   // on failure: the code to close with
};

enum class websocket_read { need_more, event, failed };

// RFC 6455 section 4.2.2: Base64 of the SHA-1 of the key and the fixed GUID.
str websocket_accept_key(const str& key);
// Takes the next event off the front of input (client frames, which must be
// masked). On failure event.close_code tells why and the stream is done.
websocket_read websocket_next_event(websocket_stream& stream, str& input, websocket_event& event);
// One unmasked frame of the server, FIN set.
str websocket_frame(int opcode, const str& payload);
// Sets the stream up for permessage-deflate: the fixed tables of RFC 1951 and
// the state every compressed message starts in.
void websocket_stream_deflate(websocket_stream& stream);

// A WebSocket opened for the account: the states its lamps show are posted.
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account, int tenant)> account_state_notify;

// ---- connections ----
// Registers WebSocket on the connection table: the kind an HTTP connection
// takes with its upgrade.
void websocket_protocol_register();
// Every event in the connection's pending input. SIP texts go to the SIP layer with transport "ws"; other texts
// (also a text starting with "{" where the client chose "sip") are JSON
// commands; pings are answered, a close is answered and ends the
// connection, a broken or oversized frame closes it with its code.
void websocket_connection_receive(http_request& connection);
// The provider websocket_send_text: one text frame; nothing for a connection
// that is gone or no WebSocket.
void websocket_connection_send_text(int connection, const str& text);
// Sends a close frame with the code; the connection goes once it is out.
void websocket_close_connection(http_request& connection, int code);
// A SIP message as one text frame on a connection whose client chose "sip";
// false when there is no such connection or the socket refused the bytes.
bool websocket_sip_send(int connection, const str& text);
// Whether the connection is a WebSocket whose client chose "sip".
bool websocket_carries_sip(int connection);
// The refresh timer: a ping, and the next refresh in 10 seconds.
void websocket_refresh_timer(int connection);
// After the handshake: the refresh in 10 s, the removal in 15 s; any frame
// that arrives moves the removal 15 s on.
void websocket_arm_timers(http_request& connection);

// The JSON signalling form's entry points (webrtc_send_request and
// webrtc_send_response): that form is not defined yet, so they send nothing
// and answer false.
bool webrtc_json_request(int connection, const str& text, const class ip_port& local, int call_port_index);
bool webrtc_json_response(int connection, int status, const str& cseq_method, const str& cseq_number,
                          const str& call_id, const str& from, const str& to, const str& body,
                          const class ip_port& local, int call_port_index);

// ---- the JSON commands of clients without SIP ----
// A command by its "action" member; the areas that serve one register it.
using websocket_command_handler = void (*)(http_request& connection, const class json_value& command);
void websocket_command_register(const str& action, websocket_command_handler handler);
// Runs the handler of the text's "action"; false (logged) for a text that is
// no JSON object or an action nobody serves.
bool process_websocket_command(http_request& connection, const str& text);

// "sip-register" (the apps' login) puts a connection logged in with an
// account and a tenant into the account change feed; "prov" puts a system
// administrator's connection among the provisioning watchers; "wallboard"
// subscribes a user's connection to the notices of the queues it names.
void websocket_commands_start();
// Sends {"prov":"true"} to every provisioning watcher (the DHCP monitor's
// device list changed).
void notify_provisioning_watchers();

// ---- the account registries ----
// The connection ids of the account's WebSocket connections (a copy), and
// whether it has any (whether they still exist is not checked).
std::set<int> account_websocket_ids(int account);
bool account_has_websocket(int account);
// The text as a frame to every existing WebSocket connection of the account
// (ascending ids); a push-token row of a connected app leaves push_rows. True
// when at least one connection existed.
bool account_websocket_broadcast(int account, const str& text, class int_set* push_rows);
// The provider account_websocket_send.
void account_websocket_send_text(int account, const str& text);

// The connection left the table: it leaves the registries of WebSocket
// connections, and its WebSocket side goes; the browser phone's registration
// noted on it goes too when it was made over this connection or its contact
// says wrtc=true.
void websocket_connection_forget(int connection, int account);
void websocket_session_end(tcp_connection& connection);
// One frame of the server on the connection.
void websocket_send(tcp_connection& connection, int opcode, const str& payload);

// The provider webrtc_call_open: the call's DTLS session, and the call's
// entry in the WebSocket call map when the key names a WebSocket connection.
void webrtc_call_start(const str& call_id, const str& connection_key, int tenant);

// ---- the upgrade (a stage of the request dispatcher) ----
// True when the request asks for a WebSocket ("Connection" carries
// "upgrade" and "Upgrade" is "websocket"); the handshake then ends the
// dispatch, whatever its outcome.
bool websocket_upgrade_requested(http_request& connection);
void websocket_upgrade(http_request& connection, const request_view& view);

// What the upgrade asks the REST core (which lives above the web server):
// whether the connection acts as administrator of the tenant, as the account,
// or as a system administrator. Filled by the REST core.
extern provider<bool(http_request& connection, int tenant)> websocket_grants_tenant;
extern provider<bool(http_request& connection, int account)> websocket_grants_account;
extern provider<bool(http_request& connection)> websocket_grants_system_admin;
