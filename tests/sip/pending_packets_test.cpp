// The pending packets: their ids, the order of resolved records, and the
// repetition of a request over UDP on the timer queue with a controlled clock,
// received by a plain loopback socket; what an answer does to the repetition.
#include "config/settings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "sip/answer_bounds.h"
#include "sip/call_ports.h"
#include "sip/kept_answers.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/response_handling.h"
#include "sip/retransmission.h"
#include "sip/stream_connections.h"
#include "sip/transmit.h"
#include "net/tcp_connection.h"
#include "sip_test_util.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/sip/sip_udp_port.h"
#include "util/random.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pending_packets_test {

namespace {

using sip_test::s;

TEST(pending_packet_id_test, low_twelve_bits_are_reversed) {
    struct row {
        uint32_t counter, id;
    };
    for (const row& r : {row{1, 0x800}, row{2, 0x400}, row{3, 0xC00}, row{0xFFF, 0xFFF}, row{0x1000, 0x1000},
                         row{0x1001, 0x1800}, row{0x12345, 0x12A2C}}) {
        EXPECT_EQ(pending_packet_id(r.counter), r.id) << r.counter;
    }
}

// Every record holds a message of its own from the start, also when its id is
// taken again, so that no reader needs to look for a missing one. Apart from
// its message a record's map node (a 32-byte header and the key padded to 8)
// fits the pool's 512-byte class (the message's own bound is in its header).
TEST(pending_packet_table_test, every_record_holds_a_message_of_its_own) {
    pending_packets.clear();
    pending_packet& first = pending_packets.add(str("c-1"));
    ASSERT_NE(first.message, nullptr);
    EXPECT_TRUE(first.message->method.empty());
    uint32_t id = pending_packets.take_id();
    sip_message options = sip_message::make_request(sip_method_options, name_addr(), name_addr(), str("c-2"), str());
    pending_packet& made = pending_packets.add_taken(id, std::move(options));
    ASSERT_NE(made.message, nullptr);
    EXPECT_EQ(s(made.message->method), "OPTIONS");
    EXPECT_NE(made.message.get(), first.message.get());
    ASSERT_NE(pending_packets.ids_of(str("c-2")), nullptr);
    pending_packet& again = pending_packets.add_taken(id, str("c-3"));
    ASSERT_NE(again.message, nullptr);
    EXPECT_TRUE(again.message->method.empty());
    EXPECT_EQ(pending_packets.find(id), &again);
    pending_packets.clear();
    EXPECT_EQ(pending_packets.size(), 0u);

    EXPECT_LE(32 + 8 + sizeof(pending_packet), 512u);
}

int fixed_draw_value = 0;
int fixed_draw() { return fixed_draw_value; }

TEST(sort_resolved_records_test, naptr_by_order_then_preference_keeping_ties) {
    str records("20 10 s SIP+D2U - late\n10 20 s SIP+D2U - second\n10 10 s SIP+D2U - first\n"
                "10 20 s SIP+D2T - tie\n\n5 5 s SIP+D2U - after-blank\n");
    std::vector<str> sorted = sort_resolved_records(records, false);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(s(sorted[0].word(5, str(" "))), "first");
    EXPECT_EQ(s(sorted[1].word(5, str(" "))), "second");
    EXPECT_EQ(s(sorted[2].word(5, str(" "))), "tie");
    EXPECT_EQ(s(sorted[3].word(5, str(" "))), "late");
}

TEST(sort_resolved_records_test, srv_weights_scale_by_the_random_draw) {
    str records("10 20 5060 light\n10 60 5060 heavy\n5 0 5060 first\n");
    fixed_draw_value = 32767;   // the full weight: the heavier goes first
    random_set_test_source(fixed_draw);
    std::vector<str> sorted = sort_resolved_records(records, true);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(s(sorted[0].word(3, str(" "))), "first");
    EXPECT_EQ(s(sorted[1].word(3, str(" "))), "heavy");
    EXPECT_EQ(s(sorted[2].word(3, str(" "))), "light");
    fixed_draw_value = 0;       // every weight becomes 0: the answer's order stays
    sorted = sort_resolved_records(records, true);
    EXPECT_EQ(s(sorted[1].word(3, str(" "))), "light");
    EXPECT_EQ(s(sorted[2].word(3, str(" "))), "heavy");
    random_set_test_source(nullptr);
}

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

// A loopback UDP socket standing in for the far end: it only records.
struct recorder {
    int fd = -1;
    int port = 0;
    recorder() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~recorder() { close(fd); }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.emplace_back(buffer, size_t(n));
        }
        return out;
    }
};

class retransmission_test : public loaded_dir_test {
protected:
    recorder far;
    std::vector<double> send_times;   // seconds of the controlled clock
    std::vector<std::string> texts;

    void SetUp() override {
        loaded_dir_test::SetUp();
        fake_now = usec_time::from_seconds(1000);
        scheduler_set_test_source(fake_clock);
        pending_packets.clear();
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    }
    void TearDown() override {
        pending_packets.clear();
        sip_udp_sockets_close();
        scheduler_set_test_source(nullptr);
        loaded_dir_test::TearDown();
    }
    sip_message request(const char* method) {
        name_addr from = name_addr::from_text(str("<sip:200@example.test>;tag=f1"));
        name_addr to = name_addr::from_text(str("<sip:100@example.test>"));
        sip_message m = sip_message::make_request(str(method), from, to, str("call-1@example.test"), str(method));
        m.request_uri = sip_uri::from_text(str(("sip:100@127.0.0.1:" + std::to_string(far.port)).c_str()));
        m.cseq = 7;
        return m;
    }
    double elapsed(usec_time start) const { return double(fake_now.value() - start.value()) / 1e6; }
    // Moves the clock in steps of 0.1 ms up to the seconds, running the timers.
    void run_until(usec_time start, double seconds) {
        while (elapsed(start) < seconds) {
            fake_now = usec_time(fake_now.value() + 100);
            control_timer_queue.run_due(fake_now);
            for (std::string& t : far.drain()) {
                send_times.push_back(elapsed(start));
                texts.push_back(std::move(t));
            }
        }
    }
    void expect_schedule(const std::vector<double>& expected) {
        ASSERT_EQ(send_times.size(), expected.size());
        // A timer runs in the first step after its fire time.
        for (size_t i = 0; i < expected.size(); i++) EXPECT_NEAR(send_times[i], expected[i], 0.005) << i;
    }
    // The answer of the far end to the last text it received.
    sip_message answer(int status, const char* reason) {
        sip_message received = sip_message::from_text(str(texts.back().c_str()), sip_transport_udp);
        sip_message a = sip_message::make_response(status, str(reason), received);
        a.to.set_tag(str("t9"));
        return sip_message::from_text(sip_test::print(a), sip_transport_udp);
    }
};

TEST_F(retransmission_test, invite_doubles_its_interval_until_the_transaction_ends) {
    usec_time start = fake_now;
    send_packet(request("INVITE"));
    run_until(start, 0);
    for (std::string& t : far.drain()) {
        send_times.push_back(0);
        texts.push_back(std::move(t));
    }
    run_until(start, 33);
    expect_schedule({0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5});
    // Every repetition is the same transaction.
    for (const std::string& t : texts) EXPECT_EQ(t, texts[0]);
    EXPECT_EQ(pending_packet_count(), 0);
    EXPECT_EQ(pending_callid_count(), 0);
}

TEST_F(retransmission_test, options_is_sent_eleven_times) {
    usec_time start = fake_now;
    send_packet(request("OPTIONS"));
    for (std::string& t : far.drain()) {
        send_times.push_back(0);
        texts.push_back(std::move(t));
    }
    run_until(start, 33);
    expect_schedule({0, 0.5, 1.5, 3.5, 7.5, 11.5, 15.5, 19.5, 23.5, 27.5, 31.5});
}

