/*
 * Keeps named MongoDB clients, each of which resolves the hosts of its URL, connects to all of
 * them and stays with the one that reports itself as writable primary. connect leads through
 * dns_answer and resolve_hosts to connect_hosts, which sends one hello to each host; hello_reply
 * picks the primary and starts the SCRAM-SHA-1 login. Commands collect in pending, where receive
 * matches replies to them by request id. Commands other than the hello and the login wait there
 * until scram_server_final has set the state to mongodb_connected. Encrypted and plain connections
 * share one path, as both end up in the connection's input.
 */
#include "clients/mongodb_client.h"
#include "storage/replication.h"
#include "clients/bson.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "util/address.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include <cstring>

namespace {

// Message kinds at byte 12 of the header: commands go out as op_query, and receive passes over
// whatever is not op_reply.
constexpr int32_t op_query = 2004;
constexpr int32_t op_reply = 1;
// Marks the hello among the requests that share the ignore_reply callback; receive and
// setup_request test for both.
const str hello_context("hellook");

// The descriptor table's key of each connection: the client and host entry.
struct connection_owner {
    str client;
    str entry;
};
std::map<int, connection_owner>& connection_owners() {
    static std::map<int, connection_owner> owners;
    return owners;
}
// Counts up with each connection attempt, so an event for an earlier attempt does not reach a
// later one of the same host.
int last_connection_id = 0;

// Login keys shared by all clients, under the text of password digest, salt and iteration count.
// The three maps are filled together, and a repeated login then skips the costly iterations.
std::map<str, str> stored_key_cache, server_key_cache, client_key_cache;
int derivations = 0;
// When not empty, it takes the place of the random nonce and makes a login repeatable.
str test_nonce;

// Needs 4 bytes from at on, which callers check first. 10 00 00 00 reads as 16.
uint32_t get_le32(const str& s, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | uint32_t(s.at(at + i));
    return v;
}

void put_le32(str& out, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; i++) b[i] = char((v >> (8 * i)) & 0xff);
    out.append(b, 4);
}

void mlog(int level, const char* pattern, std::initializer_list<int> args, const str& detail = str()) {
    log_message(log_mongodb, level, 0, format_text(pattern, args), detail);
}

// The arguments are evaluated only when the level is on, and the macro stays one statement.
#define MONGO_LOG(level, ...)                                 \
    do {                                                      \
        if (log_enabled(log_mongodb, level)) mlog(level, __VA_ARGS__); \
    } while (0)

// Goes from the number to the owner's names, then to the client, then to its host link. client and
// entry are set only when all three are found.
mongodb_connection* find_connection(int id, mongodb_client*& client, str& entry) {
    auto o = connection_owners().find(id);
    if (o == connection_owners().end()) return nullptr;
    auto c = mongodb_clients().find(o->second.client);
    if (c == mongodb_clients().end()) return nullptr;
    auto k = c->second.host_links.find(o->second.entry);
    if (k == c->second.host_links.end()) return nullptr;
    client = &c->second;
    entry = o->second.entry;
    return &k->second;
}

// Sends the encrypted bytes of a TLS session; the key is the connection's number as text. While
// the socket is still connecting they are only queued, and connection_ready sends them once the
// connect is finished.
bool tls_write(const str& key, const str& bytes) {
    mongodb_client* client = nullptr;
    str entry;
    mongodb_connection* c = find_connection(key.to_int(), client, entry);
    if (!c || !c->socket.is_open()) return false;
    c->socket.queue_chunk(bytes);
    if (!c->socket.is_connecting()) c->socket.send(str());
    return true;
}

// Decrypted bytes join the same buffer that receive fills directly on connections without TLS, so
// the parsing after it is the same for both.
void tls_input(const str& key, const str& plaintext) {
    mongodb_client* client = nullptr;
    str entry;
    mongodb_connection* c = find_connection(key.to_int(), client, entry);
    if (c) c->input += plaintext;
}

const tls_owner mongodb_tls_owner{tls_write, tls_input, nullptr, nullptr};

// Asks for writing only while there is a reason to; an idle socket would otherwise report itself
// writable again and again.
uint8_t connection_wants(int id) {
    mongodb_client* client = nullptr;
    str entry;
    mongodb_connection* c = find_connection(id, client, entry);
    if (!c) return wants_nothing;
    return c->socket.is_connecting() || c->socket.has_pending_output() ? uint8_t(wants_read_write)
                                                                       : uint8_t(wants_read);
}

