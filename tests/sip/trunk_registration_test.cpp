// The registrar's final answers to a trunk binding's REGISTER: the refresh
// interval taken from one Contact, from the Contact of our line or, when the
// registrar dropped the line, from the smallest, the retries after failures
// and missing intervals, and answers to an older request, which change nothing.
#include "../config/account_fixture.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/timer.h"
#include "storage/table.h"
#include "config/columns/trunks.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/trunks.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace trunk_registration_test {

namespace {

using sip_test::s;

// The trunk row has the key 7 and the domain 1 that fresh() loads, so trunks::rows has a row 7 to
// hold the minor and status texts that the test resets and reads.
const account_test::row_file tenant_rows[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"trunks/7.xml", "<domain>1</domain><name>Carrier</name><type>register</type>"},
};

class trunk_registration_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(tenant_rows);
        // The tests compare log lines, so every category is set to level 9; at a quieter level an
        // expected line might not be written.
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
        trunks_clear();
        pending_packets.clear();
    }
    // The two lookups are emptied along with the trunks, because init_registration enters the
    // binding's line and Call-ID in them and an entry left behind would outlive its trunk. The
    // base class goes last, in reverse of SetUp.
    void TearDown() override {
        trunks_clear();
        pending_packets.clear();
        line_lookup.clear();
        call_id_lookup.clear();
        account_test::account_dir_test::TearDown();
    }
    // Returns the loaded trunk by reference, so a test changes the same record that trunk::find
    // gives for key 7.
    static trunk& fresh() {
        trunk& t = trunk_load_row(str("7"), {{str("name"), str("Carrier")}, {str("type"), str("register")},
                                             {str("reg_account"), str("acc")},
                                             {str("reg_registrar"), str("127.0.0.2:5070")},
                                             {str("reg_pass"), str("pw")}, {str("domain"), str("1")}});
        // The binding must exist before init_registration is called for index 0, which fills its
        // tag, Call-ID, line and CSeq.
        t.bindings.resize(1);
        trunk::init_registration(t, 0);
        return t;
    }
    // The answer to the binding's last request (or to the one before it).
    static sip_message answer(const trunk& t, const std::string& status_line, const std::string& headers,
                              int cseq_back = 1) {
        const trunk_registration& b = t.bindings[0];
        // The binding's cseq is the number for the next request, so the last one sent had cseq -
        // 1. With cseq at 2000, a cseq_back of 1 answers request 1999 and 2 answers the older
        // 1998. The headers argument must end with a newline or be empty, since Content-Length
        // follows it directly.
        std::string text = "SIP/2.0 " + status_line + "\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-reg\n"
                           "From: <sip:acc@127.0.0.2>;tag=" + s(b.from_tag) + "\n"
                           "To: <sip:acc@127.0.0.2>;tag=reg1\n"
                           "Call-ID: " + s(b.call_id) + "\n"
                           "CSeq: " + std::to_string(b.cseq - uint32_t(cseq_back)) + " REGISTER\n" + headers +
                           "Content-Length: 0\n\n";
        sip_message m = sip_message::from_text(sip_test::crlf(text), sip_transport_udp);
        // No socket delivers this message, so its transport and source are set by hand; the source
        // is the registrar address fresh() configures, and the transport is what the binding
        // learns as its flow.
        m.transport = sip_transport_udp;
        m.remote_address = ip_port(ip_adr_from_text(str("127.0.0.2")), 5070);
        return m;
    }
};

