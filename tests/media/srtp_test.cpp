// SRTP and SRTCP of the media ports against libsrtp2 as the outside peer: the
// contexts alone (both suites, both directions, across a sequence wrap, replay
// and forgery), and two media ports on loopback relaying a protected call.
#include "media/media_port.h"
#include "media/codec_registry.h"
#include "media/settings_media.h"
#include "media/srtp_context.h"
#include "media/srtp_port.h"
#include "config/settings.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#ifdef QUILM_HAVE_LIBSRTP2
#include <srtp2/srtp.h>
#endif

namespace srtp_test {

using namespace media_harness;

namespace {

str bytes_of(std::initializer_list<int> b) {
    str s;
    for (int v : b) s += char(v);
    return s;
}

str rtp_packet(int pt, int seq, uint32_t ts, uint32_t ssrc, const str& payload) {
    char h[12] = {char(0x80),       char(pt),         char(seq >> 8),   char(seq),
                  char(ts >> 24),   char(ts >> 16),   char(ts >> 8),    char(ts),
                  char(ssrc >> 24), char(ssrc >> 16), char(ssrc >> 8),  char(ssrc)};
    return str(h, 12) + payload;
}

str test_payload(int n, int seed) {
    str p;
    for (int i = 0; i < n; i++) p += char((i * 7 + seed) & 0xFF);
    return p;
}

str key_a() {
    str k;
    for (int i = 0; i < 30; i++) k += char(0x10 + i * 3);
    return k;
}
str key_b() {
    str k;
    for (int i = 0; i < 30; i++) k += char(0xA0 ^ (i * 11));
    return k;
}

// One receive through the context as the media path does it.
bool receive(srtp_context& c, const str& packet, str* payload) {
    uint64_t index = 0;
    int end = 0;
    if (!c.authenticate_rtp(packet, 12, &index, &end)) return false;
    if (c.rtp_replayed(packet.substr(8, 4), index)) return false;
    *payload = c.accept_rtp(packet, 12, end, index);
    return true;
}

TEST(srtp_replay, window_table) {
    struct step {
        uint64_t index;
        bool replay;
    } steps[] = {
        {1000, false}, {1000, true}, {999, false}, {999, true}, {1001, false}, {1001 - 63, false},
        {1001 - 64, true},   // just behind a 64-packet window
        {1200, false}, {1001, true}, {1199 - 62, false}, {70000, false}, {69999, false}, {1200, true},
    };
    srtp_replay_state w;
    for (const step& s : steps) {
        EXPECT_EQ(w.is_replay(s.index), s.replay) << s.index;
        if (!s.replay) w.accept(s.index);
    }
}

TEST(srtp_context_unit, rtcp_tag_never_shorter_than_ten_and_suite_zero_refused) {
    srtp_context c;
    EXPECT_FALSE(c.set_suite(0));
    EXPECT_TRUE(c.set_suite(2));
    EXPECT_EQ(c.tag_length, 4u);
    EXPECT_EQ(c.rtcp_tag_length(), 10u);
    c.set_keys(key_a().left(16), key_a().substr(16, 14), str());
    str rtcp = bytes_of({0x80, 200, 0, 1, 1, 2, 3, 4}) + test_payload(20, 1);
    str sent = c.protect_rtcp(rtcp, 5);
    EXPECT_EQ(sent.length(), rtcp.length() + 4 + 10);
    srtp_context r;
    r.tag_length = 4;
    r.set_keys(key_a().left(16), key_a().substr(16, 14), str());
    str plain;
    EXPECT_TRUE(r.unprotect_rtcp(sent, &plain));
    EXPECT_EQ(plain, rtcp);
    EXPECT_FALSE(r.unprotect_rtcp(sent, &plain));   // replayed
}

TEST(srtp_context_unit, rollover_candidates_and_failures_leave_the_counter) {
    srtp_context tx, rx;
    tx.tag_length = rx.tag_length = 10;
    tx.set_keys(key_a().left(16), key_a().substr(16, 14), str());
    rx.set_keys(key_a().left(16), key_a().substr(16, 14), str());
    str payload;
    // The sender is at the end of its first cycle; the receiver learns it.
    ASSERT_TRUE(receive(rx, tx.protect_rtp(rtp_packet(0, 65534, 0, 7, test_payload(160, 1)), 12), &payload));
    // Packets 65535 and 0..2 are lost; packet 3 authenticates only with roc + 1.
    for (int s : {65535, 0, 1, 2}) tx.protect_rtp(rtp_packet(0, s, 0, 7, test_payload(160, 2)), 12);
    str p3 = tx.protect_rtp(rtp_packet(0, 3, 0, 7, test_payload(160, 3)), 12);
    str forged = p3;
    forged.writable_data()[20] ^= 1;
    EXPECT_FALSE(receive(rx, forged, &payload));
    EXPECT_EQ(rx.roc, 0u);
    ASSERT_TRUE(receive(rx, p3, &payload));
    EXPECT_EQ(payload, test_payload(160, 3));
    EXPECT_EQ(rx.roc, 1u);
    EXPECT_FALSE(receive(rx, p3, &payload));   // the same packet again
    // A payload not longer than the tag fails like a wrong tag.
    EXPECT_FALSE(receive(rx, rtp_packet(0, 4, 0, 7, test_payload(10, 0)), &payload));
}

// The receive halves of a port's keys and the clearing of a medium: a suite
// of 4 bytes keys the receive context, one of another length leaves it as it
// was; clearing drops contexts and keys and says so when a suite was set.
class srtp_split_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        h.create(3);
        media_port_at(3)->log_level = 9;
        h.events();
    }
    void TearDown() override {
        h.close();
        media_test::media_dir_test::TearDown();
    }
    static rtp_port& port() { return *media_port_at(3); }
    // Whether the context takes a packet protected with the key.
    static bool accepts(srtp_context& in, const str& key, int seq, uint32_t tag = 10) {
        srtp_context tx;
        tx.tag_length = tag;
        tx.set_keys(key.left(16), key.substr(16, 14), str());
        str payload;
        return receive(in, tx.protect_rtp(rtp_packet(0, seq, 0, 9, test_payload(160, seq)), 12), &payload) &&
               payload == test_payload(160, seq);
    }
    int clear_lines() {
        int n = 0;
        for (const std::string& t : h.log_texts()) n += t == "Clear SRTP";
        return n;
    }
};

