#include "clients/email_client.h"
#include "clients/email_texts.h"
#include "config/columns/domains.h"
#include "config/columns/emails.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "net/address_watchlist.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"

namespace {

constexpr int64_t inactivity_us = 60 * 1000000LL;
constexpr size_t header_entries_most = 1000;
const str blanks_and_line_ends(" \t\r\n");

// The index comes first so that it outlives the clients at exit: a client's
// destructor takes itself out of it.
std::map<int, email_client*> by_key;
std::map<str, std::unique_ptr<email_client>> clients;
int next_key = 1;
int64_t sent_count = 0;
int64_t dropped_count = 0;

str json_string(const str& text) { return format_text("%j", {format_arg_str(text)}); }

str pairs_json(const std::vector<std::pair<str, str>>& pairs) {
    str out("[");
    for (size_t i = 0; i < pairs.size(); i++) {
        if (i) out += ',';
        out += format_text("[%j,%j]", {format_arg_str(pairs[i].first), format_arg_str(pairs[i].second)});
    }
    out += ']';
    return out;
}

std::vector<std::pair<str, str>> pairs_from_json(const str& text) {
    std::vector<std::pair<str, str>> out;
    json_value v = json_value::from_text(text);
    for (const json_value& item : v.array_items()) {
        if (item.type() != json_type_array || item.array_items().size() < 2) continue;
        out.emplace_back(item.array_items()[0].text_value(), item.array_items()[1].text_value());
    }
    return out;
}

str envelope_of(const queued_email& m, const char* key) {
    for (const auto& [k, a] : m.envelope)
        if (k.to_lower() == key) return a;
    return str();
}

str to_address(const queued_email& m) { return envelope_of(m, "to"); }

str trimmed_server(const str& text) { return text.trim(blanks_and_line_ends); }

// The owner side of the client's TLS session: records to the socket,
// plaintext to the dialogue. The key is the client key.
bool tls_write(const str& key, const str& bytes) {
    email_client* c = email_clients_find(key);
    if (!c) return false;
    c->log(9, format_text("Send %d SMTP bytes", {format_arg_int(bytes.length())}));
    return c->socket.send(bytes);
}

void tls_input(const str& key, const str& plaintext) {
    email_client* c = email_clients_find(key);
    if (c) c->on_plaintext(plaintext);
}

const tls_owner client_tls_owner{tls_write, tls_input, nullptr, nullptr};

uint8_t client_wants(int key) {
    auto it = by_key.find(key);
    if (it == by_key.end()) return wants_nothing;
    const email_client& c = *it->second;
    bool write = c.state == smtp_connect || c.socket.has_pending_output();
    return write ? wants_read_write : wants_read;
}

int client_ready(int, int key, const descriptor_ready& ready) {
    auto it = by_key.find(key);
    if (it == by_key.end()) return 0;
    resource_scope scope("Email client");
    email_client& c = *it->second;
    if (c.state == smtp_connect) {
        if (!ready.writable && !ready.failed) return 0;
        int done = c.socket.finish_connect();
        if (done < 0) {
            c.on_closed();
            return 0;
        }
        if (done == 0) return 0;
        c.on_connected();
    } else if (ready.writable) {
        c.socket.send(str());
    }
    if (!(ready.readable || ready.failed) || c.socket.is_empty()) return 0;
    str bytes = c.socket.receive();
    if (bytes.empty()) {
        if (c.socket.peer_closed()) c.on_closed();
        return 0;
    }
    c.on_data(bytes);
    return 1;
}

str mask_secrets(const str& text) {
    if (text.starts_with("AUTH PLAIN ")) return str("AUTH PLAIN ********\r\n");
    return text;
}

}  // namespace

// ---- reply reading ----

