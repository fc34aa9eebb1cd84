// The resolver's queries: pooling of identical questions, the choice of servers,
// resends on a fixed schedule, the datagrams that come back, and the last good
// answer kept for when every attempt fails.
#include "core/format.h"
#include "core/log.h"
#include "net/dns_config.h"
#include "net/dns_resolver.h"
#include "util/random.h"
#include <cstdint>

namespace {

// Resend delays by retry count; the request is given up after the last.
const int resend_delay_ms[] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
// The highest retry count that still sends. It is also the last index of resend_delay_ms, because
// resend_request reads the delay at the new count, so the two must change together. With the seven
// delays given, a request is given up after 19.5 seconds.
constexpr unsigned resend_most = 6;
constexpr int64_t last_answer_seconds = 604800;

// Takes a raw address, whose length tells the family. An empty one, as when no server is chosen
// yet, is not multicast.
bool is_multicast_adr(const str& adr) {
    if (adr.length() == 4) return adr.at(0) >= 224 && adr.at(0) <= 239;
    if (adr.length() == 16) return adr.at(0) == 0xFF;
    return false;
}

}  // namespace

// Returns 0 when no id is free. Since 0 is never a real id, request can test for it and pending_id
// can use it for "none".
unsigned dns_resolver::new_query_id() {
    // Ids come from the OS random source, so that an answer cannot be forged
    // by guessing the next one.
    for (int attempt = 0; attempt < 32; attempt++) {
        uint16_t value = 0;
        if (!os_random_fill(&value, sizeof value)) break;
        if (value != 0 && pending.count(value) == 0) return value;
    }
    // A crowded id space (or no OS random bytes): the first free id from a
    // random place.
    unsigned start = unsigned(random_int()) % 65535u;
    // Visits each id from 1 to 65535 once, wherever it starts: with start 65534 the first
    // candidate is 65535 and the next is 1.
    for (unsigned k = 0; k < 65535u; k++) {
        unsigned id = (start + k) % 65535u + 1;
        if (pending.count(id) == 0) return id;
    }
    return 0;
}

void dns_resolver::request(const str& name, int type, const callback_argument& callback) {
    str normalized = dns_normalize_name(name);
    if (normalized.empty()) {
        LOG_AT(log_dns, 6, 0, str("DNS: Cannot resolve empty DNS address"));
        return;
    }
    str key = dns_cache_key(type, normalized);
    // A question already on its way gets one more callback instead of a second query. A mapping
    // whose id is no longer pending is dropped, so that the new query can take its place.
    auto pooled = pooling.find(key);
    if (pooled != pooling.end()) {
        auto it = pending.find(pooled->second);
        if (it != pending.end()) {
            it->second.callbacks.push_back(callback);
            LOG_AT(log_dns, 8, 0, format_text("DNS: Pooling request for %s", {format_arg_str(key)}));
            return;
        }
        pooling.erase(pooled);
    }
    unsigned id = new_query_id();
    if (id == 0) {
        LOG_AT(log_dns, 2, 0, format_text("DNS: No free query id for %s", {format_arg_str(log_quote(normalized))}));
        return;
    }
    // Built before anything is entered in pending, so a name that cannot be encoded leaves no
    // trace. The bytes are kept because resends repeat them and parse_response reads the question
    // name back from them.
    str packet = dns_build_query(normalized, int(id), type);
    if (packet.empty()) {
        LOG_AT(log_dns, 3, 0,
               format_text("DNS: Cannot resolve invalid DNS address %s", {format_arg_str(log_quote(normalized))}));
        return;
    }
    dns_request& rq = pending[id];
    rq.id = id;
    rq.name = normalized;
    rq.type = type;
    rq.packet = packet;
    rq.retry_count = 0;
    rq.callbacks.push_back(callback);
    pooling[key] = id;
    // Runs even when no server is known yet: the first retry reads the server list again and may
    // find one.
    rq.retry.start(control_timer_queue, usec_from_ms(resend_delay_ms[0]),
                   callback_argument(&dns_resolver::resend_request, int(id)));

    // The first attempt goes to this one server only. The choice stays until receive moves it to
    // another server that answered.
    if (current_server.empty()) {
        std::vector<str> servers = get_dns_servers();
        if (!servers.empty()) {
            current_server = servers.front();
            LOG_AT(log_dns, 8, 0, format_text("DNS: Use DNS server %s", {format_arg_str(ip_adr_to_text(current_server, false))}));
        } else if (log_enabled(log_dns, 4)) {
            log_message(log_dns, 4, 0, str("DNS: No server found"));
        }
    }
    if (!current_server.empty()) {
        send_query(packet, current_server);
        LOG_AT(log_dns, 8, 0, format_text("DNS: Request %s from server %s",
               {format_arg_str(normalized), format_arg_str(ip_adr_to_text(current_server, false))}));
    }
}

