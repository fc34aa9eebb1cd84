#include "sip/registrations.h"
#include "config/columns/macs.h"
#include "storage/table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "sip/call_ports.h"
#include "sip/kept_answers.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/transport_receive.h"
#include "util/date_format.h"
#include "util/random.h"
#include "util/str_builder.h"
#include "util/text.h"
#include "net/blocking.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

const str trim_set(" \t\r\n");

void own_texts(std::vector<sip_param>& params) {
    for (sip_param& p : params) {
        own_text_in_place(p.name);
        own_text_in_place(p.value);
    }
}

void own_texts(name_addr& a) {
    for (str* text : {&a.display_name, &a.uri.text, &a.uri.scheme, &a.uri.user, &a.uri.password, &a.uri.host,
                      &a.uri.port, &a.tag})
        own_text_in_place(*text);
    own_texts(a.uri.parameters);
    own_texts(a.uri.headers);
    own_texts(a.parameters);
}

// Every request of a registration looks its Call-ID up, and among tens of
// thousands an ordered map compares a dozen long texts. Call-IDs are the
// senders' choice: the seed, drawn once, keeps them from aiming at one bucket.
struct call_id_hash {
    uint64_t seed;
    size_t operator()(const str& text) const { return call_id_text_hash(seed, text); }
};

using record_map = std::unordered_map<str, std::unique_ptr<sip_registration>, call_id_hash>;

record_map& records() {
    static auto* r = new record_map(64, call_id_hash{uint64_t(random_int()) << 32 ^ uint64_t(random_int())});
    return *r;
}

// transport name ":" address text -> Call-IDs, ordered as the walks over a
// source's registrations take them, and each Call-ID's keys: nearly always
// one, so a short list rather than a tree of its own per Call-ID.
struct registration_index {
    explicit registration_index(const call_id_hash& hash) : call_ids_of(64, hash), keys_of(64, hash) {}
    std::unordered_map<str, std::set<str>, call_id_hash> call_ids_of;
    std::unordered_map<str, std::vector<str>, call_id_hash> keys_of;
    size_t entries = 0;
};

registration_index& index_entries() {
    static auto* i = new registration_index(call_id_hash{uint64_t(random_int()) << 32 ^ uint64_t(random_int())});
    return *i;
}

void remove_index_entries_of(const str& call_id) {
    registration_index& idx = index_entries();
    auto keys = idx.keys_of.find(call_id);
    if (keys == idx.keys_of.end()) return;
    for (const str& key : keys->second) {
        auto ids = idx.call_ids_of.find(key);
        if (ids == idx.call_ids_of.end()) continue;
        idx.entries -= ids->second.erase(call_id);
        if (ids->second.empty()) idx.call_ids_of.erase(ids);
    }
    idx.keys_of.erase(keys);
}

void log_sip_tenant(int level, int tenant, const str& text) {
    LOG_AT(log_sip, level, 0, text);
    if (tenant > 0 && log_enabled_for_domain(log_sip, level, tenant))
        log_message_for_domain(log_sip, level, tenant, text);
}

void arm_seconds(sip_registration& r, int seconds) {
    r.expiry_timer.start(control_timer_queue, usec_from_seconds(seconds),
                         callback_argument(&remove_registration, r.call_id));
}

int retry_after_seconds() {
    int seconds = setting_value(setting_sub_expires).to_int();
    return seconds == 0 ? 3600 : seconds;
}

void send_error(sip_registration& r, const sip_message& request, int status, const str& reason) {
    sip_message response = sip_message::make_response(status, reason, request);
    if (status == 404 || status == 480) response.add_header(str("Retry-After"), str(retry_after_seconds()));
    response.log_domain = r.tenant;
    send_packet(std::move(response));
}

bool is_sip_contact(const name_addr& c) {
    return c.uri.scheme.equals_nocase("sip") || c.uri.scheme.equals_nocase("sips");
}

// "Contact: *": the compact text of the contact is the star alone, which only
// a contact without brackets, display name and parameters can give.
bool is_wildcard_contact(const name_addr& c) {
    if (c.angle_brackets || !c.display_name.empty() || !c.tag.empty() || !c.parameters.empty() ||
        c.uri.parameter_count() > 0)
        return false;
    if (!c.uri.changed) return c.uri.text == "*";
    name_addr copy = c;
    return copy.to_text_compact() == "*";
}

// An HTTP or HTTPS URI where the subscriber wants its notifications posted:
// the first one, replaced by a later "https" one.
str web_contact_of(const sip_message& request) {
    str found;
    auto consider = [&found](const str& uri) {
        str scheme = uri.word(0, str(":")).to_lower();
        if (scheme != "http" && scheme != "https") return;
        if (found.empty() || uri.starts_with("https")) found = uri;
    };
    for (const str& value : request.get_header_values(str("WWW-Contact"), str(), true)) {
        name_addr a = name_addr::from_text(value.trim(trim_set));
        str text = a.uri.to_text();
        if (!text.empty() && found.empty()) found = text;
        else if (text.starts_with("https")) found = text;
    }
    if (!found.empty()) return found;
    for (const name_addr& c : request.contact) {
        if (is_sip_contact(c)) continue;
        name_addr copy = c;
        str text = copy.to_text_compact().trim(trim_set);
        if (text.starts_with("<") && text.length() >= 2 && text.right(1) == ">") text = text.substr(1, text.length() - 2);
        consider(text);
    }
    return found;
}