int connection_ready(int, int id, const descriptor_ready& ready) {
    resource_scope scope("MongoDB");
    mongodb_client* client = nullptr;
    str entry;
    mongodb_connection* c = find_connection(id, client, entry);
    if (!c) return 0;
    // The first event after connecting only tells how the connect ended: below 0 it failed, at 0
    // it is still under way.
    if (c->socket.is_connecting()) {
        int result = c->socket.finish_connect();
        if (result < 0) {
            client->connection_lost(entry);
            return 0;
        }
        if (result == 0) return 0;
    }
    // Sends what was queued during the connect, such as the hello.
    if (c->socket.has_pending_output()) c->socket.send(str());
    if (!ready.readable && !ready.failed) return 0;
    str bytes = c->socket.receive();
    if (bytes.empty()) {
        if (c->socket.peer_closed() || ready.failed) {
            LOG_AT(log_webserver, 8, 0, str("Connection closed on MongoDB"));
            client->connection_lost(entry);
        }
        return 0;
    }
    // Passes the host entry and not the connection, because handling a reply may erase links from
    // the map.
    client->receive(entry, bytes);
    return 1;
}

// "=" first: the escapes of commas hold one themselves.
str scram_escape(const str& name) { return name.replace_all(str("="), str("=3D")).replace_all(str(","), str("=2C")); }

// As long as the shorter input; the logins pass two SHA-1 results of 20 bytes.
str xor_bytes(const str& a, const str& b) {
    str out;
    for (int i = 0; i < a.length() && i < b.length(); i++) out += char(a.at(i) ^ b.at(i));
    return out;
}

// The reply's "ok" is a number (double or integer); 0 is a refused command.
bool reply_refused(const bson_map& m) {
    auto it = m.find(str("ok"));
    // A reply without the member does not count as refused.
    if (it == m.end()) return false;
    // A double is tested by its bits: all zero is 0.0, and the sign bit alone is -0.0. Any other
    // value, such as 1.0, means success.
    if (it->second.type == 1) {
        int64_t bits = bson_read_int64(it->second.value);
        return bits == 0 || bits == int64_t(0x8000000000000000ull);
    }
    if (it->second.type == 16) return bson_read_int32(it->second.value) == 0;
    if (it->second.type == 18) return bson_read_int64(it->second.value) == 0;
    return false;
}

// The URL as log lines may show it: the password replaced.
str url_for_log(const str& url, const str& password) {
    return password.empty() ? url : url.replace_all(str(":") + password + str("@"), str(":****@"));
}

}  // namespace

std::map<str, mongodb_client>& mongodb_clients() {
    static std::map<str, mongodb_client> clients;
    return clients;
}

// A new client knows its own name, which its DNS lookups and login callbacks carry to find it
// again.
mongodb_client& mongodb_client_for(const str& name) {
    auto [it, created] = mongodb_clients().try_emplace(name);
    if (created) it->second.name = name;
    return it->second;
}

// The connection numbers and descriptors go before the clients, as they are held in tables outside
// them.
void mongodb_clients_clear() {
    for (auto& [name, client] : mongodb_clients())
        for (auto& [entry, c] : client.host_links) {
            if (c.registered_fd >= 0) descriptor_remove(c.registered_fd);
            connection_owners().erase(c.id);
            c.socket.release();
        }
    mongodb_clients().clear();
    root_database_client_set_present(false);
}

// The key is the client's name. An answer that arrives after the client was removed is dropped.
void mongodb_clients_dns_answer(const str& key, const str& type_text, const str& name, const str& answer) {
    auto it = mongodb_clients().find(key);
    if (it != mongodb_clients().end()) it->second.dns_answer(type_text.to_lower(), name, answer);
}

// The length counts the 16 header bytes as well: a body of 50 bytes gives 66. The third field
// names the request a message answers and is 0 in a request.
str mongodb_wire_message(int32_t request_id, int32_t opcode, const str& body) {
    str out;
    put_le32(out, uint32_t(body.length() + 16));
    put_le32(out, uint32_t(request_id));
    put_le32(out, 0);
    put_le32(out, uint32_t(opcode));
    out += body;
    return out;
}

// ---- set-up ----

