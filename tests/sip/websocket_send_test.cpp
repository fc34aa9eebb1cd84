// SIP towards a browser phone: a connection that became a WebSocket gets a
// response in its signalling parts (status, CSeq, Call-ID, From, To, body) and
// a request as its text; a refusal of the signalling is no send, and only
// what left counts as a sent packet.
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "sip/stream_connections.h"
#include "sip/transmit.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace websocket_send_test {

namespace {

using sip_test::s;

// One call of take_response. The fields are filled by position there, so their order must match
// the list in that function.
struct response_parts {
    int id = 0, status = 0;
    std::string cseq_method, cseq_number, call_id, from, to, body;
};
// What the hook functions below were given. The hooks are plain functions without an object, so
// their records live at namespace level, and SetUp empties them for each test.
std::vector<response_parts> responses;
std::vector<std::string> requests;
std::vector<std::string> plain_writes;
// The answer the signalling hooks give. Set to false, it plays a refusal; the hooks still record
// the call, so a refused message also adds to the lists.
bool signalling_takes = true;
std::vector<std::string> sip_frames;
// Only connection 7 chose the "sip" subprotocol; 5 is a WebSocket without it.
bool speaks_sip(int id) { return id == 7; }
bool sip_frame(int, const str& text) {
    sip_frames.push_back(s(text));
    return signalling_takes;
}

// All connections get the same address pair, so a test picks one by its id in the key and not by
// address.
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 443); }
ip_port remote_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 50123); }
// Takes the writes of the plain connection. Empty data is not recorded, so the size of
// plain_writes counts only writes that carry text.
void plain_send(int, const ip_port&, const str& data) {
    if (!data.empty()) plain_writes.push_back(s(data));
}
bool take_request(int, const str& text, const ip_port&, int) {
    requests.push_back(s(text));
    return signalling_takes;
}
bool take_response(int id, int status, const str& cseq_method, const str& cseq_number, const str& call_id,
                   const str& from, const str& to, const str& body, const ip_port&, int) {
    responses.push_back({id, status, s(cseq_method), s(cseq_number), s(call_id), s(from), s(to), s(body)});
    return signalling_takes;
}

// Opens three connections and puts the recording functions in place of the real signalling and
// stream output. A test then sends by key and looks at which list the message ended up in.
class websocket_send_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        responses.clear();
        requests.clear();
        plain_writes.clear();
        signalling_takes = true;
        // 5 and 7 are WebSocket connections, 6 a plain one.
        for (int id : {5, 6, 7})
            stream_test::open(id, local_address(id), remote_address(id),
                              id == 6 ? connection_kind::sip : connection_kind::websocket);
        websocket_speaks_sip.provide(speaks_sip);
        websocket_sip_frame.provide(sip_frame);
        sip_frames.clear();
        tunnel_server_send.provide(plain_send);
        webrtc_send_request.provide(take_request);
        webrtc_send_response.provide(take_response);
    }
    void TearDown() override {
        // The connections go first, while the hooks are still in place. The hooks are shared by
        // the whole process, so each is then taken back; a later test would otherwise send into
        // these lists.
        stream_test::clear();
        websocket_speaks_sip.provide(nullptr);
        websocket_sip_frame.provide(nullptr);
        tunnel_server_send.provide(nullptr);
        webrtc_send_request.provide(nullptr);
        webrtc_send_response.provide(nullptr);
        loaded_dir_test::TearDown();
    }
};

// The request the answers are made from. Its Call-ID, CSeq and From come back in the expected
// parts, so a change here has to be carried over to the tests. It has no To tag, which the
// answering side adds.
sip_message invite() {
    return sip_message::from_text(sip_test::crlf("INVITE sip:100@pbx.test SIP/2.0\n"
                                                 "Via: SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK-w1\n"
                                                 "From: \"Ann\" <sip:ann@pbx.test>;tag=a1\n"
                                                 "To: <sip:100@pbx.test>\n"
                                                 "Call-ID: web-call-1\n"
                                                 "CSeq: 41 INVITE\n"
                                                 "Contact: <sip:ann@df7jal23ls0d.invalid;transport=ws>\n"
                                                 "Content-Length: 0\n\n"));
}

