// Requests from a phone's menu in the body of an as-feature-event
// subscription: forwarding, do-not-disturb and agent state against the
// account's settings, its activity log and the system log, directly and
// through SUBSCRIBE texts and their refreshes from stream connection 7.
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/feature_events.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "registrar_fixture.h"
#include "sip_test_util.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_queries.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace feature_events_test {

namespace {

using sip_test::s;
using namespace registrar_fixture;

// Plays the menu requests of a phone against the account tables and records what reaches the
// neighbouring services. The fixture installs recording functions in the service hooks, and these
// append to vectors that the tests read back. Most tests call feature_event_from_phone directly
// with a hand-made subscription row, while the last sends SUBSCRIBE texts so that the registrar
// stores the row and passes the body on. Results are then read from the extension settings, the
// activity log, the system log and the vectors. The vectors outlive a single test, so they are
// emptied before each one and again wherever a test counts calls afresh.
struct dnd_call {
    int account;
    std::string source, value;
};
struct agent_call {
    int account;
    bool login;
};
// The row is kept so that a test can tell which subscription was to be notified, not just which
// account.
struct notify_call {
    int account;
    unsigned kinds;
    int row;
};
// File-wide because the hooks take plain functions, which cannot reach the fixture's members.
std::vector<dnd_call> dnd_calls;
std::vector<agent_call> agent_calls;
std::vector<notify_call> notify_calls;

// The texts are copied into std::string, so a record stays valid after the call's arguments are
// gone.
void record_dnd(int account, const str& source, const str& value) {
    dnd_calls.push_back({account, s(source), s(value)});
}
void record_agent(int account, bool login, const str& initiator) {
    // A phone asks for its own agent: the empty initiator.
    EXPECT_TRUE(initiator.empty());
    agent_calls.push_back({account, login});
}
void record_notify(int account, unsigned kinds, int row) { notify_calls.push_back({account, kinds, row}); }
// The forwarding policy of these tests: no destination beginning with 9.
bool not_to_nine(int, int, const str& number) { return !number.starts_with("9"); }


// An empty destination or ring count leaves its element out altogether, whereas the type and the
// activate flag are written even when empty. forwarding("forwardBusy", "", "", "") therefore gives
// an empty activateForward element and no forwardDN or ringCount.
std::string forwarding(const std::string& type, const std::string& activate, const std::string& destination,
                       const std::string& ring_count) {
    std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                       "<SetForwarding xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\n"
                       "<device>100</device>\n<forwardingType>" + type + "</forwardingType>\n"
                       "<activateForward>" + activate + "</activateForward>\n";
    if (!destination.empty()) body += "<forwardDN>" + destination + "</forwardDN>\n";
    if (!ring_count.empty()) body += "<ringCount>" + ring_count + "</ringCount>\n";
    return body + "</SetForwarding>\n";
}

// The word goes in unchanged, so that a case can try other spellings such as "TRUE" or "On".
std::string do_not_disturb(const std::string& on) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\n"
           "<device>100</device>\n<doNotDisturbOn>" + on + "</doNotDisturbOn>\n</SetDoNotDisturb>\n";
}

std::string agent_state(const std::string& state) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<SetAgentState xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\n"
           "<device>100</device>\n<requestedAgentState>" + state + "</requestedAgentState>\n</SetAgentState>\n";
}

// Gives each test the registrar's accounts, recorders in place of the services, and one
// subscription row that did not come from a SUBSCRIBE. That row has no call id set here, so a
// search by call id finds the subscriptions the registrar stored.
class feature_events_test : public registrar_rows_test {
protected:
    int row = 0;   // alice's as-feature-event subscription

