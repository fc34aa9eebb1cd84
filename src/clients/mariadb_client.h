// The client side of the MariaDB (MySQL) protocol for scripts: one TCP
// connection per address, database, user and password, kept while it serves
// queries; queries run one after the other and each answer (error code,
// columns, rows) reaches its callback.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <list>
#include <map>
#include <vector>

struct mariadb_column {
    str name;
    str table;
    int32_t type = 0;
};

// One value of a row; SQL NULL is its own mark, not a text.
struct mariadb_value {
    str text;
    bool null = false;
};
using mariadb_row = std::vector<mariadb_value>;

// The answer of a query: error code 0 on success, else the server's number
// (2013 when the connection ended first).
using mariadb_callback = void (*)(const str& context, int32_t request, int32_t error,
                                  const std::vector<mariadb_column>& columns, const std::list<mariadb_row>& rows);

struct mariadb_query {
    str text;
    str context;
    int32_t request = 0;
    mariadb_callback callback = nullptr;
    bool sent = false;
};

constexpr int32_t mariadb_error_lost = 2013;

enum mariadb_state : int32_t {
    mariadb_greeting = 0,
    mariadb_authenticating = 1,
    mariadb_ready = 3,
    mariadb_query_sent = 4,
    mariadb_reading_columns = 5,
    mariadb_reading_rows = 6
};

class mariadb_connection {
public:
    tcp_socket socket;
    int32_t state = mariadb_greeting;
    int32_t sequence = 0;
    str input;
    str connection_id, scramble, plugin;
    uint32_t server_capabilities = 0;
    bool status_flag = false;
    int32_t character_set = 0;
    int32_t column_index = 0;
    std::vector<mariadb_column> columns;
    std::list<mariadb_row> rows;
    str key, user, password, database;
    std::list<mariadb_query> queue;
    timer close_timer;
    int id = 0;
    int registered_fd = -1;

    void set_key(const str& v) { key = v; }
    void set_user(const str& v) { user = v; }
    void set_password(const str& v) { password = v; }
    void set_database(const str& v) { database = v; }
    void connect(const str& address);
    void query(const str& context, const str& text, int32_t request, mariadb_callback callback);
    void receive(const str& bytes);
    // The server closed the connection, or it failed: every waiting query
    // gets error 2013 and the connection leaves the table.
    void closed();

    void send_packet(const str& payload);
    void handshake(const str& payload);
    void response(const str& payload);
    void error_packet(const str& payload);
    void send_next_query();
    void deliver_result(int32_t error);
    void arm_close_timer();
};

std::map<str, mariadb_connection>& mariadb_connections();
// The connection of the key, created (not connected) when new.
mariadb_connection& mariadb_connection_for(const str& key);
// mysql_native_password: SHA1(password) XOR SHA1(scramble[0..20] + SHA1(SHA1(password))).
str mariadb_native_password(const str& password, const str& scramble);
// The key's connection removed (its socket closed).
void mariadb_close_callback(const str& key);
void mariadb_register_callbacks();
// Tests: every connection goes, without answers.
void mariadb_connections_clear();
