// STUN and DTLS datagrams that a media port hands to the control thread are
// limited per port to 50 a second, the rest only counted, so a flood cannot
// grow the event pipe without bound.
#include "media/codec_registry.h"
#include "media/media_port.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "net/ip_port.h"

namespace stun_flood_test {

using namespace media_harness;

namespace {

class stun_flood_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_test::media_dir_test::SetUp();
        h.open();
    }
    void TearDown() override {
        h.close();
        media_test::media_dir_test::TearDown();
    }
    int packet_events() {
        int n = 0;
        for (const event_seen& e : h.events()) n += e.tag == int(E::packet);
        return n;
    }
};

usec_time at_ms(int ms) { return usec_time(uint64_t(2000000000) + uint64_t(ms) * 1000); }

TEST_F(stun_flood_test, fifty_a_second_per_port_and_the_rest_counted) {
    media_ports.create(1);
    media_ports.create(2);
    rtp_port& a = *media_port_at(1);
    rtp_port& b = *media_port_at(2);
    ip_port from(ip_adr_from_text(str("127.0.0.1")), 40000);
    str stun("\x00\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
    str dtls("\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 13);
    struct row {
        rtp_port* port;
        int first_ms;
        int count;
        int posted;
        unsigned dropped;   // on the port so far
    } rows[] = {
        {&a, 0, 40, 40, 0},
        {&a, 500, 30, 10, 20},     // the same second: 10 more, then only counted
        {&b, 600, 50, 50, 0},      // every port has its own budget
        {&a, 999, 5, 0, 25},
        {&a, 1000, 55, 50, 30},    // a new second
    };
    for (const row& r : rows) {
        for (int i = 0; i < r.count; i++)
            on_rtp(*r.port, i % 2 ? dtls : stun, from, at_ms(r.first_ms));
        EXPECT_EQ(packet_events(), r.posted) << r.first_ms;
        EXPECT_EQ(r.port->control_posts_dropped, r.dropped) << r.first_ms;
    }
}

}  // namespace

}  // namespace stun_flood_test