// The timer carries only the id, so the request is looked up again. The first firing sets the
// count to 1 and waits 1000 ms more; the seventh sets it to 7, beyond resend_most, and gives up.
void dns_resolver::resend_request(int id) {
    dns_resolver& r = dns_resolver_instance();
    auto it = r.pending.find(unsigned(id));
    if (it == r.pending.end()) {
        LOG_AT(log_dns, 0, 0, format_text("DNS: Resending packet %d not found", {format_arg_int(id)}));
        return;
    }
    dns_request& rq = it->second;
    rq.retry_count++;
    if (rq.retry_count <= resend_most) {
        // The list is shared by all requests, so a first retry refreshes it for the others too.
        // Later retries reuse it and send to every server in it.
        if (rq.retry_count == 1) r.server_list = get_dns_servers();
        for (const str& server : r.server_list) r.send_query(rq.packet, server);
        rq.retry.start(control_timer_queue, usec_from_ms(resend_delay_ms[rq.retry_count]),
                       callback_argument(&dns_resolver::resend_request, id));
        return;
    }
    str type_name = dns_record_type_name(rq.type);
    str kept;
    auto by_name = r.last_answers.find(rq.name);
    if (by_name != r.last_answers.end()) {
        auto by_type = by_name->second.find(type_name);
        if (by_type != by_name->second.end()) kept = by_type->second.message;
    }
    int attempts = int(resend_most) + 1;
    if (!kept.empty()) {
        LOG_AT(log_dns, 4, 0, format_text("DNS: %d retry attempts failed for Id %d, using the last answer",
               {format_arg_int(attempts), format_arg_int(id)}));
        // The kept message still bears the id of its own old query. That does no harm, as
        // parse_response goes by the id passed in and checks the question against this request's
        // packet. Its records enter the cache again with the TTLs they carry.
        r.parse_response(kept, unsigned(id));
    } else if (log_enabled(log_dns, 4)) {
        log_message(log_dns, 4, 0, format_text("DNS: %d retry attempts failed for id %d", {format_arg_int(attempts), format_arg_int(id)}));
    }
    // Reached with or without a kept answer, so the callbacks run even after total failure. They
    // are handed no result here and have to look for one themselves.
    r.finish_request(unsigned(id));
}

bool dns_resolver::sender_was_asked(const ip_port& source) const {
    // Link-local multicast servers answer from the answering host's own address.
    bool multicast = is_multicast_adr(current_server);
    for (const str& s : server_list) multicast = multicast || is_multicast_adr(s);
    if (multicast) return true;
    if (source.port != server_port) return false;
    if (!current_server.empty() && source.adr == current_server) return true;
    // Resends go to the whole list, so an answer from a server other than the current one is
    // accepted as well.
    for (const str& s : server_list)
        if (source.adr == s) return true;
    return false;
}

