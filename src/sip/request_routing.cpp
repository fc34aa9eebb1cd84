#include "sip/request_routing.h"
#include "net/blocking.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "crypto/hash.h"
#include "net/ip_port.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/sip_services.h"
#include "sip/transport_receive.h"
#include "sip/trunks.h"
#include "util/str_builder.h"
#include "util/text.h"
#include <iterator>
#include <map>
#include <vector>

provider<void(const str&, const str&, const str&, const str&, const str&)> pnp_device_seen(
    "pnp_device_seen", provider_need::optional);
provider<bool(const str&, const str&, const str&, const str&, const str&, const str&)> deliver_sip_instant_message(
    "deliver_sip_instant_message", provider_need::optional);
provider<int()> media_cpu_usage("media_cpu_usage", provider_need::optional);

namespace {

const str trim_set(" \t\r\n");
const str allow_methods("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");

// The ring of the last second's new calls: 256 stamps of the scheduler clock.
struct rate_ring {
    int64_t stamps[256] = {};
    unsigned head = 0;   // oldest
    unsigned tail = 0;   // next free
};
rate_ring ring;

void log_sip_line(int level, int tenant, const str& text) {
    if (log_enabled(log_sip, level)) log_message(log_sip, level, tenant, text);
    if (tenant > 0 && log_enabled_for_domain(log_sip, level, tenant))
        log_message_for_domain(log_sip, level, tenant, text);
}

void log_trunk_line(int level, const str& text) { LOG_AT(log_trunk, level, 0, text); }

// Answers the request with a response made from it.
void answer(const sip_message& request, int status, const char* reason) {
    send_packet(sip_message::make_response(status, str(reason), request));
}

void answer_with(const sip_message& request, int status, const char* reason, const char* header, const str& value,
                 int log_domain = -1) {
    sip_message response = sip_message::make_response(status, str(reason), request);
    if (header) response.add_header(str(header), value);
    if (log_domain >= 0) response.log_domain = log_domain;
    send_packet(std::move(response));
}

// The same for a request that nothing reads once answered: its fields move
// into the response.
void answer_last_with(sip_message& request, int status, const char* reason, const char* header, const str& value) {
    sip_message response = sip_message::make_response(status, str(reason), std::move(request));
    response.add_header(str(header), value);
    send_packet(std::move(response));
}

// 503 and a short Retry-After: the refusal of a new call passes, and the
// caller may try again (RFC 3261 21.5.4).
void refuse_new_call(const sip_message& request) {
    answer_with(request, 503, "Service Unavailable", "Retry-After", str(new_call_refused_retry_after));
}

str event_package(const sip_message& request) {
    str event = request.get_header(str("Event"), str("o"));
    int semi = event.find(';');
    if (semi >= 0) event = event.left(semi);
    return event.trim(trim_set).to_lower();
}

str first_word(const str& text) { return text.word(0, str(" \t;")); }

// Transport authentication over TLS: the registration of this very
// connection whose From URI is the request's own From.
void authenticate_by_tls_registration(sip_message& request) {
    if (request.transport != sip_transport_tls) return;
    str key = registration_index_key(str("tls"), request.remote_address);
    for (const str& call_id : registration_index_call_ids(key)) {
        sip_registration* r = registration_find(call_id);
        if (!r || !r->registered || r->connection_key != request.connection_key) continue;
        if (r->from.uri != request.from.uri || r->reauth_countdown < 1) continue;
        log_sip_line(8, r->tenant, str("Packet authenticated by transport layer"));
        request.transport_authenticated = true;
        return;
    }
}

// Step 3: the To tag of a request that came without one. Returns false when
// the request was answered.
bool give_to_tag(sip_message& request, str& trunk_name, bool& loop_trunk) {
    const str& method = request.method;
    if (method == sip_method_cancel) {
        call_port* port = call_port_find(request.call_port_index);
        if (port && !port->local_party.tag.empty()) request.to.tag = port->local_party.tag;
        return true;
    }
    if (method == sip_method_invite) {
        const str& from_tag = request.from.tag;
        int loop = find_call_port(request.call_id, from_tag, str(), true);
        if (call_port_find(loop)) {
            bool strict_loop = is_loopback_adr(request.remote_address.adr) &&
                               request.transport == sip_transport_udp &&
                               request.remote_address == request.local_address;
            if (setting_value(setting_loop_detection) != "false") {
                if (!strict_loop) {
                    log_trunk_line(9, str("Reject loop packet"));
                    set_stateless_to_tag(request);
                    request.call_port_index = loop;
                    answer(request, 482, "Loop Detected");
                    return false;
                }
                log_trunk_line(9, str("Accepting packet from loopback device"));
            }
            request.call_port_index = -1;
            auto range = call_port_index.equal_range(request.call_id);
            for (auto it = range.first; it != range.second; ++it) {
                call_port* p = call_port_find(it->second);
                if (!p) continue;
                if (log_enabled(log_trunk, 8))
                    log_message(log_trunk, 8, 0,
                                format_text("Call-ID=%s local=%s remote=%s",
                                            {format_arg_str(request.call_id), format_arg_str(p->local_party.tag),
                                             format_arg_str(p->remote_party.tag)}));
                if (p->remote_party.tag == from_tag) {
                    request.call_port_index = p->index;
                    break;
                }
            }
            trunk_name = identify_trunk(request, false);
            if (trunk_name.empty()) {
                if (log_enabled(log_trunk, 8))
                    log_message(log_trunk, 8, 0,
                                format_text("Use loopback trunk for domain %s",
                                            {format_arg_str(request.request_uri.get_host_lower())}));
                trunk_name = str("lo");
                loop_trunk = strict_loop;
            }
        } else {
            int found = find_call_port(request.call_id, str(), from_tag, false);
            call_port* port = call_port_find(found);
            if (port) {
                if (request.call_port_index == found && !port->trunk_id.empty() &&
                    port->trunk_id != identify_trunk(request, false)) {
                    log_trunk_line(9, str("Reject call from other trunk"));
                    set_stateless_to_tag(request);
                    answer(request, 404, "Not Found");
                    return false;
                }
                log_sip_line(8, port->domain_id, str("Tagging request with existing tag"));
                request.to.tag = port->local_party.tag;
                request.call_port_index = found;
                log_received_for_domain(request, port->domain_id, found);
            }
        }
        if (!call_port_find(request.call_port_index)) {
            set_stateless_to_tag(request);
            if (log_enabled(log_trunk, 8))
                log_message(log_trunk, 8, 0,
                            format_text("Tag Call-ID=%s local=%s remote=%s",
                                        {format_arg_str(request.call_id), format_arg_str(request.to.tag),
                                         format_arg_str(request.from.tag)}));
        }
        return true;
    }
    if (method == sip_method_register) {
        str text = format_text("%s %s %d", {format_arg_str(request.request_uri.to_text()),
                                            format_arg_str(request.call_id), format_arg_uint(request.cseq)});
        request.to.tag = md5_hex(text).left(10);
        return true;
    }
    if (method == sip_method_subscribe || method == sip_method_publish || method == sip_method_options)
        set_stateless_to_tag(request);
    return true;
}

// Step 4: REGISTER and SUBSCRIBE.
void route_registration(sip_message& request, bool initial) {
    if (event_package(request) == "ua-profile") {
        str user = request.request_uri.get_user();
        if (user.length() >= 12) {
            str mac = user.right(12).to_upper();
            str event = request.get_header(str("Event"), str("o"));
            pnp_device_seen(request.remote_address.adr, mac, param_list_get(event, str("vendor"), ';'),
                            param_list_get(event, str("model"), ';'), param_list_get(event, str("version"), ';'));
            ua_profile_subscribe(mac, request, event);
            return;
        }
    }
    bool wildcard = false;
    int counted = 0;
    for (name_addr& c : request.contact) {
        if (c.to_text_compact() == "*") {
            wildcard = true;
            continue;
        }
        str scheme = c.uri.get_scheme().to_lower();
        if ((scheme == "sip" || scheme == "sips") && c.uri.get_parameter(str("expires")) != "0") counted++;
    }
    if (wildcard) {
        // RFC 3261 10.3: "*" stands alone and only with Expires 0; then the
        // registrar removes every binding once the request authenticated.
        const str& field = request.rare().expires;
        str expires = !field.empty() ? field : request.get_header(str("Expires"), str());
        if (counted != 0 || request.contact.size() != 1 || expires.trim(trim_set) != "0" ||
            request.method != sip_method_register) {
            answer(request, 400, "Bad Request");
            return;
        }
    } else if (counted != 1 && !(counted == 0 && request.contact.empty() && request.method == sip_method_register)) {
        // A REGISTER without any Contact is a query of its bindings (RFC
        // 3261 10.2.3), which the registrar answers once it authenticated.
        answer(request, 500, "Expecting One Contact");
        return;
    }
    sip_registration* existing = registration_find(request.call_id);
    if (!existing && request.method == sip_method_subscribe && !initial) {
        str resubscribe = setting_value(setting_resubscribe);
        if (resubscribe != "false") {
            int seconds = resubscribe.to_int();
            answer_with(request, 410, "Gone", "Retry-After", str(seconds < 1 ? 3600 : seconds));
            return;
        }
    }
    sip_registration& registration = registration_get(request.call_id, size_t(request.raw_text.length()));
    // A known record moves to a new source only once the request that brings
    // it has authenticated (the registrar does that).
    if (!existing) {
        registration.transport = request.transport;
        registration.source = request.remote_address;
        registration.connection_key = request.connection_key;
    }
    registration_process(registration, request);
}

// Step 5: the admission of a new call; false when it was refused.
bool admit_new_call(sip_message& request, bool initial, const str& given_trunk, bool loop_trunk) {
    if (request.contact.empty()) {
        answer(request, 400, "Bad Request");
        return false;
    }
    if (request.max_forwards < 1) {
        answer(request, 483, "Too Many Hops");
        return false;
    }
    // Each new call takes from its tenant's budget, so that one tenant's
    // burst never spends another's: a trunk's call here already, by the
    // trunk's tenant, so that a trunk that floods is refused before its calls
    // take ports; any other once its port knows the tenant and the call has
    // authenticated (or came vouched for). One still to be challenged takes
    // from its address's budget here too.
    str trunk_by_address =
        request.transport_authenticated || loop_trunk ? str() : identify_trunk(request, true);
    bool vouched = request.transport_authenticated || loop_trunk || !trunk_by_address.empty();
    int trunk_tenant = -1;
    if (!trunk_by_address.empty()) {
        const trunk* t = trunk::find(trunk_by_address);
        trunk_tenant = t ? t->tenant : 0;
    }
    if (trunk_tenant >= 0 ? tenant_call_rate_exceeded(trunk_tenant)
                          : !vouched && challenged_call_rate_exceeded(request.remote_address)) {
        refuse_new_call_for_rate(request, trunk_tenant > 0 ? trunk_tenant : 0);
        return false;
    }
    if (cpu_limit_exceeded(request.from.to_text_compact(), request.to.to_text_compact())) {
        LOG_LIMITED(log_sip, 3, 0, ip_adr_to_text(request.remote_address.adr, true),
                    str("CPU limit: Not accepting more calls"));
        refuse_new_call(request);
        return false;
    }
    if (!initial) {
        answer(request, 481, "Call/Transaction Does Not Exist");
        return false;
    }
    int index = allocate_call_port(request.call_id);
    call_port* port = call_port_find(index);
    if (!port) {
        LOG_LIMITED(log_sip, 3, 0, ip_adr_to_text(request.remote_address.adr, true),
                    str("No call ports: Not accepting more calls"));
        refuse_new_call(request);
        return false;
    }
    request.call_port_index = index;
    port->new_call_counted = trunk_tenant >= 0;
    port->remote_party = request.from;
    port->local_party = request.to;
    port->record_route_set(request);
    port->inbound = true;
    str trunk_name = given_trunk;
    str by_address;
    bool by_address_known = false;
    if (trunk_name.empty()) {
        trunk_name = trunk_identify_both(request, by_address);
        by_address_known = true;
    }
    port->set_trunk(trunk_name);
    // Only a trunk found by its connection, line or address exempts the leg
    // from digest authentication; a domain name is anybody's to write.
    if (!loop_trunk && !trunk_name.empty() && !by_address_known) by_address = identify_trunk(request, true);
    port->trunk_identified = loop_trunk || (!trunk_name.empty() && trunk_name == by_address);
    port->connection_key = request.connection_key;
    // A caller nobody vouches for takes a place among the ports of callers
    // not proven, which may end the oldest of them: one at a registered
    // phone's address and port too, which anybody can send from, until its
    // credentials pass. It is charged its INVITE, which it keeps whole.
    if (!vouched && !port->trunk_identified) call_port_enter_unproven(*port, size_t(request.raw_text.length()));
    if (request.transport == sip_transport_udp && !request.received_text.empty()) {
        port->outbound_proxy = format_text("sip:%s;transport=udp", {format_arg_str(request.remote_address.to_text())});
        port->use_outbound_proxy = true;
        log_sip_line(8, port->domain_id,
                format_text("Using outbound proxy %s because UDP packet source did not match the via header",
                            {format_arg_str(port->outbound_proxy)}));
    }
    return true;
}

// Step 6: the request of a dialog goes to its port.
void route_to_port(sip_message& request, int index) {
    call_port* port = call_port_find(index);
    port->trying_sent = false;
    if (request.to.tag.empty()) request.to.tag = port->local_party.tag;
    if (request.websocket) port->mark_webrtc(str("webrtc"));
    port->receive_request(request, false);
    // The port's handling may have ended the port.
    port = call_port_find(index);
    if (!port) return;
    if (request.method == sip_method_bye) {
        port->end_port(str("bye"));
    } else if (request.method == sip_method_ack && port->final_status >= 300 && port->connect_time.is_zero()) {
        // The refusal of the call itself is acknowledged; a refused
        // re-INVITE of a connected call leaves it as it was.
        port->end_port(str("reject"));
        if (port->response_missing) {
            port->response_missing = false;
            port_media().release(index);
        }
    }
}

// Whether the From of the request names an account of this system.
bool from_names_local_account(const sip_message& request) {
    int tenant = domain_find_by_name_exact(request.from.uri.get_host_lower());
    return tenant > 0 && account_find_by_alias(tenant, request.from.uri.get_user()) != 0;
}

// Step 7.4: an out-of-dialog MESSAGE.
void route_message(sip_message& request) {
    ctrl_run_mutex.trace_location("travel_forward", 0);
    trunk* t = trunk::find(identify_trunk(request, false));
    if (t && authenticate_trunk_request(*t, request)) return;
    bool authenticated = request.transport_authenticated;
    if (!authenticated && first_word(request.content_type) == "x-pbx-config") {
        answer(request, 403, "Authentication Required");
        return;
    }
    str sender = registration_of_request(request);
    // A message in the name of a local account needs that account's proof:
    // its transport or its registration from the same source.
    if (!authenticated && from_names_local_account(request)) {
        sip_registration* r = sender.empty() ? nullptr : registration_find(sender);
        if (!r || !r->registered) {
            answer(request, 403, "Forbidden");
            return;
        }
    }
    str subject = request.get_header(str("Subject"), str("s"));
    str body;
    if (!request.body_parts.empty() && !request.body_parts[0].contents.empty()) body = request.body_parts[0].contents[0];
    bool handed = deliver_sip_instant_message(request.from.to_text(), request.to.to_text(), request.content_type, body,
                                              subject, sender);
    if (handed) answer(request, 200, "Ok");
    else answer(request, 404, "Not Found");
}

void route_out_of_dialog(sip_message& request) {
    const str& method = request.method;
    if (method == sip_method_ack) return;
    if (sip_registration* r = registration_find(request.call_id)) {
        answer_with(request, 500, "Not Implemented", nullptr, str(), r->tenant);
        return;
    }
    if (method == sip_method_notify) {
        // RFC 6665 4.1.3: a NOTIFY that matches no subscription.
        answer(request, 481, "Call/Transaction Does Not Exist");
        return;
    }
    if (method == sip_method_message) {
        route_message(request);
        return;
    }
    if (method == sip_method_options) {
        bool answered = setting_value(setting_out_of_dialog_options) == "true" ||
                        registration_binding_known(sip_transport_to_text(request.transport),
                                                   request.remote_address) ||
                        !identify_trunk(request, false).empty();
        if (answered) answer_last_with(request, 200, "Ok", "Allow", allow_methods);
        return;
    }
    if (method == sip_method_bye || method == sip_method_cancel) answer(request, 481, "Call/Transaction Does Not Exist");
    else answer(request, 501, "Not Supported");
}

}  // namespace