void mongodb_client::connect(const str& address, void (*callback)()) {
    // Works once per client: in any state after mongodb_init a further call changes nothing, not
    // even the callback.
    if (state != mongodb_init) return;
    connected_callback = callback;
    url = address;
    hosts.clear();
    a_answers.clear();
    aaaa_answers.clear();
    awaiting_a.clear();
    awaiting_aaaa.clear();
    user = str();
    password = str();
    std::vector<str> parts = str_split(url, '/', -1);
    if (parts.size() > 2 && !parts[2].empty()) {
        std::vector<str> pieces = str_split(parts[2], '@', -1);
        if (pieces.size() > 1) {
            int colon = pieces[0].find(':');
            if (colon > 0) {
                user = pieces[0].left(colon);
                password = pieces[0].substr(colon + 1);
            }
        }
    }
    // Used when the URL names no database. Options after the question mark are cut off and not
    // evaluated.
    database = str("pbx");
    if (parts.size() > 3 && !parts[3].empty()) {
        int q = parts[3].find('?');
        database = q < 0 ? parts[3] : parts[3].left(q);
    }
    int colon = url.find(':');
    str scheme = colon < 0 ? url : url.left(colon);
    str host_text;
    if (parts.size() > 2) {
        int at = parts[2].rfind('@');
        host_text = at < 0 ? parts[2] : parts[2].substr(at + 1);
    }
    if (scheme == "mongodb+srv") {
        // Set before the lookup starts, because dns_answer decides by the state how to read an
        // answer.
        state = mongodb_dns_srv;
        use_tls = true;
        // The scheme mongodb+srv names a service instead of hosts: the SRV records behind the name
        // supply the host list. TLS is switched on for this scheme alone.
        dns_resolve_then_call(str("_mongodb._tcp.") + host_text, str("db ") + name, str("srv"));
    } else if (scheme == "mongodb") {
        for (const str& h : str_split(host_text, ',', -1)) hosts.push_back(h);
        resolve_hosts();
    } else {
        MONGO_LOG(3, "Cannot connect to scheme in URL %s", {format_arg_str(url_for_log(url, password))});
        state = mongodb_failed;
    }
}

// Serves both rounds of lookups: in mongodb_dns_srv the answer is the host list, in mongodb_dns_a
// it is an address of one host. In any other state it comes too late and is ignored.
void mongodb_client::dns_answer(const str& kind, const str& host, const str& answer) {
    if (state == mongodb_dns_srv) {
        for (const str& line : str_split(answer, '\n', -1)) {
            std::vector<str> fields;
            for (const str& f : str_split(line.trim(str(" \t\r")), ' ', -1))
                if (!f.empty()) fields.push_back(f);
            // Repeated blanks leave empty pieces, which are dropped before the fields are counted;
            // a line with fewer than four is skipped. If no line is usable, the host list stays
            // empty and connect_hosts ends in mongodb_failed.
            if (fields.size() >= 4) hosts.push_back(fields[2] + str(":") + fields[3]);
        }
        resolve_hosts();
        return;
    }
    if (state != mongodb_dns_a) return;
    int lf = answer.find('\n');
    // Only the first address of an answer is used. An empty answer is stored too, and it counts as
    // having arrived.
    str first = (lf < 0 ? answer : answer.left(lf)).trim(str(" \t\r"));
    if (kind == "a") {
        a_answers[host] = first;
        awaiting_a.erase(host);
    } else if (kind == "aaaa") {
        aaaa_answers[host] = first;
        awaiting_aaaa.erase(host);
    } else {
        return;
    }
    // Connecting starts when both address families have been answered for all hosts, so one slow
    // lookup holds up the whole client.
    if (awaiting_a.empty() && awaiting_aaaa.empty()) connect_hosts();
}

void mongodb_client::resolve_hosts() {
    state = mongodb_dns_a;
    // A set, so that h1:27017 and h1:27018 cause one pair of lookups for h1. Hosts given as
    // addresses need none.
    std::set<str> entered;
    for (const str& entry : hosts) {
        str host = hostport_host(entry);
        if (!host_needs_dns(host)) continue;
        entered.insert(host);
        awaiting_a.insert(host);
        awaiting_aaaa.insert(host);
    }
    if (entered.empty()) {
        connect_hosts();
        return;
    }
    str tag = str("db ") + name;
    // A second loop, run after both waiting lists are complete: a lookup answered at once would
    // otherwise find them empty too early and connect with hosts still unresolved.
    for (const str& host : entered) {
        dns_resolve_then_call(host, tag, str("aaaa"));
        dns_resolve_then_call(host, tag, str("a"));
    }
}

