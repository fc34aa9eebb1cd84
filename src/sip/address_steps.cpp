/*
 * Works off the head of a packet's resolve_steps, turning names into steps that carry an address.
 * A step finds its packet by id, records a failure text in advance and reads the resolver's cache.
 * On a miss it starts a query, leaves itself at the head and returns true; the query's callback,
 * route_pending_packet, gets the packet's id, so the same step can run again with the answer
 * cached. On a hit it removes itself, puts what it found in front of the remaining steps and
 * returns false; discover hands addresses to the trunk instead.
 */
#include "sip/address_steps.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "sip/char_classes.h"
#include "sip/pending_packets.h"
#include "sip/target_resolution.h"
#include "sip/trunk_runtime.h"
#include "util/address.h"
#include "util/text.h"
#include <vector>

namespace {

const str blanks(" \t\r\n");

bool transport_word_known(const str& word) { return word == "udp" || word == "tcp" || word == "tls"; }

// Blank-joined words, the empty ones left out (an absent tag).
str step_text(std::initializer_list<str> words) {
    str out;
    for (const str& w : words) {
        if (w.empty()) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// A step whose transport word is unknown can never make progress: it goes
// with its log line, and the steps behind it are taken.
bool drop_unknown_transport(pending_packet& p, const str& step, bool system_log) {
    // The step came from a peer's Via or from a DNS answer: either may repeat at any rate.
    static const log_limit_site srv_site{}, step_site{};
    str line = format_text("Unknown transport layer %s", {format_arg_str(step.word(1, blanks))});
    if (system_log) LOG_LIMITED(log_sip, 0, p.message->log_domain, sip_message_peer(*p.message), line);
    else if (step.starts_with("srv")) routing_log_limited(srv_site, p, 5, line);
    else routing_log_limited(step_site, p, 1, line);
    p.resolve_steps.erase(p.resolve_steps.begin());
    return false;
}

bool trunk_has_registered_binding(const trunk& t) {
    for (const trunk_registration& b : t.bindings)
        if (b.registered) return true;
    return false;
}

// The callback carries the id, not a pointer, because the packet may be gone when the answer
// arrives; each step therefore starts with a find and returns false if that yields nothing.
void query(const str& name, int type, uint32_t id) {
    dns_resolver_instance().request(name, type, callback_argument(&route_pending_packet, int(id)));
}

// The address steps of a target name, the A step first.
void address_steps(std::vector<str>& steps, const str& transport, const str& target, const str& port, const str& tag) {
    if (net_ipv4_in_use()) steps.push_back(step_text({str("a"), transport, target, port, tag}));
    if (net_ipv6_in_use()) steps.push_back(step_text({str("aaaa"), transport, target, port, tag}));
}

// The rule for an INVITE to a trunk that keeps one registration per SRV
// target: send where the registered binding for the record registers; true
// when a binding was handled.
bool trunk_rule(pending_packet& p, std::vector<str>& steps, const str& transport, const str& target, const str& port) {
    const sip_message& m = *p.message;
    str policy = setting_value(setting_srvpolicy);
    if (!m.is_request || m.method != sip_method_invite || m.rare().trunk_key.empty() || policy == "none") return false;
    trunk* t = trunk::find(m.rare().trunk_key);
    // With no binding registered the rule stays out and the SRV targets are resolved the ordinary
    // way; otherwise each matching binding would be skipped and its record would give no step.
    if (!t || !t->concurrent_registration || !trunk_has_registered_binding(*t)) return false;
    bool handled = false;
    for (const trunk_registration& b : t->bindings) {
        if (b.host != target || b.port != port || b.transport != sip_transport_from_text(transport)) continue;
        // Set before the registration is looked at: an unregistered match also counts as handled,
        // so the caller drops that SRV record and does not resolve it the ordinary way.
        handled = true;
        if (!b.registered) {
            routing_log(p, 5, format_text("Resolve %d: Skip unregistered trunk for %s",
                                          {format_arg_uint(p.id), format_arg_str(target)}));
        } else if (policy == "resolve") {
            routing_log(p, 8, format_text("Resolve %d: Use registered trunk for %s",
                                          {format_arg_uint(p.id), format_arg_str(target)}));
            if (host_needs_dns(target)) address_steps(steps, transport, target, port, str());
            else steps.push_back(step_text({transport, target, port}));
        } else {
            // A policy other than "none" and "resolve" comes here and sends to the address stored
            // in the binding, with no DNS lookup of the target.
            str address = ip_adr_to_text(b.address.adr, true);
            routing_log(p, 8, format_text("Resolve %d: Use registered trunk for %s at %s",
                                          {format_arg_uint(p.id), format_arg_str(target), format_arg_str(address)}));
            steps.push_back(step_text({transport, address, str(b.address.port)}));
        }
    }
    return handled;
}

// A or AAAA: the head step becomes the transport step of the first address.
bool resolve_address(uint32_t id, const str& step, bool ipv6) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    p->set_failure(500, str("Address Resolution Failed"));
    str transport = step.word(1, blanks), host = step.word(2, blanks), port = step.word(3, blanks);
    str tag = step.word(4, blanks);
    if (!transport_word_known(transport)) return drop_unknown_transport(*p, step, ipv6);
    // An address literal of the other family has nothing to look up here, so the step is dropped.
    // looks_like_ipv6 refuses brackets, so a bracketed host passes this test and is taken as a
    // literal below.
    if (ipv6 ? looks_like_ipv4(host) : looks_like_ipv6(host)) {
        p->resolve_steps.erase(p->resolve_steps.begin());
        return false;
    }
    // Filled in before the new step is built: step_text leaves empty words out, and the tag would
    // move into the port's place.
    if (port.empty()) port = str("5060");
    str address;
    bool bracketed = host.length() > 2 && host.at(0) == '[' && host.at(host.length() - 1) == ']';
    if (bracketed || !host_needs_dns(host)) {
        address = host;
    } else {
        dns_resolver& dns = dns_resolver_instance();
        str name = dns.follow_cname(host);
        int type = ipv6 ? dns_type_aaaa : dns_type_a;
        if (!dns.lookup_cached(name, type, address, false)) {
            query(name, type, id);
            return true;
        }
        address = address.trim(blanks);
    }
    p->resolve_steps.erase(p->resolve_steps.begin());
    if (address.empty()) return false;
    str first = address.word(0, blanks);
    // Only the first address of the answer is used: "a udp gw.example 5060 TAG" becomes "udp
    // ADDRESS 5060 TAG". An answer that is itself a name goes back as a step of the same type, to
    // be looked up in its turn.
    if (first.at(0) == '[') push_step_front(*p, step_text({transport, first, port, tag}));
    else if (host_needs_dns(first)) push_step_front(*p, step_text({str(ipv6 ? "aaaa" : "a"), transport, first, port, tag}));
    else push_step_front(*p, step_text({transport, first, port, tag}));
    return false;
}

}  // namespace

bool looks_like_ipv6(const str& text) {
    bool colon = false;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == ':') colon = true;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return colon;
}