    void SetUp() override {
        registrar_rows_test::SetUp();
        dnd_calls.clear();
        agent_calls.clear();
        notify_calls.clear();
        dnd_set_simple.provide(record_dnd);
        acd_agent_login_switch.provide(record_agent);
        notify_feature_event.provide(record_notify);
        call_forward_permitted.provide(not_to_nine);
        registration_history_add.provide(registration_history_removed);
        row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(alice), false, false);
        registrations::rows.set(row, registrations::event, str("as-feature-event"), false, false);
        registrations::rows.set(row, registrations::adr, str("udp:192.0.2.7:5060"), false, false);
    }
    void TearDown() override {
        // The hooks keep what was provided until told otherwise, so they are emptied here; a later
        // test would else run these recorders and this forwarding policy.
        dnd_set_simple.provide(nullptr);
        acd_agent_login_switch.provide(nullptr);
        notify_feature_event.provide(nullptr);
        call_forward_permitted.provide(nullptr);
        registration_history_add.provide(nullptr);
        registrar_rows_test::TearDown();
    }

    // This overload hides the inherited one with three parameters, so the base class has to be
    // named in the call.
    int add_extension(const char* name, const char* password) {
        return registrar_rows_test::add_extension(tenant, name, password);
    }

    // An account number is a row of the users table, and its id column holds the row number of the
    // extension. Settings live in that second row, so using the account number directly on the
    // extensions table would address the wrong row.
    int ext_row(int account) { return users::rows.get(account, users::id).to_int(); }
    std::string setting(int account, const char* name) { return s(extensions::rows.get(ext_row(account), column_named(extensions::rows, str(name)))); }
    // Writes the table directly, so a test can set a starting value without sending a request.
    void preset(int account, const char* name, const char* value) {
        extensions::rows.set(ext_row(account), column_named(extensions::rows, str(name)), str(value), false, false);
    }

    // The account's activity-log messages with their addresses, oldest first.
    std::vector<std::string> activity(int account) {
        std::vector<std::string> out;
        // Row numbers stand in for age: the ordered set yields them in ascending order, and the
        // comparisons with an expected list depend on that.
        for (int id : extlog::rows.find_all(extlog::u, str(account)).to_ordered_set())
            out.push_back(s(extlog::rows.get(id, extlog::m)) + " @" + s(extlog::rows.get(id, extlog::a)));
        return out;
    }

    // Sends alice's as-feature-event SUBSCRIBE with the body (answering a
    // challenge with her password) and returns its final answer.
    std::string subscribe(const std::string& call_id, int& cseq, const std::string& body, bool challenge) {
        sip_request r;
        r.method = "SUBSCRIBE";
        r.call_id = call_id;
        r.cseq = cseq;
        r.event = "as-feature-event";
        r.content_type = "application/x-as-feature-event+xml";
        r.body = body;
        std::string answer = challenge ? ask_with_password(r, "s3cret") : ask(r);
        // The number is read back from the answer because a challenge uses up one more request.
        // Starting at 1, a challenged SUBSCRIBE is answered with CSeq 2 and leaves 3 for the next
        // one; an unchallenged one leaves 2.
        cseq = std::stoi(header(answer, "CSeq")) + 1;   // one request, or two after a challenge
        return answer;
    }
};

