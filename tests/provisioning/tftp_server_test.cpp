// The TFTP server at packet level: a UDP socket of the test plays the phone
// against the listening socket the setting opens, through the server loop's
// descriptor table and the control timers.
#include "provisioning/tftp_server.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tftp_server_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list) out += char(b);
    return out;
}

str request(int opcode, const std::string& name) {
    str p = bytes({0, opcode});
    p += str(name.data(), int(name.size()));
    p += char(0);
    p += str("octet");
    p += char(0);
    return p;
}

str ack(int block) { return bytes({0, 4, block >> 8, block & 0xff}); }

str data_packet(int block, const str& payload) { return bytes({0, 3, block >> 8, block & 0xff}) + payload; }

int block_of(const str& packet) { return (packet.at(2) << 8) | packet.at(3); }

class tftp_server_test : public loaded_dir_test {
protected:
    int port = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        net_set_families_in_use(true, false);
        create_directory(str("tftp"));
        port = test_loopback::bind_retrying("127.0.0.1", SOCK_DGRAM, [](int candidate) {
            settings_store_value(setting_ip_tftp_port, str("127.0.0.1:") + str(candidate));
            tftp_set_port();
            return tftp_listen_port(0) == candidate;
        });
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        tftp_close_ports();
        vendor_model_tftp.provide(nullptr);
        net_set_families_in_use(true, true);
        loaded_dir_test::TearDown();
    }

    struct phone {
        udp_socket socket;
        phone() { socket.open(str("phone"), 0, ip_adr_from_text(str("127.0.0.1")), true, false); }
    };

    ip_port listener() const { return ip_port(ip_adr_from_text(str("127.0.0.1")), port); }

    // Serves the loop until the phone receives a datagram (true) or the
    // passes run out; the source is where the datagram came from.
    static bool pump(phone& p, str& packet, ip_port& source, int passes = 200) {
        for (int i = 0; i < passes; i++) {
            if (descriptor_table_wait(10) > 0) descriptor_table_serve_ready();
            control_timer_queue.run_due(scheduler_now());
            packet = str();
            if (p.socket.receive(packet, source) && !packet.empty()) return true;
        }
        return false;
    }
    // Only serves the loop: nothing is expected for the phone.
    static bool quiet(phone& p) {
        str packet;
        ip_port source;
        return !pump(p, packet, source, 20);
    }
    // Runs the timers due within the next 0.95 s after 0.1 s of real time:
    // a one-second timer armed before the pause fires, and the one it arms
    // again (a second from now) does not.
    static void next_second() {
        usleep(100000);
        control_timer_queue.run_due(usec_time(scheduler_now().v + 950000));
    }
};

// A 512-byte file ends with an empty block; the leading '/' and '\' go.
TEST_F(tftp_server_test, folder_file_of_one_block_ends_with_an_empty_block) {
    str content('a', 512);
    ASSERT_TRUE(write_file(content, str("tftp/config.xml")));
    phone p;
    ASSERT_TRUE(p.socket.send_to(request(1, "/\\config.xml"), listener()));
    str packet;
    ip_port transfer;
    ASSERT_TRUE(pump(p, packet, transfer));
    EXPECT_NE(transfer.port, port);
    EXPECT_EQ(text(packet.left(4)), text(bytes({0, 3, 0, 1})));
    EXPECT_EQ(text(packet.substr(4)), text(content));
    ASSERT_TRUE(p.socket.send_to(ack(1), transfer));
    ASSERT_TRUE(pump(p, packet, transfer));
    EXPECT_EQ(text(packet), text(bytes({0, 3, 0, 2})));
    ASSERT_TRUE(p.socket.send_to(ack(2), transfer));
    EXPECT_TRUE(quiet(p));
    EXPECT_EQ(tftp_transfer_count(), 0);
    EXPECT_TRUE(test_log::logged("TFTP: config.xml found in the TFTP folder"));
    EXPECT_TRUE(test_log::logged("TFTP: Transfer finished successfully"));
}

