// What a call port sends inside its dialog: every request is completed by
// send_request (identity and extra headers, route set and Request-URI,
// Contact, proxy, connection, credentials, CSeq) and leaves through
// send_packet; and the route sets it is completed from.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/stream_connections.h"
#include "sip/trunks.h"
#include "util/text.h"

namespace {

const str blanks_crlf(" \t\r\n");

// The header value of the first header of that name, letter case ignored.
str header_named(const sip_message& m, const str& name) {
    str lower = name.to_lower();
    for (const sip_header& h : m.headers)
        if (h.name.to_lower() == lower) return h.value;
    return str();
}

bool connection_exists(const str& id) {
    int colon = id.find(':');
    if (colon <= 0) return true;
    str kind = id.substr(0, colon);
    if (kind == "tcp" || kind == "tls") return stream_connection_exists(id.substr(colon + 1).to_int());
    return true;
}

// ACK, CANCEL and BYE end or complete what is already there: a leg can
// always be ended, however many requests failed before.
bool budget_exempt(const str& method) {
    return method == sip_method_ack || method == sip_method_cancel || method == sip_method_bye;
}

str linked_invite_header(const call_port& port, const str& name) {
    for (int linked : port.offer.linked_ports) {
        call_port* other = call_port_find(linked);
        if (!other || !sip_message_is_set(other->last_invite_received)) continue;
        return header_named(other->last_invite_received, name);
    }
    return str();
}

str linked_bye_header(const call_port& port, const str& name) {
    for (int linked : port.offer.linked_ports) {
        call_port* other = call_port_find(linked);
        if (!other || !sip_message_is_set(other->last_request_received) ||
            other->last_request_received->method != sip_method_bye)
            continue;
        return header_named(other->last_request_received, name);
    }
    return str();
}

// Step 4 of the completion: the extra header template; whether it set a Contact.
bool add_extra_headers(call_port& port, sip_message& m) {
    bool contact_set = false;
    for (const str& raw : str_split(port.sent_headers.get().extra_headers, '\n', -1)) {
        str line = raw.trim(blanks_crlf);
        if (line.starts_with("{invite ") && line.ends_with("}")) {
            if (m.method != sip_method_invite) continue;
            str name = line.substr(8, line.length() - 9).trim(blanks_crlf);
            if (name.empty()) continue;
            str value = linked_invite_header(port, name);
            if (!value.empty()) m.add_header(name, value);
            continue;
        }
        if (line.starts_with("{bye ") && line.ends_with("}")) {
            if (m.method != sip_method_bye) continue;
            str name = line.substr(5, line.length() - 6).trim(blanks_crlf);
            if (name.empty()) continue;
            str value = linked_bye_header(port, name);
            if (!value.empty()) m.add_header(name, value);
            continue;
        }
        int colon = line.find(':');
        if (colon < 1) continue;
        str name = line.substr(0, colon).trim(blanks_crlf);
        str value = line.substr(colon + 1).trim(blanks_crlf);
        if (name.to_lower() == "contact") {
            m.contact.clear();
            if (m.method != sip_method_cancel) m.contact.push_back(name_addr::from_text(value));
            contact_set = true;
            continue;
        }
        m.add_header(name, value);
    }
    return contact_set;
}

}  // namespace

sip_message call_port::make_request(const str& method) const {
    sip_message m = sip_message::make_request(method, local_party, remote_party, call_id, method);
    m.max_forwards = 70;
    return m;
}

void call_port::send_request(sip_message& m) {
    if (!complete_request(m)) return;
    // The peer of a dialog we sent an INVITE on is not challenged for its
    // own requests on it (authenticate_call_port_request).
    if (m.method == sip_method_invite) own_invite = true;
    send_packet(m);
}