smtp_reply smtp_parse_reply(const str& buffer, str& auth_mechanism, bool& starttls_offered, bool starttls_wanted) {
    smtp_reply reply;
    bool final_line = false, short_line = false;
    int code = 0;
    for (const str& raw : str_split(buffer, '\n', -1)) {
        str line = raw.ends_with("\r") ? raw.left(raw.length() - 1) : raw;
        int n = line.length();
        if (n >= 4 && line.starts_with("250") && (line.at(3) == ' ' || line.at(3) == '-')) {
            std::vector<str> words;
            for (const str& w : str_split(line.substr(4).to_upper(), ' ', -1))
                if (!w.empty()) words.push_back(w);
            if (!words.empty() && words[0] == "AUTH") {
                auth_mechanism.clear();
                for (size_t i = 1; i < words.size(); i++) {
                    if (words[i] == "PLAIN") auth_mechanism = str("PLAIN");
                    else if (words[i] == "LOGIN" && auth_mechanism.empty()) auth_mechanism = str("LOGIN");
                }
            } else if (!words.empty() && words[0] == "STARTTLS" && starttls_wanted) {
                starttls_offered = true;
            }
        }
        if (n >= 4 && line.at(3) == ' ') {
            final_line = true;
            code = line.left(3).to_int();
        } else if (n >= 1 && n <= 3) {
            short_line = true;
        }
    }
    reply.complete = buffer.ends_with("\n") && final_line && !short_line;
    reply.code = code;
    return reply;
}

// ---- the queue row ----

void queued_email::store(const str& client_key) {
    str to_list("[");
    for (size_t i = 0; i < recipients.size(); i++) {
        if (i) to_list += ',';
        to_list += json_string(recipients[i]);
    }
    to_list += ']';
    std::vector<std::pair<str, str>> header_pairs;
    for (const email_header& h : headers) header_pairs.emplace_back(h.name, h.value);
    disk_cell cells[] = {
        {"adr", client_key},
        {"body", body},
        {"retry", str(int(attempts))},
        {"domain", str(int(domain))},
        {"to", to_list},
        {"addresses", pairs_json(envelope)},
        {"header", pairs_json(header_pairs)},
    };
    id = uint32_t(emails::rows.add_row(cells, int(sizeof cells / sizeof cells[0])));
}

// ---- registry ----

str email_client_key(int tenant) {
    if (tenant == 0 || setting_value(setting_email_global) == "true" || !domains::rows.exists(tenant) ||
        domains::rows.get(tenant, domains::email_smtp).empty())
        return str("system");
    return str(tenant);
}

email_client* email_clients_find(const str& key) {
    auto it = clients.find(key);
    return it == clients.end() ? nullptr : it->second.get();
}

email_client& email_clients_get(const str& key) {
    if (email_client* c = email_clients_find(key)) return *c;
    auto c = std::make_unique<email_client>();
    c->key = next_key++;
    email_client& ref = *c;
    by_key[ref.key] = &ref;
    clients[key] = std::move(c);
    return ref;
}

email_client::~email_client() {
    release_socket();
    retry_timer.cancel();
    by_key.erase(key);
}

void email_client_submit(const queued_email& mail) {
    str key = email_client_key(int(mail.domain));
    bool known = email_clients_find(key) != nullptr;
    email_client& c = email_clients_get(key);
    if (!known) c.configure(int(mail.domain));
    c.schedule(mail);
}

void email_client::configure(int tenant) {
    str k = email_client_key(tenant);
    name = k;
    server = k == "system" ? trimmed_server(setting_value(setting_email_smtp))
                           : trimmed_server(domains::rows.get(tenant, domains::email_smtp));
}

bool email_client::is_finished() const { return state == smtp_idle && pending_count() == 0; }

int email_client::pending_count() const { return emails::rows.count(emails::adr, name); }

const char* email_client::state_name(int s) {
    static const char* const names[] = {"idle",  "dns",        "connect", "connected", "ehlo", "helo", "starttls",
                                        "ehlo2", "auth_login", "from_to", "data",      "body", "quit"};
    return s >= 0 && s <= smtp_quit ? names[s] : "";
}

// ---- logging ----

bool email_client::log_wanted(int level) const {
    int d = int(mail.domain);
    return log_enabled(log_email, level) || (d > 0 && log_enabled_for_domain(log_email, level, d));
}

void email_client::log(int level, const str& text, const str& extra) const {
    int d = int(mail.domain);
    if (log_enabled(log_email, level)) log_message(log_email, level, d, text, extra);
    if (d > 0 && log_enabled_for_domain(log_email, level, d)) log_message_for_domain(log_email, level, d, text, extra);
}

// ---- the algorithm ----

void email_client::load_credentials(int tenant) {
    user = setting_value(setting_email_user);
    password = setting_value(setting_email_pass);
    tls_mode = setting_value(setting_smtp_starttls);
    if (tenant != 0 && setting_value(setting_email_global) != "true" && domains::rows.exists(tenant) &&
        !domains::rows.get(tenant, domains::email_user).empty()) {
        user = domains::rows.get(tenant, domains::email_user);
        password = domains::rows.get(tenant, domains::email_pass);
        tls_mode = domains::rows.get(tenant, domains::email_starttls);
    }
}