// A file of many blocks arrives whole and in order, each block full but the
// last; the sizes cross the points where the server reads the file again.
TEST_F(tftp_server_test, folder_file_of_many_blocks_arrives_whole) {
    for (int size : {16 * 512, 16 * 512 + 1, 40 * 512 + 300}) {
        SCOPED_TRACE(size);
        str content;
        for (int i = 0; i < size; i++) content += char((unsigned(i) * 7919u) >> 3);
        ASSERT_TRUE(write_file(content, str("tftp/fw.bin")));
        phone p;
        ASSERT_TRUE(p.socket.send_to(request(1, "fw.bin"), listener()));
        str received, packet;
        ip_port transfer;
        int blocks = 0;
        for (;;) {
            ASSERT_TRUE(pump(p, packet, transfer));
            ASSERT_GE(packet.length(), 4);
            ASSERT_EQ(packet.at(1), 3);
            ASSERT_EQ(block_of(packet), blocks + 1);
            blocks++;
            str payload = packet.substr(4);
            received += payload;
            ASSERT_TRUE(p.socket.send_to(ack(blocks), transfer));
            if (payload.length() < 512) break;
            ASSERT_EQ(payload.length(), 512);
        }
        EXPECT_EQ(blocks, size / 512 + 1);
        EXPECT_TRUE(received == content);
        EXPECT_TRUE(quiet(p));
        EXPECT_EQ(tftp_transfer_count(), 0);
    }
}

// A repeated request keeps the running transfer; another port starts its own.
TEST_F(tftp_server_test, repeated_request_from_the_same_and_another_port) {
    ASSERT_TRUE(write_file(str('b', 700), str("tftp/boot.cfg")));
    phone first, second;
    str packet;
    ip_port source;
    ASSERT_TRUE(first.socket.send_to(request(1, "boot.cfg"), listener()));
    ASSERT_TRUE(pump(first, packet, source));
    ASSERT_TRUE(first.socket.send_to(request(1, "boot.cfg"), listener()));
    EXPECT_TRUE(quiet(first));
    EXPECT_EQ(tftp_transfer_count(), 1);
    EXPECT_TRUE(test_log::logged("TFTP: Message repetition, dropping read request for boot.cfg"));
    ASSERT_TRUE(second.socket.send_to(request(1, "boot.cfg"), listener()));
    ASSERT_TRUE(pump(second, packet, source));
    EXPECT_EQ(block_of(packet), 1);
    EXPECT_EQ(tftp_transfer_count(), 2);
}