str route_text_of(const std::vector<name_addr>& entries, const str& contact_text) {
    if (entries.empty()) return contact_text;
    str out;
    for (name_addr e : entries) {
        out += e.to_text_compact();
        out += ',';
    }
    out += contact_text;
    return out;
}

name_addr placeholder_contact() {
    return name_addr::from_text(str("<sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}>"));
}

// The address change of a record takes effect only once the request that
// brings it authenticated: the index moves and the change is reported. key is
// the request's source text.
void apply_source(sip_registration& r, const sip_message& request, const str& key) {
    str transport_name = sip_transport_to_text(request.transport);
    bool moved = r.transport != request.transport || r.source != request.remote_address;
    if (moved && !r.source.is_unset()) {
        str old_transport = sip_transport_to_text(r.transport);
        if (r.registered) {
            str from = r.from.uri.to_text();
            str subject = format_text("Address change for %s", {format_arg_str(from)});
            str text = format_text("Source address for %s has changed from %s:%s to %s:%s",
                                   {format_arg_str(from), format_arg_str(old_transport),
                                    format_arg_str(r.source.to_text()), format_arg_str(transport_name),
                                    format_arg_str(request.remote_address.to_text())});
            if (log_enabled(log_register, 3)) log_message(log_register, 3, 0, text, request.raw_text);
            if (r.tenant > 0 && log_enabled_for_domain(log_register, 3, r.tenant))
                log_message_for_domain(log_register, 3, r.tenant, text, request.raw_text);
            if (request.method == sip_method_register && !request.websocket)
                admin_notification_send(r.tenant, setting_email_address_change, subject, text, request.raw_text, true, true);
        }
        registration_index_remove(registration_index_key(old_transport, r.source), r.call_id);
    }
    r.source = request.remote_address;
    r.transport = request.transport;
    registration_index_add(key, r.call_id);
}

// The white entry a REGISTER earns: exactly this address and port, for the
// seconds granted.
void white_list_source(const ip_port& source, const str& transport, int seconds, const str& comment) {
    if (source.port == 0 || source.adr.empty() || seconds <= 0) return;
    int bits = source.adr.length() == 16 ? 128 + 16 : 32 + 16;
    access_list_add_entry(source, bits, true, transport == "udp" ? access_list_id::sip_udp : access_list_id::sip_tcp,
                          seconds, comment);
}

}  // namespace

sip_registration* registration_find(const str& call_id) {
    auto it = records().find(call_id);
    return it == records().end() ? nullptr : it->second.get();
}

namespace {

// The records made most recently, oldest first, by Call-ID and serial; one
// older than these that is still unproven has waited long enough.
std::deque<std::pair<str, uint64_t>>& made_order() {
    static auto* d = new std::deque<std::pair<str, uint64_t>>;
    return *d;
}

uint64_t last_serial = 0;
size_t window_bytes_total = 0;   // what the records of made_order were charged
uint64_t bytes_shed = 0;         // unproven records that went for the bytes
int64_t bytes_logged = -1;       // scheduler time of the last line, -1 none

bool unproven(const sip_registration& r) { return !r.registered && r.reauth_countdown == 0; }

// The oldest entry leaves the window, and its record's charge with it while
// the record is still the one it names. A record still unproven goes too,
// but for keep (the record whose request is being handled), which only
// leaves the window. True when a record went.
bool pop_oldest(const sip_registration* keep) {
    auto& order = made_order();
    std::pair<str, uint64_t> oldest = order.front();
    order.pop_front();
    sip_registration* r = registration_find(oldest.first);
    if (!r || r->serial != oldest.second) return false;
    window_bytes_total -= r->window_bytes;
    r->window_bytes = 0;
    r->windowed = false;
    if (r == keep || !unproven(*r)) return false;
    sip_registration_erase(oldest.first, false);
    return true;
}

// Oldest first, until the charges and what is coming fit the byte bound.
void shed_for_bytes(const sip_registration* keep, size_t coming) {
    auto& order = made_order();
    while (!order.empty() && window_bytes_total + coming > unproven_registration_bytes_most) {
        if (!pop_oldest(keep)) continue;
        bytes_shed++;
        if (!log_once_a_minute(bytes_logged)) continue;
        LOG_AT(log_register, 4, 0,
               format_text("Registration records no request proved hold %d MiB: the oldest go before their time "
                           "(%u so far)",
                           {format_arg_int(int(unproven_registration_bytes_most >> 20)), format_arg_uint64(bytes_shed)}));
    }
}

// A request the record queues while unproven: the record holds it whole.
void charge_queued(sip_registration& r, const sip_message& request) {
    if (!r.windowed || !unproven(r)) return;
    size_t bytes = size_t(request.raw_text.length());
    r.window_bytes += bytes;
    window_bytes_total += bytes;
    shed_for_bytes(&r, 0);
}

}  // namespace

