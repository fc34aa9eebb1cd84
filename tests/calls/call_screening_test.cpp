// Number rewriting, night mode, the SPAM decision with STIR/SHAKEN, and the
// room restrictions of hotel extensions.
#include "sip/trunk_numbers.h"
#include "provisioning/phone_numbers.h"
#include "calls/caller_screening.h"
#include "calls/night_mode.h"
#include "calls/number_rewriting.h"
#include "calls/room_restrictions.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/columns/adrbook.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace call_screening_test {

namespace {

// Service flag states by account id, filled by the tests and read by flag_state. It sits outside
// the fixture because the hook below takes a plain function, which has no fixture object to look
// in.
std::map<int, bool> flags_set;
// An id that was never set reads "false": operator[] adds the missing entry with that value.
str flag_state(int account) { return str(flags_set[account] ? "true" : "false"); }

// The tests share one pattern: set tenant, user, account or trunk values for a table row, call the
// function, then compare its result and the log lines it wrote. Settings written in one row are
// still there in the next, so each loop writes every value its rows vary. Service flags don't go
// through their real state here; night mode asks the hook, which answers from flags_set.
class call_screening_test : public calls_test {
protected:
    // The base fixture comes first, then the hook. The map outlives each fixture object, so
    // without the clear a flag switched on by one test would still be on in the next.
    void SetUp() override {
        calls_test::SetUp();
        flags_set.clear();
        service_flag_state_text.provide(flag_state);
    }
    // Undoes SetUp in reverse order, so the hook no longer points at flag_state when the base
    // fixture is taken down.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        calls_test::TearDown();
    }
    // Runs one address through the whole normalization and returns only the user part. Trunk 0
    // stands for a call that doesn't come from a trunk, the case in which the tenant's
    // outbound_chars rules apply.
    std::string user_of(int trunk, const char* address) {
        name_addr a = name_addr::from_text(str(address));
        name_addr r = normalize_call_address(tenant, trunk, a);
        return test_log::text(r.uri.get_user());
    }
};

// Covers both steps on a dialled user: dropping fill characters and applying the first rule that
// matches.
TEST_F(call_screening_test, numbers_are_cleaned_and_rewritten_by_the_rules) {
    // In "0*=+1*" the star holds the rest of the number: 055 gives 55, put behind +1 as +155. Each
    // x stands for one digit, so 9xx takes 912 but leaves 91 alone. The replacement 8x has fewer x
    // than its pattern 9xx and isn't used; 912 is only stripped to 12. Rules are separated by
    // blanks, and with "8* 9*" the second one is reached because the first doesn't match.
    struct row {
        const char* rules;
        const char* user;
        const char* result;
        const char* log;   // empty: no rule line
    } rows[] = {
        {"9*", "912", "12", "Stripping 9 from 912"},
        {"0*=+1*", "055", "+155", "Replacing 055 with +155"},
        {"9xx", "912", "12", "Stripping 9 from 912"},
        {"xx=+1xx", "23", "+123", "Replacing 23 with +123"},
        {"9xx", "91", "91", ""},
        {"9xx=8x", "912", "12", "Stripping 9 from 912"},
        {"*", "912", "912", ""},
        {"8* 9*", "912", "12", "Stripping 9 from 912"},
        {"9X*", "9x12", "12", "Stripping 9x from 9x12"},
        {"", "(030)12-34.5/6", "030123456", ""},
        {"", "+49-30-1234", "+49301234", ""},
        {"", "+49+30", "+49+30", ""},
        {"", "sales", "sales", ""},
        {"", "*72", "*72", ""},
        {"", "--..", "--..", ""},
        {"9*", "911", "911", "Not stripping 9* from emergency call number 911"},
    };
    // Needed by the last row: without 911 in this list the rule 9* would turn it into 11.
    tenant_set("e911", "911 112");
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.rules) + " " + r.user);
        // Several rows expect the same line, so the log is emptied for each; otherwise a line from
        // an earlier row would satisfy the check.
        log_clear();
        tenant_set("outbound_chars", r.rules);
        std::string address = std::string("<sip:") + r.user + "@1.2.3.4>";
        EXPECT_EQ(user_of(0, address.c_str()), r.result);
        if (*r.log) { EXPECT_TRUE(test_log::logged(r.log)); }
        else { EXPECT_FALSE(test_log::logged_prefix("Stripping") || test_log::logged_prefix("Replacing")); }
    }
}