// A granted interval is halved for the refresh: 3600 gives 1800 seconds. With three contacts, the
// one with our line gives 300 and so 150, although 30 and 60 are smaller. With the line gone, the
// smallest of 600, 0 and 300 is 300, as the zero does not count.
TEST_F(trunk_registration_test, final_answers) {
    struct answer_case {
        const char* what;
        const char* status_line;
        std::string headers;   // "LINE" stands for the binding's line
        int cseq_back;
        bool registered;
        const char* logged;     // a line the answer logs; empty for none
        const char* row_minor;  // the trunk row's minor after it
    } cases[] = {
        {"one contact, Expires header", "200 OK", "Contact: <sip:acc@127.0.0.1:5060>\nExpires: 3600\n", 1, true,
         "Trunk 7: Setup callback to send re-registration after 1800 seconds", "1800 s"},
        {"our line among three", "200 OK",
         "Contact: <sip:a@192.0.2.1>;expires=60\nContact: <sip:acc@127.0.0.1:5060;line=LINE>;expires=300\n"
         "Contact: <sip:b@192.0.2.2>;expires=30\n",
         1, true, "Trunk 7: Setup callback to send re-registration after 150 seconds", "150 s"},
        {"line erased: 600, 0, 300", "200 OK",
         "Contact: <sip:a@192.0.2.1>;expires=600\nContact: <sip:b@192.0.2.2>;expires=0\n"
         "Contact: <sip:c@192.0.2.3>;expires=300\n",
         1, true, "Registrar returned 3 bindings, but line parameter has been erased", "150 s"},
        {"no contact", "200 OK", "", 1, false, "Trunk 7: No refresh interval, try again after 60 seconds",
         "No refresh interval"},
        {"second challenge", "401 Unauthorized", "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\"\n", 1, false,
         "Registration on trunk 7 (Carrier) failed with code 401. Try again in 60 seconds",
         "Registration failed, try again in 60 seconds"},
        {"answer to an older request", "200 OK", "Contact: <sip:acc@127.0.0.1:5060>\nExpires: 3600\n", 2, false,
         "Received out of sequence response on trunk 7 (Carrier)", ""},
    };
    for (const answer_case& c : cases) {
        trunks_clear();
        // The row's texts outlive trunks_clear(). Without this reset, the last case, which expects
        // an empty minor, would still read the failure text of the case before it.
        trunks::rows.set(7, trunks::minor, str(), false, false);
        trunks::rows.set(7, trunks::status, str(), false, false);
        log_clear();
        trunk& t = fresh();
        std::string headers = c.headers;
        // The placeholder can be filled in only after fresh(), because each new binding gets its
        // own line.
        for (size_t at = headers.find("LINE"); at != std::string::npos; at = headers.find("LINE"))
            headers.replace(at, 4, s(t.bindings[0].line));
        trunk::registration_response(t, answer(t, c.status_line, headers, c.cseq_back), 0);
        trunk& after = *trunk::find(str("7"));
        EXPECT_EQ(after.bindings[0].registered, c.registered) << c.what;
        EXPECT_TRUE(test_log::logged(c.logged)) << c.what;
        // The timer check that follows also shows that fresh() arms nothing: after the answer to
        // the older request the timer is still unarmed.
        EXPECT_EQ(s(trunks::rows.get(7, trunks::minor)), c.row_minor) << c.what;
        // Every answer that counted leaves a refresh or a retry armed.
        EXPECT_EQ(after.bindings[0].refresh_timer.is_armed(), c.cseq_back == 1) << c.what;
    }
}

// A local timeout of a binding that learned its flow forgets the flow; one
// without a learned flow only schedules the retry.
TEST_F(trunk_registration_test, local_timeout_clears_the_learned_flow) {
    trunk& t = fresh();
    trunk::registration_response(t, answer(t, "200 OK", "Contact: <sip:acc@127.0.0.1:5060>\nExpires: 600\n"), 0);
    // The rest of the test needs a learned flow to forget, so it stops here if the 200 taught
    // none.
    ASSERT_EQ(t.bindings[0].flow_transport, sip_transport_udp);
    log_clear();
    // Without this step answer() would give the timeout the same CSeq as the 200 already handled.
    // With cseq going from 2000 to 2001, the 200 had 1999 and the timeout has 2000.
    t.bindings[0].cseq++;   // the refresh went out
    sip_message timeout = answer(t, "408 Request Timeout", "");
    // Parsed text looks like an answer from the network; this flag is what marks the 408 as a
    // local timeout.
    timeout.local_origin = true;
    trunk::registration_response(t, timeout, 0);
    EXPECT_EQ(t.bindings[0].flow_transport, sip_transport_none);
    EXPECT_TRUE(test_log::logged("Clearing outbound proxy for trunk 7 (Carrier)"));
    // The line from the first timeout must go, or the check that the second one does not log it
    // would fail.
    log_clear();
    t.bindings[0].cseq++;
    sip_message again = answer(t, "408 Request Timeout", "");
    again.local_origin = true;
    trunk::registration_response(t, again, 0);
    EXPECT_FALSE(test_log::logged("Clearing outbound proxy for trunk 7 (Carrier)"));
    EXPECT_TRUE(t.bindings[0].refresh_timer.is_armed());
}

}  // namespace

}  // namespace trunk_registration_test