sip_registration& registration_get(const str& call_id, size_t bytes) {
    auto it = records().find(call_id);
    if (it != records().end() && it->second) return *it->second;
    auto& order = made_order();
    while (order.size() >= unproven_registrations_most) pop_oldest(nullptr);
    shed_for_bytes(nullptr, bytes);
    str own = own_text(call_id);
    std::unique_ptr<sip_registration>& slot = records()[own];
    slot = std::make_unique<sip_registration>();
    slot->call_id = own;
    slot->serial = ++last_serial;
    slot->window_bytes = bytes;
    slot->windowed = true;
    window_bytes_total += bytes;
    order.emplace_back(own, slot->serial);
    return *slot;
}

size_t registration_count() { return records().size(); }
size_t registration_index_count() { return index_entries().entries; }

bool registration_forget(const str& call_id) {
    auto it = records().find(call_id);
    if (it == records().end()) return false;
    if (it->second && it->second->windowed) window_bytes_total -= it->second->window_bytes;
    remove_index_entries_of(call_id);
    records().erase(it);
    return true;
}

size_t unproven_registration_bytes() { return window_bytes_total; }
uint64_t unproven_registrations_shed_for_bytes() { return bytes_shed; }

void registrations_clear() {
    records().clear();
    made_order().clear();
    window_bytes_total = 0;
    bytes_shed = 0;
    bytes_logged = -1;
    registration_index& idx = index_entries();
    idx.call_ids_of.clear();
    idx.keys_of.clear();
    idx.entries = 0;
}

str registration_index_key(const str& transport_name, const ip_port& source) {
    str key = transport_name;
    key += ':';
    key += source.to_text();
    return key;
}

void registration_index_add(const str& key, const str& call_id) {
    registration_index& idx = index_entries();
    if (!idx.call_ids_of[key].insert(call_id).second) return;
    // Not there yet: the Call-ID was not under this key.
    idx.keys_of[call_id].push_back(key);
    idx.entries++;
}

void registration_index_remove(const str& key, const str& call_id) {
    registration_index& idx = index_entries();
    auto ids = idx.call_ids_of.find(key);
    if (ids == idx.call_ids_of.end() || ids->second.erase(call_id) == 0) return;
    idx.entries--;
    if (ids->second.empty()) idx.call_ids_of.erase(ids);
    auto keys = idx.keys_of.find(call_id);
    if (keys != idx.keys_of.end()) {
        std::vector<str>& list = keys->second;
        auto at = std::find(list.begin(), list.end(), key);
        if (at != list.end()) list.erase(at);
        if (list.empty()) idx.keys_of.erase(keys);
    }
}

std::vector<str> registration_index_call_ids(const str& key) {
    auto ids = index_entries().call_ids_of.find(key);
    if (ids == index_entries().call_ids_of.end()) return {};
    return std::vector<str>(ids->second.begin(), ids->second.end());
}

bool registration_index_has(const str& key) { return index_entries().call_ids_of.count(key) != 0; }

bool registration_binding_known(const str& transport_name, const ip_port& source) {
    return registration_index_has(registration_index_key(transport_name, source));
}

void sip_registration_erase(const str& call_id, bool log_missing) {
    if (!registration_find(call_id)) {
        if (log_missing)
            LOG_AT(log_sip, 4, 0, format_text("Cannot find registration %s", {format_arg_str(log_quote(call_id))}));
        return;
    }
    registration_expire(call_id);
    registration_forget(call_id);
}

void remove_registration(const str& call_id) { sip_registration_erase(call_id, true); }

void remove_registration_quiet(const str& call_id) { sip_registration_erase(call_id, false); }

str registration_of_request(const sip_message& request) {
    str key = registration_index_key(sip_transport_to_text(request.transport), request.remote_address);
    str user = request.from.uri.get_user();
    str found;
    int matches = 0;
    for (const str& call_id : registration_index_call_ids(key)) {
        sip_registration* r = registration_find(call_id);
        if (!r || !r->event.empty() || r->from.uri.get_user() != user) continue;
        found = call_id;
        matches++;
    }
    if (matches > 1)
        LOG_LIMITED(log_sip, 5, 0, ip_adr_to_text(request.remote_address.adr, true),
                    str("Cannot determine from what registration the request was sent"));
    return found;
}

