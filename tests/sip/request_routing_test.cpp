// Received SIP texts through the transport-level receive and the request
// routing, with the answers captured where a stream connection would send
// them: one table of requests and the status line, header and To tag each
// must draw (or the silence it must meet).
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "crypto/hash.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/request_routing.h"
#include "sip/pending_packets.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using sip_test::s;

std::vector<std::string> sent;

bool capture_send(int, const str& data) {
    sent.push_back(s(data));
    return true;
}
bool always_exists(int) { return true; }
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }

class request_routing_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        sent.clear();
        request_routing_reset();
        access_list_reset();
        stream_connection_send.provide(capture_send);
        stream_connection_exists.provide(always_exists);
        stream_connection_local_address.provide(local_address);
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
    }
    void TearDown() override {
        stream_connection_send.provide(nullptr);
        stream_connection_exists.provide(nullptr);
        stream_connection_local_address.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    // Delivers the text as from 127.0.0.1:5070 on stream connection 7 (TCP).
    void receive(const std::string& text, const char* source = "127.0.0.1") {
        str t = sip_test::crlf(text);
        ip_port remote(ip_adr_from_text(str(source)), 5070);
        deliver_sip_packet(str("tcp:7"), t, remote, local_address(7), str("tcp"), str());
    }
};

std::string request(const std::string& method, const std::string& extra, const std::string& to_tag = "",
                    int max_forwards = 70, const std::string& call_id = "call-1") {
    return method + " sip:100@localhost SIP/2.0\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + call_id + "\n"
                    "From: <sip:probe@localhost>;tag=from1\n"
                    "To: <sip:100@localhost>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
                    "Call-ID: " + call_id + "\n"
                    "CSeq: 1 " + method + "\n"
                    "Max-Forwards: " + std::to_string(max_forwards) + "\n" + extra +
           "Content-Length: 0\n\n";
}