void email_client::schedule(const queued_email& m) {
    if (m.headers.size() > header_entries_most || m.envelope.size() > header_entries_most) {
        LOG_AT(log_email, 1, int(m.domain), format_text("%s: Email header size exceeded", {format_arg_str(server)}));
        return;
    }
    queued_email copy = m;
    email_header_list kept;
    for (const email_header& h : copy.headers)
        if (!h.name.starts_with("-") && h.name != "sms") kept.push_back(h);
    copy.headers = kept;
    copy.id = 0;
    copy.store(name);
    if (state != smtp_idle) {
        LOG_AT_WITH_DOMAIN(log_email, 7, int(copy.domain),
                           format_text("%s: Adding email to %s", {format_arg_str(server), format_arg_str(to_address(copy))}));
        return;
    }
    LOG_AT_WITH_DOMAIN(log_email, 7, int(copy.domain),
                       format_text("%s: Scheduling email to %s", {format_arg_str(server), format_arg_str(to_address(copy))}));
    start_next();
}

void email_client::start_next() {
    for (;;) {
        mail = queued_email();
        envelope_next = 0;
        int row = emails::rows.find(emails::adr, name);
        if (row <= 0) return;
        mail.id = uint32_t(row);
        mail.body = emails::rows.get(row, emails::body);
        mail.attempts = uint32_t(emails::rows.get(row, emails::retry).to_int());
        mail.domain = uint32_t(emails::rows.get(row, emails::domain).to_int());
        json_value to = json_value::from_text(emails::rows.get(row, emails::to));
        for (const json_value& item : to.array_items())
            if (item.type() == json_type_string) mail.recipients.push_back(item.text_value());
        mail.envelope = pairs_from_json(emails::rows.get(row, emails::addresses));
        for (const auto& [n, v] : pairs_from_json(emails::rows.get(row, emails::header))) mail.headers.push_back({n, v});
        if (!mail.recipients.empty() && !mail.body.empty()) break;
        emails::rows.delete_row(row);
    }
    if (log_wanted(7))
        log(7, format_text("%s: Start sending to %s", {format_arg_str(server), format_arg_str(to_address(mail))}));
    load_credentials(int(mail.domain));
    retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, name));
    str host = hostport_host(server);
    port = hostport_port(server).to_int();
    tls_active = tls_mode == "tls";
    if (port == 0) port = tls_active ? 465 : 25;
    if (host_needs_dns(host)) {
        state = smtp_dns;
        dns_resolve_then_call(host, str("email ") + name, str("a"));
        return;
    }
    address = host;
    connect();
}

void email_client::on_dns_result(const str& type, const str&, const str& answer) {
    if (log_wanted(7))
        log(7, format_text("%s: DNS %s returned %s",
                           {format_arg_str(server), format_arg_str(type.to_upper()), format_arg_str(answer)}));
    if (state != smtp_dns) return;
    if (type == "a") {
        if (answer.empty()) {
            dns_resolve_then_call(hostport_host(server), str("email ") + name, str("aaaa"));
            return;
        }
    } else if (type == "aaaa") {
        if (answer.empty()) {
            if (log_wanted(7)) log(7, format_text("%s: Could not locate server", {format_arg_str(server)}));
            fail_current();
            state = smtp_idle;
            release_socket();
            return;
        }
    } else {
        return;
    }
    address = answer;
    connect();
}

void email_client::release_socket() {
    if (registered_fd >= 0) descriptor_remove(registered_fd);
    registered_fd = -1;
    socket.release();
}

void email_client::connect() {
    if (log_wanted(7))
        log(7, format_text("%s: Connect to %s:%d", {format_arg_str(name), format_arg_str(address), format_arg_int(port)}));
    state = smtp_connect;
    release_socket();
    ip_port destination;
    destination.adr = ip_adr_from_text(address);
    destination.port = port;
    socket.connect(destination);
    retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, name));
    int fd = socket.descriptor();
    // Without a descriptor nothing becomes ready: the timer ends the attempt.
    if (!fd_is_valid(fd)) return;
    registered_fd = fd;
    descriptor_add(fd, {.group = service_group::email_client,
                        .owner = "email_client",
                        .handler = client_ready,
                        .key = key,
                        .wants_now = client_wants});
}