TEST_F(retransmission_test, trying_stops_the_repetition_and_the_ring_time_becomes_the_timeout) {
    ctrl_write_setting(setting_max_ring_duration, str("50"));
    usec_time start = fake_now;
    send_packet(request("INVITE"));
    run_until(start, 1);
    ASSERT_EQ(send_times.size(), 2u);
    sip_message trying = answer(100, "Trying");
    EXPECT_TRUE(message_repetition(trying));
    run_until(start, 45);
    EXPECT_EQ(send_times.size(), 2u);
    EXPECT_EQ(pending_packet_count(), 1);   // 32 s passed: the ring time holds it
    run_until(start, 52);
    EXPECT_EQ(pending_packet_count(), 0);
}

TEST_F(retransmission_test, an_answer_with_another_branch_is_dropped_and_changes_nothing) {
    usec_time start = fake_now;
    send_packet(request("INVITE"));
    run_until(start, 1);
    ASSERT_EQ(send_times.size(), 2u);
    sip_message forged = answer(486, "Busy Here");
    str& top = forged.via[0];
    int at = top.find(str("z9hG4bK"));
    ASSERT_GE(at, 0);
    top = top.left(at) + str("z9hG4bK-forged");
    EXPECT_TRUE(message_repetition(forged));
    run_until(start, 2);
    // The repetition goes on, and no ACK went out for the forged answer.
    ASSERT_EQ(send_times.size(), 3u);
    EXPECT_EQ(texts[2].rfind("INVITE ", 0), 0u);
}

// The branch of the system's own top Via of a text.
std::string top_branch(const std::string& text) {
    sip_message m = sip_message::from_text(str(text.c_str()), sip_transport_udp);
    if (m.via.empty()) return std::string();
    std::string via = s(m.via[0]);
    size_t at = via.find("branch=");
    if (at == std::string::npos) return std::string();
    size_t end = via.find(';', at);
    return via.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

TEST_F(retransmission_test, an_error_answer_to_an_earlier_invite_gets_its_ack) {
    usec_time start = fake_now;
    send_packet(request("INVITE"));
    run_until(start, 0.1);
    ASSERT_EQ(texts.size(), 1u);
    sip_message stale = answer(486, "Busy Here");
    stale.cseq = 6;
    EXPECT_TRUE(message_repetition(stale));
    run_until(start, 0.2);
    ASSERT_EQ(texts.size(), 2u);
    sip_message ack = sip_message::from_text(str(texts[1].c_str()), sip_transport_udp);
    EXPECT_EQ(s(ack.method), "ACK");
    EXPECT_EQ(ack.cseq, 6u);
    // The ACK takes the branch of an INVITE of its CSeq, not a branch of its own.
    EXPECT_EQ(top_branch(texts[1]), "z9hG4bK-" + s(md5_hex(str("call-1@example.test 6INVITE"))));
}

TEST_F(retransmission_test, a_digest_challenge_is_answered_with_a_higher_cseq) {
    usec_time start = fake_now;
    sip_message invite = request("INVITE");
    invite.credentials.push_back(sip_credential{str("200"), str("secret")});
    send_packet(invite);
    run_until(start, 0.1);
    ASSERT_EQ(texts.size(), 1u);
    sip_message challenge = answer(407, "Proxy Authentication Required");
    challenge.add_header(str("Proxy-Authenticate"), str("Digest realm=\"example.test\", nonce=\"abc123\""));
    EXPECT_TRUE(message_repetition(challenge));
    run_until(start, 0.2);
    ASSERT_EQ(texts.size(), 3u);
    sip_message ack = sip_message::from_text(str(texts[1].c_str()), sip_transport_udp);
    sip_message again = sip_message::from_text(str(texts[2].c_str()), sip_transport_udp);
    EXPECT_EQ(s(ack.method), "ACK");
    EXPECT_EQ(top_branch(texts[1]), top_branch(texts[0]));
    EXPECT_EQ(s(again.method), "INVITE");
    EXPECT_EQ(again.cseq, 8u);
    std::string credentials = s(again.get_header(str("Proxy-Authorization"), str()));
    EXPECT_NE(credentials.find("nonce=\"abc123\""), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("username=\"200\""), std::string::npos) << credentials;
}

TEST_F(retransmission_test, a_challenge_with_another_algorithm_is_the_final_answer) {
    usec_time start = fake_now;
    sip_message invite = request("INVITE");
    invite.credentials.push_back(sip_credential{str("200"), str("secret")});
    send_packet(invite);
    run_until(start, 0.1);
    sip_message challenge = answer(407, "Proxy Authentication Required");
    challenge.add_header(str("Proxy-Authenticate"),
                         str("Digest realm=\"example.test\", nonce=\"abc123\", algorithm=SHA-256"));
    EXPECT_FALSE(message_repetition(challenge));
    run_until(start, 2);
    EXPECT_EQ(texts.size(), 1u);
}

// Whether a line of the system log ends with the text (a call leg's lines
// start with its port).
bool logged_ending(const std::string& text) {
    for (const std::string& line : test_log::texts())
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

// Destinations given line by line, so that the fallbacks are known.
sip_message with_destinations(sip_message m, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    m.set_destinations(str(text.c_str()));
    return m;
}

TEST_F(retransmission_test, the_next_target_after_a_timeout_gets_a_timeout_of_its_own) {
    recorder second;
    sip_message m = with_destinations(request("OPTIONS"), {"udp 127.0.0.1 " + std::to_string(far.port),
                                                           "udp 127.0.0.1 " + std::to_string(second.port)});
    m.transaction_timeout = 4;
    usec_time start = fake_now;
    send_packet(m);
    run_until(start, 3.9);
    EXPECT_EQ(send_times.size(), 4u);   // 0, 0.5, 1.5, 3.5
    EXPECT_TRUE(second.drain().empty());
    run_until(start, 4.1);
    EXPECT_EQ(second.drain().size(), 1u);
    EXPECT_EQ(pending_packet_count(), 1);
    // The last target has its 4 seconds too; then the packet ends.
    run_until(start, 7.9);
    EXPECT_EQ(pending_packet_count(), 1);
    run_until(start, 8.1);
    EXPECT_EQ(pending_packet_count(), 0);
}

TEST_F(retransmission_test, an_unknown_step_is_removed_and_the_next_taken_at_once) {
    sip_message m = with_destinations(request("OPTIONS"), {"carrier-pigeon 127.0.0.1 9", "udp 127.0.0.1 " +
                                                                                           std::to_string(far.port)});
    send_packet(m);
    EXPECT_EQ(far.drain().size(), 1u);
    EXPECT_TRUE(logged_ending("Internal error: Unknown DNS resolve type carrier-pigeon"));
}

TEST_F(retransmission_test, a_refused_send_moves_to_the_next_target_at_once) {
    // Port 0 is no destination: the socket refuses the datagram.
    sip_message m = with_destinations(request("OPTIONS"), {"udp 127.0.0.1 0", "udp 127.0.0.1 " +
                                                                                std::to_string(far.port)});
    send_packet(m);
    EXPECT_EQ(far.drain().size(), 1u);
    EXPECT_TRUE(logged_ending("Sending OPTIONS to 127.0.0.1:0 failed"));
}

TEST_F(retransmission_test, a_message_that_needs_a_secure_transport_never_leaves_in_clear) {
    sip_message m = request("INVITE");
    m.secure_transport = true;
    usec_time start = fake_now;
    send_packet(m);
    run_until(start, 2);
    EXPECT_TRUE(send_times.empty());
}

std::vector<int> released_ports;
void note_release(int index) { released_ports.push_back(index); }

TEST_F(retransmission_test, a_second_local_answer_still_closes_its_transaction) {
    stand_in_rows::scoped_media_row media{stand_in_rows::scoped_media_row::from_empty{}};
    media.row.release = note_release;
    media.apply();
    released_ports.clear();
    call_port& port = test_call_port(3, str("call-1@example.test"));
    sip_message bye = request("BYE");
    bye.call_port_index = 3;
    bye.via.push_back(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    for (int round = 0; round < 2; round++) {
        port.response_missing = true;
        sip_message timeout = sip_message::make_response(408, str("Request Timeout"), bye);
        timeout.local_origin = true;
        handle_sip_response(timeout);
    }
    EXPECT_EQ(released_ports, (std::vector<int>{3, 3}));
    call_ports_shutdown();
}

}  // namespace

namespace {

std::vector<std::string> message_results;
void note_message_result(const str& call_id) { message_results.push_back(s(call_id)); }

// A request on a live connection whose socket refuses the bytes is not taken
// as sent and left to its timeout: it gets its local answer at once. The
// connection's socket connects to a port of 127.0.0.1 bound by nobody's
// listener, which refuses it.
TEST_F(retransmission_test, a_refused_write_on_a_live_connection_answers_locally) {
    int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&a), &length), 0);
    int port = ntohs(a.sin_port);
    tcp_connection_set_next_id(9);
    tcp_connection* c = tcp_connection_create();
    c->kind = connection_kind::sip;
    c->socket.connect(ip_port(ip_adr_from_text(str("127.0.0.1")), port));
    sip_message_result.provide(note_message_result);
    message_results.clear();
    sip_message m = request("MESSAGE");
    m.connection_key = str("tcp:9");
    send_packet(m);
    EXPECT_EQ(message_results, (std::vector<std::string>{"call-1@example.test"}));
    EXPECT_TRUE(logged_ending("Sending MESSAGE to 127.0.0.1:" + std::to_string(port) + " failed"));
    tcp_connections_clear();
    close(bound);
    sip_message_result.provide(nullptr);
}

}  // namespace

