/*
 * Tests the CSTA protocol over a real loopback connection: framing, sign-in and sessions,
 * monitors, and the events that follow from dialog states. The fixture accepts one connection on
 * the server side and reads the other end as a client, so requests go in through the input step
 * and replies and events come back as bytes. A sign-in ties a web session to the connection, a
 * monitor refers to that session, and an event travels from the monitor through the session to the
 * socket. Tests therefore sign in first, start a monitor next, and drain the frames received so
 * far before they compare events. Call states reported earlier are remembered between
 * notifications and have to be cleared where a case must start fresh.
 */
#include "integrations/csta/csta_events.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_connection.h"
#include "integrations/csta/csta_input.h"
#include "net/blocking.h"
#include "net/connection_protocols.h"
#include "integrations/csta/csta_monitors.h"
#include "integrations/csta/csta_queries.h"
#include "integrations/csta/csta_session.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/dialog_state.h"
#include "core/int_set.h"
#include "crypto/hash.h"
#include "net/ip_port.h"
#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "web/http_connections.h"
#include "web/web_session.h"
#include "calls/call_records.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace csta_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

str raw_ip(const char* t) {
    unsigned char b[4];
    inet_pton(AF_INET, t, b);
    return str(b, 4);
}

// Stands for the header of a request when a handler is called directly. The length bytes are zero
// because the handlers tested here are given the content separately; the four characters of the
// invoke ID come back in the reply.
str header(const char* invoke) { return str(std::string("\0\0\0\0", 4).c_str(), 4) + str(invoke); }

// Builds a complete frame with its real length, for tests that go through the input step rather
// than calling a handler.
str request(const char* invoke, const std::string& xml) {
    str body(xml.c_str(), int(xml.size()));
    return csta_frame(str(invoke), body);
}

// An empty result stands for a reply without an error, and also for an empty frame, so a test that
// expects success this way relies on a reply having arrived.
std::string operation(const str& frame) {
    std::string t = s(frame);
    size_t a = t.find("<operation>"), b = t.find("</operation>");
    return a == std::string::npos || b == std::string::npos ? std::string() : t.substr(a + 11, b - a - 11);
}

// The opening tag is two characters longer than the name, for its angle brackets, hence the + 2.
// Only a tag without attributes or prefix is found, and the first one wins if there are several.
std::string element(const str& frame, const std::string& tag) {
    std::string t = s(frame);
    size_t a = t.find("<" + tag + ">"), b = t.find("</" + tag + ">");
    return a == std::string::npos || b == std::string::npos ? std::string() : t.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

// Fills in both ways of proving the password. A test leaves one of them empty, and may give the
// domain either here or behind the @ of the user name.
std::string login_xml(const std::string& user, const std::string& password, const std::string& hash,
                      const std::string& domain = "") {
    return "<csta:StartApplicationSession xmlns:csta=\"x\"><applicationInfo><applicationID>app</applicationID>"
           "<applicationSpecificInfo><sessionLoginInfo><userName>" + user + "</userName><password>" + password +
           "</password><hashSHA256>" + hash + "</hashSHA256><domain>" + domain +
           "</domain></sessionLoginInfo></applicationSpecificInfo></applicationInfo></csta:StartApplicationSession>";
}

// Strips the root element as the input step would, since the handlers take the content inside it.
// A document that cannot be parsed fails the test but still returns, so the failure is reported at
// the place of the bad input.
str content_of(const std::string& xml) {
    str tag, content;
    str body(xml.c_str(), int(xml.size()));
    EXPECT_TRUE(csta_root(body, tag, content));
    return content;
}

// Turns each byte into two lower-case digits, high half first: 0x6c becomes 6c. The digest is raw
// bytes, whereas the sign-in element carries it as text.
std::string hex(const str& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        out += d[bytes.at(i) >> 4];
        out += d[bytes.at(i) & 15];
    }
    return out;
}

// Owns both ends of one loopback connection and the accounts to sign in with. The client end is a
// plain socket read by frames, and the server end is conn, which the code under test may close by
// itself.
class csta_test : public loaded_dir_test {
protected:
    int tenant = 0, other_tenant = 0, anna = 0, bert = 0, weak = 0, empty_pass = 0, node = 0, foreign = 0;
    tcp_listener listener;
    tcp_socket client;
    // Not owned here: the connection belongs to the table of connections. A test in which it is
    // closed sets this to null, so that nobody uses the pointer afterwards.
    tcp_connection* conn = nullptr;

