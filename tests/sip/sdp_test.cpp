#include "core/str.h"
#include "net/ip_port.h"
#include "util/mime_parts.h"
#include "sip/sdp.h"
#include "sip_test_util.h"
#include <gtest/gtest.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace sdp_test {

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

std::string fixture_text(const std::string& name) {
    std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/sdp/" + name, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

str to_str(const std::string& t) { return str(t.data(), int(t.size())); }

// Offers of real clients survive a print and a parse unchanged.
TEST(sdp, offers_of_real_clients_round_trip) {
    struct {
        const char* file;
        size_t media;
        const char* audio_port;
        int audio_types;
    } cases[] = {
        {"baresip_offer.sdp", 2, "10434", 4},
        {"linphone_offer.sdp", 1, "7078", 9},
        {"sipp_offer.sdp", 1, "6000", 1},
        {"webrtc_offer.sdp", 1, "9", 8},
    };
    for (const auto& c : cases) {
        std::string text = fixture_text(c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        sdp d = sdp::from_text(to_str(text));
        EXPECT_EQ(d.media.size(), c.media) << c.file;
        EXPECT_EQ(s(d.media_port("audio")), c.audio_port) << c.file;
        EXPECT_EQ(int(d.payload_types("audio").size()), c.audio_types) << c.file;
        sdp again = sdp::from_text(d.to_text());
        EXPECT_TRUE(again == d) << c.file << "\n" << s(d.to_text());
        EXPECT_EQ(s(again.to_text()), s(d.to_text())) << c.file;
    }
}

TEST(sdp, media_and_attribute_lookups) {
    sdp d = sdp::from_text(to_str(fixture_text("webrtc_offer.sdp")));
    const sdp_media& audio = d.find_media("audio");
    struct {
        const char* label;
        std::string got;
        std::string expected;
    } cases[] = {
        {"rtcp value, not rtcp-mux", s(audio.attribute("rtcp")), "9 IN IP4 0.0.0.0"},
        {"rtcp-mux flag", audio.has_attribute("rtcp-mux") ? "yes" : "no", "yes"},
        {"ice-pwd presence", audio.has_attribute("ice-pwd") ? "yes" : "no", "yes"},
        {"absent attribute", s(audio.attribute("crypto")), ""},
        {"rtpmap by type", s(audio.rtpmap(111)), "111 opus/48000/2"},
        {"rtpmap of type 1 is not that of 111", s(audio.rtpmap(1)), ""},
        {"ptime absent", s(audio.ptime()), ""},
        {"session attribute", s(d.attribute("group")), "BUNDLE 0"},
        {"session attribute needs its colon", d.has_attribute("extmap-allow-mixed") ? "yes" : "no", "no"},
        {"direction", s(d.audio_direction()), "sendrecv"},
        {"no video port", s(d.media_port("video")), ""},
        {"audio active", audio.is_active() ? "yes" : "no", "yes"},
        {"missing media inactive", d.find_media("video").is_active() ? "yes" : "no", "no"},
        {"has audio", d.has_media("audio") ? "yes" : "no", "yes"},
        {"media types compare exactly", d.has_media("Audio") ? "yes" : "no", "no"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
    std::vector<str> fb = audio.attributes_named("rtcp-fb");
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(s(fb[0]), "111 transport-cc");
    EXPECT_EQ(&d.find_media("video"), &sdp().find_media("image"));

    sdp b = sdp::from_text(to_str(fixture_text("baresip_offer.sdp")));
    EXPECT_EQ(s(b.find_media("audio").ptime()), "20");
    EXPECT_EQ(b.payload_types("video"), (std::set<int>{97}));
    b.set_audio_direction(str("sendonly"));
    EXPECT_EQ(s(b.audio_direction()), "sendonly");
    EXPECT_EQ(s(b.find_media("video").direction), "a=sendrecv");
    sdp_media& m = b.media[0];
    m.remove_rtpmap(0);
    EXPECT_EQ(s(m.rtpmap(0)), "");
    EXPECT_EQ(s(m.rtpmap(8)), "8 PCMA/8000");
    EXPECT_FALSE(b.is_empty());
    b.media[0].formats.clear();
    EXPECT_TRUE(b.is_empty());

    // The payload type is the value's first word, compared as text.
    sdp_media rtpmaps;
    rtpmaps.attributes = {str("a=rtpmap:80 x/8000"), str("a=rtpmapx:8 y/8000"), str("a=rtpmap:  8 PCMA/8000"),
                          str("a=rtpmap:"), str("a=rtpmap:008 z/8000"), str("a=rtpmap:101"), str("a=rtpmap:0 PCMU/8000")};
    const struct {
        int type;
        const char* expected;
    } rtpmap_cases[] = {{8, "  8 PCMA/8000"}, {80, "80 x/8000"}, {101, "101"}, {0, "0 PCMU/8000"}, {10, ""}, {-8, ""}};
    for (const auto& c : rtpmap_cases) EXPECT_EQ(s(rtpmaps.rtpmap(c.type)), c.expected) << c.type;

    b.type = str("offer");
    b.reset();
    EXPECT_TRUE(b.media.empty() && b.attributes.empty() && b.type.empty() && b.session_version.empty() &&
                b.origin_address.empty() && b.connection_address.empty() && b.bandwidth.empty());
    EXPECT_EQ(s(b.origin_user), "-");
    EXPECT_EQ(s(b.timing), "0 0");
    EXPECT_FALSE(b.session_id.empty());
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(s(b.audio_direction()), "sendrecv");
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

// The peer's port, address and connection line values, as media and fax read them.
TEST(sdp, peer_values) {
    struct port_row {
        const char* text;
        int number;
    };
    for (const port_row& r : std::initializer_list<port_row>{
             {"4000", 4000}, {"1", 1}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"-5", 0}, {"40a", 0}, {"", 0}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(sdp_port_number(str(r.text)), r.number);
    }
    struct connection_row {
        const char* rest;
        const char* address;   // as text; empty for none
    };
    for (const connection_row& r : std::initializer_list<connection_row>{
             {"IN IP4 192.0.2.7", "192.0.2.7"},
             {" in ip4 192.0.2.7\r\n", "192.0.2.7"},
             {"IN IP6 2001:DB8::1", "2001:db8::1"},
             {"IN IP4 host.example", ""},
             {"IN IP4", ""},
             {"IN X 192.0.2.7", ""},
             {"ATM IP4 192.0.2.7", ""}}) {
        SCOPED_TRACE(r.rest);
        str expected = *r.address ? ip_adr_from_text(str(r.address)) : str();
        EXPECT_EQ(sdp_connection_address(str(r.rest)), expected);
    }
    EXPECT_EQ(sdp_address_bytes(str("192.0.2.7")).length(), 4);
    EXPECT_TRUE(sdp_address_bytes(str("pbx.example")).empty());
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

}  // namespace sdp_test
