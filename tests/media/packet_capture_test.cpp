// Packet capture: the file writer (records, ordering by seconds, checksums,
// long packets), the control thread's captures of call ports with their
// held-back SIP messages and SIP packet logs, and the RTP thread's batches.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "media/packet_capture.h"
#include "media/pcap_writer.h"
#include "media_test_util.h"
#include "calls/call_records.h"
#include "media/port_media_state.h"
#include <cstdlib>
#include <string>

namespace packet_capture_test {

using media_test::call_log;
using media_test::call_logged;
using media_test::s;

namespace {

ip_port v4(const char* text, int port) { return ip_port(ip_adr_from_text(str(text)), port); }

// Reads the capture format's own header fields, which are little-endian here: the bytes D8 00 00
// 00 give 216.
uint32_t le32(const str& b, int at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}

// Reads fields of the packet itself, which are in network byte order: the bytes 08 00 give 0x0800.
int be16(const str& b, int at) { return b.at(at) << 8 | b.at(at + 1); }

// The seconds of the records of a capture file, in file order.
std::vector<uint32_t> record_seconds(const str& file) {
    std::vector<uint32_t> out;
    // The file header takes 24 bytes and each record header 16, with the number of bytes written
    // at offset 8 of the record. A record of 216 bytes at 24 puts the next one at 24 + 16 + 216 =
    // 256. A rest shorter than a record header ends the walk.
    for (int at = 24; at + 16 <= file.length(); at += 16 + int(le32(file, at + 8))) out.push_back(le32(file, at));
    return out;
}

// The seconds are widened to 64 bits before the multiplication, since 1700000000 * 1000000 doesn't
// fit into 32.
usec_time second(uint32_t s, uint32_t us = 0) { return usec_time(uint64_t(s) * 1000000 + us); }

class packet_capture_test : public media_test::media_dir_test {
protected:
    str path(const char* name) { return str((dir + "/" + name).c_str()); }
};

TEST_F(packet_capture_test, records_checksums_and_long_packets) {
    pcap_packet p;
    p.incoming = true;
    p.time = second(1700000000, 42);
    p.source = v4("192.0.2.1", 4000);
    p.destination = v4("192.0.2.2", 5000);
    // 172 payload bytes plus 16 of link header, 20 of IPv4 and 8 of UDP make the 216 expected
    // below; the record header adds another 16.
    p.payload = str(char(0x55), 172);
    str r = pcap_record(p);
    ASSERT_EQ(r.length(), 16 + 216);
    // Offset 8 holds the written length and offset 12 the original one. They are equal as long as
    // nothing is cut off.
    EXPECT_EQ(r.substr(8, 8), str("\xD8\x00\x00\x00\xD8\x00\x00\x00", 8));
    // The link header starts at 16, behind the record header. Its first field gives the direction
    // and its last one, at 30, the protocol of what follows.
    EXPECT_EQ(be16(r, 16), 0) << "incoming";
    EXPECT_EQ(be16(r, 30), 0x0800);
    // Summing a header together with its own checksum field folds to 0xFFFF exactly when the
    // checksum is right, so the test needs no second computation of it.
    EXPECT_EQ(checksum_fold(checksum_sum16(r.substr(32, 20))), 0xFFFF) << "the IPv4 header checksum verifies";
    // Zero in this field means "not computed", which UDP permits over IPv4. Over IPv6 the checksum
    // is required, hence the separate check below.
    EXPECT_EQ(be16(r, 32 + 20 + 6), 0) << "no UDP checksum over IPv4";

    pcap_packet q = p;
    q.incoming = false;
    q.source = ip_port(ip_adr_from_text(str("2001:db8::1")), 5062);
    q.destination = ip_port(ip_adr_from_text(str("2001:db8::2")), 5060);
    // An odd number of bytes makes the last one half of a 16-bit word, which the sum has to pad
    // with a zero byte.
    q.payload = str("INVITE sip:x SIP/2.0\r\n\r\n!");   // odd length
    str r6 = pcap_record(q);
    // The 64 are 16 bytes of link header, 40 of IPv6 header and 8 of UDP header.
    EXPECT_EQ(int(le32(r6, 8)), q.payload.length() + 64);
    EXPECT_EQ(be16(r6, 16), 4) << "outgoing";
    EXPECT_EQ(be16(r6, 30), 0x86DD);
    str udp = r6.substr(16 + 16 + 40);
    // The checksum over IPv6 covers a pseudo header as well: both addresses, the protocol number
    // 17 and the UDP length. The UDP part is summed with its checksum field included, so a correct
    // one folds to 0xFFFF.
    uint32_t sum = checksum_sum16(q.source.adr) + checksum_sum16(q.destination.adr) + 17 + uint32_t(udp.length()) +
                   checksum_sum16(udp);
    EXPECT_EQ(checksum_fold(sum), 0xFFFF) << "the UDP checksum over IPv6 verifies";

    pcap_packet big = p;
    // 70000 bytes plus 44 of headers exceed the 65535 a record may hold. The record is cut, and
    // the two lengths in its header then differ.
    big.payload = str(char('x'), 70000);
    str rb = pcap_record(big);
    EXPECT_EQ(le32(rb, 8), 65535u) << "included: what is written";
    EXPECT_EQ(le32(rb, 12), 70044u) << "original: its true length";
    EXPECT_EQ(rb.length(), 16 + 65535);
    // The inner lengths describe the cut packet, not the original: 65535 - 16 = 65519 for IP and
    // 20 less, 65499, for UDP. With the original lengths they wouldn't fit their 16-bit fields.
    EXPECT_EQ(be16(rb, 32 + 2), 65535 - 16) << "IP total length of the bytes written";
    EXPECT_EQ(be16(rb, 32 + 20 + 4), 65535 - 16 - 20) << "UDP length of the bytes written";
}

TEST_F(packet_capture_test, the_writer_keeps_seconds_in_order_and_one_file_per_name) {
    str a = path("pcap/a-0001.pcap");
    ip_port from = v4("127.0.0.1", 1000), to = v4("127.0.0.2", 2000);
    {
        pcap_writer w;
        w.set_file(1, a);
        // Packets are held by second so that slightly late ones can still be sorted in. Seconds
        // 100 to 103 all stay in memory; the first packet of 104 pushes out 100 and nothing else.
        for (uint32_t sec = 100; sec <= 103; sec++) w.add(true, str("x"), from, to, second(sec));
        EXPECT_FALSE(file_not_empty(a)) << "four seconds stay buffered";
        w.add(true, str("x"), from, to, second(104));
        EXPECT_EQ(record_seconds(load_file(a)), (std::vector<uint32_t>{100}));
        // Second 100 is already in the file, but 101 is not, so this late packet can still be
        // written directly behind it and the seconds in the file never go backwards.
        w.add(true, str("late"), from, to, second(100, 5));
        w.add(true, str("x"), from, to, second(104, 9));
        // A packet without a source address leaves no record: the list below has just two entries
        // for 104, from the two complete packets.
        w.add(true, str("no address"), ip_port(), to, second(104));
        w.set_file(1, a);   // the same name goes on with the file
        w.close();
        EXPECT_EQ(record_seconds(load_file(a)), (std::vector<uint32_t>{100, 100, 101, 102, 103, 104, 104}));
        str file = load_file(a);
        // The file header: the magic number at 0, the snapshot length at 16 and the link type at
        // 20. The magic read as little-endian fixes the byte order that le32 relies on for all
        // other fields.
        EXPECT_EQ(le32(file, 0), 0xA1B2C3D4u);
        EXPECT_EQ(le32(file, 20), 113u);
        EXPECT_EQ(int(le32(file, 16)), 65535);
    }
    // A writer without a file can't write anything out, not even on a forced flush. It must bound
    // its memory by dropping the oldest packets, here from 70 down to fileless_bound.
    pcap_writer none;
    for (int i = 0; i < 70; i++) none.add(false, str("y"), from, to, second(200, uint32_t(i)));
    none.flush(true);
    EXPECT_EQ(none.buffered(), pcap_writer::fileless_bound) << "no file: only the latest packets stay";
    // Taking the notice also resets it, so a caller can report the dropping once and not for every
    // packet.
    EXPECT_TRUE(none.take_bound_notice());
    EXPECT_FALSE(none.take_bound_notice());

    str b = path("pcap/b-0002.pcap"), c = path("pcap/c-0003.pcap");
    pcap_writer w;
    w.set_file(1, b);
    w.add(true, str("one"), from, to, second(300));
    w.set_file(1, c);   // a new name writes out the old file first
    EXPECT_EQ(record_seconds(load_file(b)), (std::vector<uint32_t>{300}));
    w.add(true, str("two"), from, to, second(301));
    // Second 301 is the newest and would normally stay buffered; closing writes it out regardless
    // of its age.
    w.close_and_clear();
    EXPECT_EQ(record_seconds(load_file(c)), (std::vector<uint32_t>{301}));
}

// tshark reads the writer's file with checksum checks on: no malformed or
// bad-checksum packet, also for an IPv6 packet and one beyond the snapshot.
TEST_F(packet_capture_test, tshark_reads_the_file) {
    // A missing tool fails the test instead of skipping it, so the check can't silently disappear
    // from a run.
    ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0) << "tshark missing: install the Debian package tshark";
    str f = path("pcap/t-0004.pcap");
    {
        // The writer isn't closed explicitly: the end of this block destroys it, and that has to
        // put the buffered packets into the file before tshark opens it.
        pcap_writer w;
        w.set_file(1, f);
        w.add(true, str("OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\n"), v4("127.0.0.1", 5060), v4("127.0.0.1", 5070),
              second(1700000000));
        w.add(false, str("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"), ip_port(ip_adr_from_text(str("::1")), 5070),
              ip_port(ip_adr_from_text(str("::1")), 5060), second(1700000000, 10));
        // The cut record is followed by a small one on purpose. If the written length were wrong,
        // a reader would lose its place and "after" would not come out as a record.
        w.add(true, str(char('a'), 70000), v4("127.0.0.1", 7000), v4("127.0.0.1", 7002), second(1700000000, 20));
        w.add(true, str("after"), v4("127.0.0.1", 7000), v4("127.0.0.1", 7002), second(1700000000, 30));
    }
    // Both checksum checks are switched on explicitly, so the result doesn't rest on the machine's
    // tshark preferences. Standard error is merged into the output so that a failed run shows its
    // reason in the assertion text.
    std::string cmd = "tshark -r '" + s(f) +
                      "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -e frame.number "
                      "-e _ws.expert.message 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    EXPECT_NE(out.find("4"), std::string::npos) << out;
    // The first letter is left out in these three searches so that the capitalised and the
    // lower-case spelling both match.
    EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("ad checksum"), std::string::npos) << out;
    EXPECT_EQ(out.find("ncorrect"), std::string::npos) << out;
}

