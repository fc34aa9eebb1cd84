// A waiting caller's keys by the state of the queue call, the digit actions
// (a text, a web callback to a real HTTP server, a redirect) and the
// queue-call notice to agents on do-not-disturb.
#include "clients/webclient.h"
#include "config/account_list.h"
#include "features/queues/queue_actions.h"
#include "features/queues/queue_keys.h"
#include "media/media_event_handlers.h"
#include "tests/common/python_peer.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace queue_keys_test {

namespace {

// The list lives in a function-local static, so it outlives each test and SetUp has to empty it.
// Both recorders below append here, so its size counts chat messages and socket texts together.
std::vector<std::string>& sent() {
    static std::vector<std::string> v;
    return v;
}

// Stands in for the chat sender. It joins account, name, destination, type and body with bars, so
// one string comparison checks the whole message. The first argument is left out of the record.
int record_chat(int, int account, const str& name, const str& destination, const str& type, const str& body) {
    sent().push_back(std::to_string(account) + "|" + test_log::text(name) + "|" + test_log::text(destination) + "|" +
                     test_log::text(type) + "|" + test_log::text(body));
    return 1;
}

// A socket text is kept as account, blank, text. Without bars it can't be mistaken for a chat
// record in the shared list.
void record_socket(int account, const str& text) { sent().push_back(std::to_string(account) + " " + test_log::text(text)); }

// Writes the path of each GET to paths.txt.
const char* web_service = R"(
import http.server, os
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open('paths.tmp', 'a') as f:
            f.write(self.path + '|' + str(self.headers.get('Accept')) + '\n')
        os.rename('paths.tmp', 'paths.txt')
        self.send_response(204)
        self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open('port.tmp', 'w').write(str(s.server_address[1]))
os.rename('port.tmp', 'port.txt')
s.serve_forever()
)";

}  // namespace

// Replaces the chat and websocket senders with the recorders for the length of one test, so a test
// reads what a key press sent from sent() instead of needing a connected client.
class queue_keys_test : public queue_test {
protected:
    // Zero means that no server process was started, which is the case in all tests but the one
    // with the real web request; TearDown stops the process when the value is set.
    pid_t peer = 0;
    void SetUp() override {
        queue_test::SetUp();
        sent().clear();
        acd_chat_send.provide(record_chat);
        account_websocket_send.provide(record_socket);
    }
    // The senders are reset to null here because they are global: a later test from another
    // fixture would otherwise still write into this file's list.
    void TearDown() override {
        if (peer) python_peer::stop(peer);
        webclient_reset_all();
        acd_chat_send.provide(nullptr);
        account_websocket_send.provide(nullptr);
        queue_test::TearDown();
    }
    // Queues a call in the given state with a caller, a called number and a redirect count of 3.
    // That count tells the outcomes apart later: 3 means the key was ignored, 0 that it was
    // handled and the count restarted, 1 that a redirect followed.
    int caller_call(const char* state, const char* from = "\"Ann\" <sip:4711@example.com>") {
        int call = add_queued_call(state);
        cobjs.set(call, cobj_col::from, str(from));
        cobjs.set(call, cobj_col::to, str("<sip:300@example.com>"));
        cobjs.set(call, cobj_col::redirect_count, 3);
        return call;
    }
    // Builds a fresh view of the call's record for each key, so a press sees the state that an
    // earlier one left behind. A negative leg stands for the view's own leg.
    void press(int call, const char* key, int leg = -1) {
        acd_call view(*cobjs.record(call));
        acd_caller_dtmf(view, str(key), leg < 0 ? view.leg : leg);
    }
};

