/*
 * Runs the client side of the MariaDB protocol, driven by the descriptor table. connect registers
 * a socket under the connection's number; connection_ready turns that number back into the
 * connection and feeds the bytes read to receive, which cuts them into packets. While the state is
 * mariadb_greeting a packet goes to handshake, later ones to response, which moves from login
 * through column definitions to rows and has deliver_result answer the query at the front of the
 * queue. A connection that ends is removed by a timer callback and not on the spot, because its
 * own methods may still be running.
 */
#include "clients/mariadb_client.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/hash.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "util/address.h"
#include "util/encoding.h"

namespace {

// Capability bits as both sides send them in the login. handshake answers with those the server
// offered too, so a bit missing there is not used later either.
constexpr uint32_t client_long_password = 0x1;
constexpr uint32_t client_connect_with_db = 0x8;
constexpr uint32_t client_ignore_space = 0x100;
constexpr uint32_t client_protocol_41 = 0x200;
constexpr uint32_t client_transactions = 0x2000;
constexpr uint32_t client_secure_connection = 0x8000;
constexpr uint32_t client_plugin_auth = 0x80000;
constexpr uint32_t client_deprecate_eof = 0x1000000;
// The answer to a server that switches to a plug-in other than mysql_native_password.
constexpr int32_t error_plugin_refused = 2059;

// The descriptor table knows a connection by its number only; this leads from the number to the
// key of mariadb_connections.
std::map<int, str>& keys_by_id() {
    static std::map<int, str> m;
    return m;
}
int last_id = 0;

// Gives nullptr when either lookup fails, so an event for a connection already removed ends in its
// handler without effect.
mariadb_connection* find_id(int id) {
    auto k = keys_by_id().find(id);
    if (k == keys_by_id().end()) return nullptr;
    auto it = mariadb_connections().find(k->second);
    return it == mariadb_connections().end() ? nullptr : &it->second;
}

// The level is tested before the hex text is built, which would otherwise cost time for each
// packet.
void log_bytes(const char* what, const str& bytes) {
    if (log_enabled(log_general, 9))
        log_message(log_general, 9, 0, format_text(what, {format_arg_str(hex_encode(bytes, true))}));
}

// The do-while makes the macro a single statement, which the unbraced if and else in error_packet
// need. The arguments are evaluated only when the level is on.
#define DB_LOG(level, ...)                                                             \
    do {                                                                               \
        if (log_enabled(log_webclient, level)) log_message(log_webclient, level, 0, __VA_ARGS__); \
    } while (0)

// Reads n bytes, at most 4, lowest first: 2C 01 00 gives 300. The caller checks beforehand that at
// + n lies within the string.
uint32_t le(const str& s, int at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | uint32_t(s.at(at + i));
    return v;
}

// The reverse of le: 300 in 3 bytes is written as 2C 01 00.
void put_le(str& out, uint32_t v, int n) {
    for (int i = 0; i < n; i++) out += char((v >> (8 * i)) & 0xff);
}

// A length-encoded string at pos: 0xFB is NULL; 0xFC, 0xFD and 0xFE carry 2,
// 3 and 8 length bytes. False when it runs past the payload.
bool read_value(const str& p, int& pos, mariadb_value& out) {
    // pos moves only on success. The bytes 03 61 62 63 at pos 0 give the text "abc" and pos 4, one
    // header byte and three of text.
    if (pos >= p.length()) return false;
    int first = p.at(pos);
    int64_t length = 0;
    int header = 1;
    if (first == 0xfb) {
        out = mariadb_value{str(), true};
        pos++;
        return true;
    }
    if (first < 0xfb) {
        length = first;
    } else if (first == 0xfc || first == 0xfd) {
        header = first == 0xfc ? 3 : 4;
        if (pos + header > p.length()) return false;
        length = le(p, pos + 1, header - 1);
    } else if (first == 0xfe) {
        header = 9;
        if (pos + header > p.length()) return false;
        // The 8 length bytes are read as two halves. A value with anything in the upper half is
        // refused, as it could not fit a packet or an int.
        uint64_t high = le(p, pos + 5, 4);
        if (high) return false;
        length = le(p, pos + 1, 4);
    } else {
        return false;
    }
    // The sum is taken in 64 bits, so a length near 4 GB cannot wrap around; past this check it
    // fits an int.
    if (pos + header + length > p.length()) return false;
    out = mariadb_value{p.substr(pos + header, int(length)), false};
    pos += header + int(length);
    return true;
}

// Finishes the connect first, then sends what waited for it, then reads. The result is 1 only when
// bytes were handed to receive. The connection is not touched after that call, since a query
// callback may have changed it.
int connection_ready(int, int id, const descriptor_ready& ready) {
    mariadb_connection* c = find_id(id);
    if (!c) return 0;
    if (c->socket.is_connecting()) {
        int result = c->socket.finish_connect();
        if (result < 0) {
            c->closed();
            return 0;
        }
        if (result == 0) return 0;
    }
    // An empty send adds nothing and only pushes out bytes still waiting in the socket.
    if (c->socket.has_pending_output()) c->socket.send(str());
    if (!ready.readable && !ready.failed) return 0;
    str bytes = c->socket.receive();
    // No bytes alone does not mean the end: the connection is closed only when the peer has closed
    // or the descriptor reports a failure.
    if (bytes.empty()) {
        if (c->socket.peer_closed() || ready.failed) {
            LOG_AT(log_webserver, 8, 0, str("Connection closed on MariaDB"));
            c->closed();
        }
        return 0;
    }
    c->receive(bytes);
    return 1;
}

// Writing is asked for only while connecting or with output waiting. An idle socket is nearly
// always writable and would otherwise wake the loop without pause.
uint8_t connection_wants(int id) {
    mariadb_connection* c = find_id(id);
    if (!c || !c->socket.is_open()) return wants_nothing;
    return c->socket.is_connecting() || c->socket.has_pending_output() ? uint8_t(wants_read_write)
                                                                       : uint8_t(wants_read);
}

// The descriptor leaves the table before the socket gives it up, so the table does not hold a
// number the system may hand out again. With registered_fd at -1 a second call skips the removal;
// closed and the later close callback both come here.
void release(mariadb_connection& c) {
    if (c.registered_fd >= 0) descriptor_remove(c.registered_fd);
    c.registered_fd = -1;
    c.socket.release();
}

}  // namespace