    // Builds the accounts first and the connection last. The accounts differ in one point each:
    // weak has the password password, nopass has none set, and the tenant itself has a CTI sign-in
    // tied to an address range.
    void SetUp() override {
        loaded_dir_test::SetUp();
        csta_init();
        tenant = account_rows::add_tenant("tenant1");
        other_tenant = account_rows::add_tenant("tenant2");
        anna = account_rows::add_extension(tenant, "anna", "sip");
        bert = account_rows::add_extension(tenant, "bert", "sip");
        weak = account_rows::add_extension(tenant, "weak", "sip");
        empty_pass = account_rows::add_extension(tenant, "nopass", "sip");
        foreign = account_rows::add_extension(other_tenant, "anna", "sip");
        node = account_rows::add_account(tenant, "ivrnodes", ivrnodes::rows.new_row(false), {"menu"});
        set_web_pass(anna, "Str0ng-Pass_w100");
        set_web_pass(bert, "Str0ng-Pass_w101");
        set_web_pass(weak, "password");
        domains::rows.set(tenant, domains::csta_username, str("cti"), false, false);
        domains::rows.set(tenant, domains::csta_password, str("ctipass"), false, false);
        domains::rows.set(tenant, domains::csta_address, str("10.1.0.0/16"), false, false);
        // A connection of the web ports on loopback, read by the client end.
        ASSERT_TRUE(listener.open(0, raw_ip("127.0.0.1")));
        // Port 0 let the system choose a free port, so the client has to ask the listener for it.
        // The poll waits up to five seconds for the connection to arrive, because accept could
        // otherwise run before it is there.
        client.connect(ip_port(raw_ip("127.0.0.1"), listener.port()));
        pollfd p{listener.descriptor(), POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        // Withdrawn before it is registered, because the registration is kept by the process and
        // the previous test has already made one.
        connection_protocol_withdraw(connection_kind::csta);
        csta_protocol_register();
        conn = tcp_connection_create();
        listener.accept(conn->socket);
        // The kind is set by hand, since the accepted socket came from the test's own listener and
        // no port configuration told what it is for.
        conn->kind = connection_kind::csta;
    }
    // Removes connections before sessions and monitors, and forgets the remembered call states, so
    // that no event of this test can be sent or suppressed in the next one.
    void TearDown() override {
        http_requests_clear();
        web_sessions_clear();
        csta_sessions.clear();
        csta_call_sets_clear();
        loaded_dir_test::TearDown();
    }
    // Takes an account and looks up its row in the extensions table through the users table,
    // because the two numbers are not the same thing.
    void set_web_pass(int account, const char* pass) {
        extensions::rows.set(users::rows.get(account, users::id).to_int(), extensions::web_pass, str(pass), false, false);
    }
    // Every frame the client end has received by now, in order.
    std::vector<str> frames() {
        std::vector<str> out;
        str buffer;
        // Reads until the socket has been quiet for 100 ms or the other side has closed. An empty
        // result therefore means that nothing arrived within that time, and each check for no
        // frames costs a tenth of a second.
        while (true) {
            pollfd p{client.descriptor(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) break;
            str got = client.receive();
            if (got.empty()) break;
            buffer += got;
        }
        while (buffer.length() >= 8) {
            // Bytes 2 and 3 hold the length of the whole frame, high byte first, with the 8 header
            // bytes included: 0x00 0x6c is 108. A length below 8 or beyond the bytes received ends
            // the loop, since the start of the next frame would be unknown.
            int n = (buffer.at(2) << 8) | buffer.at(3);
            if (n < 8 || buffer.length() < n) break;
            out.push_back(buffer.left(n));
            buffer = buffer.substr(n);
        }
        return out;
    }
    // The key of the connection's CSTA session; empty before one began.
    str session_of_conn() {
        // Asks the connection's CSTA side afresh on each call, because the key is first there
        // after a sign-in succeeded.
        csta_connection* side = csta_connection_find(conn->id);
        return side ? side->session_id : str();
    }
    // Hands bytes to the input step without sending them through the socket, so a test decides
    // exactly how much arrives in one read. The bytes are appended, as leftovers of an incomplete
    // frame stay in the input.
    void feed(const str& bytes) {
        conn->input += bytes;
        csta_input(*conn, scheduler_now());
    }
    // Returns the last frame received, which is the sign-in reply if nothing else is sent. It also
    // takes the reply off the socket, so later calls of frames do not see it.
    str login(const char* user, const char* password) {
        feed(request("0001", login_xml(user, password, "")));
        std::vector<str> got = frames();
        return got.empty() ? str() : got.back();
    }
};

// Checks the pieces the protocol is built from: the frame with its size limit, the normalised
// request names and the flat list of child elements.
TEST_F(csta_test, frames_and_names) {
    str body('x', 100);
    str frame = csta_frame(str("0042"), body);
    ASSERT_EQ(frame.length(), 108);
    // 8 header bytes and 100 of the body make 108, which is 0x6c in the fourth byte. The literal
    // is split so that the 0042 after \x6c is not taken as more hexadecimal digits.
    EXPECT_EQ(s(frame.left(8)), std::string("\0\0\0\x6c" "0042", 8));
    // The limit applies to the frame with its header. A body of the limit less 7 makes a frame one
    // byte too long and gives an empty result, while one of the limit less 8 fits exactly.
    EXPECT_TRUE(csta_frame(str("9999"), str('x', csta_frame_limit - 7)).empty());
    EXPECT_EQ(csta_frame(str("9999"), str('x', csta_frame_limit - 8)).length(), csta_frame_limit);
    // A reply that does not fit into a frame must not vanish, or the client would wait for it
    // forever. It is replaced by a short error reply to the same request.
    EXPECT_EQ(operation(csta_reply_frame(header("0007"), str('x', 70000), 0)), "serverResourcesBusy");
    // The prefix and the letter case are dropped, so clients may write the request names in
    // different ways. The index lookup below takes the name in this reduced form, and 0 stands for
    // an unknown name.
    for (const char* tag : {"MonitorStart", "monitorstart", "csta:MonitorStart", "a:MONITORSTART"})
        EXPECT_EQ(s(csta_name(str(tag))), "monitorstart") << tag;
    EXPECT_EQ(csta_request_index(str("monitorstart")), 10);
    EXPECT_EQ(csta_request_index(str("makecall")), 19);
    EXPECT_EQ(csta_request_index(str("nonsense")), 0);
    std::vector<csta_child> children =
        csta_children(str("<a:Outer><X:Inner>1 &amp; 2</X:Inner><empty/></a:Outer><!-- c --><Last>z</Last>"));
    // The list is flat and in document order: Outer, then its child Inner, then empty, then Last.
    // The comment between them is no child. text() decodes the entities, so 1 &amp; 2 reads 1 & 2.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(s(children[1].name), "inner");
    EXPECT_EQ(s(children[1].text()), "1 & 2");
    EXPECT_EQ(s(children[2].name), "empty");
    EXPECT_EQ(s(children[3].name), "last");
}

// Exercises the input step with too few bytes, with two frames at once and with an impossible
// length.
TEST_F(csta_test, input_step_waits_cuts_and_closes) {
    // 8 bytes wait, even with a length of 8.
    feed(str("\0\0\0\x08" "0001", 8));
    // A header alone is not yet taken as a frame, though its length field says it is complete. The
    // bytes stay in the input until more arrive, and the test clears them itself before going on.
    EXPECT_EQ(conn->input.length(), 8);
    EXPECT_TRUE(frames().empty());
    conn->input.clear();
    // Two frames in one read: both answered, in order, without a session.
    feed(request("0001", "<MonitorStart/>") + request("0002", "<GetCSTAFeatures/>"));
    std::vector<str> got = frames();
    // Both requests come in one read, so the input step has to go on after the first frame instead
    // of waiting for another read. Each is refused by itself and keeps its own invoke ID, and
    // nothing remains in the input.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(s(got[0].substr(4, 4)), "0001");
    EXPECT_EQ(s(got[1].substr(4, 4)), "0002");
    EXPECT_EQ(operation(got[0]), "invalidSessionID");
    EXPECT_EQ(operation(got[1]), "invalidSessionID");
    EXPECT_TRUE(conn->input.empty());
    // A length below 8 closes the connection.
    int id = conn->id;
    // With a length of 5 the frame would end inside its own header, and the start of the next one
    // could not be found. The ID was saved beforehand because conn must not be used once the
    // connection is gone.
    feed(str("\0\0\0\x05" "0001<x/>", 12));
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    conn = nullptr;
}

// Runs sign-ins by password, by hash and with the tenant's CTI account. For each it checks the
// reply, the session made or not made, and the log line that tells the administrator the reason
// the client is not told.
TEST_F(csta_test, start_application_session_cases) {
    // The hash covers domain, user and password joined by colons. The domain goes in as the client
    // wrote it, so this digest fails when the request says TENANT1, while the one made with
    // Tenant1 is accepted with Tenant1.
    str h256 = sha256_digest(str("tenant1:anna:Str0ng-Pass_w100"));
    str h256_case = sha256_digest(str("Tenant1:anna:Str0ng-Pass_w100"));
    // remote is the address the request claims to come from, and logged is null where the log is
    // not checked.
    struct login_case {
        std::string user, password, hash, domain;
        const char* remote;
        bool ok;
        const char* logged;
    } cases[] = {
        {"anna@tenant1", "Str0ng-Pass_w100", "", "", "10.9.9.9", true, nullptr},
        {"anna", "", hex(h256), "tenant1", "10.9.9.9", true, nullptr},
        {"anna", "", hex(h256), "TENANT1", "10.9.9.9", false, "StartApplicationSession Request failed for user anna@tenant1"},
        {"anna", "", hex(h256_case), "Tenant1", "10.9.9.9", true, nullptr},
        {"weak@tenant1", "password", "", "", "10.9.9.9", false, "StartApplicationSession Request failed for user weak@tenant1"},
        {"nopass@tenant1", "", hex(sha256_digest(str("tenant1:nopass:"))), "", "10.9.9.9", false, nullptr},
        {"@tenant1", "", "", "", "10.9.9.9", false, "StartApplicationSession Request failed for @tenant1 (not found)"},
        {"cti@tenant1", "wrong", "", "", "10.1.2.3", false, "StartApplicationSession Request failed for cti@tenant1 (incorrect password)"},
        {"cti@tenant1", "ctipass", "", "", "10.9.9.9", false, "StartApplicationSession Request failed for cti@tenant1 (address mismatch)"},
        {"cti@tenant1", "ctipass", "", "", "127.0.0.1", true, nullptr},
        {"cti@tenant1", "ctipass", "", "", "10.1.2.3", true, nullptr},
    };
    for (const login_case& c : cases) {
        log_clear();
        log_limit_clear();   // a refusal of one case would hold back the next one's of the same address
        str reply, session;
        bool ok = csta_start_application_session(0, int_set(), header("0001"), content_of(login_xml(c.user, c.password, c.hash, c.domain)),
                                                 reply, session, conn->id, ip_port(raw_ip(c.remote), 5000));
        EXPECT_EQ(ok, c.ok) << c.user << " " << c.domain;
        // The refusals share one error value whatever went wrong, so the client cannot tell a
        // wrong password from an unknown user. The difference is in the log alone.
        EXPECT_EQ(operation(reply), c.ok ? "" : "serverResourcesBusy") << c.user;
        EXPECT_EQ(session.empty(), !c.ok) << c.user;
        if (c.logged) {
            EXPECT_TRUE(test_log::logged(c.logged)) << c.logged;
        }
        if (ok) {
            EXPECT_EQ(element(reply, "actualSessionDuration"), "60");
            EXPECT_EQ(element(reply, "sessionID"), s(session));
            // The session remembers the connection by its ID. Events find their way to the socket
            // through this attribute, so a session without it could never be sent one.
            EXPECT_EQ(s(web_session_find(session)->attribute(str("tcp_socket"))), std::to_string(conn->id));
        }
    }
}

// Ten refused sessions from one address block its sign-ins like every other
// way in, counted as "CSTA": the right password is then refused as a wrong
// one, for a user and for the tenant's own CTI account.
TEST_F(csta_test, refused_sessions_count_and_a_block_refuses_the_right_password) {
    // The log level is raised for this test because it checks the line about the block.
    log_set_level(log_app, str("4"));
    // The block is kept for the address, so the calls made directly below have to use the same
    // remote address as the sign-ins that came over the connection.
    ip_port remote = conn->socket.remote_adr();
    blocking_reset();
    // These go through the real connection, because the counting must work for requests as they
    // arrive. The tenth failure is the one that starts the block.
    for (int i = 0; i < 10; i++) EXPECT_EQ(operation(login("anna@tenant1", "wrong")), "serverResourcesBusy") << i;
    EXPECT_TRUE(sign_in_blocked(remote));
    EXPECT_TRUE(test_log::logged_prefix("Blocked sign-ins from 127.0.0.1 for 10 seconds after 10 failed attempts (CSTA)"));
    EXPECT_EQ(operation(login("anna@tenant1", "Str0ng-Pass_w100")), "serverResourcesBusy");
    str reply, session;
    // Calls the handler directly with credentials that are otherwise correct, for the CTI account
    // and then for the hash. If one of the three ways ignored the block, guessing could go on
    // through it.
    EXPECT_FALSE(csta_start_application_session(0, int_set(), header("0002"), content_of(login_xml("cti@tenant1", "ctipass", "")),
                                                reply, session, conn->id, remote));
    EXPECT_FALSE(csta_start_application_session(
        0, int_set(), header("0003"),
        content_of(login_xml("anna", "", hex(sha256_digest(str("tenant1:anna:Str0ng-Pass_w100"))), "tenant1")), reply, session,
        conn->id, remote));
    // Ends the block without waiting for its ten seconds. The sign-in that follows shows that the
    // account itself was not harmed, just the address held back.
    blocking_reset();
    EXPECT_EQ(operation(login("anna@tenant1", "Str0ng-Pass_w100")), "");
}

// A second sign-in on the same connection adds its account to the session that is already there,
// so one client can act for several users.
TEST_F(csta_test, two_logins_share_one_session_and_web_timeout_zero_gives_60) {
    // A timeout of 0 must not turn into a duration of 0 minutes for the client; the reply names 60
    // instead.
    settings_store_value(setting_web_timeout, str("0"));
    str reply, session;
    ASSERT_TRUE(csta_start_application_session(0, int_set(), header("0001"), content_of(login_xml("anna@tenant1", "Str0ng-Pass_w100", "")),
                                               reply, session, conn->id, ip_port(raw_ip("127.0.0.1"), 1)));
    ASSERT_TRUE(csta_start_application_session(0, int_set(), header("0002"), content_of(login_xml("bert@tenant1", "Str0ng-Pass_w101", "")),
                                               reply, session, conn->id, ip_port(raw_ip("127.0.0.1"), 1)));
    // The accounts are kept as numbers separated by a blank. Other tests read the same attribute
    // into an int_set to get the accounts a request may touch.
    EXPECT_EQ(s(web_session_find(session)->attribute(str("tapi-users"))), std::to_string(anna) + " " + std::to_string(bert));
    EXPECT_EQ(element(reply, "actualSessionDuration"), "60");
    EXPECT_EQ(s(web_session_find(session)->attribute(str("appid"))), "app");
}

// Builds four sessions: a web session of the tenant, two CSTA sessions of the tenant, and one of
// the other tenant. Reset and stop may touch the CSTA sessions of their own tenant and must leave
// the others as they are.
TEST_F(csta_test, stop_and_reset_touch_only_csta_sessions_of_the_tenant) {
    str web_key = web_session_new_key();
    // The store is not indexed by the key itself but by a value derived from it, so the key also
    // has to be written into the session. This session has no tcp_socket, which is what sets it
    // apart from a CSTA session.
    web_session& web = web_sessions()[web_session_store_key(web_key)];
    web.key = web_key;
    web.level = session_level_admin;
    web.attributes[str("domain")] = str(tenant);
    str own, theirs;
    str reply;
    ASSERT_TRUE(csta_start_application_session(0, int_set(), header("0001"), content_of(login_xml("anna@tenant1", "Str0ng-Pass_w100", "")),
                                               reply, own, conn->id, ip_port(raw_ip("127.0.0.1"), 1)));
    str key2;
    // Uses another connection ID on purpose. With the same one, bert would join anna's session,
    // and there would be no second session left to compare with.
    ASSERT_TRUE(csta_start_application_session(0, int_set(), header("0001"), content_of(login_xml("bert@tenant1", "Str0ng-Pass_w101", "")),
                                               reply, key2, conn->id + 1, ip_port(raw_ip("127.0.0.1"), 1)));
    web_session& t2 = web_sessions()[web_session_store_key(str("t2sessionkey00000000"))];
    t2.key = str("t2sessionkey00000000");
    t2.attributes[str("domain")] = str(other_tenant);
    // With tcp_socket set this looks like a CSTA session in every respect but its tenant, so the
    // refusal below can come from nothing else.
    t2.attributes[str("tcp_socket")] = str("7");
    auto content = [](const str& id) { return content_of("<ResetApplicationSessionTimer><sessionID>" + s(id) + "</sessionID></ResetApplicationSessionTimer>"); };
    csta_reset_session_timer(tenant, int_set(), header("0002"), content(web_key), reply);
    EXPECT_EQ(operation(reply), "invalidSessionID");
    csta_reset_session_timer(tenant, int_set(), header("0002"), content(t2.key), reply);
    EXPECT_EQ(operation(reply), "invalidSessionID");
    csta_reset_session_timer(tenant, int_set(), header("0002"), content(key2), reply);
    EXPECT_EQ(element(reply, "actualSessionDuration"), "60");
    for (const str& id : {web_key, t2.key}) {
        // Stopping answers positively even for a session it does not touch, so the reply alone
        // proves nothing. The lookup afterwards shows whether the session is still there.
        csta_stop_application_session(tenant, int_set(), header("0003"), content(id), reply);
        EXPECT_NE(s(reply).find("StopApplicationSessionPosResponse"), std::string::npos);
        EXPECT_NE(web_session_find(id), nullptr);
    }
    csta_stop_application_session(tenant, int_set(), header("0003"), content(key2), reply);
    EXPECT_EQ(web_session_find(key2), nullptr);
    EXPECT_NE(web_session_find(own), nullptr);
}

// Follows monitors through start, replacement, refusal, listing and the end of their session.
TEST_F(csta_test, monitors) {
    ASSERT_FALSE(element(login("anna@tenant1", "Str0ng-Pass_w100"), "sessionID").empty());
    str session = session_of_conn();
    int_set accounts(web_session_find(session)->attribute(str("tapi-users")));
    // Starts a monitor for a device in the current session. It reads accounts by reference, so the
    // change made to that set near the end of the test applies to later calls as well.
    auto start = [&](const std::string& device, const std::string& more = "") {
        str reply;
        csta_monitor_start(tenant, accounts, header("0005"),
                           content_of("<MonitorStart><monitorObject><deviceObject>" + device + "</deviceObject></monitorObject>" + more + "</MonitorStart>"),
                           reply, session);
        return reply;
    };
    std::string first = element(start("anna"), "monitorCrossRefID");
    str second_reply = start("anna@tenant1", "<reportStatus>TRUE</reportStatus>");
    std::string second = element(second_reply, "monitorCrossRefID");
    EXPECT_NE(first, second);
    EXPECT_NE(s(second_reply).find("  <activeCalls></activeCalls>\r\n"), std::string::npos);
    // The second start for the same device in the same session gives a new cross-reference but
    // replaces the first monitor. Two of them would send each event twice.
    EXPECT_EQ(csta_account_monitors(anna).size(), 1u);
    // bert exists but has not signed in to this session, which is a matter of privilege. nobody
    // does not exist at all, and the error is a different one.
    EXPECT_EQ(operation(start("bert")), "privilegeViolation");
    EXPECT_EQ(operation(start("nobody")), "invalidMonitorObject");
    // Another session's monitor, a foreign and a non-numeric id.
    str reply;
    // The monitor exists and the tenant is right, but the session is another. The reply is the
    // same as for an ID that is no number, so nothing is learned about the monitors of other
    // sessions.
    csta_monitor_stop(tenant, accounts, header("0006"), content_of("<MonitorStop><monitorCrossRefID>" + second + "</monitorCrossRefID></MonitorStop>"),
                      reply, str("someothersession0000"));
    EXPECT_EQ(operation(reply), "invalidMonitorCrossRefID");
    csta_monitor_stop(tenant, accounts, header("0006"), content_of("<MonitorStop><monitorCrossRefID>x</monitorCrossRefID></MonitorStop>"),
                      reply, session);
    EXPECT_EQ(operation(reply), "invalidMonitorCrossRefID");
    // The REST entry: contact while the connection lives, empty after.
    std::vector<str> entries;
    csta_append_monitor_entries(anna, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(s(entries[0]).find("\"event\":\"csta\",\"to\":\"anna\",\"user-agent\":\"app\""), std::string::npos);
    EXPECT_NE(s(entries[0]).find("\"contact\":\"127.0.0.1:"), std::string::npos);
    // The entry is meant for display, and the session key would let its reader act as the client.
    // It must not appear in any part of the text.
    EXPECT_EQ(s(entries[0]).find(s(session)), std::string::npos);
    // The connection goes and its session stays (as the REST post's stand-in
    // leaves it): the monitor is left without a contact.
    conn->kind = connection_kind::web;
    // Under the web kind the removal of the connection does not end the CSTA session, so the
    // monitor row is still there to be listed.
    tcp_connection_erase(conn->id);
    conn = nullptr;
    entries.clear();
    csta_append_monitor_entries(anna, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(s(entries[0]).find("\"contact\":\"\""), std::string::npos);
    // The session's end takes every monitor of it.
    web_session_find(session)->attributes[str("tapi-users")] = int_set(anna).to_text() + " " + str(bert);
    // Read again because the attribute has just been given bert as well. With the old set, the
    // start below would be refused as a privilege violation and one monitor would be left.
    accounts = int_set(web_session_find(session)->attribute(str("tapi-users")));
    start("bert");
    EXPECT_EQ(csta_sessions.size(), 2);
    // Takes the session together with both of its monitors. Rows left behind would refer to a
    // session that is gone.
    csta_remove_session(session);
    EXPECT_EQ(csta_sessions.size(), 0);
    EXPECT_EQ(web_session_find(session), nullptr);
}

// Describes one dialog as anna sees it, with her as the local side and bert as the remote one. The
// direction says which of them called. rendering false stands for a held call, and resume for one
// that was taken back.
dialog_info_entry entry(const char* cid, uint32_t state, const char* dir, bool rendering = true, bool resume = false) {
    dialog_info_entry e;
    e.cid = str(cid);
    e.state = state;
    e.dir = str(dir);
    e.rendering = rendering;
    e.resume = resume;
    e.local.identity = str("sip:anna@tenant1");
    e.remote.identity = str("sip:bert@tenant1");
    return e;
}

// Reduces each frame to the name of its root element and its invoke ID, such as HeldEvent/9999, so
// that a list of expected events can be compared in one step.
std::vector<std::string> names(const std::vector<str>& frames) {
    std::vector<std::string> out;
    for (const str& f : frames) {
        std::string t = s(f.substr(8));
        // The 5 skips the end of the declaration, the line end and the opening bracket, up to the
        // first letter of the name. The name then ends at the first blank, in front of the
        // namespace.
        size_t a = t.find("?>\r\n<") + 5;
        out.push_back(t.substr(a, t.find(' ', a) - a) + "/" + s(f.substr(4, 4)));
    }
    return out;
}

// Feeds a sequence of dialog states for one extension and expects an event for each change of the
// call, and none where the state is repeated.
TEST_F(csta_test, dialog_entries_become_events_in_order) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str session = session_of_conn();
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session);
    using v = std::vector<std::string>;
    // The steps build on each other: what was reported for c1 decides what the next step reports.
    // They cannot be reordered or run singly.
    struct step {
        std::vector<dialog_info_entry> entries;
        v events;
    } steps[] = {
        {{entry("", dialog_state_confirmed, ""), entry("c1", dialog_state_early, "recipient")}, {}},
        {{entry("c1", dialog_state_early, "recipient")}, {"DeliveredEvent/9999"}},
        {{entry("c1", dialog_state_early, "recipient")}, {}},
        {{entry("c1", dialog_state_confirmed, "recipient")}, {"EstablishedEvent/9999"}},
        {{entry("c1", dialog_state_confirmed, "recipient", false)}, {"HeldEvent/9999"}},
        {{entry("c1", dialog_state_confirmed, "recipient", true, true)}, {"RetrievedEvent/9999"}},
        {{entry("c1", dialog_state_terminated, "recipient")}, {"ConnectionClearedEvent/9999"}},
        {{entry("c1", dialog_state_early, "initiator")}, {"OriginatedEvent/9999", "DeliveredEvent/9999"}},
        {{entry("c2", dialog_state_confirmed, "initiator")}, {"DeliveredEvent/9999", "EstablishedEvent/9999"}},
    };
    // Takes the reply to the sign-in and anything else waiting off the socket, so the first step
    // is compared with its own events alone.
    frames();
    for (const step& st : steps) {
        dialog_info info;
        info.dialogs = st.entries;
        // In the first step an entry without a call ID stands in front of c1 and nothing is
        // reported. c1 alone gives a DeliveredEvent, and the same state again gives nothing. After
        // the cleared event c1 counts as a new call, so it is announced from the start again.
        csta_notify_extension_state(tenant, anna, info);
        EXPECT_EQ(names(frames()), st.events) << st.entries[0].cid.data();
    }
    // The DeliveredEvent names the local side as alerting, the remote as calling.
    csta_call_sets_clear();
    dialog_info info;
    info.dialogs = {entry("c3", dialog_state_early, "recipient")};
    csta_notify_extension_state(tenant, anna, info);
    std::vector<str> got = frames();
    // One event is expected because the call sets were cleared just before and c3 is new. The
    // check also keeps the access to the first frame within bounds.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(s(got[0]).find("<alertingDevice><deviceIdentifier>anna</deviceIdentifier></alertingDevice>"), std::string::npos);
    EXPECT_NE(s(got[0]).find("<callingDevice><deviceIdentifier>bert</deviceIdentifier></callingDevice>"), std::string::npos);
    // An IVR node: confirmed is established whatever its flags; no monitors, no line.
    log_clear();
    csta_notify_ivr_node_state(tenant, node, info);
    // The node has no monitor, so not even a log line about the notification may appear. Such
    // changes are frequent, and a line for each would fill the log.
    EXPECT_TRUE(test_log::texts().empty());
}

// The value of an event's element, or of its deviceIdentifier.
std::string event_field(const str& frame, const std::string& tag) {
    // Leaves out the header, then finds the element by its exact opening tag.
    std::string t = s(frame.substr(8));
    std::string open = "<" + tag + ">";
    size_t a = t.find(open);
    // The dash tells a missing element from an empty one. The OriginatedEvent in the table below
    // is expected to have no alerting device, which an empty string could not express.
    if (a == std::string::npos) return "-";
    a += open.size();
    // 18 is the length of the inner opening tag. A device is wrapped in it while a connection
    // state is plain text, and one function reads both.
    if (t.compare(a, 18, "<deviceIdentifier>") == 0) a += 18;
    return t.substr(a, t.find('<', a) - a);
}

// The calling and the called device must be the same on both sides of a call. They follow from the
// direction of the entry, not from who is local and who is remote.
TEST_F(csta_test, each_side_sees_the_caller_as_calling) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session_of_conn());
    frames();
    // anna's entries: local anna, remote bert; the direction says who called.
    struct row {
        // dir and state describe the entry that is fed in, and event picks the one event to look
        // at among those it causes.
        const char* dir;
        uint32_t state;
        const char* event;
        const char* calling;
        const char* called;
        const char* alerting_or_answering;
        const char* connection_state;
    } rows[] = {
        {"recipient", dialog_state_early, "DeliveredEvent", "bert", "anna", "anna", "ringing"},
        {"initiator", dialog_state_early, "DeliveredEvent", "anna", "bert", "bert", "connected"},
        {"initiator", dialog_state_early, "OriginatedEvent", "anna", "bert", "-", "connected"},
        {"recipient", dialog_state_confirmed, "EstablishedEvent", "bert", "anna", "anna", "connected"},
        {"initiator", dialog_state_confirmed, "EstablishedEvent", "anna", "bert", "bert", "connected"},
        // Without an event before it, the EstablishedEvent's DeliveredEvent
        // carries the side's state.
        {"initiator", dialog_state_confirmed, "DeliveredEvent", "anna", "bert", "bert", "connected"},
        {"recipient", dialog_state_confirmed, "DeliveredEvent", "bert", "anna", "anna", "ringing"},
    };
    for (const row& r : rows) {
        // Each row needs a call that was not reported before. Otherwise c9 would be known from the
        // previous row, and the events expected here would not be sent again.
        csta_call_sets_clear();
        dialog_info info;
        info.dialogs = {entry("c9", r.state, r.dir)};
        csta_notify_extension_state(tenant, anna, info);
        const str* found = nullptr;
        // Holds the frames for the rest of the loop body, because found points into it.
        std::vector<str> got = frames();
        for (const str& f : got)
            if (names({f})[0] == std::string(r.event) + "/9999") found = &f;
        ASSERT_NE(found, nullptr) << r.dir << " " << r.event;
        std::string what = std::string(r.dir) + " " + r.event;
        EXPECT_EQ(event_field(*found, "callingDevice"), r.calling) << what;
        EXPECT_EQ(event_field(*found, "calledDevice"), r.called) << what;
        // The other party's role has another name once the call is answered, so the element to
        // read depends on the event.
        std::string role = std::string(r.event) == "EstablishedEvent" ? "answeringDevice" : "alertingDevice";
        EXPECT_EQ(event_field(*found, role), r.alerting_or_answering) << what;
        EXPECT_EQ(event_field(*found, "localConnectionInfo"), r.connection_state) << what;
    }
    // anna reached under another number of hers: she alerts, the number is
    // the called device.
    csta_call_sets_clear();
    dialog_info info;
    info.dialogs = {entry("c8", dialog_state_early, "recipient")};
    // The local identity differs from the monitored extension, as when a call comes in on a second
    // number. The two devices then differ: anna is the one alerting and 555 is the one that was
    // called.
    info.dialogs[0].local.identity = str("sip:555@tenant1");
    csta_notify_extension_state(tenant, anna, info);
    std::vector<str> got = frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(event_field(got[0], "alertingDevice"), "anna");
    EXPECT_EQ(event_field(got[0], "calledDevice"), "555");
}

