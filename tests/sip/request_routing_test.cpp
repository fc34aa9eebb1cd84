// Received SIP texts through the transport-level receive and the request
// routing, with the answers captured where a stream connection would send
// them: one table of requests and the status line, header and To tag each
// must draw (or the silence it must meet).
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "crypto/hash.h"
#include "sip/call_ports.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/request_routing.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/trunks.h"
#include "sip_test_util.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/text_match.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace request_routing_test {

namespace {

using sip_test::s;

std::vector<std::string> sent;

// What the stand-in stream connections are sent; a close (an empty text) is not.
void capture_send(int, const ip_port&, const str& data) {
    if (!data.empty()) sent.push_back(s(data));
}
ip_port local_address(int) { return ip_port(ip_adr_from_text(str("127.0.0.1")), 5060); }

class request_routing_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        sent.clear();
        request_routing_reset();
        access_list_reset();
        tunnel_server_send.provide(capture_send);
        stream_test::open(7, local_address(7), ip_port());
        settings_store_value(setting_blacklist_attempts_other, str("100000"));
        settings_store_value(setting_blacklist_attempts_domain, str("100000"));
    }
    void TearDown() override {
        // The INVITEs made call ports: they are not the next test's.
        call_ports_shutdown();
        stream_test::clear();
        tunnel_server_send.provide(nullptr);
        loaded_dir_test::TearDown();
    }

    // Delivers the text as from 127.0.0.1:5070 on stream connection 7 (TCP).
    void receive(const std::string& text, const char* source = "127.0.0.1") {
        str t = sip_test::crlf(text);
        ip_port remote(ip_adr_from_text(str(source)), 5070);
        deliver_sip_packet(str("tcp:7"), t, remote, local_address(7), str("tcp"), str());
    }
};

std::string request(const std::string& method, const std::string& extra, const std::string& to_tag = "",
                    int max_forwards = 70, const std::string& call_id = "call-1") {
    return method + " sip:100@localhost SIP/2.0\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" + call_id + "\n"
                    "From: <sip:probe@localhost>;tag=from1\n"
                    "To: <sip:100@localhost>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
                    "Call-ID: " + call_id + "\n"
                    "CSeq: 1 " + method + "\n"
                    "Max-Forwards: " + std::to_string(max_forwards) + "\n" + extra +
           "Content-Length: 0\n\n";
}

std::string header(const std::string& text, const std::string& name) {
    std::vector<std::string> m;
    return text_search(text, "(^|\r\n)" + name + ": ([^\r]*)\r\n", &m, true) ? m[2] : std::string();
}

struct routing_case {
    const char* what;
    std::string text;
    const char* status_line;   // nullptr: no answer at all
    const char* header_name;
    const char* header_value;
};

