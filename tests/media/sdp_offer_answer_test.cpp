// The SDP a call port sends: its own offers and answers and relayed ones, as
// the texts the SIP printer receives (placeholders unexpanded).
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "media/call_port_control.h"
#include "media/call_port_media.h"
#include "media/call_port_sdp.h"
#include "media/codec_registry.h"
#include "media/dtls_media.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "media/sdp_offer_answer.h"
#include "media_test_util.h"
#include "sip/sdp.h"
#include "sip/stream_connections.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "tests/common/stream_connections.h"
#include <set>
#include <string>

namespace sdp_offer_answer_test {

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

class sdp_offer_answer_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        codec_registry_init();
        codec_preference_parse(str("0 8 opus 9 18"));
    }
    call_port& leg(int index, const char* call_id) {
        call_port& port = media_test::call_port_at(index, call_id);
        port.offer.codecs.preference = default_codec_preference();
        media_state_of(port).rtcp_rcvr_rtt = true;
        media_state_of(port).rtcp_voip_metrics = true;
        return port;
    }
    static str sdp_text(const char* lines) {
        std::string s(lines);
        std::string out;
        size_t at = 0;
        while (at < s.size()) {
            size_t end = s.find('\n', at);
            if (end == std::string::npos) end = s.size();
            out += s.substr(at, end - at) + "\r\n";
            at = end + 1;
        }
        return str(out.c_str());
    }
};

TEST_F(sdp_offer_answer_test, first_offer_of_a_phone_leg_and_the_next_version) {
    call_port& port = leg(1, "sdp-1");
    port.offer.local_sdp.session_id = str("4711");
    port.offer.local_sdp.session_version = str();
    make_local_sdp(port, port.offer);
    EXPECT_EQ(port.offer.offer_state, 3);
    EXPECT_EQ(port.offer.local_sdp.type, str("offer"));
    // The preference's codecs, then the other codecs the engine codes
    // (GSM, G.726-32), then the telephone events.
    EXPECT_EQ(text(port.offer.local_sdp.to_text()),
              "v=0\r\n"
              "o=- 4711 4711 IN {x-pre-ipv} {x-pre-adrs}\r\n"
              "s=-\r\n"
              "c=IN {x-pre-ipv} {x-pre-adrs}\r\n"
              "t=0 0\r\n"
              "m=audio {x-pre-lport} RTP/AVP 0 8 97 9 18 3 96 101 104\r\n"
              "a=rtpmap:0 PCMU/8000\r\n"
              "a=rtpmap:8 PCMA/8000\r\n"
              "a=rtpmap:97 opus/48000/2\r\n"
              "a=fmtp:97 maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;stereo=0;"
              "sprop-stereo=0;usedtx=0\r\n"
              "a=rtpmap:9 G722/8000\r\n"
              "a=rtpmap:18 G729/8000\r\n"
              "a=fmtp:18 annexb=no\r\n"
              "a=rtpmap:3 GSM/8000\r\n"
              "a=rtpmap:96 G726-32/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\n"
              "a=fmtp:101 0-15\r\n"
              "a=rtpmap:104 telephone-event/48000\r\n"
              "a=fmtp:104 0-15\r\n"
              "a=rtcp-mux\r\n"
              "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n"
              "a=sendrecv\r\n");
    // A later SDP: same id, version one up (with carry).
    port.offer.offer_state = 0;
    port.offer.local_sdp.session_version = str("99");
    make_local_sdp(port, port.offer);
    EXPECT_EQ(port.offer.local_sdp.session_id, str("4711"));
    EXPECT_EQ(port.offer.local_sdp.session_version, str("100"));
    // Nothing while an offer is out.
    make_local_sdp(port, port.offer);
    EXPECT_EQ(port.offer.local_sdp.session_version, str("100"));
}

