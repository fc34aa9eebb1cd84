// The HTTP client's queues and connections: one webclient per connection key,
// its name resolution by the address-family preference, the non-blocking
// connect that falls through the addresses, TLS with the certificate name
// check, one request at a time on a connection kept for the next, time-outs
// and retries, and the results. Everything runs on the control thread, driven
// by the server loop's readiness reports, the timers and the DNS resolver;
// timers and the resolver carry the connection key and look the webclient up
// again.
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "crypto/tls.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "net/tcp_socket.h"
#include "net/address_watchlist.h"
#include "util/address.h"
#include "util/text.h"
#include <deque>
#include <map>
#include <memory>

namespace {

enum webclient_state : int { state_idle = 0, state_dns = 1, state_connect = 2, state_sending = 3 };
enum timer_kind : int { timer_none = 0, timer_connect = 1, timer_read = 2, timer_close = 3 };

// Kept connections close this long after their last result.
constexpr int64_t close_delay_us = 10 * 1000000LL;
// A body file goes out in pieces of this size.
constexpr int file_piece = 60000;
// The log detail of a sent request.
constexpr int logged_request_most = 8192;
constexpr int logged_body_most = 4095;

// Raised before use, so the first request gets 1; serials order the requests of a queue, and "0"
// stands for no request in a timer's argument.
uint32_t serial_counter = 0;

}  // namespace

// One connection and the requests waiting for it. The front of the queue is the request being
// worked on, and it stays there until deliver_result pops it. A request goes through start_next, a
// DNS wait if needed, connect_next_address, send_request and on_data, and ends in deliver_result,
// which starts the next one. Failures and time-outs get there through fail_request. These steps
// may run the requester's callback, so code after them must not rely on the queue's front or the
// buffers being unchanged.
class webclient {
public:
    int id = 0;              // descriptor key and TLS owner key
    str name;
    tcp_socket socket;
    std::deque<web_request> queue;
    std::unique_ptr<tls> session;
    bool secure = false;
    // True once an answer allowed this connection to stay open. It is still true while the next
    // request is on its way, which lets on_disconnect tell a kept connection from a fresh one.
    bool chained = false;
    std::deque<str> ipv4_addresses;
    std::deque<str> ipv6_addresses;
    // True once the family is answered or not wanted. Connecting normally waits for both, so that
    // the preferred family can go first.
    bool ipv4_done = false;
    bool ipv6_done = false;
    int port = 0;
    str header_text;
    str body;
    str receive_buffer;
    timer t;
    int t_kind = timer_none;
    int state = state_idle;
    bool name_verified = false;
    // Set when webclient_reset_all took the object away while one of its own
    // steps ran: the step stops, and the object is freed before the next poll.
    bool retired = false;
    // The descriptor as entered in the descriptor table, -1 for none; kept apart from the socket
    // so that release_socket removes exactly what open_socket added.
    int registered_fd = -1;
    bool oversized = false;

    bool enqueue(const web_request& request);
    void start_next();
    static void dns_answer(const str& key);
    void connect_next_address();
    void send_request(bool new_connection);
    void on_data(const str& bytes);
    void on_disconnect();
    void deliver_result(uint32_t serial, int code, const str& result_body, const http_headers& headers);
    void fail_request(uint32_t serial, int code);
    void send_file(const str& file_name);
    void add_address(const str& text);
    static void connect_timeout(const str& key, const str& serial);
    static void read_timeout(const str& key, const str& serial);
    static void close_connection(const str& key);
    str to_json() const;

    void open_socket(const ip_port& address);
    void release_socket();
    void arm(int kind, int64_t delay_us);
    void cancel_timer();
    str host_part() const;
    int log_domain() const { return queue.empty() ? 0 : queue.front().log_domain; }
    bool verify_certificate_name();
};