TEST_F(srtp_split_test, apply_needs_a_four_byte_suite_and_clear_drops_the_medium) {
    str suite = srtp_suite_code(str("\0\1", 2), 10, 0);
    ASSERT_EQ(suite.length(), 4);
    struct row {
        const char* name;
        bool video;
        str suite;
        bool keyed;
    } rows[] = {
        {"audio, 4 bytes", false, suite, true},
        {"audio, 3 bytes", false, suite.left(3), false},
        {"video, 4 bytes", true, suite, true},
        {"video, 3 bytes", true, suite.left(3), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rtp_port& p = port();
        srtp_context& in = r.video ? p.video_srtp_in() : p.srtp_in();
        in.reset();
        if (r.video) p.apply_video_srtp_key(r.suite, key_a());
        else p.apply_srtp_key(r.suite, key_a());
        EXPECT_EQ(in.keyed(), r.keyed);
        if (r.keyed) {
            EXPECT_EQ(in.tag_length, 10u);
            EXPECT_TRUE(accepts(in, key_a(), 100));
            // A 3-byte suite after it changes nothing: key a still works.
            if (r.video) p.apply_video_srtp_key(r.suite.left(3), key_b());
            else p.apply_srtp_key(r.suite.left(3), key_b());
            EXPECT_TRUE(accepts(in, key_a(), 101));
        }
    }

    // Keys through command 8, then cleared: both contexts and keys go, with
    // the line once; clearing again finds no suite and says nothing.
    h.send(C::audio_srtp_keys, port_field(3) + field(F::send_key, key_a()) + field(F::receive_key, key_b()) +
                                   field(F::crypto_suite, str("\0\2", 2)) + field(F::mki, str()));
    rtp_port& p = port();
    EXPECT_TRUE(p.srtp_in().keyed());
    EXPECT_EQ(p.srtp_in().tag_length, 4u);
    EXPECT_TRUE(accepts(p.srtp_in(), key_b(), 7, 4));
    EXPECT_TRUE(p.srtp_required);
    h.log_texts();
    p.clear_srtp(false);
    EXPECT_FALSE(p.srtp_in().keyed());
    EXPECT_FALSE(p.srtp_out().keyed());
    EXPECT_EQ(p.srtp_out().tag_length, 0u);
    EXPECT_TRUE(p.srtp_key_in.empty());
    EXPECT_TRUE(p.srtp_key_out.empty());
    EXPECT_FALSE(p.srtp_required);
    EXPECT_EQ(clear_lines(), 1);
    p.clear_srtp(false);
    EXPECT_EQ(clear_lines(), 0);
    // A port without video state keeps none after clearing its video.
    h.create(4);
    media_port_at(4)->clear_srtp(true);
    EXPECT_EQ(media_port_at(4)->video_state, nullptr);
}

// Command 12 gives the outgoing stream a new identity (SSRC, sequence and
// timestamp base), counts it from 0 with the marker on the next packets, and
// leaves both SRTP contexts with their keys; a missing port changes nothing.
TEST_F(srtp_split_test, prepare_for_ice_restarts_the_stream_but_not_its_keys) {
    h.send(C::audio_srtp_keys, port_field(3) + field(F::send_key, key_a()) + field(F::receive_key, key_b()) +
                                   field(F::crypto_suite, str("\0\1", 2)) + field(F::mki, str()));
    rtp_port& p = port();
    ASSERT_TRUE(p.srtp_out().keyed());
    str ssrc = p.send_ssrc;
    p.send_seq = 7;
    p.send_timestamp = 12345;
    p.packets_sent = 10;
    p.octets_sent = 1600;
    p.talkspurt_started = true;
    p.event_started = true;
    h.log_texts();
    h.send(C::prepare_ice, port_field(99));
    EXPECT_EQ(p.packets_sent, 10u);
    h.send(C::prepare_ice, port_field(3));
    EXPECT_EQ(h.log_texts(), std::vector<std::string>{"Why do we need prepare for ICE"});
    EXPECT_EQ(p.send_ssrc.length(), 4);
    EXPECT_NE(p.send_ssrc, ssrc);
    EXPECT_GE(p.send_seq, 0x4000);
    EXPECT_LE(p.send_seq, 0x4000 + 0x7FFF);
    EXPECT_NE(p.send_timestamp, 12345u);
    EXPECT_EQ(p.packets_sent, 0u);
    EXPECT_EQ(p.octets_sent, 0u);
    EXPECT_FALSE(p.talkspurt_started);
    EXPECT_FALSE(p.event_started);
    EXPECT_FALSE(p.relay_started);
    EXPECT_TRUE(p.srtp_out().keyed());
    EXPECT_TRUE(accepts(p.srtp_in(), key_b(), 8));
    EXPECT_EQ(p.srtp_key_out, key_a());
    EXPECT_EQ(p.srtp_key_in, key_b());
}

#ifdef QUILM_HAVE_LIBSRTP2

struct libsrtp_session {
    srtp_t session = nullptr;
    libsrtp_session(const str& key, bool short_tag, bool inbound) {
        static bool initialised = srtp_init() == srtp_err_status_ok;
        EXPECT_TRUE(initialised);
        srtp_policy_t p;
        memset(&p, 0, sizeof p);
        if (short_tag) srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
        else srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        p.key = const_cast<unsigned char*>(key.udata());
        p.window_size = 128;
        EXPECT_EQ(srtp_create(&session, &p), srtp_err_status_ok);
    }
    ~libsrtp_session() { srtp_dealloc(session); }
    str protect(const str& packet, bool rtcp = false) {
        std::vector<unsigned char> b(size_t(packet.length()) + SRTP_MAX_TRAILER_LEN);
        memcpy(b.data(), packet.data(), size_t(packet.length()));
        int n = packet.length();
        EXPECT_EQ(rtcp ? srtp_protect_rtcp(session, b.data(), &n) : srtp_protect(session, b.data(), &n),
                  srtp_err_status_ok);
        return str(b.data(), n);
    }
    // The plain packet; empty when libsrtp refuses it.
    str unprotect(const str& packet, bool rtcp = false) {
        std::vector<unsigned char> b(size_t(packet.length()) + 16);
        memcpy(b.data(), packet.data(), size_t(packet.length()));
        int n = packet.length();
        srtp_err_status_t e = rtcp ? srtp_unprotect_rtcp(session, b.data(), &n) : srtp_unprotect(session, b.data(), &n);
        return e == srtp_err_status_ok ? str(b.data(), n) : str();
    }
};

class srtp_interop : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(suites, srtp_interop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "sha1_32" : "sha1_80"; });