TEST_F(sdp_offer_answer_test, answers) {
    struct answer_case {
        const char* offer_media;
        const char* formats;   // of the answer's audio description
        const char* direction;
    };
    const answer_case cases[] = {
        // PCMA and PCMU offered, PCMU preferred; the telephone events follow.
        {"m=audio 4000 RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\na=sendonly", "0 8 101", "a=recvonly"},
        // The preference orders the common codecs: G.729 before GSM, which
        // it does not name, G.722 before G.729.
        {"m=audio 4000 RTP/AVP 3 18", "18 3", "a=sendrecv"},
        {"m=audio 4000 RTP/AVP 18 9", "9 18", "a=sendrecv"},
        // A codec the preference leaves out is still answered, after the
        // preferred ones, with the caller's own number.
        {"m=audio 4000 RTP/AVP 3 4", "3", "a=sendrecv"},
        {"m=audio 4000 RTP/AVP 96\na=rtpmap:96 G726-32/8000", "96", "a=sendrecv"},
        {"m=audio 4000 RTP/AVP 98 0\na=rtpmap:98 G726-32/8000", "0 98", "a=sendrecv"},
        // The caller's numbers are kept: telephone events at 97 with G.726-32.
        {"m=audio 4000 RTP/AVP 96 97\na=rtpmap:96 G726-32/8000\na=rtpmap:97 telephone-event/8000", "96 97",
         "a=sendrecv"},
        // No common codec: the own list, each codec at its default type unless
        // the offer uses that number, which moves it to a free one.
        {"m=audio 4000 RTP/AVP 4", "0 8 97 9 18 3 96", "a=sendrecv"},
        {"m=audio 4000 RTP/AVP 4 97 96\na=rtpmap:97 telephone-event/8000\na=rtpmap:96 iLBC/8000",
         "0 8 98 9 18 3 99 97", "a=sendrecv"},
    };
    int index = 2;
    for (const answer_case& c : cases) {
        call_port& port = leg(index, ("sdp-a" + std::to_string(index)).c_str());
        index++;
        std::string offer = std::string("v=0\no=x 55 66 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n") +
                            c.offer_media;
        port.offer.remote_sdp = sdp::from_text(sdp_text(offer.c_str()));
        port.offer.offer_state = 1;
        make_local_sdp(port, port.offer);
        EXPECT_EQ(port.offer.offer_state, 4);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        const sdp_media& m = port.offer.local_sdp.media[0];
        std::string formats;
        for (const str& f : m.formats) formats += (formats.empty() ? "" : " ") + text(f);
        EXPECT_EQ(formats, c.formats) << c.offer_media;
        // One codec for each number: the formats and the rtpmap lines alike.
        std::set<std::string> seen;
        for (const str& f : m.formats) EXPECT_TRUE(seen.insert(text(f)).second) << c.offer_media;
        std::set<std::string> mapped;
        for (const str& a : m.attributes) {
            if (!a.starts_with("a=rtpmap:")) continue;
            EXPECT_TRUE(mapped.insert(text(a.substr(9).field(0, ' '))).second) << c.offer_media;
        }
        EXPECT_EQ(text(m.direction), c.direction);
        EXPECT_EQ(port.offer.local_sdp.session_id, str("55"));
        EXPECT_EQ(port.offer.local_sdp.session_version, str("66"));
    }
}

// An own re-offer after the remote numbered the session's codecs: its
// numbers stay its codecs', and a codec of ours whose default type it uses
// for another (Opus at 97, its telephone events) takes a free number.
TEST_F(sdp_offer_answer_test, an_own_offer_keeps_the_remote_s_numbers) {
    call_port& port = leg(70, "sdp-renumber");
    port.offer.remote_sdp = sdp::from_text(sdp_text("v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                              "m=audio 4000 RTP/AVP 96 97\na=rtpmap:96 G726-32/8000\n"
                                              "a=rtpmap:97 telephone-event/8000\na=fmtp:97 0-15"));
    port.offer.offer_state = 1;
    make_local_sdp(port, port.offer);
    select_send_codec(port, port.offer);
    port.offer.offer_state = 0;
    make_local_sdp(port, port.offer);
    ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
    const sdp_media& m = port.offer.local_sdp.media[0];
    std::string formats;
    for (const str& f : m.formats) formats += (formats.empty() ? "" : " ") + text(f);
    EXPECT_EQ(formats, "0 8 98 9 18 3 96 97 104");
    EXPECT_EQ(text(m.rtpmap(98)), "98 opus/48000/2");
    EXPECT_EQ(text(m.rtpmap(97)), "97 telephone-event/8000");
}


// The line of the SDES key in the media description; empty when none.
std::string crypto_line(const sdp_media& m) {
    for (const str& a : m.attributes)
        if (a.starts_with("a=crypto:")) return text(a);
    return std::string();
}

TEST_F(sdp_offer_answer_test, own_offers_carry_sdes_keys_only_over_a_live_tls_connection) {
    struct offer_case {
        const char* connection;
        const char* taglen;
        const char* suite;  // empty: no key offered
    };
    const offer_case cases[] = {
        {"tls:7", "", "AES_CM_128_HMAC_SHA1_80"},
        {"tls:7", "32", "AES_CM_128_HMAC_SHA1_32"},
        {"ttl:x:7", "80", "AES_CM_128_HMAC_SHA1_80"},
        {"tls:8", "", ""},  // the connection is gone
        {"udp", "", ""},
        {"tcp:7", "", ""},
    };
    // Connection 7 is live; 8 is gone.
    stream_test::open(7, ip_port(), ip_port());
    // The refusal is a routing detail, logged only when routing is.
    settings_store_value(setting_log_sip_routing, str("true"));
    int index = 30;
    for (const offer_case& c : cases) {
        settings_store_value(setting_sdp_taglen, str(c.taglen));
        call_port& port = leg(index, ("sdp-k" + std::to_string(index)).c_str());
        port.connection_key = str(c.connection);
        make_local_sdp(port, port.offer);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        std::string line = crypto_line(port.offer.local_sdp.media[0]);
        std::string printed = text(port.offer.local_sdp.to_text());
        if (*c.suite) {
            const str& key = port.offer.security.get().remote_audio_crypto.local_key;
            ASSERT_EQ(key.length(), 30) << c.connection;
            EXPECT_EQ(line, std::string("a=crypto:1 ") + c.suite + " inline:" + text(base64_encode(key, -1)) + "|2^31");
            EXPECT_EQ(base64_encode(key, -1).length(), 40);
            EXPECT_NE(printed.find("m=audio {x-pre-lport} RTP/SAVP "), std::string::npos);
        } else {
            EXPECT_EQ(line, "") << c.connection;
            EXPECT_TRUE(port.offer.security.get().remote_audio_crypto.local_key.empty());
            EXPECT_NE(printed.find("m=audio {x-pre-lport} RTP/AVP "), std::string::npos);
            EXPECT_TRUE(test_log::logged("Port " + std::to_string(index) + ": Don't use SRTP for socket " +
                                         c.connection));
        }
        index++;
    }
    // Every offer has its own key.
    EXPECT_NE(call_ports.at(30).offer.security.get().remote_audio_crypto.local_key,
              call_ports.at(31).offer.security.get().remote_audio_crypto.local_key);
    stream_test::clear();
    settings_store_value(setting_sdp_taglen, str());
    settings_store_value(setting_log_sip_routing, str());
}