// Adds what the control thread's side needs: the pipes that commands are posted into, and leg rows
// tied to their ports. The pipes are emptied at the end of the setup, so that a test sees only its
// own commands.
class capture_control_test : public packet_capture_test {
protected:
    void SetUp() override {
        packet_capture_test::SetUp();
        ASSERT_TRUE(create_thread_pipes());
        // Whatever the test machine's disk holds, the captures have room.
        settings_store_value(setting_min_file_sys, str());
        (void)media_test::posted_commands();
    }

    // The port and its row in legs are linked by port_key alone. The SIP packet log is written to
    // the row found through that key, so a port without such a row would have no place for its
    // log.
    call_port& leg(int index, const char* call_id) {
        call_port& p = media_test::call_port_at(index, call_id);
        int row = legs.new_row();
        legs.set(row, leg_col::port_key, str(index));
        return p;
    }

    // The capture switches posted since the last look, one word each.
    std::vector<std::string> switches() {
        // Looking also takes the commands away, so each call reports what was posted since the one
        // before. Commands of other kinds are discarded with them.
        std::vector<std::string> out;
        for (auto& [tag, fields] : media_test::posted_commands())
            if (tag == int(media_command::capture_switches)) out.push_back(s(fields.text(media_field::capture_on)));
        return out;
    }
};