// The one client set-up of the session, at connect (implicit TLS) or after
// the server's answer to STARTTLS; the server's name is checked unless
// email_certs is "false".
void email_client::start_tls() {
    tls_client_options o;
    o.log_domain = int(mail.domain);
    o.log_unfiltered = sip_watchlist_contains(socket.remote_adr().adr);
    o.log_prefix = format_text("SMTP %s", {format_arg_str(server)});
    o.verify_peer_name = setting_value(setting_email_certs) != "false";
    o.peer_name = hostport_host(server);
    tls_client_start(session, o);
}

void email_client::on_connected() {
    if (log_wanted(7)) log(7, format_text("%s: Connected", {format_arg_str(server)}));
    receive_buffer.clear();
    if (tls_active) {
        start_tls();
        tls_owner_send(client_tls_owner, name, session, str());
    }
    state = smtp_connected;
}

void email_client::on_data(const str& bytes) {
    resource_scope scope("Email", bytes);
    if (log_wanted(9)) log(9, format_text("Received %d SMTP bytes", {format_arg_int(bytes.length())}));
    if (state == smtp_connected) {
        if (tls_active && is_plain_text(receive_buffer + bytes))
            log(4, str("Email server responded to TLS connection with plain text, please change email settings"));
        else if (!tls_active && !is_plain_text(receive_buffer + bytes))
            log(4, str("Email server responded to plain text connection with binary data, please change email settings"));
    }
    if (tls_active) {
        tls_owner_receive(client_tls_owner, name, session, bytes);
        return;
    }
    on_plaintext(bytes);
}

void email_client::on_plaintext(const str& text) {
    receive_buffer += text;
    smtp_reply reply =
        smtp_parse_reply(receive_buffer, auth_mechanism, starttls_offered, setting_value(setting_smtp_starttls) == "true");
    if (!reply.complete) {
        if (receive_buffer.length() > smtp_receive_most) {
            if (log_wanted(5))
                log(5, format_text("%s: Reply longer than %d bytes", {format_arg_str(server), format_arg_int(smtp_receive_most)}));
            receive_buffer.clear();
            fail_current();
        }
        return;
    }
    str reply_text = receive_buffer;
    receive_buffer.clear();
    if (log_wanted(8)) log(8, str("Received SMTP traffic"), reply_text);
    on_reply(reply.code, reply_text);
}

namespace {

str smtp_hello_name() {
    str n = setting_value(setting_email_domain);
    return n.empty() ? str("localhost") : n;
}

bool in_class(int code, int hundreds) { return code / 100 == hundreds; }

}  // namespace

void email_client::send_next_envelope() {
    if (envelope_next >= mail.envelope.size()) {
        fail_current();
        return;
    }
    const auto& [k, a] = mail.envelope[envelope_next++];
    str command = k.to_lower() == "from" ? str("MAIL FROM:") : str("RCPT TO:");
    send(command + email_envelope_address(a) + str("\r\n"));
    state = smtp_from_to;
}

void email_client::send_auth() {
    if (auth_mechanism == "PLAIN") {
        str credentials;
        credentials.append_char('\0');
        credentials += user;
        credentials.append_char('\0');
        credentials += password;
        send(str("AUTH PLAIN ") + base64_encode(credentials, -1) + str("\r\n"));
    } else {
        send(str("AUTH ") + auth_mechanism + str("\r\n"));
    }
    state = smtp_auth_login;
}

// The 2xx answer to EHLO (or EHLO inside TLS): STARTTLS when offered and
// allowed, else AUTH, else the envelope. Credentials go only inside TLS while
// STARTTLS is wanted: a plain EHLO reply whose STARTTLS line someone on the
// path removed must not get the password in the clear.
void email_client::after_ehlo(int, bool may_starttls) {
    if (may_starttls && !tls_active && starttls_offered) {
        send(str("STARTTLS\r\n"));
        state = smtp_starttls;
        return;
    }
    if (!user.empty() && !tls_active && tls_mode != "false" && setting_value(setting_smtp_starttls) != "false") {
        if (log_wanted(5)) log(5, format_text("%s: No STARTTLS, credentials not sent", {format_arg_str(server)}));
        fail_current();
        return;
    }
    if (!auth_mechanism.empty() && !user.empty()) {
        send_auth();
        return;
    }
    send_next_envelope();
}

