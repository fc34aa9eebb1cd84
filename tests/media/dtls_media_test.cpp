// DTLS-SRTP of a browser leg: the keying material of RFC 5764 split by role
// and installed for audio and video through the same key command as SDES
// keys, profiles without authentication refused, packets of the session sent
// from the media port, and the source of DTLS datagrams remembered.
#include "media/dtls_media.h"
#include "media/call_port_media.h"
#include "media/call_port_sdp.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media_test_util.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/sdp.h"
#include "util/encoding.h"
#include <gtest/gtest.h>

namespace dtls_media_test {

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

class dtls_media_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_dir_test::SetUp();
        ASSERT_TRUE(create_thread_pipes());
        (void)media_test::posted_commands();
    }
    void TearDown() override {
        close_thread_pipes();
        media_dir_test::TearDown();
    }
    std::vector<media_fields> posted(media_command type) {
        std::vector<media_fields> out;
        for (auto& [tag, f] : media_test::posted_commands())
            if (tag == int(type)) out.push_back(f);
        return out;
    }
};

// The fingerprint the browser's SDP announces and its certificate has.
const char* const browser_fingerprint =
    "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:3C:A4:6A:CD:8A:57:74:D8:6B:2A:26:1F";

// The port's remote SDP announces the fingerprint in its audio section, or
// (session) in front of every section.
void announce(call_port& p, const char* fingerprint, bool session = false) {
    std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    if (session) text += std::string("a=fingerprint:sha-256 ") + fingerprint + "\r\n";
    text += "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n";
    if (!session) text += std::string("a=fingerprint:sha-256 ") + fingerprint + "\r\n";
    p.offer.remote_sdp = sdp::from_text(str(text.c_str()));
}

// Client key, server key, client salt, server salt: bytes 1..60.
str keying_material() {
    str m;
    for (int i = 1; i <= 60; i++) m += char(i);
    return m;
}

TEST_F(dtls_media_test, keys_split_by_role_reach_both_media_once) {
    str material = keying_material();
    str client = material.substr(0, 16) + material.substr(32, 14);
    str server = material.substr(16, 16) + material.substr(46, 14);
    struct row {
        const char* role;
        const str& local;
        const str& remote;
    } rows[] = {{"client", client, server}, {"server", server, client}};
    for (const row& r : rows) {
        call_port& p = media_test::call_port_at(3, "web@pbx");
        announce(p, browser_fingerprint);
        call_leg_dtls(str("web@pbx"), str("keys"), material, str("\0\1", 2), str(), str(r.role), str(browser_fingerprint));
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.local_key, r.local) << r.role;
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.remote_key, r.remote) << r.role;
        EXPECT_EQ(p.offer.security.get().remote_video_crypto.local_key, r.local);
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.suite, "AES_CM_128_HMAC_SHA1_80");
        std::vector<std::pair<int, media_fields>> all = media_test::posted_commands();
        int audio = 0, video = 0;
        for (auto& [tag, f] : all) {
            if (tag != int(media_command::audio_srtp_keys) && tag != int(media_command::video_srtp_keys)) continue;
            (tag == int(media_command::audio_srtp_keys) ? audio : video)++;
            EXPECT_EQ(f.text(media_field::send_key), r.local);
            EXPECT_EQ(f.text(media_field::receive_key), r.remote);
            EXPECT_EQ(f.text(media_field::crypto_suite), str("\0\1", 2));
        }
        EXPECT_EQ(audio, 1) << r.role;
        EXPECT_EQ(video, 1) << r.role;
        EXPECT_TRUE(test_log::logged("Port 3: Set DTLS SRTP key for " + std::string(r.role)));
        // The same keys again change nothing.
        call_leg_dtls(str("web@pbx"), str("keys"), material, str("\0\1", 2), str(), str(r.role), str(browser_fingerprint));
        EXPECT_TRUE(posted(media_command::audio_srtp_keys).empty());
        call_ports_shutdown();
    }
}