std::map<str, mariadb_connection>& mariadb_connections() {
    static std::map<str, mariadb_connection> m;
    return m;
}

mariadb_connection& mariadb_connection_for(const str& key) {
    // The number is given once, when the entry is created; a later call with the same key finds
    // the same connection, whatever its state.
    auto [it, created] = mariadb_connections().try_emplace(key);
    if (created) {
        it->second.set_key(key);
        it->second.id = ++last_id;
        keys_by_id()[it->second.id] = key;
    }
    return it->second;
}

// An empty password gives an empty token, which handshake sends with length 0. Otherwise the token
// has 20 bytes, the size of a SHA-1 digest; scramble bytes after the twentieth do not count.
str mariadb_native_password(const str& password, const str& scramble) {
    if (password.empty()) return str();
    str once = sha1_digest(password);
    str mix = sha1_digest(scramble.left(20) + sha1_digest(once));
    str out;
    for (int i = 0; i < 20; i++) out += char(once.at(i) ^ mix.at(i));
    return out;
}

void mariadb_connection::connect(const str& address) {
    str host = hostport_host(address);
    int port = hostport_port(address).to_int();
    // A port that is missing, not a number or out of range, such as 70000, becomes the usual 3306.
    if (port <= 0 || port > 65535) port = 3306;
    ip_port destination(ip_adr_from_text(host), port);
    // Names are not looked up here: the address must hold a numeric IP address, else the attempt
    // ends as a lost connection.
    if (host_needs_dns(host) || destination.is_unusable()) {
        DB_LOG(2, format_text("MariaDB: %s is not an address", {format_arg_str(host)}));
        closed();
        return;
    }
    socket.connect(destination);
    int fd = socket.descriptor();
    if (!fd_is_valid(fd)) {
        closed();
        return;
    }
    registered_fd = fd;
    // The table gets the number and not a pointer, so that the handlers look the connection up at
    // each event.
    descriptor_add(fd, {.group = service_group::mariadb,
                        .owner = "mariadb",
                        .handler = connection_ready,
                        .key = id,
                        .wants_now = connection_wants});
}

// The query is sent at once only when the connection is ready. In any other state it stays unsent
// in the queue, and the end of the login or of the answer before it sends it.
void mariadb_connection::query(const str& context, const str& text, int32_t request, mariadb_callback callback) {
    queue.push_back(mariadb_query{text, context, request, callback, false});
    // A running close timer would remove the connection while this query waits.
    close_timer.cancel();
    if (state == mariadb_ready) send_next_query();
}