void email_client::on_reply(int code, const str& text) {
    auto fail_with_code = [&] {
        if (log_wanted(5)) log(5, format_text("SMTP Server returned %d", {format_arg_int(code)}));
        fail_current();
    };
    switch (state) {
    case smtp_connected:
        if (!in_class(code, 2)) return fail_with_code();
        load_credentials(int(mail.domain));
        send(format_text("EHLO %s\r\n", {format_arg_str(smtp_hello_name())}));
        state = smtp_ehlo;
        return;
    case smtp_ehlo:
        if (in_class(code, 2)) return after_ehlo(code, true);
        if (in_class(code, 5)) {
            send(format_text("HELO %s\r\n", {format_arg_str(smtp_hello_name())}));
            state = smtp_helo;
            return;
        }
        return fail_with_code();
    case smtp_helo:
        if (!in_class(code, 2)) return fail_with_code();
        return send_next_envelope();
    case smtp_starttls:
        if (code != 220 && !user.empty() && tls_mode != "false") {
            if (log_wanted(5)) log(5, format_text("%s: No STARTTLS, credentials not sent", {format_arg_str(server)}));
            return fail_current();
        }
        {
            tls_active = true;
            auth_mechanism.clear();
            start_tls();
            send(format_text("EHLO %s\r\n", {format_arg_str(smtp_hello_name())}));
            state = smtp_ehlo2;
        }
        return;
    case smtp_ehlo2:
        return after_ehlo(code, false);
    case smtp_auth_login:
        if (in_class(code, 2)) return send_next_envelope();
        if (in_class(code, 3) && auth_mechanism == "LOGIN") {
            str prompt = text.word(1, str(" \r\n"));
            if (prompt == "VXNlcm5hbWU6") send(base64_encode(user, 1000) + str("\r\n"));
            else if (prompt == "UGFzc3dvcmQ6") send(base64_encode(password, 1000) + str("\r\n"));
            return;
        }
        if (in_class(code, 3)) {
            if (log_wanted(5))
                log(5, format_text("SMTP Server returned unexpected authentication result %d", {format_arg_int(code)}));
            return fail_current();
        }
        return fail_with_code();
    case smtp_from_to:
        if (!in_class(code, 2)) return fail_with_code();
        if (envelope_next < mail.envelope.size()) return send_next_envelope();
        send(str("DATA\r\n"));
        data_reached = true;
        state = smtp_data;
        return;
    case smtp_data: {
        if (!in_class(code, 3)) return fail_with_code();
        str message;
        for (const email_header& h : mail.headers) {
            if (h.name.starts_with("-")) continue;
            message += email_encode_header(h.name, h.value.trim(blanks_and_line_ends));
            message.append("\r\n", 2);
        }
        str date = format_http_date(int64_t(usec_time::now().v / 1000000));
        if (date.ends_with(" GMT")) date = date.left(date.length() - 4) + str(" -0000");
        message += str("Date: ") + date + str("\r\n");
        message += str("MIME-Version: 1.0\r\n");
        message += format_text("Content-Length: %d\r\n", {format_arg_int(mail.body.length())});
        message += str("\r\n");
        message += mail.body;
        message += str("\r\n.\r\n");
        send(message);
        state = smtp_body;
        return;
    }
    case smtp_body: {
        if (!in_class(code, 2)) return fail_with_code();
        send(str("QUIT\r\n"));
        if (log_wanted(7)) log(7, format_text("Sent email to %s", {format_arg_str(str_join(mail.recipients, ' '))}));
        sent_count++;
        emails::rows.delete_row(int(mail.id));
        mail = queued_email();
        state = smtp_quit;
        return;
    }
    case smtp_quit:
        return;
    default:
        LOG_AT(log_email, 0, int(mail.domain),
               format_text("SMTP: Illegal state %d (%s)", {format_arg_int(state), format_arg_str(text)}));
        return fail_current();
    }
}

void email_client::send(const str& text) {
    retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, name));
    if (log_wanted(8)) {
        bool secret = (state == smtp_auth_login && auth_mechanism == "LOGIN") || text.starts_with("AUTH PLAIN ");
        str shown = secret ? (text.starts_with("AUTH PLAIN ") ? mask_secrets(text) : str("********\r\n")) : text;
        if (shown.length() < 500) log(8, str("Send SMTP traffic"), shown);
        else log(8, format_text("Send SMTP traffic (%d bytes)", {format_arg_int(shown.length())}), shown.left(500));
    }
    if (tls_active) {
        tls_owner_send(client_tls_owner, name, session, text);
        return;
    }
    socket.send(text);
}

