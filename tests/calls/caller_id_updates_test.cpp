// Caller-ID updates: the stored caller information, and the way it takes to
// the device (WebSocket connection or the call port).
#include "calls/caller_id_updates.h"
#include "tests/common/call_cells.h"
#include "calls/call_hangup.h"
#include "config/call_hooks.h"
#include "config/change_feed.h"
#include "config/columns/registrations.h"
#include "media/media_event_handlers.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace caller_id_updates_test {

namespace {

using test_log::text;

// Replaces the hooks through which caller-ID updates leave the program with recorders, so that a
// test can read as plain strings which way an update took. The recorders append to one shared
// vector and mark the route with a prefix: a WebSocket connection, the account's WebSockets or a
// call port. The fixture provides an extension with a leg on port 5; the tests then vary the leg's
// registration or the leg rows and call the functions under test. Since the vector outlives a
// test, SetUp empties it, and tests clear it again between steps.
std::vector<std::string> sent;
// Connection 12 is the one live connection here. A socket text that leads to another number, such
// as tls:13, therefore counts as a phone without a WebSocket and is served through the port.
bool websocket_live(int connection) { return connection == 12; }
void websocket_text(int connection, const str& message) { sent.push_back("ws " + std::to_string(connection) + " " + text(message)); }
void account_text(int account, const str& message) { sent.push_back("account " + std::to_string(account) + " " + text(message)); }
void port_identity(const str& key, const str& identity) { sent.push_back("port " + text(key) + " " + text(identity)); }

class caller_id_updates_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int ext = 0, call = 0, leg = 0;
    void SetUp() override {
        // The base SetUp empties the call and leg tables and makes the tenant, so it has to run
        // before the extension, call and leg are added.
        calls_test::SetUp();
        sent.clear();
        websocket_connection_exists.provide(websocket_live);
        websocket_send_text.provide(websocket_text);
        account_websocket_send.provide(account_text);
        call_port_send_identity.provide(port_identity);
        ext = add_extension({"201"});
        call = add_call();
        leg = add_leg(call, 5, ext);
        // The WebSocket messages carry this SIP Call-ID as their callid, while the update
        // functions find the leg by its port key, 5.
        legs.set(leg, leg_col::sip_call_id, str("c1@pbx"));
    }
    void TearDown() override {
        websocket_connection_exists.provide(nullptr);
        websocket_send_text.provide(nullptr);
        account_websocket_send.provide(nullptr);
        call_port_send_identity.provide(nullptr);
        calls_test::TearDown();
    }
    // Ties the leg to a registration through the text reg-1, which both rows carry. The socket
    // text is what the cases vary, and it decides the route.
    void registered_over(const char* socket) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::callid, str("reg-1"), false, false);
        registrations::rows.set(r, registrations::socket, str(socket), false, false);
        legs.set(leg, leg_col::registration, str("reg-1"));
    }
};

TEST_F(caller_id_updates_test, update_goes_to_websocket_or_port) {
    const struct {
        const char* socket;   // empty: no registration
        const char* expected;
    } rows[] = {
        {"", "port 5 \"Bob\" <sip:201@example.com>"},
        {"udp:1.2.3.4:5060", "port 5 \"Bob\" <sip:201@example.com>"},
        {"tls:13", "port 5 \"Bob\" <sip:201@example.com>"},   // a SIP-over-TLS phone
        {"tls:12",
         "ws 12 {\"action\":\"callerid\",\"callid\":\"c1@pbx\",\"assertedid\":\"\\\"Bob\\\" <sip:201@example.com>\","
         "\"name\":\"Bob\",\"number\":\"201\"}"},
        {"ttl:x:12", "ws 12 {\"action\":\"callerid\",\"callid\":\"c1@pbx\",\"assertedid\":\"\\\"Bob\\\" <sip:201@example.com>\","
                     "\"name\":\"Bob\",\"number\":\"201\"}"},
    };
    for (const auto& r : rows) {
        // Without this reset the row of the case before would still match reg-1, and its socket
        // could decide the route of the next case.
        registrations::rows.delete_rows(registrations::callid, str("reg-1"));
        legs.set(leg, leg_col::registration, str());
        legs.set(leg, leg_col::caller_id_info, str());
        sent.clear();
        if (*r.socket) registered_over(r.socket);
        leg_update_caller_id(str("5"), str("\"Bob\" <sip:201@example.com>"));
        // Exactly one record means that an update takes one route, never both; it also guards the
        // access to sent[0] below.
        ASSERT_EQ(sent.size(), 1u) << r.socket;
        EXPECT_EQ(sent[0], r.expected) << r.socket;
        // What is stored does not depend on the route: the identity is kept whole, with the
        // display name Bob and the user part 201 split out of it.
        EXPECT_EQ(text(legs.get(leg, leg_col::caller_id_info)),
                  "{\"assertedid\":\"\\\"Bob\\\" <sip:201@example.com>\",\"name\":\"Bob\",\"number\":\"201\"}");
    }
    // The last case left the leg registered over ttl:x:12, and the step below builds on that.
    EXPECT_TRUE(leg_device_on_websocket(leg));

    // While the web server cannot send a connection a text, the phone on the
    // WebSocket gets the identity through its call port.
    websocket_send_text.provide(nullptr);
    sent.clear();
    leg_update_caller_id(str("5"), str("\"Bob\" <sip:201@example.com>"));
    EXPECT_EQ(sent, (std::vector<std::string>{"port 5 \"Bob\" <sip:201@example.com>"}));
    // Losing the send hook changes the route but not the answer to whether the device is on a
    // WebSocket.
    EXPECT_TRUE(leg_device_on_websocket(leg));
}