void set_stateless_to_tag(sip_message& message) {
    // The first ten hexadecimal digits of the MD5 of "<Request-URI> <Call-ID>",
    // hashed in pieces rather than joined into one text first.
    md5_context md5;
    md5.update(message.request_uri.to_text());
    md5.update(" ", 1);
    md5.update(message.call_id);
    // The digits are written in place: the digest as a text would take a
    // buffer of the pool for a moment.
    char hex[32];
    md5.finish_hex(hex);
    message.to.tag = str(hex, 10);
}

namespace {

int new_call_limit() {
    str setting = setting_value(setting_max_udp_invite);
    return setting.empty() ? 10 : setting.to_int();
}

// Each tenant's new calls of the last second, oldest first: at most the
// ring's 254 and the limit + 1 that pass.
std::map<int, std::vector<int64_t>>& tenant_windows() {
    static auto* m = new std::map<int, std::vector<int64_t>>;
    return *m;
}

// Tenants whose stamps are kept at most; past that the ones that made no call
// within the last second go first.
constexpr size_t tenant_window_limit = 65536;

}  // namespace

bool new_call_rate_exceeded() {
    int limit = new_call_limit();
    if (limit == 0) return false;
    int64_t now = int64_t(scheduler_now().value());
    while (ring.head != ring.tail && now - ring.stamps[ring.head] >= 1000000) ring.head = (ring.head + 1) % 256;
    int n = int((ring.tail + 256 - ring.head) % 256);
    if (n < 254 && n <= limit) {
        ring.stamps[ring.tail] = now;
        ring.tail = (ring.tail + 1) % 256;
        return false;
    }
    return true;
}