bool call_port::complete_request(sip_message& m) {
    int taken = failed_requests++;
    if (taken > 20 && !budget_exempt(m.method)) {
        if (call_port_line_wanted(*this, log_sip, 5))
            call_port_line(*this, log_sip, 5, format_text("Too many failed requests (%d)", {format_arg_int(failed_requests)}));
        return false;
    }
    const call_port_headers& h = sent_headers.get();
    if (!h.asserted_identity.empty()) m.add_header(str("P-Asserted-Identity"), h.asserted_identity);
    if (!h.ppi.empty()) m.add_header(str("P-Preferred-Identity"), h.ppi);
    if (!h.rpid.empty()) m.add_header(str("Remote-Party-ID"), h.rpid);
    if (!h.privacy.empty()) m.add_header(str("Privacy"), h.privacy);
    if (!h.charging_vector.empty()) m.add_header(str("P-Charging-Vector"), h.charging_vector);
    if (!h.referred_by.empty() && m.method == sip_method_invite)
        m.add_header(setting_value(setting_short_header).to_lower() == "true" ? str("b") : str("Referred-By"),
                     h.referred_by);
    bool contact_set = !h.extra_headers.empty() && add_extra_headers(*this, m);

    bool initial = m.to.tag.empty();
    auto entry = route_sets.find(m.to.tag);
    if (entry == route_sets.end() && m.method == sip_method_ack) {
        entry = route_sets.find(str());
        initial = true;
    }
    if (entry == route_sets.end() || entry->second.routes.empty()) {
        call_port_line(*this, log_sip, 5,
                 format_text("No route set for %s to tag %s",
                             {format_arg_str(log_quote(m.method)), format_arg_str(log_quote(m.to.tag))}));
        return false;
    }
    const std::vector<name_addr>& routes = entry->second.routes;
    m.route.clear();
    if (routes.front().uri.has_parameter(str("lr"))) {
        for (size_t i = 0; i + 1 < routes.size(); i++) m.route.push_back(routes[i]);
        m.request_uri = routes.back().uri;
        m.strict_route = false;
    } else {
        for (size_t i = 1; i < routes.size(); i++) m.route.push_back(routes[i]);
        m.request_uri = routes.front().uri;
        m.strict_route = true;
    }
    if (!contact_set) {
        str user = credentials.empty() ? str() : credentials.back().user;
        if (user.empty() || user.contains('@')) user = m.from.uri.get_user();
        set_contact(m, user);
    }
    if (initial || use_outbound_proxy) m.set_next_hop(outbound_proxy);
    if (!connection_key.empty() && connection_exists(connection_key)) m.connection_key = connection_key;
    m.credentials = credentials;
    if (const str& auth_header = own_auth.get().auth_header; !auth_header.empty()) {
        str answer = call_port_authorization(*this, m.method, m.request_uri.to_text());
        if (!answer.empty()) m.add_header(auth_header, answer);
    }
    m.call_port_index = index;
    m.call_port_generation = generation;
    m.log_domain = domain_id;
    m.set_trunk_key(trunk_id);
    if (m.method == sip_method_ack || m.method == sip_method_cancel) {
        m.cseq = invite_cseq;
    } else {
        m.cseq = uint32_t(cseq++);
        if (m.method == sip_method_invite) invite_cseq = m.cseq;
    }
    if (m.method == sip_method_invite) {
        if (sip_message_is_set(last_invite_sent)) call_port_line(*this, log_sip, 5, str("Last INVITE request not finished"));
        last_invite_sent = m;
    } else if (m.method != sip_method_ack) {
        if (sip_message_is_set(last_request_sent))
            call_port_line(*this, log_sip, 5,
                     format_text("Sending %s before the last request %s is finished",
                                 {format_arg_str(log_quote(m.method)),
                                  format_arg_str(log_quote(last_request_sent->method))}));
        last_request_sent = m;
    }
    return true;
}

void call_port::send_bye(const str& remote_tag) {
    sip_message m = make_request(sip_method_bye);
    if (!remote_tag.empty()) remote_party.tag = remote_tag;
    if (const str& reason = ending.get().reason; !reason.empty()) m.add_header(str("Reason"), reason);
    m.add_header(str("User-Agent"), make_user_agent_text());
    call_port_arm_timer(*this, cleanup_timer, usec_from_seconds(10), call_port_cleanup_hangup);
    response_missing = true;
    bye_time = usec_time::now();
    send_request(m);
}

void call_port::send_cancel() {
    if (!trunk_id.empty() && post_dial_delay < 0) trunk::count_unanswered_attempt(trunk_id);
    if (!invite_pending) return;
    // The INVITE transaction stays open for its final answer; everything else
    // of the Call-ID stops repeating.
    if (const std::set<uint32_t>* ids = pending_packets.ids_of(call_id)) {
        for (uint32_t id : *ids) {
            pending_packet* p = pending_packets.find(id);
            if (p && p->message->is_request && p->message->method != sip_method_invite) p->retransmit_timer.cancel();
        }
    }
    call_port_arm_timer(*this, cleanup_timer, usec_from_seconds(10), call_port_cleanup_hangup);
    response_missing = true;
    sip_message m = make_request(sip_method_cancel);
    m.to.tag.clear();
    if (completed_elsewhere) m.add_header(str("Reason"), str("SIP;cause=200;text=\"Call completed elsewhere\""));
    m.invite_branch = true;
    send_request(m);
}