// Checks that the state of the leg holds back an event where the dialog already says confirmed.
// Without this, a client would see a call as answered while the phone is still ringing.
TEST_F(csta_test, a_direct_call_is_established_when_the_leg_answers) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session_of_conn());
    frames();
    int call = cobjs.new_row();
    int leg = legs.new_row();
    // The leg is tied to the dialog entry by the Call-ID c7 and by anna's account. The state cell
    // of this row is the thing the steps change.
    legs.set(leg, leg_col::sip_call_id, str("c7"));
    legs.set(leg, leg_col::call, call);
    legs.set(leg, leg_col::account, anna);
    using v = std::vector<std::string>;
    // The dialog state shows the call confirmed all along, as it does for a
    // call that rings the extension directly; the same state is handed over
    // again at each recalculation, and each view is reported once.
    struct step {
        // The entry is confirmed in each step and just the leg state moves. The steps depend on
        // each other, as a view that was already reported gives no event.
        const char* dir;
        const char* leg_state;
        bool rendering;
        v events;
    } steps[] = {
        {"recipient", "", true, {"DeliveredEvent/9999"}},
        {"recipient", "alerting", true, {}},
        {"recipient", "connected", true, {"EstablishedEvent/9999"}},
        {"recipient", "connected", true, {}},
        {"recipient", "holding", false, {"HeldEvent/9999"}},
        {"recipient", "holding", false, {}},
    };
    for (const step& st : steps) {
        // The leg is changed before the notification, because the state is looked up while the
        // event is worked out. An empty state and alerting both count as ringing for the one who
        // is called, so they give one DeliveredEvent between them.
        legs.set(leg, leg_col::state, str(st.leg_state));
        dialog_info info;
        info.dialogs = {entry("c7", dialog_state_confirmed, st.dir, st.rendering)};
        csta_notify_extension_state(tenant, anna, info);
        EXPECT_EQ(names(frames()), st.events) << st.leg_state;
    }
    // A caller: originated until the far end rings, then delivered, then
    // established.
    csta_call_sets_clear();
    // The same row serves as the caller's leg under a new Call-ID, together with the cleared call
    // sets, so nothing of the c7 call is carried over.
    legs.set(leg, leg_col::sip_call_id, str("c6"));
    struct call_step {
        const char* leg_state;
        v events;
    } caller_steps[] = {
        {"", {"OriginatedEvent/9999"}},
        {"idle", {}},
        {"ringback", {"DeliveredEvent/9999"}},
        {"connected", {"EstablishedEvent/9999"}},
    };
    for (const call_step& st : caller_steps) {
        // For a caller, an empty state and idle mean that the far end is not ringing yet, so the
        // call is merely originated. ringback brings the DeliveredEvent and connected the
        // EstablishedEvent.
        legs.set(leg, leg_col::state, str(st.leg_state));
        dialog_info info;
        info.dialogs = {entry("c6", dialog_state_confirmed, "initiator")};
        csta_notify_extension_state(tenant, anna, info);
        EXPECT_EQ(names(frames()), st.events) << st.leg_state;
    }
    // The end, and the same call id later is a new call.
    dialog_info info;
    // The terminated entry must also remove what was remembered about c6. If it stayed, the later
    // call with the same ID would be taken for the old one and not be announced.
    info.dialogs = {entry("c6", dialog_state_terminated, "initiator")};
    csta_notify_extension_state(tenant, anna, info);
    EXPECT_EQ(names(frames()), v{"ConnectionClearedEvent/9999"});
    legs.set(leg, leg_col::state, str("ringback"));
    info.dialogs = {entry("c6", dialog_state_confirmed, "initiator")};
    csta_notify_extension_state(tenant, anna, info);
    // The new call is first seen when the far end already rings. The OriginatedEvent is sent
    // before the DeliveredEvent all the same, so a client that follows the order of events misses
    // no step.
    EXPECT_EQ(names(frames()), (v{"OriginatedEvent/9999", "DeliveredEvent/9999"}));
    // Clears the rows made by this test, because TearDown of this fixture does not touch the call
    // and leg tables.
    cobjs.clear();
    legs.clear();
}