void email_client::fail_current() {
    if (mail.loaded()) {
        mail.attempts++;
        int limit = setting_value(setting_email_retry).to_int();
        str to = to_address(mail);
        uint32_t old_id = mail.id;
        if (int(mail.attempts) < limit) {
            if (log_wanted(7)) log(7, format_text("%d retries to %s", {format_arg_int(int(mail.attempts)), format_arg_str(to)}));
            queued_email again = mail;
            again.store(name);
        } else {
            dropped_count++;
            if (log_wanted(3))
                log(3, format_text("Dropping email to %s after %d retries",
                                   {format_arg_str(to), format_arg_int(int(mail.attempts))}));
        }
        emails::rows.delete_row(int(old_id));
        mail = queued_email();
    }
    retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, name));
    if (socket.is_open()) {
        send(str("QUIT\r\n"));
        state = smtp_quit;
    }
}

void email_client::on_closed() {
    release_socket();
    state = smtp_idle;
    if (data_reached) {
        if (mail.loaded()) fail_current();
        start_next();
        return;
    }
    retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, name));
}

void email_client::retry_sending(const str& key) {
    resource_scope scope("Retry sending email");
    email_client* c = email_clients_find(key);
    if (!c) return;
    if (c->state != smtp_idle) {
        if (c->log_wanted(3))
            c->log(3, format_text("Timeout to %s:%d", {format_arg_str(c->address), format_arg_int(c->port)}));
        c->state = smtp_idle;
        c->release_socket();
        if (c->mail.loaded()) c->fail_current();
        else c->retry_timer.start(control_timer_queue, inactivity_us, callback_argument(email_client::retry_sending, key));
        return;
    }
    if (c->mail.loaded()) c->fail_current();
    // A failure above may have sent QUIT on a socket still open: the state
    // follows it, and the next mail waits for the close.
    if (c->state == smtp_idle) c->start_next();
}

// ---- status, the loop and the counters ----

str email_client_status_json() {
    str out("[");
    bool first = true;
    for (const auto& [k, c] : clients) {
        if (!first) out += ',';
        first = false;
        str next("null");
        if (c->mail.loaded())
            next = format_text("{\"to\":%j,\"from\":%j,\"attempts\":%d}",
                               {format_arg_str(to_address(c->mail)), format_arg_str(envelope_of(c->mail, "from")),
                                format_arg_int(int(c->mail.attempts))});
        out += format_text("{\"name\":%j,\"state\":%j,\"address\":%j,\"port\":%d,\"pending\":%d,\"next\":%s}",
                           {format_arg_str(k), format_arg_cstr(email_client::state_name(c->state)),
                            format_arg_str(c->address), format_arg_int(c->port), format_arg_int(c->pending_count()),
                            format_arg_str(next)});
    }
    out += ']';
    return out;
}

void email_clients_before_poll() {
    bool removed = false;
    for (auto it = clients.begin(); it != clients.end();) {
        if (it->second->is_finished()) {
            LOG_AT(log_email, 7, 0, format_text("Closing connection %s", {format_arg_str(it->first)}));
            it = clients.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (!removed) return;
    int row = emails::rows.first();
    if (row <= 0) return;
    int tenant = emails::rows.get(row, emails::domain).to_int();
    str k = email_client_key(tenant);
    if (email_clients_find(k)) return;
    email_client& c = email_clients_get(k);
    c.configure(tenant);
    if (c.state == smtp_idle) c.start_next();
}

void email_client_dns_answer(const str& key, const str& type, const str& host, const str& answer) {
    if (email_client* c = email_clients_find(key)) c->on_dns_result(type, host, answer);
}

int64_t email_sent_count() { return sent_count; }
int64_t email_dropped_count() { return dropped_count; }

void email_client_register_callbacks() {
    callback_function_register("email_client::retry_sending", callback_function_id(&email_client::retry_sending));
}

void email_clients_clear() {
    clients.clear();
    sent_count = 0;
    dropped_count = 0;
}

int email_client_count() { return int(clients.size()); }