void call_port::send_ack(const str& tag) {
    remote_party.tag = tag;
    sip_message m = make_request(sip_method_ack);
    m.connection_key = connection_key;
    m.set_trunk_key(trunk_id);
    send_request(m);
}

void call_port::send_failure_ack(const str& tag) {
    sip_message m = make_request(sip_method_ack);
    if (m.to.tag.empty()) m.to.tag = tag;
    m.connection_key = connection_key;
    m.set_trunk_key(trunk_id);
    m.log_domain = domain_id;
    m.invite_branch = true;
    if (state_code >= 300) ack_missing = true;
    send_request(m);
}

void call_port::send_prack(const str& tag, const str& rack) {
    str key = tag;
    key += ' ';
    key += rack;
    if (!pracked.edit().insert(key).second) return;
    sip_message m = make_request(sip_method_prack);
    m.to.tag = tag;
    m.remove_header(str("RAck"), str());
    m.add_header(str("RAck"), rack);
    send_request(m);
    remote_party.tag = tag;
}

void call_port::send_info(const str& content_type, const str& content) {
    sip_message m = make_request(sip_method_info);
    if (!content_type.empty()) {
        m.body_parts.push_back(sip_body_part(content, content_type));
        m.content_type = content_type;
    }
    send_request(m);
}

void call_port::send_notify(const str& event, const str& content_type, const str& content,
                            const str& subscription_state) {
    sip_message m = make_request(sip_method_notify);
    if (!content_type.empty()) {
        m.add_header(str("Subscription-State"),
                     subscription_state.empty() ? str("terminated;reason=noresource") : subscription_state);
        m.body_parts.push_back(sip_body_part(content, content_type));
        m.content_type = content_type;
    }
    m.add_header(str("Event"), event);
    send_request(m);
}

void call_port::set_contact(sip_message& message, const str& user) {
    trunk* t = trunk_id.empty() ? nullptr : trunk::find(trunk_id);
    if (!t || t->contact_hdr.empty()) contact_uri.set_user(user);
    message.contact.clear();
    if (message.method == sip_method_cancel) return;
    message.contact.push_back(name_addr::from_uri(contact_uri));
}

void call_port::set_default_contact() {
    // Every port sets one of the two, a new one twice (made, then given its
    // trunk): built once, copied after.
    static const sip_uri over_udp =
        sip_uri::from_parts(str("sip"), str(), str("{x-pre-contact-adr}"), str("{x-pre-contact-port}"));
    static const sip_uri over_other = [] {
        sip_uri u = over_udp;
        u.set_parameter(str("transport"), str("{x-pre-trans}"));
        return u;
    }();
    contact_uri = connection_key.starts_with("udp:") ? over_udp : over_other;
}

// ---- route sets ----

void call_port::record_route_set(const sip_message& m) {
    str key;
    if (m.is_request) {
        if (m.contact.empty()) return;
        key = m.from.tag;
        route_set_entry& e = route_sets[key];
        if (!e.fixed) {
            e.routes = m.record_route;
            e.routes.push_back(m.contact.front());
        } else if (m.method == sip_method_invite) {
            if (!e.routes.empty()) e.routes.pop_back();
            e.routes.push_back(m.contact.front());
        }
        e.fixed = true;
    } else {
        if (m.status > 299) return;
        key = m.to.tag;
        name_addr target;
        if (!m.contact.empty()) {
            target = m.contact.front();
        } else {
            auto own = route_sets.find(key);
            if (own == route_sets.end() || own->second.routes.empty()) own = route_sets.find(str());
            if (own == route_sets.end() || own->second.routes.empty()) return;
            target = own->second.routes.back();
        }
        route_set_entry& e = route_sets[key];
        if (!e.fixed) {
            e.routes.assign(m.record_route.rbegin(), m.record_route.rend());
            e.routes.push_back(target);
            if (m.status >= 200) e.fixed = true;
        } else if (m.status >= 200 && (m.cseq_method == sip_method_update ||
                                       (m.cseq_method == sip_method_invite && m.cseq != first_invite_cseq))) {
            // A 2xx to our re-INVITE or UPDATE refreshes the remote target;
            // the routes stay (RFC 3261 12.2.1.2).
            if (!m.contact.empty()) {
                if (!e.routes.empty()) e.routes.pop_back();
                e.routes.push_back(m.contact.front());
            }
        }
    }
    log_route_set(key);
}

