/*
 * Sends text messages between accounts as SIP MESSAGE requests and limits how many are
 * outstanding. send_message_to_destinations builds a message and either sends it at once or puts
 * it on the waiting list; message_response_received takes the answered one off the sent list and
 * moves the front waiting one into it. Both lists are shared by all tenants, and both functions
 * purge old sent entries before they check the limit.
 */
#include "features/messages/instant_messages.h"
#include "config/accounts.h"
#include "config/columns/registrations.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "sip/registrations.h"
#include "sip/response_handling.h"
#include "sip/request_routing.h"
#include "storage/table.h"
#include "util/random.h"
#include <deque>
#include <utility>
#include <vector>

namespace {

constexpr size_t outstanding_limit = 5;
// A receiver whose devices never answer would otherwise grow the waiting
// list without end.
constexpr size_t waiting_limit = 1000;
// Age past which purge_sent stops waiting for a response and frees the slot; at exactly 1000 ms an
// entry still counts.
constexpr int64_t sent_age_ms = 1000;
const char* const method_message = "MESSAGE";

struct instant_message {
    int from_account = 0;
    int to_account = 0;
    int registration = 0;
    int replacement_key = 0;
    std::vector<str> destinations;
    str from, to, call_id, content_type, body;
    std::vector<std::pair<str, str>> headers;
    usec_time created;
};

std::deque<instant_message>& sent_messages() {
    static std::deque<instant_message> l;
    return l;
}
std::deque<instant_message>& waiting_messages() {
    static std::deque<instant_message> l;
    return l;
}

instant_message_sender message_sender = registration_send_message;

// The destinations all get the same call id, so the first response from one of the devices takes
// the message off the sent list and later ones match nothing.
void sip_send_message_to_call_ids(const instant_message& m) {
    for (const str& id : m.destinations)
        message_sender(id, str(method_message), m.to, m.from, m.call_id, m.content_type, m.body, m.headers);
}

void purge_sent(usec_time now) {
    auto& sent = sent_messages();
    while (!sent.empty() && usec_time::diff_ms(now, sent.front().created) > sent_age_ms) sent.pop_front();
}

}  // namespace

// Returns the number of destinations found, not of messages delivered: a message put on the
// waiting list returns the same count and may still be replaced or dropped there.
int send_message_to_destinations(int from_account, int to_account, int registration, const str& body,
                                 const str& content_type, const str& subject, int replacement_key) {
    instant_message m;
    m.from_account = from_account;
    m.to_account = to_account;
    m.registration = registration;
    m.replacement_key = replacement_key;
    m.created = scheduler_now();
    m.from = account_name_addr(from_account, str());
    m.to = account_name_addr(to_account, str());
    m.call_id = random_base36_string(8) + str("@pbx");
    m.content_type = content_type;
    m.body = body;
    if (!subject.empty()) m.headers.push_back({str("Subject"), subject});
    int count = 0;
    if (registration) {
        m.destinations.push_back(registrations::rows.get(registration, registrations::callid));
        count = 1;
    } else {
        for (int row : account_call_registrations(to_account).contacts) {
            m.destinations.push_back(registrations::rows.get(row, registrations::callid));
            count++;
        }
    }
    // Has to come before the limit check, as expired entries would otherwise hold their slots.
    // With five entries and the front one created 1200 ms ago, that one is dropped and the new
    // message goes out at once.
    purge_sent(m.created);
    int tenant = account_domain_id(from_account);
    LOG_AT_WITH_DOMAIN(log_sip, 8, tenant,
                       format_text("Sending IM from %s to %s (%d destinations)",
                                   {format_arg_str(m.from), format_arg_str(m.to), format_arg_int(count)}));
    auto& sent = sent_messages();
    if (sent.size() < outstanding_limit) {
        sent.push_back(m);
        sip_send_message_to_call_ids(sent.back());
        return count;
    }
    auto& waiting = waiting_messages();
    // A non-zero key lets a newer message replace one still waiting with the same key, sender,
    // receiver and registration. The new one joins the end of the list, not the old position.
    // Messages already sent are not affected.
    if (m.replacement_key != 0) {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->replacement_key == m.replacement_key && it->from_account == m.from_account &&
                it->to_account == m.to_account && it->registration == m.registration) {
                waiting.erase(it);
                break;
            }
        }
    }
    // Checked after the replacement, so a full list that just lost its outdated entry goes from
    // 1000 to 999 and drops nothing. Otherwise the oldest waiting message gives way to the new
    // one.
    if (waiting.size() >= waiting_limit) {
        LOG_AT(log_sip, 4, tenant,
               format_text("IM queue full, dropping message to %s", {format_arg_str(waiting.front().to)}));
        waiting.pop_front();
    }
    waiting.push_back(std::move(m));
    return count;
}

void message_response_received(const str& call_id) {
    auto& sent = sent_messages();
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (it->call_id == call_id) {
            sent.erase(it);
            break;
        }
    }
    // Runs for an unknown call id too, so a late response still clears expired entries and can
    // start the next waiting message.
    purge_sent(scheduler_now());
    auto& waiting = waiting_messages();
    if (waiting.empty() || sent.size() >= outstanding_limit) return;
    sent.push_back(std::move(waiting.front()));
    waiting.pop_front();
    sip_send_message_to_call_ids(sent.back());
}

str message_queue_statistics() {
    return format_text("{\"sent_messages\":%d,\"waiting_messages\":%d}",
                       {format_arg_int(int(sent_messages().size())), format_arg_int(int(waiting_messages().size()))});
}

// True means that both addresses named an account and the message was passed on, even when the
// receiver has no registered device.
bool deliver_sip_instant_message_run(const str& from, const str& to, const str& content_type, const str& body,
                                     const str& subject, const str&) {
    name_addr f = name_addr::from_text(from), t = name_addr::from_text(to);
    int from_tenant = domain_find_by_name_exact(f.uri.get_host_lower());
    int to_tenant = domain_find_by_name_exact(t.uri.get_host_lower());
    int sender = from_tenant > 0 ? account_find_by_alias(from_tenant, f.uri.get_user()) : 0;
    int receiver = to_tenant > 0 ? account_find_by_alias(to_tenant, t.uri.get_user()) : 0;
    if (!sender || !receiver) return false;
    send_message_to_destinations(sender, receiver, 0, body, content_type, subject, 0);
    return true;
}

void instant_messages_clear() {
    sent_messages().clear();
    waiting_messages().clear();
}

void instant_messages_set_sender(instant_message_sender sender) {
    message_sender = sender ? sender : registration_send_message;
}

void instant_messages_start() {
    sip_message_result.provide(message_response_received);
    deliver_sip_instant_message.provide(deliver_sip_instant_message_run);
}
