// The system's MESSAGE requests to registered devices: five outstanding at
// most, the waiting list sent one per response, the purge of unanswered
// requests after a second, one request per registration, the Subject header,
// the queue statistics and the bound of the waiting list.
#include "features/messages/instant_messages.h"
#include "config/columns/domain_alias.h"
#include "config/columns/registrations.h"
#include "core/clock.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace instant_messages_test {

namespace {

using test_log::text;

// One captured MESSAGE. The fields are std::string copies, so a test can compare them after the
// sending call has returned.
struct request {
    std::string registration, from, to, call_id, content_type, body, headers;
};
// The sender hook is a plain function without access to the fixture, so the captured requests live
// in this static list. SetUp empties it, as it would otherwise carry over from test to test.
std::vector<request>& requests() {
    static std::vector<request> v;
    return v;
}
// Stands in for the real sender. It receives "to" before "from", while the struct lists "from"
// first. Both are strings, so the compiler would not notice if the order in push_back were mixed
// up.
void record(const str& registration, const str& method, const str& to, const str& from, const str& call_id,
            const str& content_type, const str& body, const std::vector<std::pair<str, str>>& headers) {
    EXPECT_EQ(text(method), "MESSAGE");
    std::string h;
    // Headers are flattened to "Name: value;" so that one string comparison covers their names,
    // values, order and number. No headers at all give an empty string.
    for (const auto& [name, value] : headers) h += text(name) + ": " + text(value) + ";";
    requests().push_back({text(registration), text(from), text(to), text(call_id), text(content_type), text(body), h});
}

// The time the scheduler sees during a test. It stands still unless a test advances it, so
// messages sent in a row never age by accident.
usec_time pinned;
usec_time pinned_now() { return pinned; }

class instant_messages_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // The product is 5,000,000,000, more than 32 bits can hold, hence the uint64_t operand.
        pinned = usec_time(uint64_t(5000) * 1000000);
        scheduler_set_test_source(pinned_now);
        requests().clear();
        // The queue outlives a test, so it is emptied before the first send. Leftover outstanding
        // requests would take slots and shift all the counts below.
        instant_messages_clear();
        instant_messages_set_sender(record);
        alice = add_extension({"100"});
        bob = add_extension({"101"});
    }
    void TearDown() override {
        // Sender, queue and clock source are set through free functions and not owned by the
        // fixture, so each is put back here for whatever test runs next.
        instant_messages_set_sender(nullptr);
        instant_messages_clear();
        scheduler_set_test_source(nullptr);
        registrations::rows.delete_all_rows();
        calls_test::TearDown();
    }
    // Registers the account under its own id as both users. The contact is the same for each
    // registration, so only call_id tells them apart, and it is the value the recorder sees as
    // "registration".
    void add_registration(int account, const char* call_id) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::domain, str(tenant), false, false);
        registrations::rows.set(row, registrations::fuser, str(account), false, false);
        registrations::rows.set(row, registrations::tuser, str(account), false, false);
        registrations::rows.set(row, registrations::contact, str("<sip:101@127.0.0.3:5060>"), false, false);
        registrations::rows.set(row, registrations::callid, str(call_id), false, false);
    }
    // Sends from alice to bob and returns the number of registrations addressed, whether the
    // message went out or has to wait. A key other than 0 lets a later message replace a waiting
    // one with the same key.
    int send(const char* body, const char* subject = "", int key = 0) {
        return send_message_to_destinations(alice, bob, 0, str(body), str("text/plain"), str(subject), key);
    }
    std::string stats() { return text(message_queue_statistics()); }
    int alice = 0, bob = 0;
};

TEST_F(instant_messages_test, five_outstanding_then_one_per_response) {
    EXPECT_EQ(stats(), "{\"sent_messages\":0,\"waiting_messages\":0}");
    add_registration(bob, "reg-1");
    // m1 to m5 go out at once and m6 and m7 wait, yet each call returns 1.
    for (int i = 1; i <= 7; i++) EXPECT_EQ(send(("m" + std::to_string(i)).c_str()), 1);
    ASSERT_EQ(requests().size(), 5u);
    EXPECT_EQ(stats(), "{\"sent_messages\":5,\"waiting_messages\":2}");
    // This reference points into the vector and may dangle once another request is recorded, so it
    // is not used after the first response below.
    const request& first = requests()[0];
    EXPECT_EQ(first.registration, "reg-1");
    EXPECT_EQ(first.content_type, "text/plain");
    EXPECT_EQ(first.body, "m1");
    EXPECT_EQ(first.call_id.size(), 12u);
    EXPECT_EQ(first.call_id.substr(8), "@pbx");
    // Position 8 is the "@", so the eight characters before it are all digits or lower-case
    // letters.
    EXPECT_EQ(first.call_id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), 8u);
    EXPECT_NE(first.from.find("sip:100@example.com"), std::string::npos) << first.from;
    EXPECT_NE(first.to.find("sip:101@example.com"), std::string::npos) << first.to;
    EXPECT_EQ(first.headers, "");
    // The third request is answered first: a response to any outstanding Call-ID frees a slot, and
    // the oldest waiting message takes it.
    message_response_received(str(requests()[2].call_id.c_str()));
    ASSERT_EQ(requests().size(), 6u);
    EXPECT_EQ(requests()[5].body, "m6");
    // An unknown Call-ID frees nothing while five are out.
    message_response_received(str("nobody@pbx"));
    EXPECT_EQ(requests().size(), 6u);
    message_response_received(str(requests()[0].call_id.c_str()));
    ASSERT_EQ(requests().size(), 7u);
    EXPECT_EQ(requests()[6].body, "m7");
    EXPECT_EQ(stats(), "{\"sent_messages\":5,\"waiting_messages\":0}");
    EXPECT_TRUE(test_log::logged_prefix("Sending IM from "));
}