TEST_P(srtp_interop, libsrtp_to_context_across_a_wrap_with_replay_and_forgery) {
    bool short_tag = GetParam();
    libsrtp_session peer(key_a(), short_tag, false);
    srtp_context rx;
    rx.tag_length = short_tag ? 4 : 10;
    rx.set_keys(key_a().left(16), key_a().substr(16, 14), str());
    str payload;
    int accepted = 0;
    for (int i = 0; i < 20; i++) {
        int seq = (65526 + i) & 0xFFFF;
        str plain = rtp_packet(0, seq, uint32_t(i * 160), 0x11223344, test_payload(160, i));
        str sent = peer.protect(plain);
        EXPECT_EQ(sent.length(), plain.length() + (short_tag ? 4 : 10));
        ASSERT_TRUE(receive(rx, sent, &payload)) << seq;
        EXPECT_EQ(payload, test_payload(160, i));
        accepted++;
        if (i == 15) {
            EXPECT_FALSE(receive(rx, sent, &payload));   // replay
            str tampered = sent;
            tampered.writable_data()[30] ^= 0x40;
            EXPECT_FALSE(receive(rx, tampered, &payload));
        }
    }
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(rx.roc, 1u);
    // A restart with a new SSRC (its own counter from 0) is accepted fresh.
    str restart = peer.protect(rtp_packet(0, 100, 0, 0x55667788, test_payload(160, 99)));
    ASSERT_TRUE(receive(rx, restart, &payload));
    EXPECT_EQ(payload, test_payload(160, 99));
    // SRTCP from the peer: accepted once, a replay and a forgery are not.
    str report = bytes_of({0x81, 200, 0, 6, 0x11, 0x22, 0x33, 0x44}) + test_payload(20, 5);
    str srtcp = peer.protect(report, true);
    str plain;
    ASSERT_TRUE(rx.unprotect_rtcp(srtcp, &plain));
    EXPECT_EQ(plain, report);
    EXPECT_FALSE(rx.unprotect_rtcp(srtcp, &plain));
    str srtcp2 = peer.protect(report, true);
    srtcp2.writable_data()[9] ^= 1;
    EXPECT_FALSE(rx.unprotect_rtcp(srtcp2, &plain));
}

