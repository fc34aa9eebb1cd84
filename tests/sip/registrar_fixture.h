// A tenant "pbx.test" with extensions as rows, REGISTER and SUBSCRIBE texts
// delivered through the transport-level receive from stream connection 7, the
// answers captured where that connection would send them, and the scheduler
// clock pinned so that the registrar's timers run when a test says so.
#pragma once
#include "config/columns/registrations.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip_test_util.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/stream_connections.h"
#include "tests/common/text_match.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace registrar_fixture {

// Tests describe a request as a sip_request, which becomes wire text and goes through
// deliver_sip_packet as if stream connection 7 had brought it. The registrar answers through the
// tunnel_server_send hook, which here appends to the shared vector sent, and the small parsers
// pull single values out of those answers. Time is the shared variable pinned, which the scheduler
// reads through pinned_now and advance moves. Both variables outlive a test, so SetUp resets them,
// and it must have run before the first request.
inline std::vector<std::string> sent;
inline usec_time pinned(uint64_t(1000) * 1000000);

// What stream connection 7 is sent; its close (an empty text) is not.
inline void capture_send(int, const ip_port&, const str& data) {
    if (!data.empty()) sent.push_back(sip_test::s(data));
}
inline ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }
inline usec_time pinned_now() { return pinned; }

inline std::string header(const std::string& text, const std::string& name) {
    std::vector<std::string> m;
    // Group 1 is the line start, so the value is group 2. With repeated headers the first one
    // counts, and a missing header gives the same empty text as an empty one.
    return text_search(text, "(^|\r\n)" + name + ": ([^\r]*)\r\n", &m, true) ? m[2] : std::string();
}

// Without a line end find gives npos and the whole text comes back, so a request that drew no
// answer yields an empty status line.
inline std::string status_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

inline std::string nonce_of(const std::string& answer) {
    std::vector<std::string> m;
    std::string value = header(answer, "WWW-Authenticate");
    return text_search(value, "nonce=\"([0-9a-f]+)\"", &m) ? m[1] : std::string();
}

// Reads the first Contact only: ";expires=360" gives 360, and -1 means that the header or its
// parameter is missing.
inline int expires_param(const std::string& answer) {
    std::vector<std::string> m;
    std::string value = header(answer, "Contact");
    return text_search(value, ";expires=([0-9]+)", &m) ? std::stoi(m[1]) : -1;
}

// Stays an aggregate so that a test can name just the fields that differ, in their declared order.
// An empty contact, expires, event, user_agent or authorization leaves its header out.
struct sip_request {
    std::string method = "REGISTER";
    std::string user = "100";
    std::string to_user = {};            // the user when empty
    std::string host = "pbx.test";
    std::string call_id = "reg-1";
    int cseq = 1;
    std::string contact = "<sip:100@127.0.0.1:5070;transport=tcp>";
    std::string expires = "3600";
    std::string event = {};
    std::string authorization = {};
    std::string user_agent = {};
    std::string source = "127.0.0.1";
    std::string content_type = {};   // with the body
    std::string body = {};
};

class registrar_rows_test : public loaded_dir_test {
protected:
    int tenant = 0;
    int alice = 0;   // 100
    int bob = 0;     // 101