TEST_F(queue_keys_test, keys_act_by_state) {
    int agent = add_extension({"201"});
    // Digit 5 is given two meanings, the callback offer here and a text action below, to show
    // which one wins. Digit 3 gets a destination but no action.
    queue_set("offer_callback", "5");
    queue_set("act5", "text");
    queue_set("key5", "hello");
    queue_set("key3", "150");
    struct {
        const char* state;
        const char* key;
        // When true, the call's primary leg is assigned to extension 201, which turns the outside
        // caller into an internal one. In state connected this decides whether digit 3 is handled
        // at all.
        bool agent_leg;
        // An empty text skips the state check. The redirect case uses it and is judged by its loop
        // count and reason instead.
        const char* state_after;
        const char* loop_after;
        const char* reason_after;   // the call's tr after a redirect
    } cases[] = {
        {"connected", "3", false, "connected", "3", ""},   // an outside caller never acts
        {"connected", "3", true, "connected", "0", ""},
        {"waiting", "5", false, "cbent", "0", ""},         // the callback key beats act5
        {"ringing", "3", false, "", "1", "user"},          // act3 empty: key3 redirects (one redirection)
        {"waiting", "F", false, "waiting", "0", ""},       // empty keyf
        {"waiting", "*", false, "waiting", "0", ""},
        {"cbcon", "1", false, "cbcon", "0", ""},
        {"suv2", "5", false, "suv2", "0", ""},
        {"wc", "1", false, "wc", "0", ""},                 // cuco empty
    };
    // Every case gets its own call, so no state or count carries over, while the queue settings
    // made above stay the same for all of them.
    for (const auto& c : cases) {
        int call = caller_call(c.state);
        // The account is set before the key is pressed, since the press looks at the leg as it is
        // at that moment.
        if (c.agent_leg) legs.set(cobjs.get(call, cobj_col::primary_leg), leg_col::account, agent);
        press(call, c.key);
        std::string label = std::string(c.state) + " " + c.key;
        if (*c.state_after) {
            EXPECT_EQ(cell(call, "is"), c.state_after) << label;
        }
        EXPECT_EQ(cell(call, "loop"), c.loop_after) << label;
        EXPECT_EQ(cell(call, "tr"), c.reason_after) << label;
    }
    EXPECT_TRUE(logged("[ACD 300] Ignoring DTMF 3 in state connected"));
    EXPECT_TRUE(sent().empty());   // the callback key took "5" from the text action
}

TEST_F(queue_keys_test, star_sends_a_caller_back_into_the_queue_from_the_callback_dialogue) {
    for (const char* state : {"cbreq", "cbent"}) {
        int call = caller_call(state);
        press(call, "*");
        // Just the departure from the dialogue state is checked, not which state the call takes
        // next.
        EXPECT_NE(cell(call, "is"), state) << state;
    }
}

TEST_F(queue_keys_test, a_text_goes_to_the_caller_with_a_whole_second_date) {
    queue_set("act2", "text");
    // The quotation marks inside the text show that it is escaped when it is put into the JSON
    // body.
    queue_set("key2", "We call back \"soon\"");
    // Moves the clock off the full second, so that the milliseconds would show in the date if they
    // were passed on. The expected value still ends in 000.
    advance_ms(789);
    int call = caller_call("waiting");
    press(call, "2");
    // An assertion rather than an expectation, because the next check reads the first element and
    // an empty list would be read out of bounds.
    ASSERT_EQ(sent().size(), 1u);
    // The message goes out under the queue's account, and the From header is split into the name
    // Ann and the number 4711.
    EXPECT_EQ(sent()[0], std::to_string(queue) + "|Ann|4711|application/json|"
                             "{\"type\":\"text\",\"text\":\"We call back \\\"soon\\\"\",\"date\":1709640000000}");
}

TEST_F(queue_keys_test, web_callback_values_are_encoded_and_defaults_fill_empty_ones) {
    // The blank and the ampersand must come out as %20 and %26, or the name would break the URL or
    // start a new parameter.
    queue_set("display", "Sales & more");
    struct {
        const char* from;
        // A placeholder may carry a default after a slash: {rating/none} becomes none while the
        // call has no rating. A known but empty value such as {cmc} yields nothing, and an unknown
        // name stays in the URL with its braces.
        const char* parameter;
        const char* url;
    } cases[] = {
        {"<sip:4711@example.com>", "http://h.example/cb?from={from}&to={to}&r={rating/none}",
         "http://h.example/cb?from=4711&to=300&r=none"},
        {"<sip:a/b@example.com>", "http://h.example/{name}/{from}", "http://h.example/Sales%20%26%20more/a%2fb"},
        {"<sip:evil.example/x?y=1&z@example.com>", "http://{from}/x", "http://evil.example%2fx%3fy%3d1%26z/x"},
        {"<sip:1@example.com>", "http://h.example/{unknown}?c={cmc}", "http://h.example/{unknown}?c="},
    };
    // The part of the address before the @ sign becomes {from}, encoded wherever it stands. In the
    // third case it fills the host position, and its slash, question mark, equals sign and
    // ampersand turn into %2f, %3f, %3d and %26, so the caller's number can't add a path or a
    // query.
    for (const auto& c : cases) {
        int call = caller_call("waiting", c.from);
        acd_call view(*cobjs.record(call));
        EXPECT_EQ(test_log::text(acd_web_callback_url(view, str(c.parameter))), c.url) << c.parameter;
    }
}