bool tenant_call_rate_exceeded(int tenant) {
    if (tenant <= 0) return new_call_rate_exceeded();
    int limit = new_call_limit();
    if (limit == 0) return false;
    int64_t now = int64_t(scheduler_now().value());
    auto& windows = tenant_windows();
    auto it = windows.find(tenant);
    if (it == windows.end()) {
        if (windows.size() >= tenant_window_limit) {
            for (auto w = windows.begin(); w != windows.end();)
                w = w->second.empty() || now - w->second.back() >= 1000000 ? windows.erase(w) : std::next(w);
            // More tenants than that calling within one second: the
            // exchange-wide budget judges the rest.
            if (windows.size() >= tenant_window_limit) return new_call_rate_exceeded();
        }
        it = windows.emplace(tenant, std::vector<int64_t>()).first;
    }
    std::vector<int64_t>& stamps = it->second;
    size_t old = 0;
    while (old < stamps.size() && now - stamps[old] >= 1000000) old++;
    stamps.erase(stamps.begin(), stamps.begin() + long(old));
    // As the exchange-wide ring: limit + 1 pass within any one second, 254 at most.
    if (stamps.size() >= 254 || int64_t(stamps.size()) > int64_t(limit)) return true;
    stamps.push_back(now);
    return false;
}