void mariadb_connection::closed() {
    // The socket goes first, so nothing more arrives while the waiting queries get their error.
    release(*this);
    // Nothing will answer these any more.
    while (!queue.empty()) deliver_result(mariadb_error_lost);
    // The entry is erased from the timer, not here: receive, error_packet and connection_ready may
    // be further up the call stack and still use this object.
    close_timer.start(control_timer_queue, 0, callback_argument(&mariadb_close_callback, key));
}

// Collects bytes until a whole packet is there, as one read may hold part of a packet or several.
// A packet has 3 length bytes, a sequence number and the payload: the header 07 00 00 02 announces
// 7 bytes with sequence 2, so 11 bytes are taken from the input.
void mariadb_connection::receive(const str& bytes) {
    resource_scope scope("MariaDB");
    log_bytes("MariaDB Rx %s", bytes);
    input += bytes;
    // A copy, because the key is needed for the lookup below even if the connection has been
    // erased by then.
    str self = key;
    while (input.length() > 3) {
        int length = int(le(input, 0, 3));
        if (input.length() < length + 4) return;
        sequence = input.at(3);
        str payload = input.substr(4, length);
        input = input.substr(length + 4);
        if (state == mariadb_greeting) handshake(payload);
        else response(payload);
        // A failed login removes the connection's socket; stop reading then.
        auto it = mariadb_connections().find(self);
        if (it == mariadb_connections().end() || !it->second.socket.is_open()) return;
    }
}

void mariadb_connection::send_packet(const str& payload) {
    // Each packet carries the number after the last one received or sent: the greeting has 0, so
    // the login goes out with 1. The number wraps from 255 to 0.
    sequence = (sequence + 1) & 0xff;
    str packet;
    put_le(packet, uint32_t(payload.length()), 3);
    packet += char(sequence);
    packet += payload;
    socket.send(packet);
    log_bytes("MariaDB Tx %s", packet);
    arm_close_timer();
}

// Called after each packet sent. A query counts as waiting until its answer takes it off the
// queue, so the timer starts only when a packet leaves with no query queued, such as a login made
// ahead of the first query.
void mariadb_connection::arm_close_timer() {
    if (queue.empty()) close_timer.start(control_timer_queue, 10000000, callback_argument(&mariadb_close_callback, key));
    else close_timer.cancel();
}

void mariadb_connection::handshake(const str& p) {
    if (p.empty()) return;
    if (p.at(0) != 10) {
        DB_LOG(1, format_text("MariaDB: Protocol version %d not supported here", {format_arg_int(p.at(0))}));
        return;
    }
    // The text length is given with the literal because a lone zero byte would otherwise read as
    // an empty string.
    int zero = p.find(str("\0", 1), 1);
    if (zero < 0) return;
    str version = p.substr(1, zero - 1);
    str r = p.substr(zero + 1);
    // From here offsets count from the byte after the version text: 0 connection id, 4 the first 8
    // scramble bytes, 12 a zero, 13 the low capabilities, 15 the character set, 16 the status, 18
    // the high capabilities, 20 the scramble length, 31 the rest of the scramble. Fields past the
    // first 13 bytes may be absent and then count as 0.
    if (r.length() < 13 || r.at(12) != 0) return;
    connection_id = r.left(4);
    scramble = r.substr(4, 8);
    server_capabilities = r.length() > 14 ? le(r, 13, 2) : 0;
    if (r.length() >= 20) server_capabilities |= le(r, 18, 2) << 16;
    character_set = r.length() > 15 ? r.at(15) : 0;
    status_flag = r.length() > 17 && le(r, 16, 2) != 0;
    int auth_length = r.length() > 20 ? r.at(20) : 0;
    int pos = 31;
    if (server_capabilities & client_secure_connection) {
        // The second part takes at least 13 bytes. A stated length of 21 gives 13; without the
        // closing zero 12 remain, and with the first 8 they make the 20 bytes that
        // mariadb_native_password uses.
        int part2 = auth_length - 8 > 13 ? auth_length - 8 : 13;
        str second = r.substr(pos, part2);
        pos += part2;
        // The part ends with a zero byte that is no part of the scramble.
        if (!second.empty() && second.at(second.length() - 1) == 0) second = second.left(second.length() - 1);
        scramble += second;
    }
    if (server_capabilities & client_plugin_auth) {
        str rest = r.substr(pos);
        int end = rest.find(str("\0", 1));
        plugin = end < 0 ? rest : rest.left(end);
    }
    DB_LOG(1, format_text("MariaDB: Connecting server=%s cap=%x %s",
                          {format_arg_str(version), format_arg_uint(server_capabilities), format_arg_str(plugin)}));
    if (!(server_capabilities & client_protocol_41)) {
        DB_LOG(1, str("MariaDB: No support for client protocol 41"));
        return;
    }
    // Only what the server offers is asked for. The database bit depends on a database being set,
    // because it announces the extra field written further down.
    uint32_t flags = server_capabilities & (client_long_password | client_ignore_space | client_protocol_41 |
                                            client_transactions | client_secure_connection | client_plugin_auth |
                                            client_deprecate_eof);
    if (!database.empty()) flags |= client_connect_with_db;
    str out;
    put_le(out, flags, 4);
    put_le(out, 0xffffff, 4);
    out += char(33);
    // Reserved zeros; the explicit length keeps them from being taken for the end of a C string.
    out += str(std::string(23, '\0').c_str(), 23);
    out += user;
    out += char(0);
    str token = mariadb_native_password(password, scramble);
    // The newer form puts a length byte before the token, the older one ends it with a zero.
    if (server_capabilities & client_secure_connection) {
        out += char(token.length());
        out += token;
    } else {
        out += token;
        out += char(0);
    }
    if (flags & client_connect_with_db) {
        out += database;
        out += char(0);
    }
    if (server_capabilities & client_plugin_auth) {
        // The server's own plug-in name goes back, though the token is made for
        // mysql_native_password. A server that wants something else answers with a switch, which
        // response handles.
        out += plugin;
        out += char(0);
    }
    // From now on receive passes packets to response.
    state = mariadb_authenticating;
    send_packet(out);
}

