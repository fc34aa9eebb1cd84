// What a media port takes over and passes on besides its audio: a leg's start
// of sending with its RTCP name, the state
// copied from another port (prompts, music, conference, streams), the count of
// live music receivers, video RTCP relayed from the accepted video peer only,
// and a fax being received taking the audio.
#include "core/clock.h"
#include "core/timer.h"
#include "fax/fax_modem.h"
#include "fax/t30_session.h"
#include "media/audio_cache.h"
#include "media/call_port_control.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/media_port.h"
#include "media/media_sources.h"
#include "media/rtcp.h"
#include "media/srtp_port.h"
#include "media/wav_format.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <unistd.h>

namespace port_state_test {

using namespace media_harness;
using media_test::s;

using media_test::bound_socket;
using media_test::wav_file;

namespace {

// Sends port commands through the loop harness and calls the packet functions directly, then reads
// the result from the ports' views, the cache usage counts and loopback sockets standing in for
// peers. The fixture clears the audio cache and the live music around each test and pins the media
// clock, so counts start from a known point. Packet times are passed as arguments, which lets time
// limits be tested without waiting. Relaying needs the ports linked with connect_peer and a socket
// attached to the sending side first.
ip_port address(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.1")), port_number); }
// Differs from address() in the IP address alone, for a sender that uses the right port number
// from the wrong host.
ip_port address2(int port_number) { return ip_port(ip_adr_from_text(str("127.0.0.2")), port_number); }

using media_test::drain;

// A receiver report of the SSRC: version 2, no blocks.
str receiver_report(uint32_t ssrc) {
    // The length field counts 32-bit words less one, so these 8 bytes give 1. The SSRC goes in
    // high byte first: 0x01020304 becomes 1, 2, 3, 4.
    char b[8] = {char(0x80), char(201), 0, 1, char(ssrc >> 24), char(ssrc >> 16), char(ssrc >> 8), char(ssrc)};
    return str(b, 8);
}

// A 12-byte header with payload type 0 (PCMU) and SSRC 9, the same for each packet, so packets of
// different sequence numbers look like one stream. The timestamp repeats the sequence number, so
// it does not advance by the number of samples. The sequence number must fit in 16 bits.
str rtp_packet(int seq, const str& payload) {
    char h[12] = {char(0x80), 0, char(seq >> 8), char(seq), 0, 0, char(seq >> 8), char(seq), 0, 0, 0, 9};
    return str(h, 12) + payload;
}

// The -1 keeps a name the cache cannot inspect apart from a cached file with no users, which gives
// 0.
int cache_usage(const char* name) {
    audio_cache_view v;
    return audio_cache_inspect(str(name), v) ? v.usage : -1;
}

// In microseconds, so 9000 seconds. No test here moves it, so times taken through pinned are
// equal.
uint64_t now_us = 9000000000;
usec_time pinned() { return usec_time(now_us); }

// Holds the harness and the descriptors that a test reads from. Those opened through
// socket_for_test are closed in TearDown, so a test need not close them even when an ASSERT ends
// it early.
class port_state_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    std::vector<int> fds;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        codec_registry_init();
        audio_cache_clear();
        moh_reset();
        // The clock is a function pointer kept outside the fixture, so TearDown has to put back
        // nullptr or later tests would run on the pinned time.
        media_sources_set_clock(pinned);
    }
    // The base class comes last here as it came first in SetUp. Sockets attached straight to a
    // port are not in fds and are not closed by this loop.
    void TearDown() override {
        for (int fd : fds) ::close(fd);
        media_sources_set_clock(nullptr);
        h.close();
        audio_cache_clear();
        moh_reset();
        media_dir_test::TearDown();
    }
    // Sends a create on each call, so a test calls it once for an index and keeps the reference,
    // calling it again only to get a new port after a delete. The lookup is dereferenced unchecked
    // and relies on the create having been carried out.
    rtp_port& port(int index) {
        h.create(index);
        return *media_port_at(index);
    }
    // Writes the bound UDP port number to number, so that a port under test can be pointed at this
    // socket.
    int socket_for_test(int* number) {
        int fd = bound_socket(number);
        fds.push_back(fd);
        return fd;
    }
    // A peer whose video RTCP goes to a socket of the test.
    int video_peer(int index) {
        // Two sockets are involved: fd, which the test reads, and another attached to the port's
        // video_rtcp4 slot, from which the port sends. Calling video() makes the video part, so
        // this helper is not for tests that expect a port without one.
        rtp_port& q = port(index);
        int number = 0;
        int fd = socket_for_test(&number);
        q.video().rtcp_remote = address(number);
        q.socket(video_rtcp4).attach(0, bound_socket(nullptr), false);
        return fd;
    }
};

TEST_F(port_state_test, copy_takes_prompts_music_conference_and_streams) {
    audio_cache_store(str("a.wav"), wav_file(7, str('\x21', 800)), str("lr"));
    audio_cache_store(str("b.wav"), wav_file(7, str('\x22', 800)), str("lr"));
    audio_cache_store(str("m.wav"), wav_file(7, str('\x33', 8000)), str("lr"));
    rtp_port& from = port(1);
    rtp_port& to = port(2);
    // Exists so that the target has a peer link, which the copy must drop.
    port(3);
    h.send(C::play, port_field(1) + field(F::prompt_reference, "a.wav b.wav") + field(F::loop, "true") +
                        field(F::report_playback_end, "true"));
    h.send(C::music_on_hold, port_field(1) + field(F::music, "m.wav") + field(F::gain, 1000) +
                                 field(F::gain_step, 5) + field(F::gain_limit, 4000));
    h.send(C::conference, port_field(1) + field(F::port_conference, 77));
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 7));
    // Lets the prompt and the fade run before the copy, so that position and gain are compared in
    // mid-play. The gain has then risen above the 1000 it was started with.
    for (int i = 0; i < 4; i++) get_10ms(from, codec_pcmu);
    to.connect_peer(3);
    // Read after the source has opened its files and before the copy, so the differences below
    // come from the copy and the deletes alone.
    int prompt_users = cache_usage("a.wav"), music_users = cache_usage("m.wav");
    ASSERT_GE(prompt_users, 1);
    ASSERT_GE(music_users, 1);

    h.send(C::copy_media_state, port_field(2) + field(F::copy_from_port, 1));
    EXPECT_EQ(s(to.playout_view().play_text), "a.wav b.wav");
    EXPECT_EQ(to.playout_view().play_list, from.playout_view().play_list);
    EXPECT_EQ(s(to.playout_view().prompt.source_name()), "a.wav");
    EXPECT_EQ(to.playout_view().prompt.position_bytes(), from.playout_view().prompt.position_bytes());
    EXPECT_TRUE(to.prompt_loop);
    EXPECT_TRUE(to.report_prompt_end);
    EXPECT_EQ(s(to.music_view().moh_text), "m.wav");
    EXPECT_EQ(s(to.music_view().moh.source_name()), "m.wav");
    EXPECT_EQ(to.music_view().music_gain, from.music_view().music_gain) << "the fade goes on where it is";
    EXPECT_GT(to.music_view().music_gain, 1000);
    EXPECT_EQ(to.music_view().gain_step, 5);
    EXPECT_EQ(to.music_view().gain_limit, 4000);
    EXPECT_TRUE(to.peers.empty()) << "its targets are dropped";
    EXPECT_EQ(to.mixer_group_id, 77);
    ASSERT_NE(conference_mixer_find(77), nullptr);
    // Port 1 from its own command and port 2 from the copy.
    EXPECT_EQ(conference_mixer_find(77)->members.size(), 2u);
    EXPECT_EQ(to.streams_view().streams.count(str("ts")), 1u);
    EXPECT_EQ(to.playback_started, from.playback_started);
    // Each copy of a cached file is counted, so each close gives one back.
    EXPECT_EQ(cache_usage("a.wav"), prompt_users + 1);
    EXPECT_EQ(cache_usage("m.wav"), music_users + 1);
    h.send(C::delete_port, port_field(1));
    h.send(C::delete_port, port_field(2));
    // Two users are gone since the count stood at prompt_users + 1. With prompt_users 1 the count
    // goes 1, 2, 0; as it was at least 1, the expected value can never be the -1 of a missing
    // entry.
    EXPECT_EQ(cache_usage("a.wav"), prompt_users - 1);
    EXPECT_EQ(cache_usage("m.wav"), music_users - 1);
    EXPECT_EQ(conference_mixer_find(77), nullptr) << "the last leave removes the mixer";
}