namespace {

// Per address: the start of the current second and the new calls in it.
struct address_window {
    int64_t start = 0;
    int count = 0;
};

std::map<str, address_window>& address_windows() {
    static auto* m = new std::map<str, address_window>;
    return *m;
}

constexpr size_t address_window_limit = 65536;

}  // namespace

bool challenged_call_rate_exceeded(const ip_port& remote) {
    str setting = setting_value(setting_max_udp_invite);
    int limit = setting.empty() ? 10 : setting.to_int();
    if (limit == 0) return false;
    if (limit < 0) return true;
    int64_t now = int64_t(scheduler_now().value());
    auto& windows = address_windows();
    if (windows.size() >= address_window_limit) {
        for (auto it = windows.begin(); it != windows.end();)
            it = now - it->second.start >= 1000000 ? windows.erase(it) : std::next(it);
        // A flood from more addresses than that within one second: the
        // exchange-wide budget judges the rest.
        if (windows.size() >= address_window_limit) return new_call_rate_exceeded();
    }
    str key = remote.adr.length() == 16 ? remote.adr.left(8) : remote.adr;
    address_window& w = windows[key];
    if (now - w.start >= 1000000) {
        w.start = now;
        w.count = 0;
    }
    // As the exchange-wide ring: limit + 1 pass within one second.
    if (w.count > limit) return true;
    w.count++;
    return false;
}