TEST_F(request_routing_test, answers_by_table) {
    settings_store_value(setting_out_of_dialog_options, str("true"));
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070;transport=tcp>\n";
    const routing_case cases[] = {
        {"OPTIONS answered", request("OPTIONS", ""), "SIP/2.0 200 Ok", "Allow",
         "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {"PING is a keep-alive", request("PING", ""), "SIP/2.0 200 Keep Alive", nullptr, nullptr},
        {"NOTIFY keep-alive over TCP is no keep-alive", request("NOTIFY", "Event: keep-alive\n"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr, nullptr},
        {"INVITE without Contact", request("INVITE", ""), "SIP/2.0 400 Bad Request", nullptr, nullptr},
        {"Max-Forwards 0", request("INVITE", contact, "", 0), "SIP/2.0 483 Too Many Hops", nullptr, nullptr},
        {"BYE outside a dialog", request("BYE", "", "abc"), "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr,
         nullptr},
        {"re-INVITE of an unknown dialog", request("INVITE", contact, "abc"),
         "SIP/2.0 481 Call/Transaction Does Not Exist", nullptr, nullptr},
        {"out-of-dialog NOTIFY", request("NOTIFY", "Event: dialog\n"), "SIP/2.0 481 Call/Transaction Does Not Exist",
         nullptr, nullptr},
        {"MESSAGE nobody takes", request("MESSAGE", "Content-Type: text/plain\n"), "SIP/2.0 404 Not Found", nullptr,
         nullptr},
        {"unknown method", request("FOO", ""), "SIP/2.0 501 Not Supported", nullptr, nullptr},
        {"ACK outside a dialog", request("ACK", ""), nullptr, nullptr, nullptr},
        // A query of the bindings (RFC 3261 10.2.3): challenged like any REGISTER.
        {"REGISTER without Contact", request("REGISTER", ""), "SIP/2.0 401 Authentication Required", nullptr, nullptr},
        {"REGISTER with two Contacts", request("REGISTER", contact + "Contact: <sip:probe@127.0.0.1:5071>\n"),
         "SIP/2.0 500 Expecting One Contact", nullptr, nullptr},
        {"blocked user agent", request("OPTIONS", "User-Agent: friendly-scanner/1.0\n"), nullptr, nullptr, nullptr},
    };
    for (const routing_case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        request_routing_reset();
        // Each case is a transaction of its own, not a repetition of the last one.
        pending_packets.clear();
        receive(c.text);
        if (!c.status_line) {
            EXPECT_TRUE(sent.empty()) << sent[0];
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), c.status_line);
        if (c.header_name) { EXPECT_EQ(header(sent[0], c.header_name), c.header_value); }
    }
}

// The stateless To tag comes from the request, so a repetition gets the same.
TEST_F(request_routing_test, stateless_tag_is_stable) {
    settings_store_value(setting_out_of_dialog_options, str("true"));
    receive(request("OPTIONS", ""));
    // Once the first answer's transaction is over (a repetition within it is
    // absorbed, and over TCP not answered again).
    pending_packets.clear();
    receive(request("OPTIONS", ""));
    ASSERT_EQ(sent.size(), 2u);
    std::string to = header(sent[0], "To");
    ASSERT_TRUE(text_search(to, ";tag=([0-9a-f]{10})$"));
    EXPECT_EQ(header(sent[1], "To"), to);
}

// The stateless To tag: the first ten hexadecimal digits of the MD5 of the
// Request-URI and the Call-ID joined by a blank (values from Python's hashlib).
TEST_F(request_routing_test, stateless_tag_digits) {
    struct {
        const char* uri;
        const char* call_id;
        const char* tag;
    } cases[] = {
        {"sip:100@pbx.test", "abc@host", "719c514d77"},
        {"sip:service@127.0.0.1:5060;transport=udp", "1-2345@127.0.0.1", "072c226c9b"},
        {"tel:+4930123", "", "ce4d123883"},
    };
    for (const auto& c : cases) {
        sip_message m;
        m.request_uri = sip_uri::from_text(str(c.uri));
        m.call_id = str(c.call_id);
        set_stateless_to_tag(m);
        EXPECT_EQ(std::string(m.to.tag.data(), size_t(m.to.tag.length())), c.tag) << c.uri;
    }
}

// Without the setting an OPTIONS of a stranger is not answered.
TEST_F(request_routing_test, options_of_a_stranger_unanswered_by_default) {
    settings_store_value(setting_out_of_dialog_options, str("false"));
    receive(request("OPTIONS", ""));
    EXPECT_TRUE(sent.empty());
}

// A new call refused for its rate draws 503 with a short Retry-After.
TEST_F(request_routing_test, new_call_rate_refused_with_503) {
    settings_store_value(setting_max_udp_invite, str("1"));
    request_routing_reset();
    // The exchange-wide budget is spent; INVITEs still to be challenged take
    // from their address's own budget (limit + 1 per second) instead.
    EXPECT_FALSE(new_call_rate_exceeded());
    EXPECT_FALSE(new_call_rate_exceeded());
    EXPECT_TRUE(new_call_rate_exceeded());
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070;transport=tcp>\n";
    for (int i = 0; i < 3; i++) receive(request("INVITE", contact, "", 70, "rate-" + std::to_string(i)));
    receive(request("INVITE", contact, "", 70, "rate-other"), "127.0.0.9");
    std::vector<std::string> refused;
    for (const std::string& m : sent)
        if (m.rfind("SIP/2.0 503 Service Unavailable\r\n", 0) == 0) refused.push_back(m);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(header(refused[0], "Call-ID").find("rate-2"), std::string::npos) << refused[0];
    EXPECT_EQ(header(refused[0], "Retry-After"), std::to_string(new_call_refused_retry_after));
}

// A trunk's new call takes from its tenant's budget as it arrives: refused
// statelessly while that tenant's budget is spent, whatever another tenant's
// or the exchange-wide one is.
TEST_F(request_routing_test, a_trunk_call_takes_from_its_tenant_budget_on_arrival) {
    settings_store_value(setting_max_udp_invite, str("1"));
    trunk& t = trunk_states()[str("77")];
    t.key = str("77");
    t.name = str("Carrier");
    t.tenant = 3;
    t.aadr = str("127.0.0.8");
    t.aadr_addresses.insert(str("127.0.0.8"));
    trunk_addresses_changed();
    const std::string contact = "Contact: <sip:carrier@127.0.0.8:5070;transport=tcp>\n";
    struct {
        int spent_tenant;
        bool refused;
    } cases[] = {{3, true}, {4, false}, {0, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("spent " + std::to_string(c.spent_tenant));
        request_routing_reset();
        while (!tenant_call_rate_exceeded(c.spent_tenant)) {
        }
        sent.clear();
        receive(request("INVITE", contact, "", 70, "trunk-" + std::to_string(n++)), "127.0.0.8");
        bool refused = false;
        for (const std::string& m : sent) refused |= m.rfind("SIP/2.0 503 Service Unavailable\r\n", 0) == 0;
        EXPECT_EQ(refused, c.refused);
    }
    trunk_states().erase(str("77"));
    trunk_addresses_changed();
}

// A Via parameter is read without regard to case and quotes.
TEST(request_routing, via_parameter) {
    EXPECT_EQ(s(via_parameter(str("SIP/2.0/UDP h:5060;branch=z9hG4bK1;RPort=77"), str("rport"))), "77");
    EXPECT_EQ(s(via_parameter(str("SIP/2.0/UDP h:5060"), str("branch"))), "");
}

}  // namespace

namespace {

str www_nonce(const std::string& answer) {
    std::vector<std::string> m;
    std::string value = header(answer, "WWW-Authenticate");
    if (!text_search(value, "nonce=\"([0-9a-f]+)\"", &m)) return str();
    return str(m[1].c_str());
}

// A REGISTER as from the source with the Authorization value (none when empty).
sip_message register_from(const char* source, const std::string& authorization) {
    std::string text = "REGISTER sip:pbx.test SIP/2.0\n"
                       "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-r\n"
                       "From: <sip:alice@pbx.test>;tag=f\nTo: <sip:alice@pbx.test>\nCall-ID: reg-1\n"
                       "CSeq: 1 REGISTER\nContact: <sip:alice@127.0.0.1:5070>\n" +
                       (authorization.empty() ? std::string() : "Authorization: " + authorization + "\n") +
                       "Content-Length: 0\n\n";
    sip_message m = sip_message::from_text(sip_test::crlf(text), sip_transport_tcp);
    m.remote_address = ip_port(ip_adr_from_text(str(source)), 5070);
    m.local_address = local_address(7);
    m.transport = sip_transport_tcp;
    m.connection_key = str("tcp:7");
    return m;
}

std::string credentials(const str& nonce, const std::string& response) {
    return "Digest username=\"alice\",realm=\"pbx.test\",nonce=\"" + s(nonce) +
           "\",uri=\"sip:pbx.test\",response=\"" + response + "\",algorithm=MD5";
}

// Wrong password, unknown user and stale nonce all draw the same 401 with a
// fresh challenge, never a Warning; the right password passes.
TEST_F(request_routing_test, every_refusal_is_the_same_fresh_challenge) {
    nonce_table nonces;
    sip_message first = register_from("127.0.0.1", "");
    EXPECT_TRUE(digest_challenge_one(first, nonces, str("pbx.test"), str("alice"), str("s3cret")));
    ASSERT_EQ(sent.size(), 1u);
    str nonce = www_nonce(sent[0]);
    ASSERT_EQ(nonce.length(), 32);
    EXPECT_EQ(header(sent[0], "WWW-Authenticate"),
              "Digest realm=\"pbx.test\",nonce=\"" + s(nonce) + "\",domain=\"sip:pbx.test\",algorithm=MD5");
    const std::string attempts[] = {
        credentials(nonce, std::string(32, '0')),                                      // wrong password
        "Digest username=\"mallory\",realm=\"pbx.test\",nonce=\"" + s(nonce) + "\",response=\"00\"",   // other user
        credentials(str("0123456789abcdef0123456789abcdef"), std::string(32, '0')),   // stale nonce
    };
    std::vector<std::string> nonces_seen{s(nonce)};
    for (const std::string& a : attempts) {
        sent.clear();
        sip_message m = register_from("127.0.0.1", a);
        EXPECT_TRUE(digest_challenge_one(m, nonces, str("pbx.test"), str("alice"), str("s3cret")));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "SIP/2.0 401 Authentication Required");
        EXPECT_EQ(header(sent[0], "Warning"), "");
        std::string fresh = s(www_nonce(sent[0]));
        for (const std::string& seen : nonces_seen) EXPECT_NE(fresh, seen);
        nonces_seen.push_back(fresh);
    }
    // The right password with the latest nonce passes and answers nothing.
    sent.clear();
    str latest(nonces_seen.back().c_str());
    str right = digest_response(latest, str("alice"), str("pbx.test"), str("s3cret"), str("REGISTER"),
                                str("sip:pbx.test"), str(), str(), str());
    sip_message good = register_from("127.0.0.1", credentials(latest, s(right)));
    EXPECT_FALSE(digest_challenge_one(good, nonces, str("pbx.test"), str("alice"), str("s3cret")));
    EXPECT_TRUE(sent.empty());
}

// Guesses against a nonce of the table count against the source until it is
// blocked, also when its own registration white-listed it for a while; stale
// nonces only draw fresh challenges.
TEST_F(request_routing_test, guesses_block_the_source) {
    settings_store_value(setting_blacklist_attempts_other, str("5"));
    settings_store_value(setting_blacklist_attempts_domain, str("5"));
    struct row {
        const char* source;
        bool white;
        bool stale;
        bool blocked;
    } rows[] = {{"127.0.0.2", false, false, true}, {"127.0.0.3", true, false, true}, {"127.0.0.4", false, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        ip_port source(ip_adr_from_text(str(r.source)), 5070);
        if (r.white) access_list_add_entry(source, 48, true, access_list_id::sip_tcp, 600, str("registered"));
        nonce_table nonces;
        for (int i = 0; i < 8 && access_list_state(source, access_list_id::sip_tcp) != -1; i++) {
            sent.clear();
            str nonce = r.stale ? str("0123456789abcdef0123456789abcdef") : str();
            if (!r.stale) {
                sip_message challenge = register_from(r.source, "");
                digest_challenge_one(challenge, nonces, str("pbx.test"), str("alice"), str("s3cret"));
                nonce = www_nonce(sent.back());
            }
            sip_message m = register_from(r.source, credentials(nonce, std::string(32, '0')));
            digest_challenge_one(m, nonces, str("pbx.test"), str("alice"), str("s3cret"));
        }
        EXPECT_EQ(access_list_state(source, access_list_id::sip_tcp) == -1, r.blocked);
    }
}

}  // namespace

namespace {

usec_time frozen(uint64_t(5000) * 1000000);
usec_time frozen_now() { return frozen; }

// Every new call within one second is stamped at the same instant, so the ring
// sees them all inside its second whatever the machine's speed.
TEST_F(request_routing_test, new_call_rate_by_limit) {
    scheduler_set_test_source(frozen_now);
    struct {
        const char* limit;
        int calls;
        int first_refused;   // 0: none refused
    } cases[] = {
        {"10", 20, 12}, {"0", 300, 0}, {"1000", 300, 255}, {"1", 5, 3}, {"-1", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        settings_store_value(setting_max_udp_invite, str(c.limit));
        request_routing_reset();
        int refused_at = 0;
        for (int i = 1; i <= c.calls && refused_at == 0; i++)
            if (new_call_rate_exceeded()) refused_at = i;
        EXPECT_EQ(refused_at, c.first_refused);
    }
    // Refused calls are not recorded: a second after the accepted ones the ring
    // has room again.
    settings_store_value(setting_max_udp_invite, str("10"));
    request_routing_reset();
    for (int i = 0; i < 11; i++) EXPECT_FALSE(new_call_rate_exceeded());
    for (int i = 0; i < 5; i++) EXPECT_TRUE(new_call_rate_exceeded());
    frozen = usec_time(frozen.value() + 1000000);
    EXPECT_FALSE(new_call_rate_exceeded());
    scheduler_set_test_source(nullptr);
}

// Each tenant's new calls take from a budget of their own of the same size:
// one tenant's burst in a second is refused while another tenant's calls in
// that second pass, and the exchange-wide budget (tenant 0's) is untouched.
TEST_F(request_routing_test, each_tenant_has_its_own_new_call_budget) {
    scheduler_set_test_source(frozen_now);
    settings_store_value(setting_max_udp_invite, str("10"));
    request_routing_reset();
    struct {
        int tenant;
        int calls;
        int passed;
    } steps[] = {
        {1, 20, 11},   // a burst: eleven pass
        {2, 9, 9},     // another tenant in the same second: all pass
        {1, 3, 0},     // the first tenant's budget stays spent
        {2, 2, 2},     // the second's has room for 11 - 9 = 2 more
        {2, 1, 0},
        {0, 11, 11},   // the calls of no tenant: the exchange-wide budget
        {0, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("tenant " + std::to_string(step.tenant));
        int passed = 0;
        for (int i = 0; i < step.calls; i++)
            if (!tenant_call_rate_exceeded(step.tenant)) passed++;
        EXPECT_EQ(passed, step.passed);
    }
    // A second later each budget has room again.
    frozen = usec_time(frozen.value() + 1000000);
    EXPECT_FALSE(tenant_call_rate_exceeded(1));
    EXPECT_FALSE(tenant_call_rate_exceeded(2));
    EXPECT_FALSE(new_call_rate_exceeded());
    // Without a limit nothing is refused; a negative one refuses everything.
    settings_store_value(setting_max_udp_invite, str("0"));
    for (int i = 0; i < 300; i++) EXPECT_FALSE(tenant_call_rate_exceeded(3));
    settings_store_value(setting_max_udp_invite, str("-1"));
    EXPECT_TRUE(tenant_call_rate_exceeded(3));
    settings_store_value(setting_max_udp_invite, str("10"));
    scheduler_set_test_source(nullptr);
}

int meter_reading = 0;
int meter() { return meter_reading; }

TEST_F(request_routing_test, cpu_limit_by_setting) {
    media_cpu_usage.provide(meter);
    struct {
        const char* limit;
        int reading;
        bool refused;
    } cases[] = {
        {"50", 51, true}, {"50", 50, false}, {"100", 100, false}, {"0", 99, false}, {"", 99, false}, {"99", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " at " + std::to_string(c.reading));
        settings_store_value(setting_performance_limit, str(c.limit));
        meter_reading = c.reading;
        EXPECT_EQ(cpu_limit_exceeded(str("<sip:a@h>"), str("<sip:b@h>")), c.refused);
    }
    media_cpu_usage.provide(nullptr);
}

// A Max-Forwards of 0 is answered before the rate test and leaves no stamp;
// an INVITE with an unknown To tag is stamped before its 481.
TEST_F(request_routing_test, hop_refusal_is_not_stamped) {
    scheduler_set_test_source(frozen_now);
    settings_store_value(setting_max_udp_invite, str("1"));
    request_routing_reset();
    const std::string contact = "Contact: <sip:probe@127.0.0.1:5070;transport=tcp>\n";
    for (int i = 0; i < 4; i++) receive(request("INVITE", contact, "", 0, "hops-" + std::to_string(i)));
    // Refused for hops, none took from the address's budget: two pass, the third not.
    for (int i = 0; i < 3; i++) receive(request("INVITE", contact, "nobody", 70, "tagged-" + std::to_string(i)));
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[5].substr(0, sent[5].find("\r\n")), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_EQ(sent[6].substr(0, sent[6].find("\r\n")), "SIP/2.0 503 Service Unavailable");
    EXPECT_FALSE(new_call_rate_exceeded());   // the exchange-wide ring took none of them
    scheduler_set_test_source(nullptr);
}

std::string with_uri(std::string text, const std::string& uri) {
    text.replace(text.find("sip:100@localhost"), 17, uri);
    return text;
}

// Contacts counted for REGISTER and SUBSCRIBE, subscription refreshes of
// unknown Call-IDs, and the out-of-dialog answers that depend on state.
TEST_F(request_routing_test, contacts_refreshes_and_messages) {
    struct row {
        const char* what;
        std::string text;
        const char* resubscribe;   // nullptr: the default
        bool registration;         // the Call-ID names a registration
        const char* status_line;   // nullptr: anything but 500 "Expecting One Contact"
        const char* retry_after;
    } rows[] = {
        {"two contacts", request("REGISTER", "Contact: <sip:a@127.0.0.1:5070>\nContact: <sip:b@127.0.0.1:5070>\n"),
         nullptr, false, "SIP/2.0 500 Expecting One Contact", nullptr},
        {"expires=0 of the URI itself", request("REGISTER", "Contact: <sip:a@127.0.0.1:5070;expires=0>\n"), nullptr,
         false, "SIP/2.0 500 Expecting One Contact", nullptr},
        {"expires=0 of the header counts", request("REGISTER", "Contact: <sip:a@127.0.0.1:5070>;expires=0\n"),
         nullptr, false, nullptr, nullptr},
        {"a tel Contact does not count", request("REGISTER", "Contact: <tel:+4930123>\n"), nullptr, false,
         "SIP/2.0 500 Expecting One Contact", nullptr},
        {"refresh of an unknown subscription",
         request("SUBSCRIBE", "Contact: <sip:a@127.0.0.1:5070>\nEvent: dialog\n", "old"), nullptr, false,
         "SIP/2.0 410 Gone", "60"},
        {"resubscribe below 1", request("SUBSCRIBE", "Contact: <sip:a@127.0.0.1:5070>\nEvent: dialog\n", "old"),
         "0", false, "SIP/2.0 410 Gone", "3600"},
        {"resubscribe off", request("SUBSCRIBE", "Contact: <sip:a@127.0.0.1:5070>\nEvent: dialog\n", "old"),
         "false", false, nullptr, nullptr},
        {"OPTIONS of a registration's Call-ID", request("OPTIONS", ""), nullptr, true,
         "SIP/2.0 500 Not Implemented", nullptr},
        {"configuration MESSAGE without proof", request("MESSAGE", "Content-Type: x-pbx-config\n"), nullptr, false,
         "SIP/2.0 403 Authentication Required", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sent.clear();
        pending_packets.clear();
        registrations_clear();
        settings_store_value(setting_resubscribe, str(r.resubscribe ? r.resubscribe : "60"));
        if (r.registration) registration_get(str("call-1"));
        receive(r.text);
        if (!r.status_line) {
            for (const std::string& answer : sent)
                EXPECT_NE(answer.substr(0, answer.find("\r\n")), "SIP/2.0 500 Expecting One Contact");
            if (std::string(r.what) == "resubscribe off") {
                for (const std::string& answer : sent) EXPECT_EQ(answer.find("SIP/2.0 410"), std::string::npos);
            }
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), r.status_line);
        if (r.retry_after) { EXPECT_EQ(header(sent[0], "Retry-After"), r.retry_after); }
    }
    registrations_clear();
}

std::string seen_mac;
int seen_devices = 0;
void device_seen(const str&, const str& mac, const str&, const str&, const str&) {
    seen_mac = s(mac);
    seen_devices++;
}

// A ua-profile SUBSCRIBE names its phone by the last twelve characters of the
// Request-URI user part; a shorter user part makes an ordinary SUBSCRIBE.
TEST_F(request_routing_test, ua_profile_subscribe_names_the_device) {
    pnp_device_seen.provide(device_seen);
    const std::string event = "Event: ua-profile;profile-type=\"device\";vendor=\"acme\";model=\"p1\";version=\"1\"\n"
                              "Contact: <sip:a@127.0.0.1:5070>\n";
    receive(with_uri(request("SUBSCRIBE", event), "sip:MAC001122aabbcc@localhost"));
    EXPECT_EQ(seen_devices, 1);
    EXPECT_EQ(seen_mac, "001122AABBCC");
    seen_mac.clear();
    receive(with_uri(request("SUBSCRIBE", event, "", 70, "call-2"), "sip:01122aabbcc@localhost"));
    EXPECT_EQ(seen_devices, 1);
    EXPECT_EQ(seen_mac, "");
    pnp_device_seen.provide(nullptr);
    registrations_clear();
}

int add_domain(const char* name) {
    int t = domains::rows.new_row(false);
    domains::rows.set(t, domains::name, str(name), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(t), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str(name), false, false);
    return t;
}

// The filters of the transport-level receive: the debug ignore list by
// direction, the user-agent block list byte for byte, and the wrong-domain
// filter that white-listed senders and a "localhost" tenant pass.
TEST_F(request_routing_test, receive_filters_by_table) {
    settings_store_value(setting_out_of_dialog_options, str("true"));
    add_domain("pbx.test");
    struct row {
        const char* what;
        const char* source;
        const char* siptestblock;
        const char* user_agent;
        const char* uri;
        bool wrong_domain_filter;
        bool white;
        bool localhost_tenant;
        bool answered;
    } rows[] = {
        {"outbound entry only", "127.0.0.1", "o:127.0.0.1 i:127.0.0.2", nullptr, nullptr, false, false, false, true},
        {"inbound entry", "127.0.0.2", "o:127.0.0.1 i:127.0.0.2", nullptr, nullptr, false, false, false, false},
        {"entry for both", "127.0.0.3", "127.0.0.3", nullptr, nullptr, false, false, false, false},
        {"scanner", "127.0.0.1", "", "friendly-scanner/1.0", nullptr, false, false, false, false},
        {"other case is no scanner", "127.0.0.1", "", "Friendly-Scanner/1.0", nullptr, false, false, false, true},
        {"a word of the default list", "127.0.0.1", "", "iWar", nullptr, false, false, false, false},
        {"served domain", "127.0.0.2", "", nullptr, "sip:100@pbx.test", true, false, false, true},
        {"unknown domain", "127.0.0.2", "", nullptr, "sip:100@nowhere.test", true, false, false, false},
        {"unknown domain, filter off", "127.0.0.2", "", nullptr, "sip:100@nowhere.test", false, false, false, true},
        {"unknown domain, white sender", "127.0.0.2", "", nullptr, "sip:100@nowhere.test", true, true, false, true},
        {"unknown domain, localhost tenant", "127.0.0.2", "", nullptr, "sip:100@nowhere.test", true, false, true,
         true},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sent.clear();
        pending_packets.clear();
        access_list_reset();
        if (r.localhost_tenant) add_domain("localhost");
        settings_store_value(setting_siptestblock, str(r.siptestblock));
        settings_store_value(setting_ignore_wrong_domain, str(r.wrong_domain_filter ? "true" : "false"));
        if (r.white)
            access_list_add_entry(ip_port(ip_adr_from_text(str(r.source)), 0), 32, true, access_list_id::sip_tcp, 60,
                                  str("test"));
        std::string extra = r.user_agent ? std::string("User-Agent: ") + r.user_agent + "\n" : std::string();
        std::string text = request("OPTIONS", extra, "", 70, "filter-" + std::to_string(++n));
        text = with_uri(text, r.uri ? r.uri : "sip:100@pbx.test");
        receive(text, r.source);
        EXPECT_EQ(!sent.empty(), r.answered);
    }
    settings_store_value(setting_siptestblock, str());
    settings_store_value(setting_ignore_wrong_domain, str("false"));
    // Quotes keep a blank inside a word, which the first word of a header then
    // never equals; a backslash keeps the quote after it.
    settings_store_value(setting_blacklist_user_agent, str("\"evil agent\" plain\\\"q"));
    const struct {
        const char* user_agent;
        bool answered;
    } agents[] = {{"evil agent/1", true}, {"plain\"q/2.0", false}, {"evil", true}};
    for (const auto& a : agents) {
        SCOPED_TRACE(a.user_agent);
        sent.clear();
        pending_packets.clear();
        receive(request("OPTIONS", std::string("User-Agent: ") + a.user_agent + "\n", "", 70,
                        "agent-" + std::to_string(++n)));
        EXPECT_EQ(!sent.empty(), a.answered);
    }
}

// Short texts are dropped before parsing; an empty one closes a stream
// connection's registrations, but only for a "tcp" or "tls" key and only when
// the debug ignore list lets the source through.
TEST_F(request_routing_test, short_texts_and_closed_connections) {
    ip_port remote(ip_adr_from_text(str("127.0.0.1")), 5070);
    uint64_t before = sip_received_count();
    deliver_sip_packet(str("tcp:7"), str("\r\n\r\n"), remote, local_address(7), str("tcp"), str());
    EXPECT_EQ(sip_received_count(), before);
    deliver_sip_packet(str("tcp:7"), str("\r\n\r\n\r"), remote, local_address(7), str("tcp"), str());
    EXPECT_EQ(sip_received_count(), before + 1);
    EXPECT_TRUE(sent.empty());

    struct {
        const char* key;
        const char* transport;
        const char* siptestblock;
        bool removed;
    } rows[] = {
        {"udp:1", "udp", "", false},
        {"ws:7", "tcp", "", false},
        {"tcp:7", "tcp", "i:127.0.0.1", false},
        {"tcp:7", "tcp", "127.0.0.1", false},
        {"tcp:7", "tcp", "o:127.0.0.1", true},
        {"tcp:7", "tcp", "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " / " + r.siptestblock);
        registrations_clear();
        sip_registration& reg = registration_get(str("closing-1"));
        reg.source = remote;
        reg.transport = sip_transport_tcp;
        registration_index_add(registration_index_key(str("tcp"), remote), str("closing-1"));
        settings_store_value(setting_siptestblock, str(r.siptestblock));
        deliver_sip_packet(str(r.key), str(), remote, local_address(7), str(r.transport), str());
        EXPECT_EQ(registration_find(str("closing-1")) == nullptr, r.removed);
    }
    settings_store_value(setting_siptestblock, str());
    registrations_clear();
}

}  // namespace

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// A nonce table never grows past 257: issuing the next nonce first drops the
// smallest ones.
TEST_F(request_routing_test, nonce_table_is_bounded) {
    nonce_table nonces;
    char name[40];
    for (int i = 0; i < 257; i++) {
        snprintf(name, sizeof name, "%032d", i);
        nonces[str(name)] = nonce_entry();
    }
    sip_message m = register_from("127.0.0.1", "");
    EXPECT_TRUE(digest_challenge_one(m, nonces, str("pbx.test"), str("alice"), str("s3cret")));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nonces.size(), 257u);
    snprintf(name, sizeof name, "%032d", 0);
    EXPECT_EQ(nonces.count(str(name)), 0u);
    EXPECT_EQ(nonces.count(www_nonce(sent[0])), 1u);
}

// Verification details: an empty user name is the expected user's, digits in
// upper case do not verify.
TEST_F(request_routing_test, digest_value_forms) {
    struct {
        const char* what;
        const char* username;
        bool upper;
        bool verifies;
    } rows[] = {
        {"named user", "alice", false, true},
        {"empty user name", "", false, true},
        {"upper-case digits", "alice", true, false},
        {"another user", "bob", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        nonce_table nonces;
        str nonce = digest_make_nonce();
        nonces[nonce] = nonce_entry();
        std::string response = s(digest_response(nonce, str("alice"), str("pbx.test"), str("s3cret"),
                                                 str("REGISTER"), str("sip:pbx.test"), str(), str(), str()));
        if (r.upper)
            for (char& c : response) c = char(toupper(c));
        std::string value = std::string("Digest username=\"") + r.username + "\",realm=\"pbx.test\",nonce=\"" +
                            s(nonce) + "\",uri=\"sip:pbx.test\",response=\"" + response + "\"";
        bool known = false;
        EXPECT_EQ(digest_verify_authorization(str(value.c_str()), str("REGISTER"), str("sip:pbx.test"),
                                              str("pbx.test"), str("alice"), str("s3cret"), nonces, known),
                  r.verifies);
    }
}

// A call leg never challenges its ACK, CANCEL and BYE; an empty pair list is
// never satisfied; a single pair with an empty password is refused or waved
// through by allow_empty_passwords.
// A challenged new call joins its tenant's budget once its credentials pass
// (a call of no tenant the exchange-wide one), and is refused then when that
// budget is spent; another tenant's spent budget does not refuse it.
TEST_F(request_routing_test, authenticated_call_joins_the_budget) {
    settings_store_value(setting_max_udp_invite, str("1"));
    settings_store_value(setting_allow_empty_passwords, str("true"));
    request_routing_reset();
    struct {
        int tenant;         // of the port
        int spent_tenant;   // whose budget is spent first, -1 none
        bool refused;
    } cases[] = {
        {0, -1, false}, {0, 0, true}, {4, 4, true}, {4, 0, false}, {4, 5, false}, {0, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tenant " + std::to_string(c.tenant) + ", spent " + std::to_string(c.spent_tenant));
        bool spent = c.refused;
        request_routing_reset();
        if (c.spent_tenant >= 0)
            while (!tenant_call_rate_exceeded(c.spent_tenant)) {
            }
        sent.clear();
        call_port port(1);
        port.domain_id = c.tenant;
        port.new_call_counted = false;
        port.credentials.push_back(sip_credential{str("alice"), str()});
        sip_message m = register_from("127.0.0.1", "");
        m.method = str("INVITE");
        EXPECT_EQ(authenticate_call_port_request(port, m), spent);
        EXPECT_TRUE(port.new_call_counted);
        if (spent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(first_line(sent[0]), "SIP/2.0 503 Service Unavailable");
        }
        // Later requests on the dialog take nothing more.
        sent.clear();
        EXPECT_FALSE(authenticate_call_port_request(port, m));
    }
    settings_store_value(setting_allow_empty_passwords, str("false"));
}

TEST_F(request_routing_test, call_leg_challenges_by_table) {
    struct {
        const char* method;
        bool empty_list;         // else one pair, alice with an empty password
        const char* allow_empty;
        const char* status_line;   // nullptr: not answered, go on
        bool own_invite = false;   // the leg sent an INVITE on the dialog
    } rows[] = {
        {"ACK", true, "false", nullptr},
        {"CANCEL", true, "false", nullptr},
        {"BYE", true, "false", nullptr},
        {"INFO", true, "false", "SIP/2.0 401 Authentication Required"},
        {"INVITE", true, "true", "SIP/2.0 401 Authentication Required"},
        {"INFO", false, "false", "SIP/2.0 403 Forbidden"},
        {"INFO", false, "true", nullptr},
        // The peer of a dialog the leg sent an INVITE on is not challenged.
        {"INFO", true, "false", nullptr, true},
        {"REFER", true, "false", nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + (r.empty_list ? " empty list" : " empty password"));
        sent.clear();
        settings_store_value(setting_allow_empty_passwords, str(r.allow_empty));
        call_port port(1);
        port.admission.edit().realm = str("pbx.test");
        port.own_invite = r.own_invite;
        if (!r.empty_list) port.credentials.push_back(sip_credential{str("alice"), str()});
        sip_message m = register_from("127.0.0.1", "");
        m.method = str(r.method);
        bool answered = authenticate_call_port_request(port, m);
        EXPECT_EQ(answered, r.status_line != nullptr);
        if (r.status_line) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(first_line(sent[0]), r.status_line);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    settings_store_value(setting_allow_empty_passwords, str("false"));
}

std::string param_of(const std::string& value, const std::string& name) {
    std::vector<std::string> m;
    if (!text_search(value, "(^|[ ,])" + name + "=\"?([^\",]*)\"?", &m)) return "";
    return m[2];
}

// The client side: "auth" is taken wherever it stands in the qop list, a list
// without it is answered without qop, an empty realm is the From host; the
// kept challenge then counts on with a fresh client nonce.
TEST_F(request_routing_test, answers_to_challenges) {
    struct {
        const char* challenge;
        const char* qop;
        const char* realm;
    } rows[] = {
        {"Digest realm=\"peer.test\",nonce=\"n1\",qop=\"auth-int,auth\"", "auth", "peer.test"},
        {"Digest realm=\"peer.test\",nonce=\"n1\",qop=\"auth-int\"", "", "peer.test"},
        {"Digest realm=\"\",nonce=\"n1\"", "", "from.test"},
        {"Basic realm=\"x\", Digest realm=\"peer.test\",nonce=\"n1\"", "", "peer.test"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.challenge);
        std::vector<str> challenges;
        std::string text = r.challenge;
        if (text.rfind("Basic", 0) == 0) {
            challenges.push_back(str("Basic realm=\"x\""));
            text = text.substr(text.find("Digest"));
        }
        challenges.push_back(str(text.c_str()));
        std::string value = s(build_digest_authorization(str("Authorization"), str("cid"), challenges,
                                                         str("from.test"), str("INVITE"), str("sip:b@peer.test"),
                                                         str("alice"), str("pw"), -1));
        EXPECT_EQ(param_of(value, "qop"), r.qop) << value;
        EXPECT_EQ(param_of(value, "realm"), r.realm) << value;
        std::string nc = param_of(value, "nc");
        std::string cnonce = param_of(value, "cnonce");
        std::string expected =
            s(digest_response(str("n1"), str("alice"), str(r.realm), str("pw"), str("INVITE"), str("sip:b@peer.test"),
                              str(r.qop), str(nc.c_str()), str(cnonce.c_str())));
        EXPECT_EQ(param_of(value, "response"), expected);
        EXPECT_EQ(r.qop[0] != 0, !cnonce.empty());
    }
    EXPECT_TRUE(build_digest_authorization(str("Authorization"), str("cid"), {str("Basic realm=\"x\"")},
                                           str("from.test"), str("INVITE"), str("sip:b@peer.test"), str("alice"),
                                           str("pw"), -1)
                    .empty());

    call_port port(1);
    port.own_auth.edit().challenge.qop = str("auth");
    port.own_auth.edit().challenge.nonce_count = 1;
    port.own_auth.edit().challenge.realm = str("peer.test");
    port.own_auth.edit().challenge.nonce = str("n1");
    port.own_auth.edit().challenge.user = str("alice");
    port.own_auth.edit().challenge.password = str("pw");
    port.own_auth.edit().challenge.header_name = str("Authorization");
    std::string second = s(call_port_authorization(port, str("INFO"), str("sip:b@peer.test")));
    std::string third = s(call_port_authorization(port, str("INFO"), str("sip:b@peer.test")));
    EXPECT_EQ(param_of(second, "nc"), "00000002");
    EXPECT_EQ(param_of(third, "nc"), "00000003");
    EXPECT_EQ(param_of(second, "cnonce").size(), 8u);
    EXPECT_NE(param_of(second, "cnonce"), param_of(third, "cnonce"));
    EXPECT_EQ(param_of(second, "response"),
              s(digest_response(str("n1"), str("alice"), str("peer.test"), str("pw"), str("INFO"),
                                str("sip:b@peer.test"), str("auth"), str("00000002"),
                                str(param_of(second, "cnonce").c_str()))));
    port.own_auth.edit().challenge.qop = str();
    EXPECT_TRUE(call_port_authorization(port, str("INFO"), str("sip:b@peer.test")).empty());
}

}  // namespace

}  // namespace request_routing_test
