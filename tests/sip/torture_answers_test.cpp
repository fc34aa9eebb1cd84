// The torture messages of RFC 4475 section 3 (tests/fixtures/sip) through the
// transport-level receive and the request routing, as datagrams, with the
// answers captured where the stream connection would send them: each draws
// the answer the RFC gives for it, or the silence it gives for a response. And
// the protocol answers of framing and version beside them: a negative
// Content-Length, "SIP/7.0", a REGISTER without Contact.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/text_match.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torture_answers_test {

namespace {

using sip_test::s;

std::vector<std::string> sent;

// What the stand-in stream connections are sent; a close (an empty text) is not.
void capture_send(int, const ip_port&, const str& data) {
    if (!data.empty()) sent.push_back(s(data));
}
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }

class torture_answers_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        sent.clear();
        request_routing_reset();
        access_list_reset();
        tunnel_server_send.provide(capture_send);
        stream_test::open(7, local_address(7), ip_port());
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
        // An OPTIONS of a stranger is answered: the torture OPTIONS must show
        // that they were read.
        settings_store_value(setting_out_of_dialog_options, str("true"));
    }
    void TearDown() override {
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    // The text as one datagram's worth (UDP framing rules) from
    // 127.0.0.1:5070; the answers go out on stream connection 7.
    void receive(const str& text) {
        sent.clear();
        request_routing_reset();
        pending_packets.clear();
        log_clear();
        ip_port remote(ip_adr_from_text(str("127.0.0.1")), 5070);
        deliver_sip_packet(str("tcp:7"), text, remote, local_address(7), str("udp"), str());
    }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

int status_of(const std::string& answer) {
    std::vector<std::string> m;
    std::string line = status_line(answer);
    return text_search(line, "^SIP/2.0 ([0-9]{3}) ", &m) ? std::stoi(m[1]) : -1;
}

std::string header(const std::string& text, const std::string& name) {
    std::vector<std::string> m;
    return text_search(text, "(^|\r\n)" + name + ": ([^\r]*)\r\n", &m, true) ? m[2] : std::string();
}

// What the RFC gives for a message.
enum class expect {
    read,      // valid: read and acted on, answered with anything but a refusal of its form
    silence,   // a response: nothing is answered
    status,    // exactly the status (or one of the two)
};

struct torture_case {
    const char* name;   // tests/fixtures/sip/torture_<name>.sip
    expect what;
    int status = 0;
    int or_status = 0;
    const char* header_name = nullptr;   // a header the answer must carry
    const char* header_value = nullptr;  // its value (nullptr: any)
};

// The answers that refuse a message for its form.
bool is_form_refusal(int status) {
    return status == 400 || status == 415 || status == 416 || status == 420 || status == 500 || status == 505;
}

TEST_F(torture_answers_test, every_message_of_section_3_answered_as_the_rfc_says) {
    const torture_case cases[] = {
        // 3.1.1 valid messages
        {"wsinv", expect::read},
        {"intmeth", expect::read},
        {"esc01", expect::read},
        // Two Contacts: one binding per REGISTER is the registrar's own rule
        // (500 "Expecting One Contact"); the message itself was read.
        {"escnull", expect::status, 500},
        {"esc02", expect::read},
        {"lwsdisp", expect::read},
        {"longreq", expect::read},
        {"dblreq", expect::read},
        {"semiuri", expect::read},
        {"transports", expect::read},
        {"mpart01", expect::read},
        {"unreason", expect::silence},
        {"noreason", expect::silence},
        // 3.1.2 invalid messages
        {"badinv01", expect::status, 400},
        {"clerr", expect::status, 400},
        {"ncl", expect::status, 400},
        {"scalar02", expect::status, 400},   // this tree's copy: a negative Content-Length as well
        {"scalarlg", expect::status, 400},   // the request whose CSeq is beyond 2^31
        {"scalar1", expect::silence},        // the response with overlarge values
        {"quotbal", expect::status, 400},
        {"ltgtruri", expect::status, 400},
        {"lwsruri", expect::status, 400},
        {"lwsstart", expect::status, 400},
        {"trws", expect::status, 400},
        {"escruri", expect::status, 400},
        {"baddate", expect::read},
        {"regbadct", expect::status, 400},
        {"badaspec", expect::status, 400},
        {"baddn", expect::status, 400},
        {"badvers", expect::status, 505},
        {"mismatch01", expect::status, 400},
        {"mismatch02", expect::status, 501, 400},
        {"bigcode", expect::silence},
        // 3.2 transaction layer
        {"badbranch", expect::read},
        // 3.3 application layer
        {"insuf", expect::status, 400},
        {"unkscm", expect::status, 416},
        // A scheme never taken in a Request-URI here: treated as unknown.
        {"novelsc", expect::status, 416},
        // No Contact of a SIP scheme: the registrar's 500 "Expecting One Contact".
        {"unksm2", expect::status, 500},
        {"bext01", expect::status, 420, 0, "Unsupported", "nothingSupportsThis, nothingSupportsThisEither"},
        {"invut", expect::status, 415, 0, "Accept", "application/sdp"},
        {"regaut01", expect::status, 401, 0, "WWW-Authenticate", nullptr},
        {"multi01", expect::status, 400},
        {"mcl01", expect::status, 400},
        {"bcast", expect::silence},
        // Addressed to this system, which acts as the endpoint: processed.
        {"zeromf", expect::status, 200, 483},
        {"cparam01", expect::read},
        {"cparam02", expect::read},
        {"regescrt", expect::read},
        {"sdp01", expect::status, 406, 0, "Accept", "application/sdp"},
        // 3.4 backward compatibility
        // Read as RFC 2543 allows, but a new INVITE without Contact is
        // refused 400 here: no target for the call's requests.
        {"inv2543", expect::status, 400},
    };
    for (const torture_case& c : cases) {
        std::string file = std::string("torture_") + c.name + ".sip";
        SCOPED_TRACE(file);
        str text = sip_test::read_fixture(file);
        ASSERT_GT(text.length(), 0) << "missing fixture";
        receive(text);
        if (c.what == expect::silence) {
            EXPECT_TRUE(sent.empty()) << sent[0];
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        int status = status_of(sent[0]);
        if (c.what == expect::read) {
            EXPECT_GE(status, 100) << status_line(sent[0]);
            EXPECT_FALSE(is_form_refusal(status)) << status_line(sent[0]);
            continue;
        }
        EXPECT_TRUE(status == c.status || (c.or_status && status == c.or_status)) << status_line(sent[0]);
        if (c.header_name) {
            std::string value = header(sent[0], c.header_name);
            EXPECT_FALSE(value.empty()) << c.header_name << " missing in\n" << sent[0];
            if (c.header_value) { EXPECT_EQ(value, c.header_value); }
        }
    }
}

std::string request(const std::string& method, const std::string& version, const std::string& extra) {
    return method + " sip:100@localhost " + version +
           "\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-answers\n"
           "From: <sip:probe@localhost>;tag=from1\n"
           "To: <sip:100@localhost>\n"
           "Call-ID: answers-1\n"
           "CSeq: 1 " + method + "\n"
           "Max-Forwards: 70\n" + extra;
}

// The framing and version answers, over the datagram rules.
TEST_F(torture_answers_test, framing_and_version_answers) {
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070>\n";
    const struct {
        const char* what;
        std::string text;
        int status;
    } cases[] = {
        {"negative Content-Length", request("INVITE", "SIP/2.0", contact + "Content-Length: -1\n\n"), 400},
        {"Content-Length not a number", request("OPTIONS", "SIP/2.0", "Content-Length: 12a\n\n"), 400},
        {"two Content-Length values", request("OPTIONS", "SIP/2.0", "Content-Length: 0\nl: 4\n\nabcd"), 400},
        {"body shorter than announced", request("OPTIONS", "SIP/2.0", "Content-Length: 10\n\nabc"), 400},
        {"SIP/7.0", request("OPTIONS", "SIP/7.0", "Content-Length: 0\n\n"), 505},
        {"sip/2.0 in lower case", request("OPTIONS", "sip/2.0", "Content-Length: 0\n\n"), 200},
        {"no version", request("OPTIONS", "", "Content-Length: 0\n\n"), 400},
        {"two From", request("OPTIONS", "SIP/2.0", "From: <sip:other@localhost>;tag=2\nContent-Length: 0\n\n"), 400},
        {"CSeq method of another request", request("OPTIONS", "SIP/2.0", "CSeq: 2 INVITE\nContent-Length: 0\n\n"),
         400},
        {"plain OPTIONS", request("OPTIONS", "SIP/2.0", "Content-Length: 0\n\n"), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receive(sip_test::crlf(c.text));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(status_of(sent[0]), c.status) << status_line(sent[0]);
    }
    // An ACK with broken framing is dropped without an answer.
    receive(sip_test::crlf(request("ACK", "SIP/2.0", "Content-Length: -5\n\n")));
    EXPECT_TRUE(sent.empty());
}

}  // namespace

}  // namespace torture_answers_test