TEST_F(capture_control_test, legs_start_join_and_leave_their_call_capture) {
    call_port& a = leg(3, "cap-a");
    call_port& b = leg(4, "cap-b");
    ip_port phone = v4("127.0.0.5", 5060), us = v4("127.0.0.1", 5070);
    // No capture runs yet, so both messages are held back at the port. They are written into the
    // capture when it starts, with the times they were taken at.
    pcap_add_sip_packet(a, true, str("INVITE first"), phone, us, second(1700000000, 1));
    pcap_add_sip_packet(a, false, str("SIP/2.0 100 second"), us, phone, second(1700000000, 2));
    str prefix = path("pcap/20260101/1200");
    // The id becomes the end of the file name as four hex digits: 0x2a gives "-002A.pcap", while
    // the log lines spell it in decimal as 42.
    pcap_start(a, 0x2a, prefix);
    EXPECT_EQ(switches(), (std::vector<std::string>{"true"}));
    EXPECT_TRUE(call_logged("Start PCAP on port 3"));
    pcap_start(a, 0x2a, prefix);
    EXPECT_TRUE(switches().empty()) << "the same id changes nothing";
    // A second leg with the same id shares the open capture instead of opening the file again;
    // both legs' packets end up in one file.
    pcap_start(b, 0x2a, prefix);
    EXPECT_TRUE(call_logged("Join PCAP for port 4 on 42"));
    // The time of an RTP packet arrives as text, seconds and six-digit microseconds, the form in
    // which the RTP thread's records carry it.
    pcap_add_rtp(b, true, str("rtp"), us, phone, str("1700000001.000003"));
    // Closing one member must not close the file: b is still in the capture, and only its own
    // close brings the number of open captures to 0.
    pcap_close(a);
    EXPECT_EQ(pcap_open_captures(), 1) << "open while a member is left";
    pcap_close(b);
    EXPECT_EQ(pcap_open_captures(), 0);
    str file = load_file(prefix + str("-002A.pcap"));   // the formatter writes hex digits upper-case
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(record_seconds(file), (std::vector<uint32_t>{1700000000, 1700000000, 1700000001}));
    EXPECT_NE(file.find(str("INVITE first")), -1);
    EXPECT_LT(file.find(str("INVITE first")), file.find(str("100 second"))) << "held back in their order";

    call_port& c = leg(5, "cap-c");
    pcap_start(c, 7, prefix);
    (void)switches();
    // The id 0 means "no capture". Starting with it ends the running one and leaves capture_id at
    // 0.
    pcap_start(c, 0, prefix);
    EXPECT_EQ(switches(), (std::vector<std::string>{"false", "false"})) << "by the close and by the start with 0";
    EXPECT_EQ(media_state_of(c).capture_id, 0);
}