TEST_F(port_state_test, copy_with_a_missing_port_or_itself_changes_nothing) {
    rtp_port& p = port(4);
    p.playout().play_text = str("x.wav");
    // A link to itself gives the port one peer, which a copy that went ahead would drop. The
    // commands then name a missing source, the port itself and a missing target.
    p.connect_peer(4);
    h.send(C::copy_media_state, port_field(4) + field(F::copy_from_port, 99));
    h.send(C::copy_media_state, port_field(4) + field(F::copy_from_port, 4));
    h.send(C::copy_media_state, port_field(98) + field(F::copy_from_port, 4));
    EXPECT_EQ(s(p.playout_view().play_text), "x.wav");
    EXPECT_EQ(p.peers.size(), 1u);
}

// Looking at a port makes none of its parts: the views give the defaults,
// and the paths that only read (playout, the pass-through decision, video
// and its RTCP sent to a port without video, commands that set what is
// already so) leave the port as it was.
TEST_F(port_state_test, looking_at_a_port_makes_no_part) {
    rtp_port& p = port(1);
    rtp_port& peer = port(2);
    EXPECT_EQ(media_test::made_parts(p), "");
    EXPECT_EQ(p.video_view().seq, 32768u);
    EXPECT_TRUE(p.video_view().rtp_remote.is_unusable());
    EXPECT_EQ(p.music_view().music_gain, 65536);
    EXPECT_EQ(p.music_view().gain_step, 0);
    EXPECT_TRUE(p.playout_view().play_text.empty());
    EXPECT_TRUE(p.recording_view().recorders.empty());
    EXPECT_TRUE(p.streams_view().streams.empty());
    // The loop relies on the slot order: the audio slots come before video_rtp4, and the slots
    // from there on have no socket until something needs one.
    for (int slot = video_rtp4; slot < media_socket_count; slot++) EXPECT_EQ(p.find_socket(slot), nullptr) << slot;
    EXPECT_NE(p.find_socket(audio_rtcp6), nullptr);

    p.payload_map.add(0, codec_pcmu);
    p.payload_map.send_codec = codec_pcmu;
    p.connect_peer(2);
    peer.connect_peer(1);
    // Both links are in place by now, so the decision is made for a connected pair and not for a
    // port without peers.
    determine_pt_mode(p);
    for (int i = 0; i < 5; i++) get_10ms(p, codec_pcmu);
    send_video_rtcp_packet(p, receiver_report(7));
    int slot = -1;
    // The slot is filled in even though there is no address to send to, so a caller has to test
    // the address and not the slot.
    EXPECT_TRUE(video_rtp_destination(p, slot).is_unusable());
    EXPECT_EQ(slot, video_rtp4);
    receive_video_rtcp(peer, receiver_report(7), address(43001), ip_port(), usec_time(1000));
    // Empty keys set nothing, so they must not bring a part into being either.
    set_srtp_keys(p, true, str(), str(), str(), str());
    // From here the commands ask for what already holds: no prompt, no pause, no recorder under
    // the key, no such stream, no music.
    h.send(C::play, port_field(1) + field(F::prompt_reference, "") + field(F::loop, "false"));
    h.send(C::recording_pause, port_field(1) + field(F::pause, "false"));
    h.send(C::recording, port_field(1) + field(F::recording_key, "r") + field(F::recording_file, ""));
    h.send(C::recording_second_name, port_field(1) + field(F::recording_key, "r") +
                                         field(F::recording_second_name, "x"));
    h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 255));
    h.send(C::music_on_hold, port_field(1));
    // Without a media_kind the address is for the audio, so it must not make the video part.
    h.send(C::remote_addresses, port_field(1) + field(F::remote_rtp_address, ip_adr_from_text(str("127.0.0.1"))) +
                                    field(F::remote_rtp_port, 42000));
    h.send(C::delete_port, port_field(1) + field(F::deletion_reason, "bye"));
    EXPECT_EQ(media_test::made_parts(peer), "");
    EXPECT_EQ(media_test::made_parts(port(1)), "");
}