// The fill characters are the setting's: only they are dropped, and only
// from a number that is digits (a leading plus) besides them.
TEST_F(call_screening_test, numbers_lose_the_fill_characters_of_the_setting) {
    // The leading plus is judged without the fill characters, so "-+49" becomes +49. A user made
    // only of fill characters, such as "xx" with x, stays as it is instead of becoming empty. A
    // digit can be a fill character too: with 9, 991 becomes 1.
    struct row {
        const char* fill;
        const char* user;
        const char* result;
    } rows[] = {
        {"", "030-12", "030-12"},
        {"", "03012", "03012"},
        {"*", "030*12*", "03012"},
        {"*", "030-12", "030-12"},
        {"-", "+49-30", "+4930"},
        {"-", "-+49", "+49"},
        {"x", "9x12", "912"},
        {"x", "xx", "xx"},
        {"9", "991", "1"},
        {". -()/", "(030)12.5", "030125"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fill) + " " + r.user);
        // This replaces the whole set of characters, so a dash survives in the rows whose setting
        // doesn't name it.
        settings_store_value(setting_fill_chars, str(r.fill));
        std::string address = std::string("<sip:") + r.user + "@1.2.3.4>";
        EXPECT_EQ(user_of(0, address.c_str()), r.result);
    }
}

TEST_F(call_screening_test, address_gets_tenant_host_and_display_name) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::country_code, str("49"), false, false);
    // The rule is set so that it could show: applied to the trunk's 9030123 it would leave 030123.
    tenant_set("outbound_chars", "9*");
    // From a trunk the rules never apply; the trunk's number plan does.
    EXPECT_EQ(user_of(trunk, "<sip:9030123@gw>"), "9030123");
    // With country code 49 the leading 0 gives way to +49, so 0301234 becomes +49301234. The
    // number above has no leading 0 and the one below already has its plus, so both stay.
    EXPECT_EQ(user_of(trunk, "<sip:0301234@gw>"), "+49301234");
    EXPECT_EQ(user_of(trunk, "<sip:+1555@gw>"), "+1555");
    EXPECT_TRUE(test_log::logged("Put number +1555 into trunk context"));

    int ext = add_extension({"100"});
    type_set(ext, "first_name", "Ann");
    // The number belongs to extension 100, so the name "x" sent with it is not kept. The host
    // becomes the tenant's, and the tag and the user=phone parameter are dropped.
    name_addr r = normalize_call_address(tenant, 0, name_addr::from_text(str("\"x\" <sip:100@other;user=phone>;tag=7")));
    EXPECT_EQ(test_log::text(r.uri.get_host_lower()), "example.com");
    EXPECT_TRUE(r.tag.empty());
    EXPECT_EQ(r.uri.parameter_count(), 0);
    EXPECT_FALSE(r.display_name == "x");
    // A digits-only display name of an unknown number takes the number's display form.
    name_addr d = normalize_call_address(tenant, 0, name_addr::from_text(str("\"5551234\" <sip:5551234@gw>")));
    EXPECT_EQ(test_log::text(d.display_name), test_log::text(domain_display_number(tenant, str("5551234"))));
    // Here the number is unknown and the name isn't just digits, so the name that came with the
    // call stays.
    name_addr named = normalize_call_address(tenant, 0, name_addr::from_text(str("\"Bob\" <sip:5551234@gw>")));
    EXPECT_EQ(named.display_name, "Bob");
    // With no user part there is no number to normalize, and the address keeps its tag, unlike the
    // one for extension 100 above.
    name_addr empty = name_addr::from_text(str("<sip:gw.example>;tag=9"));
    EXPECT_EQ(normalize_call_address(tenant, 0, empty).tag, "9");
}

