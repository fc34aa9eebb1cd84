// SIP over a TCP connection of the SIP port: the byte stream cut into
// messages whatever the writes were (several in one, one over two), STUN
// frames skipped, a connection holding too much unread ended, and the input of
// a black-listed sender discarded.
#include "config/settings_catalogue.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/stream_connections.h"
#include "tests/common/text_match.h"
#include "tests/web/web_test_util.h"
#include "sip/sip_stream.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace sip_stream_test {

namespace {

class sip_stream_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        access_list_reset();
        settings_store_value(setting_out_of_dialog_options, str("true"));
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
        connect_client(connection_kind::sip);
    }
    void TearDown() override {
        access_list_reset();
        web_connection_test::TearDown();
    }
    static std::string options(const std::string& call_id) {
        return "OPTIONS sip:100@localhost SIP/2.0\r\n"
               "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + call_id + "\r\n"
               "From: <sip:probe@localhost>;tag=f1\r\nTo: <sip:100@localhost>\r\n"
               "Call-ID: " + call_id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }
    static std::vector<std::string> call_ids(const std::string& text) {
        return text_search_all(text, "\r\nCall-ID: ([^\r]*)\r\n", 1);
    }
};

TEST_F(sip_stream_test, messages_cut_whatever_the_writes) {
    std::string third = options("c");
    send_text(options("a") + options("b") + third.substr(0, 40));
    std::string got = received();
    send_text(third.substr(40));
    got += received();
    EXPECT_EQ(call_ids(got), (std::vector<std::string>{"a", "b", "c"})) << got;
    EXPECT_TRUE(tcp_connection_find(id)->input.empty());
}

TEST_F(sip_stream_test, stun_frame_skipped) {
    std::string stun("\x00\x01\x00\x00\x21\x12\xa4\x42" "0123456789ab", 20);
    send_text(stun + options("after-stun"));
    std::string got = received();
    EXPECT_EQ(call_ids(got), (std::vector<std::string>{"after-stun"})) << got;
}

TEST_F(sip_stream_test, too_much_unread_ends_the_connection) {
    send_text("OPTIONS sip:x SIP/2.0\r\nX: " + std::string(size_t(sip_stream_buffer_limit) + 1, 'a'));
    EXPECT_TRUE(client_sees_close());
    EXPECT_EQ(tcp_connection_find(id), nullptr);
}

TEST_F(sip_stream_test, black_listed_input_is_discarded) {
    access_list_add_entry(ip_port(ip_adr_from_text(str("127.0.0.1")), 0), 32, false, access_list_id::sip_tcp, 60,
                          str("test"));
    send_text(options("blocked"));
    std::string got = received();
    EXPECT_EQ(got, "");
    if (tcp_connection* c = tcp_connection_find(id)) {
        EXPECT_TRUE(c->input.empty());
    }
}

