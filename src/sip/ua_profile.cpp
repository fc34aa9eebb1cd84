/*
 * Keeps each SUBSCRIBE in a map under its MAC, beside a list of the MACs in order of arrival, and
 * replies once the address is known. ua_profile_subscribe stores the request, starts its timer and
 * either answers at once or holds the 200 back; ua_profile_notify releases a held 200 and then
 * sends the NOTIFY. Both messages leave through send_back. Map and list must change together, or
 * the limit would drop the wrong entry.
 */
#include "sip/ua_profile.h"
#include "core/callback.h"
#include "core/timer.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/printer.h"
#include "sip/request_routing.h"
#include <deque>
#include <map>
#include <memory>

namespace {

struct ua_profile_subscription {
    sip_message request;
    sip_uri contact;
    str event;
    timer expiry;
    // Set by the first ua_profile_notify and kept while the entry lives, so a later SUBSCRIBE of
    // the same MAC is answered at once.
    bool address_known = false;
    // True while the stored SUBSCRIBE still waits for its 200; a repeated notify finds it false
    // and does not answer twice.
    bool held_answer = false;
};

std::map<str, std::unique_ptr<ua_profile_subscription>>& subscriptions() {
    static auto* m = new std::map<str, std::unique_ptr<ua_profile_subscription>>;
    return *m;
}

// MACs in the order they were first stored, to drop the oldest.
std::deque<str>& arrival_order() {
    static auto* d = new std::deque<str>;
    return *d;
}

void drop_from_order(const str& mac) {
    std::deque<str>& order = arrival_order();
    for (auto it = order.begin(); it != order.end(); ++it)
        if (*it == mac) {
            order.erase(it);
            return;
        }
}

// Straight back over the SUBSCRIBE's connection to its source; the phone has
// not proven anything, so it earns no white entry.
void send_back(const ua_profile_subscription& s, sip_message& message, const str& method) {
    sip_packet_lines lines;
    message.to_lines(lines);
    send_sip_lines(0, -1, s.request.connection_key, s.request.remote_address, lines, method, false);
}

void answer_ok(const ua_profile_subscription& s) {
    sip_message response = sip_message::make_response(200, str("Ok"), s.request);
    response.contact.clear();
    response.contact.push_back(name_addr::from_uri(s.contact));
    send_back(s, response, s.request.method);
}

}  // namespace

void ua_profile_subscribe(const str& mac, sip_message& request, const str& event) {
    auto& map = subscriptions();
    std::unique_ptr<ua_profile_subscription>& slot = map[mac];
    if (!slot) {
        slot = std::make_unique<ua_profile_subscription>();
        arrival_order().push_back(mac);
        // The new MAC stands at the back of the order, so with 1001 entries the front one goes and
        // the newcomer stays.
        while (map.size() > ua_profile_limit && !arrival_order().empty()) {
            str oldest = arrival_order().front();
            arrival_order().pop_front();
            map.erase(oldest);
        }
    }
    auto it = map.find(mac);
    if (it == map.end()) return;
    ua_profile_subscription& s = *it->second;
    s.request = request;
    // Started at every SUBSCRIBE, while a MAC already in the map keeps its old place in the
    // arrival order.
    s.expiry.start(control_timer_queue, usec_from_seconds(30), callback_argument(&ua_profile_forget, mac));
    s.event = event;
    s.contact = sip_uri::from_text(str("sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}"));
    s.held_answer = !s.address_known;
    if (s.address_known) answer_ok(s);
}

bool ua_profile_notify(const str& mac, const str& url, bool) {
    auto it = subscriptions().find(mac);
    if (it == subscriptions().end()) return false;
    ua_profile_subscription& s = *it->second;
    s.address_known = true;
    if (s.held_answer) {
        s.held_answer = false;
        answer_ok(s);
    }
    // A held 200 has gone out by now even when this returns false: without a Contact there is no
    // Request-URI for the NOTIFY.
    if (s.request.contact.empty()) return false;
    // To and From of the SUBSCRIBE trade places because the NOTIFY runs the opposite way within
    // the same call.
    sip_message notify = sip_message::make_request(sip_method_notify, s.request.to, s.request.from, s.request.call_id,
                                                   sip_method_notify);
    notify.cseq = 1;
    notify.contact.push_back(name_addr::from_uri(s.contact));
    notify.set_header(str("Subscription-State"), str(), str("terminated;reason=timeout"));
    notify.set_header(str("Event"), str("o"), s.event);
    notify.request_uri = s.request.contact[0].uri;
    notify.content_type = str("application/url");
    notify.body_parts.push_back(sip_body_part(url, str("application/url")));
    str host = s.contact.get_host_lower();
    str port = s.contact.get_port();
    // The branch is computed from the message, so the Via is added after the other parts are set.
    notify.add_via(str("SIP/2.0/UDP ") + host + str(":") + port + str(";branch=") + sip_branch_hash(notify));
    send_back(s, notify, sip_method_notify);
    return true;
}

void ua_profile_forget(const str& mac) {
    subscriptions().erase(mac);
    drop_from_order(mac);
}

size_t ua_profile_count() { return subscriptions().size(); }

void ua_profile_clear() {
    subscriptions().clear();
    arrival_order().clear();
}

void ua_profile_register_callbacks() {
    callback_function_register("ua_profile_forget", callback_function_id(&ua_profile_forget));
}