TEST_F(websocket_send_test, response_goes_in_its_parts) {
    sip_message answer = sip_message::make_response(200, str("Ok"), invite());
    // The tag is missing in the INVITE and must show up in the To part the signalling receives.
    answer.to.set_tag(str("b2"));
    answer.body_parts.push_back(sip_body_part(str("v=0\r\n"), str("application/sdp")));
    sip_packet_lines lines;
    answer.to_lines(lines);
    // The key "tls:5" alone leads to connection 5; the address passed is empty. ASSERT stops the
    // test here, as the checks below read responses[0].
    ASSERT_TRUE(sip_send_by_key(0, -1, str("tls:5"), ip_port(), lines, str("tls")));
    ASSERT_EQ(responses.size(), 1u);
    const response_parts& r = responses[0];
    EXPECT_EQ(r.id, 5);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cseq_method, "INVITE");
    // The CSeq "41 INVITE" arrives split into number and method, both as text.
    EXPECT_EQ(r.cseq_number, "41");
    EXPECT_EQ(r.call_id, "web-call-1");
    EXPECT_EQ(r.from, "\"Ann\" <sip:ann@pbx.test>;tag=a1");
    EXPECT_EQ(r.to, "<sip:100@pbx.test>;tag=b2");
    EXPECT_EQ(r.body, "v=0\r\n");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(plain_writes.empty());
}

TEST_F(websocket_send_test, request_goes_as_its_text_and_a_refusal_is_no_send) {
    // The answering side of the INVITE hangs up, so From and To are swapped: tag b2 is now in From
    // and a1 in To.
    sip_message bye = sip_message::make_request(str("BYE"), name_addr::from_text(str("<sip:100@pbx.test>;tag=b2")),
                                                name_addr::from_text(str("<sip:ann@pbx.test>;tag=a1")),
                                                str("web-call-1"), str("BYE"));
    // The contact address of the INVITE; it must appear in the first line of the text sent.
    bye.request_uri = sip_uri::from_text(str("sip:ann@df7jal23ls0d.invalid;transport=ws"));
    sip_packet_lines lines;
    // The same lines are sent three times below, so a send must leave them as they are.
    bye.to_lines(lines);
    // The counter runs on through the whole process, so only its difference from this value can be
    // checked.
    uint64_t sent_before = sip_packets_sent();
    ASSERT_TRUE(sip_send_by_key(0, -1, str("tls:5"), ip_port(), lines, str("tls")));
    EXPECT_EQ(sip_packets_sent(), sent_before + 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("BYE sip:ann@df7jal23ls0d.invalid;transport=ws SIP/2.0\r\n", 0), 0u) << requests[0];
    EXPECT_TRUE(responses.empty());
    // From here on the signalling refuses: the send has to report false and the counter has to
    // stay.
    signalling_takes = false;
    EXPECT_FALSE(sip_send_by_key(0, -1, str("tls:5"), ip_port(), lines, str("tls")));
    EXPECT_EQ(sip_packets_sent(), sent_before + 1);
    // A connection that is no WebSocket gets the plain text.
    EXPECT_TRUE(sip_send_by_key(0, -1, str("tls:6"), ip_port(), lines, str("tls")));
    // The signalling still refuses at this point, yet the send succeeds and counts, so a plain
    // connection does not depend on its answer.
    EXPECT_EQ(sip_packets_sent(), sent_before + 2);
    ASSERT_EQ(plain_writes.size(), 1u);
    EXPECT_EQ(plain_writes[0].rfind("BYE ", 0), 0u);
}

// A client that chose the subprotocol "sip" gets every message, response or
// request, as its whole assembled text (RFC 7118), and nothing in the JSON form.
TEST_F(websocket_send_test, sip_subprotocol_gets_the_whole_text) {
    sip_message answer = sip_message::make_response(200, str("Ok"), invite());
    answer.to.set_tag(str("b2"));
    answer.body_parts.push_back(sip_body_part(str("v=0\r\n"), str("application/sdp")));
    sip_packet_lines lines;
    answer.to_lines(lines);
    uint64_t sent_before = sip_packets_sent();
    ASSERT_TRUE(sip_send_by_key(0, -1, str("tls:7"), ip_port(), lines, str("tls")));
    // The same kind of answer that reaches connection 5 in parts arrives here as one frame,
    // because speaks_sip says yes for 7.
    ASSERT_EQ(sip_frames.size(), 1u);
    EXPECT_EQ(sip_frames[0].rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << sip_frames[0];
    EXPECT_NE(sip_frames[0].find("\r\nCall-ID: web-call-1\r\n"), std::string::npos) << sip_frames[0];
    // The last 9 bytes are the end of the header block, 4 bytes with the blank line, and the 5
    // bytes of the body "v=0" with its line end.
    EXPECT_EQ(sip_frames[0].substr(sip_frames[0].size() - 9), "\r\n\r\nv=0\r\n");
    EXPECT_EQ(sip_packets_sent(), sent_before + 1);
    EXPECT_TRUE(responses.empty());
    EXPECT_TRUE(requests.empty());
    // A refused frame is treated like a refused request: the send reports false and nothing is
    // counted.
    signalling_takes = false;
    EXPECT_FALSE(sip_send_by_key(0, -1, str("tls:7"), ip_port(), lines, str("tls")));
    EXPECT_EQ(sip_packets_sent(), sent_before + 1);
}

}  // namespace

}  // namespace websocket_send_test
