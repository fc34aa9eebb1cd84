// The routing of new incoming calls from the call port's hand-over to the
// answer on the port or the new call object: a table of INVITEs against one
// installation of row files, with a recording stand-in for the port's answers
// and the call object's hang-up. Also: no refusal ever applies to an
// emergency number, the cobusy answer, and the call attributes.
#include "../config/account_fixture.h"
#include "calls/call_admission.h"
#include "calls/call_prompts.h"
#include "calls/extension_calls.h"
#include "calls/incoming_call_screening.h"
#include "calls/call_objects.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/colines.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include "calls/call_records.h"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace route_incoming_call_test {

namespace {

// Copies by length instead of stopping at a terminator, so control bytes inside a str still take
// part in the comparisons.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Tenant 1 alpha.net (emergency number 911): extensions 100, 101 (hotel
// room), 102 (hot-desk phone), 103 (no lines), 104 (mailbox only); trunk 5
// from 127.0.0.3 mapping numbers by the default rule, trunk 6 with one CO
// line, trunk 7 whose default destination is 100.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><e911>911</e911><room2trunk>false</room2trunk>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/10.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"extensions/1.xml", "<password>pw</password>"},
    {"users/11.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"extensions/2.xml", "<password>pw</password><euse>hotel</euse>"},
    {"users/12.xml", "<alias>3</alias><domain>1</domain><id>3</id><type>extensions</type>"},
    {"extensions/3.xml", "<password>pw</password><euse>hotdesk</euse>"},
    {"users/13.xml", "<alias>4</alias><domain>1</domain><id>4</id><type>extensions</type>"},
    {"extensions/4.xml", "<password>pw</password><lines>0</lines>"},
    {"users/14.xml", "<alias>5</alias><domain>1</domain><id>5</id><type>extensions</type>"},
    {"extensions/5.xml", "<password>pw</password><euse>mailbox</euse>"},
    {"user_alias/1.xml", "<domain>1</domain><name>100</name><user>10</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>101</name><user>11</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>102</name><user>12</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>103</name><user>13</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>104</name><user>14</user>"},
    {"trunks/5.xml", "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr>"},
    {"trunks/6.xml", "<domain>1</domain><name>Lines</name><aadr>127.0.0.4</aadr><dial_extension>100</dial_extension>"
                     "<cobusy>486 All lines busy</cobusy>"},
    {"colines/1.xml", "<trunk>6</trunk><type>b</type><leg>99</leg>"},
};

// Holds the reason as a std::string copy, so a comparison with a row's const char* compares the
// text and not the pointers.
struct answer {
    int code = 0;
    std::string reason;
};

// The recorders are plain functions without access to the fixture, so they share their findings
// with the tests through this static list. It outlives a single test, which is why SetUp empties
// it.
std::vector<answer>& answers() {
    static std::vector<answer> v;
    return v;
}
// What became of a new call object: its hang-up ("CALL CODE REASON") or its
// hand-over to the extension call handling ("CALL to extension ACCOUNT").
std::vector<std::string>& hangups() {
    // Hang-ups and hand-overs go into the same list, so a size of one shows that exactly one of
    // the two happened, once.
    static std::vector<std::string> v;
    return v;
}

// Stands in for the port's answer. Nothing is sent, and the final code and reason are kept for the
// test to compare.
void record_answer(const call_port_answer& a) { answers().push_back({a.code, s(a.reason)}); }
// Call 3 refused with 404 is recorded as "3 404 Not Found". The last parameter is not recorded.
void record_hangup(int call, int code, const str& reason, bool) {
    hangups().push_back(std::to_string(call) + " " + std::to_string(code) + " " + s(reason));
}
// The extension is the account's row id, not its number: a call to 101 is recorded as "to
// extension 11", because alias 101 points at users/11.xml.
void record_extension_call(int call, int extension, bool, int) {
    hangups().push_back(std::to_string(call) + " to extension " + std::to_string(extension));
}

// Puts recorders in place of the three exits a routed call can take, so a test hands in an INVITE
// and reads the outcome from answers(), hangups(), the call tables and the log. Tests with several
// rows call TearDown and SetUp themselves to get a fresh installation for the next row.
class route_test : public account_test::account_dir_test {
protected:
    // The base class goes first, and the row files are installed before any test changes a column.
    // The call and leg tables and the recorded lists are global, so they are emptied here; several
    // tests expect exactly one call object afterwards.
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        // Many checks search the log for a message, so the level is raised in all categories; a
        // message held back by its level would look like a routing error.
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
        cobjs.clear();
        legs.clear();
        answers().clear();
        hangups().clear();
        // The recorders must be in place before the first INVITE, because the outcome is read
        // directly after incoming_call_from_port returns.
        call_port_respond.provide(record_answer);
        cobj_hangup.provide(record_hangup);
        call_handler_call_extension.provide(record_extension_call);
    }
    void TearDown() override {
        // Removes the recorders before the base class takes its part down, so later tests in the
        // same program do not write into these lists.
        call_port_respond.provide(nullptr);
        cobj_hangup.provide(nullptr);
        call_handler_call_extension.provide(nullptr);
        cobjs.clear();
        legs.clear();
        account_test::account_dir_test::TearDown();
    }
    // Changes a column of tenant row 1 in the running installation. The column is looked up by its
    // name, so the name must be spelled as in the row files.
    static void tenant_set(const char* column, const char* value) { domains::rows.set(1, column_named(domains::rows, str(column)), str(value), false, false); }
    // An extension's INVITE (trunk empty) or a trunk's (trunk id) to the number.
    static incoming_call invite(const char* trunk, const char* caller, const char* called) {
        // The trunk must not be null, since its first character decides the kind of call: an empty
        // text gives an extension's INVITE from alpha.net, and "5" gives one from carrier.example
        // with trunk 5 entered.
        incoming_call c;
        // This is the 7 in the expected "Port 7:" log lines. No port is allocated for it; tests
        // that need a real one replace the id with the index they were given.
        c.call_id = str("7");
        c.sip_id = str("abc@127.0.0.2");
        c.trunk = str(trunk);
        std::string host = *trunk ? "carrier.example" : "alpha.net";
        c.from = name_addr::from_text(str(("<sip:" + std::string(caller) + "@" + host + ">").c_str()));
        c.to = name_addr::from_text(str(("<sip:" + std::string(called) + "@alpha.net>").c_str()));
        c.uri = sip_uri::from_text(str(("sip:" + std::string(called) + "@alpha.net").c_str()));
        c.transport = str("udp:127.0.0.2:5060");
        c.codec = str("-1");
        // Set for trunk calls only. It is not among the attributes to_json writes, so it is lost
        // when a call is rebuilt from its text.
        c.trunk_by_address = *trunk != 0;
        return c;
    }
    // Looks for the part within single log entries, so a text spread over two entries is not
    // found. An empty part would match any entry, and entries from earlier in the test count too
    // unless log_clear was called.
    static bool logged_containing(const std::string& part) {
        for (const std::string& t : log_texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // A call object of the tenant that already exists (a call on hold).
    static void existing_call() {
        // Only the tenant is filled in, which is enough for the call to count against the tenant's
        // max_calls: with a limit of 1, this one row makes the next call fail.
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, 1);
    }
};

// A row describes one of two outcomes. With a code other than 0, the port's answer is checked and
// hangup is ignored. With code 0, a non-empty hangup is compared with the single recorded entry,
// and an empty one leaves only the log line to check.
struct route_case {
    const char* name;
    std::function<void()> setup;
    const char* trunk;
    const char* caller;
    const char* called;
    int code;                 // the port's final answer; 0: none (a call object)
    const char* reason;
    const char* log_line;     // a part of one line of the system log
    const char* hangup;       // what became of the new call object (hangups()); "" none
};

// Sends one INVITE per row and compares where it ended. The refusals come as a port answer without
// a call object, while a dialled number without an account, such as 333, is admitted first and
// then hung up with 404. The last row shows a trunk's cobusy text "486 All lines busy" split into
// code 486 and its reason.
TEST_F(route_test, invite_table) {
    const route_case cases[] = {
        {"unknown caller", [] {}, "", "999", "100", 404, "Not Found",
         "Port 7: Received incoming call without trunk information and user has not been found", ""},
        {"mailbox extension", [] {}, "", "104", "100", 403, "Forbidden",
         "User 104 is not allowed to place an outbound call", ""},
        {"trunk to unmapped number", [] {}, "5", "+4930555", "555", 404, "Not Found",
         "Port 7: No destination found for the call", ""},
        {"extension to extension", [] {}, "", "100", "101", 0, "", "New call created with Call-ID abc@127.0.0.2",
         "to extension 11"},
        {"extension to no account", [] {}, "", "100", "333", 0, "", "New call created with Call-ID abc@127.0.0.2",
         "404 Not Found"},
        {"tenant max_calls", [] { tenant_set("max_calls", "1"); existing_call(); }, "", "100", "101", 503,
         "Service Unavailable", "Port 7: Reject call because of too many calls in domain", ""},
        {"system max_calls", [] { settings_store_value(setting_max_calls, str("0")); }, "", "100", "101", 503,
         "Service Unavailable", "System has already 0 calls, rejecting additional 1 calls because of maximum 0", ""},
        {"no lines left", [] {}, "", "103", "101", 503, "Service Unavailable",
         "Port 7: Reject call because of too many calls for extension 103", ""},
        {"hot-desk phone without code", [] {}, "", "102", "101", 503, "Service Unavailable",
         "Port 7: Reject call for hotdesk account 102 because there is no hot desking star code available", ""},
        {"hot-desk phone redirected", [] { tenant_set("code_cfr", "*77"); }, "", "102", "101", 0, "",
         "Port 7: Redirect call to *77 because hotdesk account 102 is not allowed to make call to 101",
         ""},   // the code is dialled: the star-code processor takes it
        {"hotel room dialling outside", [] {}, "", "101", "0049301234567", 503, "Service Unavailable", "", ""},
        {"every CO line busy", [] {}, "6", "+4930555", "100", 486, "All lines busy", "", ""},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes down what the framework or the previous row set up, then builds it again, so a
        // limit set by one row does not refuse the next. The last SetUp is matched by the
        // framework's own TearDown.
        TearDown();
        SetUp();
        // Must follow SetUp, which installs the rows and would undo the change.
        c.setup();
        // Counted after the row's setup, because that may already have created a call: the tenant
        // max_calls row starts at 1, not 0.
        size_t calls_before = size_t(cobjs.size());
        incoming_call_from_port(invite(c.trunk, c.caller, c.called));
        // A refusal gives exactly one answer and leaves the number of call objects unchanged. The
        // size is asserted first because the next lines read element 0.
        if (c.code) {
            ASSERT_EQ(answers().size(), 1u);
            EXPECT_EQ(answers()[0].code, c.code);
            EXPECT_EQ(answers()[0].reason, c.reason);
            EXPECT_EQ(size_t(cobjs.size()), calls_before);
        } else if (*c.hangup) {
            ASSERT_EQ(size_t(cobjs.size()), calls_before + 1);
            // Ids are compared in order and the highest is taken as the new call, so a call that
            // was there before does not get mistaken for it.
            ASSERT_EQ(hangups().size(), 1u);
            // The call object's id, then the code and reason.
            EXPECT_EQ(hangups()[0], std::to_string(*cobjs.all_ids().to_ordered_set().rbegin()) + " " + c.hangup);
        }
        // Rows without a log line are skipped, since an empty part would be found in any entry and
        // prove nothing.
        if (*c.log_line) { EXPECT_TRUE(logged_containing(c.log_line)) << c.log_line; }
    }
}

// Three calls under a trunk limit of 0: the first meets the busy CO line, the second the limit
// itself, and the third is an extension's call that the limit lets in but whose outbound leg it
// stops.
TEST_F(route_test, trunk_legs_limit_refuses_trunk_calls_only) {
    // Zero is a real limit here and does not mean unlimited: the expected message refuses with 0
    // calls present and a maximum of 0.
    tenant_set("max_trunk_calls", "0");
    incoming_call_from_port(invite("6", "+4930555", "100"));
    ASSERT_EQ(answers().size(), 1u);
    // The CO line of trunk 6 is busy anyway: make it free to reach the limit.
    answers().clear();
    // Row 1 is the only CO line of trunk 6. Its leg cell held 99, and an empty cell marks the line
    // as free.
    colines::rows.set(1, colines::leg, str(), false, false);
    incoming_call_from_port(invite("6", "+4930555", "100"));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].code, 503);
    EXPECT_TRUE(logged_containing("Domain alpha.net has already 0 trunk calls, rejecting additional call because of maximum 0"));
    // The refused trunk call must not count as the answer to the next one.
    answers().clear();
    incoming_call_from_port(invite("", "100", "333"));
    // The extension's call is admitted; only its outbound trunk leg meets the
    // limit, and the caller hears the placement's refusal.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].code, 403);
    EXPECT_EQ(answers()[0].reason, "Forbidden");
    // Exactly one call object in total: the extension's call has one, and the two refused trunk
    // calls left none behind.
    EXPECT_EQ(cobjs.size(), 1);
}