void refuse_new_call_for_rate(const sip_message& request, int tenant) {
    LOG_LIMITED(log_sip, 3, tenant, ip_adr_to_text(request.remote_address.adr, true),
                str("DoS protection: Not accepting more calls"));
    refuse_new_call(request);
}

bool cpu_limit_exceeded(const str& from_text, const str& to_text) {
    str setting = setting_value(setting_performance_limit);
    if (setting.empty()) return false;
    int limit = setting.to_int();
    if (limit <= 0 || limit >= 100) return false;
    int reading = media_cpu_usage();
    if (reading <= limit) return false;
    LOG_LIMITED(log_general, 2, 0, str(),
                format_text("CPU usage %d exceeded limit %d, rejecting incoming call",
                            {format_arg_int(reading), format_arg_int(limit)}));
    admin_notification_send(0, setting_email_cpu_limit, str("CPU Limit"),
                            format_text("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call "
                                        "from %s to %s has been rejected. There are currently %d call legs on the "
                                        "system.",
                                        {format_arg_int(reading), format_arg_int(limit), format_arg_str(from_text),
                                         format_arg_str(to_text), format_arg_int(int(call_port_index.size()))}),
                            str(), true, true);
    return true;
}

str via_parameter(const str& via, const str& name) {
    int semi = via.find(';');
    if (semi < 0) return str();
    return param_list_get(via.substr(semi + 1), name, ';');
}