bool is_mac_address(const str& text) {
    if (text.length() != 12 || text == "000000000000") return false;
    for (int i = 0; i < 12; i++) {
        int c = text.at(i);
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool mac_uses_device_refresh(const str& text) {
    if (!is_mac_address(text)) return false;
    int row = macs::rows.find(macs::adr, text.to_upper());
    return row > 0 && macs::rows.get(row, macs::refresh) == "true";
}

bool registration_nat_expiry_allowed(const sip_registration& registration) {
    return !mac_uses_device_refresh(registration.auth_user);
}

void registration_detect_nat(sip_registration& r, const sip_message& request) {
    r.nat = false;
    size_t vias = request.via.size();
    if (vias == 0) return;
    if (vias > 1 && setting_value(setting_register_via_count) != "false") return;
    if (request.transport == sip_transport_tcp || request.transport == sip_transport_tls) {
        if (setting_value(setting_nat_tcp2).is_integer()) {
            r.nat = true;
            return;
        }
        for (const name_addr& c : request.contact)
            if (is_sip_contact(c) && !c.get_parameter(str("reg-id")).empty()) r.nat = true;
        return;
    }
    if (request.transport != sip_transport_udp) return;
    const str& via = request.via[0];
    int semi = via.find(';');
    str params = semi < 0 ? str() : via.substr(semi + 1);
    // Both parameters in one pass over the list.
    static const str names[2] = {str("received"), str("rport")};
    str values[2];
    param_list_get_many(params, ';', names, values, 2);
    if (!values[0].empty()) {
        r.nat = true;
        return;
    }
    const str& rport = values[1];
    if (rport.empty()) return;
    str sent_by = (semi < 0 ? via : via.left(semi)).trim(trim_set);
    sent_by = sent_by.word(1, str(" \t")).trim(trim_set);
    int start = 0;
    if (sent_by.starts_with("[")) {
        int close = sent_by.find(']');
        start = close < 0 ? sent_by.length() : close;
    }
    int colon = sent_by.find(str(":"), start);
    str port = colon < 0 ? str() : sent_by.substr(colon + 1);
    r.nat = rport != port;
}

namespace {

// 200 with every binding of the request's address of record: the contacts of
// the registrations of its To with what is left of their expiry.
void answer_binding_query(const sip_registration& r, const sip_message& request) {
    sip_message response = sip_message::make_response(200, str("Ok"), request);
    response.contact.clear();
    const str user = request.to.uri.get_user();
    const str host = request.to.uri.get_host_lower();
    usec_time now = scheduler_now();
    int grace = setting_value(setting_reg_grace).to_int();
    for (const auto& [call_id, other] : records()) {
        if (!other->registered || !other->event.empty() || other->tenant != r.tenant || other->route_set.empty())
            continue;
        if (other->to.uri.get_user() != user || other->to.uri.get_host_lower() != host) continue;
        int left = other->expiry_timer.is_armed() ? other->expiry_timer.seconds_until_due(now) - grace : 0;
        if (left > other->granted_expiry) left = other->granted_expiry;
        if (left <= 0) continue;
        name_addr binding = other->route_set.back();
        binding.clear_parameters();
        binding.set_parameter(str("expires"), str(left));
        response.contact.push_back(std::move(binding));
    }
    response.add_header(str("Server"), make_user_agent_text());
    response.connection_key = r.connection_key.empty() ? request.connection_key : r.connection_key;
    response.log_domain = r.tenant;
    send_packet(std::move(response));
}

}  // namespace

namespace {

// The contact a request of a registration binds. Its text and the copy the
// record keeps are made for the check whether the device moved or once the
// request passed: a challenged request needs neither.
struct request_contact {
    const name_addr* contact = nullptr;
    bool wildcard = false;
    // RFC 3261 10.2.3: a REGISTER without Contact asks for the bindings.
    bool query = false;
    bool made = false;
    name_addr copy;
    str text;
};

// Arms the guard of a record that never gets an answer; true when armed here,
// so that it need not be armed again for the same 15 seconds on a refusal.
bool arm_answer_guard(sip_registration& r) {
    if (r.expiry_timer.is_armed()) return false;
    arm_seconds(r, 15);
    return true;
}

// Finds the first SIP contact that does not remove itself, or the wildcard,
// and whether the request is a binding query; reads the parsed Contact list.
request_contact find_contact(const sip_message& request) {
    request_contact c;
    for (const name_addr& each : request.contact) {
        if (is_wildcard_contact(each)) {
            c.wildcard = true;
            continue;
        }
        if (!is_sip_contact(each) || each.uri.get_parameter(str("expires")) == "0") continue;
        c.contact = &each;
        break;
    }
    c.query = !c.contact && !c.wildcard && request.contact.empty() && request.method == sip_method_register;
    return c;
}

// Makes the contact's text ("*" for the wildcard) and the record's copy, once;
// needs the request the contact points into still in place.
void make_contact(request_contact& c) {
    if (c.made) return;
    c.made = true;
    if (!c.contact) {
        c.text = str("*");
        return;
    }
    c.copy = *c.contact;
    c.text = own_text(c.copy.to_text_compact());
}

// Tags the request's To; gives the record the From, To and Call-ID of its
// first request and the event (none for a REGISTER) of this one.
void adopt_dialog(sip_registration& r, sip_message& request) {
    if (request.to.tag.empty()) request.to.tag = str(random_int());
    if (r.from.has_empty_uri()) {
        r.from = request.from;
        own_texts(r.from);
    }
    if (r.to.has_empty_uri()) {
        r.to = request.to;
        own_texts(r.to);
    }
    if (r.call_id.empty()) r.call_id = own_text(request.call_id);
    if (request.method != sip_method_subscribe) {
        r.event = str();
        return;
    }
    str event = request.get_header(str("Event"), str("o"));
    int semi = event.find(';');
    r.event = own_text((semi < 0 ? event : event.left(semi)).trim(trim_set).to_lower());
    r.event_params = own_text(semi < 0 ? str() : event.substr(semi + 1).trim(trim_set));
}

// Asks the back end for the record's policy once; false when it is not known
// yet and the request went to the record's queue to wait for it.
bool policy_ready(sip_registration& r, sip_message& request) {
    if (!r.policy_known && !r.policy_requested) {
        r.policy_requested = true;
        pending_registration pending;
        pending.call_id = request.call_id;
        pending.request = &request;
        pending.socket = request.connection_key;
        pending.from_uri = &request.from.uri;
        // Nothing waits yet, and the back end mostly answers at once: then this
        // request goes on here rather than through the queue and from the top.
        registration_policy_request(pending);
        if (r.policy_known && r.tenant > 0) request.log_domain = r.tenant;
    }
    if (r.policy_known) return true;
    charge_queued(r, request);
    r.security_pending_queue.push_back(std::move(request));
    if (r.security_pending_queue.size() > registration_queue_limit) {
        log_sip_tenant(4, r.tenant,
                       format_text("Security has %d pending packets",
                                   {format_arg_int(int(r.security_pending_queue.size()))}));
        r.security_pending_queue.pop_front();
    }
    return false;
}

enum class check_outcome { answered, passed, passed_fresh };

// The sender and password check of a request whose policy is known: answered
// when it got its 403 or challenge; passed_fresh when it passed a fresh check
// (the record's countdown restarted). A passed request is marked authenticated.
check_outcome check_request(sip_registration& r, sip_message& request, request_contact& c, bool guard_armed) {
    // The record's policy (its tenant, credentials or the leave to skip the
    // check) and its credit were earned for the From it began with: a request
    // of the Call-ID that speaks for another user cannot borrow them.
    if (request.from.uri.get_user() != r.from.uri.get_user() ||
        request.from.uri.get_host_lower() != r.from.uri.get_host_lower()) {
        send_error(r, request, 403, str("Forbidden"));
        return check_outcome::answered;
    }
    // A moved source, another transport or another contact needs the password
    // again: else a known Call-ID would move a registration without one. A
    // failed attempt leaves the device's own credit alone.
    bool moved = false;
    if (r.reauth_countdown > 0) {
        make_contact(c);
        moved = r.source != request.remote_address || r.transport != request.transport || r.last_contact != c.text;
    }
    bool fresh = false;
    if (!r.account_found) {
        // Challenged like a known account (fresh nonce, no credentials that
        // could verify), so that the answers tell no scanner which
        // extensions exist; a wrong guess counts against the source.
        str none;
        if (digest_challenge_any(request, r.nonces, r.realm, credential_pairs(), none)) {
            if (!guard_armed) arm_seconds(r, 15);
            return check_outcome::answered;
        }
    }
    if (r.reauth_countdown == 0 || moved) {
        if (authenticate_register_request(r, request)) {
            if (!guard_armed) arm_seconds(r, 15);
            return check_outcome::answered;
        }
        // The second a fresh check gives the record to get its answer is
        // armed after the hand-over, unless the answer came at once.
        r.reauth_countdown = 96 + (random_int() & 63);
        r.send_date = true;
        fresh = true;
    }
    request.transport_authenticated = true;
    if (r.reauth_countdown > 0) r.reauth_countdown--;
    return fresh ? check_outcome::passed_fresh : check_outcome::passed;
}

// Points the record's route set, connection and source at the device of a
// request that passed the check; the route set then owns its texts.
void adopt_route(sip_registration& r, const sip_message& request, const request_contact& c, bool subscribe,
                 const str& source_key) {
    // Where requests to the device go changes only once this request has
    // passed the password check: a request that fails it must not lead the
    // registration's NOTIFYs anywhere. A challenged request builds none of it.
    if (subscribe || c.contact) {
        r.route_set = subscribe ? request.record_route : request.rare().path;
        r.route_set.push_back(c.copy);
    }
    r.connection_key = request.connection_key;
    apply_source(r, request, source_key);
    r.last_contact = c.text;
    // From here on the route set outlives the request (a request still to be
    // checked holds its datagram anyway, queued).
    for (name_addr& entry : r.route_set) own_texts(entry);
}

// What the device says it supports and where it wants notifications posted.
struct request_capabilities {
    str web_contact;
    str supported;
    str proxy_require;
};

// Reads the request's capabilities; the record learns the device's agent,
// its Path and Replaces support and whether it sits behind NAT.
request_capabilities read_capabilities(sip_registration& r, const sip_message& request) {
    request_capabilities caps;
    caps.web_contact = web_contact_of(request);
    caps.supported = sip_header_values_joined(request, str("Supported"), str("k"));
    caps.proxy_require = sip_header_values_joined(request, str("Proxy-Require"), str());
    str agent = request.get_header(str("User-Agent"), str());
    if (!agent.empty()) r.user_agent = own_text(agent);
    for (const str& item : str_split(caps.supported, ',', -1)) {
        str token = item.word(0, str(";")).trim(trim_set).to_lower();
        if (token == "path") r.path = true;
        if (token == "replaces") r.replaces = true;
    }
    registration_detect_nat(r, request);
    return caps;
}

// The route the row keeps, the expiry asked for and the contact's instance.
struct route_expiry {
    str route_text;
    str expiry;
    str instance;
};

// Works out the route and expiry from the made contact; a device behind NAT
// that may have it gets the NAT setting's expiry instead of its own.
route_expiry route_and_expiry(const sip_registration& r, const sip_message& request, const request_contact& c,
                              bool subscribe) {
    route_expiry re;
    str expires_header = request.get_header(str("Expires"), str());
    if (subscribe) {
        re.route_text = route_text_of(request.record_route, c.text);
        re.expiry = !request.rare().expires.empty() ? request.rare().expires : expires_header;
        if (re.expiry.empty()) re.expiry = str("3600");
        return re;
    }
    re.route_text = c.contact ? route_text_of(request.rare().path, c.text) : str("*");
    re.expiry = c.contact ? c.copy.get_parameter(str("expires")) : str();
    if (re.expiry.empty()) re.expiry = !request.rare().expires.empty() ? request.rare().expires : expires_header;
    if (re.expiry.empty()) re.expiry = str("3600");
    if (c.contact) re.instance = c.copy.get_parameter(str("+sip.instance"));
    if (r.nat && c.contact && re.expiry != "0" && registration_nat_expiry_allowed(r)) {
        str nat = setting_value(request.transport == sip_transport_udp ? setting_nat_udp : setting_nat_tcp2);
        if (nat.is_integer()) re.expiry = nat;
    }
    return re;
}

// The texts a registration's row is made of, compared with the last request's
// to spot a refresh that changes nothing. Those the record and the row keep for
// the registration's life (instance, web contact, Supported, Proxy-Require) are
// owned; the others are made afresh or owned already.
std::vector<str> row_texts(const sip_registration& r, sip_message& request, const str& source_key,
                           const route_expiry& re, const request_capabilities& caps) {
    std::vector<str> texts = {source_key,
                              request.from.to_text(),
                              request.to.to_text(),
                              re.route_text,
                              r.event,
                              r.event_params,
                              re.instance,
                              caps.web_contact,
                              r.user_agent,
                              caps.supported,
                              caps.proxy_require};
    for (int i : {6, 7, 9, 10}) texts[i] = own_text(texts[i]);
    return texts;
}

str first_body(const sip_message& request) {
    if (request.body_parts.empty() || request.body_parts[0].contents.empty()) return str();
    return request.body_parts[0].contents[0];
}

// Answers a refresh whose texts did not change from the record alone and tells
// the registrar only its new CSeq and expiry; the record keeps the texts.
void answer_unchanged_refresh(sip_registration& r, const sip_message& request, const str& expiry, const str& body,
                              std::vector<str>&& texts) {
    registration_answer_ok(r, request);
    registration_request_update(r.call_id, request.cseq, expiry, body);
    // The white entry lasts what was granted, as after the first answer.
    if (r.reauth_countdown >= 0 && r.registered && r.event.empty())
        white_list_source(r.source, sip_transport_to_text(r.transport), r.granted_expiry,
                          str("REGISTER ") + r.from.uri.get_user());
    r.last_texts = std::move(texts);
}

// Queues the request on the record until the registrar answers it, dropping
// the oldest past the limit; the queued copy is the one the registrar reads.
const sip_message& queue_for_registrar(sip_registration& r, sip_message&& request) {
    charge_queued(r, request);
    r.registration_pending_queue.push_back(std::move(request));
    if (r.registration_pending_queue.size() > registration_queue_limit) {
        log_sip_tenant(4, r.tenant,
                       format_text("%d registration messages pending",
                                   {format_arg_int(int(r.registration_pending_queue.size()))}));
        r.registration_pending_queue.pop_front();
    }
    return r.registration_pending_queue.back();
}

// The registrar's request for the queued request, from the steps' results;
// the parsed From and To point into the queued copy.
registrar_request registrar_request_of(const sip_registration& r, const sip_message& queued, const request_contact& c,
                                       const str& source_key, const route_expiry& re,
                                       const request_capabilities& caps, const str& body,
                                       const std::vector<str>& texts) {
    registrar_request q;
    q.call_id = r.call_id;
    q.cseq = queued.cseq;
    q.from = texts[1];
    q.to = texts[2];
    q.transport = sip_transport_to_text(queued.transport);
    q.connection_key = r.connection_key;
    q.expires = re.expiry;
    q.contact = c.text;
    q.event = r.event;
    q.event_params = r.event_params;
    q.instance = texts[6];
    q.web_contact = texts[7];
    q.user_agent = r.user_agent;
    q.supported = caps.supported;
    q.proxy_require = caps.proxy_require;
    q.route = re.route_text;
    q.body = body;
    q.auth_user = r.auth_user;
    q.source = queued.remote_address;
    q.source_key = source_key;
    q.from_parsed = &queued.from;
    q.to_parsed = &queued.to;
    return q;
}

// After a fresh check: gives a request still waiting for the registrar's
// answer one second to get it; the record is looked up again, as the
// registrar may have removed it.
void wait_for_fresh_answer(const str& call_id, uint32_t cseq) {
    sip_registration* again = registration_find(call_id);
    if (!again) return;
    for (const sip_message& waiting : again->registration_pending_queue)
        if (waiting.cseq == cseq) {
            arm_seconds(*again, 1);
            return;
        }
}

}  // namespace

void registration_process(sip_registration& r, sip_message& request) {
    if (r.tenant > 0) request.log_domain = r.tenant;
    bool guard_armed = arm_answer_guard(r);
    request_contact c = find_contact(request);
    if (!c.contact && !c.wildcard && !c.query) return;
    adopt_dialog(r, request);
    if (!policy_ready(r, request)) return;
    check_outcome checked = check_request(r, request, c, guard_armed);
    if (checked == check_outcome::answered) return;
    if (c.query) {
        answer_binding_query(r, request);
        return;
    }
    make_contact(c);
    bool subscribe = request.method == sip_method_subscribe;
    str source_key = registration_index_key(sip_transport_to_text(request.transport), request.remote_address);
    adopt_route(r, request, c, subscribe, source_key);
    request_capabilities caps = read_capabilities(r, request);
    route_expiry re = route_and_expiry(r, request, c, subscribe);
    std::vector<str> texts = row_texts(r, request, source_key, re, caps);
    str body = first_body(request);
    bool fresh = checked == check_outcome::passed_fresh;
    if (!fresh && !c.wildcard && texts == r.last_texts && re.expiry.to_int() > 0) {
        answer_unchanged_refresh(r, request, re.expiry, body, std::move(texts));
        return;
    }
    const sip_message& queued = queue_for_registrar(r, std::move(request));
    registrar_request q = registrar_request_of(r, queued, c, source_key, re, caps, body, texts);
    r.last_texts = std::move(texts);
    registration_request(q);
    if (fresh) wait_for_fresh_answer(q.call_id, q.cseq);
}

void registration_answer_ok(sip_registration& r, const sip_message& request) {
    int grace = setting_value(setting_reg_grace).to_int();
    arm_seconds(r, r.granted_expiry > 0 ? r.granted_expiry + grace : 0);
    r.registered = true;
    int announced = r.granted_expiry > 0 ? r.granted_expiry + random_int() % 5 - 2 : 0;
    sip_message response = sip_message::make_response(200, str("Ok"), request);
    if (!r.event.empty()) {
        response.set_header(str("Expires"), str(), str(announced));
        response.record_route = request.record_route;
        response.contact.clear();
        response.contact.push_back(placeholder_contact());
    } else {
        response.contact.clear();
        if (sip_rare_fields* rare = response.rare_group.made()) rare->path.clear();
        if (r.granted_expiry > 0) {
            if (const std::vector<name_addr>& path = request.rare().path; !path.empty())
                response.edit_rare().path = path;
            for (const name_addr& c : request.contact) {
                if (is_wildcard_contact(c)) continue;
                name_addr copy = c;
                copy.clear_parameters();
                copy.set_parameter(str("expires"), str(announced));
                response.contact.push_back(std::move(copy));
            }
        }
    }
    if (r.path || r.replaces) {
        str supported;
        if (r.path) supported = str("path");
        if (r.replaces) supported += supported.empty() ? str("replaces") : str(", replaces");
        response.add_header(str("Supported"), supported);
    }
    if (r.send_date) {
        response.add_header(str("Date"), http_date_now());
        r.send_date = false;
    }
    response.add_header(str("Server"), make_user_agent_text());
    response.connection_key = r.connection_key;
    response.log_domain = r.tenant;
    send_packet(std::move(response));
}

void registration_answer(sip_registration& r, uint32_t cseq, int status, const str& reason, int expiry) {
    auto it = r.registration_pending_queue.begin();
    while (it != r.registration_pending_queue.end() && it->cseq != cseq) ++it;
    if (it == r.registration_pending_queue.end()) {
        log_sip_tenant(4, r.tenant, format_text("RegisterResponse %d not found", {format_arg_uint(cseq)}));
        return;
    }
    if (status < 200) {
        sip_message response = sip_message::make_response(status, reason, *it);
        response.log_domain = r.tenant;
        send_packet(std::move(response));
        return;   // the final answer follows for the same request
    }
    sip_message request = std::move(*it);
    r.registration_pending_queue.erase(it);
    if (status >= 300) {
        send_error(r, request, status, reason);
        arm_seconds(r, 1);
        return;
    }
    r.granted_expiry = expiry;
    registration_answer_ok(r, request);
}

// ---- the call-leg control interface ----

void RegisterResponse(const str& call_id, const str& reason, int status, int expires, uint32_t cseq) {
    sip_registration* r = registration_find(call_id);
    if (!r) {
        LOG_AT(log_sip, 4, 0,
               format_text("RegisterResponse: Can't find Call-ID %s", {format_arg_str(log_quote(call_id))}));
        return;
    }
    registration_answer(*r, cseq, status, reason, expires);
}

void SetRegisterPolicy(int tenant, const str& allowed_addresses, const str& call_id, const str& host,
                       const std::vector<str>& users, const std::vector<str>& passwords, bool account_known,
                       bool no_authentication) {
    sip_registration* r = registration_find(call_id);
    if (!r) {
        LOG_AT(log_sip, 4, 0, str("SetRegisterPolicy: Call-ID not found"));
        return;
    }
    r->policy_known = true;
    r->account_found = account_known;
    r->tenant = tenant;
    r->realm = host;
    if (account_known) {
        r->allowed_addresses = allowed_addresses;
        r->credentials.clear();
        for (size_t i = 0; i < users.size() && i < passwords.size(); i++)
            r->credentials.push_back(sip_credential{users[i], passwords[i]});
    }
    if (no_authentication) r->reauth_countdown = -1;
    std::list<sip_message> queued;
    queued.swap(r->security_pending_queue);
    for (sip_message& request : queued) {
        sip_registration* again = registration_find(call_id);
        if (!again) return;
        registration_process(*again, request);
    }
}

void registration_set_credentials(const str& call_id, const credential_pairs& credentials) {
    sip_registration* r = registration_find(call_id);
    if (!r) return;
    r->credentials = credentials;
    r->reauth_countdown = 0;
}

void registration_send_notify(const str& call_id, const str& event, const str& content_type, const str& body) {
    sip_registration* r = registration_find(call_id);
    if (!r) {
        LOG_AT(log_sip, 4, 0, format_text("Did not find call-id %s", {format_arg_str(log_quote(call_id))}));
        return;
    }
    r->send_notify(event, content_type, body);
}

void registration_send_message(const str& call_id, const str& method, const str& to, const str& from,
                               const str& new_call_id, const str& content_type, const str& body,
                               const std::vector<std::pair<str, str>>& headers) {
    sip_registration* r = registration_find(call_id);
    if (!r) {
        LOG_AT(log_sip, 4, 0,
               format_text("Send Message: Did not find call-id %s", {format_arg_str(log_quote(call_id))}));
        return;
    }
    r->send_request(method, to, from, new_call_id, content_type, body, headers);
}

void send_request_to_registrations(const std::vector<str>& call_ids, const str& method, const str& from,
                                   const str& to, const str& call_id, const str& content_type, const str& body) {
    const std::vector<std::pair<str, str>> none;
    for (const str& id : call_ids) registration_send_message(id, method, to, from, call_id, content_type, body, none);
}

void registration_expire(const str& call_id) { registration_expired(call_id); }

// ---- requests to registered devices ----

void sip_registration::send_notify(const str& event_name, const str& content_type, const str& body) {
    bool subscription = !event.empty();
    str id = subscription ? call_id
                          : random_string_from_alphabet(10, str("0123456789abcdefghijklmnopqrstuvwxyz")) + str("@pbx");
    sip_message request = sip_message::make_request(sip_method_notify, to, from, id, sip_method_notify);
    request.max_forwards = 70;
    request.contact.push_back(placeholder_contact());
    request.add_header(str("Event"), event_name);
    request.content_type = content_type;
    if (!body.empty() || !content_type.empty()) request.body_parts.push_back(sip_body_part(body, content_type));
    if (content_media_type(content_type) == "multipart/mixed") request.add_header(str("MIME-Version"), str("1.0"));
    str state("terminated;reason=noresource");
    bool in_dialog = false;
    if (subscription && event_name == event && expiry_timer.is_armed()) {
        int left = expiry_timer.seconds_until_due(scheduler_now()) - setting_value(setting_reg_grace).to_int();
        if (left >= 1) state = str("active;expires=") + str(left);
        in_dialog = true;
    }
    if (!in_dialog) request.to.tag = str();
    request.set_header(str("Subscription-State"), str(), state);
    if (subscription) request.cseq = notify_cseq++;
    else request.cseq = uint32_t(random_in_range(1024, 32768));
    route_request(request);
}

void sip_registration::send_request(const str& method, const str& to_text, const str& from_text,
                                    const str& new_call_id, const str& content_type, const str& body,
                                    std::vector<std::pair<str, str>> headers) {
    sip_message request = sip_message::make_request(method, name_addr::from_text(from_text),
                                                    name_addr::from_text(to_text), new_call_id, method);
    if (request.from.tag.empty()) request.from.tag = str(random_int());
    request.cseq = uint32_t(random_in_range(1, 32767));
    std::stable_sort(headers.begin(), headers.end(),
                     [](const std::pair<str, str>& a, const std::pair<str, str>& b) { return a.first < b.first; });
    for (const auto& h : headers) request.add_header(h.first, h.second);
    request.contact.push_back(placeholder_contact());
    request.content_type = content_type;
    if (!body.empty() || !content_type.empty()) request.body_parts.push_back(sip_body_part(body, content_type));
    route_request(request);
}

void sip_registration::route_request(sip_message& request) {
    if (route_set.empty()) {
        log_sip_tenant(5, tenant, str("Empty Route set, not sending NOTIFY"));
        return;
    }
    if (route_set.front().uri.has_parameter(str("lr"))) {
        request.route.assign(route_set.begin(), route_set.end() - 1);
        request.request_uri = route_set.back().uri;
    } else {
        request.request_uri = route_set.front().uri;
        request.route.assign(route_set.begin() + 1, route_set.end());
        request.strict_route = true;
    }
    if (nat) {
        str proxy = format_text("sip:%s;transport=%s",
                                {format_arg_str(source.to_text()), format_arg_str(sip_transport_to_text(transport))});
        request.set_next_hop(proxy);
        log_sip_tenant(9, tenant, format_text("Using outbound proxy %s because of flow-label", {format_arg_str(proxy)}));
    }
    request.connection_key = connection_key;
    for (const sip_credential& c : credentials)
        if (c.user == auth_user) {
            request.credentials.push_back(c);
            break;
        }
    request.log_domain = tenant;
    send_packet(std::move(request));
}

void registrations_register_callbacks() {
    callback_function_register("remove_registration", callback_function_id(&remove_registration));
}