// Each feature makes its own part, which works as before; the others stay
// unmade, and a port made again at the same index starts without any.
TEST_F(port_state_test, each_feature_makes_its_part_and_a_reused_index_starts_clean) {
    rtp_port& p = port(1);
    p.payload_map.add(0, codec_pcmu);
    std::string made;
    // Runs one feature and compares the whole list of parts, not just the new name: after the
    // second step it must read "video t38". A step that makes an extra part fails at once, and the
    // steps have to stay in the order in which made_parts lists the names.
    auto step = [&](const char* name, const std::function<void()>& use) {
        use();
        made += made.empty() ? name : std::string(" ") + name;
        EXPECT_EQ(media_test::made_parts(*media_port_at(1)), made) << name;
    };
    step("video", [&] {
        h.send(C::remote_addresses, port_field(1) + field(F::media_kind, "video") +
                                        field(F::remote_rtp_address, ip_adr_from_text(str("127.0.0.1"))) +
                                        field(F::remote_rtp_port, 43000));
        EXPECT_EQ(p.video_view().rtp_remote, address(43000));
        EXPECT_EQ(p.video_view().seq, 32768u) << "the part starts with the defaults";
    });
    step("t38", [&] {
        h.send(C::t38_remote_address, port_field(1) + field(F::destination_address, ip_adr_from_text(str("127.0.0.1"))) +
                                          field(F::destination_port, 44000));
        EXPECT_EQ(p.t38_state->remote, address(44000));
    });
    step("prompt", [&] {
        h.send(C::play, port_field(1) + field(F::codec, 1) + field(F::sample_rate, 8000) +
                            field(F::inline_audio, str('\x10', 160)));
        EXPECT_EQ(s(p.playout_view().prompt.source_name()), "inline");
    });
    step("music", [&] {
        // No gain is given, so the fade begins at the default of 65536 and not at a value from the
        // command.
        h.send(C::music_on_hold, port_field(1) + field(F::music, "space100") + field(F::gain_step, 100) +
                                     field(F::gain_limit, 4000));
        EXPECT_EQ(p.music_view().music_gain, 65536) << "a fade starts where the gain is";
        EXPECT_TRUE(p.music_view().moh.is_open());
    });
    step("recording", [&] {
        h.send(C::recording_pause, port_field(1) + field(F::pause, "true"));
        EXPECT_TRUE(p.recording_view().paused);
    });
    step("bursts", [&] {
        h.send(C::inbound_burst, port_field(1) + field(F::inbound_bursts, "all:max=9"));
        EXPECT_EQ(p.burst_state->max, 9);
        // The trigger lies one above the limit: max=9 gives 10.
        EXPECT_EQ(p.burst_state->trigger, 10);
    });
    step("decoding", [&] {
        // A consumer of the received audio: the fax tone detection.
        h.send(C::port_settings, port_field(1) + field(F::detect_fax_tone, "true"));
        str packet = rtp_packet(1, str('\xff', 160));
        // Must match the sender passed to process_rtp, so that the packet counts as the peer's
        // own. The peer_lines step needs the port locked to this source.
        p.rtp_remote = address(45000);
        process_rtp(p, packet, address(45000), usec_time(1000000), packet.length());
        EXPECT_EQ(p.packets_received, 1u);
    });
    step("streams", [&] {
        h.send(C::media_stream, port_field(1) + field(F::stream_name, "ts") + field(F::codec, 7));
        EXPECT_EQ(p.streams_view().streams.count(str("ts")), 1u);
    });
    step("peer_lines", [&] {
        // A stranger's packet on the port locked to its source, with its line.
        p.log_level = 5;
        str packet = rtp_packet(2, str('\xff', 160));
        // The IP address is that of the locked source and only the port number differs, 45002
        // against 45000, which is enough to make the packet foreign. It comes 20 ms after the
        // first, the length of 160 PCMU bytes.
        process_rtp(p, packet, address(45002), usec_time(1020000), packet.length());
        EXPECT_EQ(p.foreign_packets, 1u);
        p.log_level = 0;
    });

    h.send(C::delete_port, port_field(1) + field(F::deletion_reason, "bye"));
    // The checks go through this new reference, as p belongs to the port just deleted.
    rtp_port& again = port(1);
    EXPECT_EQ(media_test::made_parts(again), "");
    EXPECT_EQ(again.music_view().music_gain, 65536);
    EXPECT_TRUE(again.video_view().rtp_remote.is_unusable());
    EXPECT_TRUE(again.playout_view().prompt.source_name().empty());
}