void mongodb_client::connect_hosts() {
    // Stays so if no host can be tried; the first socket that starts to connect changes it.
    state = mongodb_failed;
    for (const str& entry : hosts) {
        str host = hostport_host(entry);
        str address = host;
        if (host_needs_dns(host)) {
            // An IPv6 address wins over an IPv4 one. A host with neither is passed over, and the
            // others are still tried.
            address = !aaaa_answers[host].empty() ? aaaa_answers[host] : a_answers[host];
            if (address.empty()) {
                MONGO_LOG(3, "%s: Could not resolve host %s", {format_arg_str(name), format_arg_str(host)});
                continue;
            }
        }
        int port = hostport_port(entry).to_int();
        if (port <= 0) port = 27017;
        mongodb_connection& c = host_links[entry];
        c.primary = false;
        // The entry may already hold a connection, for instance when a host is listed twice; its
        // socket and number are given up before the new ones are set.
        close_connection(c);
        c.id = ++last_connection_id;
        connection_owners()[c.id] = connection_owner{name, entry};
        if (use_tls) {
            c.session = std::make_shared<tls>();
            tls_client_options o;
            o.log_prefix = str("MongoDB ") + host;
            o.verify_peer_name = true;
            // The certificate is checked against the host from the list, not against the address
            // it resolved to.
            o.peer_name = host;
            tls_client_start(*c.session, o);
        }
        c.socket.connect(ip_port(ip_adr_from_text(address), port));
        state = mongodb_connecting;
        int fd = c.socket.descriptor();
        if (!fd_is_valid(fd)) {
            // No descriptor was obtained: this link is cleaned up and the loop goes on with the
            // next host.
            connection_lost(entry);
            continue;
        }
        c.registered_fd = fd;
        descriptor_add(fd, {.group = service_group::mongodb,
                            .owner = "mongodb",
                            .handler = connection_ready,
                            .key = c.id,
                            .wants_now = connection_wants});
    }
    str version = version_string();
    // The first command on each connection. It asks for the server's role and describes this
    // program to it.
    str hello = bson_int32(str("hello"), 1) + bson_bool(str("helloOk"), true) +
                bson_subdocument(
                    str("client"),
                    bson_subdocument(str("application"),
                                     bson_string(str("name"), str("Quilm PBX ") + version), false) +
                        bson_subdocument(str("driver"),
                                         bson_string(str("name"), str("Quilm PBX")) +
                                             bson_string(str("version"), version),
                                         false) +
                        bson_subdocument(str("os"), bson_string(str("type"), str("Linux64")), false),
                    false) +
                bson_bool(str("loadBalanced"), false);
    // A single request goes to all links, because queue_request limits itself to the primary only
    // once the client is connected. The hosts therefore answer the same request id.
    send_command(str("admin.$cmd"), bson_document(hello), ignore_reply, hello_context);
}

// Returns true only for the writable primary. On false receive keeps the hello in pending, so that
// the reply of another host still finds it.
bool mongodb_client::hello_reply(const str& host_entry, const str& document) {
    state = mongodb_authentication;
    bson_map m;
    bson_parse(document, m);
    if (!bson_member_bool(m, str("isWritablePrimary"))) return false;
    MONGO_LOG(7, "%s: Found master at %s", {format_arg_str(name), format_arg_str(host_entry)});
    for (auto it = host_links.begin(); it != host_links.end();) {
        if (it->first == host_entry) {
            it->second.primary = true;
            ++it;
            continue;
        }
        // Closed before it is erased, as the descriptor table and connection_owners would
        // otherwise keep entries for a link that is gone.
        close_connection(it->second);
        it = host_links.erase(it);
    }
    // Comes after the other links are erased: before the connected state a request goes to each
    // link, and the login must reach the primary alone.
    start_login();
    return true;
}

void mongodb_client::close_connections() {
    for (auto& [entry, c] : host_links) close_connection(c);
}

// Connections are closed first, since erasing the client does not by itself clear the tables that
// refer to them. The client named "@" is the one whose presence is reported separately.
bool mongodb_client_remove(const str& name) {
    auto it = mongodb_clients().find(name);
    if (it == mongodb_clients().end()) return false;
    it->second.close_connections();
    mongodb_clients().erase(it);
    if (name == "@") root_database_client_set_present(false);
    return true;
}

// The descriptor leaves its table before the socket is released, and the number is forgotten, so a
// late event finds no connection. Bytes of an unfinished message are dropped.
void mongodb_client::close_connection(mongodb_connection& c) {
    if (c.registered_fd >= 0) descriptor_remove(c.registered_fd);
    c.registered_fd = -1;
    connection_owners().erase(c.id);
    c.socket.release();
    c.input = str();
}

// Unlike close_connection it keeps the link and its number in the maps. Only the loss of the
// primary makes the client fail; while the primary is still being sought, the other hosts may yet
// answer.
void mongodb_client::connection_lost(const str& host_entry) {
    auto it = host_links.find(host_entry);
    if (it == host_links.end()) return;
    mongodb_connection& c = it->second;
    if (c.registered_fd >= 0) descriptor_remove(c.registered_fd);
    c.registered_fd = -1;
    c.socket.release();
    c.input = str();
    if (c.primary) {
        state = mongodb_failed;
        MONGO_LOG(1, "%s: Lost database connection", {format_arg_str(name)});
    }
}