// The entry's line of each message: time and length in digits, the
// microseconds always six.
TEST_F(capture_control_test, the_sip_packet_log_entry_line_spells_time_and_length) {
    // The rows cover the zero-padded microseconds, the largest fraction, lengths of one, two and
    // five digits, and seconds above 2147483647, which a signed 32-bit number couldn't hold.
    struct entry_case {
        uint32_t seconds, micros;
        int length;
        const char* time_and_length;
    } cases[] = {
        {1700000000, 0, 1, "\"time\":\"1700000000.000000\",\"length\":1}"},
        {1, 999999, 10, "\"time\":\"1.999999\",\"length\":10}"},
        {4000000000u, 123456, 65535, "\"time\":\"4000000000.123456\",\"length\":65535}"},
    };
    int index = 20;
    for (const entry_case& c : cases) {
        std::string name = "entry-" + std::to_string(index);
        // Each case gets its own leg, because a leg's log only grows and a second message would be
        // appended to the first.
        call_port& p = leg(index, name.c_str());
        str message(char('x'), c.length);
        pcap_add_sip_packet(p, true, message, v4("192.0.2.9", 5070), v4("198.51.100.2", 5080),
                            second(c.seconds, c.micros));
        // An entry is one line of JSON, then the raw message, then a line end. The length in the
        // line tells a reader where the message stops, since the message itself may contain line
        // ends.
        str expected = str("{\"src\":\"192.0.2.9:5070\",\"dst\":\"198.51.100.2:5080\",") + str(c.time_and_length) +
                       str("\r\n") + message + str("\r\n");
        int row = legs.find(leg_col::port_key, str(long(index)));
        EXPECT_EQ(s(legs.get(row, leg_col::sip_trace)), s(expected)) << c.time_and_length;
        index++;
    }
}

TEST_F(capture_control_test, the_sip_packet_log_of_a_leg_and_its_bounds) {
    call_port& a = leg(6, "log-a");
    str message(char('m'), 431);
    ip_port from = v4("192.0.2.1", 5060), to(ip_adr_from_text(str("2001:db8::1")), 5062);
    pcap_add_sip_packet(a, true, message, from, to, second(1700000000, 5));
    // An IPv6 address is put in brackets so that its colons can't be confused with the one before
    // the port.
    str expected = str("{\"src\":\"192.0.2.1:5060\",\"dst\":\"[2001:db8::1]:5062\",\"time\":\"1700000000.000005\","
                       "\"length\":431}\r\n") +
                   message + str("\r\n");
    int row = legs.find(leg_col::port_key, str("6"));
    EXPECT_EQ(s(legs.get(row, leg_col::sip_trace)), s(expected));

    // 101 messages have now been offered, the long one and the numbers 0 to 99. The last 64 stay
    // held, so the oldest is "36" and the newest "99".
    for (int i = 0; i < 100; i++) pcap_add_sip_packet(a, true, str(i, 0), from, to, second(1700000001, uint32_t(i)));
    EXPECT_EQ(int(media_state_of(a).capture.get().held.size()), pcap_held_back_most)
        << "a port not capturing holds back the last ones";
    EXPECT_EQ(s(pcap_held_back_packet(a, 0)), "36");
    EXPECT_EQ(s(pcap_held_back_packet(a, pcap_held_back_most - 1)), "99");
    // While the log is on, a held-back message is only a position in the log text, which saves a
    // second copy. With the log off the port has to keep the message itself, as leg b shows below.
    EXPECT_GE(media_state_of(a).capture.get().held.front().log_at, 0) << "held as its place in the SIP packet log";
    EXPECT_TRUE(media_state_of(a).capture.get().copies.empty()) << "no second copy of a logged message";

    // Four messages of 400000 bytes are more than one leg's log may hold. What doesn't fit is left
    // out, while at least the first two are kept whole.
    str big(char('b'), 400000);
    for (int i = 0; i < 4; i++) pcap_add_sip_packet(a, true, big, from, to, second(1700000002));
    EXPECT_LE(legs.get(row, leg_col::sip_trace).length(), sip_packet_log_most);
    EXPECT_GT(legs.get(row, leg_col::sip_trace).length(), 800000);

    call_port& b = leg(7, "log-b");
    settings_store_value(setting_log_call_packets, str("false"));
    pcap_add_sip_packet(b, true, message, from, to, second(1700000003));
    EXPECT_TRUE(legs.get(legs.find(leg_col::port_key, str("7")), leg_col::sip_trace).empty());
    EXPECT_EQ(media_state_of(b).capture.get().held.size(), 1u) << "the capture still takes it";
    EXPECT_EQ(s(pcap_held_back_packet(b, 0)), s(message)) << "held as its own copy without a log";
    // The setting is shared by all tests, so the value the others expect is put back.
    settings_store_value(setting_log_call_packets, str("true"));
}

