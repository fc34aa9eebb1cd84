#include "core/str.h"
#include "sip/mime_parts.h"
#include "sip/sdp.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using sip_test::crlf;
using sip_test::s;

TEST(sdp, parse_and_print) {
    sdp d = sdp::from_text(crlf("v=0\no=- 1 2 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                "m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\na=sendonly\n"));
    EXPECT_EQ(s(d.origin_user), "-");
    EXPECT_EQ(s(d.session_id), "1");
    EXPECT_EQ(s(d.session_version), "2");
    EXPECT_EQ(s(d.origin_address), "10.0.0.1");
    EXPECT_EQ(s(d.connection_address), "10.0.0.1");
    EXPECT_EQ(s(d.timing), "0 0");
    ASSERT_EQ(d.media.size(), 1u);
    EXPECT_EQ(s(d.media[0].port), "4000");
    EXPECT_EQ(d.media[0].formats.size(), 3u);
    EXPECT_EQ(d.media[0].attributes.size(), 1u);
    EXPECT_EQ(s(d.media[0].direction), "a=sendonly");
    EXPECT_EQ(s(d.to_text()), s(crlf("v=0\no=- 1 2 IN {x-pre-ipv} 10.0.0.1\ns=-\nc=IN {x-pre-ipv} 10.0.0.1\nt=0 0\n"
                                     "m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\na=sendonly\n")));
    EXPECT_TRUE(sdp::from_text(d.to_text()) == d);
}

TEST(sdp, sections_and_edges) {
    sdp d = sdp::from_text(crlf("v=0\no=u 9 9 IN IP4 h\ns=talk\na=group:BUNDLE 0\na=inactive\nt=0 0\n"
                                "m=audio 0 RTP/AVP\nc=IN IP4 10.9.9.9\nb=AS:64\nstray\n"
                                "m=video 5000 {x-pre-avp} 31\na=crypto:1 x\na=ice-pwd:p\na=recvonly\n"));
    EXPECT_EQ(s(d.connection_address), "10.9.9.9");
    EXPECT_EQ(s(d.bandwidth), "AS:64");
    ASSERT_EQ(d.attributes.size(), 1u);
    ASSERT_EQ(d.media.size(), 2u);
    EXPECT_TRUE(d.media[0].formats.empty());
    EXPECT_EQ(s(d.media[0].direction), "a=inactive");
    EXPECT_EQ(d.media[0].attributes.size(), 2u);
    EXPECT_EQ(s(d.media[1].direction), "a=recvonly");
    std::string text = s(d.to_text());
    EXPECT_NE(text.find("m=audio 0 RTP/AVP 0\r\nc=IN IP4 10.9.9.9\r\nb=AS:64\r\na=inactive\r\n"), std::string::npos);
    EXPECT_NE(text.find("m=video 5000 UDP/TLS/RTP/SAVPF 31\r\n"), std::string::npos);
    EXPECT_NE(text.find("s=talk\r\n"), std::string::npos);
    EXPECT_NE(text.find("b=AS:64\r\nt=0 0\r\na=group:BUNDLE 0\r\n"), std::string::npos);

    sdp empty = sdp::from_text(str());
    EXPECT_TRUE(empty.media.empty());
    EXPECT_TRUE(empty.origin_user.empty());
    sdp fresh;
    EXPECT_EQ(s(fresh.origin_user), "-");
    EXPECT_EQ(s(fresh.timing), "0 0");
    EXPECT_FALSE(fresh.session_id.empty());
}

TEST(mime_parts, splitting) {
    struct {
        const char* body;
        const char* parts;   // joined by "|"
    } cases[] = {
        {"--b\r\none\r\n--b\r\ntwo\r\n--b--\r\nafter", "one\r\n|two\r\n"},
        {"pre\r\n--b\r\none\r\n--b--", "pre\r\n|one\r\n"},
        {"no delimiter", ""},
        {"--b\r\none\r\n--b\r\nlost", "one\r\n"},
        {"--b  x\r\n--b--", "  x\r\n"},
        {"", ""},
        {"--b", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const str& p : mime_split_parts(str(c.body), str("b"))) joined += (joined.empty() ? "" : "|") + s(p);
        EXPECT_EQ(joined, c.parts) << c.body;
    }
    str a = mime_new_boundary(), b = mime_new_boundary();
    EXPECT_EQ(a.length(), 28);
    EXPECT_TRUE(a.starts_with("b-"));
    EXPECT_FALSE(a.equals(b));
}

}  // namespace