// Covers the cases in which an event is not written to the socket: a request is still being
// answered, the session has no connection, or the monitor has no session.
TEST_F(csta_test, events_wait_behind_the_reply) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session_of_conn());
    frames();
    int monitor = csta_account_monitors(anna).front();
    csta_connection& side = csta_connection_of(*conn);
    // Stands for a request whose reply is not out yet. An event sent now could reach the client
    // before the reply, for instance before it knows the cross-reference of its monitor.
    side.busy = true;
    csta_send_to_monitor(monitor, str("<doc/>"));
    // The event is kept in the list and nothing goes to the socket. The test then drops it by
    // clearing the list, as otherwise it would still be waiting in the steps below.
    EXPECT_EQ(side.pending.size(), 1u);
    EXPECT_TRUE(frames().empty());
    side.busy = false;
    side.pending.clear();
    // A session without tcp_socket, or 0: nothing, silently.
    web_session_find(session_of_conn())->attributes[str("tcp_socket")] = str("0");
    // Clearing the log separates the two cases that follow, since both end without a frame and
    // differ in what is logged.
    log_clear();
    csta_send_to_monitor(monitor, str("<doc/>"));
    EXPECT_TRUE(frames().empty());
    // A monitor without session: the level-8 line only.
    csta_sessions.set(monitor, str("i"), str());
    log_clear();
    csta_send_to_monitor(monitor, str("<doc/>"));
    // The monitor row still exists but its i cell is empty, so there is no way to a connection.
    // The line names the monitor, which is all that is known at this point.
    EXPECT_TRUE(test_log::logged("Could not find session id for monitor id " + std::to_string(monitor)));
}