TEST_F(queue_keys_test, a_web_callback_reaches_the_server_and_its_code_is_logged) {
    // The server binds to port 0, takes whichever port is free and reports it through a file. It
    // writes each file under a temporary name and renames it, so a reader sees it complete or not
    // at all.
    int port = python_peer::start(web_service, peer, "python3");
    ASSERT_GT(port, 0);
    queue_set("act7", "http");
    queue_set("key7", ("http://127.0.0.1:" + std::to_string(port) + "/cb?from={from}&q={name}").c_str());
    queue_set("display", "Q 1");
    // The question mark in the number has to arrive as %3f; unencoded it would be read as the
    // start of a query.
    int call = caller_call("waiting", "<sip:12?3@example.com>");
    press(call, "7");
    // The press only starts the request. The web client's service has to run before anything
    // reaches the server, so the test serves it until the file appears.
    python_peer::serve_until(service_group::webclient, [] { return access("paths.txt", F_OK) == 0; });
    EXPECT_EQ(python_peer::read_file("paths.txt"), "/cb?from=12%3f3&q=Q%201|*/*\n");
    // A second wait is needed because the server writes its file before it answers: when the file
    // exists, the 204 may still be on its way.
    python_peer::serve_until(service_group::webclient, [] { return test_log::logged("ACD: Received http code 204"); });
    EXPECT_TRUE(test_log::logged("ACD: Received http code 204"));
    // A web callback leaves the caller's place in the queue alone; the state is the same as before
    // the key.
    EXPECT_EQ(cell(call, "is"), "waiting");
    // Not http or https: the web client answers 500 at once.
    queue_set("key7", "ftp://127.0.0.1/x");
    // No serving follows this press, so the log line must already be there when the call returns.
    press(call, "7");
    EXPECT_TRUE(test_log::logged("ACD: Received http code 500"));
}

TEST_F(queue_keys_test, agents_on_do_not_disturb_see_the_call) {
    int a = add_extension({"201"}), b = add_extension({"202"}), c = add_extension({"203"});
    queue_set("all_agents", "201 202 203");
    // The code that an agent dials to pick the call up; the notice carries it with the leg's id
    // appended.
    tenant_set("code_connect", "*88");
    int call = caller_call("waiting", "\"Ann\" <sip:4711@example.com>");
    struct {
        const char* dndring;
        int in_dnd;
        // Expected number of notices. With pool0 and one agent on do-not-disturb all three agents
        // are told, not just that one. With nobody on do-not-disturb, or with dndring empty or set
        // to ring, nobody is.
        size_t notices;
    } cases[] = {{"pool0", 0, 0}, {"pool0", b, 3}, {"", b, 0}, {"ring", b, 0}};
    for (const auto& k : cases) {
        sent().clear();
        // The do-not-disturb set belongs to the fixture and is shared by the cases, so it is
        // emptied before each one; an in_dnd of 0 leaves it empty.
        queue_fixture::dnd().clear();
        if (k.in_dnd) queue_fixture::dnd().insert(k.in_dnd);
        queue_set("dndring", k.dndring);
        acd_call view(*cobjs.record(call));
        acd_notify_dnd_agents(view);
        EXPECT_EQ(sent().size(), k.notices) << k.dndring << " " << k.in_dnd;
    }
    queue_fixture::dnd() = {b};
    queue_set("dndring", "pool0");
    sent().clear();
    {
        acd_call view(*cobjs.record(call));
        acd_notify_dnd_agents(view);
    }
    std::string leg = cell(call, "leg");
    // The pickup text is the code followed directly by the leg's id: leg 17 would give *8817.
    std::string event = " {\"action\":\"acd-call\",\"caller-name\":\"Ann\",\"caller-number\":\"4711\",\"queue\":\"300\","
                        "\"pickup\":\"*88" + leg + "\"}";
    ASSERT_EQ(sent().size(), 3u);
    // The notices follow the order of all_agents, so the first is for 201 and the last for 203.
    EXPECT_EQ(sent()[0], std::to_string(a) + event);
    EXPECT_EQ(sent()[2], std::to_string(c) + event);
    tenant_set("code_connect", "");
    sent().clear();
    {
        acd_call view(*cobjs.record(call));
        acd_notify_dnd_agents(view);
    }
    ASSERT_EQ(sent().size(), 3u);
    // Without a code the pickup field stays in the JSON but is empty; it does not fall back to the
    // bare leg id.
    EXPECT_NE(sent()[0].find("\"pickup\":\"\""), std::string::npos);
}

}  // namespace queue_keys_test