TEST_F(feature_events_test, requests_from_the_phone_by_table) {
    // The presets of "old" let a case tell an untouched setting from a cleared one: after "forward
    // all cleared" cfa must be empty while the other three still read "old".
    struct row_case {
        const char* what;
        std::string body;
        // alice's settings after the request (cfa, cfb, cfn, cfn_timeout), each preset to "old"
        const char* cfa;
        const char* cfb;
        const char* cfn;
        // A ring counts as five seconds, so 4 rings give "20". The count is capped at the largest
        // int before a wider multiplication: 999999999999 becomes 2147483647, and times 5 that is
        // 10737418235. Without a ring count, or when the forward is cleared, the old timeout
        // stays.
        const char* cfn_timeout;
        // Comes without the address, which the loop appends. Refused forwards and agent requests
        // have nullptr here, as they leave no entry.
        const char* activity;      // the one new activity-log message, or nullptr
        const char* log_line;      // a GENERAL line expected, or nullptr
        // The request's word is compared without regard to case and reduced to two values: "TRUE"
        // gives "true", while "On" gives "false".
        const char* dnd;           // the do-not-disturb value set, or nullptr
        // Only loggedOn and loggedOff reach the login hook; ready and notReady must leave it at
        // -1.
        int agent;                 // -1 none, 0 logged off, 1 logged on
    } cases[] = {
        {"forward all", forwarding("forwardImmediate", "true", "200", ""), "200", "old", "old", "old",
         "Call forward to 200 set from phone", nullptr, nullptr, -1},
        {"forward all cleared", forwarding("forwardImmediate", "false", "200", ""), "", "old", "old", "old",
         "Call forward cleared from phone", nullptr, nullptr, -1},
        {"forward all refused", forwarding("forwardImmediate", "true", "900", ""), "old", "old", "old", "old",
         nullptr, "Call forward on 100 to 900 from phone blocked because of policy", nullptr, -1},
        {"forward busy", forwarding("forwardBusy", "true", "201", ""), "old", "201", "old", "old",
         "Call forward on busy to 201 set from phone", nullptr, nullptr, -1},
        {"forward busy cleared", forwarding("forwardBusy", "", "", ""), "old", "", "old", "old",
         "Call forward on busy cleared from phone", nullptr, nullptr, -1},
        {"forward busy refused", forwarding("forwardBusy", "true", "901", ""), "old", "old", "old", "old", nullptr,
         "Call forward on on busy 100 to 901 from phone blocked because of policy", nullptr, -1},
        {"no answer after four rings", forwarding("FORWARDnoAns", "TRUE", "202", "4"), "old", "old", "202", "20",
         "Call forward on no answer to 202 after 20 seconds set from phone", nullptr, nullptr, -1},
        {"no answer after more rings than an int holds seconds", forwarding("forwardNoAns", "true", "202",
                                                                             "999999999999"),
         "old", "old", "202", "10737418235",
         "Call forward on no answer to 202 after 10737418235 seconds set from phone", nullptr, nullptr, -1},
        {"no answer without ring count", forwarding("forwardNoAns", "true", "202", ""), "old", "old", "202", "old",
         "Call forward on no answer to 202 set from phone", nullptr, nullptr, -1},
        {"no answer cleared", forwarding("forwardNoAns", "no", "202", "4"), "old", "old", "", "old",
         "Call forward on no answer cleared from phone", nullptr, nullptr, -1},
        {"no answer refused", forwarding("forwardNoAns", "true", "902", "4"), "old", "old", "old", "old", nullptr,
         "Call forward on on no answer 100 to 902 from phone blocked because of policy", nullptr, -1},
        {"another forwarding type", forwarding("forwardDND", "true", "203", ""), "old", "old", "old", "old",
         nullptr, nullptr, nullptr, -1},
        {"do not disturb", do_not_disturb("TRUE"), "old", "old", "old", "old", "DND set to true set from phone",
         nullptr, "true", -1},
        {"do not disturb off", do_not_disturb("false"), "old", "old", "old", "old",
         "DND set to false set from phone", nullptr, "false", -1},
        {"do not disturb, another word", do_not_disturb("On"), "old", "old", "old", "old",
         "DND set to on set from phone", nullptr, "false", -1},
        {"forwarding wins over do not disturb", do_not_disturb("true") + forwarding("forwardImmediate", "true", "204", ""),
         "204", "old", "old", "old", "Call forward to 204 set from phone", nullptr, nullptr, -1},
        {"agent logs on", agent_state("loggedOn"), "old", "old", "old", "old", nullptr, nullptr, nullptr, 1},
        {"agent logs off", agent_state("LOGGEDOFF"), "old", "old", "old", "old", nullptr, nullptr, nullptr, 0},
        {"agent not ready", agent_state("notReady"), "old", "old", "old", "old", nullptr, nullptr, nullptr, -1},
        {"agent ready", agent_state("ready"), "old", "old", "old", "old", nullptr, nullptr, nullptr, -1},
        {"prefixed names",
         "<csta:SetForwarding xmlns:csta=\"urn:x\"><csta:forwardingType>forwardImmediate</csta:forwardingType>"
         "<csta:activateForward>true</csta:activateForward><csta:forwardDN>205</csta:forwardDN></csta:SetForwarding>",
         "205", "old", "old", "old", "Call forward to 205 set from phone", nullptr, nullptr, -1},
        {"later values win",
         "<SetForwarding><forwardingType>forwardBusy</forwardingType><forwardDN>1</forwardDN>"
         "<activateForward>true</activateForward><forwardDN>206</forwardDN></SetForwarding>",
         "old", "206", "old", "old", "Call forward on busy to 206 set from phone", nullptr, nullptr, -1},
        {"nothing the phone may ask", "<SetMessageWaiting><state>on</state></SetMessageWaiting>", "old", "old",
         "old", "old", nullptr, nullptr, nullptr, -1},
        {"cut in a value", "<SetForwarding><forwardingType>forwardImm", "old", "old", "old", "old", nullptr,
         nullptr, nullptr, -1},
        {"cut after a whole element", do_not_disturb("true") + "<SetForw", "old", "old", "old", "old",
         "DND set to true set from phone", nullptr, "true", -1},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so what an earlier case left in the settings, both logs and
        // the vectors has to go first. Otherwise the exact counts below would depend on the order
        // of the table.
        for (const char* name : {"cfa", "cfb", "cfn", "cfn_timeout"}) preset(alice, name, "old");
        extlog::rows.delete_rows(extlog::u, str(alice));
        log_clear();
        dnd_calls.clear();
        agent_calls.clear();
        feature_event_from_phone(alice, row, str(c.body.c_str()));
        EXPECT_EQ(setting(alice, "cfa"), c.cfa);
        EXPECT_EQ(setting(alice, "cfb"), c.cfb);
        EXPECT_EQ(setting(alice, "cfn"), c.cfn);
        EXPECT_EQ(setting(alice, "cfn_timeout"), c.cfn_timeout);
        std::vector<std::string> expected;
        if (c.activity) expected.push_back(std::string(c.activity) + " @udp:192.0.2.7:5060");
        EXPECT_EQ(activity(alice), expected);
        if (c.log_line) { EXPECT_TRUE(test_log::logged(c.log_line)) << c.log_line; }
        // Turns the missing log line into a check of its own: a case that names none fails if a
        // refusal was logged. The prefix suffices because the refusals in this table begin with
        // it.
        EXPECT_FALSE(test_log::logged_prefix("Call forward on ") && !c.log_line);
        // ASSERT rather than EXPECT, as the next lines index the first element. A wrong count ends
        // the whole test and skips the remaining cases.
        ASSERT_EQ(dnd_calls.size(), c.dnd ? 1u : 0u);
        if (c.dnd) {
            EXPECT_EQ(dnd_calls[0].account, alice);
            // The source is empty for a request from the phone itself.
            EXPECT_EQ(dnd_calls[0].source, "");
            EXPECT_EQ(dnd_calls[0].value, c.dnd);
        }
        ASSERT_EQ(agent_calls.size(), c.agent < 0 ? 0u : 1u);
        if (c.agent >= 0) {
            EXPECT_EQ(agent_calls[0].account, alice);
            EXPECT_EQ(agent_calls[0].login, c.agent == 1);
        }
        // Guards against a request that changes an account other than the phone's own; bob is
        // never preset in this test, so his value must still be empty.
        EXPECT_EQ(setting(bob, "cfa"), "");
    }
}