// The SIP packet logs of all legs together hold at most their bound: a leg
// that meets it keeps its log as it is, one line says so for all of them
// (the same peer's further legs are only counted), and a leg that goes
// gives its bytes back, so that the next leg logs again.
TEST_F(capture_control_test, the_sip_packet_logs_of_all_legs_share_one_bound) {
    // The line about the full logs is rate-limited per peer. Counts left by an earlier test could
    // suppress it, so they are cleared here and again at the end.
    log_limit_clear();
    // The counter covers all legs of the process, so the checks use the difference from this
    // starting value.
    int64_t before = sip_packet_log_bytes;
    ip_port peer = v4("192.0.2.7", 5060), us = v4("192.0.2.8", 5062);
    // Two of these nearly fill one leg's log, so the common bound is met with few legs: at about
    // 1000000 bytes each, 64 MiB are full after some 67 of them. The loop's limit of 200 only ends
    // it if the bound is never applied.
    str half(char('h'), 500000);
    auto log_of = [](int index) { return legs.get(legs.find(leg_col::port_key, str(index)), leg_col::sip_trace); };
    const int first = 40;
    int refused = -1, index = first;
    for (; index < first + 200; index++) {
        call_port& p = leg(index, ("bound-" + std::to_string(index)).c_str());
        pcap_add_sip_packet(p, true, half, peer, us, second(1700000300));
        pcap_add_sip_packet(p, false, half, us, peer, second(1700000300, 1));
        ASSERT_LE(sip_packet_log_bytes, sip_packet_logs_most) << "leg " << index;
        // An empty log means that the leg's very first message was refused, so this leg is the one
        // that met the common bound.
        if (log_of(index).empty()) {
            refused = index;
            break;
        }
    }
    ASSERT_GE(refused, 0) << "the legs' logs never met their bound";
    EXPECT_GE(refused - first, int(sip_packet_logs_most / sip_packet_log_most) - 1) << "legs whose logs were taken";
    // All accepted legs logged the same two messages with equally long addresses and times, so
    // their logs have the same length and one of them can stand for the rest in the product.
    EXPECT_EQ(sip_packet_log_bytes - before, int64_t(refused - first) * log_of(first).length());
    EXPECT_EQ(log_of(refused - 1).length(), log_of(first).length()) << "the last leg taken kept both messages";
    for (int i = 1; i <= 3; i++) {
        call_port& later = leg(refused + i, ("later-" + std::to_string(i)).c_str());
        pcap_add_sip_packet(later, true, half, peer, us, second(1700000301));
        // Only the log is refused. The message is still held back at the port, so a capture
        // started later loses nothing.
        EXPECT_TRUE(log_of(refused + i).empty());
        EXPECT_EQ(media_state_of(later).capture.get().held.size(), 1u) << "a capture would still get it";
    }
    std::string line = "Port " + std::to_string(refused) +
                       ": SIP packet logs of all legs are full at 64 MiB: the leg's log stops here";
    int lines = 0;
    for (const std::string& t : test_log::texts()) lines += t.find("SIP packet logs of all legs are full") != std::string::npos;
    EXPECT_TRUE(test_log::logged(line));
    EXPECT_EQ(lines, 1) << "the peer's further legs are counted, not written";

    int64_t full = sip_packet_log_bytes;
    // Removing the port returns its bytes to the common count although the text stays in the leg
    // row, which is why log_of(first) can still be read for the comparison.
    call_ports.remove(first);
    EXPECT_EQ(sip_packet_log_bytes, full - log_of(first).length()) << "a port that goes gives its log's bytes back";
    call_port& next = leg(refused + 10, "bound-next");
    pcap_add_sip_packet(next, true, half, peer, us, second(1700000302));
    EXPECT_FALSE(log_of(refused + 10).empty()) << "room again";
    // Releasing the remaining ports must bring the counter back to exactly its starting value; a
    // smaller or larger number would mean bytes counted twice or never given back.
    call_ports_shutdown();
    EXPECT_EQ(sip_packet_log_bytes, before);
    log_limit_clear();
}

