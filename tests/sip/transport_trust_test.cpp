// Who counts as authenticated by the transport alone: the account logged in on
// a WebSocket, a TLS registration on the very connection with the request's
// own From; and the proof a MESSAGE in a local account's name needs. A MESSAGE
// with an "x-pbx-config" body is refused unless the transport authenticated
// it, so its answer tells the flag from outside.
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/file.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/trunks.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace transport_trust_test {

namespace {

using sip_test::s;

std::vector<std::string> sent;
bool handed_to_messaging = true;

// What the stand-in stream connections are sent; a close (an empty text) is not.
void capture_send(int, const ip_port&, const str& data) {
    if (!data.empty()) sent.push_back(s(data));
}
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5061); }
bool deliver_message(const str&, const str&, const str&, const str&, const str&, const str&) {
    return handed_to_messaging;
}

// Tenant 1 "pbx.test" with the accounts 1 alice and 2 bob.
const struct {
    const char* path;
    const char* cells;
} installation[] = {
    {"domains/1.xml", "<name>pbx.test</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
};

const ip_port phone(ip_adr_from_text(str("127.0.0.1")), 5070);

class transport_trust_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        for (const auto& f : installation)
            ASSERT_TRUE(write_file(str((std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>") + f.cells +
                                        "</row>").c_str()),
                                   str(f.path)));
        load_tables();
        ASSERT_EQ(domain_find_by_name_exact(str("pbx.test")), 1);
        ASSERT_EQ(account_find_by_alias(1, str("alice")), 1);
        sent.clear();
        handed_to_messaging = true;
        request_routing_reset();
        access_list_reset();
        pending_packets.clear();
        registrations_clear();
        tunnel_server_send.provide(capture_send);
        stream_test::open(7, local_address(7), ip_port());
        stream_test::open(8, local_address(8), ip_port());
        deliver_sip_instant_message.provide(deliver_message);
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
    }
    void TearDown() override {
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        deliver_sip_instant_message.provide(nullptr);
        registrations_clear();
        pending_packets.clear();
        loaded_dir_test::TearDown();
    }

    // The status line the text draws when it arrives on the key over the
    // transport; empty when nothing answers.
    std::string status_of(const std::string& text, const char* key, const char* transport) {
        sent.clear();
        pending_packets.clear();
        deliver_sip_packet(str(key), sip_test::crlf(text), phone, local_address(7), str(transport), str());
        if (sent.empty()) return std::string();
        return sent[0].substr(0, sent[0].find("\r\n"));
    }

    // A registration the registrar accepted, from the phone on the key.
    static void registered(const char* call_id, const char* key, sip_transport transport, const char* from) {
        sip_registration& r = registration_get(str(call_id));
        r.call_id = str(call_id);
        r.source = phone;
        r.transport = transport;
        r.connection_key = str(key);
        r.registered = true;
        r.tenant = 1;
        r.from = name_addr::from_text(str(from));
        r.reauth_countdown = 1;
        registration_index_add(registration_index_key(sip_transport_to_text(transport), phone), str(call_id));
    }
};

std::string message_from(const std::string& from_user, const std::string& content_type,
                         const std::string& extra = "", const char* via = "TLS") {
    return "MESSAGE sip:bob@pbx.test SIP/2.0\n"
           "Via: SIP/2.0/" + std::string(via) + " 127.0.0.1:5070;branch=z9hG4bK-m1\n"
           "From: <sip:" + from_user + "@pbx.test>;tag=f1\n"
           "To: <sip:bob@pbx.test>\n"
           "Call-ID: message-1\n"
           "CSeq: 1 MESSAGE\n"
           "Max-Forwards: 70\n"
           "Content-Type: " + content_type + "\n" + extra +
           "Content-Length: 2\n\nhi";
}

const std::string config_type = "x-pbx-config";