bool looks_like_ipv4(const str& text) {
    int dots = 0;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '.') dots++;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

bool resolve_srv_step(uint32_t id, const str& step) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    p->set_failure(500, str("Address Resolution Problem"));
    str transport = step.word(1, blanks);
    if (!transport_word_known(transport)) return drop_unknown_transport(*p, step, false);
    dns_resolver& dns = dns_resolver_instance();
    str name = dns.follow_cname(step.word(2, blanks));
    str answer;
    if (!dns.lookup_cached(name, dns_type_srv, answer, true)) {
        query(name, dns_type_srv, id);
        return true;
    }
    p->resolve_steps.erase(p->resolve_steps.begin());
    // With an empty answer the a and aaaa steps still queued stay as the fallback, so this return
    // has to come before they are erased.
    if (answer.trim(blanks).empty()) return false;
    size_t before = p->resolve_steps.size();
    // Lookups still queued give way to the SRV targets, while steps that already begin with a
    // transport stay. The new steps go in only afterwards, or they would be erased as well.
    std::erase_if(p->resolve_steps, [](const str& s) {
        return s.starts_with("srv ") || s.starts_with("aaaa ") || s.starts_with("a ");
    });
    if (p->resolve_steps.size() != before)
        routing_log(*p, 9, format_text("Resolve %d: Found SRV record, dropping other records", {format_arg_uint(id)}));
    std::vector<str> steps;
    for (const str& record : sort_resolved_records(answer, true)) {
        str priority = record.word(0, blanks), target = record.word(2, blanks), port = record.word(3, blanks);
        if (port.empty()) continue;
        if (trunk_rule(*p, steps, transport, target, port)) continue;
        // Priority 10, target gw.example and port 5060 give the tag "10:gw.example:5060", which
        // travels as the last word of the steps made for this record.
        str tag = format_text("%s:%s:%s", {format_arg_str(priority), format_arg_str(target), format_arg_str(port)});
        if (host_needs_dns(target)) {
            address_steps(steps, transport, target, port, tag);
            // Each named target adds 4 while the limit is at most 99: a limit of 98 becomes 102
            // and then stays, so this line never takes it past 103.
            if (p->message->method == sip_method_discover && p->resolve_limit <= 99) p->resolve_limit += 4;
        } else {
            steps.push_back(step_text({transport, target, port, tag}));
        }
    }
    // Inserted as one block to keep the sorted order; pushing the steps to the front one by one
    // would reverse it.
    p->resolve_steps.insert(p->resolve_steps.begin(), steps.begin(), steps.end());
    return false;
}