// A trunk call whose caller is the cell phone of 100 while 101 is logged in at
// 100's hot desk: the trunk sends calls to the caller's number, so the
// destination follows the hot desk, not the number the screening saw.
TEST_F(route_test, trunk_destination_follows_the_hot_desk_caller) {
    // The compiler turns the doubled backslash into one, so the replacement is the first group,
    // which matched the whole number. The called 555 therefore plays no part in the destination.
    trunks::rows.set(5, trunks::dial_extension, str("!(.*)!\\1!f!"), false, false);
    tenant_set("trust_callerid", "true");
    // Ties the cell number to account 10, which is extension 100, so a trunk call from +4930777 is
    // recognised as coming from that user.
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+4930777"), false, false);
    cells::rows.set(cell, cells::user, str("10"), false, false);
    // Row 2 is extension 101. With 100 entered here the caller counts as hot desking, and the
    // number the trunk routes to changes from 100 to 101.
    extensions::rows.set(2, extensions::cfr, str("100"), false, false);
    // No account has the number 555, so the call can only find a destination through its caller.
    incoming_call_from_port(invite("5", "+4930777", "555"));
    EXPECT_TRUE(logged_containing("Port 7: Calling from Hot Desking extension 100"));
    EXPECT_TRUE(logged_containing("Port 7: Trunk destinations is 101"));
    EXPECT_TRUE(answers().empty());

    // Without the hot desk the caller's number is no account: refused.
    answers().clear();
    // Only the hot desk is removed; the cell phone entry, the trunk rule and the called number
    // stay, so the 404 can be put down to that one change.
    extensions::rows.set(2, extensions::cfr, str(), false, false);
    incoming_call_from_port(invite("5", "+4930777", "555"));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].code, 404);
}