TEST_F(caller_id_updates_test, set_caller_info_and_messages) {
    std::map<str, str> fields{{str("company"), str("ACME")}};
    leg_set_caller_info(str("5"), fields);
    EXPECT_EQ(sent, (std::vector<std::string>{"account " + std::to_string(ext) +
                                              " {\"action\":\"callerid\",\"callid\":\"c1@pbx\",\"company\":\"ACME\"}"}));
    sent.clear();
    fields[str("assertedid")] = str("<sip:300@example.com>");
    leg_set_caller_info(str("5"), fields);
    // The leg has no registration in this test, so the identity goes to the port. Just the last
    // record is compared, which leaves open what was sent before it.
    EXPECT_EQ(sent.back(), "port 5 <sip:300@example.com>");
    leg_set_caller_info(str("99"), fields);
    EXPECT_TRUE(call_log_lines::logged("Set caller ID: Call-ID 99 not found"));
    // An empty object must not leave a comma behind the callid; the members of a filled one are
    // spliced in after it.
    EXPECT_EQ(text(caller_id_message(str("x"), str("{}"))), "{\"action\":\"callerid\",\"callid\":\"x\"}");
    EXPECT_EQ(text(caller_id_message(str("x"), str("{\"a\":1}"))), "{\"action\":\"callerid\",\"callid\":\"x\",\"a\":1}");
}

std::vector<std::string> hangups;
void on_hangup(int call_object, int code, const str& reason, bool now) {
    // The suffix " now" appears when the flag is set, so the expected texts without it also check
    // that the flag was false.
    hangups.push_back(std::to_string(call_object) + " " + std::to_string(code) + " " + text(reason) + (now ? " now" : ""));
}

TEST_F(caller_id_updates_test, account_calls_hang_up) {
    // Legs of the extension in calls 5 (over the live WebSocket connection 12)
    // and 6 (no registration), a terminated leg in call 7, and a leg of
    // another extension in call 8.
    struct {
        int ext;
        const char* state;
        const char* ref;
        const char* socket;
    } rows[] = {{ext, "connected", "5", "tcp:12:1"}, {ext, "ringing", "6", ""}, {ext, "terminated", "7", ""},
                {ext + 1, "connected", "8", ""}};
    // The leg made by SetUp is connected and belongs to the same extension, so it would be hung up
    // as well.
    legs.clear();
    int n = 0;
    for (const auto& r : rows) {
        leg = legs.new_row();
        legs.set(leg, leg_col::account, r.ext);
        legs.set(leg, leg_col::state, str(r.state));
        set_cell_text(legs, leg, leg_col::call, str(r.ref));
        if (!*r.socket) continue;
        str reg = str("reg-") + str(++n);
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::callid, reg, false, false);
        registrations::rows.set(row, registrations::socket, str(r.socket), false, false);
        legs.set(leg, leg_col::registration, reg);
    }
    cobj_hangup.provide(on_hangup);
    hangups.clear();
    // With true, just the leg on the live WebSocket is hung up; with false, both legs that are not
    // terminated. The recorder changes no leg, which is why call 5 turns up again in the second
    // pass.
    account_active_calls_hangup(ext, true);
    EXPECT_EQ(hangups, (std::vector<std::string>{"5 486 Busy Here"}));
    hangups.clear();
    account_active_calls_hangup(ext, false);
    EXPECT_EQ(hangups, (std::vector<std::string>{"5 486 Busy Here", "6 486 Busy Here"}));
    cobj_hangup.provide(nullptr);
    legs.clear();
}


}  // namespace

}  // namespace caller_id_updates_test