std::string header(const std::string& text, const std::string& name) {
    std::smatch m;
    std::regex re("(^|\r\n)" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
}

struct routing_case {
    const char* what;
    std::string text;
    const char* status_line;   // nullptr: no answer at all
    const char* header_name;
    const char* header_value;
};

TEST_F(request_routing_test, answers_by_table) {
    settings_store_value(setting_out_of_dialog_options, str("true"));
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070;transport=tcp>\n";
    const routing_case cases[] = {
        {"OPTIONS answered", request("OPTIONS", ""), "SIP/2.0 200 Ok", "Allow",
         "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"PING is a keep-alive", request("PING", ""), "SIP/2.0 200 Keep Alive", nullptr, nullptr},
        {"NOTIFY keep-alive over TCP is no keep-alive", request("NOTIFY", "Event: keep-alive\n"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr, nullptr},
        {"INVITE without Contact", request("INVITE", ""), "SIP/2.0 400 Bad Request", nullptr, nullptr},
        {"Max-Forwards 0", request("INVITE", contact, "", 0), "SIP/2.0 483 Too Many Hops", nullptr, nullptr},
        {"BYE outside a dialog", request("BYE", "", "abc"), "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr,
         nullptr},
        {"re-INVITE of an unknown dialog", request("INVITE", contact, "abc"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr, nullptr},
        {"out-of-dialog NOTIFY", request("NOTIFY", "Event: dialog\n"), "SIP/2.0 481 Call/Transaction Does Not Exist",
         nullptr, nullptr},
        {"MESSAGE nobody takes", request("MESSAGE", "Content-Type: text/plain\n"), "SIP/2.0 404 Not Found", nullptr,
         nullptr},
        {"unknown method", request("FOO", ""), "SIP/2.0 501 Not Supported", nullptr, nullptr},
        {"ACK outside a dialog", request("ACK", ""), nullptr, nullptr, nullptr},
        {"REGISTER without Contact", request("REGISTER", ""), "SIP/2.0 500 Expecting One Contact", nullptr, nullptr},
        {"blocked user agent", request("OPTIONS", "User-Agent: friendly-scanner/1.0\n"), nullptr, nullptr, nullptr},
    };
    for (const routing_case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        request_routing_reset();
        // Each case is a transaction of its own, not a repetition of the last one.
        pending_packets.clear();
        receive(c.text);
        if (!c.status_line) {
            EXPECT_TRUE(sent.empty()) << sent[0];
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), c.status_line);
        if (c.header_name) EXPECT_EQ(header(sent[0], c.header_name), c.header_value);
    }
}

// The stateless To tag comes from the request, so a repetition gets the same.
TEST_F(request_routing_test, stateless_tag_is_stable) {
    settings_store_value(setting_out_of_dialog_options, str("true"));
    receive(request("OPTIONS", ""));
    // Once the first answer's transaction is over (a repetition within it is
    // absorbed, and over TCP not answered again).
    pending_packets.clear();
    receive(request("OPTIONS", ""));
    ASSERT_EQ(sent.size(), 2u);
    std::string to = header(sent[0], "To");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(to, m, std::regex(";tag=([0-9a-f]{10})$")));
    EXPECT_EQ(header(sent[1], "To"), to);
}

// The stateless To tag: the first ten hexadecimal digits of the MD5 of the
// Request-URI and the Call-ID joined by a blank (values from Python's hashlib).
TEST_F(request_routing_test, stateless_tag_digits) {
    struct {
        const char* uri;
        const char* call_id;
        const char* tag;
    } cases[] = {
        {"sip:100@pbx.test", "abc@host", "719c514d77"},
        {"sip:service@127.0.0.1:5060;transport=udp", "1-2345@127.0.0.1", "072c226c9b"},
        {"tel:+4930123", "", "ce4d123883"},
    };
    for (const auto& c : cases) {
        sip_message m;
        m.request_uri = sip_uri::from_text(str(c.uri));
        m.call_id = str(c.call_id);
        set_stateless_to_tag(m);
        EXPECT_EQ(std::string(m.to.tag.data(), size_t(m.to.tag.length())), c.tag) << c.uri;
    }
}

// Without the setting an OPTIONS of a stranger is not answered.
TEST_F(request_routing_test, options_of_a_stranger_unanswered_by_default) {
    settings_store_value(setting_out_of_dialog_options, str("false"));
    receive(request("OPTIONS", ""));
    EXPECT_TRUE(sent.empty());
}

// A new call refused for its rate draws 503 with a short Retry-After.
TEST_F(request_routing_test, new_call_rate_refused_with_503) {
    settings_store_value(setting_max_udp_invite, str("1"));
    request_routing_reset();
    EXPECT_FALSE(new_call_rate_exceeded());
    EXPECT_FALSE(new_call_rate_exceeded());
    EXPECT_TRUE(new_call_rate_exceeded());
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070;transport=tcp>\n";
    receive(request("INVITE", contact, "", 70, "rate-1"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(header(sent[0], "Retry-After"), std::to_string(new_call_refused_retry_after));
}

// A Via parameter is read without regard to case and quotes.
TEST(request_routing, via_parameter) {
    EXPECT_EQ(s(via_parameter(str("SIP/2.0/UDP h:5060;branch=z9hG4bK1;RPort=77"), str("rport"))), "77");
    EXPECT_EQ(s(via_parameter(str("SIP/2.0/UDP h:5060"), str("branch"))), "");
}

}  // namespace

namespace {

str www_nonce(const std::string& answer) {
    std::smatch m;
    std::string value = header(answer, "WWW-Authenticate");
    if (!std::regex_search(value, m, std::regex("nonce=\"([0-9a-f]+)\""))) return str();
    return str(m[1].str().c_str());
}

// A REGISTER as from the source with the Authorization value (none when empty).
sip_message register_from(const char* source, const std::string& authorization) {
    std::string text = "REGISTER sip:pbx.test SIP/2.0\n"
                       "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-r\n"
                       "From: <sip:alice@pbx.test>;tag=f\nTo: <sip:alice@pbx.test>\nCall-ID: reg-1\n"
                       "CSeq: 1 REGISTER\nContact: <sip:alice@127.0.0.1:5070>\n" +
                       (authorization.empty() ? std::string() : "Authorization: " + authorization + "\n") +
                       "Content-Length: 0\n\n";
    sip_message m = sip_message::from_text(sip_test::crlf(text), sip_transport_tcp);
    m.remote_address = ip_port(ip_adr_from_text(str(source)), 5070);
    m.local_address = local_address(7);
    m.transport = sip_transport_tcp;
    m.connection_key = str("tcp:7");
    return m;
}

std::string credentials(const str& nonce, const std::string& response) {
    return "Digest username=\"alice\",realm=\"pbx.test\",nonce=\"" + s(nonce) +
           "\",uri=\"sip:pbx.test\",response=\"" + response + "\",algorithm=MD5";
}

// Wrong password, unknown user and stale nonce all draw the same 401 with a
// fresh challenge, never a Warning; the right password passes.
TEST_F(request_routing_test, every_refusal_is_the_same_fresh_challenge) {
    nonce_table nonces;
    sip_message first = register_from("127.0.0.1", "");
    EXPECT_TRUE(digest_challenge_one(first, nonces, str("pbx.test"), str("alice"), str("s3cret")));
    ASSERT_EQ(sent.size(), 1u);
    str nonce = www_nonce(sent[0]);
    ASSERT_EQ(nonce.length(), 32);
    const std::string attempts[] = {
        credentials(nonce, std::string(32, '0')),                                      // wrong password
        "Digest username=\"mallory\",realm=\"pbx.test\",nonce=\"" + s(nonce) + "\",response=\"00\"",   // other user
        credentials(str("0123456789abcdef0123456789abcdef"), std::string(32, '0')),   // stale nonce
    };
    std::vector<std::string> nonces_seen{s(nonce)};
    for (const std::string& a : attempts) {
        sent.clear();
        sip_message m = register_from("127.0.0.1", a);
        EXPECT_TRUE(digest_challenge_one(m, nonces, str("pbx.test"), str("alice"), str("s3cret")));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "SIP/2.0 401 Authentication Required");
        EXPECT_EQ(header(sent[0], "Warning"), "");
        std::string fresh = s(www_nonce(sent[0]));
        for (const std::string& seen : nonces_seen) EXPECT_NE(fresh, seen);
        nonces_seen.push_back(fresh);
    }
    // The right password with the latest nonce passes and answers nothing.
    sent.clear();
    str latest(nonces_seen.back().c_str());
    str right = digest_response(latest, str("alice"), str("pbx.test"), str("s3cret"), str("REGISTER"),
                                str("sip:pbx.test"), str(), str(), str());
    sip_message good = register_from("127.0.0.1", credentials(latest, s(right)));
    EXPECT_FALSE(digest_challenge_one(good, nonces, str("pbx.test"), str("alice"), str("s3cret")));
    EXPECT_TRUE(sent.empty());
}

// Guesses against a nonce of the table count against the source until it is
// blocked, also when its own registration white-listed it for a while; stale
// nonces only draw fresh challenges.
TEST_F(request_routing_test, guesses_block_the_source) {
    settings_store_value(setting_blacklist_attempts_other, str("5"));
    settings_store_value(setting_blacklist_attempts_domain, str("5"));
    struct row {
        const char* source;
        bool white;
        bool stale;
        bool blocked;
    } rows[] = {{"127.0.0.2", false, false, true}, {"127.0.0.3", true, false, true}, {"127.0.0.4", false, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        ip_port source(ip_adr_from_text(str(r.source)), 5070);
        if (r.white) access_list_add_entry(source, 48, true, 2, 600, str("registered"));
        nonce_table nonces;
        for (int i = 0; i < 8 && access_list_state(source, 2) != -1; i++) {
            sent.clear();
            str nonce = r.stale ? str("0123456789abcdef0123456789abcdef") : str();
            if (!r.stale) {
                sip_message challenge = register_from(r.source, "");
                digest_challenge_one(challenge, nonces, str("pbx.test"), str("alice"), str("s3cret"));
                nonce = www_nonce(sent.back());
            }
            sip_message m = register_from(r.source, credentials(nonce, std::string(32, '0')));
            digest_challenge_one(m, nonces, str("pbx.test"), str("alice"), str("s3cret"));
        }
        EXPECT_EQ(access_list_state(source, 2) == -1, r.blocked);
    }
}

}  // namespace