namespace {

// A request of the far end as the UDP socket of the system received it, its
// top Via ending in the parameters given and with the header line given.
sip_message received_request(int far_port, const char* method, int cseq, const std::string& via_tail = "",
                             const std::string& header = "") {
    std::string text = std::string(method) + " sip:100@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                       std::to_string(far_port) + ";branch=z9hG4bK-far" + std::to_string(cseq) + via_tail +
                       "\r\nFrom: <sip:200@example.test>;tag=f1\r\nTo: <sip:100@example.test>\r\n"
                       "Call-ID: kept@example.test\r\nCSeq: " + std::to_string(cseq) + " " + method +
                       "\r\nMax-Forwards: 70\r\n" + (header.empty() ? "" : header + "\r\n") +
                       "Content-Length: 0\r\n\r\n";
    sip_message m = sip_message::from_text(str(text.c_str()), sip_transport_udp);
    m.transport = sip_transport_udp;
    m.remote_address = ip_port(ip_adr_from_text(str("127.0.0.1")), far_port);
    int index = sip_udp_socket_for_family(ip_adr_from_text(str("127.0.0.1")));
    m.connection_key = str(("udp:" + std::to_string(index)).c_str());
    return m;
}

// The request as if the n-th of many senders (127.1.0.1, 127.1.0.2, ...) sent
// it: its answer still goes where its Via says, to the far end.
sip_message from_sender(sip_message m, int n) {
    std::string adr = "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    m.remote_address.adr = ip_adr_from_text(str(adr.c_str()));
    return m;
}

sip_message answer_to(const sip_message& request, int status, const char* reason) {
    sip_message a = sip_message::make_response(status, str(reason), request);
    a.to.set_tag(str("a1b2c3d4e5"));
    if (status == 200) a.add_header(str("Allow"), str("INVITE, ACK"));
    return a;
}

// The answer to a non-INVITE request over UDP: every repetition of the request
// within the transaction time gets the very bytes of the first answer, the
// To tag included; a newer answer to the same request replaces it; then the
// request is new again.
TEST_F(retransmission_test, a_non_invite_answer_is_repeated_byte_for_byte_until_its_time_is_over) {
    usec_time start = fake_now;
    sip_message options = received_request(far.port, "OPTIONS", 3);
    send_packet(answer_to(options, 100, "Trying"));
    send_packet(answer_to(options, 200, "Ok"));
    std::vector<std::string> first = far.drain();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    EXPECT_NE(first[1].find(";tag=a1b2c3d4e5"), std::string::npos);
    EXPECT_EQ(pending_packet_count(), 1);   // the 200 replaced the 100
    for (double at : {0.5, 10.0, 31.9}) {
        run_until(start, at);
        sip_message again = received_request(far.port, "OPTIONS", 3);
        EXPECT_TRUE(message_repetition(again)) << at;
        std::vector<std::string> repeated = far.drain();
        ASSERT_EQ(repeated.size(), 1u) << at;
        EXPECT_EQ(repeated[0], first[1]) << at;
    }
    // Another CSeq, method or From tag is another request.
    sip_message next = received_request(far.port, "OPTIONS", 4);
    EXPECT_FALSE(message_repetition(next));
    sip_message other_tag = received_request(far.port, "OPTIONS", 3);
    other_tag.from.tag = str("f2");
    EXPECT_FALSE(message_repetition(other_tag));
    run_until(start, 32.1);
    EXPECT_EQ(pending_packet_count(), 0);
    sip_message late = received_request(far.port, "OPTIONS", 3);
    EXPECT_FALSE(message_repetition(late));
    EXPECT_TRUE(far.drain().empty());
}

// An answer that does not leave (the debug ignore list drops it) is not kept:
// its pending packet stays for the transaction time, under the id it would
// have had, and the ids after it keep their sequence whichever way the
// answers before them went.
TEST_F(retransmission_test, an_answer_that_did_not_leave_keeps_its_pending_packet) {
    usec_time start = fake_now;
    send_packet(answer_to(received_request(far.port, "OPTIONS", 1), 200, "Ok"));
    EXPECT_EQ(far.drain().size(), 1u);
    ctrl_write_setting(setting_siptestblock, str("o:127.0.0.1"));
    send_packet(answer_to(received_request(far.port, "OPTIONS", 2), 200, "Ok"));
    ctrl_write_setting(setting_siptestblock, str());
    EXPECT_TRUE(far.drain().empty());
    EXPECT_EQ(kept_answer_count(), 1u);
    const std::set<uint32_t>* ids = pending_packets.ids_of(str("kept@example.test"));
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->size(), 1u);
    uint32_t id = *ids->begin();
    EXPECT_EQ(id, pending_packet_id(2));
    pending_packet* p = pending_packets.find(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->transport, sip_transport_udp);
    EXPECT_EQ(p->destination.port, far.port);
    EXPECT_EQ(p->failure_code, 500);
    EXPECT_EQ(p->resolve_count, 3u);
    EXPECT_FALSE(p->retransmit_timer.is_armed());
    EXPECT_TRUE(p->timeout_timer.is_armed());
    sip_message options = request("OPTIONS");
    send_packet(options);
    const std::set<uint32_t>* next = pending_packets.ids_of(str("call-1@example.test"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*next->begin(), pending_packet_id(3));
    run_until(start, 32.1);
    EXPECT_EQ(pending_packets.find(id), nullptr);
}

// Many kept answers at once: each is found by its own request, and they all
// go when their time is over.
// Answers written while a receive batch is served leave when its outermost
// end comes, in the order written; a request written meanwhile lets the
// waiting answers go first, so the wire keeps the order of the writes.
TEST_F(retransmission_test, answers_of_a_receive_batch_leave_together_in_order) {
    sip_message options = received_request(far.port, "OPTIONS", 3);
    sip_message info = received_request(far.port, "INFO", 4);
    sip_udp_answers_wait();
    sip_udp_answers_wait();
    send_packet(answer_to(options, 200, "Ok"));
    send_packet(answer_to(info, 200, "Ok"));
    sip_message again = received_request(far.port, "OPTIONS", 3);
    EXPECT_TRUE(message_repetition(again));
    sip_udp_answers_send();
    EXPECT_TRUE(far.drain().empty());
    sip_udp_answers_send();
    std::vector<std::string> out = far.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].find("CSeq: 3 OPTIONS"), std::string::npos);
    EXPECT_NE(out[1].find("CSeq: 4 INFO"), std::string::npos);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(kept_answer_count(), 2u);

    sip_udp_answers_wait();
    send_packet(answer_to(received_request(far.port, "OPTIONS", 5), 200, "Ok"));
    send_packet(request("MESSAGE"));
    out = far.drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].find("CSeq: 5 OPTIONS"), std::string::npos);
    EXPECT_EQ(out[1].rfind("MESSAGE ", 0), 0u);
    sip_udp_answers_send();
    EXPECT_TRUE(far.drain().empty());

    // Outside a batch an answer leaves at once.
    send_packet(answer_to(received_request(far.port, "OPTIONS", 6), 200, "Ok"));
    EXPECT_EQ(far.drain().size(), 1u);
}