// A slowed-down connection holds what is sent to it: the reply and the event
// say "Output suspended" in place of their send lines, and both frames leave
// once it resumes.
TEST_F(csta_test, output_to_a_slowed_down_connection_is_suspended) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session_of_conn());
    frames();
    int monitor = csta_account_monitors(anna).front();
    // Suspends the connection by hand, without filling its buffers, so that the test does not
    // depend on how much the system takes.
    conn->throttled = 1;
    ASSERT_TRUE(conn->suspended());
    log_clear();
    // One frame comes from answering a request and the other from an event, because the two take
    // different ways to the socket and both must respect the suspension.
    feed(request("0006", "<GetCSTAFeatures/>"));
    csta_send_to_monitor(monitor, str("<doc/>"));
    int suspended = 0;
    // The comparison counts as 0 or 1, so the sum is the number of lines with exactly this text.
    for (const std::string& t : test_log::texts()) suspended += t == "Output suspended";
    EXPECT_EQ(suspended, 2);
    // No line may claim that something was sent while it is still being held, or the log would
    // show a frame the client never got at that time.
    EXPECT_FALSE(test_log::logged_prefix("Send "));
    EXPECT_TRUE(frames().empty());
    conn->throttled = 0;
    // Lifting the throttle alone sends nothing; the flush moves the held frames out. Two frames
    // afterwards show that neither was lost or sent twice.
    conn->flush();
    EXPECT_FALSE(conn->suspended());
    EXPECT_EQ(frames().size(), 2u);
}

