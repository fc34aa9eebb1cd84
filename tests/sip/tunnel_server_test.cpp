// The relay tunnel's server side over a real connection: the relay's sign-in
// by its secret or address, frames whole and split, a tunneled web request
// answered in type-1 frames, a STUN binding answered in a type-2 frame, keys
// and addresses, and the loopback and own addresses a relay may not claim.
#include "core/tlv.h"
#include "net/ip_port.h"
#include "net/tcp_socket.h"
#include "net/tunnel_frames.h"
#include "sip/transmit.h"
#include "tests/web/web_test_util.h"
#include "sip/tunnel_server.h"
#include "web/web_services.h"
#include <string>

namespace tunnel_server_test {

namespace {

str v4(int a, int b, int c, int d) {
    char bytes[4] = {char(a), char(b), char(c), char(d)};
    return str(bytes, 4);
}

const char* const relay_secret = "relay-Secret-7q";

std::string secret_frame(const std::string& secret) {
    return s(tlv_encode(tunnel_frame_relay_secret, tlv_encode(1, str(secret.data(), int(secret.size())))));
}

std::string frame(int type, const ip_port& remote, const ip_port& local, const std::string& data) {
    str inner = tlv_encode(1, str(data.data(), int(data.size()))) + tlv_encode(2, tunnel_address_encode(remote)) +
                tlv_encode(3, tunnel_address_encode(local));
    return s(tlv_encode(type, inner));
}

struct out_frame {
    int type = 0;
    ip_port address;
    std::string data;
};

class tunnel_server_test : public web_connection_test {
protected:
    ip_port phone{v4(192, 0, 2, 1), 40000}, relay_local{v4(198, 51, 100, 7), 80};
    void SetUp() override {
        web_connection_test::SetUp();
        builtin_files()[str("robots.txt")] = str("User-agent: *\n");
        tunnel_server_send.provide(tunnel_send_stream);
        ctrl_write_setting(setting_tunnel_relay_secret, str(relay_secret));
        ctrl_write_setting(setting_tunnel_relay_trusted_ip, str());
        open_tunnel("QLB!" + secret_frame(relay_secret));
        ASSERT_NE(tcp_connection_find(id), nullptr);
        ASSERT_TRUE(connection().tcp.authorised_noted);
    }
    // A new connection to the web port that starts with the bytes.
    void open_tunnel(const std::string& first) {
        if (client >= 0) close(client);
        client = -1;
        http_requests_clear();
        listen_ports_close();
        connect_client();
        send_text(first);
        received(2);
    }
    void TearDown() override {
        ctrl_write_setting(setting_tunnel_relay_secret, str());
        ctrl_write_setting(setting_tunnel_relay_trusted_ip, str());
        // The connections go while the tunnel map still hears of it.
        http_requests_clear();
        tunnel_server_send.provide(nullptr);
        web_connection_test::TearDown();
    }
    std::vector<out_frame> frames_of(const std::string& bytes) {
        std::vector<out_frame> out;
        str buffer(bytes.data(), int(bytes.size()));
        int type;
        str value;
        while (tlv_decode_next(buffer, type, value)) {
            out_frame f;
            f.type = type;
            int inner;
            str item;
            while (tlv_decode_next(value, inner, item)) {
                if (inner == 3) f.address = tunnel_address_decode(item);
                else if (inner == 1) f.data += s(item);
            }
            out.push_back(f);
        }
        return out;
    }
};

TEST_F(tunnel_server_test, web_request_through_the_tunnel) {
    std::string whole = frame(4, phone, relay_local, "GET /robots.txt HTTP/1.1\r\nHost: pbx.test\r\n\r\n");
    // Split across two segments: handled once the rest arrives.
    send_text(whole.substr(0, 10));
    EXPECT_EQ(received(2), "");
    EXPECT_EQ(tunnel_map_size(), 0);
    send_text(whole.substr(10));
    std::vector<out_frame> got = frames_of(received(6));
    ASSERT_FALSE(got.empty());
    std::string answer;
    for (const out_frame& f : got) {
        EXPECT_EQ(f.type, 1);
        EXPECT_TRUE(f.address == phone);
        answer += f.data;
    }
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 Ok");
    EXPECT_NE(answer.find("User-agent: *"), std::string::npos);
    EXPECT_EQ(tunnel_map_size(), 1);
    // The tunneled connection knows its relay: its sign-ins count there too.
    int tunneled = 0;
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b))
            if (c.id != id) {
                tunneled++;
                EXPECT_TRUE(c.relay_address == connection().tcp.socket.remote_adr());
                EXPECT_TRUE(c.socket.remote_adr() == phone);
            }
    EXPECT_EQ(tunneled, 1);
    EXPECT_EQ(s(webs_statistics_json(tunnel_map_size())).find("{\"tunnel_map\":1,\"fcm_calls\":0,\"challenges\":"), 0u);
    // Empty data closes the tunneled connection.
    send_text(frame(4, phone, relay_local, ""));
    received(4);
    EXPECT_EQ(tunnel_map_size(), 0);
}

