// The keep-alive of a trunk registered over TCP: after the registrar's 200 the
// flow it answered on is kept open with one CRLF every 30 seconds, or with
// the 28-byte STUN Binding Request when the outbound proxy asks for
// "keepalive=stun". The scheduler clock is pinned and moved by hand; what the
// trunk sends on the learned connection is counted where the connection would
// send it.
#include "../config/account_fixture.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/stream_connections.h"
#include "sip/transmit.h"
#include "sip/trunks.h"
#include "sip_test_util.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trunk_keepalive_test {

namespace {

using sip_test::s;

usec_time pinned;
usec_time pinned_now() { return pinned; }

struct sent_packet {
    int connection;
    std::string text;
};
std::vector<sent_packet> sent;

// What the stand-in stream connection is sent (its tunnel is numbered as the
// connection); a close (an empty text) is not.
void capture_send(int connection, const ip_port&, const str& data) {
    if (!data.empty()) sent.push_back({connection, s(data)});
}
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }
ip_port remote_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.2")), 5070); }

const account_test::row_file tenant_rows[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
};

class trunk_keepalive_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(tenant_rows);
        trunks_clear();
        pending_packets.clear();
        sent.clear();
        pinned = scheduler_now();
        scheduler_set_test_source(pinned_now);
        tunnel_server_send.provide(capture_send);
        stream_test::open(9, local_address(9), remote_address(9));
    }
    void TearDown() override {
        trunks_clear();
        pending_packets.clear();
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        scheduler_set_test_source(nullptr);
        account_test::account_dir_test::TearDown();
    }

    // A registering trunk whose registrar answered 200 on TCP connection 9.
    trunk& registered(const char* key, const char* outbound_proxy) {
        trunk& t = trunk_load_row(str(key), {{str("name"), str(key)}, {str("type"), str("register")},
                                             {str("reg_account"), str("acc")},
                                             {str("reg_registrar"), str("127.0.0.2:5070")},
                                             {str("reg_pass"), str("pw")}, {str("domain"), str("1")}});
        t.outbound_proxy = str(outbound_proxy);
        t.bindings.resize(1);
        trunk::init_registration(t, 0);
        const trunk_registration& b = t.bindings[0];
        std::string text = "SIP/2.0 200 OK\n"
                           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-reg\n"
                           "From: <sip:acc@127.0.0.2>;tag=" + s(b.from_tag) + "\n"
                           "To: <sip:acc@127.0.0.2>;tag=reg1\n"
                           "Call-ID: " + s(b.call_id) + "\n"
                           "CSeq: " + std::to_string(b.cseq - 1) + " REGISTER\n"
                           "Contact: <sip:acc@127.0.0.1:5060;transport=tcp;line=" + s(b.line) + ">;expires=3600\n"
                           "Content-Length: 0\n\n";
        sip_message ok = sip_message::from_text(sip_test::crlf(text), sip_transport_tcp);
        ok.transport = sip_transport_tcp;
        ok.connection_key = str("tcp:9");
        ok.remote_address = remote_address(9);
        trunk::registration_response(t, ok, 0);
        return t;
    }

    // Moves the pinned clock on by the seconds in tenths, running what fell due.
    static void advance(int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            pinned.add_milliseconds(100);
            control_timer_queue.run_due(scheduler_now());
        }
    }
};

TEST_F(trunk_keepalive_test, crlf_every_30_seconds_on_the_learned_flow) {
    trunk& t = registered("5", "");
    ASSERT_TRUE(t.bindings[0].registered);
    EXPECT_EQ(s(t.bindings[0].flow_connection), "tcp:9");
    sent.clear();
    advance(29);
    EXPECT_TRUE(sent.empty());
    advance(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].connection, 9);
    // The CRLF with the line end of a prepared text: the ping of RFC 5626.
    EXPECT_EQ(sent[0].text, "\r\n\r\n");
    advance(60);
    ASSERT_EQ(sent.size(), 3u);
    for (const sent_packet& p : sent) EXPECT_EQ(p.text, "\r\n\r\n");
}

TEST_F(trunk_keepalive_test, stun_when_the_outbound_proxy_asks_for_it) {
    registered("6", "sip:127.0.0.2:5070;transport=tcp;keepalive=stun;interval=15");
    sent.clear();
    advance(31);
    ASSERT_EQ(sent.size(), 2u);
    for (const sent_packet& p : sent) {
        EXPECT_EQ(p.connection, 9);
        // Nothing follows the request: a trailing line end would break the
        // STUN message's length.
        ASSERT_EQ(p.text.size(), 28u);
        // A Binding Request with an 8-byte attribute part.
        EXPECT_EQ(p.text.substr(0, 4), std::string("\x00\x01\x00\x08", 4));
    }
    EXPECT_NE(sent[0].text, sent[1].text);   // each with its own transaction id
}

}  // namespace

}  // namespace trunk_keepalive_test