TEST_F(dtls_media_test, profiles_without_authentication_install_no_keys) {
    struct row {
        str profile;
        const char* suite;   // empty: refused
    } rows[] = {{str("\0\2", 2), "AES_CM_128_HMAC_SHA1_32"},
                {str("\0\0", 2), ""},
                {str("\0\5", 2), ""},
                {str("\1\1", 2), ""}};
    for (const row& r : rows) {
        call_port& p = media_test::call_port_at(3, "web@pbx");
        announce(p, browser_fingerprint);
        call_leg_dtls(str("web@pbx"), str("keys"), keying_material(), r.profile, str(), str("server"),
                      str(browser_fingerprint));
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.suite, r.suite);
        EXPECT_EQ(posted(media_command::audio_srtp_keys).size(), *r.suite ? 1u : 0u) << r.suite;
        call_ports_shutdown();
    }
    // Material of the wrong size, and a Call-ID without a port, do nothing.
    call_port& p = media_test::call_port_at(3, "web@pbx");
    announce(p, browser_fingerprint);
    call_leg_dtls(str("web@pbx"), str("keys"), keying_material().left(59), str("\0\1", 2), str(), str("client"),
                  str(browser_fingerprint));
    call_leg_dtls(str("other@pbx"), str("keys"), keying_material(), str("\0\1", 2), str(), str("client"),
                  str(browser_fingerprint));
    EXPECT_TRUE(p.offer.security.get().remote_audio_crypto.remote_key.empty());
    EXPECT_TRUE(posted(media_command::audio_srtp_keys).empty());
}

// RFC 5763 section 5: keys only for the certificate the SDP announced (in its
// audio section or for the whole session, hex digits in either case); another
// certificate, or an SDP without a fingerprint, gets none.
TEST_F(dtls_media_test, keys_only_for_the_announced_certificate) {
    const std::string lower = [] {
        std::string v = browser_fingerprint;
        for (char& c : v) c = char(tolower(c));
        return v;
    }();
    const std::string other = std::string(browser_fingerprint).replace(0, 2, "4B");
    struct row {
        const char* name;
        const char* announced;   // nullptr: no fingerprint line
        bool session;
        std::string peer;
        bool keys;
    } rows[] = {
        {"audio section", browser_fingerprint, false, browser_fingerprint, true},
        {"session level", browser_fingerprint, true, browser_fingerprint, true},
        {"announced in lower case", lower.c_str(), false, browser_fingerprint, true},
        {"another certificate", browser_fingerprint, false, other, false},
        {"no peer certificate", browser_fingerprint, false, "", false},
        {"nothing announced", nullptr, false, browser_fingerprint, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_clear();
        call_port& p = media_test::call_port_at(3, "web@pbx");
        if (r.announced) announce(p, r.announced, r.session);
        call_leg_dtls(str("web@pbx"), str("keys"), keying_material(), str("\0\1", 2), str(), str("server"),
                      str(r.peer.c_str()));
        EXPECT_EQ(!p.offer.security.get().remote_audio_crypto.remote_key.empty(), r.keys);
        EXPECT_EQ(posted(media_command::audio_srtp_keys).size(), r.keys ? 1u : 0u);
        EXPECT_EQ(test_log::logged("Port 3: DTLS fingerprint mismatch"), !r.keys);
        call_ports_shutdown();
    }
}

TEST_F(dtls_media_test, datagrams_follow_the_source_and_leave_through_the_media_port) {
    call_port& p = media_test::call_port_at(4, "web@pbx");
    media_state_of(p).audio_rtp = ip_port(ip_adr_from_text(str("127.0.0.2")), 4000);
    // Before any DTLS datagram the session's packets go to the SDP address.
    call_leg_dtls(str("web@pbx"), str("send"), str("hello"), str(), str(), str(), str());
    std::vector<media_fields> sent = posted(media_command::send_datagram);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text(media_field::payload), "hello");
    EXPECT_EQ(sent[0].text(media_field::destination_port), "4000");
    ip_port source(ip_adr_from_text(str("127.0.0.3")), 5002);
    dtls_input(p, p.offer, str("\x16\xfe\xfd", 3), source);
    EXPECT_EQ(p.offer.security.get().dtls_address, source);
    // Without a fresh session the address stays once known.
    dtls_input(p, p.offer, str("\x16\xfe\xfd", 3), ip_port(ip_adr_from_text(str("127.0.0.3")), 6000));
    EXPECT_EQ(p.offer.security.get().dtls_address, source);
    call_leg_dtls(str("web@pbx"), str("send"), str("again"), str(), str(), str(), str());
    sent = posted(media_command::send_datagram);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text(media_field::destination_port), "5002");
}