// A leg's log that has gone quiet is packed: the leg row then holds nothing
// and the call records read the port's log, whole and in order with what came
// after; a capture started then gets the held-back messages whole; and a port
// that goes before its leg leaves the whole log in the leg row.
TEST_F(capture_control_test, a_quiet_sip_packet_log_is_packed_and_read_whole) {
    call_port& a = leg(10, "pack-a");
    ip_port phone = v4("192.0.2.1", 5060), us = v4("192.0.2.2", 5062);
    // The run of 300 equal characters compresses very well, which makes the "less than half" below
    // a dependable expectation.
    str invite = str("INVITE sip:pack SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n") +
                 str(char('v'), 300) + str("\r\n\r\n");
    pcap_add_sip_packet(a, true, invite, phone, us, second(1700000200, 1));
    pcap_add_sip_packet(a, false, str("SIP/2.0 180 Ringing\r\n") + str(char('v'), 300), us, phone,
                        second(1700000200, 2));
    int row = legs.find(leg_col::port_key, str("10"));
    str before = legs.get(row, leg_col::sip_trace);
    ASSERT_FALSE(before.empty());
    // Packs at once instead of waiting until the log has been quiet for long enough.
    pcap_pack_logs_now();
    EXPECT_TRUE(legs.get(row, leg_col::sip_trace).empty()) << "the port holds it packed";
    EXPECT_FALSE(media_state_of(a).capture.get().packed_log.empty());
    EXPECT_LT(media_state_of(a).capture.get().packed_log.length(), before.length() / 2);
    // Reading goes through this function because the text may be in the leg row or packed at the
    // port; the caller gets the same bytes either way.
    EXPECT_EQ(s(sip_packet_log_of_leg(row, 10, str())), s(before));
    // The port's packed log belongs to one leg row. Asking for it with a different row must give
    // nothing, or a call record would show another call's messages.
    EXPECT_EQ(s(sip_packet_log_of_leg(row + 1, 10, str())), "") << "another leg's port";

    // A message after the packing goes to the port's log too, not to the empty leg row, which
    // would otherwise hold the end of the log without its beginning.
    pcap_add_sip_packet(a, true, str("ACK sip:pack SIP/2.0"), phone, us, second(1700000203, 3));
    EXPECT_TRUE(legs.get(row, leg_col::sip_trace).empty());
    str after = sip_packet_log_of_leg(row, 10, str());
    EXPECT_EQ(s(after.left(before.length())), s(before));
    EXPECT_EQ(s(after.substr(before.length())),
              "{\"src\":\"192.0.2.1:5060\",\"dst\":\"192.0.2.2:5062\",\"time\":\"1700000203.000003\","
              "\"length\":20}\r\nACK sip:pack SIP/2.0\r\n");
    // The held-back entries are positions in the log, so they must still lead to the right text
    // after packing, both in the packed part and in what was added behind it.
    EXPECT_EQ(s(pcap_held_back_packet(a, 0)), s(invite));
    EXPECT_EQ(s(pcap_held_back_packet(a, 2)), "ACK sip:pack SIP/2.0");

    str prefix = path("pcap/pack/a");
    // Starting the capture writes the three held-back messages, which have to be unpacked for it.
    pcap_start(a, 0x41, prefix);
    pcap_close(a);
    str file = load_file(prefix + str("-0041.pcap"));
    EXPECT_EQ(record_seconds(file), (std::vector<uint32_t>{1700000200, 1700000200, 1700000203}));
    EXPECT_NE(file.find(invite), -1) << "the packed INVITE whole in the capture";

    pcap_pack_logs_now();
    EXPECT_TRUE(legs.get(row, leg_col::sip_trace).empty());
    // Moves the whole log back into the leg row, which outlives the port. Without this step the
    // call record would lose the log together with the port.
    pcap_unpack_leg_log(a);
    EXPECT_EQ(s(legs.get(row, leg_col::sip_trace)), s(after)) << "the leg row keeps it when the port goes";
    EXPECT_TRUE(media_state_of(a).capture.get().packed_log.empty());
    pcap_add_sip_packet(a, false, str("SIP/2.0 200 OK"), us, phone, second(1700000204, 4));
    str last = legs.get(row, leg_col::sip_trace);
    EXPECT_EQ(s(last.left(after.length())), s(after)) << "unpacked, the row follows the log again";
    EXPECT_TRUE(last.ends_with("SIP/2.0 200 OK\r\n"));
}

