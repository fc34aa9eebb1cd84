// The MongoDB client of one server or replica set: the URL ("mongodb" or
// "mongodb+srv"), name resolution, one TCP or TLS connection per host, the
// hello that finds the writable primary, the SCRAM-SHA-1 login, and commands
// sent as OP_QUERY and answered through their callbacks. Clients live in
// mongodb_clients by name; the system's own is "@".
#pragma once
#include "core/str.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class tls;
struct descriptor_ready;

enum mongodb_client_state : int32_t {
    mongodb_init = 0,
    mongodb_dns_srv = 1,
    mongodb_dns_a = 2,
    mongodb_connecting = 3,
    mongodb_authentication = 4,
    mongodb_connected = 5,
    mongodb_failed = 6
};

// The reply callback of a command: the caller's context and the reply document.
using mongodb_reply_callback = void (*)(const str& context, const str& document);

struct mongodb_connection {
    std::shared_ptr<tls> session;
    bool primary = false;
    tcp_socket socket;
    str input;
    int id = 0;             // the descriptor table's key
    int registered_fd = -1;
};

struct mongodb_request {
    int32_t request_id = 0;
    bool sent = false;
    mongodb_reply_callback callback = nullptr;
    str message;
    str context;
};

// A wire message length outside these bounds is the loss of the connection:
// below the header nothing can be taken off the buffer, above the bound a
// server could make the client hold any amount of memory.
constexpr int32_t mongodb_message_least = 16;
constexpr int32_t mongodb_message_most = 48 * 1024 * 1024;
// Iteration counts a server may ask for; beyond, one login would hold the
// control thread for seconds.
constexpr int32_t scram_iterations_most = 1000000;

class mongodb_client {
public:
    str name;
    std::map<str, mongodb_connection> host_links;
    str database = str("pbx");
    int32_t next_request_id = 1;
    void (*connected_callback)() = nullptr;
    std::vector<mongodb_request> pending;
    int32_t confirmed = 0;
    str url;
    str user;
    str password;
    bool use_tls = false;
    str client_nonce;
    std::vector<str> hosts;
    std::map<str, str> a_answers;
    std::map<str, str> aaaa_answers;
    std::set<str> awaiting_a;
    std::set<str> awaiting_aaaa;
    int32_t state = mongodb_init;
    str auth_message;
    str server_key;

    // Acts only in state init.
    void connect(const str& url, void (*callback)());
    void dns_answer(const str& kind, const str& host, const str& answer);
    void connection_lost(const str& host_entry);
    str state_name() const;
    str status_json(const str& id) const;
    // The first connection's local address (IPv6 in brackets); empty without one.
    str local_address();

    void send_command(const str& name_space, const str& document, mongodb_reply_callback callback,
                      const str& context);
    void run_command(const str& name_space, const str& document);
    // Every server connection closed; the client keeps its state.
    void close_connections();
    void receive(const str& host_entry, const str& bytes);
    static void ignore_reply(const str& context, const str& document);
    static void on_sasl_start_reply(const str& context, const str& document);
    static void on_sasl_continue_reply(const str& context, const str& document);

    void resolve_hosts();
    void connect_hosts();
    // True when the hello is finished (the primary answered).
    bool hello_reply(const str& host_entry, const str& document);
    void start_login();
    void scram_server_first(const str& document);
    void scram_server_final(const str& document);

private:
    void queue_request(const mongodb_request& request);
    void write_request(mongodb_connection& c, const str& message);
    void close_connection(mongodb_connection& c);
};

// The table of clients by name.
std::map<str, mongodb_client>& mongodb_clients();
// The client of that name, created (state init) when new.
mongodb_client& mongodb_client_for(const str& name);
// The answers the DNS dispatcher routes to client "key" (tag "db <key>").
void mongodb_clients_dns_answer(const str& key, const str& type_text, const str& name, const str& answer);
// The client of that name goes with its connections; false when none is.
bool mongodb_client_remove(const str& name);
// Tests: every client goes with its connections.
void mongodb_clients_clear();
// The body behind a 16-byte header (length, request id, response-to 0, opcode).
str mongodb_wire_message(int32_t request_id, int32_t opcode, const str& body);

// ---- SCRAM-SHA-1 ----
// The attributes of a reply's "payload" (binary subtype 0), name to value.
std::map<str, str> mongodb_scram_attributes(const str& document);
// Hi() of RFC 5802: PBKDF2-HMAC-SHA-1, one 20-byte block.
str scram_salted_password(const str& password, const str& salt, int iterations);
struct scram_key_set {
    str salted_password, client_key, stored_key, server_key;
};
scram_key_set scram_keys(const str& password, const str& salt, int iterations);
bool scram_server_signature_ok(const str& server_key, const str& auth_message, const str& text);
str scram_client_proof(const str& salted_password, const str& auth_message);
// The derivations made since the start (the key cache spares repeats).
int scram_derivation_count();
// Tests: the next client nonce instead of a random one.
void scram_set_test_nonce(const str& nonce);