// The addresses of one call normalized together come out as each alone does,
// whether they share a number or not; with the rewriting's lines wanted each
// address still writes its own.
TEST_F(call_screening_test, addresses_normalized_together_match_each_alone) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::country_code, str("49"), false, false);
    int ext = add_extension({"100"});
    type_set(ext, "first_name", "Ann");
    // The entry is stored in the +49 form. From the trunk 0301234 becomes +49301234 and can meet
    // it; with trunk 0 the country code isn't applied.
    int book = adrbook::rows.new_row(false);
    adrbook::rows.set(book, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(book, adrbook::number, str("+49301234"), false, false);
    adrbook::rows.set(book, adrbook::name, str("Office"), false, false);
    // Each list mixes addresses that share a number with others that don't, under differing
    // display names, hosts and parameters. An empty address and one without a user are included.
    // In the last list 0301234 and +49301234 are written differently but become the same number
    // from the trunk.
    const char* lists[][4] = {
        {"\"Bob\" <sip:100@gw>", "<sip:100@pbx>", "", "<sip:100@pbx;user=phone>"},
        {"<sip:0301234@gw>", "\"Reception\" <sip:0301234@pbx>", "<sip:0301234@x>", "\"555\" <sip:0301234@pbx>"},
        {"\"5551234\" <sip:5551234@gw>", "\"Bob\" <sip:5551234@pbx>", "<sip:gw.example>;tag=9", "<sip:5551234@pbx>"},
        {"<sip:9030123@gw>", "\"x\" <sip:0301234@pbx>", "<sip:+49301234@gw>", "\"\" <sip:0301234@pbx>"},
    };
    // Both log levels are run because the joint call has to match with the rewriting's lines
    // switched off as well as on.
    for (const char* levels : {"0", "9"}) {
        for (int c : {int(log_trunk), int(log_general)}) log_set_level(c, str(levels));
        for (int from : {0, trunk}) {
            for (auto& list : lists) {
                SCOPED_TRACE(std::string(levels) + " " + std::to_string(from) + " " + list[1]);
                name_addr in[4], alone[4], together[4];
                // A line of its own before each run: the log folds a line
                // repeating the one before it.
                auto fresh_log = [](const char* run) {
                    // The order matters: the marker becomes the line the log compares with next,
                    // and the clear then keeps it out of the collected texts. Without the marker,
                    // a first line equal to the last one of the previous run would be folded, and
                    // the two lists would differ.
                    log_message(log_app, 1, 0, str(run));
                    log_clear();
                };
                fresh_log("alone");
                for (int i = 0; i < 4; i++) {
                    in[i] = name_addr::from_text(str(list[i]));
                    alone[i] = normalize_call_address(tenant, from, in[i]);
                }
                // Taken before the second fresh_log, which empties the log.
                std::vector<std::string> lines_alone = test_log::texts();
                fresh_log("together");
                // Each item pairs an input with the place for its result. The results go to an
                // array of their own, so the inputs stay as they were parsed.
                const normalize_item items[] = {
                    {&in[0], &together[0]}, {&in[1], &together[1]}, {&in[2], &together[2]}, {&in[3], &together[3]}};
                normalize_call_addresses(tenant, from, items, 4);
                EXPECT_EQ(test_log::texts(), lines_alone);
                for (int i = 0; i < 4; i++) EXPECT_EQ(test_log::text(together[i].to_text()), test_log::text(alone[i].to_text())) << i;
            }
        }
    }
}

// A book finds an entry by its number or mobile number, in its tenant; a
// shared entry serves every account of the tenant; an empty book, before the
// first entry and after the last is gone, finds none.
TEST_F(call_screening_test, address_book_entries_by_number_and_an_empty_book) {
    struct look_up {
        int tenant;
        int account;
        const char* number;
        bool found;
    };
    // The entry made below names no account, so account 7 finds it as well as account 0. The
    // neighbouring tenant must not see it, and an empty number finds nothing.
    const look_up cases[] = {
        {tenant, 0, "+49301234", true}, {tenant, 0, "+49175555", true}, {tenant, 7, "+49301234", true},
        {tenant + 1, 0, "+49301234", false}, {tenant, 0, "+49309999", false}, {tenant, 0, "", false},
    };
    for (const look_up& c : cases) EXPECT_EQ(address_book_find_entry(c.tenant, c.account, str(c.number)), 0) << c.number;
    int book = adrbook::rows.new_row(false);
    adrbook::rows.set(book, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(book, adrbook::number, str("+49301234"), false, false);
    adrbook::rows.set(book, adrbook::mobile, str("+49175555"), false, false);
    for (const look_up& c : cases)
        EXPECT_EQ(address_book_find_entry(c.tenant, c.account, str(c.number)), c.found ? book : 0) << c.number;
    adrbook::rows.delete_row(book);
    // The same lookups after the delete show that neither the number nor the mobile number still
    // leads to the removed row.
    for (const look_up& c : cases) EXPECT_EQ(address_book_find_entry(c.tenant, c.account, str(c.number)), 0) << c.number;
}

TEST_F(call_screening_test, night_mode_destinations) {
    int flag = add_account(srvflags::rows, "srvflags", {"night"});
    int ext = add_extension({"101"});
    // Conditions and destinations pair up by position, and the first condition that holds decides.
    // For "#e #t" with "101 8000", #e looks at extension 101: if it forwards to 555 the result is
    // 555, otherwise #t gives 8000. #n before a flag's name inverts it, in either case. A
    // condition naming an account that isn't a service flag is logged and passed over, so "101 #t"
    // ends at 8000.
    struct row {
        const char* conditions;
        const char* destinations;
        bool flag_on;
        const char* cfa;
        const char* result;
    } rows[] = {
        {"#t", "8000", false, "", "8000"},
        {"", "8000", false, "", ""},
        {"#t", "", false, "", ""},
        {"#t #t", "8000", false, "", "8000"},
        {"night", "8000", true, "", "8000"},
        {"night", "8000", false, "", ""},
        {"#nnight", "8000", false, "", "8000"},
        {"#Nnight", "8000", true, "", ""},
        {"#e #t", "101 8000", false, "", "8000"},
        {"#e #t", "101 8000", false, "555", "555"},
        {"101 #t", "7000 8000", false, "", "8000"},
        {"#t", "Sales", false, "", "sales"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.conditions) + " / " + r.destinations);
        flags_set[flag] = r.flag_on;
        // Written for every row, empty included, so that the 555 of one row doesn't redirect the
        // next.
        type_set(ext, "cfa", r.cfa);
        EXPECT_EQ(test_log::text(night_mode_destination(tenant, str(r.conditions), str(r.destinations))), r.result);
    }
    // The loop doesn't clear the log, so lines written by single rows can still be found here.
    EXPECT_TRUE(test_log::logged("Night mode: Account 101 is not a Service Flag"));
    EXPECT_TRUE(test_log::logged("Follow night service from extension 101 to 555"));
}

