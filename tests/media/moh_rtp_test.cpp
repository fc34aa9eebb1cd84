#include "media/codec_registry.h"
#include "media/media_port.h"
#include "media/media_sources.h"
#include "media/wav_format.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/interfaces.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <vector>

namespace moh_rtp_test {

using namespace media_harness;

namespace {

int sample(const str& text, int i) { return int16_t(uint16_t(text.at(2 * i) | (text.at(2 * i + 1) << 8))); }

// An RTP packet with a big-endian 16-bit linear payload of the values.
str packet(uint32_t ssrc, std::vector<int> values, int first = 0x80) {
    str p;
    p += char(first);
    p += char(0x0B);
    p += str('\0', 6);
    for (int i = 3; i >= 0; i--) p += char((ssrc >> (8 * i)) & 0xFF);
    for (int v : values) {
        p += char((v >> 8) & 0xFF);
        p += char(v & 0xFF);
    }
    return p;
}

std::vector<int> ramp(int from, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; i++) v.push_back(from + i);
    return v;
}


class moh_rtp_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        net_set_families_in_use(true, false);
    }
    void TearDown() override {
        h.close();
        media_dir_test::TearDown();
    }
    static usec_time at_ms(int ms) { return usec_time(uint64_t(1000000000) + uint64_t(ms) * 1000); }
};

TEST_F(moh_rtp_test, packets_that_are_no_rtp_or_run_past_their_end) {
    moh_rtp* r = moh_rtp_get(1);
    moh_rtp_set_codec(*r, str("l16b"));
    struct row {
        const char* name;
        str data;
        int written;
    } rows[] = {
        {"short", str('\x80', 11), 0},
        {"version 0", packet(1, ramp(0, 4), 0x00), 0},
        {"csrc past the end", packet(1, ramp(0, 2), 0x8F), 0},
        {"extension word past the end", packet(1, {}, 0x90), 0},
        {"extension past the end", packet(1, {0, 40, 1, 2}, 0x90), 0},
        {"fine", packet(1, ramp(10, 4)), 4},
        {"extension inside", packet(1, {0, 1, 7, 7, 5, 6}, 0x90), 2},
    };
    for (const row& x : rows) {
        uint16_t before = moh_rtp_writer(*r);
        moh_rtp_on_rtp(*r, x.data, at_ms(0));
        EXPECT_EQ(uint16_t(moh_rtp_writer(*r) - before), x.written) << x.name;
    }
}

TEST_F(moh_rtp_test, readers_follow_the_writer) {
    moh_rtp* r = moh_rtp_get(2);
    moh_rtp_set_codec(*r, str("l16b"));
    for (int i = 0; i < 10; i++) moh_rtp_on_rtp(*r, packet(1, ramp(i * 160, 160)), at_ms(i * 20));
    uint16_t reader = 0;
    str out = moh_rtp_get_samples(*r, reader, 80, true);
    EXPECT_EQ(sample(out, 0), 1600 - 552) << "a restart starts 552 samples behind";
    // The stream pauses: the reader repeats the last sample.
    out = moh_rtp_get_samples(*r, reader, 600, false);
    EXPECT_EQ(sample(out, 599), 1599);
    EXPECT_EQ(sample(out, 598), 1599);
    // It resumes with more than the ring holds: the reader jumps to writer - 1024.
    for (int i = 0; i < 10; i++) moh_rtp_on_rtp(*r, packet(1, ramp(1600 + i * 160, 160)), at_ms(300 + i * 20));
    out = moh_rtp_get_samples(*r, reader, 2, false);
    EXPECT_EQ(sample(out, 1), 3200 - 1024);
    // A second sender is ignored while the first sends; after 100 ms it is taken.
    uint16_t before = moh_rtp_writer(*r);
    moh_rtp_on_rtp(*r, packet(2, ramp(0, 10)), at_ms(550));
    EXPECT_EQ(moh_rtp_writer(*r), before);
    moh_rtp_on_rtp(*r, packet(2, ramp(0, 10)), at_ms(700));
    EXPECT_EQ(uint16_t(moh_rtp_writer(*r) - before), 10);
    EXPECT_EQ(moh_rtp_get_samples(*r, reader, 0, false).length(), 0);
}