// A WebSocket arrival is trusted only for the account logged in on its
// connection, and only in that account's own name.
TEST_F(transport_trust_test, websocket_trusts_only_the_logged_in_from_account) {
    struct row {
        const char* what;
        int logged_in;
        const char* status;
    } rows[] = {
        {"the From account is logged in", 1, "SIP/2.0 200 Ok"},
        {"another account is logged in", 2, "SIP/2.0 403 Authentication Required"},
        {"nobody is logged in", 0, "SIP/2.0 403 Authentication Required"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tcp_connection_find(7)->account_id = r.logged_in;
        EXPECT_EQ(status_of(message_from("alice", config_type), "tls:7", "ws"), r.status);
    }
}

// Over TLS the registration of this very connection with the request's own
// From authenticates; another connection, another From, a P-Preferred-Identity
// naming the registered one or plain TCP do not.
TEST_F(transport_trust_test, tls_registration_authenticates_its_own_from_on_its_connection) {
    struct row {
        const char* what;
        const char* registration_key;
        sip_transport registration_transport;
        const char* from_user;
        std::string extra;
        const char* key;
        const char* transport;
        const char* status;
    } rows[] = {
        {"same connection and From", "tls:7", sip_transport_tls, "alice", "", "tls:7", "tls", "SIP/2.0 200 Ok"},
        {"registered on another connection", "tls:8", sip_transport_tls, "alice", "", "tls:7", "tls",
         "SIP/2.0 403 Authentication Required"},
        {"another From", "tls:7", sip_transport_tls, "bob", "", "tls:7", "tls",
         "SIP/2.0 403 Authentication Required"},
        {"P-Preferred-Identity alone", "tls:7", sip_transport_tls, "bob",
         "P-Preferred-Identity: <sip:alice@pbx.test>\n", "tls:7", "tls", "SIP/2.0 403 Authentication Required"},
        {"plain TCP", "tcp:7", sip_transport_tcp, "alice", "", "tcp:7", "tcp",
         "SIP/2.0 403 Authentication Required"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        registrations_clear();
        registered("reg-1", r.registration_key, r.registration_transport, "<sip:alice@pbx.test>");
        std::string via = r.transport == std::string("tcp") ? "TCP" : "TLS";
        EXPECT_EQ(status_of(message_from(r.from_user, config_type, r.extra, via.c_str()), r.key, r.transport),
                  r.status);
    }
}

// An out-of-dialog MESSAGE: 200 only when messaging took it; in a local
// account's name it needs the transport's proof or that account's
// registration from the same source, else 403; otherwise undeliverable 404.
TEST_F(transport_trust_test, message_in_a_local_name_needs_proof) {
    struct row {
        const char* what;
        const char* from_user;
        bool registered;
        bool handed;
        const char* status;
    } rows[] = {
        {"local account without proof", "alice", false, true, "SIP/2.0 403 Forbidden"},
        {"local account with its registration", "alice", true, true, "SIP/2.0 200 Ok"},
        {"registered but nobody takes it", "alice", true, false, "SIP/2.0 404 Not Found"},
        {"a stranger, taken", "mallory", false, true, "SIP/2.0 200 Ok"},
        {"a stranger, not taken", "mallory", false, false, "SIP/2.0 404 Not Found"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        registrations_clear();
        // Registered over TCP: the registration proves the sender, the
        // transport does not.
        if (r.registered) registered("reg-1", "tcp:7", sip_transport_tcp, "<sip:alice@pbx.test>");
        handed_to_messaging = r.handed;
        EXPECT_EQ(status_of(message_from(r.from_user, "text/plain", "", "TCP"), "tcp:7", "tcp"), r.status);
    }
}

// A trunk leg skips digest authentication only when its trunk was found by
// its connection, line or address; a trunk named by the domain alone is
// anybody's to write into a request.
TEST_F(transport_trust_test, trunk_leg_exempt_only_when_identified) {
    struct row {
        const char* what;
        const char* trunk_id;
        bool identified;
        bool challenged;
    } rows[] = {
        {"identified trunk", "carrier", true, false},
        {"trunk by domain alone", "carrier", false, true},
        {"no trunk", "", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sent.clear();
        call_port& port = test_call_port(3, str("invite-1"));
        port.trunk_id = str(r.trunk_id);
        port.trunk_identified = r.identified;
        port.admission.edit().realm = str("pbx.test");
        port.credentials.push_back(sip_credential{str("alice"), str("s3cret")});
        sip_message invite = sip_message::from_text(
            sip_test::crlf("INVITE sip:bob@pbx.test SIP/2.0\n"
                           "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-i1\n"
                           "From: <sip:carrier@pbx.test>;tag=f1\n"
                           "To: <sip:bob@pbx.test>;tag=t1\n"
                           "Call-ID: invite-1\n"
                           "CSeq: 2 INVITE\n"
                           "Contact: <sip:carrier@127.0.0.1:5070;transport=tcp>\n"
                           "Content-Length: 0\n\n"),
            sip_transport_tcp);
        invite.remote_address = phone;
        invite.transport = sip_transport_tcp;
        invite.connection_key = str("tcp:7");
        EXPECT_EQ(authenticate_call_port_request(port, invite), r.challenged);
        call_ports.remove(3);
        call_port_index.erase(str("invite-1"));
        if (!r.challenged) continue;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "SIP/2.0 401 Authentication Required");
    }
}

}  // namespace

}  // namespace transport_trust_test