TEST_F(retransmission_test, many_kept_answers_each_answer_their_own_request) {
    usec_time start = fake_now;
    constexpr int count = 3000;
    size_t sent = 0;
    for (int i = 1; i <= count; i++) {
        send_packet(answer_to(received_request(far.port, "MESSAGE", i), 202, "Accepted"));
        sent += far.drain().size();   // before the far socket's buffer fills
    }
    EXPECT_EQ(int(sent), count);
    EXPECT_EQ(pending_packet_count(), count);
    for (int i : {1, 777, 2048, count}) {
        sip_message again = received_request(far.port, "MESSAGE", i);
        EXPECT_TRUE(message_repetition(again)) << i;
        std::vector<std::string> repeated = far.drain();
        ASSERT_EQ(repeated.size(), 1u);
        EXPECT_NE(repeated[0].find("CSeq: " + std::to_string(i) + " MESSAGE"), std::string::npos) << repeated[0];
    }
    run_until(start, 32.1);
    EXPECT_EQ(pending_packet_count(), 0);
}

// A burst of kept answers takes chunk after chunk; once their time is over
// the chunks beyond a couple of spare ones go back to the system, so bursts
// that overlap (the BYE answers of one wave of calls with the next) do not
// leave the process larger by the chunks of both. The next burst maps its
// chunks again and is answered the same.
TEST_F(retransmission_test, the_chunks_of_a_burst_of_kept_answers_go_back_once_it_expired) {
    constexpr size_t chunk = 262144;
    usec_time start = fake_now;
    size_t after[2] = {0, 0};
    for (int burst = 0; burst < 2; burst++) {
        constexpr int count = 3000;
        int first = burst * count + 1;
        for (int i = first; i < first + count; i++) {
            send_packet(answer_to(received_request(far.port, "MESSAGE", i), 202, "Accepted"));
            far.drain();
        }
        EXPECT_GT(kept_answer_bytes(), 4 * chunk) << burst;
        sip_message again = received_request(far.port, "MESSAGE", first + count - 1);
        EXPECT_TRUE(message_repetition(again)) << burst;
        EXPECT_EQ(far.drain().size(), 1u) << burst;
        run_until(start, 32.1 + 40.0 * burst);
        EXPECT_EQ(pending_packet_count(), 0) << burst;
        after[burst] = kept_answer_bytes();
        // The chunk in use, two spare ones and the index of slots (8 bytes a
        // slot, at most four per answer of the burst).
        EXPECT_LE(after[burst], 3 * chunk + size_t(4 * count) * 8) << burst;
    }
    EXPECT_EQ(after[1], after[0]);
}

// An answer whose top Via leads nowhere (no transport the system speaks, no
// address) can never leave nor be acknowledged: it is not kept for its
// transaction time, whatever it answers.
TEST_F(retransmission_test, an_answer_with_nowhere_to_go_is_not_kept) {
    const char* vias[] = {"SIP/2.0/XYZ 127.0.0.1:5060;branch=z9hG4bK-x1", "SIP/2.0/UDP ;branch=z9hG4bK-x2",
                          "garbage", "SIP/2.0/SCTP 127.0.0.1;branch=z9hG4bK-x3"};
    struct {
        const char* method;
        int status;
    } answers[] = {{"OPTIONS", 200}, {"INVITE", 404}, {"REGISTER", 401}};
    int cseq = 0;
    for (const char* via : vias) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(via) + " " + a.method);
            sip_message request = received_request(far.port, a.method, ++cseq);
            request.via = {str(via)};
            send_packet(answer_to(request, a.status, "Answer"));
            EXPECT_EQ(pending_packet_count(), 0);
            EXPECT_TRUE(far.drain().empty());
        }
    }
}

namespace {

// An INVITE from the far end with a Call-ID of its own, which no call port holds.
sip_message stray_invite(int far_port, int n, const std::string& via_tail = "") {
    sip_message m = received_request(far_port, "INVITE", 1, via_tail);
    m.call_id = str(("stray-" + std::to_string(n)).c_str());
    m.call_port_index = -1;
    return m;
}

// The ids of every record in the table, oldest first: an id is made of a
// counter (its low 12 bits reversed, which reversed again give the counter).
std::vector<uint32_t> record_ids() {
    uint32_t next = pending_packet_id(pending_packets.take_id());
    std::vector<uint32_t> ids;
    for (uint32_t counter = 1; counter < next; counter++)
        if (pending_packets.find(pending_packet_id(counter))) ids.push_back(pending_packet_id(counter));
    return ids;
}

// What the records were charged, each its own: together what the bounds count.
size_t held_bytes_sum() {
    size_t n = 0;
    for (uint32_t id : record_ids()) n += pending_packets.find(id)->held_bytes;
    return n;
}

// Leaving undoes entering: once every record went by itself, newest first,
// nothing counts any more.
void expect_nothing_held_once_each_went() {
    std::vector<uint32_t> ids = record_ids();
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) remove_pending_packet(*id);
    EXPECT_EQ(pending_packets.size(), 0u);
    EXPECT_EQ(pending_answer_bytes(), 0u);
    EXPECT_EQ(unproven_packet_count(), 0);
}

}  // namespace

// Refusals of INVITEs that no call port holds wait for their ACK, repeated on
// their timer, up to the bound; past it a refusal leaves once and is only
// kept for the repetitions of its INVITE. Every INVITE gets its answer, a
// repeated one too; only those within the bound wait on a timer; at the end
// of the transaction time all are gone.
TEST_F(retransmission_test, stateless_refusals_past_their_bound_are_kept_as_bytes) {
    usec_time start = fake_now;
    const int flood = stateless_refusals_waiting_most + 50;
    int answered = 0;
    // From many senders, each well within its bytes.
    for (int i = 0; i < flood; i++) {
        send_packet(answer_to(from_sender(stray_invite(far.port, i), i), 404, "Not Found"));
        answered += int(far.drain().size());
    }
    EXPECT_EQ(answered, flood);
    EXPECT_EQ(stateless_refusals_waiting(), stateless_refusals_waiting_most);
    EXPECT_EQ(int(pending_packets.size()), stateless_refusals_waiting_most);
    EXPECT_EQ(kept_answer_count(), 50u);
    // A repetition of a kept one gets its very bytes.
    send_packet(answer_to(stray_invite(far.port, flood - 1), 404, "Not Found"));
    std::string first = far.drain().at(0);
    sip_message again = stray_invite(far.port, flood - 1);
    EXPECT_TRUE(message_repetition(again));
    std::vector<std::string> repeated = far.drain();
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0], first);
    // The timer repeats only those within the bound: the others have no
    // pending packet.
    int repeating = 0;
    for (int i = 0; i < flood; i++)
        if (const std::set<uint32_t>* ids = pending_packets.ids_of(str(("stray-" + std::to_string(i)).c_str())))
            for (uint32_t id : *ids) repeating += pending_packets.find(id)->retransmit_timer.is_armed();
    EXPECT_EQ(repeating, stateless_refusals_waiting_most);
    EXPECT_EQ(pending_packets.ids_of(str(("stray-" + std::to_string(flood - 1)).c_str())), nullptr);
    run_until(start, 32.1);
    EXPECT_EQ(stateless_refusals_waiting(), 0);
    EXPECT_EQ(pending_packet_count(), 0);
}