    void SetUp() override {
        loaded_dir_test::SetUp();
        sent.clear();
        pinned = usec_time(uint64_t(1000) * 1000000);
        scheduler_set_test_source(pinned_now);
        request_routing_reset();
        access_list_reset();
        registrations_clear();
        registrar_reset();
        tunnel_server_send.provide(capture_send);
        stream_test::open(7, local_address(7), ip_port());
        // High enough that wrong passwords in ordinary tests do not block the source address; a
        // test of the blocking stores a low number itself.
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
        tenant = add_tenant("pbx.test");
        alice = add_extension(tenant, "100", "s3cret");
        bob = add_extension(tenant, "101", "other");
    }
    void TearDown() override {
        // The time is the largest 63-bit value, later than any deadline a test sets. A timer may
        // queue another while it runs, hence the repeat, and five rounds bound it if one keeps
        // queueing itself.
        for (int i = 0; i < 5 && control_timer_queue.count() > 0; i++)
            control_timer_queue.run_due(usec_time(~uint64_t(0) >> 1));
        registrations_clear();
        registrar_reset();
        scheduler_set_test_source(nullptr);
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    int add_tenant(const char* name) { return account_rows::add_tenant(name); }

    int add_account(int in_tenant, const char* name, const char* type, int type_row) {
        return account_rows::add_account(in_tenant, type, type_row, {name});
    }

    int add_extension(int in_tenant, const char* name, const char* password) {
        return account_rows::add_extension(in_tenant, name, password);
    }

    static std::string text_of(const sip_request& r) {
        std::string to = r.to_user.empty() ? r.user : r.to_user;
        // The branch joins Call-ID and CSeq, so "reg-1" with CSeq 1 ends in "reg-11". A raised
        // CSeq thus makes a new transaction, not a retransmission.
        std::string out = r.method + " sip:" + r.host + " SIP/2.0\n"
                          "Via: SIP/2.0/TCP " + r.source + ":5070;branch=z9hG4bK-" + r.call_id +
                          std::to_string(r.cseq) + "\n"
                          "From: <sip:" + r.user + "@" + r.host + ">;tag=f1\n"
                          "To: <sip:" + to + "@" + r.host + ">\n"
                          "Call-ID: " + r.call_id + "\n"
                          "CSeq: " + std::to_string(r.cseq) + " " + r.method + "\n"
                          "Max-Forwards: 70\n";
        if (!r.contact.empty()) out += "Contact: " + r.contact + "\n";
        if (!r.expires.empty()) out += "Expires: " + r.expires + "\n";
        if (!r.event.empty()) out += "Event: " + r.event + "\n";
        if (!r.user_agent.empty()) out += "User-Agent: " + r.user_agent + "\n";
        if (!r.authorization.empty()) out += "Authorization: " + r.authorization + "\n";
        if (!r.body.empty()) out += "Content-Type: " + r.content_type + "\n";
        // Only the length of the body is written here; wire_text appends the body after the line
        // ends are converted, so the count stays true for a body with bare line feeds.
        return out + "Content-Length: " + std::to_string(r.body.size()) + "\n\n";
    }

    // The request as sent: its head with CR LF line ends, the body as it is.
    static str wire_text(const sip_request& r) { return sip_test::crlf(text_of(r)) + str(r.body.c_str()); }

    static ip_port remote(const std::string& source = "127.0.0.1") {
        return ip_port(ip_adr_from_text(str(source.c_str())), 5070);
    }

    // Sends the request and returns the last message it drew.
    static std::string ask(const sip_request& r) {
        // Emptied first so that an old answer cannot pass for this one. Earlier messages of the
        // same exchange remain in sent for a test to read.
        sent.clear();
        pending_packets.clear();
        deliver_sip_packet(str("tcp:7"), wire_text(r), remote(r.source), local_address(7), str("tcp"),
                           str());
        return sent.empty() ? std::string() : sent.back();
    }

    // The challenge, then the request with the answer to it.
    static std::string ask_with_password(sip_request r, const std::string& password) {
        std::string challenge = ask(r);
        // Any other first answer, such as a 200 to a refresh or a refusal, is returned as it is.
        // After a challenge there is one attempt, so a wrong password returns the second 401.
        if (status_line(challenge) != "SIP/2.0 401 Authentication Required") return challenge;
        std::string nonce = nonce_of(challenge);
        // Method, realm and URI must be the ones the request and its Authorization header carry,
        // or the right password fails too.
        str response = digest_response(str(nonce.c_str()), str(r.user.c_str()), str(r.host.c_str()),
                                       str(password.c_str()), str(r.method.c_str()), str(("sip:" + r.host).c_str()),
                                       str(), str(), str());
        // Changes the local copy: the caller's request still says 1 after 2 was sent, so a test
        // going on with the Call-ID sets a higher number itself.
        r.cseq++;
        r.authorization = "Digest username=\"" + r.user + "\",realm=\"" + r.host + "\",nonce=\"" + nonce +
                          "\",uri=\"sip:" + r.host + "\",response=\"" + sip_test::s(response) + "\",algorithm=MD5";
        return ask(r);
    }

    static void advance(int seconds) {
        // The clock moves before the timers run, so a timer that reads it sees the new time, not
        // its own deadline.
        pinned.add_seconds(seconds);
        control_timer_queue.run_due(pinned);
    }

    static int register_rows(int account) {
        // An empty event picks the REGISTER rows, as subscriptions keep their event name there.
        return registrations::rows.count(registrations::fuser, str(account), registrations::event, str());
    }
};

}  // namespace registrar_fixture