namespace {

// The device is reached along its registration: through the flow it keeps
// open when it sits behind NAT, else through its own connection when that is a
// tunnel's.
void reach_registration(call_port& port, const sip_registration& r) {
    port.registration = r.call_id;
    if (port.remote_user_agent.empty()) port.remote_user_agent = r.user_agent;
    if (r.route_set.size() == 1 && r.route_set.front().uri.has_parameter(str("wrtc"))) port.mark_webrtc(str("webrtc"));
    if (r.nat) {
        port.connection_key = r.connection_key;
        if (r.transport != sip_transport_udp) return;
        port.outbound_proxy = format_text("sip:%s;transport=%s", {format_arg_str(r.source.to_text()),
                                                                  format_arg_str(sip_transport_to_text(r.transport))});
        port.use_outbound_proxy = true;
        if (log_enabled(log_sip, 9))
            log_message(log_sip, 9, port.domain_id,
                        format_text("Using outbound proxy %s because of flow-label",
                                    {format_arg_str(port.outbound_proxy)}),
                        empty_str);
        return;
    }
    int colon = r.connection_key.find(':');
    str kind = colon < 0 ? r.connection_key : r.connection_key.substr(0, colon);
    if (kind.starts_with("ttc") || kind.starts_with("ttl") || kind.starts_with("tud"))
        port.connection_key = r.connection_key;
}

}  // namespace

void call_port::set_target(const std::vector<name_addr>& routes, const str& proxy, const str& registration_call_id) {
    route_sets[str()].routes = routes;
    outbound_proxy = proxy;
    if (!registration_call_id.empty()) {
        if (const sip_registration* r = registration_find(registration_call_id)) reach_registration(*this, *r);
    } else if (trunk* t = trunk_id.empty() ? nullptr : trunk::find(trunk_id)) {
        if (t->concurrent_registration) {
            outbound_proxy = t->outbound_proxy;
        } else if (!t->bindings.empty() && t->bindings.front().transport != sip_transport_none &&
                   t->bindings.front().registered) {
            const trunk_registration& b = t->bindings.front();
            outbound_proxy = format_text("sip:%s;transport=%s", {format_arg_str(b.address.to_text()),
                                                                 format_arg_str(sip_transport_to_text(b.transport))});
            if (log_enabled(log_trunk, 9))
                log_message(log_trunk, 9, domain_id,
                            format_text("Using outbound proxy %s for trunk %s",
                                        {format_arg_str(outbound_proxy), format_arg_str(trunk_id)}),
                            empty_str);
        }
    }
    log_route_set(str());
}

void call_port::set_trunk(const str& trunk_key) {
    trunk_id = trunk_key;
    if (trunk_key == "lo") {
        set_default_contact();
        return;
    }
    int setting_begin = setting_value(setting_port_begin).to_int();
    int setting_end = setting_value(setting_port_end).to_int();
    if (trunk_key.empty()) {
        set_default_contact();
        offer.port_begin = setting_begin;
        offer.port_end = setting_end;
        port_media().post_media_parameters(*this, offer);
        return;
    }
    trunk* t = trunk::find(trunk_key);
    if (!t) return;
    if (t->request_timeout > 0) max_ring_duration = t->request_timeout;
    use_outbound_proxy = t->behind_nat;
    offer.port_begin = t->rtp_begin ? t->rtp_begin : setting_begin;
    offer.port_end = t->rtp_end ? t->rtp_end : setting_end;
    port_media().post_media_parameters(*this, offer);
    if (!t->contact_hdr.empty()) contact_uri = sip_uri::from_text(t->contact_hdr);
    else set_default_contact();
}

provider<void(const str&, const str&, int)> webrtc_call_open("webrtc_call_open", provider_need::required);

void call_port::mark_webrtc(const str& word) {
    if (word != "webrtc") return;
    webrtc = true;
    webrtc_call_open(call_id, connection_key, domain_id);
}

void call_port::log_route_set(const str& tag) {
    if (setting_value(setting_log_sip_routing) != "true") return;
    str text;
    for (auto& [key, e] : route_sets) {
        text += key.empty() ? str("Route:") : format_text("Route %s:", {format_arg_str(key)});
        bool first = true;
        for (const name_addr& r : e.routes) {
            if (!first) text += ',';
            first = false;
            text += ' ';
            name_addr copy = r;
            text += copy.to_text();
        }
        if (e.fixed) text += str(" (fixed)");
        text += str("\r\n");
    }
    if (!outbound_proxy.empty()) text += format_text("Outbound Proxy: %s\r\n", {format_arg_str(outbound_proxy)});
    str title = tag.empty() ? str("Route Set:") : format_text("Route Set (tag=%s):", {format_arg_str(tag)});
    port_log(index, log_sip, 5, domain_id, title, text);
}