// Follows one admitted call from the INVITE's fields into the cells of its call object and first
// leg.
TEST_F(route_test, admitted_call_object_cells) {
    incoming_call call = invite("", "100", "101");
    // The helper leaves these two fields empty, so they are filled in here to show that they reach
    // the leg.
    call.user_agent = str("Phone/1.0");
    call.p_asserted_identity = str("<sip:100@alpha.net>");
    incoming_call_from_port(call);
    ASSERT_EQ(cobjs.size(), 1);
    int c = *cobjs.all_ids().begin();
    EXPECT_EQ(s(cobjs.get(c, cobj_col::call_id)), "abc@127.0.0.2");
    // The tenant is stored as a number, as existing_call does it, so it is read through text() for
    // the comparison.
    EXPECT_EQ(s(cobjs.text(c, cobj_col::domain)), "1");
    EXPECT_EQ(s(cobjs.get(c, cobj_col::spam_score)), "0");
    EXPECT_EQ(s(cobjs.get(c, cobj_col::anonymous)), "false");
    // Nothing replaced the caller on the way, so the shown caller and the one kept as original are
    // equal.
    EXPECT_EQ(cobjs.get(c, cobj_col::from), cobjs.get(c, cobj_col::original_from));
    EXPECT_NE(s(cobjs.get(c, cobj_col::from)).find("sip:100@alpha.net"), std::string::npos);
    EXPECT_NE(s(cobjs.get(c, cobj_col::to)).find("sip:101@alpha.net"), std::string::npos);
    // The call object refers to its leg by row id. The existence check comes first, as the cells
    // below would mean nothing without that row.
    int leg = cobjs.get(c, cobj_col::primary_leg);
    ASSERT_TRUE(legs.exists(leg));
    EXPECT_EQ(s(legs.get(leg, leg_col::port_key)), "7");
    EXPECT_EQ(s(legs.get(leg, leg_col::sip_call_id)), "abc@127.0.0.2");
    EXPECT_EQ(s(legs.get(leg, leg_col::inbound)), "true");
    // Both cells name the account by its row id: 10 is the user behind extension 100.
    EXPECT_EQ(s(legs.text(leg, leg_col::account)), "10");
    EXPECT_EQ(s(legs.text(leg, leg_col::charged_account)), "10");
    EXPECT_EQ(s(legs.get(leg, leg_col::user_agent)), "Phone/1.0");
    EXPECT_EQ(s(legs.get(leg, leg_col::asserted_identity)), "<sip:100@alpha.net>");
    EXPECT_EQ(s(legs.get(leg, leg_col::remote_address)), "udp:127.0.0.2:5060");
    EXPECT_EQ(s(legs.get(leg, leg_col::state)), "idle");
    // The INVITE carried no history, so this entry for the called address was added during the
    // routing.
    EXPECT_NE(s(legs.get(leg, leg_col::history_info)).find("sip:101@alpha.net"), std::string::npos);
    EXPECT_TRUE(logged_containing("Call " + std::to_string(c) + ": New call created with Call-ID abc@127.0.0.2"));
    EXPECT_TRUE(logged_containing("Port 7: Incoming call in domain alpha.net on port 7 extension 100"));
}