// An SDP that asks for SRTP (DTLS-SRTP, or an SDES key the leg took) tells
// the media port so before the addresses it may send to, whether its media
// port is open yet or not; SDP that leaves the leg plain tells it nothing.
TEST_F(dtls_media_test, the_media_port_learns_at_sdp_time_that_the_leg_needs_srtp) {
    std::string key = text_of(base64_encode(str("0123456789abcdefghijklmnopqrst"), -1));
    std::string sdes = "m=audio 50000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n";
    struct row {
        const char* name;
        std::string media;
        bool secure;      // the SDP came over encrypted signalling
        bool required;
    } rows[] = {
        {"DTLS-SRTP", "m=audio 50000 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:sha-256 " + std::string(browser_fingerprint) +
                          "\r\n", false, true},
        {"SDES key over TLS", sdes, true, true},
        {"SDES key in clear signalling (not taken)", sdes, false, false},
        {"SDES without authentication (not taken)",
         "m=audio 50000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_0 inline:" + key + "\r\n", true, false},
        {"plain RTP", "m=audio 50000 RTP/AVP 0\r\n", true, false},
        // No answer carries a key for it: the leg stays plain.
        {"SDES key on RTP/AVP", "m=audio 50000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n",
         true, false},
    };
    for (bool open_first : {true, false}) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (open_first ? ", media port open" : ", media port made later"));
            call_port& p = media_test::call_port_at(3, "web@pbx");
            if (open_first) open_media_port(p);
            std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + r.media;
            take_remote_sdp(p, p.offer, sdp::from_text(str(text.c_str())), r.secure);
            if (!open_first) {
                EXPECT_TRUE(posted(media_command::port_settings).empty());
                open_media_port(p);
            }
            int srtp_at = -1, addresses_at = -1, at = 0;
            for (auto& [tag, f] : media_test::posted_commands()) {
                if (tag == int(media_command::port_settings) && !f.text(media_field::srtp_required).empty()) {
                    EXPECT_EQ(f.text(media_field::srtp_required), "true");
                    srtp_at = at;
                }
                if (tag == int(media_command::remote_addresses) && addresses_at < 0) addresses_at = at;
                at++;
            }
            EXPECT_EQ(srtp_at >= 0, r.required);
            EXPECT_GE(addresses_at, 0);
            if (r.required) {
                EXPECT_LT(srtp_at, addresses_at);
            }
            EXPECT_EQ(media_state_of(p).media_srtp_required, r.required);
            call_ports_shutdown();
        }
    }
}

// A browser's new offer on the dialog (hold, resume) leaves the keys its
// DTLS handshake gave where they are: the media port is neither cleared nor
// keyed again, and goes on needing SRTP. An offer that goes plain says so.
TEST_F(dtls_media_test, a_re_offer_keeps_the_dtls_keys) {
    call_port& p = media_test::call_port_at(3, "web@pbx");
    open_media_port(p);
    auto offer = [](const char* proto, const char* direction) {
        std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 50000 " + std::string(proto) + " 0\r\na=fingerprint:sha-256 " +
                           browser_fingerprint + "\r\na=" + direction + "\r\n";
        return sdp::from_text(str(text.c_str()));
    };
    take_remote_sdp(p, p.offer, offer("UDP/TLS/RTP/SAVPF", "sendrecv"), false);
    call_leg_dtls(str("web@pbx"), str("keys"), keying_material(), str("\0\1", 2), str(), str("server"),
                  str(browser_fingerprint));
    ASSERT_EQ(posted(media_command::audio_srtp_keys).size(), 1u);
    str local = p.offer.security.get().remote_audio_crypto.local_key, remote = p.offer.security.get().remote_audio_crypto.remote_key;
    for (const char* direction : {"sendonly", "sendrecv"}) {
        SCOPED_TRACE(direction);
        log_clear();
        take_remote_sdp(p, p.offer, offer("UDP/TLS/RTP/SAVPF", direction), false);
        int keys = 0, srtp = 0;
        for (auto& [tag, f] : media_test::posted_commands()) {
            keys += tag == int(media_command::audio_srtp_keys) || tag == int(media_command::video_srtp_keys);
            srtp += tag == int(media_command::port_settings) && !f.text(media_field::srtp_required).empty();
        }
        EXPECT_EQ(keys, 0);
        EXPECT_EQ(srtp, 0);
        EXPECT_FALSE(test_log::logged("Port 3: Clear SRTP for audio"));
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.local_key, local);
        EXPECT_EQ(p.offer.security.get().remote_audio_crypto.remote_key, remote);
    }
    take_remote_sdp(p, p.offer, offer("RTP/AVP", "sendrecv"), false);
    std::vector<media_fields> settings = posted(media_command::port_settings);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].text(media_field::srtp_required), "false");
    EXPECT_FALSE(media_state_of(p).media_srtp_required);
}

}  // namespace

}  // namespace dtls_media_test