// The phone of an account at which an extension hot-desks works for that
// extension; a disabled extension does not count.
TEST_F(feature_events_test, a_hot_desked_phone_changes_the_extension) {
    // Names alice's extension 100 as the place where bob, extension 101, is working. From here on
    // her phone's requests count as his, although the subscription row is still hers.
    preset(bob, "cfr", "100");
    feature_event_from_phone(alice, row, str(forwarding("forwardImmediate", "true", "300", "").c_str()));
    EXPECT_EQ(setting(bob, "cfa"), "300");
    EXPECT_EQ(setting(alice, "cfa"), "");
    EXPECT_EQ(activity(bob), std::vector<std::string>{"Call forward to 300 set from phone @udp:192.0.2.7:5060"});
    EXPECT_TRUE(activity(alice).empty());
    feature_event_from_phone(alice, row, str(do_not_disturb("true").c_str()));
    ASSERT_EQ(dnd_calls.size(), 1u);
    EXPECT_EQ(dnd_calls[0].account, bob);
    // The refused destination names the extension that would have forwarded.
    feature_event_from_phone(alice, row, str(forwarding("forwardImmediate", "true", "999", "").c_str()));
    EXPECT_TRUE(test_log::logged("Call forward on 101 to 999 from phone blocked because of policy"));

    // With bob disabled the same phone falls back to alice. His earlier "300" must survive, which
    // shows that the new request did not touch him as well.
    users::rows.set(bob, users::disabled, str("true"), false, false);
    feature_event_from_phone(alice, row, str(forwarding("forwardImmediate", "true", "301", "").c_str()));
    EXPECT_EQ(setting(alice, "cfa"), "301");
    EXPECT_EQ(setting(bob, "cfa"), "300");
}