TEST_F(tunnel_server_test, stun_empty_first_frames_and_claimed_addresses) {
    // A binding request (RFC 5389 header, no attributes) in a type-1 frame.
    std::string request("\x00\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
    std::string two = frame(4, ip_port(v4(192, 0, 2, 9), 1), relay_local, "") + frame(1, phone, relay_local, request);
    send_text(two);   // two frames in one segment
    std::vector<out_frame> got = frames_of(received(4));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 2);
    EXPECT_TRUE(got[0].address == phone);
    EXPECT_EQ(got[0].data.substr(0, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(tunnel_map_size(), 0);   // the empty stream piece made nothing

    // A relay claiming 127.0.0.1 or the unspecified address is not believed.
    for (const ip_port& claimed : {ip_port(v4(127, 0, 0, 1), 5060), ip_port(v4(0, 0, 0, 0), 5060)}) {
        log_clear();
        log_limit_clear();   // the relay's line of the first claim would hold back the second
        send_text(frame(4, claimed, relay_local, "GET /robots.txt HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(received(4), "");
        EXPECT_TRUE(test_log::logged_prefix("Tunnel: dropped a frame from")) << s(claimed.to_text());
    }
    EXPECT_EQ(tunnel_map_size(), 0);

    // Not STUN (7 bytes), and a SIP request without the end of its header
    // block: illegal pdus.
    log_clear();
    send_text(frame(1, phone, relay_local, std::string("\0abcdef", 7)) +
              frame(1, phone, relay_local, "OPTIONS sip:x SIP/2.0\r\nVia: x\r\n"));
    received(3);
    int illegal = 0;
    for (const std::string& t : test_log::texts()) illegal += t.rfind("Illegal pdu(", 0) == 0;
    EXPECT_EQ(illegal, 2);
}

// Only a relay that proves itself is served: by the secret in its first
// frame, or by an address of tunnel_relay_trusted_ip; with neither setting
// the relay protocol is off. A refused relay is closed and answered nothing.
TEST_F(tunnel_server_test, a_relay_signs_in_by_its_secret_or_its_address) {
    // Each row speaks for an outside address of its own: the connections a
    // row leaves stay in the process-wide map.
    int n = 0;
    auto request = [&]() {
        return frame(4, ip_port(v4(192, 0, 2, 100 + n++), 40000), relay_local,
                     "GET /robots.txt HTTP/1.1\r\nHost: pbx.test\r\n\r\n");
    };
    struct row {
        const char* secret;
        const char* trusted;
        std::string first;
        const char* log;   // the sign-in's or refusal's line, after "Tunnel: relay 127.0.0.1:<port> "
    } rows[] = {
        {"", "", "QLB!" + request(), "refused: the relay protocol is off"},
        {"", "10.0.0.0/8 192.0.2.1", "QLB!" + request(), "refused: not a trusted relay address"},
        {"", "10.0.0.0/8 127.0.0.0/8", "QLB!" + request(), "signed in by its address"},
        {relay_secret, "", "QLB!" + request(), "refused: its first frame holds no secret"},
        {relay_secret, "", "QLB!" + secret_frame("relay-Secret-7") + request(), "refused: wrong secret"},
        {relay_secret, "", "QLB!" + secret_frame(std::string(relay_secret) + "x") + request(), "refused: wrong secret"},
        {relay_secret, "", "QLB!" + secret_frame(relay_secret) + request(), "signed in by its secret"},
        {relay_secret, "192.0.2.1", "QLB!" + secret_frame(relay_secret) + request(), "signed in by its secret"},
    };
    for (const row& r : rows) {
        blocking_reset();
        ctrl_write_setting(setting_tunnel_relay_secret, str(r.secret));
        ctrl_write_setting(setting_tunnel_relay_trusted_ip, str(r.trusted));
        log_clear();
        log_limit_clear();   // every row's relay is 127.0.0.1, whose refusal of a row would hold back the next
        bool admitted = std::string(r.log).rfind("signed in", 0) == 0;
        if (client >= 0) close(client);
        client = -1;
        http_requests_clear();
        listen_ports_close();
        connect_client();
        int mapped = tunnel_map_size();
        send_text(r.first);
        std::string got = received(6);
        std::string answer;
        for (const out_frame& f : frames_of(got)) answer += f.data;
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok", 0) == 0, admitted) << r.log << ": " << got;
        if (!admitted) {
            EXPECT_TRUE(client_sees_close()) << r.log;
            EXPECT_EQ(tunnel_map_size(), mapped) << r.log;
        }
        bool found = false;
        for (const std::string& line : test_log::texts())
            if (line.rfind("Tunnel: relay 127.0.0.1:", 0) == 0 && line.find(std::string(" ") + r.log) != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << r.log;
    }
}

// A tunnel opened inside a tunnel would make the outside address its relay
// names a relay of its own: refused, whatever its first frame.
TEST_F(tunnel_server_test, no_tunnel_inside_a_tunnel) {
    ctrl_write_setting(setting_tunnel_relay_trusted_ip, str("192.0.2.0/24"));
    log_clear();
    send_text(frame(4, phone, relay_local, "QLB!" + secret_frame(relay_secret)));
    received(4);
    EXPECT_TRUE(test_log::logged_prefix("Tunnel: relay 192.0.2.1:40000 refused: carried by another tunnel"));
    EXPECT_NE(tcp_connection_find(id), nullptr);   // the relay itself stays
}

// Wrong secrets are failed sign-ins of the relay's address: after the
// threshold the right one is refused too.
TEST_F(tunnel_server_test, guessing_the_secret_blocks_the_relay) {
    for (int i = 0; i < sign_in_failure_threshold; i++) {
        open_tunnel("QLB!" + secret_frame("guess-" + std::to_string(i)));
        EXPECT_EQ(tcp_connection_find(id), nullptr) << i;
    }
    EXPECT_TRUE(test_log::logged_prefix("Blocked sign-ins from 127.0.0.1 for 10 seconds after 10 failed attempts (Tunnel)"));
    log_clear();
    log_limit_clear();   // the guesses' refusals hold back this address's next one
    open_tunnel("QLB!" + secret_frame(relay_secret));
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    int refused = 0;
    for (const std::string& line : test_log::texts()) {
        EXPECT_EQ(line.find("signed in by"), std::string::npos) << line;
        refused += line.rfind("Tunnel: relay 127.0.0.1:", 0) == 0 && line.find(" refused: wrong secret") != std::string::npos;
    }
    EXPECT_EQ(refused, 1);
}

TEST_F(tunnel_server_test, keys_and_addresses) {
    EXPECT_EQ(s(tunnel_stream_key(false, 12, 34, ip_port(v4(192, 0, 2, 1), 5060))), "ttc:12:34:c0000201:5060");
    EXPECT_EQ(s(tunnel_stream_key(true, 1, 2, ip_port(v4(10, 0, 0, 1), 5061))), "ttl:1:2:0a000001:5061");
    struct row {
        std::string value;
        int length, port;
    };
    std::string v6(16, '\x20');
    const row rows[] = {
        {v6 + "\x13\xc4", 16, 5060},
        {std::string("\xc0\x00\x02\x01\x13\xc4", 6), 4, 5060},
        {std::string("\xc0\x00\x02\x01\x13\xc4\x55", 7), 4, 5060},
    };
    for (const row& r : rows) {
        ip_port a = tunnel_address_decode(str(r.value.data(), int(r.value.size())));
        EXPECT_EQ(a.adr.length(), r.length) << r.value.size();
        EXPECT_EQ(a.port, r.port) << r.value.size();
    }
}

}  // namespace

}  // namespace tunnel_server_test