// Packing keeps the log's bound: what a packed log holds still counts, and a
// log shorter than the packing saves stays as it is.
TEST_F(capture_control_test, a_packed_sip_packet_log_keeps_its_bound) {
    call_port& a = leg(11, "pack-bound");
    ip_port phone = v4("192.0.2.1", 5060), us = v4("192.0.2.2", 5062);
    // Three of these fill the log so far that a further one no longer fits: 900000 bytes are
    // taken, and a fourth would bring it to 1200000.
    str big(char('b'), 300000);
    for (int i = 0; i < 3; i++) pcap_add_sip_packet(a, true, big, phone, us, second(1700000300, uint32_t(i)));
    int row = legs.find(leg_col::port_key, str("11"));
    str before = legs.get(row, leg_col::sip_trace);
    pcap_pack_logs_now();
    ASSERT_FALSE(media_state_of(a).capture.get().packed_log.empty());
    // Packed, the log takes far less memory, but the bound counts its unpacked length. If it
    // counted the packed size, these three would be accepted and the log would grow past its limit
    // when read.
    for (int i = 0; i < 3; i++) pcap_add_sip_packet(a, true, big, phone, us, second(1700000301, uint32_t(i)));
    EXPECT_EQ(s(sip_packet_log_of_leg(row, 11, str())), s(before)) << "the packed part counts toward the bound";

    call_port& b = leg(12, "pack-short");
    // A one-byte message makes an entry of hardly more than its JSON line. Packing is skipped
    // there, and the text stays in the leg row.
    pcap_add_sip_packet(b, true, str("x"), phone, us, second(1700000302));
    str short_log = legs.get(legs.find(leg_col::port_key, str("12")), leg_col::sip_trace);
    pcap_pack_logs_now();
    EXPECT_TRUE(media_state_of(b).capture.get().packed_log.empty()) << "too short to gain from packing";
    EXPECT_EQ(s(legs.get(legs.find(leg_col::port_key, str("12")), leg_col::sip_trace)), s(short_log));
}

// A capture asked for in the middle of a call gets the leg's earlier SIP
// messages with the addresses, times and directions they were taken with,
// whether the SIP packet log holds them or the leg held its own copies.
TEST_F(capture_control_test, a_capture_started_mid_call_gets_the_earlier_messages_whole) {
    ip_port v6(ip_adr_from_text(str("2001:db8::7")), 5062), us(ip_adr_from_text(str("2001:db8::1")), 5060);
    for (const char* logging : {"true", "false"}) {
        SCOPED_TRACE(logging);
        settings_store_value(setting_log_call_packets, str(logging));
        bool logged = std::string(logging) == "true";
        // Each round uses its own port, so that the held-back messages and the log of the first
        // can't show up in the second.
        call_port& a = leg(logged ? 8 : 9, logged ? "mid-a" : "mid-b");
        pcap_add_sip_packet(a, true, str("INVITE sip:mid"), v6, us, second(1700000100, 123456));
        pcap_add_sip_packet(a, false, str("SIP/2.0 180 Ringing"), us, v6, second(1700000101, 7));
        // With the log on no copy is kept and the capture must recover addresses, time and
        // direction from the log; with it off both messages are the port's own copies.
        EXPECT_EQ(media_state_of(a).capture.get().copies.size(), logged ? 0u : 2u);
        str prefix = path(logged ? "pcap/mid/a" : "pcap/mid/b");
        pcap_start(a, logged ? 0x31 : 0x32, prefix);
        EXPECT_TRUE(media_state_of(a).capture.get().held.empty()) << "handed to the capture";
        pcap_add_sip_packet(a, true, str("ACK sip:mid"), v6, us, second(1700000102, 9));
        pcap_close(a);
        str file = load_file(prefix + str(logged ? "-0031.pcap" : "-0032.pcap"));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(record_seconds(file), (std::vector<uint32_t>{1700000100, 1700000101, 1700000102}));
        // The microseconds follow the seconds in the record header, 4 bytes into the first record,
        // which itself starts at 24.
        EXPECT_EQ(le32(file, 24 + 4), 123456u) << "the microseconds of the first message";
        // Each IPv6 header carries the source, then the destination: the
        // received message's from the phone, the sent one's from us.
        int first = file.find(str("INVITE sip:mid")), second_at = file.find(str("SIP/2.0 180"));
        ASSERT_GT(first, 0);
        ASSERT_GT(second_at, first);
        // Joining the two binary addresses gives the 32 bytes as they stand in an IPv6 header,
        // source first. Phone before us therefore marks a received packet, us before phone a sent
        // one.
        int v6_first = file.find(v6.adr + us.adr), us_first = file.find(us.adr + v6.adr);
        EXPECT_GT(v6_first, 0);
        EXPECT_LT(v6_first, first) << "the INVITE came from the phone to us";
        // Having the second header between the two messages shows that it belongs to the 180 and
        // not to the INVITE.
        EXPECT_GT(us_first, first);
        EXPECT_LT(us_first, second_at) << "the 180 went from us to the phone";
    }
    settings_store_value(setting_log_call_packets, str("true"));
}