// Which pending packets count as answers to callers not proven: answers to a
// sender, also one at a registered phone's binding (anybody can send from
// its address and port), never the system's own requests.
TEST_F(retransmission_test, answers_to_senders_not_proven_are_counted) {
    struct row {
        const char* what;
        bool registered_binding;
        bool own_request;
        bool counted;
    } rows[] = {
        {"a refusal to a stranger", false, false, true},
        {"a refusal to a registered phone's binding", true, false, true},
        {"a request of the system's own", false, true, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pending_packets.clear();
        registrations_clear();
        str key = registration_index_key(str("udp"), ip_port(ip_adr_from_text(str("127.0.0.1")), far.port));
        if (r.registered_binding) registration_index_add(key, str("registered@example.test"));
        if (r.own_request) send_packet(request("OPTIONS"));
        else send_packet(answer_to(stray_invite(far.port, n++), 404, "Not Found"));
        far.drain();
        EXPECT_EQ(int(pending_packets.size()), 1);
        EXPECT_EQ(unproven_packet_count(), r.counted ? 1 : 0);
        registrations_clear();
    }
}

// Past their bound the oldest answers to callers not proven go first, before
// their transaction time, and the log says so once: the newest stay
// repeated until their ACK, and what does not count (the system's own
// request, older than all of them) stays.
TEST_F(retransmission_test, answers_to_callers_not_proven_past_their_bound_go_oldest_first) {
    send_packet(request("OPTIONS"));
    const int flood = unproven_packets_most + 10;
    for (int i = 0; i < flood; i++) {
        // A 200 to an INVITE no port holds: repeated until its ACK, and no
        // stateless refusal, whose own bound would keep it as bytes first;
        // from many senders, each well within its bytes.
        send_packet(answer_to(from_sender(stray_invite(far.port, i), i), 200, "Ok"));
        far.drain();
    }
    EXPECT_EQ(unproven_packet_count(), unproven_packets_most);
    EXPECT_EQ(unproven_packets_shed(), 10u);
    EXPECT_EQ(int(pending_packets.size()), unproven_packets_most + 1);
    EXPECT_EQ(pending_packets.unanswered_requests(str("OPTIONS")), 1);
    for (int i : {0, 9})
        EXPECT_EQ(pending_packets.ids_of(str(("stray-" + std::to_string(i)).c_str())), nullptr) << i;
    for (int i : {10, flood - 1}) {
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(("stray-" + std::to_string(i)).c_str()));
        ASSERT_NE(ids, nullptr) << i;
        EXPECT_TRUE(pending_packets.find(*ids->begin())->retransmit_timer.is_armed()) << i;
    }
    int lines = 0;
    for (const std::string& line : test_log::texts())
        lines += line.find("Pending SIP packets for callers not proven reach 4096 (32 under one Call-ID): the oldest go "
                           "before their time") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
    // Their removal in any order keeps the count.
    remove_pending_packet(*pending_packets.ids_of(str("stray-20"))->begin());
    EXPECT_EQ(unproven_packet_count(), unproven_packets_most - 1);
    expect_nothing_held_once_each_went();
}

// An answer whose id was taken before others entered (one kept as bytes
// until its sending failed, say) enters after them: the oldest by id still
// goes first, wherever it entered.
TEST_F(retransmission_test, an_answer_entering_after_younger_ones_still_goes_first) {
    const uint32_t early = pending_packets.take_id();
    for (int i = 0; i < unproven_packets_most - 1; i++) {
        send_packet(answer_to(from_sender(stray_invite(far.port, i), i), 200, "Ok"));
        far.drain();
    }
    pending_packet& late = pending_packets.add_taken(
        early, answer_to(from_sender(stray_invite(far.port, unproven_packets_most), unproven_packets_most), 200, "Ok"));
    answer_bounds_enter(late);
    ASSERT_EQ(unproven_packet_count(), unproven_packets_most);
    EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
    send_packet(answer_to(from_sender(stray_invite(far.port, unproven_packets_most + 1), unproven_packets_most + 1),
                          200, "Ok"));
    far.drain();
    EXPECT_EQ(unproven_packets_shed(), 1u);
    EXPECT_EQ(pending_packets.find(early), nullptr);
    EXPECT_NE(pending_packets.ids_of(str("stray-0")), nullptr);
    EXPECT_EQ(unproven_packet_count(), unproven_packets_most);
    EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
    expect_nothing_held_once_each_went();
}