namespace {

// Owns the webclients by connection key. The function-local static is built at first use, whatever
// the order of initialization between source files.
std::map<str, std::unique_ptr<webclient>>& webclients() {
    static std::map<str, std::unique_ptr<webclient>> table;
    return table;
}

// Plain pointers to objects owned elsewhere; an entry must go whenever its webclient leaves the
// table above, or the descriptor and TLS callbacks would use a dangling pointer.
std::map<int, webclient*>& by_id() {
    static std::map<int, webclient*> ids;
    return ids;
}

// Objects that webclient_reset_all took away while a step of theirs may run.
std::vector<std::unique_ptr<webclient>>& retired_clients() {
    static std::vector<std::unique_ptr<webclient>> list;
    return list;
}

// Requests per host since the start, including those that enqueue then drops.
std::map<str, int>& web_request_counters() {
    static std::map<str, int> counters;
    return counters;
}

int next_client_id = 1;

webclient* find_client(const str& key) {
    auto it = webclients().find(key);
    return it == webclients().end() ? nullptr : it->second.get();
}

webclient* find_client_id(int id) {
    auto it = by_id().find(id);
    return it == by_id().end() ? nullptr : it->second;
}

str serial_text(uint32_t serial) { return format_text("%u", {format_arg_uint(serial)}); }

// A line of the system log only.
void log_system(int level, const str& text) { LOG_AT(log_webclient, level, 0, text); }

// A line also for the tenant log of the request's log domain.
void log_domain_line(int level, int domain, const str& text, const str& detail = str()) {
    bool system = log_enabled(log_webclient, level);
    bool own = domain > 0 && log_enabled_for_domain(log_webclient, level, domain);
    if (system) log_message(log_webclient, level, domain, text, detail);
    if (own) log_message_for_domain(log_webclient, level, domain, text, detail);
}

// The TLS layer knows a webclient only by its id as text, the key passed to tls_owner_send and
// tls_owner_receive. False tells it that the webclient is gone or that the socket did not take the
// bytes.
bool tls_write(const str& key, const str& bytes) {
    webclient* w = find_client_id(key.to_int());
    return w && w->socket.send(bytes);
}

// Only fills the buffer or sets oversized, because it runs while on_data is still inside
// tls_owner_receive; on_data looks at both after that call returns.
void tls_input(const str& key, const str& plaintext) {
    webclient* w = find_client_id(key.to_int());
    if (!w) return;
    if (w->receive_buffer.length() + plaintext.length() > webclient_response_most) {
        w->oversized = true;
        return;
    }
    w->receive_buffer += plaintext;
}

const tls_owner webclient_tls_owner{tls_write, tls_input, nullptr, nullptr};

// A non-blocking connect reports its end as writable, so write interest is needed then, as well as
// for unsent output. Asking for it at other times would wake the loop again and again for nothing.
uint8_t client_wants(int id) {
    webclient* w = find_client_id(id);
    if (!w || !w->socket.is_open()) return wants_nothing;
    return w->state == state_connect || w->socket.has_pending_output() ? wants_read_write : wants_read;
}

// Handles one readiness report: finishes a pending connect, or flushes output and then reads. Each
// step that can run a requester's callback is followed by a return, since the callback may have
// changed or reset the webclient.
int client_ready(int, int id, const descriptor_ready& ready) {
    resource_scope scope("Web client");
    webclient* w = find_client_id(id);
    if (!w) return 0;
    if (ready.writable || (ready.failed && w->state == state_connect)) {
        if (w->state == state_connect) {
            // Negative is a failed connect, where on_disconnect tries the next address; zero is
            // still in progress, so nothing happens until the next report.
            int connected = w->socket.finish_connect();
            if (connected < 0) {
                w->on_disconnect();
                return 1;
            }
            if (connected == 0) return 0;
            w->send_request(true);
            return 1;
        }
        // An empty send adds nothing and only pushes out what is still queued.
        w->socket.send(str());
    }
    if (!ready.readable && !ready.failed) return 0;
    if (!w->socket.is_open()) return 0;
    str bytes = w->socket.receive();
    if (bytes.empty()) {
        if (w->socket.peer_closed()) w->on_disconnect();
        return 0;
    }
    w->on_data(bytes);
    return 1;
}

// The address families the setting ipvpref asks for.
void families_wanted(bool& ipv4, bool& ipv6) {
    // Empty, "46" and "64" ask for both families, "4" or "6" for one. The order between the two is
    // decided later, in connect_next_address.
    str pref = setting_value(setting_ipvpref);
    ipv4 = pref == "46" || pref == "64" || pref.empty() || pref == "4";
    ipv6 = pref == "46" || pref == "64" || pref.empty() || pref == "6";
}

str joined_lines(const str& answer) {
    str out;
    for (const str& line : str_split(answer, '\n', -1)) {
        str a = line.trim(str(" \t\r"));
        if (a.empty()) continue;
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// Case and surrounding blanks do not matter and anything after a semicolon is dropped, so "Close;
// x" counts as close. With several such headers the last one decides.
bool connection_close_in(const http_headers& headers) {
    bool close = false;
    for (const http_header& h : headers.items)
        if (h.name.to_lower() == "connection") close = h.value.field(0, ';').trim(str(" \t")).to_lower() == "close";
    return close;
}

}  // namespace

// ---- the object's steps ----

str webclient::host_part() const { return queue.empty() ? str() : hostport_host(queue.front().host); }

// Leaves no valid descriptor when the connect could not even be started; connect_next_address
// checks for that. The table gets the id and not a pointer, so client_ready can ignore a report
// for a webclient that is gone.
void webclient::open_socket(const ip_port& address) {
    release_socket();
    socket.connect(address);
    int fd = socket.descriptor();
    if (!fd_is_valid(fd)) return;
    registered_fd = fd;
    descriptor_add(fd, {.group = service_group::webclient,
                        .owner = "webclient",
                        .handler = client_ready,
                        .key = id,
                        .wants_now = client_wants});
}

// The table entry goes before the socket is released, because the system may hand out a closed
// descriptor's number again at once. It may be called without an open socket, as open_socket does
// before a first connection.
void webclient::release_socket() {
    if (registered_fd >= 0) descriptor_remove(registered_fd);
    registered_fd = -1;
    socket.release();
}

// The delay is in microseconds. The connect and read timers also carry the serial of the front
// request, by which deliver_result tells whether the time-out still concerns it; the close timer
// belongs to the connection and needs none.
void webclient::arm(int kind, int64_t delay_us) {
    t_kind = kind;
    if (kind == timer_close) {
        t.start(control_timer_queue, delay_us, callback_argument(&webclient::close_connection, name));
        return;
    }
    str serial = queue.empty() ? str("0") : serial_text(queue.front().serial);
    auto fn = kind == timer_connect ? &webclient::connect_timeout : &webclient::read_timeout;
    t.start(control_timer_queue, delay_us, callback_argument(fn, name, serial));
}

void webclient::cancel_timer() {
    t.cancel();
    t_kind = timer_none;
}

// Returns false for a dropped request, whose callback is then not run. The front request counts
// too: with a limit of 3, one running and two waiting requests make a fourth be dropped.
bool webclient::enqueue(const web_request& request) {
    web_request_counters()[request.host]++;
    int queued = int(queue.size());
    if (queued > 0)
        log_domain_line(6, request.log_domain,
                        format_text("%d more requests pending to %s",
                                    {format_arg_int(queued), format_arg_str(request.host)}));
    if (queued >= setting_value(setting_max_web_requests).to_int()) {
        log_domain_line(2, request.log_domain,
                        format_text("Too many webclient requests, dropping %s%s/%s",
                                    {format_arg_cstr(request.scheme_kind == 1 ? "https://" : "http://"),
                                     format_arg_str(request.host), format_arg_str(request.path)}));
        return false;
    }
    queue.push_back(request);
    // In any other state a request is under way, and deliver_result will start this one in its
    // turn.
    if (state == state_idle) start_next();
    return true;
}

// Begins the front request if nothing is under way; for a busy or retired webclient it does
// nothing, so callers need not check first. The buffers of the previous response are cleared even
// when nothing is queued.
void webclient::start_next() {
    if (retired || state != state_idle) return;
    receive_buffer.clear();
    header_text.clear();
    body.clear();
    oversized = false;
    if (queue.empty()) return;
    const web_request& head = queue.front();
    // Covers the name resolution as well; each connection attempt later arms the timer anew.
    arm(timer_connect, int64_t(head.connect_timeout) * 1000);
    // A kept connection already has the right scheme and host, as both are part of the key, so
    // resolving and connecting are skipped.
    if (socket.is_open()) {
        send_request(false);
        return;
    }
    str host = hostport_host(head.host);
    port = hostport_port(head.host).to_int();
    // "h:8443" gives 8443; "h" alone gives 443 for https and 80 otherwise.
    if (port == 0) port = head.scheme_kind == 1 ? 443 : 80;
    secure = head.scheme_kind == 1;
    ipv4_addresses.clear();
    ipv6_addresses.clear();
    // A host that is already an address needs no resolver and is not filtered by the family
    // preference; it becomes the only candidate.
    if (!host_needs_dns(host)) {
        add_address(ip_adr_to_text(ip_adr_from_text(host), false));
        // Nothing may use head after this: the attempt can fail at once and pop the request.
        connect_next_address();
        return;
    }
    dns_resolver& resolver = dns_resolver_instance();
    str final_name = resolver.follow_cname(host);
    bool want4 = false, want6 = false;
    families_wanted(want4, want6);
    uint32_t serial = head.serial;
    int domain = head.log_domain;
    struct family { bool wanted; int type; bool* done; const char* line; };
    family families[] = {{want4, dns_type_a, &ipv4_done, "%s [%u]: DNS A is %s"},
                         {want6, dns_type_aaaa, &ipv6_done, "%s [%u]: DNS AAAA is %s"}};
    for (const family& f : families) {
        if (!f.wanted) {
            *f.done = true;
            continue;
        }
        str answer;
        if (resolver.lookup_cached(final_name, f.type, answer, true)) {
            *f.done = true;
            log_domain_line(7, domain, format_text(f.line, {format_arg_str(name), format_arg_uint(serial),
                                                            format_arg_str(joined_lines(answer))}));
            for (const str& line : str_split(answer, '\n', -1)) add_address(line.trim(str(" \t\r")));
        } else {
            *f.done = false;
            // Set before the request is made, because dns_answer discards an answer that arrives
            // in any other state.
            state = state_dns;
            resolver.request(final_name, f.type, callback_argument(&webclient::dns_answer, name));
        }
    }
    // True here only if no lookup is pending; otherwise dns_answer or the connect time-out carries
    // on.
    if (ipv4_done && ipv6_done) connect_next_address();
}

void webclient::add_address(const str& text) {
    if (text.empty()) return;
    str raw = ip_adr_from_text(text);
    if (raw.length() == 4) ipv4_addresses.push_back(raw);
    else if (raw.length() == 16) ipv6_addresses.push_back(raw);
}

// Told only that something arrived, it reads the families still open from the resolver's cache.
// With A and AAAA both pending, a first call that finds only A leaves the state as it is; the call
// that finds AAAA then connects.
void webclient::dns_answer(const str& key) {
    webclient* w = find_client(key);
    if (!w) return;
    if (w->state != state_dns) {
        log_system(5, format_text("%s: Late DNS response", {format_arg_str(key)}));
        return;
    }
    if (w->queue.empty()) return;
    dns_resolver& resolver = dns_resolver_instance();
    str final_name = resolver.follow_cname(w->host_part());
    const web_request& head = w->queue.front();
    struct family { int type; bool* done; const char* line; };
    family families[] = {{dns_type_a, &w->ipv4_done, "%s [%u]: DNS A returned %s"},
                         {dns_type_aaaa, &w->ipv6_done, "%s [%u]: DNS AAAA returned %s"}};
    for (const family& f : families) {
        if (*f.done) continue;
        str answer;
        *f.done = resolver.lookup_cached(final_name, f.type, answer, true);
        // An empty answer still completes the family: it has no address to add, but there is
        // nothing more to wait for.
        if (!*f.done || answer.empty()) continue;
        log_domain_line(7, head.log_domain, format_text(f.line, {format_arg_str(key), format_arg_uint(head.serial),
                                                                 format_arg_str(joined_lines(answer))}));
        for (const str& line : str_split(answer, '\n', -1)) w->add_address(line.trim(str(" \t\r")));
    }
    if (w->ipv4_done && w->ipv6_done) w->connect_next_address();
}

// Takes one candidate off the lists and starts a connect to it. A refusal comes back through
// on_disconnect and a silent address through connect_timeout, and both call this again while
// candidates remain. With both lists empty the request fails.
void webclient::connect_next_address() {
    if (queue.empty()) {
        log_system(1, format_text("%s: No pending request", {format_arg_str(name)}));
        return;
    }
    const web_request& head = queue.front();
    if (ipv4_addresses.empty() && ipv6_addresses.empty()) {
        log_system(7, format_text("%s [%u]: No more addresses", {format_arg_str(name), format_arg_uint(head.serial)}));
        log_system(8, format_text("%s: TCP disconnect", {format_arg_str(name)}));
        cancel_timer();
        release_socket();
        chained = false;
        fail_request(head.serial, webclient_code_failed);
        return;
    }
    str pref = setting_value(setting_ipvpref);
    // IPv6 goes first for "64", "6" and an empty setting; the other family follows when the first
    // list is used up. With IPv4 addresses a1, a2 and an IPv6 address b1, "46" tries a1, a2, b1
    // and "64" tries b1, a1, a2.
    bool six = !ipv6_addresses.empty() && (ipv4_addresses.empty() || pref == "64" || pref == "6" || pref.empty());
    std::deque<str>& list = six ? ipv6_addresses : ipv4_addresses;
    str address = list.front();
    list.pop_front();
    // Checked for each resolved address, not for the host name, so a name with several addresses
    // can lose some and still connect to another. The recursion ends because every round takes one
    // address off the lists.
    if (!client_may_reach(head.reach, address)) {
        log_domain_line(3, head.log_domain,
                        format_text("%s [%u]: %s is not outside the system; not connected",
                                    {format_arg_str(name), format_arg_uint(head.serial),
                                     format_arg_str(ip_adr_to_text(address, false))}));
        connect_next_address();
        return;
    }
    log_domain_line(7, head.log_domain,
                    format_text("%s [%u]: Connect to %s", {format_arg_str(name), format_arg_uint(head.serial),
                                                           format_arg_str(ip_adr_to_text(address, false))}));
    state = state_connect;
    uint32_t connect_ms = head.connect_timeout;
    open_socket(ip_port(address, port));
    if (!fd_is_valid(socket.descriptor())) {
        // Not even started (no socket): the next address, as for a refusal.
        on_disconnect();
        return;
    }
    // A fresh delay for each address: with 5000 ms and three silent addresses the attempts can
    // take 15 seconds, plus the DNS wait.
    arm(timer_connect, int64_t(connect_ms) * 1000);
}

void webclient::send_request(bool new_connection) {
    if (queue.empty()) return;
    // The connection stands, so the leftover candidates are dropped; a redo looks the name up
    // again.
    ipv4_addresses.clear();
    ipv6_addresses.clear();
    const web_request& head = queue.front();
    str text, logged;
    head.format(text, logged);
    log_domain_line(9, head.log_domain,
                    format_text("%s [%u]: Connected to %s", {format_arg_str(name), format_arg_uint(head.serial),
                                                             format_arg_str(socket.remote_adr().to_text())}));
    state = state_sending;
    arm(timer_read, int64_t(head.read_timeout) * 1000);
    if (secure && new_connection) {
        LOG_AT_WITH_DOMAIN(log_webclient, 9, head.log_domain, str("Initialize TLS connection"));
        name_verified = false;
        if (!session) session = std::make_unique<tls>();
        tls_client_options o;
        o.log_domain = head.log_domain;
        o.log_unfiltered = sip_watchlist_contains(ip_adr_to_text(socket.remote_adr().adr, false));
        o.log_prefix = str("HTTP ") + head.host;
        o.verify_peer_name = head.verify_name;
        o.peer_name = hostport_host(head.host);
        tls_client_start(*session, o);
    }
    log_domain_line(8, head.log_domain,
                    format_text("%s [%u]: Send request (%d bytes)", {format_arg_str(name), format_arg_uint(head.serial),
                                                                     format_arg_int(text.length())}),
                    logged.left(logged_request_most));
    str file = head.body_file;
    if (secure) tls_owner_send(webclient_tls_owner, str(id), *session, text);
    else socket.send(text);
    if (!file.empty()) send_file(file);
}

// Queues the file piece by piece: 150000 bytes go as 60000, 60000 and 30000. The loop ends at the
// total size, or when a piece cannot be read or comes back empty. With TLS each piece passes
// through the session first, so send_request must have created it.
void webclient::send_file(const str& file_name) {
    int64_t offset = 0, total = 0, mtime = 0;
    for (;;) {
        str piece;
        if (!load_file_range(file_name, offset, file_piece, total, mtime, piece) || piece.empty()) break;
        offset += piece.length();
        socket.queue_chunk(secure ? session->send_data(piece) : piece);
        if (offset >= total) break;
    }
    // The pieces were only queued; this starts them, and client_ready pushes out the rest as the
    // socket takes it.
    socket.send(str());
}

// On false the request has already been failed and its callback may have run, so the caller must
// return without touching the queue.
bool webclient::verify_certificate_name() {
    if (name_verified || queue.empty() || !queue.front().verify_name) return true;
    str certificate = session->peer_certificate_name.to_lower();
    if (certificate.empty()) return true;
    str host = host_part();
    if (!webclient_certificate_name_accepted(certificate, host)) {
        LOG_AT_WITH_DOMAIN(log_webclient, 2, log_domain(),
                           format_text("Certificate mismatch for %s", {format_arg_str(host)}));
        fail_request(queue.front().serial, webclient_code_name_mismatch);
        return false;
    }
    name_verified = true;
    return true;
}

void webclient::on_data(const str& bytes) {
    if (queue.empty() || state != state_sending) return;
    // Armed again at every reception, so the read time-out limits the silence between receptions,
    // not the duration of the whole response.
    arm(timer_read, int64_t(queue.front().read_timeout) * 1000);
    bool usable = true;
    if (secure) {
        // A false result is acted on only at the end of the method, so that plaintext decrypted in
        // this same call can still complete the response.
        usable = tls_owner_receive(webclient_tls_owner, str(id), *session, bytes);
        if (!verify_certificate_name()) return;
    } else if (receive_buffer.length() + bytes.length() > webclient_response_most) {
        oversized = true;
    } else {
        receive_buffer += bytes;
    }
    if (oversized) {
        log_domain_line(2, log_domain(),
                        format_text("%s [%u]: Response larger than %d bytes",
                                    {format_arg_str(name), format_arg_uint(queue.front().serial),
                                     format_arg_int(webclient_response_most)}));
        cancel_timer();
        release_socket();
        chained = false;
        fail_request(queue.front().serial, webclient_code_failed);
        return;
    }
    // An interim response is consumed; a final one right behind it in the
    // same reception is taken at once rather than after the next.
    while (!receive_buffer.empty()) {
        if (!parse_http_response(queue.front().method, receive_buffer, false, header_text, body)) break;
        int code = http_response_code(header_text);
        if (code >= 100 && code <= 199) {
            header_text.clear();
            body.clear();
            continue;
        }
        http_headers headers;
        headers.parse(header_text, false);
        // Only an HTTP/1.1 answer leaves the connection open for the next
        // request; an HTTP/1.0 server closes it after its response.
        chained = header_text.word(0, str(" \r\n")) == "HTTP/1.1";
        if (headers.value_of(str("connection")) == "close") {
            release_socket();
            chained = false;
        }
        // The return is needed: the callback may have started another request, whose state and
        // buffers must not be handled as those of this one.
        deliver_result(queue.front().serial, code, body, headers);
        return;
    }
    // A session that failed (a refused certificate chain, an alert) or that
    // the server closed brings nothing more.
    if (!usable) on_disconnect();
}

// While connecting, it moves on to the next address. While a response is expected, the bytes
// received so far are parsed as all there will be, because a server may mark the end of a body by
// closing. With no bytes, a kept connection gets the request again and a new one fails it.
void webclient::on_disconnect() {
    if (state == state_connect) {
        log_system(7, format_text("%s: Connection refused on %s",
                                  {format_arg_str(name), format_arg_str(socket.remote_adr().to_text())}));
        if (!ipv4_addresses.empty() || !ipv6_addresses.empty()) {
            release_socket();
            connect_next_address();
            return;
        }
    } else {
        log_system(8, format_text("%s: TCP disconnect", {format_arg_str(name)}));
    }
    cancel_timer();
    bool was_chained = chained;
    release_socket();
    chained = false;
    if (state == state_idle || queue.empty()) return;
    if (!receive_buffer.empty()) {
        parse_http_response(queue.front().method, receive_buffer, true, header_text, body);
        http_headers headers;
        headers.parse(header_text, false);
        deliver_result(queue.front().serial, http_response_code(header_text), body, headers);
        return;
    }
    // A server may close a kept connection just as the next request goes out. If nothing of an
    // answer has come, the request is sent again on a new connection; chained is false by now, so
    // a second close fails it. This does not use up one of the request's attempts.
    if (was_chained && state == state_sending && header_text.empty()) {
        log_system(7, format_text("%s [%u]: Redo the request", {format_arg_str(name),
                                                                format_arg_uint(queue.front().serial)}));
        state = state_idle;
        start_next();
        return;
    }
    fail_request(queue.front().serial, webclient_code_failed);
}

void webclient::fail_request(uint32_t serial, int code) { deliver_result(serial, code, str(), http_headers()); }

// Ends the front request with a response or an error code. The queue, the state, the timer and the
// connection are settled before the callback runs, because the callback may queue another request
// and have it started at once. result_body may refer to this object's own body.
void webclient::deliver_result(uint32_t serial, int code, const str& result_body, const http_headers& headers) {
    if (queue.empty()) return;
    web_request& head = queue.front();
    if (head.serial < serial) {
        log_domain_line(1, head.log_domain, format_text("%s: Missing result", {format_arg_str(head.resource)}));
        fail_request(head.serial, webclient_code_failed);
        return;
    }
    if (head.serial > serial) {
        log_domain_line(8, head.log_domain, format_text("%s: Result already available", {format_arg_str(head.resource)}));
        start_next();
        return;
    }
    // Only time-outs are repeated. attempts counts the tries left, including this one: 2 gives one
    // repeat, and the second time-out is delivered. The request stays at the front, so the order
    // is kept.
    if (code == webclient_code_timeout && head.attempts > 1) {
        head.attempts--;
        state = state_idle;
        cancel_timer();
        start_next();
        return;
    }
    // Copied, because pop_front destroys the element while the log line and the callback still
    // need it.
    web_request done = head;
    queue.pop_front();
    bool close = connection_close_in(headers);
    // Idle before the callback, so that a request queued in it starts at once instead of waiting
    // behind this one.
    state = state_idle;
    cancel_timer();
    str line = format_text("%s%s [%u]: Return code %d (%d bytes)",
                           {format_arg_str(name), format_arg_str(done.resource), format_arg_uint(done.serial),
                            format_arg_int(code), format_arg_int(result_body.length())});
    bool below = log_level_for_domain(log_webclient, done.log_domain) < 8;
    // A request sent without its body in the log (credentials) gets its
    // answer (tokens, session ids) logged without a body too.
    if (done.log_body && result_body.length() <= logged_body_most && is_printable_text(result_body)) {
        if (below) log_domain_line(7, done.log_domain, line, result_body);
        else log_domain_line(8, done.log_domain, line, headers.to_text() + str("\r\n") + result_body);
    } else if (below) {
        log_domain_line(7, done.log_domain, line);
    } else {
        log_domain_line(8, done.log_domain, line, headers.to_text());
    }
    // The connection's fate is settled before the callback, which may queue
    // the next request on it: one that the server does not keep is not used
    // again.
    if (close || !chained) {
        release_socket();
        chained = false;
    }
    str key = name;
    // The callback may queue the next request on this connection, which
    // empties the connection's buffers: the answer is handed over as its own.
    str answer;
    // Comparing the addresses detects that the reference is the member itself; moving then spares
    // a copy of a large response.
    if (&result_body == &body) answer = std::move(body);
    else answer = result_body;
    if (done.callback) done.callback(done.arg, done.host, done.path, code, answer, headers);
    // webclient_reset_all ran inside the callback and has released everything; going on could arm
    // a timer for an object that is about to be freed.
    if (retired) return;
    if (queue.empty()) {
        if (chained && socket.is_open()) {
            arm(timer_close, close_delay_us);
        } else {
            release_socket();
            chained = false;
        }
    }
    // Returns at once if the callback has already started a request.
    start_next();
}

// Covers the DNS wait and the connect. With addresses left it tries the next one; in the DNS state
// these are the addresses of the family that did answer, and the other is not waited for any
// longer. Otherwise the request fails with the time-out code, which deliver_result may turn into a
// repeat.
void webclient::connect_timeout(const str& key, const str& serial) {
    resource_scope scope("Webclient connection timeout");
    webclient* w = find_client(key);
    if (!w || (w->state != state_dns && w->state != state_connect)) return;
    w->t_kind = timer_none;
    if ((!w->ipv4_addresses.empty() || !w->ipv6_addresses.empty()) && !w->queue.empty()) {
        log_domain_line(7, w->log_domain(), format_text("%s: Connection timeout to %s",
                                                        {format_arg_str(key), format_arg_str(w->socket.remote_adr().to_text())}));
        w->release_socket();
        w->state = state_idle;
        w->connect_next_address();
        return;
    }
    w->state = state_idle;
    w->release_socket();
    w->chained = false;
    if (w->queue.empty()) return;
    log_domain_line(7, w->log_domain(), format_text("%s [%u]: Connection timeout",
                                                    {format_arg_str(key), format_arg_uint(w->queue.front().serial)}));
    w->fail_request(serial.to_unsigned(), webclient_code_timeout);
}

// The connection is given up along with the request: a late answer on it would otherwise be taken
// for the answer to the next request.
void webclient::read_timeout(const str& key, const str& serial) {
    resource_scope scope("Webclient read timeout");
    webclient* w = find_client(key);
    if (!w) return;
    w->t_kind = timer_none;
    w->state = state_idle;
    w->release_socket();
    w->chained = false;
    if (w->queue.empty()) return;
    log_domain_line(7, w->log_domain(), format_text("%s [%u]: Read timeout",
                                                    {format_arg_str(key), format_arg_uint(w->queue.front().serial)}));
    w->fail_request(serial.to_unsigned(), webclient_code_timeout);
}

void webclient::close_connection(const str& key) {
    resource_scope scope("Webclient close");
    webclient* w = find_client(key);
    if (!w) return;
    w->t_kind = timer_none;
    // A request started since the timer was armed keeps its connection.
    if (w->state != state_idle) return;
    w->release_socket();
    w->chained = false;
    w->start_next();
}

str webclient::to_json() const {
    str disconnect("false");
    if (t.is_armed()) {
        const char* kinds[] = {"other", "connect_timeout", "read_timeout", "close_connection"};
        disconnect = format_text("%s (%ds)", {format_arg_cstr(kinds[t_kind & 3]),
                                               format_arg_int(t.seconds_until_due(scheduler_now()))});
    }
    str requests;
    for (const web_request& r : queue) {
        if (!requests.empty()) requests += ',';
        requests += r.to_json();
    }
    const char* states[] = {"idle", "dns", "connect", "sending"};
    str remote = socket.is_empty() ? str() : socket.remote_adr().to_text();
    str local = socket.is_empty() ? str() : const_cast<tcp_socket&>(socket).local_adr().to_text();
    return format_text("{\"index\":%j,\"disconnect\":%j,\"pending\":%j,\"remote\":%j,\"local\":%j,\"requests\":[%s],"
                       "\"tls\":%j,\"chained\":%j,\"state\":%j}",
                       {format_arg_str(name), format_arg_str(disconnect), format_arg_bool(socket.has_pending_output()),
                        format_arg_str(remote), format_arg_str(local), format_arg_str(requests),
                        format_arg_bool(secure), format_arg_bool(chained),
                        format_arg_cstr(state >= 0 && state <= 3 ? states[state] : "unknown")});
}

// ---- the operations ----

namespace {

bool queue_request(web_request& r, const str& scheme) {
    if (r.resource.empty()) r.resource = r.path;
    // Requests with the same scheme, host and reach share one queue and one connection; "https"
    // and "h:8443" give the key "https:h:8443".
    str key = scheme + str(":") + r.host;
    // A connection the system opened to the host may lead anywhere.
    if (r.reach == client_reach::outside) key += str(" outside");
    webclient* w = find_client(key);
    if (!w) {
        auto made = std::make_unique<webclient>();
        made->id = next_client_id++;
        made->name = key;
        w = made.get();
        by_id()[w->id] = w;
        webclients()[key] = std::move(made);
    }
    return w->enqueue(r);
}

// The request record of the operations; an empty host is answered (or only
// logged) here.
bool make_request(web_request& r, int log_domain, const str& arg, const str& scheme, const str& host,
                  const str& path, const str& method, webclient_callback callback, bool answer_empty_host) {
    if (host.empty()) {
        LOG_AT_WITH_DOMAIN(log_webclient, 2, log_domain, str("HTTP address is empty"));
        if (callback && answer_empty_host) callback(arg, host, path, webclient_code_failed, str(), http_headers());
        return false;
    }
    r.serial = ++serial_counter;
    r.log_domain = log_domain;
    r.arg = arg;
    r.host = host;
    r.path = path;
    r.method = method;
    r.callback = callback;
    r.scheme_kind = scheme.field(0, ':') == "https" ? 1 : 0;
    return true;
}

// False has two meanings: for an empty host the callback, if there is one, has already run, while
// for a full queue it does not run. Even on true the callback may have run before the return, for
// example when the cached DNS answers hold no address.
bool request_full(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                  const str& method, const str& body, const http_headers& headers, webclient_callback callback,
                  const webclient_options& options) {
    web_request r;
    if (!make_request(r, log_domain, arg, scheme, host, path, method, callback, true)) return false;
    r.body = body;
    r.headers = headers;
    r.connect_timeout = options.connect_timeout;
    r.read_timeout = options.read_timeout;
    r.attempts = options.attempts;
    r.verify_name = options.verify_name;
    r.log_body = options.log_body;
    r.resource = options.resource;
    r.reach = options.reach;
    return queue_request(r, scheme);
}

// A URL without a host is only logged; the callback is not run.
bool get_url(int log_domain, const str& arg, const str& url, webclient_callback callback,
             const webclient_options& options) {
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    if (host.empty()) {
        LOG_AT_WITH_DOMAIN(log_webclient, 4, log_domain,
                           format_text("HTTP client: Cannot resolve URL %s", {format_arg_str(url)}));
        return false;
    }
    return request_full(log_domain, arg, scheme, host, path, str("GET"), str(),
                        http_headers::from_pair(str("Accept"), str("*/*")), callback, options);
}

}  // namespace

bool webclient_request_full(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                            const str& method, const str& body, const http_headers& headers,
                            webclient_callback callback, const webclient_options& options) {
    return request_full(log_domain, arg, scheme, host, path, method, body, headers, callback, options);
}

bool webclient_request(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                       const str& method, const str& body, const http_headers& headers, webclient_callback callback,
                       int attempts) {
    webclient_options o;
    o.attempts = attempts;
    return webclient_request_full(log_domain, arg, scheme, host, path, method, body, headers, callback, o);
}

// The file is read when the request is sent, and again on a repeat, so it must stay in place until
// the callback has run. An empty host or a full queue is only logged, without a callback.
void webclient_upload_file(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                           const str& method, const http_headers& headers, webclient_callback callback,
                           const str& body_file, int attempts) {
    web_request r;
    if (!make_request(r, log_domain, arg, scheme, host, path, method, callback, false)) return;
    r.scheme_kind = scheme == "https" ? 1 : 0;
    r.headers = headers;
    r.body_file = body_file;
    r.attempts = attempts;
    queue_request(r, scheme);
}

void webclient_get(int log_domain, const str& arg, const str& scheme, const str& host, const str& path,
                   webclient_callback callback) {
    webclient_request(log_domain, arg, scheme, host, path, str("GET"), str(),
                      http_headers::from_pair(str("Accept"), str("*/*")), callback, 1);
}

bool webclient_get_url(int log_domain, const str& arg, const str& url, webclient_callback callback) {
    return get_url(log_domain, arg, url, callback, webclient_options());
}

// Both time-outs are in milliseconds, so 30000 is half a minute; the connect time-out applies anew
// to each address.
bool webclient_get_url_timeouts(int log_domain, const str& arg, const str& url, webclient_callback callback,
                                uint32_t connect_timeout, uint32_t read_timeout) {
    webclient_options o;
    o.connect_timeout = connect_timeout;
    o.read_timeout = read_timeout;
    return get_url(log_domain, arg, url, callback, o);
}

// ---- status and control ----

int webclient_pending_count() {
    int n = 0;
    for (const auto& [key, w] : webclients()) n += int(w->queue.size());
    return n;
}

std::vector<web_request> webclient_pending_requests() {
    std::vector<web_request> out;
    for (const auto& [key, w] : webclients())
        for (const web_request& r : w->queue) out.push_back(r);
    return out;
}

str web_requests_size() {
    str counters;
    for (const auto& [host, count] : web_request_counters()) {
        if (!counters.empty()) counters += ',';
        counters += format_text("{%j:%d}", {format_arg_str(host), format_arg_int(count)});
    }
    return format_text("{\"count\":%d,\"counters\":[%s]}",
                       {format_arg_int(webclient_pending_count()), format_arg_str(counters)});
}

str webclient_status_json() {
    str out;
    for (const auto& [key, w] : webclients()) {
        if (!out.empty()) out += ',';
        out += format_text("{\"name\":%j,\"state\":%s}", {format_arg_str(key), format_arg_str(w->to_json())});
    }
    return str("[") + out + str("]");
}

// A kept open connection counts as idle. A running request does not, since it stays in the queue
// until its result is ready.
bool webclient_all_idle() {
    for (const auto& [key, w] : webclients())
        if (!w->queue.empty()) return false;
    return true;
}

// Drops all requests without running their callbacks. It may be called from within such a
// callback, while a method of the webclient is still on the stack; the objects are therefore moved
// aside and not destroyed here.
void webclient_reset_all() {
    for (auto& [key, w] : webclients()) {
        w->retired = true;
        w->queue.clear();
        w->cancel_timer();
        w->release_socket();
        by_id().erase(w->id);
        retired_clients().push_back(std::move(w));
    }
    webclients().clear();
}

// Must not run from within a webclient's step or callback, since it frees the retired objects that
// such a step may still be using.
void webclients_remove_idle() {
    retired_clients().clear();
    for (auto it = webclients().begin(); it != webclients().end();) {
        webclient& w = *it->second;
        // A kept connection has its close timer armed and therefore stays until close_connection
        // has released it.
        if (w.state != state_idle || w.t.is_armed() || !w.queue.empty()) {
            ++it;
            continue;
        }
        log_system(7, format_text("Closing connection %s", {format_arg_str(it->first)}));
        w.release_socket();
        by_id().erase(w.id);
        it = webclients().erase(it);
    }
}

// Registers by name the three functions that arm can hand to the timer.
void webclient_register_callbacks() {
    callback_function_register("webclient::connect_timeout", callback_function_id(&webclient::connect_timeout));
    callback_function_register("webclient::read_timeout", callback_function_id(&webclient::read_timeout));
    callback_function_register("webclient::close_connection", callback_function_id(&webclient::close_connection));
}