// The caller and callee a leg shows carry the address book's names as the
// calling extension sees them; a trunk's from_user, which names the account
// the call is placed for, does not change what the trunk's caller shows.
TEST_F(route_test, a_leg_shows_the_numbers_as_the_calling_extension_sees_them) {
    // Entries of 100's and of 101's own books.
    auto book = [](const char* owner, const char* number, const char* name) {
        // The owner is an account row id, so "10" is the book of extension 100. All entries belong
        // to tenant 1.
        int b = adrbook::rows.new_row(false);
        adrbook::rows.set(b, adrbook::domain, str("1"), false, false);
        adrbook::rows.set(b, adrbook::user, str(owner), false, false);
        adrbook::rows.set(b, adrbook::number, str(number), false, false);
        adrbook::rows.set(b, adrbook::name, str(name), false, false);
    };
    book("10", "101", "Reception");
    // This entry is the trap: it is in the book of 101 and names the trunk's caller. It must not
    // show in any row, not even in the last one, where from_user makes 101 the account the call is
    // placed for.
    book("11", "+4930999", "Private Caller");
    struct row {
        const char* trunk;
        const char* caller;
        const char* called;
        const char* from_user;
        const char* from_part;   // in the leg's "from"
        const char* to_part;     // in the leg's "to"
    } rows[] = {
        {"", "100", "101", "", "sip:100@alpha.net", "\"Reception\" <sip:101@alpha.net>"},
        {"5", "+4930999", "100", "", "<sip:+4930999@alpha.net>", "sip:100@alpha.net"},
        {"5", "+4930999", "100", "101", "<sip:+4930999@alpha.net>", "sip:100@alpha.net"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.trunk) + " " + r.caller + " " + r.from_user);
        // Written for each row, the empty value included, because the installation is not rebuilt
        // in this loop and the previous row's value would stay.
        trunks::rows.set(5, trunks::from_user, str(r.from_user), false, false);
        // Only the calls and legs are emptied between rows; the address books must remain. The
        // size check and begin() below depend on it.
        cobjs.clear();
        legs.clear();
        incoming_call_from_port(invite(r.trunk, r.caller, r.called));
        ASSERT_EQ(cobjs.size(), 1);
        int c = *cobjs.all_ids().begin();
        int leg = cobjs.get(c, cobj_col::primary_leg);
        std::string from = s(legs.get(leg, leg_col::from)), to = s(legs.get(leg, leg_col::to));
        EXPECT_NE(from.find(r.from_part), std::string::npos) << from;
        EXPECT_NE(to.find(r.to_part), std::string::npos) << to;
        // Holds for all three rows: the name from the book of 101 never replaces the number in
        // what the leg shows as its caller.
        EXPECT_EQ(from.find("Private Caller"), std::string::npos) << from;
    }
}