TEST_F(instant_messages_test, a_silent_second_frees_the_slots) {
    add_registration(bob, "reg-1");
    for (int i = 0; i < 5; i++) send("old");
    // One millisecond past the second. The purge shows on the next send: the five old requests are
    // dropped without a response and "new" goes out instead of waiting.
    pinned.add_milliseconds(1001);
    send("new");
    // The recorder keeps the five old requests, so it holds six, while the queue itself counts
    // only the new one as sent.
    ASSERT_EQ(requests().size(), 6u);
    EXPECT_EQ(requests()[5].body, "new");
    EXPECT_EQ(stats(), "{\"sent_messages\":1,\"waiting_messages\":0}");
}

TEST_F(instant_messages_test, three_registrations_share_one_call_id_and_a_subject) {
    add_registration(bob, "reg-1");
    add_registration(bob, "reg-2");
    add_registration(bob, "reg-3");
    EXPECT_EQ(send("hi", "IMabcdefgh"), 3);
    ASSERT_EQ(requests().size(), 3u);
    for (const request& r : requests()) {
        // One message means one Call-ID, however many registrations receive it, so the requests
        // differ by registration and not by Call-ID.
        EXPECT_EQ(r.call_id, requests()[0].call_id);
        EXPECT_EQ(r.headers, "Subject: IMabcdefgh;");
    }
    // Joining the three names checks in one comparison that each registration got its request and
    // in which order.
    EXPECT_EQ(requests()[0].registration + requests()[1].registration + requests()[2].registration,
              "reg-1reg-2reg-3");
}

TEST_F(instant_messages_test, no_registration_sends_nothing_but_is_listed) {
    EXPECT_EQ(send("hi"), 0);
    EXPECT_TRUE(requests().empty());
    // The message takes an outstanding slot although the sender was never called and the return
    // value was 0.
    EXPECT_EQ(stats(), "{\"sent_messages\":1,\"waiting_messages\":0}");
    EXPECT_TRUE(test_log::logged_prefix("Sending IM from "));
}

TEST_F(instant_messages_test, replacement_and_the_bound_of_the_waiting_list) {
    add_registration(bob, "reg-1");
    // Fills the five slots, so that everything sent from here on has to wait.
    for (int i = 0; i < 5; i++) send("out");
    send("keyed-1", "", 7);
    send("keyed-2", "", 7);
    // Both messages carry key 7, so the second replaces the first and only one waits.
    EXPECT_EQ(stats(), "{\"sent_messages\":5,\"waiting_messages\":1}");
    // w1 to w999 join "keyed-2", which makes exactly 1000 waiting. That is the bound itself, so
    // nothing may be dropped or logged yet.
    for (int i = 1; i < 1000; i++) send(("w" + std::to_string(i)).c_str());
    EXPECT_EQ(stats(), "{\"sent_messages\":5,\"waiting_messages\":1000}");
    EXPECT_FALSE(test_log::logged_prefix("IM queue full"));
    // The first message over the bound. It is accepted at the cost of the oldest, so the count
    // stays at 1000.
    send("w1000");
    EXPECT_EQ(stats(), "{\"sent_messages\":5,\"waiting_messages\":1000}");
    EXPECT_TRUE(test_log::logged_prefix("IM queue full, dropping message to "));
    // The oldest ("keyed-2") went; the order of the others stays.
    message_response_received(str(requests()[0].call_id.c_str()));
    EXPECT_EQ(requests().back().body, "w1");
    message_response_received(str(requests()[1].call_id.c_str()));
    EXPECT_EQ(requests().back().body, "w2");
}

TEST_F(instant_messages_test, a_phones_message_between_accounts) {
    // The alias ties the host name in the SIP addresses to the tenant. The sender at
    // elsewhere.test below has no such row and is refused, though its user part is a valid
    // extension.
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("example.com"), false, false);
    add_registration(bob, "reg-1");
    // The tag after the closing bracket must not keep the sender from being recognised.
    EXPECT_TRUE(deliver_sip_instant_message_run(str("<sip:100@example.com>;tag=1"), str("<sip:101@example.com>"),
                                                str("text/plain"), str("hello"), str(""), str("reg-0")));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].body, "hello");
    // The host is known but no account has the number 999, so the message is refused.
    EXPECT_FALSE(deliver_sip_instant_message_run(str("<sip:100@example.com>"), str("<sip:999@example.com>"),
                                                 str("text/plain"), str("x"), str(""), str("")));
    EXPECT_FALSE(deliver_sip_instant_message_run(str("<sip:100@elsewhere.test>"), str("<sip:101@example.com>"),
                                                 str("text/plain"), str("x"), str(""), str("")));
    // Still the one request from the accepted message, so neither refusal sent anything.
    EXPECT_EQ(requests().size(), 1u);
}

}  // namespace

}  // namespace instant_messages_test