// offer_sdes "false" keeps the keys out of every phone's offers, and so does
// the phone's own refusal of them; a trunk whose media profile is "savp"
// gets them all the same.
TEST_F(sdp_offer_answer_test, sdes_keys_stay_out_of_offers_the_setting_or_a_refusal_rules_out) {
    struct offer_case {
        const char* label;
        const char* offer_sdes;
        bool refused;   // the phone refused keys before
        bool trunk;     // a trunk leg with ice "savp"
        bool key;
    } cases[] = {
        {"default", "", false, false, true},
        {"setting on", "true", false, false, true},
        {"setting off", "false", false, false, false},
        {"refused", "true", true, false, false},
        {"savp trunk, setting off", "false", false, true, true},
    };
    // Connection 7 is live; 8 is gone.
    stream_test::open(7, ip_port(), ip_port());
    int savp = trunks::rows.new_row(false);
    trunks::rows.set(savp, trunks::ice, str("savp"), false, false);
    int index = 80;
    for (const offer_case& c : cases) {
        SCOPED_TRACE(c.label);
        settings_store_value(setting_offer_sdes, str(c.offer_sdes));
        call_port& port = leg(index, ("sdp-o" + std::to_string(index)).c_str());
        index++;
        port.connection_key = str("tls:7");
        port.offer.sdes_refused = c.refused;
        if (c.trunk) port.trunk_id = str(savp);
        make_local_sdp(port, port.offer);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        std::string printed = text(port.offer.local_sdp.to_text());
        EXPECT_EQ(crypto_line(port.offer.local_sdp.media[0]).empty(), !c.key);
        EXPECT_NE(printed.find(c.key ? "m=audio {x-pre-lport} RTP/SAVP " : "m=audio {x-pre-lport} RTP/AVP "),
                  std::string::npos);
    }
    settings_store_value(setting_offer_sdes, str());
    stream_test::clear();
}

// The codecs of a leg's own offer: an extension's or trunk's empty codecs
// cell gives the system preference (the setting), completed by every other
// codec the engine codes in the default order; a list in the cell is offered
// as it stands. The trunk's codec_count bounds either.
TEST_F(sdp_offer_answer_test, own_offer_codecs_from_the_cell_and_the_preference) {
    struct codec_case {
        const char* preference;   // the setting codec_preference
        const char* cell;         // the extension's or trunk's codecs; empty: none
        int count;
        const char* formats;      // of the offer's m= line
    } cases[] = {
        {"0 8 opus 9 18", "", 256, "0 8 97 9 18 3 96 101 104"},
        {"9", "", 256, "9 0 8 97 18 3 96 101 104"},
        {"0 8 g726-32 9 18", "", 256, "0 8 96 9 18 97 3 101 104"},
        {"0 8 opus 9 18", "", 3, "0 8 97 101 104"},
        {"0 8 opus 9 18", "0", 256, "0 101"},
        {"0 8 opus 9 18", "9", 256, "9 101"},
        {"0 8 opus 9 18", "opus 0", 256, "97 0 101 104"},
        {"0 8 opus 9 18", "g729 pcmu alaw", 256, "18 0 8 101"},
        {"0 8 opus 9 18", "g729 pcmu alaw", 2, "18 0 101"},
        {"0 8 opus 9 18", "0 8 13", 256, "0 8 13 101"},
        {"0", "g726-32", 256, "96 101"},
    };
    int index = 90;
    for (const codec_case& c : cases) {
        SCOPED_TRACE(std::string(c.preference) + " / " + c.cell);
        codec_preference_parse(str(c.preference));
        call_port& port = leg(index, ("sdp-c" + std::to_string(index)).c_str());
        index++;
        // As the call set-up hands them over: the cell, else the setting.
        bool own = *c.cell != 0;
        set_codec_preference(port, port.offer, str(own ? c.cell : c.preference), c.count,
                             own ? codec_list_rule::as_listed : codec_list_rule::completed);
        make_local_sdp(port, port.offer);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        const sdp_media& m = port.offer.local_sdp.media[0];
        std::string formats;
        for (const str& f : m.formats) formats += (formats.empty() ? "" : " ") + text(f);
        EXPECT_EQ(formats, c.formats);
        // Every format has its rtpmap line, and no other codec has one.
        int mapped = 0;
        for (const str& a : m.attributes) mapped += a.starts_with("a=rtpmap:");
        EXPECT_EQ(mapped, int(m.formats.size()));
    }
    codec_preference_parse(str("0 8 opus 9 18"));
}