str mongodb_client::state_name() const {
    switch (state) {
    case mongodb_init: return str("init");
    case mongodb_dns_srv: return str("dns srv");
    case mongodb_dns_a: return str("dns a");
    case mongodb_connecting: return str("connecting");
    case mongodb_authentication: return str("authentication");
    case mongodb_connected: return str("connected");
    case mongodb_failed: return str("failed");
    default: return str("unknown");
    }
}

// "request" is the id the next command will get. "sent" counts matched replies and not messages
// written: a hello answered by two other hosts before the primary counts three times.
str mongodb_client::status_json(const str& id) const {
    return format_text("{\"id\":%j,\"request\":%d,\"state\":%j,\"pending\":%d,\"sent\":%d}",
                       {format_arg_str(id), format_arg_int(next_request_id), format_arg_str(state_name()),
                        format_arg_int(int(pending.size())), format_arg_int(confirmed)});
}

// The first link in map order. After the hello only the primary is left, so it is that
// connection's address.
str mongodb_client::local_address() {
    if (host_links.empty()) return str();
    tcp_socket& s = host_links.begin()->second.socket;
    return s.is_open() ? ip_adr_to_text(s.local_adr().adr, true) : str();
}

// ---- requests ----

void mongodb_client::ignore_reply(const str&, const str&) {}

// The body has a zero flags field, the name space ended by a zero byte, the number of documents to
// skip (0) and to return (1), then the command document. The request is logged and queued; whether
// it leaves now is up to queue_request.
void mongodb_client::send_command(const str& name_space, const str& document, mongodb_reply_callback callback,
                                  const str& context) {
    str body;
    put_le32(body, 0);
    body += name_space;
    body += char(0);
    put_le32(body, 0);
    put_le32(body, 1);
    body += document;
    mongodb_request r;
    r.request_id = next_request_id++;
    r.message = mongodb_wire_message(r.request_id, op_query, body);
    // A missing callback becomes ignore_reply, so the calls further on have a function to call.
    r.callback = callback ? callback : ignore_reply;
    r.context = context;
    if (log_enabled(log_mongodb, 8))
        mlog(8, "%s: Insert %d into %s", {format_arg_str(name), format_arg_int(r.request_id), format_arg_str(name_space)},
             bson_to_json(document, true));
    queue_request(r);
}

// The empty context tells it apart from the hello, which has the same callback.
void mongodb_client::run_command(const str& name_space, const str& document) {
    send_command(name_space, document, ignore_reply, str());
}

void mongodb_client::write_request(mongodb_connection& c, const str& message) {
    if (!c.socket.is_open()) return;
    if (c.session) {
        // The TLS layer encrypts the message and hands the result to tls_write, which finds the
        // connection again by the number given here as text.
        tls_owner_send(mongodb_tls_owner, format_text("%d", {format_arg_int(c.id)}), *c.session, message);
        return;
    }
    c.socket.queue_chunk(message);
    if (!c.socket.is_connecting()) c.socket.send(str());
}

// The hello and the login run before the client is connected; every other
// command waits for the login, which an access-controlled server demands
// before it stores anything.
static bool setup_request(const mongodb_request& r) {
    return (r.callback == mongodb_client::ignore_reply && r.context == hello_context) ||
           r.callback == mongodb_client::on_sasl_start_reply || r.callback == mongodb_client::on_sasl_continue_reply;
}

void mongodb_client::queue_request(const mongodb_request& request) {
    // Stored before anything is sent, so that the request is there when its reply is looked up.
    pending.push_back(request);
    if (state != mongodb_connected && !setup_request(request)) return;
    for (auto& [entry, c] : host_links) {
        // A link with output still waiting gets nothing more for now. If no link takes the request
        // it stays unsent, and receive sends it after a later reply.
        if (c.socket.has_pending_output()) {
            MONGO_LOG(9, "%s: %d pending requests", {format_arg_str(name), format_arg_int(int(pending.size()))});
            continue;
        }
        // Before the connected state no link is skipped here, which lets the hello reach hosts
        // whose role is still unknown.
        if (!c.primary && state == mongodb_connected) continue;
        MONGO_LOG(9, "%s: Sending request %d", {format_arg_str(name), format_arg_int(request.request_id)});
        write_request(c, pending.back().message);
        pending.back().sent = true;
    }
}