bool resolve_a_step(uint32_t id, const str& step) { return resolve_address(id, step, false); }

bool resolve_aaaa_step(uint32_t id, const str& step) { return resolve_address(id, step, true); }

bool resolve_discover_step(uint32_t id, const str& step) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    p->set_failure(500, str("Address Resolution Failed"));
    const str& key = p->message->rare().trunk_key;
    str text = step.word(1, blanks);
    std::vector<str> parts = str_split(text, '/', -1);
    // An address with "/" and an integer behind it is handed to the trunk whole, suffix included,
    // before the text is split into host and port.
    if (parts.size() == 2 && (looks_like_ipv4(parts[0]) || looks_like_ipv6(parts[0])) && parts[1].is_integer()) {
        trunk::add_discovered_address(key, text);
        p->resolve_steps.erase(p->resolve_steps.begin());
        return false;
    }
    str host = address_host_part(text);
    int port = address_port_part(text).to_int();
    if (looks_like_ipv4(host) || looks_like_ipv6(host)) {
        trunk::add_discovered_address(key, text);
        p->resolve_steps.erase(p->resolve_steps.begin());
        return false;
    }
    dns_resolver& dns = dns_resolver_instance();
    str name = dns.follow_cname(host);
    str a_answer, aaaa_answer;
    // The A answer must be cached before AAAA is asked for, so the step may wait twice and start
    // over each time. Nothing is added to the trunk until both are there, so a repeated run adds
    // no address twice.
    if (!dns.lookup_cached(name, dns_type_a, a_answer, true)) {
        query(name, dns_type_a, id);
        return true;
    }
    if (!dns.lookup_cached(name, dns_type_aaaa, aaaa_answer, true)) {
        query(name, dns_type_aaaa, id);
        return true;
    }
    p->resolve_steps.erase(p->resolve_steps.begin());
    for (const str* answer : {&a_answer, &aaaa_answer}) {
        for (const str& line : str_split(*answer, '\n', -1)) {
            str address = line.word(0, blanks);
            if (address.empty()) continue;
            str entry = address;
            if (port > 0) {
                entry += ':';
                entry += str(port);
            }
            // An answer that is a name becomes a discover step of its own. It is built from entry,
            // not address, so that a port such as ":5070" still reaches the addresses found later.
            if (host_needs_dns(address) && address.at(0) != '[') push_step_front(*p, str("discover ") + entry);
            else trunk::add_discovered_address(key, entry);
        }
    }
    return false;
}