// An answer of a leg with its own list takes the offered codecs of the list
// only, in the list's order.
TEST_F(sdp_offer_answer_test, answers_with_an_own_list) {
    struct answer_case {
        const char* cell;
        const char* offer_media;
        const char* formats;
    } cases[] = {
        {"0", "m=audio 4000 RTP/AVP 8 0 18 101\na=rtpmap:101 telephone-event/8000", "0 101"},
        {"8 0", "m=audio 4000 RTP/AVP 0 8 9", "8 0"},
        {"opus 9", "m=audio 4000 RTP/AVP 0 9 111\na=rtpmap:111 opus/48000/2", "111 9"},
    };
    int index = 110;
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.cell);
        call_port& port = leg(index, ("sdp-l" + std::to_string(index)).c_str());
        index++;
        set_codec_preference(port, port.offer, str(c.cell), 256, codec_list_rule::as_listed);
        std::string offer = std::string("v=0\no=x 55 66 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n") +
                            c.offer_media;
        port.offer.remote_sdp = sdp::from_text(sdp_text(offer.c_str()));
        port.offer.offer_state = 1;
        make_local_sdp(port, port.offer);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        std::string formats;
        for (const str& f : port.offer.local_sdp.media[0].formats) formats += (formats.empty() ? "" : " ") + text(f);
        EXPECT_EQ(formats, c.formats);
    }
}