void dns_resolver::receive(const str& message, const ip_port& source) {
    if (message.length() < 2) return;
    unsigned id = unsigned(message.at(0)) << 8 | unsigned(message.at(1));
    auto it = pending.find(id);
    if (it == pending.end()) return;
    if (!sender_was_asked(source)) return;
    str name = it->second.name;
    str type_name = dns_record_type_name(it->second.type);
    // A rejected response leaves the request pending: the timer goes on resending, and a later
    // matching answer can still complete it.
    if (!parse_response(message, id)) return;
    keep_last_answer(name, type_name, message);
    // A listed server that answered gets the first attempt of the next queries. A multicast
    // responder's own address is not in the list and so does not become the current server.
    for (const str& s : server_list)
        if (s == source.adr) {
            current_server = source.adr;
            break;
        }
    finish_request(id);
}

void dns_resolver::finish_request(unsigned id) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    // The callbacks are copied and both maps cleared before the first one runs. A callback may
    // therefore request the same name again and starts a new query, rather than joining the one
    // just finished.
    std::vector<callback_argument> callbacks = it->second.callbacks;
    str key = dns_cache_key(it->second.type, it->second.name);
    LOG_AT(log_dns, 9, 0, format_text("DNS: Done with %s, id %d retry count %d,",
           {format_arg_str(key), format_arg_uint(id), format_arg_uint(it->second.retry_count)}));
    pooling.erase(key);
    pending.erase(it);
    for (const callback_argument& cb : callbacks) cb.invoke();
}

void dns_resolver::keep_last_answer(const str& name, const str& type_name, const str& message) {
    auto by_name = last_answers.find(name);
    bool is_new = by_name == last_answers.end() || by_name->second.count(type_name) == 0;
    // Only a new pair of name and type needs room. The victim is the first name at or after this
    // one, wrapping to the start, and goes with all its types, so the total falls by the size of
    // its inner map.
    if (is_new && last_answer_total >= dns_last_answer_limit && !last_answers.empty()) {
        auto victim = last_answers.lower_bound(name);
        if (victim == last_answers.end()) victim = last_answers.begin();
        last_answer_total -= victim->second.size();
        last_answers.erase(victim);
    }
    // Must follow the eviction, which can remove this very name when it was held with another type
    // only.
    dns_last_answer& kept = last_answers[name][type_name];
    if (is_new) last_answer_total++;
    kept.message = message;
    kept.expiry.start(control_timer_queue, usec_from_seconds(int32_t(last_answer_seconds)),
                      callback_argument(&dns_resolver::forget_last_answer, name, type_name));
}

void dns_resolver::forget_last_answer(const str& name, const str& type_name) {
    dns_resolver& r = dns_resolver_instance();
    auto by_name = r.last_answers.find(name);
    if (by_name == r.last_answers.end()) return;
    auto by_type = by_name->second.find(type_name);
    if (by_type == by_name->second.end()) return;
    by_name->second.erase(by_type);
    r.last_answer_total--;
    // No name stays behind with an empty inner map; the eviction in keep_last_answer counts on
    // each victim freeing at least one answer.
    if (by_name->second.empty()) r.last_answers.erase(by_name);
}

unsigned dns_resolver::pending_id(const str& key) const {
    auto it = pooling.find(key);
    return it == pooling.end() ? 0 : it->second;
}

size_t dns_resolver::last_answer_count() const { return last_answer_total; }

provider<void(const str&, const str&, const str&, const str&)> dns_result_dispatch("dns_result_dispatch",
                                                                                   provider_need::optional);
provider<void(const str&, const str&)> dns_query_continue("dns_query_continue", provider_need::optional);

// Known CNAMEs are followed first, so that a query asks for the end of the chain. A cached answer
// is dispatched within this call, under the name the caller gave and not the followed one.
void dns_resolve_then_call(const str& name, const str& context, const str& type_text) {
    dns_resolver& r = dns_resolver_instance();
    str followed = r.follow_cname(name);
    int type = dns_record_type_from_text(type_text);
    str answer;
    if (r.lookup_cached(followed, type, answer, false)) {
        dns_result_dispatch(name, type_text, answer, context);
        return;
    }
    // Type and original name travel as one argument, for example "aaaa host.example", with the
    // context as the second.
    r.request(followed, type, callback_argument(dns_query_continue.current(), type_text + str(" ") + name, context));
}