// Every refusal of the admission is set up once more, and the same caller
// dials the emergency number instead: the call is never refused.
TEST_F(route_test, emergency_number_passes_every_refusal) {
    struct refusal {
        const char* name;
        std::function<void()> setup;
        const char* caller;
        const char* called;
    };
    const refusal refusals[] = {
        {"tenant max_calls", [] { tenant_set("max_calls", "1"); existing_call(); }, "100", "101"},
        {"system max_calls", [] { settings_store_value(setting_max_calls, str("0")); }, "100", "101"},
        {"line limit", [] {}, "103", "101"},
        {"hot-desk phone without code", [] {}, "102", "101"},
        {"hot-desk phone with code", [] { tenant_set("code_cfr", "*77"); }, "102", "101"},
        {"hotel room to the outside", [] {}, "101", "0049301234567"},
        {"hotel room with an account list", [] { tenant_set("room2acc", "100"); }, "101", "0049301234567"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        r.setup();
        incoming_call_from_port(invite("", r.caller, r.called));
        // With a code available, the hot-desk phone is redirected to *77 and not refused, so there
        // is no 503 to expect. That row is covered by the last check of the loop instead.
        if (std::string(r.name) != "hot-desk phone with code") {
            ASSERT_EQ(answers().size(), 1u) << "the refusal itself";
            EXPECT_EQ(answers()[0].code, 503);
        }
        // Removes the traces of the first call. Without log_clear, its "Redirect call to *77" line
        // would fail the check on the emergency call.
        answers().clear();
        hangups().clear();
        log_clear();
        // Taken after the first call, since a redirected call may have left a call object that
        // must not be counted as the emergency call.
        int before = cobjs.size();
        incoming_call_from_port(invite("", r.caller, "911"));
        EXPECT_TRUE(answers().empty());
        ASSERT_EQ(cobjs.size(), before + 1);
        int c = *cobjs.all_ids().to_ordered_set().rbegin();
        // The dialled number reaches the call object unchanged; it is neither redirected nor
        // replaced by a star code.
        EXPECT_NE(s(cobjs.get(c, cobj_col::to)).find("sip:911@"), std::string::npos);
        EXPECT_FALSE(logged_containing("Redirect call to *77"));
    }
}

// Code and reason are judged separately: "700 Too far" loses its code to 500 but keeps its reason,
// while "200" has neither a usable code nor a reason. Control characters are dropped without a
// replacement, and a reason with nothing left, as in the 603 row, becomes the default text.
TEST(cobusy_answer, status_and_reason) {
    struct row {
        const char* cobusy;
        int code;
        const char* reason;
    };
    const row rows[] = {
        {"486 All lines busy", 486, "All lines busy"},
        {"200", 500, "Line Unavailable"},
        {"", 500, "Line Unavailable"},
        {"700 Too far", 500, "Too far"},
        {"486 Busy\r\nX-Injected: yes", 486, "BusyX-Injected: yes"},
        {"603 \x01\x7f", 603, "Line Unavailable"},
    };
    for (const row& r : rows) {
        // No row expects 0 or an empty reason, so a result that was never written shows as an
        // error.
        int code = 0;
        str reason;
        cobusy_answer(str(r.cobusy), code, reason);
        EXPECT_EQ(code, r.code) << r.cobusy;
        EXPECT_EQ(s(reason), r.reason) << r.cobusy;
    }
}

// The lookup script's answer: the call rebuilt from its attributes with what
// was found, routed with the score and melody, only while its port waits.
TEST_F(route_test, route_call_after_lookup_fields) {
    struct row {
        const char* name;
        const char* trunk;
        // Filled in by position: score, caller name, caller number, called name, called number,
        // melody. Thus {2, "Lookup Name", ...} is a score of 2 with a new name for the caller.
        caller_lookup_result found;
        const char* from;   // parts of the call object's from
        const char* to;     // parts of the called party its first leg shows
        const char* score;
    } rows[] = {
        {"nothing found", "", {}, "sip:100@alpha.net", "sip:101@alpha.net", "0"},
        {"score and melody", "", {7, {}, {}, {}, {}, str("ring2")}, "sip:100@alpha.net", "sip:101@alpha.net", "7"},
        // The number found is the destination now; the name found gives way
        // to the destination account's own presentation.
        {"called name and number", "", {0, {}, {}, str("Front Desk"), str("100"), {}}, "sip:100@alpha.net",
         "sip:100@alpha.net", "0"},
        {"caller name of a trunk call", "5", {2, str("Lookup Name"), {}, {}, {}, {}}, "\"Lookup Name\"", "", "2"},
        {"caller number of a trunk call", "5", {0, {}, str("+4930777"), {}, {}, {}}, "+4930777", "", "0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        // Rows with a trunk call from +4930555 to 100, the others from 100 to 101.
        incoming_call call = invite(r.trunk, *r.trunk ? "+4930555" : "100", *r.trunk ? "100" : "101");
        // The lookup's answer is accepted only if the port at this index still carries the same
        // dialog id, so a real port is allocated with the id of the call, and its index replaces
        // the 7.
        int index = allocate_call_port(call.sip_id);
        call.call_id = str(index);
        // The call goes in as text, the way it travels to the lookup and back, so this also
        // depends on from_json restoring what to_json wrote.
        route_call_after_lookup(call.to_json(), r.found);
        ASSERT_EQ(cobjs.size(), 1);
        int c = *cobjs.all_ids().begin();
        EXPECT_NE(s(cobjs.get(c, cobj_col::from)).find(r.from), std::string::npos) << s(cobjs.get(c, cobj_col::from));
        // The called party as the caller's leg shows it (the destination's
        // own presentation may replace it in the call object).
        str shown = legs.get(cobjs.get(c, cobj_col::primary_leg), leg_col::charged_local);
        // For the trunk rows the expected part is empty, which is always found, so only the
        // extension rows check the called party.
        EXPECT_NE(s(shown).find(r.to), std::string::npos) << s(shown);
        EXPECT_EQ(s(cobjs.get(c, cobj_col::spam_score)), r.score);
        EXPECT_EQ(s(cobjs.get(c, cobj_col::one_time_melody)), s(r.found.melody));
        // A second answer for the same call creates nothing more.
        route_call_after_lookup(call.to_json(), r.found);
        EXPECT_EQ(cobjs.size(), 1);
        // Releases this row's port before the next row allocates its own.
        call_ports_shutdown();
    }
}

// An answer after the caller hung up, was answered or whose port index now
// carries another call creates nothing.
TEST_F(route_test, late_lookup_answers_create_nothing) {
    struct row {
        const char* name;
        // Takes the call by reference because a row may change either side: the index or dialog id
        // the call claims, or the state of the port it points to. For "port gone" the index is set
        // 50 past the size of the port table.
        std::function<void(incoming_call&)> change;
    } rows[] = {
        {"port gone", [](incoming_call& c) { c.call_id = str(int(call_port_index_size() + 50)); }},
        {"index of another dialog", [](incoming_call& c) { c.sip_id = str("other@127.0.0.2"); }},
        {"answered", [](incoming_call& c) { call_port_find(c.call_id.to_int())->state_code = 200; }},
        {"hung up", [](incoming_call& c) { call_port_find(c.call_id.to_int())->hangup_pending = true; }},
        {"cancelled", [](incoming_call& c) { call_port_find(c.call_id.to_int())->state_code = 487; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        incoming_call call = invite("", "100", "101");
        call.call_id = str(allocate_call_port(call.sip_id));
        // Must come after the port exists and before to_json, so that the changed id is part of
        // the text handed over.
        r.change(call);
        route_call_after_lookup(call.to_json(), caller_lookup_result{5, {}, {}, {}, {}, {}});
        EXPECT_EQ(cobjs.size(), 0);
        EXPECT_EQ(legs.size(), 0);
        // The late answer is dropped without a reply on the port; the log entry, with the id as
        // the row left it, is the only trace.
        EXPECT_TRUE(answers().empty());
        EXPECT_TRUE(logged_containing("Call " + s(call.call_id) + " ended before the lookup answered"));
        call_ports_shutdown();
    }
}

// Takes the cobusy text all the way from the trunk's row to the port's answer. The CO line of
// trunk 6 is busy from the start, so the first call is refused; the line break vanishes without a
// space, which gives "All linesbusy".
TEST_F(route_test, cobusy_with_line_breaks_reaches_the_port_without_them) {
    trunks::rows.set(6, trunks::cobusy, str("486 All lines\r\nbusy"), false, false);
    incoming_call_from_port(invite("6", "+4930555", "100"));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].code, 486);
    EXPECT_EQ(answers()[0].reason, "All linesbusy");
}

TEST(incoming_call_json, call_attributes) {
    incoming_call c;
    EXPECT_EQ(s(c.to_json()),
              "{\"call_id\":\"\",\"sip_id\":\"\",\"uri\":\"\",\"from\":\"\",\"to\":\"\",\"contact\":\"\","
              "\"diversion\":\"\",\"trunk\":\"\",\"replaces\":\"\",\"codec\":\"\",\"p_preferred_identity\":\"\","
              "\"p_asserted_identity\":\"\",\"remote_party_id\":\"\",\"registration\":\"\",\"transport\":\"\","
              "\"packet\":\"\",\"source\":\"0.0.0.0:0\",\"privacy\":\"\",\"alert_info\":\"\",\"history_info\":[],"
              "\"socket\":\"\",\"lookup_cnam\":\"\",\"user_agent\":\"\"}");
    c.call_id = str("12");
    // The name holds quotes, which are escaped twice: once with a backslash inside the SIP name,
    // then again for JSON, where the backslash and the quote each get one of their own.
    c.from = name_addr::from_text(str("\"Bob \\\"B\\\"\" <sip:100@alpha.net>"));
    c.history_info = {str("<sip:a@x>;index=1"), str("<sip:b@x>;index=1.1")};
    c.source = ip_port(ip_adr_from_text(str("127.0.0.2")), 5062);
    std::string j = s(c.to_json());
    EXPECT_NE(j.find("\"call_id\":\"12\""), std::string::npos);
    EXPECT_NE(j.find("\"history_info\":[\"<sip:a@x>;index=1\",\"<sip:b@x>;index=1.1\"]"), std::string::npos);
    EXPECT_NE(j.find("\"source\":\"127.0.0.2:5062\""), std::string::npos);
    EXPECT_NE(j.find("\"from\":\"\\\"Bob \\\\\\\"B\\\\\\\"\\\" <sip:100@alpha.net>\""), std::string::npos) << j;
}

// The call back from its attributes: every one of the 23 members, an IPv6
// source, the history list; members of another type, unknown members, a
// missing list and an unset source.
TEST(incoming_call_json, from_json_against_to_json) {
    incoming_call c;
    c.call_id = str("12");
    c.sip_id = str("a84b4c76e66710@pc33.example");
    c.uri = sip_uri::from_text(str("sip:101@alpha.net;user=phone"));
    c.from = name_addr::from_text(str("\"Bob \\\"B\\\"\" <sip:100@alpha.net>;tag=1928301774"));
    c.to = name_addr::from_text(str("<sip:101@alpha.net>"));
    c.contact = name_addr::from_text(str("<sip:100@[::1]:5060;transport=udp>"));
    c.diversion = name_addr::from_text(str("<sip:200@alpha.net>;reason=unconditional"));
    c.trunk = str("5");
    c.replaces = str("abc;to-tag=1;from-tag=2");
    c.codec = str("-1");
    c.p_preferred_identity = str("<sip:+4930111@alpha.net>");
    c.p_asserted_identity = str("<sip:+4930222@alpha.net>");
    c.remote_party_id = str("<sip:+4930333@alpha.net>;party=calling");
    c.registration = str("reg-1");
    c.transport = str("udp:[::1]:5060");
    // The line breaks must be escaped in the JSON text and come back unchanged; the packet
    // comparison below checks that.
    c.packet = str("INVITE sip:101@alpha.net SIP/2.0\r\n\r\n");
    c.source = ip_port(ip_adr_from_text(str("::1")), 5060);
    c.privacy = str("id");
    c.alert_info = str("<http://x/ring.wav>");
    c.history_info = {str("<sip:a@x>;index=1"), str("<sip:b@x>;index=1.1")};
    c.socket = str("tcp:7");
    c.lookup_cnam = str("Looked Up");
    c.user_agent = str("Phone/1.0");
    str text = c.to_json();
    // The brackets separate the colons of an IPv6 address from the one before the port.
    EXPECT_NE(s(text).find("\"source\":\"[::1]:5060\""), std::string::npos) << s(text);
    incoming_call back = incoming_call::from_json(text);
    // Writing the rebuilt call again compares all members at once. A member that to_json left out
    // would be missing on both sides, so selected fields are also compared directly below.
    EXPECT_EQ(s(back.to_json()), s(text));
    EXPECT_EQ(back.source, c.source);
    // Sixteen bytes show that the address came back as IPv6 and not as a four-byte one.
    EXPECT_EQ(back.source.adr.length(), 16);
    EXPECT_EQ(back.history_info, c.history_info);
    EXPECT_EQ(s(back.from.display_name), s(c.from.display_name));
    EXPECT_EQ(s(back.from.uri.get_user()), "100");
    EXPECT_EQ(s(back.uri.get_host_lower()), "alpha.net");
    EXPECT_EQ(s(back.packet), s(c.packet));
    EXPECT_FALSE(back.trunk_by_address);   // not an attribute: a call read back is admitted already

    // Bad input gives default values and no failure. A member of the wrong type counts as absent,
    // so a call_id of 12 without quotes stays empty; of the history list with a text, a 7 and a
    // null, one entry remains; and text that is not JSON yields an empty call.
    struct row {
        const char* name;
        const char* json;
        const char* call_id;
        const char* source;   // ip_port::to_text of the result
        size_t history;
    } rows[] = {
        {"not strings", "{\"call_id\":12,\"from\":null,\"trunk\":true,\"source\":5,\"history_info\":\"x\"}", "",
         "0.0.0.0:0", 0},
        {"unknown members and no history", "{\"call_id\":\"3\",\"other\":\"y\",\"source\":\"10.0.0.1:5070\"}", "3",
         "10.0.0.1:5070", 0},
        {"unset source", "{\"source\":\"0.0.0.0:0\",\"history_info\":[]}", "", "0.0.0.0:0", 0},
        {"history entries that are not strings", "{\"history_info\":[\"<sip:a@x>\",7,null]}", "", "0.0.0.0:0", 1},
        {"not JSON", "<xml/>", "", "0.0.0.0:0", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        incoming_call d = incoming_call::from_json(str(r.json));
        EXPECT_EQ(s(d.call_id), r.call_id);
        EXPECT_EQ(s(d.source.to_text()), r.source);
        EXPECT_EQ(d.source.port == 0, std::string(r.source).ends_with(":0"));
        EXPECT_EQ(d.history_info.size(), r.history);
        // No row supplies a usable from or trunk, as the first row has null and true for them, so
        // both must be empty throughout.
        EXPECT_TRUE(d.from.uri.is_empty());
        EXPECT_TRUE(d.trunk.empty());
    }
    // Compares the address itself, where the table above looked only at its printed form.
    incoming_call unset = incoming_call::from_json(str("{\"source\":\"0.0.0.0:0\"}"));
    EXPECT_EQ(unset.source.adr, ip_adr_from_text(str("0.0.0.0")));
    EXPECT_EQ(unset.source.port, 0);
}

TEST(incoming_call_screening, anonymous_numbers) {
    // The counter is shared by all calls of anonymous_number, so it is set to a known value before
    // numbers are compared.
    anonymous_counter_reset(1);
    // The X places take the counter, filled up with zeros: 1 in two places gives 501. The counter
    // then moves on, so the same pattern gives 502 next.
    EXPECT_EQ(s(anonymous_number(str("5XX"))), "501");
    EXPECT_EQ(s(anonymous_number(str("5XX"))), "502");
    anonymous_counter_reset(42);
    // A small x is a place as well, so 42 fills both and gives 542.
    EXPECT_EQ(s(anonymous_number(str("5xX"))), "542");
    // The counter has more digits than the pattern has places; only the last ones are used, so 101
    // becomes "01".
    anonymous_counter_reset(101);
    EXPECT_EQ(s(anonymous_number(str("XX"))), "01");
}

// An empty rule matches a privacy of exactly "id", so "id;header" fails. A bracketed header name
// selects the field the following words are compared with: "[to] 999" looks at the called user and
// no longer at the privacy. Words before a bracket keep their own test, so the combined rule
// matches by privacy or by asserted identity. An unknown header matches nothing, even though the
// from user is 1.
TEST(incoming_call_screening, withheld_identity_rule) {
    struct row {
        const char* rule;
        const char* privacy;
        const char* from_user;
        const char* to_user;
        const char* pai;
        bool match;
    };
    const row rows[] = {
        {"", "id", "1", "2", "", true},
        {"", "id;header", "1", "2", "", false},
        {"Anonymous", "", "anonymous", "2", "", true},
        {"Anonymous", "", "Anonymous", "2", "", false},
        {"[to] 999", "", "1", "999", "", true},
        {"[to] 999", "id", "1", "2", "", false},
        {"anonymous [p-asserted-identity] restricted private", "", "1", "2", "<sip:private@x>", true},
        {"anonymous [p-asserted-identity] restricted private", "id", "1", "2", "", true},
        {"anonymous [p-asserted-identity] restricted private", "", "1", "2", "", false},
        {"[unknown] 1", "", "1", "2", "", false},
    };
    for (const row& r : rows) {
        // Built by hand with only the four fields the rows vary, since the rule is judged from the
        // call and its text alone and needs no installation.
        incoming_call c;
        c.privacy = str(r.privacy);
        c.from = name_addr::from_text(str((std::string("<sip:") + r.from_user + "@x>").c_str()));
        c.to = name_addr::from_text(str((std::string("<sip:") + r.to_user + "@x>").c_str()));
        c.p_asserted_identity = str(r.pai);
        EXPECT_EQ(trunk_anonymous_match(c, str(r.rule)), r.match) << r.rule << " / " << r.privacy;
    }
}

}  // namespace

}  // namespace route_incoming_call_test