// A connection the peer reset refuses the SIP layer's write: the send says
// so instead of passing for sent.
TEST_F(sip_stream_test, a_reset_connection_refuses_the_write) {
    ASSERT_TRUE(stream_connection_send(id, str(options("before").c_str())));
    linger hard{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    close(client);
    client = -1;
    // The reset may land after a first write already queued in the kernel; the
    // next write then meets it.
    bool refused = false;
    for (int i = 0; i < 50 && !refused; i++) {
        refused = !stream_connection_send(id, str(options("after").c_str()));
        if (!refused) usleep(10000);
    }
    EXPECT_TRUE(refused);
}

std::string to_tag(const std::string& answer) {
    std::vector<std::string> m;
    if (!text_search(answer, "\r\nTo: [^\r]*;tag=([^;>\r]*)", &m)) return "";
    return m[1];
}

// The stream cut by the input buffer's content, fed straight to the handler:
// the switch to device-initiated refresh, the echo of blank lines, the OPTIONS
// ping answered here with a six-character To tag, incomplete messages that
// wait, and the 64 KiB bound.
TEST_F(sip_stream_test, stream_cutting_by_table) {
    const std::string one_via = "OPTIONS sip:100@localhost SIP/2.0\r\n"
                                "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-ping\r\n"
                                "From: <sip:probe@localhost>;tag=f1\r\nTo: <sip:100@localhost>\r\n"
                                "Call-ID: ping-1\r\nCSeq: 7 OPTIONS\r\n\r\n";
    std::string two_via = one_via;
    two_via.insert(two_via.find("From:"), "Via: SIP/2.0/TCP 127.0.0.1:5071;branch=z9hG4bK-two\r\n");
    std::string other_ping = one_via;
    other_ping.replace(other_ping.find("ping-1"), 6, "ping-2");
    other_ping.replace(other_ping.find("z9hG4bK-ping"), 12, "z9hG4bK-pin2");
    std::string partial = options("partial");
    partial.replace(partial.find("Content-Length: 0"), 17, "Content-Length: 100");
    partial += std::string(40, 'b');
    struct row {
        const char* what;
        bool refresh;            // the connection is in refresh mode already
        std::string input;
        std::string answer;      // exact bytes back; "*" any SIP answer
        const char* tag_length;  // of the To tag of the answer, nullptr: no check
        bool refresh_after;
        size_t left;             // bytes left in the buffer
        bool open;
    } rows[] = {
        {"lone double CRLF switches and is echoed", false, "\r\n\r\n", "\r\n\r\n", nullptr, true, 0, true},
        {"double CRLF before a message is dropped", false, "\r\n\r\n" + options("reg"), "*", "10", false, 0, true},
        {"CRLF echoed in refresh mode", true, "\r\n", "\r\n", nullptr, true, 0, true},
        {"OPTIONS ping answered here", true, one_via, "*", "6", true, 0, true},
        {"two Via values go to the SIP layer", true, two_via, "*", "10", true, 0, true},
        {"OPTIONS outside refresh mode goes to the SIP layer", false, other_ping, "*", "10", false, 0, true},
        {"incomplete body waits", false, partial, "", nullptr, false, partial.size(), true},
        {"64 KiB stay", false, std::string(size_t(sip_stream_buffer_limit), 'a'), "", nullptr,
         false, size_t(sip_stream_buffer_limit), true},
        {"one byte more ends it", false, std::string(size_t(sip_stream_buffer_limit) + 1, 'a'), "", nullptr, false,
         0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!tcp_connection_find(id)) connect_client(connection_kind::sip);
        sip_stream_set_refreshing(id, r.refresh);
        tcp_connection_find(id)->input = str(r.input.data(), int(r.input.size()));
        on_sip_stream_input(*tcp_connection_find(id));
        tcp_connection* c = tcp_connection_find(id);
        EXPECT_EQ(c != nullptr, r.open);
        if (!c) continue;
        std::string got = received(2);
        if (r.answer == "*") {
            EXPECT_EQ(got.rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << got;
        } else {
            EXPECT_EQ(got, r.answer);
        }
        if (r.tag_length) {
            EXPECT_EQ(std::to_string(to_tag(got).size()), r.tag_length) << got;
        }
        EXPECT_EQ(sip_stream_refreshing(id), r.refresh_after);
        EXPECT_EQ(size_t(c->input.length()), r.left);
        c->input = str();
    }
}

}  // namespace

namespace {

// A message must arrive whole within 10 s of its first byte, however it
// trickles; the connection then goes.
TEST_F(sip_stream_test, a_message_that_never_ends_ends_the_connection) {
    std::string text = options("slow");
    send_text(options("quick") + text.substr(0, 30));
    EXPECT_EQ(call_ids(received()), (std::vector<std::string>{"quick"}));
    for (int i = 0; i < 4; i++) {
        send_text(text.substr(30 + size_t(i), 1));
        pass();
    }
    run_timers(9);
    ASSERT_NE(tcp_connection_find(id), nullptr);
    run_timers(10.5);
    EXPECT_TRUE(client_sees_close());
    EXPECT_EQ(tcp_connection_find(id), nullptr);
    EXPECT_TRUE(test_log::logged_prefix("SIP message from 127.0.0.1:"));
}

}  // namespace

}  // namespace sip_stream_test