// Takes whole messages from the buffer, matches each reply to its request and runs the callback,
// then sends the next waiting request. Bytes may end anywhere in a message; the rest stays in
// input for the next call.
void mongodb_client::receive(const str& host_entry, const str& bytes) {
    auto found = host_links.find(host_entry);
    if (found == host_links.end()) return;
    {
        mongodb_connection& c = found->second;
        if (c.session) {
            // On TLS connections the plain text reaches input through tls_input during this call.
            if (!tls_owner_receive(mongodb_tls_owner, format_text("%d", {format_arg_int(c.id)}), *c.session, bytes)) {
                connection_lost(host_entry);
                return;
            }
        } else {
            c.input += bytes;
        }
    }
    for (;;) {
        // Callbacks may change the connection map: look the connection up again.
        auto it = host_links.find(host_entry);
        if (it == host_links.end()) return;
        mongodb_connection& c = it->second;
        if (c.input.length() < 16) break;
        // Read as a signed number, so a length with the top bit set is negative and fails the
        // lower bound.
        int64_t length = int32_t(get_le32(c.input, 0));
        // After an impossible length the start of the next message cannot be found, so the
        // connection is given up.
        if (length < mongodb_message_least || length > mongodb_message_most) {
            MONGO_LOG(3, "%s: Message length %d from %s", {format_arg_str(name), format_arg_int64(length),
                                                           format_arg_str(host_entry)});
            connection_lost(host_entry);
            return;
        }
        if (c.input.length() < length) return;
        str message = c.input.left(int(length));
        c.input = c.input.substr(int(length));
        int32_t opcode = int32_t(get_le32(message, 12));
        if (opcode != op_reply) {
            MONGO_LOG(7, "%s: Received OPCODE %d", {format_arg_str(name), format_arg_int(opcode)});
            continue;
        }
        // A reply has 16 header bytes and 20 more before its first document: flags 4, cursor id 8,
        // starting position 4, document count 4. The count is therefore at byte 32 and the
        // document at 36.
        if (message.length() < 36) continue;
        int32_t reply_to = int32_t(get_le32(message, 8));
        int32_t documents = int32_t(get_le32(message, 32));
        MONGO_LOG(9, "%s: Reply ID %d (%d documents)",
                  {format_arg_str(name), format_arg_int(reply_to), format_arg_int(documents)});
        int index = -1;
        for (size_t i = 0; i < pending.size(); i++)
            if (pending[i].request_id == reply_to) {
                index = int(i);
                break;
            }
        // No request waits for this reply any more, so there is nothing to run.
        if (index < 0) continue;
        MONGO_LOG(9, "%s: Request %d is confirmed", {format_arg_str(name), format_arg_int(reply_to)});
        confirmed++;
        // A copy, because the callback may queue a new command, as the login steps do, and a
        // growing pending list can move its elements.
        mongodb_request request = pending[size_t(index)];
        bool keep = false;
        if (message.length() >= 40) {
            str document = message.substr(36);
            if (log_enabled(log_mongodb, 8)) {
                if (index == 0)
                    mlog(8, "%s: Received reply %d", {format_arg_str(name), format_arg_int(reply_to)},
                         bson_to_json(document, true));
                else
                    mlog(8, "%s: Received reply %d (skipped %d)",
                         {format_arg_str(name), format_arg_int(reply_to), format_arg_int(index)},
                         bson_to_json(document, true));
            }
            // The hello has no callback of its own: its reply needs the host entry, which
            // callbacks do not receive.
            if (request.callback == ignore_reply && request.context == hello_context)
                keep = !hello_reply(host_entry, document);
            else if (request.callback)
                request.callback(request.context, document);
        }
        if (!keep)
            for (size_t i = 0; i < pending.size(); i++)
                if (pending[i].request_id == reply_to) {
                    pending.erase(pending.begin() + long(i));
                    break;
                }
    }
    auto it = host_links.find(host_entry);
    // Looks only at the front of the list, and sends at most one request per call. This is the way
    // out for requests held back by waiting output.
    if (it == host_links.end() || pending.empty() || pending.front().sent) return;
    if (state != mongodb_connected && !setup_request(pending.front())) return;
    MONGO_LOG(9, "%s: Sending next request %d", {format_arg_str(name), format_arg_int(pending.front().request_id)});
    str message = pending.front().message;
    // Marked before writing, with the message copied, so that nothing refers to the list while the
    // bytes go out.
    pending.front().sent = true;
    write_request(it->second, message);
}

// ---- SCRAM-SHA-1 login ----

