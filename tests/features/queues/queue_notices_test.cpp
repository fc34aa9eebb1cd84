// What a queue tells others of its calls: the call-data record with its URL
// and its JSON and SOAP bodies, and the wallboard notices, at most one per
// queue and second, to the connections that may watch the queue.
#include "clients/webclient.h"
#include "config/change_feed.h"
#include "config/columns/acds.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/timer.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_wallboard.h"
#include "util/json.h"
#include "tests/common/python_peer.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_notices_test {

namespace {

// A function-local static shared by the send provider and the tests. An entry is the connection
// number, a space and the text sent, as in "1 {...}". It outlives a single test, so SetUp empties
// it.
std::vector<std::string>& frames() {
    static std::vector<std::string> v;
    return v;
}
// The connections that count as open. The websocket_connection_exists provider answers from this
// set, so erasing a number closes that connection without unsubscribing it from any queue.
std::set<int>& open_connections() {
    static std::set<int> s;
    return s;
}

// A web service that writes what each POST brought, raw, to posts.txt.
const char* receiver_program = R"(
import http.server, os
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open('posts.tmp', 'ab') as f:
            f.write(('%s %s %s|%s|' % (self.command, self.path, self.headers.get('Content-Type'),
                                      self.headers.get('SOAPAction'))).encode() + body + b'\n')
        os.rename('posts.tmp', 'posts.txt')
        self.send_response(204)
        self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open('port.tmp', 'w').write(str(s.server_address[1]))
os.rename('port.tmp', 'port.txt')
s.serve_forever()
)";

using python_peer::read_file;

// Puts two providers in place of the websocket layer, so notices land in frames(), and moves the
// scheduler clock by hand, so no test waits for real seconds. The web service, in contrast, is a
// real child process reached over a local port.
class queue_notices_test : public queue_test {
protected:
    // 201 is made an agent of the queue and 202 is not. The permission test depends on this
    // difference.
    int a201 = 0, a202 = 0;
    void SetUp() override {
        queue_test::SetUp();
        frames().clear();
        // Assigned anew for each test, because a_closed_connection_gets_no_notice erases a
        // connection from the shared set.
        open_connections() = {1, 2, 3};
        websocket_connection_exists.provide([](int c) { return open_connections().count(c) != 0; });
        websocket_send_text.provide(
            [](int c, const str& text) { frames().push_back(std::to_string(c) + " " + test_log::text(text)); });
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        queue_set("all_agents", "201");
    }
    // The order matters: first the subscriptions go, then the timers run out, and only then are
    // the providers removed, so a notice still scheduled cannot fall due without them.
    void TearDown() override {
        stop_receiver();
        for (int c : {1, 2, 3}) acd_wallboard_unsubscribe_all(c);
        // Five seconds is well past the one-second delay of a notice, so none stays scheduled for
        // the next test.
        run_until_ms(5000);
        websocket_connection_exists.provide(nullptr);
        websocket_send_text.provide(nullptr);
        queue_test::TearDown();
    }
    // Moves the scheduler clock on by the milliseconds and runs what fell due.
    void run_until_ms(int ms) {
        // The clock counts microseconds, hence the factor: 30 ms adds 30000. The clock jumps the
        // whole way before run_due is called once, so a test that cares about the moment in
        // between has to take smaller steps.
        queue_fixture::sched().v += uint64_t(ms) * 1000;
        control_timer_queue.run_due(queue_fixture::sched());
    }
    json_value command(const char* text) { return json_value::from_text(str(text)); }
    pid_t peer = 0;
    // The receiver writes to posts.tmp and renames it when the body is complete, so once posts.txt
    // exists it holds the whole request. A posts.txt left from an earlier post would end the wait
    // at once.
    void serve_until_posted() {
        python_peer::serve_until(service_group::webclient, [] { return access("posts.txt", F_OK) == 0; });
    }
    // Runs in TearDown for every test, also where no receiver was started and peer is still 0, and
    // a second time where the test has already called it. Both steps therefore have to tolerate
    // having nothing to stop.
    void stop_receiver() {
        python_peer::stop(peer);
        webclient_reset_all();
    }
};

