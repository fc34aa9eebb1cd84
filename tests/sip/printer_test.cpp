#include "core/str.h"
#include "sip/message.h"
#include "sip/printer.h"
#include "util/mime_parts.h"
#include "config/settings.h"
#include "util/random.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace printer_test {

namespace {

using sip_test::crlf;
using sip_test::print;
using sip_test::s;

struct printer_fixture : ::testing::Test {
    void SetUp() override { settings_store_value(setting_short_header, str("false")); }
    void TearDown() override { settings_store_value(setting_short_header, str()); }
};

sip_message sample_request() {
    return sip_message::from_text(crlf("INVITE sip:201@pbx SIP/2.0\n"
                                       "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\n"
                                       "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\n"
                                       "Route: <sip:r1;lr>\n"
                                       "Record-Route: <sip:rr1;lr>\n"
                                       "Path: <sip:p1;lr>\n"
                                       "From: \"Alice\" <sip:200@pbx>;tag=a1\n"
                                       "To: <sip:201@pbx>\n"
                                       "Call-ID: c-1\n"
                                       "CSeq: 5 INVITE\n"
                                       "Max-Forwards: 69\n"
                                       "Contact: <sip:200@10.0.0.1>\n"
                                       "History-Info: <sip:201@pbx>;index=1\n"
                                       "k: timer\n"
                                       "X-Custom: a b\n"
                                       "Expires: 120\n\n"));
}

TEST_F(printer_fixture, header_order_and_long_names) {
    sip_message m = sample_request();
    EXPECT_EQ(s(print(m)), s(crlf("INVITE sip:201@pbx SIP/2.0\n"
                                  "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\n"
                                  "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\n"
                                  "Route: <sip:r1;lr>\n"
                                  "Record-Route: <sip:rr1;lr>\n"
                                  "Path: <sip:p1;lr>\n"
                                  "From: \"Alice\" <sip:200@pbx>;tag=a1\n"
                                  "To: <sip:201@pbx>\n"
                                  "Call-ID: c-1\n"
                                  "CSeq: 5 INVITE\n"
                                  "Max-Forwards: 69\n"
                                  "Contact: <sip:200@10.0.0.1>\n"
                                  "History-Info: <sip:201@pbx>;index=1\n"
                                  "k: timer\n"
                                  "X-Custom: a b\n"
                                  "Expires: 120\n"
                                  "Content-Length: 0\n\n")));
}

TEST_F(printer_fixture, compact_names) {
    settings_store_value(setting_short_header, str("TRUE"));
    sip_message m = sample_request();
    m.body_parts.push_back(sip_body_part(str("hello"), str("text/plain")));
    EXPECT_EQ(s(print(m)), s(crlf("INVITE sip:201@pbx SIP/2.0\n"
                                  "v: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\n"
                                  "v: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\n"
                                  "Route: <sip:r1;lr>\n"
                                  "Record-Route: <sip:rr1;lr>\n"
                                  "Path: <sip:p1;lr>\n"
                                  "f: \"Alice\" <sip:200@pbx>;tag=a1\n"
                                  "t: <sip:201@pbx>\n"
                                  "i: c-1\n"
                                  "CSeq: 5 INVITE\n"
                                  "Max-Forwards: 69\n"
                                  "m: <sip:200@10.0.0.1>\n"
                                  "History-Info: <sip:201@pbx>;index=1\n"
                                  "k: timer\n"
                                  "X-Custom: a b\n"
                                  "Expires: 120\n"
                                  "c: text/plain\n"
                                  "l: 5\n\nhello")));
}

TEST_F(printer_fixture, line_kinds) {
    sip_message m = sample_request();
    sip_packet_lines lines;
    m.to_lines(lines);
    ASSERT_GE(lines.items.size(), 4u);
    EXPECT_EQ(lines.items[0].kind, line_start);
    EXPECT_EQ(lines.items[1].kind, line_header_expand);   // Via
    const sip_packet_line& last = lines.items.back();
    EXPECT_EQ(last.kind, line_cseq_method);
    EXPECT_EQ(s(last.text), "INVITE");
    EXPECT_EQ(lines.items[lines.items.size() - 2].kind, line_body);
    EXPECT_EQ(lines.items[lines.items.size() - 3].kind, line_content_length);
    EXPECT_EQ(s(lines.items[lines.items.size() - 3].text), "Content-Length");
    int call_id_kind = 0, cseq_kind = 0;
    for (const sip_packet_line& l : lines.items) {
        if (l.text.starts_with("Call-ID:")) call_id_kind = l.kind;
        if (l.text.starts_with("CSeq:")) cseq_kind = l.kind;
    }
    EXPECT_EQ(call_id_kind, line_header);
    EXPECT_EQ(cseq_kind, line_header);

    sip_packet_lines raw;
    sip_packet_lines_from_text(str("\r\n\r\n"), raw);
    ASSERT_EQ(raw.items.size(), 1u);
    EXPECT_EQ(raw.items[0].kind, line_header);
    EXPECT_EQ(s(sip_test::assemble(raw)), "\r\n\r\n\r\n");
}

TEST_F(printer_fixture, responses_have_no_max_forwards) {
    sip_message q = sample_request();
    sip_message r = sip_message::make_response(200, str("OK"), q);
    r.max_forwards = 70;
    std::string text = s(print(r));
    EXPECT_EQ(text.find("Max-Forwards"), std::string::npos);
    EXPECT_EQ(text.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(text.find("Record-Route: <sip:rr1;lr>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Route: <sip:r1"), std::string::npos);
}

TEST_F(printer_fixture, single_parts) {
    sip_message m = sip_message::make_request(sip_method_options, name_addr(), name_addr(), str("x"), str());
    m.body_parts.push_back(sip_body_part());
    std::string text = s(print(m));
    EXPECT_EQ(text.find("Content-Type"), std::string::npos);
    EXPECT_NE(text.find("Content-Length: 0\r\n\r\n"), std::string::npos);

    m.body_parts[0] = sip_body_part(str("raw"), str());
    text = s(print(m));
    EXPECT_EQ(text.find("Content-Type"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 24), "Content-Length: 3\r\n\r\nraw");

    sdp d = sdp::from_text(crlf("v=0\no=- 1 2 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\nm=audio 4000 RTP/AVP 0\n"));
    m.body_parts[0] = sip_body_part::from_sdp(d);
    std::string first = s(print(m));
    EXPECT_NE(first.find("Content-Type: application/sdp\r\n"), std::string::npos);
    EXPECT_NE(first.find("\r\n\r\nv=0\r\no=- 1 2 IN {x-pre-ipv} 10.0.0.1\r\n"), std::string::npos);
    EXPECT_TRUE(m.body_parts[0].sdps.empty());
    ASSERT_EQ(m.body_parts[0].contents.size(), 1u);
    EXPECT_EQ(s(print(m)), first);
}

TEST_F(printer_fixture, multipart_bodies) {
    sip_message m = sip_message::make_request(sip_method_invite, name_addr(), name_addr(), str("x"), str());
    m.body_parts.push_back(sip_body_part::from_sdp(sdp::from_text(crlf("v=0\nc=IN IP4 10.0.0.1\nt=0 0\n"))));
    sip_body_part xml(str("<x/>"), str("application/resource-lists+xml"));
    xml.content_disposition = str("recipient-list");
    xml.content_id = str("<list@pbx>");
    m.body_parts.push_back(xml);
    std::string text = s(print(m));
    ASSERT_EQ(m.rare().boundary.length(), 28);
    std::string b = s(m.rare().boundary);
    EXPECT_EQ(b.rfind("b-", 0), 0u);
    EXPECT_NE(text.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=" + b + "\r\n"), std::string::npos);
    std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "--" + b + "\r\nContent-Type: application/sdp\r\n\r\n" + s(m.body_parts[0].contents[0]) + "\r\n" +
                        "--" + b + "\r\nContent-Disposition: recipient-list\r\nContent-ID: <list@pbx>\r\n" +
                        "Content-Type: application/resource-lists+xml\r\n\r\n<x/>\r\n--" + b + "--\r\n");
    EXPECT_EQ(s(print(m)), text);   // the boundary is kept

    // What was printed reads back as the same parts.
    sip_message back = sip_message::from_text(str(text.data(), int(text.size())));
    ASSERT_EQ(back.body_parts.size(), 2u);
    EXPECT_EQ(back.body_parts[0].sdps.size(), 1u);
    EXPECT_EQ(s(back.body_parts[1].contents[0]), "<x/>");
    EXPECT_EQ(s(back.body_parts[1].content_type), "application/resource-lists+xml");

    // A MIME-Version among the other headers is not printed twice.
    m.add_header(str("MIME-Version"), str("1.0"));
    text = s(print(m));
    EXPECT_EQ(text.find("MIME-Version"), text.rfind("MIME-Version"));
}

int draw_count = 0;
int counting_draw() { return draw_count++; }

TEST_F(printer_fixture, boundary_avoids_the_content) {
    random_set_test_source(counting_draw);
    draw_count = 0;
    str first = mime_new_boundary();
    draw_count = 0;   // the printer's first candidate will be the same text
    sip_message m = sip_message::make_request(sip_method_message, name_addr(), name_addr(), str("x"), str());
    m.body_parts.push_back(sip_body_part(str("a"), str("text/plain")));
    m.body_parts.push_back(sip_body_part(str("see ") + first + str(" here"), str("text/plain")));
    print(m);
    random_set_test_source(nullptr);
    EXPECT_FALSE(m.rare().boundary.equals(first));
    EXPECT_EQ(m.rare().boundary.length(), 28);
    EXPECT_EQ(m.body_parts[1].contents[0].find(m.rare().boundary), -1);
}

// A REGISTER through an edge proxy prints as it came, and its answer carries
// the Path back.
TEST_F(printer_fixture, a_register_with_path_and_expires_prints_as_it_came) {
    std::string head = "REGISTER sip:pbx SIP/2.0\n"
                       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKr1\n"
                       "Path: <sip:edge1.example;lr>\n"
                       "Path: <sip:edge2.example;lr;ob>\n"
                       "From: <sip:200@pbx>;tag=r1\n"
                       "To: <sip:200@pbx>\n"
                       "Call-ID: reg-1\n"
                       "CSeq: 4 REGISTER\n"
                       "Max-Forwards: 69\n"
                       "Contact: <sip:200@10.0.0.1:5060>;+sip.instance=\"<urn:uuid:1>\"\n"
                       "Supported: path\n"
                       "User-Agent: phone 1.0\n"
                       "Expires: 600\n";
    sip_message m = sip_message::from_text(crlf(head + "Content-Length: 0\n\n"), sip_transport_udp);
    EXPECT_EQ(s(print(m)), s(crlf(head + "Content-Length: 0\n\n")));
    EXPECT_EQ(s(print(m)), s(crlf(head + "Content-Length: 0\n\n")));   // and again
    sip_message ok = sip_message::make_response(200, str("OK"), m);
    EXPECT_EQ(s(print(ok)), s(crlf("SIP/2.0 200 OK\n"
                                   "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKr1\n"
                                   "Path: <sip:edge1.example;lr>\n"
                                   "Path: <sip:edge2.example;lr;ob>\n"
                                   "From: <sip:200@pbx>;tag=r1\n"
                                   "To: <sip:200@pbx>\n"
                                   "Call-ID: reg-1\n"
                                   "CSeq: 4 REGISTER\n"
                                   "Content-Length: 0\n\n")));
}

// History-Info and a multipart body come out byte for byte as they came in,
// when the drawn boundary is the one the sender used.
TEST_F(printer_fixture, history_info_and_a_multipart_body_print_as_they_came) {
    random_set_test_source(counting_draw);
    draw_count = 0;
    std::string boundary = s(mime_new_boundary());
    draw_count = 0;
    std::string head = "MESSAGE sip:201@pbx SIP/2.0\n"
                       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKm1\n"
                       "From: <sip:200@pbx>;tag=m1\n"
                       "To: <sip:201@pbx>\n"
                       "Call-ID: mp-1\n"
                       "CSeq: 3 MESSAGE\n"
                       "Max-Forwards: 70\n"
                       "Contact: <sip:200@10.0.0.1:5060>\n"
                       "History-Info: <sip:201@pbx>;index=1\n"
                       "History-Info: <sip:202@pbx;cause=302>;index=1.1\n"
                       "MIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=" + boundary + "\n";
    std::string body = "--" + boundary + "\n"
                       "Content-Type: text/plain\n\n"
                       "hello\n"
                       "--" + boundary + "\n"
                       "Content-Type: application/pidf+xml\n\n"
                       "<x/>\n"
                       "--" + boundary + "--\n";
    std::string wire_body = s(crlf(body));
    sip_message m = sip_message::from_text(crlf(head + "\n" + body), sip_transport_udp);
    std::string printed = s(print(m));
    random_set_test_source(nullptr);
    ASSERT_EQ(m.body_parts.size(), 2u);
    EXPECT_EQ(printed, s(crlf(head + "Content-Length: " + std::to_string(wire_body.size()) + "\n\n")) + wire_body);
}

}  // namespace

}  // namespace printer_test