std::map<str, str> mongodb_scram_attributes(const str& document) {
    std::map<str, str> out;
    bson_map m;
    bson_parse(document, m);
    str binary = bson_member_binary(m, str("payload"));
    if (binary.empty() || binary.at(0) != 0) return out;
    // The first byte is the binary subtype and no part of the text.
    for (const str& attribute : str_split(binary.substr(1), ',', -1)) {
        int eq = attribute.find('=');
        if (eq < 0) continue;
        out[attribute.left(eq)] = attribute.substr(eq + 1);
    }
    return out;
}

// PBKDF2 with HMAC-SHA-1 for a single 20-byte block. The first round takes the salt and the block
// number 1; each further round takes the tag of the round before, and all tags are combined by
// XOR. With an iteration count of 1 the first tag is the result.
str scram_salted_password(const str& password, const str& salt, int iterations) {
    // The key blocks are hashed once: each iteration then costs two blocks.
    hmac_sha1_keyed mac;
    mac.set_key(password);
    unsigned char u[20], result[20];
    const unsigned char counter[4] = {0, 0, 0, 1};
    mac.tag(salt.udata(), size_t(salt.length()), counter, 4, u);
    std::memcpy(result, u, 20);
    for (int i = 1; i < iterations; i++) {
        mac.tag(u, 20, nullptr, 0, u);
        for (int k = 0; k < 20; k++) result[k] ^= u[k];
    }
    return str(reinterpret_cast<const char*>(result), 20);
}

scram_key_set scram_keys(const str& password, const str& salt, int iterations) {
    // Counts real derivations; a login served from the caches leaves it unchanged.
    derivations++;
    scram_key_set k;
    k.salted_password = scram_salted_password(password, salt, iterations);
    k.client_key = hmac_sha1(k.salted_password, str("Client Key"));
    // The stored key is the hash of the client key. The server needs only this one to check a
    // proof, while making a proof needs the client key as well.
    k.stored_key = sha1_digest(k.client_key);
    k.server_key = hmac_sha1(k.salted_password, str("Server Key"));
    return k;
}

bool scram_server_signature_ok(const str& server_key, const str& auth_message, const str& text) {
    // Compares the base64 texts in constant time, so the duration does not tell how many
    // characters matched.
    return constant_time_equal(base64_encode(hmac_sha1(server_key, auth_message), -1), text);
}

// The same proof as in scram_server_first, but worked out from the salted password instead of
// cached keys.
str scram_client_proof(const str& salted_password, const str& auth_message) {
    str client_key = hmac_sha1(salted_password, str("Client Key"));
    str stored_key = sha1_digest(client_key);
    return base64_encode(xor_bytes(client_key, hmac_sha1(stored_key, auth_message)), -1);
}

int scram_derivation_count() { return derivations; }

void scram_set_test_nonce(const str& nonce) { test_nonce = nonce; }

void mongodb_client::start_login() {
    // 18 random bytes make 24 base64 characters without padding, and base64 has no comma, which
    // would end the attribute.
    client_nonce = test_nonce.empty() ? base64_encode(random_bytes_string(18), -1) : test_nonce;
    // The opening "n,," says that no channel binding is used. Its base64 form is the biws that the
    // later messages repeat.
    str first = format_text("n,,n=%s,r=%s", {format_arg_str(scram_escape(user)), format_arg_str(client_nonce)});
    // The option skipEmptyExchange lets the server report the login as done together with its
    // signature, which saves an empty round.
    str doc = bson_int32(str("saslStart"), 1) + bson_string(str("mechanism"), str("SCRAM-SHA-1")) +
              bson_binary(str("payload"), 0, first) +
              bson_subdocument(str("options"), bson_bool(str("skipEmptyExchange"), true), false);
    // The context is the client's name: the static callback finds the client by it, or does
    // nothing if the client has been removed.
    send_command(str("admin.$cmd"), bson_document(doc), on_sasl_start_reply, name);
}

void mongodb_client::on_sasl_start_reply(const str& context, const str& document) {
    auto it = mongodb_clients().find(context);
    if (it != mongodb_clients().end()) it->second.scram_server_first(document);
}

void mongodb_client::on_sasl_continue_reply(const str& context, const str& document) {
    auto it = mongodb_clients().find(context);
    if (it != mongodb_clients().end()) it->second.scram_server_final(document);
}