str sip_branch_hash(const sip_message& request) {
    str text = request.call_id;
    text += ' ';
    if (!request.via.empty()) {
        str branch = via_parameter(request.via[0], str("branch"));
        if (!branch.empty()) {
            text += branch;
            text += ' ';
        }
    }
    text += str(request.cseq);
    text += request.invite_branch ? sip_method_invite : request.method;
    return md5_hex(text);
}

void request_routing_reset() {
    ring = rate_ring();
    address_windows().clear();
    tenant_windows().clear();
}

namespace {

// An INVITE carries an offer in SDP (alone or as a part of a multipart body)
// and takes SDP in its answers: 415 for a body of another type, 406 for an
// Accept that names no type SDP falls under (RFC 3261 21.4.7, 21.4.13).
// A "?" after the host part (the user part may hold one).
bool uri_has_headers(const str& uri) {
    int from = 0;
    for (int i = 0; i < uri.length(); i++)
        if (uri.at(i) == '@') from = i;
    for (int i = from; i < uri.length(); i++)
        if (uri.at(i) == '?') return true;
    return false;
}

int invite_content_refusal(const sip_message& request, const char*& reason) {
    if (!request.raw_body.empty()) {
        str type = content_media_type(request.content_type);
        if (type != "application/sdp" && !type.starts_with("multipart/")) {
            reason = "Unsupported Media Type";
            return 415;
        }
    }
    std::vector<str> accepts = request.get_header_values(str("Accept"), str(), true);
    if (accepts.empty()) return 0;
    for (const str& item : accepts) {
        str type = item.field(0, ';').trim(trim_set).to_lower();
        if (type.empty() || type == "application/sdp" || type == "application/*" || type == "*/*") return 0;
    }
    reason = "Not Acceptable";
    return 406;
}

}  // namespace