void mariadb_connection::error_packet(const str& p) {
    // The number follows the FF byte, low byte first: FF 15 04 is error 1045. With protocol 41 a
    // mark and a five-character SQL state come next, so the message starts at byte 9.
    int32_t number = p.length() >= 3 ? int32_t(le(p, 1, 2)) : 0;
    if ((server_capabilities & client_protocol_41) && p.length() > 9)
        DB_LOG(1, format_text("MariaDB: Error %d (%s)", {format_arg_int(number), format_arg_str(p.substr(9))}));
    else
        DB_LOG(1, format_text("MariaDB: Error %d", {format_arg_int(number)}));
    // Must be read before the state is overwritten, as it decides below whether the connection
    // survives the error.
    bool login = state == mariadb_authenticating;
    state = mariadb_ready;
    // The first query gets the server's number. After a refused login closed gives the others
    // 2013: with three waiting and error 1045, the answers are 1045, 2013, 2013.
    deliver_result(number);
    if (login) {
        // A refused login refuses every query that waits for it.
        closed();
        return;
    }
    send_next_query();
}

// The first byte of a packet has different meanings in different states, so the state is tested
// first and each block ends with its own return.
void mariadb_connection::response(const str& p) {
    if (p.empty()) return;
    int f = p.at(0);
    if (state == mariadb_authenticating) {
        if (f == 0xff && p.length() > 2) {
            error_packet(p);
        } else if (f == 0x00) {
            state = mariadb_ready;
            send_next_query();
        } else if (f == 0xfe) {
            // An authentication switch: answered for mysql_native_password only.
            int end = p.find(str("\0", 1), 1);
            str name = end < 0 ? p.substr(1) : p.substr(1, end - 1);
            str data = end < 0 ? str() : p.substr(end + 1);
            if (!data.empty() && data.at(data.length() - 1) == 0) data = data.left(data.length() - 1);
            // A packet of the single byte FE names no plug-in and brings no data; the token is
            // then computed again from the greeting's scramble.
            if (name == "mysql_native_password" || (p.length() == 1 && name.empty())) {
                if (!data.empty()) scramble = data;
                // In this answer the token is the whole payload, without a length byte. The state
                // stays mariadb_authenticating, so the next packet is again read as the login's
                // result.
                send_packet(mariadb_native_password(password, scramble));
                return;
            }
            DB_LOG(1, format_text("MariaDB: Authentication plug-in %s not supported", {format_arg_str(name)}));
            while (!queue.empty()) deliver_result(error_plugin_refused);
            closed();
        }
        return;
    }
    if (state == mariadb_query_sent) {
        // The statement is done and has no result set; its callback gets empty columns and rows.
        if (f == 0x00 || f == 0xfe) {
            columns.clear();
            rows.clear();
            state = mariadb_ready;
            deliver_result(0);
            send_next_query();
        } else if (f == 0xff) {
            columns.clear();
            rows.clear();
            error_packet(p);
        } else {
            // The column count, a length-encoded integer.
            int n = f < 0xfb ? f : (f == 0xfc && p.length() >= 3 ? int(le(p, 1, 2)) : 0);
            columns.assign(size_t(n), mariadb_column());
            column_index = 0;
            if (n != 0) state = mariadb_reading_columns;
        }
        return;
    }
    if (state == mariadb_reading_columns) {
        if (f == 0xff) {
            error_packet(p);
            return;
        }
        if (column_index < int(columns.size())) {
            // A definition holds six texts, the third being the table and the fifth the name, then
            // a block of 12 bytes. In the block the character set takes 2 bytes and the column
            // length 4, which puts the type at byte 6.
            mariadb_value v[7];
            int pos = 0;
            for (mariadb_value& one : v)
                if (!read_value(p, pos, one)) one = mariadb_value();
            mariadb_column& c = columns[size_t(column_index)];
            c.table = v[2].text;
            c.name = v[4].text;
            c.type = v[6].text.length() == 12 ? v[6].text.at(6) : 0;
            DB_LOG(6, format_text("MariaDB: Column table=%s name=%s type=%d",
                                  {format_arg_str(c.table), format_arg_str(c.name), format_arg_int(c.type)}));
            column_index++;
            // When both sides agreed to drop the end packet, nothing separates definitions from
            // rows, so the last definition switches the state. Otherwise the FE packet below does.
            if ((server_capabilities & client_deprecate_eof) && column_index == int(columns.size()))
                state = mariadb_reading_rows;
        } else if (f == 0xfe) {
            state = mariadb_reading_rows;
        }
        return;
    }
    if (state == mariadb_reading_rows) {
        if (f == 0xff) {
            error_packet(p);
            return;
        }
        // FE can also open a row whose first value has an 8-byte length; the packet's size tells
        // the two apart.
        if (f == 0xfe && p.length() < 0xffffff) {
            DB_LOG(1, format_text("MariaDB: Query returned %d columns with %d rows",
                                  {format_arg_int(int(columns.size())), format_arg_int(int(rows.size()))}));
            state = mariadb_ready;
            // Delivered before the clearing, as deliver_result takes its copies from columns and
            // rows.
            deliver_result(0);
            columns.clear();
            rows.clear();
            send_next_query();
            return;
        }
        // The row gets one value per column. One that cannot be read becomes an empty text and
        // leaves pos where it is, so those after it come out empty too.
        mariadb_row row(columns.size());
        int pos = 0;
        for (mariadb_value& v : row)
            if (!read_value(p, pos, v)) v = mariadb_value();
        rows.push_back(std::move(row));
    }
}

