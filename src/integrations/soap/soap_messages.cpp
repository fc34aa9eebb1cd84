/*
 * Builds the SOAP documents for outside servers and passes messages between threads. Each document
 * function gathers its child elements in a string in a fixed order, then has them wrapped in one
 * sns: element and the envelope; nothing here sends them. The queue half has a poster that appends
 * under a lock, a drain that empties the list, and two counters read without the lock. Separately,
 * one message of type-length-value items can be unpacked so that finished recordings reach the
 * media handler.
 */
#include "integrations/soap/soap_messages.h"
#include "core/format.h"
#include "core/named_mutex.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/media_event_handlers.h"
#include "util/xml.h"
#include <atomic>
#include <deque>

namespace {

// Decides what an empty value gives: always writes <Queue></Queue>, not_empty leaves the element
// out.
enum class when { always, not_empty };

void child(str& body, const char* name, const str& value, when w = when::always) {
    if (w == when::not_empty && value.empty()) return;
    body += format_text("<%s>%m</%s>", {format_arg_str(str(name)), format_arg_str(value), format_arg_str(str(name))});
}

// The element text goes into the opening and the closing tag alike, so it must be a bare name
// without attributes.
str message(const char* element, const str& children) {
    return soap_envelope(format_text("<%s>", {format_arg_str(str(element))}) + children +
                         format_text("</%s>", {format_arg_str(str(element))}));
}

constexpr int item_recording_written = 57;
constexpr int field_tenant = 39;
constexpr int field_preview = 66;
constexpr int field_file = 48;

// The mutex guards messages alone. length mirrors the list's size as an atomic so that a reader
// needs no lock; processed is raised while the lock is free, so it must be atomic too.
struct server_message_queue {
    named_mutex mutex;
    std::deque<str> messages;
    std::atomic<int> length{0};
    std::atomic<int64_t> processed{0};
};

// Built on the first call, which C++ makes safe between threads, so a post during start-up doesn't
// depend on the order of static objects.
server_message_queue& server_queue() {
    static server_message_queue q;
    return q;
}

}  // namespace

str soap_acd_available_message(const str& call_id, const str& queue, const str& agent, const str& from,
                               const str& to) {
    str b;
    child(b, "CallID", call_id);
    child(b, "From", from);
    child(b, "To", to);
    child(b, "Queue", queue);
    child(b, "Agent", agent);
    return message("sns:ACDAvailable", b);
}

str soap_calling_card_login_message(const str& call_id, const str& unique_id, const str& account, const str& from,
                                    const str& to) {
    str b;
    child(b, "CallID", call_id);
    child(b, "UniqueID", unique_id);
    child(b, "Account", account);
    child(b, "From", from);
    child(b, "To", to);
    return message("sns:CallingCardLogin", b);
}

str soap_calling_card_credit_message(const str& call_id, const str& unique_id, const str& account,
                                     const str& destination, const str& from, const str& to, const str& parameter1,
                                     const str& parameter2, const str& parameter3) {
    str b;
    child(b, "CallID", call_id);
    child(b, "UniqueID", unique_id);
    child(b, "Account", account);
    child(b, "From", from);
    child(b, "To", to);
    child(b, "Destination", destination);
    // Each parameter is tested by itself: with only the second one set, the document holds
    // Parameter2 without its neighbours.
    child(b, "Parameter1", parameter1, when::not_empty);
    child(b, "Parameter2", parameter2, when::not_empty);
    child(b, "Parameter3", parameter3, when::not_empty);
    return message("sns:CallingCardCredit", b);
}

str soap_calling_card_cdr_message(const str& call_id, const str& unique_id, const str& destination, const str& from,
                                  const str& to, const str& duration) {
    str b;
    child(b, "CallID", call_id);
    child(b, "UniqueID", unique_id);
    child(b, "From", from);
    child(b, "To", to);
    child(b, "Destination", destination);
    child(b, "Duration", duration, when::not_empty);
    return message("sns:CallingCardCDR", b);
}

void quilmsv_post(const str& text) {
    server_message_queue& q = server_queue();
    named_mutex_guard guard(q.mutex, "quilmsv_post");
    q.messages.push_back(text);
    // Stored while the lock is still held, so that two posters can't leave an older size behind.
    q.length.store(int(q.messages.size()), std::memory_order_relaxed);
}

void quilmsv_soap() {
    server_message_queue& q = server_queue();
    // The lock is held at each test of the loop and released once after it. A return or continue
    // between the inner unlock and the relock would break that pairing.
    q.mutex.lock("quilmsv_soap", 0);
    while (!q.messages.empty()) {
        // A copy, because pop_front destroys the element that front refers to.
        str text = q.messages.front();
        q.messages.pop_front();
        q.length.store(int(q.messages.size()), std::memory_order_relaxed);
        q.mutex.unlock("quilmsv_soap", 0);
        // The items carry no action yet; an incomplete last item stays unread.
        int type = 0;
        str value;
        while (tlv_decode_next(text, type, value)) q.processed.fetch_add(1, std::memory_order_relaxed);
        q.mutex.lock("quilmsv_soap", 0);
    }
    q.mutex.unlock("quilmsv_soap", 0);
}

int server_queue_length() { return server_queue().length.load(std::memory_order_relaxed); }

int64_t quilmsv_items_processed() { return server_queue().processed.load(std::memory_order_relaxed); }

void soap_process_queue_message(const str& text) {
    // Decoding eats the string it reads, so it works on a copy of the caller's message.
    str rest = text;
    int type = 0;
    str value;
    while (tlv_decode_next(rest, type, value)) {
        resource_scope scope("Process SOAP", str(type));
        if (type != item_recording_written) continue;
        // Declared per item, so nothing carries over from one recording to the next. A missing
        // field stays 0 or empty and the handler is still called; of a repeated field the last one
        // counts.
        int tenant = 0;
        str preview, file;
        int field = 0;
        str field_value;
        // The item's value is itself a list of items. Eating it here is harmless, as the outer
        // decode fills it anew.
        while (tlv_decode_next(value, field, field_value)) {
            if (field == field_tenant) tenant = field_value.to_int();
            else if (field == field_preview) preview = field_value;
            else if (field == field_file) file = field_value;
        }
        media_file_written(tenant, preview, file);
    }
}