TEST_F(moh_rtp_test, writer_wrap_does_not_move_the_reader) {
    moh_rtp* r = moh_rtp_get(3);
    moh_rtp_set_codec(*r, str("l16b"));
    uint16_t reader = 0;
    int t = 0;
    for (int i = 0; i < 205; i++) moh_rtp_on_rtp(*r, packet(1, ramp(0, 160)), at_ms(t += 20));
    moh_rtp_get_samples(*r, reader, 80, true);
    for (int i = 0; i < 300; i++) {
        moh_rtp_on_rtp(*r, packet(1, ramp(i % 100, 80)), at_ms(t += 10));
        uint16_t before = reader;
        moh_rtp_get_samples(*r, reader, 80, false);
        EXPECT_EQ(uint16_t(reader - before), 80) << i;
    }
}

TEST_F(moh_rtp_test, set_codec_names) {
    moh_rtp* r = moh_rtp_get(4);
    struct row {
        const char* name;
        int codec;
    } rows[] = {{"l16l", codec_l16l}, {"l16b", codec_l16b}, {"pcmu", codec_pcmu}, {"pcma", codec_pcma}, {"x", codec_l16b}};
    for (const row& x : rows) {
        moh_rtp_set_codec(*r, str(x.name));
        EXPECT_EQ(moh_rtp_codec(*r), x.codec) << x.name;
    }
}

// A Python sender streams a mu-law tone to rtp:<port>:pcmu; a port on hold
// plays it as linear samples.
TEST_F(moh_rtp_test, live_stream_from_a_python_sender) {
    ASSERT_TRUE(test_peer::python3());
    h.send(C::create_port, port_field(5));
    rtp_port& p = *media_port_at(5);
    // The stream binds its port itself: a port another program takes first
    // leaves it without a socket, and another is tried.
    std::vector<int> before;
    moh_rtp_descriptors(before);
    int udp = test_loopback::bind_retrying("0.0.0.0", SOCK_DGRAM, [&](int candidate) {
        std::string text = "rtp:" + std::to_string(candidate) + ":pcmu";
        p.set_background(str(text.c_str()), str());
        std::vector<int> after;
        moh_rtp_descriptors(after);
        return moh_rtp_find(candidate) != nullptr && after.size() > before.size();
    });
    ASSERT_GT(udp, 0) << "the stream's socket is bound";
    std::string script =
        "import socket,struct,math\n"
        "def ulaw(x):\n"
        "    s=0x7F if x<0 else 0xFF\n"
        "    x=min(abs(x),32635)+0x84\n"
        "    e=max(0,x.bit_length()-8); e=min(e,7)\n"
        "    return (((e<<4)|((x>>(e+3))&0xF))^s)&0xFF\n"
        "u=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "n=0\n"
        "for k in range(40):\n"
        "    pay=bytes(ulaw(int(8000*math.sin(2*math.pi*1000*(n+i)/8000))) for i in range(160))\n"
        "    n+=160\n"
        "    u.sendto(struct.pack('!BBHII',0x80,0,k,k*160,0x1234)+pay,('127.0.0.1'," +
        std::to_string(udp) + "))\n";
    FILE* f = popen((std::string(test_peer::python3_path) + " - ").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    ASSERT_EQ(pclose(f), 0);
    moh_rtp* r = moh_rtp_find(udp);
    // A pass with a timer due reads no socket, and a socket gives one datagram
    // a pass: on a slow or busy machine many passes go by before all are read,
    // so the wait is bounded by time, not by a count of passes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (moh_rtp_writer(*r) < 40 * 160 && std::chrono::steady_clock::now() < deadline) h.pump();
    ASSERT_EQ(moh_rtp_writer(*r), 40 * 160) << "every packet received";
    str out = get_10ms(p, codec_internal);
    ASSERT_EQ(out.length(), 160);
    int loud = 0;
    for (int i = 0; i < 80; i++) loud += sample(out, i) > 4000 || sample(out, i) < -4000;
    EXPECT_GT(loud, 20) << "the tone is heard";
}

}  // namespace

}  // namespace moh_rtp_test