// The client end never reads here, so the output piles up on the server. Past some amount the
// connection is closed, since otherwise one stuck client could take up memory without end.
TEST_F(csta_test, a_connection_that_does_not_read_is_closed) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    str reply;
    csta_monitor_start(tenant, int_set(anna), header("0005"),
                       content_of("<MonitorStart><monitorObject><deviceObject>anna</deviceObject></monitorObject></MonitorStart>"), reply,
                       session_of_conn());
    int id = conn->id;
    int monitor = csta_account_monitors(anna).front();
    // Large enough to fill the buffers quickly, yet small enough to fit into one frame, as a body
    // of 70000 is already refused in the frame test.
    str document('x', 60000);
    // Sends up to 100 documents, about 6 MB, and stops as soon as the connection is gone. The
    // limit keeps the test from running forever if it is not closed. The ID is used for the lookup
    // because conn may no longer be valid.
    for (int i = 0; i < 100 && tcp_connection_find(id); i++) csta_send_to_monitor(monitor, document);
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    EXPECT_TRUE(test_log::logged_prefix("CSTA connection " + std::to_string(id) + " from 127.0.0.1:"));
    conn = nullptr;
}

// Checks the setting that lists trusted addresses, then the request with which a client writes
// into the server's log.
TEST_F(csta_test, trusted_entries_and_log_requests) {
    // A null user stands for a row in which no entry may match, and tenant is then not compared
    // either.
    struct trusted_case {
        const char* setting;
        const char* remote;
        const char* user;
        const char* tenant;
    } cases[] = {
        {" 100@localhost:127.0.0.9 \r\n", "127.0.0.9", "100", "localhost"},
        {"a@t1:10.0.0.0/8\tb@t2:localhost", "127.0.0.1", "b", "t2"},
        {"a@t1:10.0.0.0/8 b@t2:localhost", "10.2.3.4", "a", "t1"},
        {"a@t1:10.0.0.0/8", "192.168.1.1", nullptr, nullptr},
        {"", "127.0.0.1", nullptr, nullptr},
    };
    for (const trusted_case& c : cases) {
        str user, tenant_name;
        bool found = csta_trusted_entry(str(c.setting), raw_ip(c.remote), user, tenant_name);
        EXPECT_EQ(found, c.user != nullptr) << c.setting;
        if (found) {
            EXPECT_EQ(s(user), c.user);
            EXPECT_EQ(s(tenant_name), c.tenant);
        }
    }
    str reply;
    csta_log_request(tenant, int_set(anna), header("0009"),
                     content_of("<LogRequest><level>3</level><message>hello</message></LogRequest>"), reply,
                     ip_port(raw_ip("192.0.2.7"), 4000));
    // The line carries the name of the account that is signed in, so text sent by a client can be
    // told from the server's own lines.
    EXPECT_TRUE(test_log::logged("TSP: [anna] hello"));
    EXPECT_NE(s(reply).find("<LogResponse></LogResponse>"), std::string::npos);
}