// "../x" is never opened from the folder: the model script knows no file of
// that name. An unknown name gets error 1. A name that is not printable text
// (not UTF-8, a control character) is refused with error 2 before the folder
// or the script sees it, and the log shows it only escaped.
TEST_F(tftp_server_test, unsafe_unknown_and_unreadable_names) {
    static std::vector<std::string> asked;
    asked.clear();
    vendor_model_tftp.provide([](const str& file, const str&, device_identity&) {
        asked.push_back(text(file));
        return true;
    });
    ASSERT_TRUE(write_file(str("secret"), str("x")));
    const str not_found = bytes({0, 5, 0, 1}) + str("File Not Found") + bytes({0});
    const str refused = bytes({0, 5, 0, 2}) + str("Access violation") + bytes({0});
    const struct {
        int opcode;
        std::string name;
        const str& answer;
        const char* logged;   // the escaped name in the refusal's line, or nothing
    } cases[] = {
        {1, "../x", not_found, nullptr},
        {1, "missing.cfg", not_found, nullptr},
        {1, "caf\xc3\xa9.cfg", not_found, nullptr},
        {1, "cfg\xff\xfe.xml", refused, "cfg\\u00FF\\u00FE.xml"},
        // Held by the limit of the lines one address causes.
        {1, "cfg\x01.xml", refused, nullptr},
        {1, "\xc2\x9b" "1m.cfg", refused, nullptr},
        {2, "up\xe9.txt", refused, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone p;
        str packet;
        ip_port source;
        ASSERT_TRUE(p.socket.send_to(request(c.opcode, c.name), listener()));
        ASSERT_TRUE(pump(p, packet, source));
        EXPECT_EQ(source.port, port);
        EXPECT_EQ(text(packet), text(c.answer));
        if (c.logged) {
            EXPECT_TRUE(test_log::logged("TFTP: Refused the name \"" + std::string(c.logged) + "\" from 127.0.0.1:" +
                                         std::to_string(p.socket.local_port()) + ": it is not text"));
        }
    }
    const std::vector<std::string> want = {"../x", "missing.cfg", "caf\xc3\xa9.cfg"};
    EXPECT_EQ(asked, want);
    EXPECT_EQ(tftp_transfer_count(), 0);
    int refusals = 0;
    for (const std::string& line : test_log::texts()) {
        refusals += line.rfind("TFTP: Refused the name ", 0) == 0;
        for (const char* raw : {"\xff", "\x01", "\xc2\x9b", "up\xe9"}) EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
    EXPECT_EQ(refusals, 1);
    log_limit_flush();
    EXPECT_TRUE(test_log::logged_prefix("TFTP: Refused the name \"up\\u00E9.txt\" from 127.0.0.1:"));
}

// A generated file of exactly 512 bytes: one full block, one empty block; the
// script's MAC reaches the template.
TEST_F(tftp_server_test, generated_file_from_the_model_script) {
    vendor_model_tftp.provide([](const str& file, const str&, device_identity& out) {
        if (file != "cfg0004f2a1b2c3.xml") return true;
        out.mac = str("0004F2A1B2C3");
        out.response = str('c', 496) + str("mac={mac}");
        return true;
    });
    phone p;
    str packet;
    ip_port transfer;
    ASSERT_TRUE(p.socket.send_to(request(1, "cfg0004f2a1b2c3.xml"), listener()));
    ASSERT_TRUE(pump(p, packet, transfer));
    ASSERT_EQ(packet.length(), 516);
    EXPECT_EQ(text(packet.substr(500)), "mac=0004F2A1B2C3");
    ASSERT_TRUE(p.socket.send_to(ack(1), transfer));
    ASSERT_TRUE(pump(p, packet, transfer));
    EXPECT_EQ(text(packet), text(bytes({0, 3, 0, 2})));
    ASSERT_TRUE(p.socket.send_to(ack(2), transfer));
    EXPECT_TRUE(quiet(p));
    EXPECT_EQ(tftp_transfer_count(), 0);
    EXPECT_TRUE(test_log::logged("TFTP: Generated cfg0004f2a1b2c3.xml for 0004F2A1B2C3"));
}

// An ACK of an older block changes nothing; without ACKs a block goes four
// times and the transfer ends.
TEST_F(tftp_server_test, old_ack_and_retransmit_timeout) {
    ASSERT_TRUE(write_file(str('d', 1200), str("tftp/fw.bin")));
    phone p;
    str packet;
    ip_port transfer;
    ASSERT_TRUE(p.socket.send_to(request(1, "fw.bin"), listener()));
    ASSERT_TRUE(pump(p, packet, transfer));
    ASSERT_TRUE(p.socket.send_to(ack(1), transfer));
    ASSERT_TRUE(pump(p, packet, transfer));
    EXPECT_EQ(block_of(packet), 2);
    ASSERT_TRUE(p.socket.send_to(ack(1), transfer));
    EXPECT_TRUE(quiet(p));
    for (int send = 2; send <= 4; send++) {
        next_second();
        ASSERT_TRUE(pump(p, packet, transfer)) << send;
        EXPECT_EQ(block_of(packet), 2) << send;
    }
    EXPECT_EQ(tftp_transfer_count(), 1);
    next_second();
    EXPECT_TRUE(quiet(p));
    EXPECT_EQ(tftp_transfer_count(), 0);
    EXPECT_TRUE(test_log::logged("TFTP: Retransmit timeout on 127.0.0.1:" +
                                 std::to_string(p.socket.local_port())));
}

TEST_F(tftp_server_test, error_text_without_its_nul) {
    ASSERT_TRUE(write_file(str('e', 10), str("tftp/a.txt")));
    phone p;
    str packet;
    ip_port transfer;
    ASSERT_TRUE(p.socket.send_to(request(1, "a.txt"), listener()));
    ASSERT_TRUE(pump(p, packet, transfer));
    ASSERT_TRUE(p.socket.send_to(bytes({0, 5, 0, 2}) + str("denied"), transfer));
    EXPECT_TRUE(quiet(p));
    EXPECT_EQ(tftp_transfer_count(), 0);
    EXPECT_TRUE(test_log::logged("TFTP: Received error 2: denied"));
}

// Writes: a repeated block is acknowledged again and not appended, a block
// out of order is dropped, and the file is stored only under tftp_write.
TEST_F(tftp_server_test, writes_store_only_when_allowed) {
    for (const char* allowed : {"false", "true"}) {
        settings_store_value(setting_tftp_write, str(allowed));
        std::string name = std::string("up-") + allowed + ".txt";
        phone p;
        str packet;
        ip_port transfer;
        ASSERT_TRUE(p.socket.send_to(request(2, name), listener()));
        ASSERT_TRUE(pump(p, packet, transfer));
        EXPECT_EQ(text(packet), text(ack(0)));
        str first('f', 512), last("tail");
        ASSERT_TRUE(p.socket.send_to(data_packet(1, first), transfer));
        ASSERT_TRUE(pump(p, packet, transfer));
        EXPECT_EQ(text(packet), text(ack(1)));
        ASSERT_TRUE(p.socket.send_to(data_packet(1, first), transfer));
        ASSERT_TRUE(pump(p, packet, transfer));
        EXPECT_EQ(text(packet), text(ack(1)));
        ASSERT_TRUE(p.socket.send_to(data_packet(3, last), transfer));
        EXPECT_TRUE(quiet(p));
        ASSERT_TRUE(p.socket.send_to(data_packet(2, last), transfer));
        ASSERT_TRUE(pump(p, packet, transfer));
        EXPECT_EQ(text(packet), text(ack(2)));
        str stored = load_file(str("tftp/") + str(name.data(), int(name.size())), true);
        if (std::string(allowed) == "true") EXPECT_EQ(text(stored), text(first + last));
        else EXPECT_TRUE(stored.empty());
    }
}

// More than the most a write keeps ends the transfer with error 3.
TEST_F(tftp_server_test, write_beyond_the_limit_ends_with_disk_full) {
    settings_store_value(setting_tftp_write, str("true"));
    phone p;
    str packet;
    ip_port transfer;
    ASSERT_TRUE(p.socket.send_to(request(2, "big.bin"), listener()));
    ASSERT_TRUE(pump(p, packet, transfer));
    str block('g', 512);
    int blocks = tftp_write_most / 512;
    for (int b = 1; b <= blocks; b++) {
        ASSERT_TRUE(p.socket.send_to(data_packet(b & 0xffff, block), transfer));
        ASSERT_TRUE(pump(p, packet, transfer)) << b;
        ASSERT_EQ(block_of(packet), b & 0xffff);
    }
    ASSERT_TRUE(p.socket.send_to(data_packet((blocks + 1) & 0xffff, block), transfer));
    ASSERT_TRUE(pump(p, packet, transfer));
    EXPECT_EQ(text(packet), text(bytes({0, 5, 0, 3}) + str("Disk full or allocation exceeded") + bytes({0})));
    EXPECT_EQ(tftp_transfer_count(), 0);
    EXPECT_TRUE(load_file(str("tftp/big.bin"), true).empty());
}

// One address holds at most eight transfers at once.
TEST_F(tftp_server_test, transfers_per_address_are_bounded) {
    ASSERT_TRUE(write_file(str('h', 600), str("tftp/h.bin")));
    phone phones[tftp_transfers_per_address_most + 1];
    str packet;
    ip_port source;
    for (int i = 0; i < tftp_transfers_per_address_most; i++) {
        ASSERT_TRUE(phones[i].socket.send_to(request(1, "h.bin"), listener()));
        ASSERT_TRUE(pump(phones[i], packet, source)) << i;
    }
    ASSERT_TRUE(phones[tftp_transfers_per_address_most].socket.send_to(request(1, "h.bin"), listener()));
    EXPECT_TRUE(quiet(phones[tftp_transfers_per_address_most]));
    EXPECT_EQ(tftp_transfer_count(), tftp_transfers_per_address_most);
}

TEST(tftp_text, str_until_nul) {
    EXPECT_EQ(text(str_until_nul(str("ab") + bytes({0}) + str("c"))), "ab");
    EXPECT_EQ(text(str_until_nul(str("abc"))), "");
    EXPECT_EQ(text(str_until_nul(bytes({0}))), "");
}

}  // namespace

}  // namespace tftp_server_test