TEST_F(port_state_test, live_music_receivers_are_counted_once_per_udp_port) {
    EXPECT_EQ(moh_rtp_count(), 0);
    // The first call for a UDP port makes its receiver and a repeated one finds it again, so 40000
    // twice and 40002 once count as 2.
    moh_rtp_get(40000);
    moh_rtp_get(40000);
    moh_rtp_get(40002);
    EXPECT_EQ(moh_rtp_count(), 2);
    // Drops the receivers as well, which is why the fixture calls it before and after each test.
    moh_reset();
    EXPECT_EQ(moh_rtp_count(), 0);
}

TEST_F(port_state_test, video_rtcp_relayed_from_the_accepted_peer_only) {
    rtp_port& source = port(1);
    source.video().rtcp_remote = address(43001);
    int plain_fd = video_peer(2);
    int mux_number = 0;
    int mux_fd = socket_for_test(&mux_number);
    rtp_port& muxed = port(3);
    // With rtcp_mux the reports go to rtp_remote through the video_rtp4 slot, so this port gets
    // neither an rtcp_remote nor an RTCP socket.
    muxed.video().rtcp_mux = true;
    muxed.video().rtp_remote = address(mux_number);
    muxed.socket(video_rtp4).attach(0, bound_socket(nullptr), false);
    source.connect_peer(2);
    source.connect_peer(3);
    str report = receiver_report(0x01020304);

    // A stranger's report goes nowhere and teaches the port nothing.
    receive_video_rtcp(source, report, address2(43001), ip_port(), usec_time(1000));
    EXPECT_TRUE(drain(plain_fd).empty());
    EXPECT_TRUE(source.video_view().rtcp_source.is_unset());

    receive_video_rtcp(source, report, address(43001), ip_port(), usec_time(2000));
    // Reading empties the socket, so each later check sees only what was relayed after this point.
    std::vector<str> got = drain(plain_fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], report) << "passed on unchanged";
    std::vector<str> muxed_got = drain(mux_fd);
    ASSERT_EQ(muxed_got.size(), 1u) << "a multiplexed peer gets it on its video RTP socket";
    EXPECT_EQ(source.video_view().rtcp_source, address(43001));
    EXPECT_EQ(source.video_view().last_packet_time, usec_time(2000));

    // Once the video RTP source is latched, its address may report too.
    source.video().rtp_source = address(43100);
    // Port 43999 is neither the RTCP remote's 43001 nor the latched 43100, so here the IP address
    // alone decides.
    receive_video_rtcp(source, report, address(43999), ip_port(), usec_time(3000));
    EXPECT_EQ(drain(plain_fd).size(), 1u);
    EXPECT_TRUE(drain(mux_fd).size() == 1u);
}