TEST_F(sdp_offer_answer_test, answers_a_taken_sdes_key_with_an_own_key_sent_to_the_media_port) {
    ASSERT_TRUE(create_thread_pipes());
    const char* offer =
        "v=0\no=x 55 66 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\nm=audio 4000 RTP/SAVP 0\n"
        "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\n";
    int index = 40;
    // key_taken: the offer's key was usable (its suite, over encrypted signalling).
    for (bool key_taken : {true, false}) {
        call_port& port = leg(index, ("sdp-s" + std::to_string(index)).c_str());
        port.connection_key = str("tls:7");
        if (key_taken) {
            port.offer.security.edit().remote_audio_crypto.remote_key = str("0123456789abcdefghijklmnopqrst");
            port.offer.security.edit().remote_audio_crypto.tag = 3;
            port.offer.security.edit().remote_audio_crypto.suite = str("AES_CM_128_HMAC_SHA1_32");
            port.offer.security.edit().remote_audio_crypto.mki = str("1:4");
        }
        port.offer.remote_sdp = sdp::from_text(sdp_text(offer));
        port.offer.offer_state = 1;
        (void)media_test::posted_commands();
        make_local_sdp(port, port.offer);
        ASSERT_EQ(port.offer.local_sdp.media.size(), 1u);
        std::vector<media_fields> keys;
        for (auto& [tag, f] : media_test::posted_commands())
            if (tag == int(media_command::audio_srtp_keys)) keys.push_back(f);
        std::string line = crypto_line(port.offer.local_sdp.media[0]);
        if (key_taken) {
            const str& key = port.offer.security.get().remote_audio_crypto.local_key;
            ASSERT_EQ(key.length(), 30);
            EXPECT_EQ(line, "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + text(base64_encode(key, -1)) + "|2^31");
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_EQ(keys[0].text(media_field::send_key), key);
            EXPECT_EQ(keys[0].text(media_field::receive_key), port.offer.security.get().remote_audio_crypto.remote_key);
            EXPECT_EQ(keys[0].text(media_field::crypto_suite), str("\0\2", 2));
            // The same offer answered again (the 200 after a 183 with SDP): the
            // phone holds the first answer's key, so it stays, and the media
            // port is not keyed again.
            str first = key;
            int saved_level = log_level_for_domain(log_sip, 0);
            log_set_level(log_sip, str("7"));
            port.offer.offer_state = 1;
            make_local_sdp(port, port.offer);
            log_set_level(log_sip, str(saved_level));
            EXPECT_EQ(port.offer.security.get().remote_audio_crypto.local_key, first);
            EXPECT_EQ(crypto_line(port.offer.local_sdp.media[0]), line);
            EXPECT_TRUE(test_log::logged("Port " + std::to_string(index) + ": Keep SRTP send key"));
            int sent = 0;
            for (auto& [tag, f] : media_test::posted_commands()) sent += tag == int(media_command::audio_srtp_keys);
            EXPECT_EQ(sent, 0);
            // A new offer with another key is answered with a new own key.
            port.offer.security.edit().remote_audio_crypto.remote_key = str("tsrqponmlkjihgfedcba9876543210");
            port.offer.offer_state = 1;
            make_local_sdp(port, port.offer);
            EXPECT_NE(port.offer.security.get().remote_audio_crypto.local_key, first);
            EXPECT_EQ(port.offer.security.get().remote_audio_crypto.local_key.length(), 30);
        } else {
            EXPECT_EQ(line, "");
            EXPECT_TRUE(keys.empty());
        }
        index++;
    }
}

TEST_F(sdp_offer_answer_test, relayed_offer) {
    call_port& from = leg(10, "sdp-r1");
    call_port& to = leg(11, "sdp-r2");
    to.offer.peer_port = 10;
    from.offer.offer_state = 1;
    from.offer.remote_sdp = sdp::from_text(sdp_text(
        "v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=audio 4000 RTP/AVP 0 96 101\n"
        "a=rtpmap:96 foo/8000\na=fmtp:96 x=1\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\n"
        "a=label:{x-pre-adrs}\na=ssrc:1 cname:x\na=sendrecv\n"
        "m=video 4002 RTP/AVP 96\na=rtpmap:96 H264/90000\n"));
    make_local_sdp(to, to.offer);
    EXPECT_EQ(to.offer.offer_state, 3);
    ASSERT_EQ(to.offer.local_sdp.media.size(), 2u);
    const sdp_media& audio = to.offer.local_sdp.media[0];
    std::vector<std::string> lines;
    for (const str& a : audio.attributes) lines.push_back(text(a));
    // The fmtp line of a type not chosen and the ssrc line are dropped, that
    // of a chosen type stays; the remote's telephone-event rtpmap is replaced
    // by the system's own lines, which follow in codec order; a placeholder
    // word copied from the peer is neutralised.
    EXPECT_EQ(lines, (std::vector<std::string>{"a=fmtp:101 0-16", "a=label:{x_pre-adrs}",
                                               "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15",
                                               "a=rtpmap:0 PCMU/8000", "a=rtcp-xr:rcvr-rtt=all voip-metrics"}));
    ASSERT_EQ(audio.formats.size(), 2u);
    EXPECT_EQ(audio.formats[0], str("0"));
    EXPECT_EQ(audio.formats[1], str("101"));
    // Video towards a plain trunk is left out.
    call_port& trunk_leg = leg(12, "sdp-r3");
    trunk_leg.offer.peer_port = 10;
    trunk_leg.trunk_id = str("5");
    make_local_sdp(trunk_leg, trunk_leg.offer);
    ASSERT_EQ(trunk_leg.offer.local_sdp.media.size(), 1u);
    EXPECT_EQ(trunk_leg.offer.local_sdp.media[0].type, str("audio"));
    // A WebRTC leg gets mids and the BUNDLE group.
    call_port& browser = leg(13, "sdp-r4");
    browser.offer.peer_port = 10;
    browser.webrtc = true;
    make_local_sdp(browser, browser.offer);
    ASSERT_EQ(browser.offer.local_sdp.media.size(), 2u);
    EXPECT_EQ(browser.offer.local_sdp.media[0].attribute("mid"), str("0"));
    EXPECT_EQ(browser.offer.local_sdp.media[1].attribute("mid"), str("1"));
    EXPECT_EQ(browser.offer.local_sdp.attribute("group"), str("BUNDLE 0 1"));
}

TEST_F(sdp_offer_answer_test, relayed_answer_rejects_what_the_peer_left_out) {
    call_port& caller = leg(20, "sdp-x1");
    call_port& callee = leg(21, "sdp-x2");
    caller.offer.peer_port = 21;
    caller.offer.offer_state = 1;
    caller.offer.remote_sdp = sdp::from_text(sdp_text(
        "v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=audio 4000 RTP/AVP 0 8\na=rtcp-mux\nm=image 4004 udptl t38\n"));
    callee.offer.offer_state = 2;
    callee.offer.remote_sdp = sdp::from_text(sdp_text(
        "v=0\no=y 2 2 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\n"
        "m=audio 5000 RTP/AVP 8\na=rtcp:5001\na=sendrecv\n"));
    make_local_sdp(caller, caller.offer);
    EXPECT_EQ(caller.offer.offer_state, 4);
    ASSERT_EQ(caller.offer.local_sdp.media.size(), 2u);
    const sdp_media& audio = caller.offer.local_sdp.media[0];
    EXPECT_EQ(audio.port, str("{x-pre-lport}"));
    ASSERT_EQ(audio.formats.size(), 1u);
    EXPECT_EQ(audio.formats[0], str("8"));
    EXPECT_TRUE(audio.has_attribute("rtcp-mux"));
    EXPECT_EQ(audio.attribute("rtcp"), str("{x-pre-lport}"));
    const sdp_media& image = caller.offer.local_sdp.media[1];
    EXPECT_EQ(image.port, str("0"));
    ASSERT_EQ(image.formats.size(), 1u);
    EXPECT_EQ(image.formats[0], str("t38"));
}

// A peer's answer in a codec the offer on this leg did not name (the other
// leg's own list left the offer's codecs out) is not passed on: this leg
// answers the offer with its own codecs, and the media engine carries the
// call between the two.
TEST_F(sdp_offer_answer_test, an_answer_outside_the_offer_is_not_passed_on) {
    call_port& caller = leg(120, "sdp-y1");
    call_port& callee = leg(121, "sdp-y2");
    caller.offer.peer_port = 121;
    caller.offer.offer_state = 1;
    caller.offer.remote_sdp = sdp::from_text(sdp_text("v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                                "m=audio 4000 RTP/AVP 18 101\na=rtpmap:101 telephone-event/8000\n"));
    callee.offer.offer_state = 2;
    callee.offer.remote_sdp = sdp::from_text(sdp_text("v=0\no=y 2 2 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\n"
                                                "m=audio 5000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"));
    make_local_sdp(caller, caller.offer);
    EXPECT_EQ(caller.offer.offer_state, 4);
    ASSERT_EQ(caller.offer.local_sdp.media.size(), 1u);
    std::string formats;
    for (const str& f : caller.offer.local_sdp.media[0].formats) formats += (formats.empty() ? "" : " ") + text(f);
    EXPECT_EQ(formats, "18 101");
    EXPECT_TRUE(test_log::logged("Port 120: The other leg's answer has no codec of the offer, answering with our codecs"));
    // An answer within the offer is passed on as before.
    call_port& other = leg(122, "sdp-y3");
    other.offer.peer_port = 121;
    other.offer.offer_state = 1;
    other.offer.remote_sdp = sdp::from_text(sdp_text("v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                               "m=audio 4000 RTP/AVP 18 0\n"));
    make_local_sdp(other, other.offer);
    ASSERT_EQ(other.offer.local_sdp.media.size(), 1u);
    ASSERT_FALSE(other.offer.local_sdp.media[0].formats.empty());
    EXPECT_EQ(other.offer.local_sdp.media[0].formats[0], str("0"));
    EXPECT_FALSE(test_log::logged("Port 122: The other leg's answer has no codec of the offer, answering with our codecs"));
}

// The formats of relayed video reach the media port, which tells bundled
// video from audio by them; a leg that sends no video posts none.
TEST_F(sdp_offer_answer_test, relayed_video_formats_go_to_the_media_port) {
    ASSERT_TRUE(create_thread_pipes());
    const char* video_offer =
        "v=0\no=x 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 96 97 x\na=rtpmap:96 H264/90000\na=rtpmap:97 VP8/90000\n";
    const char* video_answer =
        "v=0\no=y 2 2 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\n"
        "m=audio 5000 RTP/AVP 0\nm=video 5002 RTP/AVP 97\na=rtpmap:97 VP8/90000\n";
    struct relay_case {
        const char* name;
        bool answer;             // relay the peer's answer, else its offer
        bool trunk;              // towards a plain trunk, which gets no video
        std::vector<int> types;  // the video payload types posted; empty: no command
    } cases[] = {
        {"offer", false, false, {96, 97}},
        {"answer", true, false, {97}},
        {"offer to a trunk", false, true, {}},
    };
    int index = 50;
    for (const relay_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& peer = leg(index, ("sdp-v" + std::to_string(index)).c_str());
        call_port& port = leg(index + 1, ("sdp-v" + std::to_string(index + 1)).c_str());
        port.offer.peer_port = index;
        if (c.trunk) port.trunk_id = str("5");
        if (c.answer) {
            port.offer.offer_state = 1;
            port.offer.remote_sdp = sdp::from_text(sdp_text(video_offer));
            peer.offer.offer_state = 2;
            peer.offer.remote_sdp = sdp::from_text(sdp_text(video_answer));
        } else {
            peer.offer.offer_state = 1;
            peer.offer.remote_sdp = sdp::from_text(sdp_text(video_offer));
        }
        open_media_port(port);
        (void)media_test::posted_commands();
        make_local_sdp(port, port.offer);
        EXPECT_EQ(port.offer.offer_state, c.answer ? 4 : 3);
        std::vector<std::vector<int>> posted;
        for (auto& [tag, f] : media_test::posted_commands())
            if (tag == int(media_command::video_payload_types)) {
                EXPECT_EQ(f.number(media_field::port_index, -1), index + 1);
                posted.push_back(f.numbers(media_field::video_payload_type));
            }
        if (c.types.empty()) {
            EXPECT_TRUE(posted.empty());
        } else {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0], c.types);
        }
        index += 2;
    }
}

// A tenant whose own log takes media lines at a level the system log does not
// still gets a port's key changes.
TEST_F(sdp_offer_answer_test, key_lines_reach_the_tenant_log_that_alone_takes_them) {
    ASSERT_TRUE(create_thread_pipes());
    const int tenant = 977;
    int system_level = log_level(log_media);
    log_set_level(log_media, str("0"));
    log_set_length_for_domain(tenant, -1);
    log_buffer_for_domain(tenant).records.clear();
    log_set_level_for_domain(tenant, log_media, str("7"));
    call_port& port = leg(60, "sdp-tenant-log");
    port.domain_id = tenant;
    media_crypto crypto("audio");
    crypto.suite = str("AES_CM_128_HMAC_SHA1_80");
    crypto.local_key = str("0123456789abcdefghijklmnopqrst");
    crypto.remote_key = str("tsrqponmlkjihgfedcba9876543210");
    call_port_set_srtp(port, crypto);
    crypto.remote_key.clear();
    call_port_set_srtp(port, crypto);
    std::vector<std::string> lines;
    for (const log_record& r : log_buffer_for_domain(tenant).records)
        if (r.category == log_media) lines.push_back(text(r.text));
    EXPECT_EQ(lines, (std::vector<std::string>{"Port 60: Set SRTP AES_CM_128_HMAC_SHA1_80 for audio",
                                               "Port 60: Clear SRTP for audio"}));
    EXPECT_FALSE(test_log::logged_prefix("Port 60: Set SRTP"));
    log_set_level_for_domain(tenant, log_media, str("0"));
    log_set_level(log_media, str(system_level));
}

}  // namespace

// The bodies a leg sends through one call: the early answer and the final one
// to the same offer, hold and resume re-INVITEs, an UPDATE and the leg's own
// offers afterwards. An answer carries the offer's o= values; an own offer
// steps the version past the last SDP sent.
TEST_F(sdp_offer_answer_test, bodies_and_versions_through_a_call) {
    struct step {
        const char* what;
        const char* offer;    // the peer's new offer; null: none since the last body
        bool update;          // an UPDATE steps the version before the answer is built
        int offer_state;      // the state the body is built in
        const char* session;  // o= id and version of the body
        const char* media;    // the body from its m= line on
    };
    const char* answer_audio =
        "m=audio {x-pre-lport} RTP/AVP 0 8 101\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n";
    const char* offer_audio =
        "m=audio {x-pre-lport} RTP/AVP 0 8 97 9 18 3 96 101 104\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:97 opus/48000/2\r\n"
        "a=fmtp:97 maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;stereo=0;"
        "sprop-stereo=0;usedtx=0\r\n"
        "a=rtpmap:9 G722/8000\r\n"
        "a=rtpmap:18 G729/8000\r\n"
        "a=fmtp:18 annexb=no\r\n"
        "a=rtpmap:3 GSM/8000\r\n"
        "a=rtpmap:96 G726-32/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=rtpmap:104 telephone-event/48000\r\n"
        "a=fmtp:104 0-15\r\n"
        "a=rtcp-mux\r\n"
        "a=rtcp-xr:rcvr-rtt=all voip-metrics\r\n";
    const std::string early = std::string(answer_audio) + "a=sendrecv\r\n";
    const std::string held = std::string(answer_audio) + "a=recvonly\r\n";
    const std::string inactive = std::string(answer_audio) + "a=inactive\r\n";
    const std::string own = std::string(offer_audio) + "a=sendrecv\r\n";
    const char* audio = "m=audio 4000 RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\n";
    const std::string first = std::string(audio) + "a=sendrecv";
    const std::string hold = std::string(audio) + "a=sendonly";
    const std::string pause = std::string(audio) + "a=inactive";
    const step steps[] = {
        {"183", first.c_str(), false, 1, "55 66", early.c_str()},
        {"200 to the same offer", nullptr, false, 4, "55 66", early.c_str()},
        {"hold", hold.c_str(), false, 1, "55 67", held.c_str()},
        {"resume", first.c_str(), false, 1, "55 68", early.c_str()},
        {"UPDATE", pause.c_str(), true, 1, "55 69", inactive.c_str()},
        {"own re-INVITE", nullptr, false, 2, "55 70", own.c_str()},
        {"own re-INVITE again", nullptr, false, 3, "55 71", own.c_str()},
    };
    call_port& port = leg(60, "sdp-seq");
    int version = 66;
    for (const step& s : steps) {
        if (s.offer) {
            std::string text_of_offer = "v=0\no=x 55 " + std::to_string(version++) +
                                        " IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n" + s.offer;
            port.offer.remote_sdp = sdp::from_text(sdp_text(text_of_offer.c_str()));
        }
        port.offer.offer_state = s.offer_state;
        if (s.update) port.offer.local_sdp.session_version = str(port.offer.local_sdp.session_version.to_long() + 1);
        build_local_sdp(port, port.offer);
        EXPECT_EQ(text(port.offer.local_sdp.to_text()), std::string("v=0\r\no=- ") + s.session +
                                                      " IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\n"
                                                      "c=IN {x-pre-ipv} {x-pre-adrs}\r\nt=0 0\r\n" + s.media)
            << s.what;
        bool answer = s.offer_state == 1 || s.offer_state == 4;
        EXPECT_EQ(port.offer.offer_state, answer ? 4 : 3) << s.what;
        EXPECT_EQ(port.offer.local_sdp.type, str(answer ? "answer" : "offer")) << s.what;
        // The payload maps follow the body: PCMU is received and sent as 0.
        EXPECT_EQ(port.offer.codecs.payload_type_of(codec_pcmu), 0) << s.what;
    }
}

// The version an own offer takes from the last one sent: its trailing number
// one up with carry; a version taken from a peer's answer may end in no digit.
TEST_F(sdp_offer_answer_test, own_offer_version_steps) {
    struct version_case {
        const char* last;
        const char* next;
    };
    const version_case cases[] = {
        {"", "4711"}, {"7", "8"}, {"19", "20"}, {"99", "100"}, {"a9", "a10"}, {"7x99", "7x100"}, {"abc", "abc1"},
    };
    call_port& port = leg(61, "sdp-ver");
    for (const version_case& c : cases) {
        port.offer.local_sdp.session_id = str("4711");
        port.offer.local_sdp.session_version = str(c.last);
        port.offer.offer_state = 0;
        build_local_sdp(port, port.offer);
        EXPECT_EQ(port.offer.local_sdp.session_version, str(c.next)) << c.last;
        EXPECT_EQ(port.offer.local_sdp.session_id, str("4711")) << c.last;
    }
}

namespace {

const char* const session_fingerprint =
    "0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0";
str fingerprint_of_w1(const str& call_id) { return call_id == "sdp-w1" ? str(session_fingerprint) : str(); }

// A browser's offer as Chromium makes it: BUNDLE, ICE, DTLS, rtcp-mux.
const char* const browser_offer =
    "v=0\no=- 6071 2 IN IP4 127.0.0.1\ns=-\nt=0 0\na=group:BUNDLE 0\na=msid-semantic: WMS\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 126\nc=IN IP4 0.0.0.0\na=rtcp:9 IN IP4 0.0.0.0\n"
    "a=candidate:1 1 udp 2122260223 127.0.0.1 50123 typ host generation 0\na=ice-ufrag:Wb1d\n"
    "a=ice-pwd:pW3rdpW3rdpW3rdpW3rdpW3r\na=ice-options:trickle\n"
    "a=fingerprint:sha-256 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\n"
    "a=setup:actpass\na=mid:0\na=sendrecv\na=rtcp-mux\na=rtpmap:111 opus/48000/2\na=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:8 PCMA/8000\na=rtpmap:126 telephone-event/8000\n";

}  // namespace

// The answer to a browser: its own ICE credentials, DTLS as the passive side
// with the fingerprint of the call's DTLS session, one host candidate, the
// offer's mid in a BUNDLE group, rtcp-mux and "UDP/TLS/RTP/SAVPF". Without the
// call's DTLS session the same leg gets no security line and plain RTP/AVP.
TEST_F(sdp_offer_answer_test, answer_to_a_browser_offer) {
    dtls_session_fingerprint.provide(fingerprint_of_w1);
    struct row {
        const char* call_id;
        bool session;
    } rows[] = {{"sdp-w1", true}, {"sdp-w2", false}};
    int index = 70;
    for (const row& r : rows) {
        SCOPED_TRACE(r.call_id);
        call_port& port = leg(index++, r.call_id);
        port.webrtc = true;
        port.connection_key = str("tcp:9");
        port.offer.remote_sdp = sdp::from_text(sdp_text(browser_offer));
        port.offer.offer_state = 1;
        make_local_sdp(port, port.offer);
        std::string got = text(port.offer.local_sdp.to_text());
        if (!r.session) {
            EXPECT_EQ(got,
                      "v=0\r\no=- 6071 2 IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\nc=IN {x-pre-ipv} {x-pre-adrs}\r\n"
                      "t=0 0\r\na=group:BUNDLE 0\r\n"
                      "m=audio {x-pre-lport} RTP/AVP 0 8 111 126\r\na=mid:0\r\na=rtpmap:0 PCMU/8000\r\n"
                      "a=rtpmap:8 PCMA/8000\r\na=rtpmap:111 opus/48000/2\r\n"
                      "a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;"
                      "stereo=0;sprop-stereo=0;usedtx=0\r\na=rtpmap:126 telephone-event/8000\r\na=fmtp:126 0-15\r\n"
                      "a=rtcp-mux\r\na=sendrecv\r\n");
            continue;
        }
        const call_port_security& security = port.offer.security.get();
        ASSERT_EQ(security.ice_local_ufrag.length(), 4);
        ASSERT_EQ(security.ice_local_pwd.length(), 24);
        EXPECT_EQ(std::string(session_fingerprint).size(), 95u);
        EXPECT_EQ(got,
                  "v=0\r\no=- 6071 2 IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\nc=IN {x-pre-ipv} {x-pre-adrs}\r\n"
                  "t=0 0\r\na=group:BUNDLE 0\r\n"
                  "m=audio {x-pre-lport} UDP/TLS/RTP/SAVPF 0 8 111 126\r\na=mid:0\r\na=rtpmap:0 PCMU/8000\r\n"
                  "a=rtpmap:8 PCMA/8000\r\na=rtpmap:111 opus/48000/2\r\n"
                  "a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;"
                  "stereo=0;sprop-stereo=0;usedtx=0\r\na=rtpmap:126 telephone-event/8000\r\na=fmtp:126 0-15\r\n"
                  "a=rtcp-mux\r\na=setup:passive\r\na=ice-ufrag:" + text(security.ice_local_ufrag) +
                      "\r\na=ice-pwd:" + text(security.ice_local_pwd) +
                      "\r\na=ice-options:trickle\r\na=fingerprint:sha-256 " + session_fingerprint +
                      "\r\na=candidate:1 1 udp 2130706431 {x-pre-adrs} {x-pre-lport} typ host\r\na=sendrecv\r\n");
    }
    dtls_session_fingerprint.provide(nullptr);
}

// An offered format counts for a call only when the media engine codes its
// voice codec: a name it merely knows, events or comfort noise do not.
TEST_F(sdp_offer_answer_test, an_offer_matches_only_codecs_the_engine_codes) {
    struct match_case {
        const char* media;
        std::vector<int> codecs;
    };
    const match_case cases[] = {
        {"m=audio 5000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n", {codec_pcmu}},
        {"m=audio 5000 RTP/AVP 97\na=rtpmap:97 iLBC/8000\n", {}},
        {"m=audio 5000 RTP/AVP 97 101 13\na=rtpmap:97 iLBC/8000\na=rtpmap:101 telephone-event/8000\n", {}},
        {"m=audio 5000 RTP/AVP 4\n", {}},
        {"m=audio 5000 RTP/AVP 9\n", {codec_g722}},
        {"m=audio 5000 RTP/AVP 18 97\na=rtpmap:97 iLBC/8000\n", {codec_g729}},
        {"m=audio 5000 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n", {codec_opus}},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(c.media);
        std::string lines = std::string("v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n") + c.media;
        sdp offer = sdp::from_text(sdp_text(lines.c_str()));
        ASSERT_EQ(offer.media.size(), 1u);
        payload_type_map map;
        match_codable_codecs(offer.media[0], map);
        std::vector<int> got;
        for (const auto& [pt, codec] : map.receive_map) got.push_back(codec);
        EXPECT_EQ(got, c.codecs);
    }
}

}  // namespace sdp_offer_answer_test
