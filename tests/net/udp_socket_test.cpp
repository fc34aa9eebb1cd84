#include "net/udp_socket.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(udp_socket, sends_and_receives_on_loopback) {
    const str v4_any('\0', 4), v6_any('\0', 16);
    struct { const str* any; str loop; } families[] = {
        {&v4_any, str("\x7f\x00\x00\x01", 4)},
        {&v6_any, str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16)},
    };
    for (auto& f : families) {
        udp_socket rx, tx;
        ASSERT_TRUE(rx.open("test-rx", 0, *f.any));
        ASSERT_TRUE(tx.open("test-tx", 0, *f.any));
        tx.set_destination(ip_port(f.loop, rx.local_address().port));
        EXPECT_TRUE(tx.send(str("hello world"), 5));
        EXPECT_FALSE(tx.send(str()));
        str got;
        ip_port from;
        for (int i = 0; i < 200 && !rx.receive(got, from); i++) usleep(5000);
        EXPECT_EQ(std::string(got.data(), size_t(got.length())), "hello");
        EXPECT_EQ(from.port, tx.local_address().port);
    }
}

TEST(udp_socket, rejects_bad_ports) {
    udp_socket s;
    EXPECT_FALSE(s.open("bad", 70000, str('\0', 4)));
    EXPECT_FALSE(s.is_open());
}