TEST_F(port_state_test, video_rtcp_under_srtcp_passes_only_authenticated) {
    rtp_port& source = port(1);
    source.video().rtcp_remote = address(43001);
    int fd = video_peer(2);
    source.connect_peer(2);
    str k(char('k'), 30), r(char('r'), 30);
    // The length is spelled out because the string begins with a zero byte and would otherwise be
    // empty.
    set_srtp_keys(source, true, k, r, str("\0\1", 2), str());
    // The far end protects with the port's receive key.
    port(9);
    rtp_port& far = *media_port_at(9);
    // The same two keys in swapped order: what this port protects with is what source checks with.
    set_srtp_keys(far, true, r, k, str("\0\1", 2), str());
    str report = receiver_report(0x0A0B0C0D);

    receive_video_rtcp(source, report, address(43001), ip_port(), usec_time(1000));
    EXPECT_TRUE(drain(fd).empty()) << "plain RTCP on a port keyed for SRTCP is never relayed";
    str protected_report = protect_rtcp(far, true, report);
    // Makes sure that protection took place; an unchanged report would turn the steps below into a
    // second test of plain RTCP.
    ASSERT_NE(protected_report, report);
    str forged = protected_report;
    // Byte 5 is in the SSRC, which SRTCP leaves readable but authenticates: 0x0B becomes 0x0A. The
    // change has to stay in this copy, as protected_report is still to be sent intact.
    forged.writable_data()[5] ^= 1;
    receive_video_rtcp(source, forged, address(43001), ip_port(), usec_time(1500));
    EXPECT_TRUE(drain(fd).empty()) << "a forged report is dropped";
    // Comes after the forged one on purpose. Both carry the same SRTCP index, so a rejected report
    // must not use it up for the real one.
    receive_video_rtcp(source, protected_report, address(43001), ip_port(), usec_time(2000));
    std::vector<str> got = drain(fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], report) << "the peer without keys gets the plain report";
}