TEST_F(packet_capture_test, the_rtp_thread_posts_batches_of_199_records) {
    ASSERT_TRUE(create_thread_pipes());
    rtp_port& p = media_test::make_port(2, {}, -1);
    p.capture_on = true;
    ip_port from = v4("127.0.0.9", 7000), to = v4("127.0.0.1", 8000);
    // Records are collected in the port and posted together, because one command per packet would
    // load the pipe between the threads.
    for (int i = 0; i < 199; i++) p.capture_packet(1, str("pkt"), from, to, second(1700000000, uint32_t(i)));
    EXPECT_EQ(p.capture_state->records.size(), 199u) << "the 199th record posts nothing";
    // The full batch is posted before the new record is added, so the batch is never larger than
    // 199 and the new record is left as the only one.
    p.capture_packet(0, str("pkt"), from, to, second(1700000000, 199));
    EXPECT_EQ(p.capture_state->records.size(), 1u) << "the 200th finds 199 and posts them first";
    p.capture_packet(1, str("pkt"), ip_port(), to, second(1700000000, 200));
    EXPECT_EQ(p.capture_state->records.size(), 1u) << "no source, no record";
    int offset = 0, type = 0;
    str value;
    // Each record is one encoded field that wraps the fields of a packet, so it is decoded twice:
    // the outer field here, the inner ones through media_fields.
    ASSERT_TRUE(tlv_decode_at(p.capture_state->records[0], offset, type, value));
    EXPECT_EQ(type, int(media_field::capture_record));
    media_fields record(value);
    // The record left in the batch is the one captured with 0 as its first argument, and that is
    // what sets sent_by_system.
    EXPECT_TRUE(record.has(media_field::sent_by_system));
    EXPECT_EQ(s(record.text(media_field::capture_time)), "1700000000.000199");
    EXPECT_EQ(record.number(media_field::source_port, 0), 7000);
    // A batch that isn't full stays in the port until it is flushed; the byte count has to return
    // to 0 together with the list.
    p.flush_capture_batch();
    EXPECT_TRUE(p.capture_state->records.empty());
    EXPECT_EQ(p.capture_state->bytes, 0u);

    // Sent to IPv6 while only the IPv4 address is known: the IPv6 one is found.
    p.audio_local[audio_rtp4] = v4("127.0.0.1", 4000);
    p.audio_local[audio_rtp6] = ip_port(str(), 4002);
    ip_port v6_peer(ip_adr_from_text(str("::1")), 5000);
    // The source is chosen by the family of the destination. The IPv6 entry has a port but no
    // address, so the local address is looked up for this peer, which is ::1 itself when the peer
    // is ::1.
    p.capture_sent_rtp(0, str("x"), v6_peer, second(1700000001));
    ASSERT_EQ(p.capture_state->records.size(), 1u);
    offset = 0;
    ASSERT_TRUE(tlv_decode_at(p.capture_state->records[0], offset, type, value));
    media_fields sent(value);
    EXPECT_EQ(sent.text(media_field::source_address), v6_peer.adr);
    EXPECT_EQ(sent.number(media_field::source_port, 0), 4002);
    // The address found is stored in the port, so later packets needn't look it up again.
    EXPECT_EQ(p.audio_local[audio_rtp6].adr, v6_peer.adr);

    // Twelve bytes of RTP header followed by five of payload.
    str rtp = str("\x80\x00\x00\x01\x00\x00\x00\xA0\x01\x02\x03\x04", 12) + str("voice");
    // Without the audio the payload is replaced by as many zero bytes. The header and the length
    // stay true, so loss and timing can still be studied in the capture without anyone hearing the
    // call.
    EXPECT_EQ(rtp_capture_form(rtp, false), rtp.left(12) + str(char(0), 5));
    EXPECT_EQ(rtp_capture_form(rtp, true), rtp);
}

}  // namespace

}  // namespace packet_capture_test