TEST_P(srtp_interop, context_to_libsrtp_across_a_wrap) {
    bool short_tag = GetParam();
    libsrtp_session peer(key_b(), short_tag, true);
    srtp_context tx;
    tx.tag_length = short_tag ? 4 : 10;
    tx.set_keys(key_b().left(16), key_b().substr(16, 14), str());
    for (int i = 0; i < 20; i++) {
        int seq = (65530 + i) & 0xFFFF;
        str plain = rtp_packet(8, seq, uint32_t(i * 160), 0xCAFE0001, test_payload(160, i));
        str sent = tx.protect_rtp(plain, 12);
        EXPECT_NE(sent.substr(12, 160), plain.substr(12));
        EXPECT_EQ(peer.unprotect(sent), plain) << seq;
    }
    for (uint32_t index = 0; index < 3; index++) {
        str report = bytes_of({0x81, 200, 0, 6, 0xCA, 0xFE, 0, 1}) + test_payload(20, int(index));
        EXPECT_EQ(peer.unprotect(tx.protect_rtcp(report, index), true), report);
    }
}

// ---- two media ports on loopback ----

void send_to_port(int fd, int port_number, const str& data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port_number));
    ::sendto(fd, data.data(), size_t(data.length()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

using media_test::drain;

class srtp_port_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        for (const char* name : {"packet_size", "comfort_noise_level", "allow_pass_through", "keep_alive_threshold",
                                 "symmetrical_rtp"})
            media_setting_apply(str(name), setting_value(setting_index_by_name(str(name))));
    }
    void TearDown() override {
        h.close();
        media_test::media_dir_test::TearDown();
    }
    int setup_port(int index, int remote_port) {
        h.create(index);
        int local = 0;
        int rtp4 = media_test::bound_socket(&local), rtcp4 = media_test::bound_socket(nullptr);
        h.send(C::use_audio_ports, port_field(index) + field(F::local_port, local) + field(F::rtp4_descriptor, rtp4) +
                                       field(F::rtcp4_descriptor, rtcp4) + field(F::rtp6_descriptor, media_test::bound_socket(nullptr, true)) +
                                       field(F::rtcp6_descriptor, media_test::bound_socket(nullptr, true)));
        payload_type_map map;
        map.add(0, codec_pcmu);
        map.preference = {codec_pcmu};
        map.send_codec = codec_pcmu;
        h.send(C::payload_type_map, port_field(index) + map.to_tlv());
        str lo = ip_adr_from_text(str("127.0.0.1"));
        // RTCP multiplexed on the RTP port (the same remote address for both).
        h.send(C::remote_addresses, port_field(index) + field(F::remote_rtp_address, lo) +
                                        field(F::remote_rtp_port, remote_port) + field(F::remote_rtcp_address, lo) +
                                        field(F::remote_rtcp_port, remote_port));
        return local;
    }
    void keys(int index, const str& send, const str& receive, const str& suite) {
        h.send(C::audio_srtp_keys, port_field(index) + field(F::send_key, send) + field(F::receive_key, receive) +
                                       field(F::crypto_suite, suite) + field(F::mki, str()));
    }
    void turn() {
        for (int i = 0; i < 5; i++) {
            srv_run_mutex.lock("srtp_port_test", 1);
            media_loop_pass(2);
            srv_run_mutex.unlock("srtp_port_test", 1);
        }
    }
    // Turns the loop until the condition holds (bounded, for a loaded machine).
    template <class F>
    void turn_until(F done) {
        for (int i = 0; i < 400 && !done(); i++) turn();
    }
};