TEST_F(port_state_test, fax_reception_takes_the_audio) {
    rtp_port& p = port(1);
    p.log_level = 9;
    p.payload_map.add(0, codec_pcmu);
    p.rtp_remote = address(44000);
    int peer_number = 0;
    int peer_fd = socket_for_test(&peer_number);
    rtp_port& q = port(2);
    q.payload_map.add(0, codec_pcmu);
    q.payload_map.send_codec = codec_pcmu;
    q.rtp_remote = address(peer_number);
    q.socket(audio_rtp4).attach(0, bound_socket(nullptr), false);
    p.connect_peer(2);
    q.connect_peer(1);
    // With codecs, addresses and links set on both ports, audio from port 1 has a way to port 2,
    // so silence at the peer socket is due to the fax.
    determine_pt_mode(p);
    p.t38().modem = std::make_unique<fax_modem>();
    // The modem is started by hand, without tone detection, and only then put into page reception,
    // the state this test is about.
    p.audio_fax()->start(0, p.id);
    p.audio_fax()->set_mode(fax_modem_mode::receive_page);

    // Lost audio inside a page is no reason to end the call.
    int seq = 100;
    for (int i = 0; i < 6; i++) {
        str packet = rtp_packet(seq, str('\x55', 160));
        // Steps of two leave a gap before each packet after the first: 100, 102, up to 110. The
        // arrival times still go up by an even 20 ms.
        seq += 2;
        process_rtp(p, packet, p.rtp_remote, usec_time(uint64_t(1000000 + i * 20000)), packet.length());
    }
    EXPECT_EQ(p.audio_fax()->mode(), fax_modem_mode::receive_page);
    EXPECT_TRUE(drain(peer_fd).empty()) << "nothing is relayed while the fax is received";
    // The loss must not have been reported as a hangup tone, whatever other events were sent.
    for (const event_seen& e : h.events()) EXPECT_NE(e.tag, int(E::hangup_tone));
}

