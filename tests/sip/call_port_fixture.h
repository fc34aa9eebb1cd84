// What the call port tests share: the call ports stand on a loaded directory
// with stand-in rows for media and call control, one TCP stream connection
// (7) from 127.0.0.1:5070 whose sends are captured, and flood limits high
// enough that the tests' bursts are never blocked.
#pragma once
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "net/tcp_socket.h"
#include "sip/call_ports.h"
#include "sip/pending_packets.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip_test_util.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/stream_connections.h"
#include <string>
#include <vector>

namespace call_port_fixture {

inline ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }

// What the stand-in stream connections were sent; a close (an empty text) is not.
inline std::vector<std::string>& sent_texts() {
    static std::vector<std::string> texts;
    return texts;
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// A request of the caller's dialog (200@127.0.0.1 to 100@127.0.0.1 over TCP
// from 127.0.0.1:5070), the to-tag once the dialog has one, and an SDP body
// when one is given.
inline std::string request(const std::string& method, int cseq, const std::string& call_id,
                           const std::string& to_tag = "", const std::string& body = "") {
    return method + " sip:100@127.0.0.1 SIP/2.0\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + method + std::to_string(cseq) + "\n"
                    "From: <sip:200@127.0.0.1>;tag=caller1\n"
                    "To: <sip:100@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
                    "Call-ID: " + call_id + "\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\n"
                    "Contact: <sip:200@127.0.0.1:5070;transport=tcp>\n"
                    "Max-Forwards: 70\n" +
           (body.empty() ? "" : "Content-Type: application/sdp\n") +
           "Content-Length: " + std::to_string(sip_test::crlf(body).length()) + "\n\n" + body;
}

// The final answers sent, whole.
inline std::vector<std::string> finals() {
    std::vector<std::string> out;
    for (const std::string& t : sent_texts())
        if (t.rfind("SIP/2.0 ", 0) == 0 && t.compare(8, 1, "1") != 0) out.push_back(t);
    return out;
}

// The tag our side put on the To of an answer.
inline std::string to_tag_of(const std::string& text) {
    size_t tag = text.find(";tag=", text.find("\r\nTo: "));
    return text.substr(tag + 5, text.find("\r\n", tag) - tag - 5);
}

class stage : public loaded_dir_test {
protected:
    stand_in_rows::scoped_media_row media{stand_in_rows::scoped_media_row::from_empty{}};
    stand_in_rows::scoped_events_row events{stand_in_rows::scoped_events_row::from_empty{}};

    void SetUp() override {
        loaded_dir_test::SetUp();
        sent_texts().clear();
        request_routing_reset();
        access_list_reset();
        pending_packets.clear();
        tunnel_server_send.provide([](int, const ip_port&, const str& data) {
            if (!data.empty()) sent_texts().push_back(sip_test::s(data));
        });
        stream_test::open(7, local_address(7), ip_port());
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
    }
    void TearDown() override {
        call_ports_shutdown();
        pending_packets.clear();
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    // Delivers the text as from 127.0.0.1:5070 on stream connection 7 (TCP).
    static void receive(const std::string& text) {
        str t = sip_test::crlf(text);
        deliver_sip_packet(str("tcp:7"), t, ip_port(ip_adr_from_text(str("127.0.0.1")), 5070), local_address(7),
                           str("tcp"), str());
    }
};

}  // namespace call_port_fixture