// A node's calls are reported to its monitors without the hold and resume events an extension
// gets.
TEST_F(csta_test, ivr_node_entries) {
    login("anna@tenant1", "Str0ng-Pass_w100");
    int m = csta_sessions.new_row();
    // Written by hand, as the session was opened by anna and does not include the node. The
    // session key in i is what leads the events to the connection.
    csta_sessions.set(m, str("i"), session_of_conn());
    csta_sessions.set(m, str("u"), str(node));
    csta_sessions.set(m, str("d"), str("menu"));
    frames();
    dialog_info info;
    // The confirmed entry is neither rendering nor without resume, which for an extension would
    // mean a held or a retrieved event. For a node the two entries give exactly a DeliveredEvent
    // and an EstablishedEvent, and the empty call ID does not keep n2 from being reported.
    info.dialogs = {entry("", dialog_state_confirmed, "", false, true), entry("n2", dialog_state_early, "recipient", false)};
    csta_notify_ivr_node_state(tenant, node, info);
    EXPECT_EQ(names(frames()), (std::vector<std::string>{"DeliveredEvent/9999", "EstablishedEvent/9999"}));
}

// A leg is found by its Call-ID and device, but only within the tenant that asks. Both tenants
// have an anna, so the name alone would match in either.
TEST_F(csta_test, connection_leg_stays_in_the_tenant) {
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, other_tenant);
    int leg = legs.new_row();
    legs.set(leg, leg_col::sip_call_id, str("abc@x"));
    legs.set(leg, leg_col::call, call);
    legs.set(leg, leg_col::account, foreign);
    // 0 means that no leg was found. The same Call-ID and name succeed in the next line with the
    // other tenant, which shows that the tenant is the reason for the miss.
    EXPECT_EQ(csta_connection_leg(tenant, str("abc@x"), str("anna")), 0);
    EXPECT_EQ(csta_connection_leg(other_tenant, str("abc@x"), str("anna@tenant2")), leg);
    EXPECT_EQ(csta_connection_leg(other_tenant, str("nope"), str("anna")), 0);
    cobjs.clear();
    legs.clear();
}