TEST_F(port_state_test, a_leg_starts_sending_once_with_its_rtcp_name) {
    // The name is user@host, the host alone when there is no user, and PBX when there is no host,
    // even if a user is known. States 100, 180 and 200 start the sending; 486, a final refusal in
    // SIP, does not.
    struct {
        const char* user;
        const char* host;
        int state;
        const char* cname;   // nullptr: nothing is sent
    } cases[] = {
        {"101", "pbx.test", 180, "101@pbx.test"},
        {"", "pbx.test", 200, "pbx.test"},
        {"101", "", 100, "PBX"},
        {"101", "pbx.test", 486, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        call_port& leg = call_ports.at(allocate_call_port(str("leg-") + str(n++)));
        // Lets the loop handle what the allocation queued before the media port is looked up; it
        // is created below only if it is still missing.
        h.pump();
        if (!media_port_at(leg.index)) h.create(leg.index);
        rtp_port& media = *media_port_at(leg.index);
        // A marker: if it is still there after the start, no name was sent to the media port.
        media.cname = str("unset");
        leg.local_party.uri.user = str(c.user);
        leg.local_party.uri.host = str(c.host);
        leg.state_code = c.state;
        start_call_port_sending(leg, leg.offer);
        h.pump();
        EXPECT_EQ(s(media.cname), c.cname ? c.cname : "unset") << c.user << "@" << c.host << " " << c.state;
        EXPECT_EQ(leg.offer.sending_media, c.cname != nullptr);
        if (!c.cname) continue;
        EXPECT_TRUE(media.symmetric_rtp) << "the setting symmetrical_rtp";
        // Once per media start.
        media.cname = str("again");
        start_call_port_sending(leg, leg.offer);
        h.pump();
        EXPECT_EQ(s(media.cname), "again");
    }
}

}  // namespace

// T.38 from a second source takes over the learned address only after 100 ms
// without packets from the first: one forged datagram cannot redirect a fax.
TEST_F(port_state_test, a_t38_source_is_replaced_only_after_100_ms_of_quiet) {
    rtp_port& p = port(3);
    p.t30().start(3, 1, str("Sales"), str("fax-1.pdf"));
    int seq = 0;
    // Six bytes of UDPTL: the sequence number high byte first, a primary packet of length 1 and no
    // redundant ones. The number runs on across both senders, so no datagram repeats an earlier
    // one.
    auto udptl = [&seq]() {
        char packet[6] = {char(seq >> 8), char(seq & 0xFF), 1, 0, 0, 0};
        seq++;
        return str(packet, 6);
    };
    // The two differ only in port number, which already makes them separate sources.
    ip_port first = address(41000), second = address(42000);
    const ip_port local = address(43000);
    p.receive_t38(udptl(), first, local, usec_time(uint64_t(1000000)));
    EXPECT_EQ(p.t38().learned, first);
    p.receive_t38(udptl(), second, local, usec_time(uint64_t(1020000)));
    EXPECT_EQ(p.t38().learned, first);
    // Restarts the quiet time, which is counted from the latest packet of the learned source.
    p.receive_t38(udptl(), first, local, usec_time(uint64_t(1040000)));
    // 1139000 - 1040000 is 99 ms, just short of the limit.
    p.receive_t38(udptl(), second, local, usec_time(uint64_t(1139000)));
    EXPECT_EQ(p.t38().learned, first);
    // Now 101 ms since the first source was heard. The second source's own packet 2 ms earlier
    // does not count, or it could never take over.
    p.receive_t38(udptl(), second, local, usec_time(uint64_t(1141000)));
    EXPECT_EQ(p.t38().learned, second);
    // A datagram taken for RTP teaches nothing.
    str rtp_like(uint8_t(0), 13);
    // The top two bits now read as version 2, as in an RTP header, and the 13 bytes are longer
    // than the 12 of such a header.
    rtp_like.set_at(0, 0x80);
    // Sent 859 ms after the last packet, so the quiet time alone would have allowed a change of
    // source; what prevents it is the look of the datagram.
    p.receive_t38(rtp_like, first, local, usec_time(uint64_t(2000000)));
    EXPECT_EQ(p.t38().learned, second);
}

}  // namespace port_state_test