TEST_F(call_screening_test, spam_decision_by_score_and_threshold) {
    int ext = add_extension({"100"});
    // The words black, white and adrbook decide without any threshold: black is SPAM even at 1000,
    // white is not even at 0. Reaching the threshold is enough, so 75 against 75 is SPAM and 74 is
    // not. The word anonymous has no score unless the tenant gives it one. The account column only
    // says whether the extension is passed; its value is not an id.
    struct row {
        const char* score;
        const char* user_threshold;
        const char* tenant_anonymous;
        int account;
        bool spam;
        const char* log;
    } rows[] = {
        {"black", "1000", "", 1, true, ""},
        {"white", "0", "", 1, false, ""},
        {"adrbook", "0", "", 1, false, ""},
        {"anonymous", "", "", 1, false, ""},
        {"anonymous", "", "80", 1, true,
         "Considered SPAM because score 80 (from domain setting for anonymous) is higher than system threshold 75"},
        {"75", "", "", 1, true, "Considered SPAM because score 75 is higher than system threshold 75"},
        {"74", "", "", 1, false, ""},
        {"", "", "", 1, false, ""},
        {"60", "50", "", 1, true, "Considered SPAM because score 60 is higher than user threshold 50"},
        {"60", "50", "", 0, false, ""},   // no account: the user's threshold is not asked
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.score) + " " + r.user_threshold);
        // A new call for each row starts without an earlier score and gives the expected log line
        // an id of its own.
        int c = add_call();
        cobjs.set(c, cobj_col::spam_score, str(r.score));
        user_set(ext, "spam_threshold", r.user_threshold);
        tenant_set("anonymous_spam_score", r.tenant_anonymous);
        log_clear();
        EXPECT_EQ(call_is_spam(c, r.account ? ext : 0, tenant), r.spam);
        if (*r.log) { EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": " + r.log)); }
        else { EXPECT_FALSE(test_log::logged_prefix("Call " + std::to_string(c) + ": Considered SPAM")); }
    }
}