TEST_F(srtp_port_test, protected_call_relayed_between_libsrtp_peers) {
    for (bool short_tag : {false, true}) {
        SCOPED_TRACE(short_tag ? "sha1_32" : "sha1_80");
        int a_port = 0, b_port = 0;
        int a = media_test::bound_socket(&a_port), b = media_test::bound_socket(&b_port);
        int to = setup_port(1, a_port);
        int port2 = setup_port(2, b_port);
        auto to_b_port = [&] { return port2; };
        str suite = short_tag ? str("\0\2", 2) : str("\0\1", 2);
        // Port 1 receives with key_a (A's key); port 2 sends to B with key_b.
        keys(1, key_b(), key_a(), suite);
        keys(2, key_b(), key_a(), suite);
        h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
        h.send(C::start_sending, port_field(1));
        h.send(C::start_sending, port_field(2));
        libsrtp_session from_a(key_a(), short_tag, false), to_b(key_b(), short_tag, true);
        // No protected packet leaves a port before its remote has sent: B speaks first.
        libsrtp_session from_b(key_a(), short_tag, false);
        send_to_port(b, to_b_port(), from_b.protect(rtp_packet(0, 9, 0, 0x0E0E0E0E, test_payload(160, 50))));
        turn();
        std::vector<str> sent_payloads;
        int forged = 0;
        for (int i = 0; i < 40; i++) {
            int seq = (65520 + i) & 0xFFFF;
            str payload = test_payload(160, i);
            str packet = from_a.protect(rtp_packet(0, seq, uint32_t(i * 160), 0x0A0A0A0A, payload));
            send_to_port(a, to, packet);
            sent_payloads.push_back(payload);
            rtp_port* p1 = media_port_at(1);
            turn_until([&] { return p1->packets_received == sent_payloads.size(); });
            if (i % 10 == 5) {
                send_to_port(a, to, packet);   // replay
                str tampered = packet;
                tampered.writable_data()[40] ^= 0x20;
                send_to_port(a, to, tampered);
                forged++;
                turn_until([&] { return p1->srtp_failures == unsigned(forged) && p1->srtp_replays == unsigned(forged); });
            }
        }
        // A restart of A under a new SSRC is followed.
        str restarted = test_payload(160, 77);
        send_to_port(a, to, from_a.protect(rtp_packet(0, 5, 0, 0x0B0B0B0B, restarted)));
        sent_payloads.push_back(restarted);
        turn_until([&] { return media_port_at(1)->packets_received == sent_payloads.size(); });
        // The port's own report and its goodbye reach B as SRTCP that libsrtp
        // accepts: SR + SDES with the CNAME, then one BYE with the reason.
        h.send(C::port_settings, port_field(2) + field(F::port_rtcp_name, "leg@example.org"));
        // Port 1 passes B's SSRC on to A: port 2 reports itself only once no
        // report of A was relayed to it for 10 s, as if its stream had begun
        // that long ago.
        media_port_at(2)->first_rtp_time = usec_time(usec_time::now().value() - 11000000);
        send_rtcp_sr(*media_port_at(2));
        h.send(C::rtcp_bye, port_field(2) + field(F::bye_reason, "Call Disconnected"));
        h.send(C::rtcp_bye, port_field(2) + field(F::bye_reason, "Call Disconnected"));
        std::vector<str> datagrams;
        int rtp_count = 0;
        turn_until([&] {
            for (const str& d : drain(b)) {
                datagrams.push_back(d);
                rtp_count += !(d.at(1) >= 200 && d.at(1) <= 204);
            }
            bool bye = false;
            for (const str& d : datagrams) bye |= d.at(1) == 203;
            return rtp_count >= int(sent_payloads.size()) && bye;
        });
        std::vector<str> got, reports;
        for (const str& d : datagrams) {
            if (d.at(1) >= 200 && d.at(1) <= 204) {
                str plain = to_b.unprotect(d, true);
                EXPECT_FALSE(plain.empty()) << "libsrtp refused the port's SRTCP";
                reports.push_back(plain);
                continue;
            }
            str plain = to_b.unprotect(d);
            EXPECT_FALSE(plain.empty()) << "libsrtp refused a packet the port sent";
            if (!plain.empty()) got.push_back(plain.substr(12));
        }
        // Every genuine packet reaches B once, in order; the replays and the
        // forgeries never do.
        EXPECT_EQ(got, sent_payloads);
        // The report timer may have sent reports of its own before; the last
        // report carries the CNAME, and exactly one BYE ends the stream.
        ASSERT_GE(reports.size(), 2u);
        str sr;
        for (const str& r : reports)
            if (r.at(1) == 200 && r.find(str("leg@example.org")) >= 0) sr = r;
        ASSERT_FALSE(sr.empty());
        EXPECT_EQ(sr.at(0) & 0x1F, 1);   // one report block
        EXPECT_GE(sr.find(str("leg@example.org")), 0);
        EXPECT_EQ(sr.substr(28, 4), str("\x0E\x0E\x0E\x0E", 4));   // about B's stream
        int byes = 0;
        for (const str& r : reports) byes += r.at(1) == 203;
        EXPECT_EQ(byes, 1);
        for (const str& r : reports)
            if (r.at(1) == 203) { EXPECT_GE(r.find(str("Call Disconnected")), 0); }
        rtp_port* p1 = media_port_at(1);
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ(p1->srtp_failures, unsigned(forged));
        EXPECT_EQ(p1->srtp_replays, unsigned(forged));
        EXPECT_EQ(p1->packets_received, unsigned(sent_payloads.size()));
        h.send(C::delete_port, port_field(1));
        h.send(C::delete_port, port_field(2));
        ::close(a);
        ::close(b);
        h.events();
    }
}