// Without the call layer a do-not-disturb request changes nothing, so no
// activity entry says it did; without a forwarding policy no forward is set.
TEST_F(feature_events_test, absent_services_change_nothing) {
    // Takes back what SetUp provided, so that the requests meet empty hooks.
    dnd_set_simple.provide(nullptr);
    call_forward_permitted.provide(nullptr);
    acd_agent_login_switch.provide(nullptr);
    feature_event_from_phone(alice, row, str(do_not_disturb("true").c_str()));
    feature_event_from_phone(alice, row, str(agent_state("loggedOn").c_str()));
    // The number 200 would pass the policy of the other tests, so the refusal logged below comes
    // from the absent policy and not from the destination.
    feature_event_from_phone(alice, row, str(forwarding("forwardImmediate", "true", "200", "").c_str()));
    EXPECT_TRUE(activity(alice).empty());
    EXPECT_EQ(setting(alice, "cfa"), "");
    EXPECT_TRUE(test_log::logged("Call forward on 100 to 200 from phone blocked because of policy"));
}

TEST_F(feature_events_test, origins_of_registrations_and_legs) {
    EXPECT_EQ(s(registration_address_session(row).address), "udp:192.0.2.7:5060");
    EXPECT_EQ(s(registration_address_session(row).login_name), "");
    // Row 0 stands for no subscription and must give an empty address.
    EXPECT_EQ(s(registration_address_session(0).address), "");
    int leg = legs.new_row();
    legs.set(leg, leg_col::remote_address, str("192.0.2.9:5062"));
    EXPECT_EQ(s(leg_source_address_session(leg).address), "192.0.2.9:5062");
    // A number far past the one just created, to reach a leg that does not exist; the answer must
    // be an empty address, not a failure.
    EXPECT_EQ(s(leg_source_address_session(leg + 1000).address), "");
    legs.delete_row(leg);
}

// The body of the first SUBSCRIBE is applied once the subscription is
// stored, and the subscription then learns the whole state; a refresh with a
// body does the same.
TEST_F(feature_events_test, subscribe_and_refresh_carry_requests) {
    // Handed by reference to each subscribe call, which advances it, so the refreshes carry rising
    // numbers within one dialog.
    int cseq = 1;
    // Only this first request is sent through the helper that answers a challenge; the refreshes
    // must get their 200 without one.
    std::string ok = subscribe("fe-1", cseq, forwarding("forwardImmediate", "true", "200", ""), true);
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    // The row is looked up by call id because the registrar created it. It is not the fixture's
    // own row, and the activity entry below accordingly names the stream connection's address
    // instead of 192.0.2.7.
    int sub = registrations::rows.find(registrations::callid, str("fe-1"));
    ASSERT_GT(sub, 0);
    EXPECT_EQ(setting(alice, "cfa"), "200");
    EXPECT_EQ(activity(alice), std::vector<std::string>{"Call forward to 200 set from phone @tcp:127.0.0.1:5070"});
    ASSERT_EQ(notify_calls.size(), 1u);
    EXPECT_EQ(notify_calls[0].account, alice);
    // The cast gives both sides the same unsigned type, as the record keeps the kinds as a plain
    // number.
    EXPECT_EQ(notify_calls[0].kinds, unsigned(feature_event_all));
    EXPECT_EQ(notify_calls[0].row, sub);

    // A refresh without a body only refreshes.
    notify_calls.clear();
    EXPECT_EQ(status_line(subscribe("fe-1", cseq, "", false)), "SIP/2.0 200 Ok");
    EXPECT_TRUE(notify_calls.empty());
    // Also holds for the first request, since dnd_calls has not been emptied since SetUp.
    EXPECT_TRUE(dnd_calls.empty());

    // This body asks for something else than the first one, so its effect cannot be mistaken for a
    // repeat of the stored forward.
    EXPECT_EQ(status_line(subscribe("fe-1", cseq, do_not_disturb("true"), false)), "SIP/2.0 200 Ok");
    ASSERT_EQ(dnd_calls.size(), 1u);
    EXPECT_EQ(dnd_calls[0].value, "true");
    ASSERT_EQ(notify_calls.size(), 1u);
    EXPECT_EQ(notify_calls[0].account, alice);
    EXPECT_EQ(notify_calls[0].row, sub);
    // The refreshes must reuse the stored row; a new row per refresh would leave the phone with
    // several subscriptions.
    EXPECT_EQ(registrations::rows.find(registrations::callid, str("fe-1")), sub);
}

}  // namespace

}  // namespace feature_events_test