// Compares fixed documents by their text, including blanks and line ends, since clients may have
// been built against exactly this layout.
TEST_F(csta_test, capability_documents) {
    EXPECT_EQ(s(csta_snapshot_body()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<SnapshotDeviceResponse xmlns=\"http://www.ecma-international.org/"
              "standards/ecma-323/csta/ed4\">\r\n  <crossRefIDorSnapshotData>\r\n    <snapshotData />\r\n  "
              "</crossRefIDorSnapshotData>\r\n</SnapshotDeviceResponse>");
    std::string caps = s(csta_switching_caps_body());
    // rfind with position 0 looks at the very start and nowhere else, so 0 means that the text
    // begins with this piece.
    EXPECT_EQ(caps.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetSwitchingFunctionCapsResponse xmlns=\"http://www.ecma-international.org/"
              "standards/ecma-323/csta/ed4\">\r\n", 0), 0u);
    EXPECT_NE(caps.find("  <deviceIDFormat/>\r\n  <swDomainFeatures/>\r\n"), std::string::npos);
    EXPECT_NE(caps.find("    <charactersToSend>128</charactersToSend>\r\n  </maxLengthParameters>\r\n</GetSwitchingFunctionCapsResponse>"),
              std::string::npos);
    // The extension has no registration at this point, so there is no physical element and the
    // device list is present but empty.
    std::string info = s(csta_logical_device_info_body(anna));
    EXPECT_NE(info.find("<hasPhysicalElement>false</hasPhysicalElement>"), std::string::npos);
    EXPECT_NE(info.find("<otherPhysicalDeviceList></otherPhysicalDeviceList>"), std::string::npos);
    EXPECT_NE(info.find("<appearanceAddressable>false</appearanceAddressable>"), std::string::npos);
    // The registration is made after the checks above, which expect none. The row number is passed
    // on directly as a set of one.
    int reg = registrations::rows.new_row(false);
    registrations::rows.set(reg, registrations::instance, str("<urn:uuid:1234-abcd>"), false, false);
    // The instance is stored as <urn:uuid:1234-abcd>. The brackets and the urn:uuid: part are
    // taken off, and the rest is put behind the account's full name, which keeps several phones of
    // one account apart.
    EXPECT_EQ(s(csta_device_id_list(int_set(reg), anna)), "<deviceID>anna@tenant1;instance=1234-abcd</deviceID>");
}

}  // namespace

}  // namespace csta_test