TEST_F(srtp_port_test, forged_packets_do_not_latch_and_suite_zero_is_refused) {
    int a_port = 0, x_port = 0;
    int a = media_test::bound_socket(&a_port), x = media_test::bound_socket(&x_port);
    int to = setup_port(1, a_port);
    keys(1, key_b(), key_a(), str("\0\1", 2));
    // A forger from another address with a new SSRC: neither the source nor
    // the SSRC moves, and nothing counts as media.
    libsrtp_session wrong(key_b(), false, false);
    send_to_port(x, to, wrong.protect(rtp_packet(0, 1, 0, 0x0C0C0C0C, test_payload(160, 1))));
    turn();
    rtp_port* p = media_port_at(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->recv_ssrc.empty());
    EXPECT_TRUE(p->rtp_source.is_unset());
    EXPECT_EQ(p->packets_received, 0u);
    EXPECT_EQ(p->srtp_failures, 1u);
    // The first authenticated packet reports itself once with the DTLS flag.
    libsrtp_session right(key_a(), false, false);
    h.events();
    send_to_port(a, to, right.protect(rtp_packet(0, 2, 0, 0x0D0D0D0D, test_payload(160, 2))));
    send_to_port(a, to, right.protect(rtp_packet(0, 3, 0, 0x0D0D0D0D, test_payload(160, 3))));
    turn();
    int flagged = 0;
    for (const event_seen& e : h.events())
        if (e.tag == int(E::rtp_arrived) && e.fields().text(F::dtls_clean) == "true") flagged++;
    EXPECT_EQ(flagged, 1);
    EXPECT_EQ(p->packets_received, 2u);
    // Keys of the suite without authentication are refused: nothing is
    // accepted any more, plain or protected.
    keys(1, key_b(), key_a(), str("\0\0", 2));
    EXPECT_TRUE(p->srtp_key_in.empty());
    EXPECT_FALSE(p->srtp_in().keyed());
    send_to_port(a, to, rtp_packet(0, 4, 0, 0x0D0D0D0D, test_payload(160, 4)));
    turn();
    EXPECT_EQ(p->packets_received, 2u);
    ::close(a);
    ::close(x);
}