TEST_F(queue_notices_test, targets_name_the_url_and_the_body) {
    struct {
        const char* target;
        bool json;
        const char* scheme, *host, *path;
    } cases[] = {
        {"jsons://h.example/p/q", true, "https", "h.example:443", "/p/q"},
        {"json:h.example:8080/p", true, "http", "h.example:8080", "/p"},
        {"soap:h.example/ws", false, "http", "h.example:80", "/ws"},
        {"soaps:///h.example", false, "https", "h.example:443", "/"},
        {"http://h.example:81/x", false, "http", "h.example:81", "/x"},
        {"ftp://h.example/x", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // Starts from the opposite of the expected value, so the check passes only if
        // acd_call_data_url writes the flag itself, also for the refused ftp target.
        bool json = !c.json;
        str url = acd_call_data_url(str(c.target), json);
        str scheme, host, path;
        split_http_url(url, scheme, host, path);
        EXPECT_EQ(json, c.json) << c.target;
        EXPECT_EQ(test_log::text(host), c.host) << c.target;
        // A refused target is recognised by its empty host; its scheme and path are not compared.
        if (*c.host) {
            EXPECT_EQ(test_log::text(scheme), c.scheme) << c.target;
            EXPECT_EQ(test_log::text(path), c.path) << c.target;
        }
    }
}

TEST_F(queue_notices_test, the_record_and_its_bodies) {
    int call = add_queued_call("waiting");
    cobjs.set(call, cobj_col::from, str("\"A&B <x>\" <sip:100@pbx.test>"));
    cobjs.set(call, cobj_col::to, str("<sip:300@pbx.test>"));
    // The stored time lies 400 ms before the wall clock, and the record gives that as duration 0.
    // After the advance of 2600 ms further down the distance is 3000 ms, which gives 3.
    cobjs.set_named(call, str("i7"), usec_time(queue_fixture::wall().v - 400000).to_text());
    acd_call_data record;
    // With an empty state argument the record takes the state of the call itself, "waiting". The
    // second fill below passes "terminated", and that text wins over the call's state.
    acd_fill_call_data(record, call, str());
    EXPECT_EQ(record.duration, 0);
    EXPECT_EQ(test_log::text(record.state), "waiting");
    EXPECT_TRUE(record.extension.empty());
    EXPECT_EQ(test_log::text(acd_event_json(str("300"), record)),
              "{\"acd\":\"300\",\"callid\":\"call-" + std::to_string(call) +
                  "\",\"from\":\"\\\"A&B <x>\\\" <sip:100@pbx.test>\",\"to\":\"<sip:300@pbx.test>\",\"duration\":0,"
                  "\"state\":\"waiting\",\"extension\":\"\",\"agent\":\"\",\"reason\":\"\"}");
    std::string soap = test_log::text(soap_acd_welcome_message(str("300"), record));
    // State is directly followed by the end of Element: the SOAP body leaves out Extension, Agent
    // and Reason when they are empty, while the JSON body above lists them as empty strings.
    EXPECT_NE(soap.find("<sns:ACDWelcome><Queue>300</Queue><Element><CallID>call-" + std::to_string(call) +
                        "</CallID><From>&quot;A&amp;B &lt;x&gt;&quot; &lt;sip:100@pbx.test&gt;</From>"
                        "<To>&lt;sip:300@pbx.test&gt;</To><Duration>0</Duration><State>waiting</State></Element>"
                        "</sns:ACDWelcome>"),
              std::string::npos)
        << soap;
    // rfind with position 0 can match at the very start only, so the result 0 means that the text
    // begins with the envelope and nothing precedes it.
    EXPECT_EQ(soap.rfind("<env:Envelope ", 0), 0u);
    // The closing tag has 15 characters and the line end two, which makes the 17 cut off here.
    EXPECT_EQ(soap.substr(soap.size() - 17), "</env:Envelope>\r\n");
    // Names with "<" or "&" are escaped in every element.
    int odd = add_extension({"a&b<c"});
    // Two different accounts are stored in the call, so that mixing up Extension and Agent would
    // show: the first has to appear escaped, the second as 201.
    cobjs.set(call, cobj_col::handling_account, odd);
    cobjs.set_named(call, str("i3"), str(a201));
    advance_ms(2600);
    acd_fill_call_data(record, call, str("terminated"));
    record.reason = str("hr");
    EXPECT_EQ(record.duration, 3);
    soap = test_log::text(soap_acd_welcome_message(str("300"), record));
    EXPECT_NE(soap.find("<State>terminated</State><Extension>a&amp;b&lt;c</Extension><Agent>201</Agent>"
                        "<Reason>hr</Reason>"),
              std::string::npos)
        << soap;
}

TEST_F(queue_notices_test, a_web_service_receives_the_post) {
    // The receiver binds to port 0, lets the system choose a free port and reports it through
    // port.txt. The URLs below are built from that number, so the test stops here if there is
    // none.
    int port = python_peer::start(receiver_program, peer, "python3");
    ASSERT_GT(port, 0);
    queue_set("soap_welcome", ("json://127.0.0.1:" + std::to_string(port) + "/queue/events").c_str());
    int call = add_queued_call("waiting");
    cobjs.set(call, cobj_col::from, str("<sip:100@pbx.test>"));
    // Set to the present wall clock so that the duration is 0 both in the body worked out below
    // and in the one that is posted.
    cobjs.set_named(call, str("i7"), queue_fixture::wall().to_text());
    acd_call_data record;
    acd_fill_call_data(record, call, str());
    std::string json = test_log::text(acd_event_json(str("300"), record));
    acd_post_call_data(queue, call, str(), str());
    serve_until_posted();
    // The fields are the request line with the content type, then the SOAPAction header, then the
    // body. "None" is how Python prints a header that was not sent, so the JSON post carries no
    // SOAPAction.
    EXPECT_EQ(read_file("posts.txt"), "POST /queue/events application/json|None|" + json + "\n");
    // Without this the next serve_until_posted would see the old file and return before the second
    // post arrived.
    unlink("posts.txt");
    queue_set("soap_welcome", ("soap:127.0.0.1:" + std::to_string(port) + "/ws").c_str());
    acd_post_call_data(queue, call, str("terminated"), str("hw"));
    serve_until_posted();
    std::string soap = read_file("posts.txt");
    EXPECT_EQ(soap.rfind("POST /ws text/xml|IvrInput|<env:Envelope ", 0), 0u) << soap;
    // No agent has taken this call, so Reason follows State directly, without Extension or Agent
    // between them.
    EXPECT_NE(soap.find("<State>terminated</State><Reason>hw</Reason>"), std::string::npos) << soap;
    stop_receiver();
}

TEST_F(queue_notices_test, ten_changes_give_one_notice_a_second_later) {
    // Nobody watches the queue yet, so the change schedules nothing. The subscription that follows
    // brings a first notice of its own, without a change of the queue.
    acd_schedule_wallboard_update(tenant, queue);
    EXPECT_FALSE(acd_wallboard_pending(queue));
    acd_wallboard_request(1, tenant, a201, command("{\"action\":\"wallboard\",\"queues\":[\"300\"]}"));
    EXPECT_EQ(acd_wallboard_subscriber_count(queue), 1);
    EXPECT_TRUE(logged("Add subscription to wallboard"));
    run_until_ms(1100);
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_EQ(frames()[0], "1 {\"action\":\"wallboard\",\"queue\":\"300\"}");
    frames().clear();
    // The ten changes fall at 0, 30, up to 270 ms, and the loop ends at 300 ms. Nothing has been
    // sent at 950 ms, and one notice is there at 1050 ms. The delay thus runs from the first
    // change: had the last one restarted it, the notice would not be due before 1270 ms.
    for (int i = 0; i < 10; i++) {
        acd_schedule_wallboard_update(tenant, queue);
        run_until_ms(30);
    }
    EXPECT_TRUE(frames().empty());
    run_until_ms(650);
    EXPECT_TRUE(frames().empty());
    run_until_ms(100);
    EXPECT_EQ(frames().size(), 1u);
    // Three more seconds show that the other nine changes were merged into that notice and not put
    // off.
    run_until_ms(3000);
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(queue_notices_test, subscriptions_follow_permissions_and_lists) {
    int second = add_account(acds::rows, "acds", {"301"});
    int other_tenant = account_rows::add_tenant("other.test");
    int foreign = account_rows::add_account(other_tenant, "acds", acds::rows.new_row(false), {"302"});
    // The id cell of the users row leads to the account's row in acds, where the agents are
    // listed. 201 is entered there so that a missing agent cannot be the reason why the foreign
    // queue is refused.
    acds::rows.set(users::rows.get(foreign, users::id).to_int(), acds::all_agents, str("201"), false, false);
    // 202 is no agent of 300 and holds no permission: skipped; another
    // tenant's queue of a name the tenant does not have: skipped.
    acd_wallboard_request(2, tenant, a202, command("{\"queues\":[\"300\",\"302\"]}"));
    EXPECT_EQ(acd_wallboard_subscriber_count(queue), 0);
    EXPECT_EQ(acd_wallboard_subscriber_count(foreign), 0);
    // Of the three names only 300 passes: 301 belongs to the tenant but does not list 201 yet, and
    // 302 exists only in the other tenant. A refused name does not spoil the rest of the list.
    acd_wallboard_request(1, tenant, a201, command("{\"queues\":[\"300\",\"301\",\"302\"]}"));
    EXPECT_EQ(acd_wallboard_subscriber_count(queue), 1);
    EXPECT_EQ(acd_wallboard_subscriber_count(second), 0);
    EXPECT_EQ(acd_wallboard_subscriber_count(foreign), 0);
    // Without "queues" nothing changes; a new list replaces the old one.
    acd_wallboard_request(1, tenant, a201, command("{\"action\":\"wallboard\"}"));
    EXPECT_EQ(acd_wallboard_subscriber_count(queue), 1);
    // Makes 201 an agent of the second queue, so the request that was refused for 301 above is now
    // accepted.
    type_set(second, "all_agents", "201");
    acd_wallboard_request(1, tenant, a201, command("{\"queues\":[\"301\"]}"));
    EXPECT_EQ(acd_wallboard_subscriber_count(queue), 0);
    EXPECT_EQ(acd_wallboard_subscriber_count(second), 1);
    // Twice the same: one subscription.
    acd_wallboard_subscribe(tenant, second, 1);
    EXPECT_EQ(acd_wallboard_subscriber_count(second), 1);
}

TEST_F(queue_notices_test, a_closed_connection_gets_no_notice) {
    type_set(queue, "all_agents", "201 202");
    acd_wallboard_request(1, tenant, a201, command("{\"queues\":[\"300\"]}"));
    acd_wallboard_request(3, tenant, a202, command("{\"queues\":[\"300\"]}"));
    // Connection 1 goes away without unsubscribing, as when a browser disappears. The notice due
    // afterwards has to leave it out and still reach connection 3.
    open_connections().erase(1);
    run_until_ms(1100);
    EXPECT_EQ(frames(), std::vector<std::string>{"3 {\"action\":\"wallboard\",\"queue\":\"300\"}"});
    // Once the last watcher is gone a change schedules nothing again. Unsubscribing connection 1
    // has to work whether or not the notice to the closed connection already dropped it.
    acd_wallboard_unsubscribe_all(3);
    acd_wallboard_unsubscribe_all(1);
    acd_schedule_wallboard_update(tenant, queue);
    EXPECT_FALSE(acd_wallboard_pending(queue));
}

}  // namespace

}  // namespace queue_notices_test