void mariadb_connection::send_next_query() {
    // Takes the oldest unsent query and leaves it in the queue, marked, until deliver_result
    // removes it.
    for (mariadb_query& q : queue) {
        if (q.sent) continue;
        q.sent = true;
        DB_LOG(8, format_text("MariaDB: Query %s", {format_arg_str(q.text)}));
        // A command starts a new numbering: send_packet adds 1, and 255 becomes 0.
        sequence = 255;
        state = mariadb_query_sent;
        send_packet(str("\x03") + q.text);
        return;
    }
}

// The query leaves the queue and the results are copied before the callback runs, and no member is
// used after it, so the callback may queue further queries or change the connection.
void mariadb_connection::deliver_result(int32_t error) {
    if (queue.empty()) return;
    mariadb_query q = queue.front();
    queue.pop_front();
    std::vector<mariadb_column> c = columns;
    std::list<mariadb_row> r = rows;
    if (q.callback) q.callback(q.context, q.request, error, c, r);
}

// Started by the timers with the key as text; a key no longer in the table is ignored. Queries
// still waiting are answered with 2013 before the entry goes.
void mariadb_close_callback(const str& key) {
    resource_scope scope("MariaDB close callback");
    auto it = mariadb_connections().find(key);
    if (it == mariadb_connections().end()) return;
    release(it->second);
    while (!it->second.queue.empty()) it->second.deliver_result(mariadb_error_lost);
    // The number is read from the entry, so this comes before the entry is erased.
    keys_by_id().erase(it->second.id);
    mariadb_connections().erase(it);
}

void mariadb_register_callbacks() {
    callback_function_register("mariadb_close_callback", callback_function_id(&mariadb_close_callback));
}

void mariadb_connections_clear() {
    for (auto& [key, c] : mariadb_connections()) {
        release(c);
        // A timer left running would later look for a key that is gone or has been given to a new
        // connection.
        c.close_timer.cancel();
    }
    mariadb_connections().clear();
    keys_by_id().clear();
}