// A browser's leg (port 1) is told at SDP time that it carries SRTP only,
// before any key: the plain phone's audio (port 2) then reaches the browser
// not at all until the keys are in and the browser has sent, and after that
// only protected, whether relayed unchanged or transcoded.
TEST_F(srtp_port_test, a_leg_that_needs_srtp_sends_nothing_before_its_keys) {
    for (const char* pass_through : {"always", "false"}) {
        SCOPED_TRACE(pass_through);
        media_setting_apply(str("allow_pass_through"), str(pass_through));
        int a_port = 0, b_port = 0;
        int a = media_test::bound_socket(&a_port), b = media_test::bound_socket(&b_port);
        h.create(1);
        h.send(C::port_settings, port_field(1) + field(F::srtp_required, "true"));
        int to_browser_leg = setup_port(1, a_port);
        int to_phone_leg = setup_port(2, b_port);
        h.send(C::connect_group, port_field(1) + field(F::group_member, 2));
        h.send(C::connect_group, port_field(2) + field(F::group_member, 1));
        h.send(C::start_sending, port_field(1));
        h.send(C::start_sending, port_field(2));
        rtp_port* browser_leg = media_port_at(1);
        rtp_port* phone_leg = media_port_at(2);
        ASSERT_NE(browser_leg, nullptr);
        ASSERT_NE(phone_leg, nullptr);
        EXPECT_TRUE(browser_leg->srtp_required);
        EXPECT_FALSE(phone_leg->srtp_required);
        // The phone talks; the browser's plain RTP (a forgery as far as the
        // leg knows) is not taken either.
        int seq = 100;
        auto phone_talks = [&](int packets) {
            unsigned before = phone_leg->packets_received;
            for (int i = 0; i < packets; i++, seq++)
                send_to_port(b, to_phone_leg, rtp_packet(0, seq, uint32_t(seq * 160), 0x0B0B0B0B, test_payload(160, seq)));
            turn_until([&] { return phone_leg->packets_received == before + unsigned(packets); });
            EXPECT_EQ(phone_leg->packets_received, before + unsigned(packets));
        };
        phone_talks(10);
        send_to_port(a, to_browser_leg, rtp_packet(0, 1, 0, 0x0A0A0A0A, test_payload(160, 1)));
        for (int i = 0; i < 10; i++) turn();
        EXPECT_EQ(browser_leg->packets_received, 0u);
        EXPECT_TRUE(drain(a).empty()) << "the browser got media before its leg had keys";
        // Keys (DTLS's), and the browser's first SRTP packet.
        keys(1, key_b(), key_a(), str("\0\1", 2));
        libsrtp_session from_browser(key_a(), false, false), to_browser(key_b(), false, true);
        phone_talks(5);
        EXPECT_TRUE(drain(a).empty()) << "media before the browser's first packet";
        send_to_port(a, to_browser_leg, from_browser.protect(rtp_packet(0, 2, 160, 0x0A0A0A0A, test_payload(160, 2))));
        turn_until([&] { return browser_leg->packets_received == 1; });
        ASSERT_EQ(browser_leg->packets_received, 1u);
        phone_talks(20);
        std::vector<str> got;
        turn_until([&] {
            for (const str& d : drain(a)) got.push_back(d);
            int media = 0;
            for (const str& d : got) media += !(d.at(1) >= 200 && d.at(1) <= 204);
            return media >= 5;
        });
        int media = 0;
        for (const str& d : got) {
            bool rtcp = d.at(1) >= 200 && d.at(1) <= 204;
            if (rtcp) {
                EXPECT_FALSE(to_browser.unprotect(d, true).empty()) << "plain RTCP to the browser";
                continue;
            }
            media++;
            EXPECT_FALSE(to_browser.unprotect(d).empty()) << "plain RTP to the browser";
        }
        EXPECT_GE(media, 5);
        h.send(C::delete_port, port_field(1));
        h.send(C::delete_port, port_field(2));
        ::close(a);
        ::close(b);
        h.events();
    }
    media_setting_apply(str("allow_pass_through"), setting_value(setting_index_by_name(str("allow_pass_through"))));
}

#else

TEST(srtp_interop, libsrtp2_is_installed) { FAIL() << "libsrtp2 is missing: install the Debian package libsrtp2-dev"; }

#endif

}  // namespace

}  // namespace srtp_test