// Second login step: checks the server's nonce, salt and iteration count, derives or fetches the
// keys and answers with the proof. Each failed check sets mongodb_failed and sends nothing more.
void mongodb_client::scram_server_first(const str& document) {
    bson_map m;
    bson_parse(document, m);
    if (reply_refused(m)) {
        state = mongodb_failed;
        MONGO_LOG(2, "%s: Authentication failed", {format_arg_str(name)});
        return;
    }
    std::map<str, str> attributes = mongodb_scram_attributes(document);
    str r = attributes[str("r")];
    // The server must extend the nonce sent to it, which ties the reply to this login. A reply
    // without a readable payload has an empty r and ends here as well, so the payload below has
    // its subtype byte.
    if (client_nonce.empty() || !r.starts_with(client_nonce)) {
        state = mongodb_failed;
        MONGO_LOG(7, "%s: Received wrong random (\"%s\" != \"%s\")",
                  {format_arg_str(name), format_arg_str(r), format_arg_str(client_nonce)});
        return;
    }
    str server_first = bson_member_binary(m, str("payload")).substr(1);
    str salt_text = attributes[str("s")];
    int iterations = attributes[str("i")].to_int();
    // The count comes from the server; the upper limit keeps a reply from tying up the process
    // with the derivation.
    if (iterations < 1 || iterations > scram_iterations_most) {
        state = mongodb_failed;
        MONGO_LOG(2, "%s: Authentication failed", {format_arg_str(name)});
        return;
    }
    // For SCRAM-SHA-1 MongoDB takes as password the hex MD5 of user, ":mongo:" and password, with
    // the user name unescaped.
    str digest = md5_hex(user + str(":mongo:") + password);
    // The digest is part of the key, so a changed password leads to new keys and not to the cached
    // ones.
    str key = format_text("%s-%s-%d", {format_arg_str(digest), format_arg_str(salt_text), format_arg_int(iterations)});
    str stored, client_key;
    if (stored_key_cache.count(key) && server_key_cache.count(key) && client_key_cache.count(key)) {
        stored = stored_key_cache[key];
        server_key = server_key_cache[key];
        client_key = client_key_cache[key];
    } else {
        scram_key_set k = scram_keys(digest, base64_decode(salt_text), iterations);
        stored = stored_key_cache[key] = k.stored_key;
        server_key = server_key_cache[key] = k.server_key;
        client_key = client_key_cache[key] = k.client_key;
    }
    // Both sides compute over this text, so it must match byte for byte: the first message without
    // "n,,", the server's text exactly as received, and the final message without its proof. It is
    // kept as a member because the server's signature is checked against it in the next step.
    auth_message = format_text("n=%s,r=%s,%s,c=biws,r=%s",
                               {format_arg_str(scram_escape(user)), format_arg_str(client_nonce),
                                format_arg_str(server_first), format_arg_str(r)});
    str proof = base64_encode(xor_bytes(client_key, hmac_sha1(stored, auth_message)), -1);
    str final_message = format_text("c=biws,r=%s,p=%s", {format_arg_str(r), format_arg_str(proof)});
    str doc = bson_int32(str("saslContinue"), 1) +
              bson_int32(str("conversationId"), bson_member_int32(m, str("conversationId"))) +
              bson_binary(str("payload"), 0, final_message);
    send_command(str("admin.$cmd"), bson_document(doc), on_sasl_continue_reply, name);
}

// Last login step: the server must prove in turn that it knows the keys. Only then does the client
// count as connected.
void mongodb_client::scram_server_final(const str& document) {
    bson_map m;
    bson_parse(document, m);
    if (reply_refused(m)) {
        state = mongodb_failed;
        MONGO_LOG(2, "%s: Authentication failed", {format_arg_str(name)});
        return;
    }
    if (!bson_member_bool(m, str("done"))) return;
    std::map<str, str> attributes = mongodb_scram_attributes(document);
    auto v = attributes.find(str("v"));
    // A done reply without a signature, or with a wrong one, is a failed login even though the
    // server reports success.
    if (v == attributes.end() || !scram_server_signature_ok(server_key, auth_message, v->second)) {
        state = mongodb_failed;
        return;
    }
    MONGO_LOG(5, "%s: Authentication successful", {format_arg_str(name)});
    state = mongodb_connected;
    // Needed only for the check above, so they are not kept for the life of the connection.
    auth_message = str();
    server_key = str();
    // The commands that waited for the login leave now, in their order.
    for (auto& [entry, c] : host_links) {
        if (!c.primary) continue;
        for (mongodb_request& r : pending) {
            // The saslContinue request is still in the list, as receive removes it after this
            // callback; its mark keeps it from being sent twice.
            if (r.sent) continue;
            write_request(c, r.message);
            r.sent = true;
        }
    }
    // Runs last, so that commands it queues come after those that waited for the login.
    if (connected_callback) connected_callback();
}