// Under one Call-ID the answers to callers not proven are fewer still: past
// their bound the oldest of that Call-ID go, however few the others are, and
// those of other Call-IDs stay.
TEST_F(retransmission_test, answers_to_callers_not_proven_under_one_call_id_go_oldest_first) {
    send_packet(answer_to(stray_invite(far.port, 0), 200, "Ok"));
    const int flood = unproven_packets_per_call_id_most + 8;
    std::vector<uint32_t> ids;
    for (int cseq = 1; cseq <= flood; cseq++) {
        sip_message invite = stray_invite(far.port, 1);
        invite.cseq = uint32_t(cseq);
        send_packet(answer_to(invite, 200, "Ok"));
        far.drain();
        const std::set<uint32_t>* now = pending_packets.ids_of(str("stray-1"));
        ASSERT_NE(now, nullptr);
        for (uint32_t id : *now)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    ASSERT_EQ(int(ids.size()), flood);
    EXPECT_EQ(int(pending_packets.ids_of(str("stray-1"))->size()), unproven_packets_per_call_id_most);
    for (int i = 0; i < flood; i++) EXPECT_EQ(pending_packets.find(ids[size_t(i)]) != nullptr, i >= 8) << i;
    EXPECT_EQ(unproven_packets_shed(), 8u);
    EXPECT_NE(pending_packets.ids_of(str("stray-0")), nullptr);
    EXPECT_EQ(unproven_packet_count(), unproven_packets_per_call_id_most + 1);
    EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
    expect_nothing_held_once_each_went();
}

// An answer copies its request's Via, which a sender may make as large as a
// datagram: past its bytes the oldest of one sender's unproven answers go,
// however few they are, as many held as fit whole, while another sender's
// stay, and so does a proven caller's from that very address, older than
// all of them; the log says so once. Each answer is charged the bytes it
// holds, the Via's among them.
TEST_F(retransmission_test, answers_to_one_sender_not_proven_hold_at_most_its_bytes) {
    send_packet(answer_to(from_sender(stray_invite(far.port, 0), 1), 404, "Not Found"));
    far.drain();
    const std::string via_tail = ";x=" + std::string(20000, 'v');
    const str proven_call_id("proven-sender@example.test");
    int index = allocate_call_port(proven_call_id);
    sip_message proven = received_request(far.port, "INVITE", 1, via_tail);
    proven.call_id = proven_call_id;
    proven.call_port_index = index;
    send_packet(answer_to(proven, 200, "Ok"));
    far.drain();
    ASSERT_EQ(unproven_packet_count(), 1);
    const size_t other = pending_answer_bytes();
    // Call-IDs of one length, so that every answer of the flood is charged alike.
    const int first = 1000, flood = 300;
    size_t each = 0;
    for (int i = first; i < first + flood; i++) {
        send_packet(answer_to(stray_invite(far.port, i, via_tail), 404, "Not Found"));
        ASSERT_EQ(far.drain().size(), 1u) << i;
        if (i == first) each = pending_answer_bytes() - other;
    }
    EXPECT_GT(each, size_t(20000));
    EXPECT_LT(each, size_t(48) << 10);
    for (uint32_t id : record_ids()) {
        const pending_packet& p = *pending_packets.find(id);
        if (p.message->call_id.starts_with("stray-1")) {
            EXPECT_EQ(p.held_bytes, each) << s(p.message->call_id);
        }
    }
    const int held = unproven_packet_count() - 1;
    EXPECT_EQ(held, int(unproven_sender_bytes_most / each));
    EXPECT_EQ(pending_answer_bytes() - other, size_t(held) * each);
    EXPECT_EQ(unproven_packets_shed(), uint64_t(flood - held));
    EXPECT_NE(pending_packets.ids_of(str("stray-0")), nullptr);
    EXPECT_NE(pending_packets.ids_of(proven_call_id), nullptr);
    for (int i = first; i < first + flood; i++)
        EXPECT_EQ(pending_packets.ids_of(str(("stray-" + std::to_string(i)).c_str())) != nullptr,
                  i >= first + flood - held)
            << i;
    int lines = 0;
    for (const std::string& line : test_log::texts())
        lines += line.find("Pending SIP answers to one sender not proven hold 4 MiB: its oldest go before their "
                           "time") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
    expect_nothing_held_once_each_went();
    auto range = call_port_index.equal_range(proven_call_id);
    call_port_index.erase(range.first, range.second);
    call_ports.remove(index);
}

// An answer keeps its own copies of the short pieces of a large request (a
// header of 20,000 bytes that it does not copy), not the whole request for
// its transaction time; the pieces of an ordinary request stay shared, its
// one node counted once.
TEST(answer_bounds_test, an_answer_holds_its_own_pieces_of_a_large_request_and_shares_a_small_one) {
    sip_message small = received_request(5060, "INVITE", 1);
    sip_message large = received_request(5060, "INVITE", 1, "", "X-Large: " + std::string(20000, 'h'));
    for (sip_message* request : {&small, &large}) {
        sip_message answer = sip_message::make_response(407, str("Proxy Authentication Required"), *request);
        size_t before = answer_message_bytes(answer);
        answer_message_own_texts(answer);
        size_t after = answer_message_bytes(answer);
        if (request == &large) {
            EXPECT_GE(before, size_t(32768));
            EXPECT_LT(after, size_t(8192));
        } else {
            EXPECT_EQ(after, before);
            EXPECT_LT(after, size_t(4096));
        }
        EXPECT_EQ(s(answer.via.at(0)), s(request->via.at(0)));
        EXPECT_EQ(s(answer.from.to_text()), s(request->from.to_text()));
        EXPECT_EQ(s(answer.call_id), s(request->call_id));
    }
}

// All pending answers together hold at most their bytes: past them the
// oldest unproven answer goes first, even before older answers of proven
// callers, and only when none is left the oldest of those. A proven
// caller's final answer to its INVITE that goes is never acknowledged now:
// its call ends as when the ACK does not come, once the timers ran (not
// under the answer being sent), whether it was being set up or established.
TEST_F(retransmission_test, pending_answers_hold_at_most_their_bytes_the_unproven_first) {
    struct row {
        const char* what;
        bool established;
    } rows[] = {{"a call being set up", false}, {"an established call", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pending_packets.clear();
        const str call_id("proven@example.test");
        int index = allocate_call_port(call_id);
        call_port& port = call_ports.at(index);
        if (r.established) port.connect_time = fake_now;
        const std::string via_tail = ";x=" + std::string(20000, 'v');
        auto proven_answer = [&](int cseq) {
            sip_message invite = received_request(far.port, "INVITE", cseq, via_tail);
            invite.call_id = call_id;
            invite.call_port_index = index;
            send_packet(answer_to(invite, 200, "Ok"));
            far.drain();
        };
        auto held = [&](int cseq) {
            if (const std::set<uint32_t>* ids = pending_packets.ids_of(call_id))
                for (uint32_t id : *ids)
                    if (pending_packets.find(id)->message->cseq == uint32_t(cseq)) return true;
            return false;
        };
        auto ended = [&] { return r.established ? port.hangup_pending : !port.active; };
        for (int cseq = 1; cseq <= 10; cseq++) proven_answer(cseq);
        // Larger than a proven one: its going alone makes the room a new one needs.
        send_packet(answer_to(from_sender(stray_invite(far.port, 0, ";x=" + std::string(40000, 'v')), 1), 404,
                              "Not Found"));
        far.drain();
        ASSERT_EQ(unproven_packet_count(), 1);
        int cseq = 11;
        while (unproven_packets_shed() == 0 && cseq < 2000) proven_answer(cseq++);
        EXPECT_EQ(unproven_packets_shed(), 1u);
        EXPECT_EQ(pending_packets.ids_of(str("stray-0")), nullptr);
        EXPECT_TRUE(held(1));
        for (int more = 0; more < 100; more++) proven_answer(cseq++);
        EXPECT_LE(pending_answer_bytes(), pending_answer_bytes_most);
        EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
        EXPECT_FALSE(ended());
        run_until(fake_now, 0.0001);
        EXPECT_FALSE(held(1));
        EXPECT_TRUE(held(cseq - 1));
        EXPECT_TRUE(ended());
        if (!r.established) {
            EXPECT_EQ(s(port.ending.get().end_reason), "timeout");
        }
        EXPECT_TRUE(test_log::logged_prefix("Pending SIP answers hold 32 MiB: the oldest go before their time, "
                                            "those to callers not proven first"));
        EXPECT_EQ(held_bytes_sum(), pending_answer_bytes());
        expect_nothing_held_once_each_went();
        auto range = call_port_index.equal_range(call_id);
        call_port_index.erase(range.first, range.second);
        call_ports.remove(index);
    }
}

// However fast one sender's requests come, the answers kept for their
// repetitions take at most its bytes: past them its further answers still
// leave but are not kept, another sender's are, the log says so once, and
// once its earlier answers expired its answers are kept again.
TEST_F(retransmission_test, kept_answers_of_one_sender_hold_at_most_its_bytes) {
    usec_time start = fake_now;
    const std::string filler(8000, 'x');
    const int count = int(kept_sender_bytes_most / 8000) + 100;
    auto answer_message = [&](const sip_message& request) {
        sip_message a = answer_to(request, 202, "Accepted");
        a.add_header(str("X-Filler"), str(filler.c_str()));
        send_packet(std::move(a));
        return far.drain().size();
    };
    for (int i = 1; i <= count; i++) ASSERT_EQ(answer_message(received_request(far.port, "MESSAGE", i)), 1u) << i;
    sip_message first = received_request(far.port, "MESSAGE", 1);
    EXPECT_TRUE(message_repetition(first));
    sip_message last = received_request(far.port, "MESSAGE", count);
    EXPECT_FALSE(message_repetition(last));
    far.drain();
    sip_message other = from_sender(received_request(far.port, "MESSAGE", count + 1), 1);
    EXPECT_EQ(answer_message(other), 1u);
    EXPECT_TRUE(message_repetition(other));
    EXPECT_TRUE(test_log::logged_prefix("Answers kept for repeated SIP requests of one sender hold 4 MiB: its further "
                                        "answers are not kept until some expired"));
    run_until(start, 33);
    far.drain();
    sip_message later = received_request(far.port, "MESSAGE", count + 2);
    EXPECT_EQ(answer_message(later), 1u);
    EXPECT_TRUE(message_repetition(later));
}

// However fast requests come, their kept answers take at most their bound:
// the oldest go before their time, the newest are still repeated, and the
// log says so once.
TEST_F(retransmission_test, kept_answers_hold_at_most_their_bound) {
    constexpr size_t bound = size_t(64) << 20;
    constexpr size_t chunk = 262144;
    const std::string filler(8000, 'x');
    const int count = int(bound / 8000) + 2000;
    for (int i = 1; i <= count; i++) {
        // From many senders, each well within its bytes.
        sip_message a = answer_to(from_sender(received_request(far.port, "MESSAGE", i), i / 100), 202, "Accepted");
        a.add_header(str("X-Filler"), str(filler.c_str()));
        send_packet(std::move(a));
        far.drain();
    }
    EXPECT_LE(kept_answer_bytes(), bound + chunk + size_t(4 * count) * 8);
    sip_message oldest = received_request(far.port, "MESSAGE", 1);
    EXPECT_FALSE(message_repetition(oldest));
    sip_message newest = received_request(far.port, "MESSAGE", count);
    EXPECT_TRUE(message_repetition(newest));
    EXPECT_EQ(far.drain().size(), 1u);
    EXPECT_TRUE(test_log::logged_prefix("Answers kept for repeated SIP requests hold 64 MiB: the oldest go before their time"));
}

// The answers a leg sent go with its call port, the others of the Call-ID
// stay: many answers under one Call-ID share a probe chain of the index, and
// taking some out of its middle leaves the rest found.
TEST_F(retransmission_test, kept_answers_of_a_call_port_go_with_it) {
    constexpr int count = 200;
    for (int i = 1; i <= count; i++) {
        sip_message answer = answer_to(received_request(far.port, "MESSAGE", i), 202, "Accepted");
        answer.call_port_index = i % 3 == 0 ? 7 : 8;
        send_packet(answer);
        far.drain();
    }
    ASSERT_EQ(pending_packet_count(), count);
    remove_call_port_packets(str("kept@example.test"), 7);
    remove_call_port_packets(str("other@example.test"), 8);
    EXPECT_EQ(pending_packet_count(), count - count / 3);
    for (int i = 1; i <= count; i++) {
        sip_message again = received_request(far.port, "MESSAGE", i);
        EXPECT_EQ(message_repetition(again), i % 3 != 0) << i;
        EXPECT_EQ(far.drain().size(), i % 3 == 0 ? 0u : 1u) << i;
    }
}

// A steady flow of kept answers, one every millisecond: their expiry wakes
// the timer queue about once a second, not once per answer, while each
// answer still repeats until exactly its own transaction time is over.
TEST_F(retransmission_test, a_steady_flow_of_kept_answers_expires_in_few_timer_runs) {
    usec_time start = fake_now;
    constexpr int count = 2000;
    int runs = 0;
    auto step_ms = [&] {
        fake_now = usec_time(fake_now.value() + 1000);
        if (control_timer_queue.run_due(fake_now)) runs++;
    };
    for (int i = 1; i <= count; i++) {
        send_packet(answer_to(received_request(far.port, "MESSAGE", i), 202, "Accepted"));
        far.drain();
        step_ms();
    }
    EXPECT_EQ(pending_packet_count(), count);
    while (elapsed(start) < 31.9985) step_ms();
    // Sent at 0: its last moment; the one sent 1 ms later still has 1 ms.
    sip_message first = received_request(far.port, "MESSAGE", 1);
    EXPECT_TRUE(message_repetition(first));
    step_ms();
    sip_message late = received_request(far.port, "MESSAGE", 1);
    EXPECT_FALSE(message_repetition(late));
    sip_message second = received_request(far.port, "MESSAGE", 2);
    EXPECT_TRUE(message_repetition(second));
    EXPECT_EQ(far.drain().size(), 2u);
    EXPECT_EQ(pending_packet_count(), count - 1);
    while (elapsed(start) < 36) step_ms();
    EXPECT_EQ(pending_packet_count(), 0);
    EXPECT_LE(runs, 4);
}

// An answer goes where its top Via says, whichever way the Via names the
// place: the sent-by, received and rport, maddr; the answer to an INVITE
// is repeated until its ACK.
TEST_F(retransmission_test, answers_follow_every_form_of_the_top_via) {
    std::string far_port = std::to_string(far.port);
    const std::string vias[] = {
        "SIP/2.0/UDP 127.0.0.1:" + far_port + ";branch=z9hG4bK-v1",
        "SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-v2;received=127.0.0.1;rport=" + far_port,
        "SIP/2.0/UDP 192.0.2.7:" + far_port + ";received=127.0.0.1;branch=z9hG4bK-v3",
        "SIP/2.0/UDP 192.0.2.7:5060;RPORT=" + far_port + ";Received=127.0.0.1;branch=z9hG4bK-v4",
        "SIP/2.0/UDP 127.0.0.1:" + far_port + ";maddr=127.0.0.1;branch=z9hG4bK-v5",
        "SIP/2.0/UDP 127.0.0.1:" + far_port + ";rport;branch=z9hG4bK-v6",
        "SIP/2.0/udp 127.0.0.1:" + far_port + ";branch=z9hG4bK-v7",
        // Blanks around the sent-by; names that only occur inside a value.
        "SIP/2.0/UDP   127.0.0.1:" + far_port + "  ;branch=z9hG4bK-v8-received-maddr-rport",
        "SIP/2.0/UDP 192.0.2.7:5060;MADDR=127.0.0.1;rport=" + far_port + ";branch=z9hG4bK-v9",
        "SIP/2.0/UDP 192.0.2.7:5060;x=\"a;received=192.0.2.9\";received=127.0.0.1;rport=" + far_port +
            ";branch=z9hG4bK-v10",
        // The usual forms read in place, and their near neighbours.
        "SIP/2.0/UDP 127.0.0.1:" + far_port,
        "sip/2.0/Udp 127.0.0.1:" + far_port + ";branch=z9hG4bK-v12",
        "SIP/2.0/UDP 127.0.0.1:" + far_port + "\t;branch=z9hG4bK-v13",
        "SIP/2.0/UDP 127.0.0.1:" + far_port + ";branch=z9hG4bK-v14;Rport",
        "SIP/2.0/UDP 127.000.0.1:" + far_port + ";branch=z9hG4bK-v15",
        // The names that move the answer among the last sixteen bytes.
        "SIP/2.0/UDP 127.0.0.2:" + far_port + ";branch=z9hG4bK-v16;maddr=127.0.0.1",
        "SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-v17;rport=" + far_port + ";received=127.0.0.1",
    };
    int cseq = 10;
    for (const std::string& via : vias) {
        sip_message request = received_request(far.port, "OPTIONS", ++cseq);
        request.via = {str(via.c_str())};
        send_packet(answer_to(request, 200, "Ok"));
        std::vector<std::string> sent = far.drain();
        ASSERT_EQ(sent.size(), 1u) << via;
        // The protocol as the system writes it, the rest as it came.
        std::string written = "SIP/2.0/UDP" + via.substr(11);
        EXPECT_NE(sent[0].find("Via: " + written + "\r\n"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find("CSeq: " + std::to_string(cseq) + " OPTIONS"), std::string::npos) << sent[0];
    }
    // With the routing lines written the steps run, and the answer still goes.
    int level = log_level(log_sip);
    ctrl_write_setting(setting_log_sip_routing, str("true"));
    log_set_level(log_sip, str("9"));
    sip_message logged = received_request(far.port, "OPTIONS", ++cseq);
    logged.via = {str(vias[0].c_str())};
    send_packet(answer_to(logged, 200, "Ok"));
    log_set_level(log_sip, str(level));
    ctrl_write_setting(setting_log_sip_routing, str("false"));
    EXPECT_EQ(far.drain().size(), 1u);
    usec_time start = fake_now;
    sip_message invite = received_request(far.port, "INVITE", 1);
    invite.via = {str(vias[1].c_str())};
    send_packet(answer_to(invite, 200, "Ok"));
    EXPECT_EQ(far.drain().size(), 1u);
    run_until(start, 0.6);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
    EXPECT_NE(texts[0].find("CSeq: 1 INVITE"), std::string::npos);
}

// The answers to an INVITE over UDP and what each event of its transaction
// sends: a repeated INVITE gets the latest answer byte for byte (the 100 until
// the 404 replaced it, the 404 once its repetition stopped or between its
// timer's sends), the 404 repeats on its timer until the ACK, and the
// transaction's time ends both. Each step names the datagrams it must send.
TEST_F(retransmission_test, an_invite_gets_its_latest_answer_in_every_order_of_events) {
    std::string far_port = std::to_string(far.port);
    std::string common = "Via: SIP/2.0/UDP 127.0.0.1:" + far_port +
                         ";branch=z9hG4bK-far1\r\nFrom: <sip:200@example.test>;tag=f1\r\n"
                         "To: <sip:100@example.test>;tag=a1b2c3d4e5\r\nCall-ID: kept@example.test\r\n"
                         "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::string trying = "SIP/2.0 100 Trying\r\n" + common;
    const std::string refused = "SIP/2.0 404 Not Found\r\n" + common;
    // Events: "100" and "404" send that answer, "INVITE" is a repetition of
    // the request (consumed or not), "ACK" its ACK, "@s" runs the clock to s
    // seconds after the start.
    struct step {
        const char* event;
        std::vector<const char*> sent;   // "100", "404"
        bool consumed = false;           // for INVITE and ACK
    };
    struct sequence {
        const char* name;
        std::vector<step> steps;
    };
    const sequence sequences[] = {
        {"repeated before and after the final answer",
         {{"100", {"100"}}, {"INVITE", {"100"}, true}, {"@0.4", {}}, {"INVITE", {"100"}, true},
          {"404", {"404"}}, {"INVITE", {}, false}, {"@1", {"404"}}, {"ACK", {}, false},
          {"INVITE", {"404"}, true}, {"@20", {}}, {"INVITE", {"404"}, true}, {"@32.5", {}},
          {"INVITE", {}, false}}},
        {"no ACK: the final answer repeats until its time is over",
         {{"100", {"100"}}, {"404", {"404"}}, {"@4", {"404", "404", "404"}},
          {"@31", {"404", "404", "404", "404", "404", "404"}},
          {"@33", {"404"}}, {"INVITE", {}, false}}},
        {"only the provisional answer: repeated until its time is over",
         {{"100", {"100"}}, {"@31.9", {}}, {"INVITE", {"100"}, true}, {"@32.1", {}}, {"INVITE", {}, false},
          {"404", {"404"}}}},
        {"repeated in the pass that answers it",
         {{"100", {"100"}}, {"INVITE", {"100"}, true}, {"404", {"404"}}, {"ACK", {}, false}, {"@10", {}},
          {"INVITE", {"404"}, true}}},
    };
    for (const sequence& q : sequences) {
        pending_packets.clear();
        far.drain();
        usec_time start = fake_now;
        sip_message invite = received_request(far.port, "INVITE", 1);
        for (const step& st : q.steps) {
            std::string e = st.event;
            std::string where = std::string(q.name) + ": " + e;
            if (e == "100") {
                send_packet(answer_to(invite, 100, "Trying"));
            } else if (e == "404") {
                send_packet(answer_to(invite, 404, "Not Found"));
            } else if (e == "INVITE" || e == "ACK") {
                sip_message again = received_request(far.port, e.c_str(), 1);
                EXPECT_EQ(message_repetition(again), st.consumed) << where;
            } else {
                texts.clear();
                run_until(start, std::stod(e.substr(1)));
            }
            // run_until hands what arrived to texts.
            std::vector<std::string> out = e[0] == '@' ? texts : far.drain();
            ASSERT_EQ(out.size(), st.sent.size()) << where;
            for (size_t i = 0; i < out.size(); i++)
                EXPECT_EQ(out[i], std::string(st.sent[i]) == "100" ? trying : refused) << where << " " << i;
        }
    }
}

// The final answer that replaces a kept provisional one names it as the
// pending packet it stands for, as it would any earlier pending answer.
TEST_F(retransmission_test, a_replaced_kept_answer_is_named_as_its_pending_packet) {
    int level = log_level(log_sip);
    log_set_level(log_sip, str("5"));
    log_buffer_global().records.clear();
    struct { const char* method; int first; int final; } cases[] = {{"INVITE", 100, 486}, {"OPTIONS", 100, 200}};
    int cseq = 0;
    for (const auto& c : cases) {
        sip_message request = received_request(far.port, c.method, ++cseq);
        send_packet(answer_to(request, c.first, "Trying"));
        send_packet(answer_to(request, c.final, "Done"));
        far.drain();
    }
    // One peer's second line waits for the end of the interval.
    log_limit_flush();
    log_set_level(log_sip, str(level));
    std::vector<std::string> lines;
    for (const log_record& r : log_buffer_global().records)
        if (r.category == log_sip && s(r.text).find("Overwriting") != std::string::npos) lines.push_back(s(r.text));
    // The first answers were the first and the third packet.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Port -1: Overwriting pending packet " + std::to_string(pending_packet_id(1)) + ": SIP/2.0 kept@example.test");
    EXPECT_EQ(lines[1], "Port -1: Overwriting pending packet " + std::to_string(pending_packet_id(3)) + ": SIP/2.0 kept@example.test");
}

// The source the limiter keys a message's lines on: the address the packet
// came from wherever there is one, for an answer the one its request came
// from; only an answer to a request of the system's own falls back to its
// Via, and only to an address written there, never to other text.
TEST(sip_message_peer_test, the_packets_own_source_before_any_via_text) {
    struct row {
        const char* what;
        const char* via;
        const char* source;   // nullptr: none
        bool answer;
        const char* peer;
    };
    const row rows[] = {
        {"a request from its source", "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1", "127.0.33.1", false, "127.0.33.1"},
        {"an answer to it, whatever its Via says", "SIP/2.0/UDP DP 127.0.33.1;branch=z9hG4bK-1", "127.0.0.2", true,
         "127.0.0.2"},
        {"an answer to a request without a Via", nullptr, "127.0.0.3", true, "127.0.0.3"},
        {"an IPv6 source", "SIP/2.0/UDP [2001:db8::9]:5060;branch=z9hG4bK-1", "2001:db8::1", true, "[2001:db8::1]"},
        {"no source: the received address of the Via", "SIP/2.0/UDP h.example;branch=z9hG4bK-1;received=192.0.2.9",
         nullptr, true, "192.0.2.9"},
        {"no source: the sent-by address", "SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-1", nullptr, true, "192.0.2.10"},
        {"no source: a Via that names no address", "SIP/2.0/UDP DP 127.0.33.1;branch=z9hG4bK-1", nullptr, true, ""},
        {"no source: a name", "SIP/2.0/UDP pbx.example:5060;branch=z9hG4bK-1", nullptr, true, ""},
        {"no source: a received text that is no address", "SIP/2.0/UDP 1.2.3.4;received=1.2.3.4.5", nullptr, true, ""},
        {"a request of the system's own", "SIP/2.0/UDP 192.0.2.11;branch=z9hG4bK-1", nullptr, false, ""},
    };
    for (const row& r : rows) {
        name_addr from = name_addr::from_text(str("<sip:200@example.test>;tag=f1"));
        name_addr to = name_addr::from_text(str("<sip:100@example.test>"));
        sip_message request = sip_message::make_request(sip_method_options, from, to, str("peer@example.test"),
                                                        sip_method_options);
        if (r.via) request.add_via(str(r.via));
        if (r.source) request.remote_address = ip_port(ip_adr_from_text(str(r.source)), 5060);
        sip_message m = r.answer ? sip_message::make_response(200, str("OK"), request) : request;
        EXPECT_EQ(s(sip_message_peer(m)), r.peer) << r.what;
    }
}

// A peer's Via of a transport nobody knows is refused as a peer's error, at
// the level of the other lines about answers that have nowhere to go, once
// per source address and minute however its Via text varies: the summary
// names the address the requests came from, and no level-0 line is written.
TEST_F(retransmission_test, an_unknown_transport_in_a_peers_via_is_limited_by_its_source) {
    log_limit_clear();
    log_buffer_global().records.clear();
    const char* vias[] = {"SIP/2.0/XYZ DP 127.0.33.1;branch=z9hG4bK-m1", "SIP/2.0/UD\x01 127.0.0.1:9;branch=z9hG4bK-m2",
                          "SIP/;rport=1;received=127.0.33.1", "SIP/2.0/SCTP 127.0.0.1:9;maddr=127.0.0.1;branch=m4"};
    int cseq = 20;
    for (const char* via : vias) {
        sip_message request = received_request(far.port, "OPTIONS", ++cseq);
        request.via = {str(via)};
        send_packet(answer_to(request, 200, "OK"));
    }
    log_limit_flush();
    std::vector<std::string> lines;
    for (const log_record& r : log_buffer_global().records) {
        std::string t = s(r.text);
        if (t.find("transport layer") == std::string::npos) continue;
        lines.push_back(t);
        EXPECT_EQ(r.level, 3) << t;
    }
    ASSERT_EQ(lines.size(), 2u) << "the first line and the summary";
    EXPECT_EQ(lines[0], "Port -1: Unsupported transport layer in SIP/2.0/XYZ");
    // The last of the three held back, with the two before it counted.
    EXPECT_EQ(lines[1].rfind("Port -1: Unsupported transport layer in SIP/2.0/SCTP (and 2 more from 127.0.0.1 in the last ", 0),
              0u)
        << lines[1];
    EXPECT_TRUE(far.drain().empty()) << "no answer went anywhere";
    log_limit_clear();
}

}  // namespace

}  // namespace pending_packets_test