TEST_F(call_screening_test, stir_shaken_scores) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("carrier"), false, false);
    // A verstat value is looked up in the mapping whatever its case, and one that isn't listed
    // gets the default, here 5. With two of them the first counts: b gives 2, not a's 1. A score
    // already present is kept, but the parameters are still cut from the user. Only an empty stir
    // setting leaves the user whole.
    struct row {
        const char* stir;
        const char* user;
        const char* score_in;
        const char* score_out;
        const char* user_out;
    } rows[] = {
        {"{\"default\":5,\"mapping\":{\"tn-validation-passed\":0}}", "+4930123;verstat=TN-Validation-Passed", "", "0",
         "+4930123"},
        {"{\"default\":5,\"mapping\":{\"tn-validation-passed\":0}}", "+4930123;verstat=No-TN-Validation", "", "5",
         "+4930123"},
        {"{\"default\":5,\"mapping\":{\"tn-validation-passed\":0}}", "+4930123;verstat=TN-Validation-Passed", "black",
         "black", "+4930123"},
        {"{\"mapping\":{\"a\":1,\"b\":2}}", "+4930123;x;verstat=b;verstat=a", "", "2", "+4930123"},
        {"not json", "+4930123;verstat=a", "anonymous", "anonymous", "+4930123"},
        {"", "+4930123;verstat=a", "", "", "+4930123;verstat=a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.stir) + " " + r.user);
        trunks::rows.set(trunk, trunks::stir, str(r.stir), false, false);
        // The score goes in and comes out through the same variable, so it is made anew from
        // score_in for each row.
        str score(r.score_in);
        EXPECT_EQ(test_log::text(caller_stir_shaken(trunk, str(r.user), score)), r.user_out);
        EXPECT_EQ(test_log::text(score), r.score_out);
    }
    EXPECT_TRUE(test_log::logged("Consider using STIK/SHAKEN to process number +4930123;verstat=a from trunk carrier"));
    EXPECT_TRUE(test_log::logged("No default SPAM score for STIR/SHAKEN available"));
}

TEST_F(call_screening_test, room_restrictions) {
    // The euse value "hotel" makes an extension a room. 101 is the caller in all rows and 102 the
    // other room; 123 and 200 are ordinary extensions.
    int room = add_extension({"101"});
    type_set(room, "euse", "hotel");
    // The two rooms carry different names, which is why the row with room2room set to "last"
    // refuses the call.
    type_set(room, "display_name", "Smith");
    int other_room = add_extension({"102"});
    type_set(other_room, "euse", "hotel");
    type_set(other_room, "display_name", "Jones");
    int desk = add_extension({"123", "reception"});
    int bar = add_extension({"200"});
    tenant_set("e911", "911 112");
    tenant_set("code_wakeup", "*50");
    tenant_set("mb_prefix", "8");
    // Mailbox numbers are the prefix 8 plus an extension, so 8102 follows the rule for room 102,
    // while 8999 is refused because 999 doesn't exist. An empty room2acc limits nothing by itself.
    // Once it is set, only matching numbers pass: 1* lets 123 through but not 200, and even 911
    // has to be listed. The wake-up code *50 passes without being listed.
    struct row {
        const char* room2acc;
        const char* room2trunk;
        const char* room2room;
        const char* number;
        bool restricted;
    } rows[] = {
        {"", "", "", "123", false},
        {"", "", "", "004930123", false},
        {"", "false", "", "004930123", true},
        {"", "", "", "102", false},
        {"", "", "false", "102", true},
        {"", "", "last", "102", true},
        {"", "", "", "8102", false},
        {"", "", "false", "8102", true},
        {"", "", "", "8999", true},   // mailbox of no extension
        {"*", "", "", "200", false},
        {"*", "", "", "*72", true},   // "*" is no wildcard for codes
        {"*", "", "", "*50", false},  // the wake-up code always
        {"1*", "", "", "123", false},
        {"1*", "", "", "200", true},
        {"1* *72", "", "", "*72", false},
        {"1*", "", "", "911", true},  // listed only
        {"1* 911", "", "", "911", false},
        {"", "", "", "*99", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.room2acc) + " / " + r.number);
        // All three settings are written each time, since an empty one has to undo what the
        // previous row set.
        tenant_set("room2acc", r.room2acc);
        tenant_set("room2trunk", r.room2trunk);
        tenant_set("room2room", r.room2room);
        EXPECT_EQ(room_call_restricted(tenant, room, str(r.number)), r.restricted);
    }
    EXPECT_TRUE(test_log::logged("Call from room 101 to room 102 restricted by policy"));
    EXPECT_TRUE(test_log::logged("Call from room 101 to 8999 restricted by policy"));
    // Starts at a value no position can have, so the 1 below must come from the call. Positions
    // count from 0 in "911 112".
    int index = -1;
    EXPECT_TRUE(emergency_number_index(tenant, str("112"), index));
    EXPECT_EQ(index, 1);
    // A number that is nothing but the prefix leaves the empty text.
    EXPECT_EQ(strip_prefix_length(str("8"), str("8")), "");
    (void)desk;
    (void)bar;
}

}  // namespace

}  // namespace call_screening_test
