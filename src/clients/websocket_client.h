// Outgoing WebSocket connections (RFC 6455) that scripts open: name
// resolution, TCP or TLS ("wss://"), the Upgrade request, unfragmented masked
// frames out, frames in delivered one by one, control frames answered. The
// clients live in websocket_clients by an id that the script side holds, and
// report through the handlers the script side registers.
#pragma once
#include "clients/webclient.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <list>
#include <map>
#include <memory>

class tls;
struct descriptor_ready;

enum websocket_state : int {
    websocket_idle = 0,
    websocket_dns = 1,
    websocket_connecting = 2,
    websocket_upgrading = 3,
    websocket_open = 4,
    websocket_rejected = 5,
    websocket_closing = 6,
    websocket_closed = 7
};

using websocket_event_handler = void (*)(int id, const str& call_id);
using websocket_message_handler = void (*)(int id, const str& call_id, const str& payload);

// A frame, a 64-bit length or a handshake answer above this ends the
// connection: everything received is buffered whole, and a server must not
// make the client hold any amount of memory.
constexpr int64_t websocket_frame_most = 16 * 1024 * 1024;

class websocket_client {
public:
    tcp_socket socket;
    int id = 0;
    str call_id;
    str url;
    str host;
    str path;
    http_headers headers;
    int tenant_id = 0;
    // A tenant's script's client connects only to addresses outside the system.
    client_reach reach = client_reach::any;
    websocket_event_handler on_open = nullptr;
    websocket_event_handler on_close = nullptr;
    websocket_message_handler on_message = nullptr;
    websocket_message_handler on_error = nullptr;
    std::shared_ptr<tls> session;
    bool secure = false;
    std::list<str> ipv4_addresses;
    std::list<str> ipv6_addresses;
    bool a_done = false, aaaa_done = false;
    timer t;
    uint32_t connect_timeout_ms = 30000;
    uint32_t read_timeout_ms = 30000;
    bool verify_name = true;
    bool name_checked = false;
    int state = websocket_idle;
    str receive_buffer;
    int registered_fd = -1;
    int port = 0;
    // Set while a handler runs: an erasure asked for meanwhile waits for it.
    int handler_depth = 0;
    bool erase_wanted = false;

    void connect();
    void on_connected();
    void on_data(const str& bytes);
    void on_disconnect();
    static void dns_answer(int id);
    static void connect_timeout(int id);
    static void read_timeout(int id);
    void send_frame(int opcode, const str& payload);

    void connect_next();
    void add_address(const str& raw);
    str upgrade_request(str& log_copy) const;
    void parse_frames();
    void log_payload(const char* kind, const str& text);
    void write(const str& bytes);
    void release_socket();
    str host_name() const;
    void check_certificate_name();
    void handshake_answer();
};

// The table of clients by id; ids start at 1 and are never given twice.
std::map<int, websocket_client>& websocket_clients();

// The operations of the script side; an unknown id is ignored.
int websocket_client_create(const str& call_id, int tenant, const str& url, client_reach reach);
void websocket_client_set_url(int id, const str& url);
void websocket_client_set_headers(int id, const http_headers& headers);
void websocket_client_on_open(int id, websocket_event_handler handler);
void websocket_client_on_message(int id, websocket_message_handler handler);
void websocket_client_on_close(int id, websocket_event_handler handler);
void websocket_client_on_error(int id, websocket_message_handler handler);
void websocket_client_connect(int id);
void websocket_client_send(int id, const str& text);
void websocket_client_close(int id);
// Removes and destroys the client; while one of its handlers runs, once it returns.
void websocket_client_erase(int id);
// The call left its script: its clients are closed and erased once closed.
void websocket_clients_close_call(const str& call_id);
// XORs byte i of the payload with byte i mod 4 of the key.
str websocket_mask(const str& payload, const str& key);
// Names the clients' timer callbacks for the statistics.
void websocket_client_register_callbacks();
// Tests: every client goes.
void websocket_clients_clear();