bool sip_option_supported(const str& tag) {
    return tag == "100rel" || tag == "replaces" || tag == "norefersub" || tag == "path";
}

bool refuse_malformed_request(const sip_message& request) {
    int status = 0;
    const char* reason = "Bad Request";
    str unsupported;
    const str& uri = request.request_uri.text;
    const str scheme = request.request_uri.get_scheme();
    if (request.faults & sip_fault_start_line) {
        status = 400;
    } else if (request.faults & sip_fault_version) {
        status = 505;
        reason = "Version Not Supported";
    } else if (request.faults != 0 || request.from.has_empty_uri() || request.to.has_empty_uri() ||
               request.call_id.empty() || request.cseq_method != request.method) {
        status = 400;
    } else if (uri.starts_with("<") || uri_has_headers(uri)) {
        // RFC 3261 19.1.5: no header of a URI in a Request-URI.
        status = 400;
    } else if (!scheme.equals_nocase("sip") && !scheme.equals_nocase("sips") && !scheme.equals_nocase("tel")) {
        status = 416;
        reason = "Unsupported URI Scheme";
    } else if (request.method != sip_method_ack && request.method != sip_method_cancel) {
        for (const str& value : request.get_header_values(str("Require"), str(), false))
            for (const str& item : str_split(value, ',', -1)) {
                str tag = item.trim(trim_set);
                if (tag.empty() || sip_option_supported(tag)) continue;
                if (!unsupported.empty()) unsupported += ", ";
                unsupported += tag;
            }
        if (!unsupported.empty()) {
            status = 420;
            reason = "Bad Extension";
        } else if (request.method == sip_method_invite) {
            status = invite_content_refusal(request, reason);
        }
    }
    if (status == 0) return false;
    LOG_LIMITED(log_sip, 5, 0, ip_adr_to_text(request.remote_address.adr, true),
                format_text("Request from %s refused with %d %s", {format_arg_str(request.remote_address.to_text()),
                                                                   format_arg_int(status), format_arg_cstr(reason)}));
    // RFC 3261 17.2.3: an ACK is never answered.
    if (request.method == sip_method_ack || request.via.empty()) return true;
    if (status == 420) answer_with(request, status, reason, "Unsupported", unsupported);
    else if (status == 415 || status == 406) answer_with(request, status, reason, "Accept", str("application/sdp"));
    else answer(request, status, reason);
    return true;
}

void travel_forward(sip_message& request) {
    if (request.via.empty()) return;
    if (refuse_malformed_request(request)) return;
    bool initial = request.to.tag.empty();
    authenticate_by_tls_registration(request);
    str trunk_name;
    bool loop_trunk = false;
    if (initial && !give_to_tag(request, trunk_name, loop_trunk)) return;
    const str& method = request.method;
    if (method == sip_method_register || method == sip_method_subscribe) {
        route_registration(request, initial);
        return;
    }
    if (method == sip_method_invite && request.call_port_index < 0) {
        if (!admit_new_call(request, initial, trunk_name, loop_trunk)) return;
    }
    if (call_port_find(request.call_port_index)) {
        route_to_port(request, request.call_port_index);
        return;
    }
    route_out_of_dialog(request);
}
