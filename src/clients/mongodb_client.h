// The MongoDB client of the CDR store: one TCP connection per server (host and
// port), commands sent as OP_QUERY messages to "<database>.$cmd" and queued
// until the connection is ready. Replies are read and dropped: nothing waits on
// them. Names must be IP addresses (the callers turn "localhost" into
// 127.0.0.1); a name that needs DNS, "mongodb+srv" and authentication wait for
// the full database client.
#pragma once
#include "core/str.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <vector>

struct descriptor_ready;

enum mongodb_client_state : int { mongodb_initial = 0, mongodb_connecting = 1, mongodb_ready = 2,
                                   mongodb_failed = 3 };

class mongodb_client {
public:
    str name;
    mongodb_client_state state = mongodb_initial;
    str database = str("pbx");

    // Starts the client on "mongodb://host:port[/database]" (or "mongodb+srv",
    // refused for now); returns at once when it is not in its initial state.
    void connect(const str& url);
    // Sends the BSON command document to "<database>.$cmd" as an OP_QUERY
    // (flags 0, skip 0, return 1), queued until the connection is ready.
    void run_command(const str& full_collection_name, const str& command);
    // The local address (no port; IPv6 in brackets) of the open connection;
    // empty without one.
    str local_address();

    // The descriptor table's calls (by the client's number in the map).
    int on_ready(const descriptor_ready& ready);
    uint8_t wants() const;
    int number = 0;
    // Closes the connection and drops what waits; the client counts as failed.
    void close();

private:
    tcp_socket connection;
    int registered_fd = -1;
    std::vector<str> pending;    // messages waiting for the connection
    str input;                   // reply bytes not yet complete
    int32_t next_request_id = 1;
};

// The process-wide client of the key ("host:port"), created on first use.
mongodb_client& mongodb_client_for(const str& key);
// Tests: drops every client and closes its connection.
void mongodb_clients_clear();
