// Which failed trunk calls may try the next route, by every form of the
// trunk's failover setting and by code patterns that do not count; the
// failure notice each allowed failover sends; and the do-not-call marks of
// the users' and the tenant's address books.
#include "calls/do_not_call.h"
#include "calls/trunk_failover.h"
#include "calls_fixture.h"
#include "config/columns/adrbook.h"
#include "config/columns/trunks.h"
#include "config/settings_catalogue.h"
#include "net/blocking.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trunk_failover_test {

namespace {

// Runs the failover decision for one trunk while a recorder stands in for the sender of admin
// notices, so both the answer and the notice it causes can be checked. SetUp empties the recorded
// notices, installs the recorder and creates the trunk; the tests then vary its failover cell. The
// do-not-call test uses the same tenant but neither trunk nor notices: it fills address book rows
// and checks which of them the lookups and clears reach.
struct notice {
    int tenant, type;
    std::string subject, body;
};
std::vector<notice> notices;
// Matches the port's signature; the last three arguments are not recorded.
void record_notice(int tenant, int type, const str& subject, const str& body, const str&, bool, bool) {
    notices.push_back({tenant, type, test_log::text(subject), test_log::text(body)});
}

class trunk_failover_test : public calls_test {
protected:
    int trunk = 0;
    void SetUp() override {
        calls_test::SetUp();
        notices.clear();
        admin_notification_send.provide(record_notice);
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
        trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    }
    void TearDown() override {
        admin_notification_send.provide(nullptr);
        calls_test::TearDown();
    }
};

TEST_F(trunk_failover_test, every_form_of_the_setting) {
    // only_5xx lets 408 through as well, and except_busy refuses 487 along with 486. Lists after
    // "codes:" or "except:" are split at blanks, and a word that is no three-character pattern
    // counts for nothing: "codes:50 5000  503x 5x" allows no code, "except:50 5000" refuses none.
    // An empty or unknown setting allows nothing.
    struct {
        const char* setting;
        std::vector<std::pair<int, bool>> codes;
    } cases[] = {
        {"always", {{404, true}, {486, true}, {503, true}}},
        {"only_408", {{408, true}, {503, false}, {404, false}}},
        {"only_5xx", {{503, true}, {408, true}, {500, true}, {404, false}, {486, false}}},
        {"except_busy", {{486, false}, {487, false}, {480, true}, {503, true}}},
        {"except:486 4xx", {{404, false}, {486, false}, {503, true}, {302, true}}},
        {"codes:5xx 408", {{502, true}, {408, true}, {404, false}, {599, true}, {600, false}}},
        {"codes:50 5000  503x 5x", {{503, false}, {500, false}, {50, false}}},
        {"except:50 5000", {{503, true}}},
        {"codes:", {{503, false}}},
        {"", {{503, false}, {408, false}}},
        {"sometimes", {{503, false}}},
    };
    for (const auto& c : cases) {
        trunks::rows.set(trunk, trunks::failover, str(c.setting), false, false);
        for (const auto& [code, allowed] : c.codes) {
            // Notices pile up over the loop, so the growth is compared: one for an allowed
            // failover, none for a refused one.
            size_t before = notices.size();
            EXPECT_EQ(trunk_failover_allowed_run(trunk, code, str("+12125550123"), str()), allowed)
                << c.setting << " " << code;
            EXPECT_EQ(notices.size() - before, allowed ? 1u : 0u) << c.setting << " " << code;
        }
    }
    // A trunk number without a row is refused.
    EXPECT_FALSE(trunk_failover_allowed_run(trunk + 99, 503, str("1"), str()));
}

TEST_F(trunk_failover_test, code_patterns) {
    // A pattern has three characters, and x stands for any digit: 5xx covers 500 to 599 but
    // neither 499 nor 600. Other lengths never match, even when the digits agree, as with 50 and
    // 50. "xxx" does not match 0, which has no three digits, and a letter other than x matches
    // nothing.
    struct {
        const char* pattern;
        int code;
        bool match;
    } cases[] = {{"486", 486, true}, {"486", 487, false}, {"5xx", 500, true}, {"5xx", 599, true},
                 {"5xx", 600, false}, {"5xx", 499, false}, {"50", 50, false}, {"5000", 5000, false},
                 {"", 0, false}, {"xxx", 0, false}, {"4x", 40, false}, {"a86", 486, false}};
    for (const auto& c : cases) EXPECT_EQ(response_code_matches(str(c.pattern), c.code), c.match) << c.pattern;
}

TEST_F(trunk_failover_test, the_failure_notice) {
    trunks::rows.set(trunk, trunks::failover, str("always"), false, false);
    ASSERT_TRUE(trunk_failover_allowed_run(trunk, 503, str("+12125550123"), str("SIP/2.0 503 Service Unavailable")));
    ASSERT_TRUE(trunk_failover_allowed_run(trunk, 408, str("+12125550123"), str()));
    // One notice per allowed failover: the first has a SIP status line as its detail, the second
    // has none.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].tenant, tenant);
    EXPECT_EQ(notices[0].type, setting_email_trunk_failover);
    EXPECT_NE(notices[0].subject.find(" Carrier@example.com "), std::string::npos) << notices[0].subject;
    EXPECT_EQ(notices[0].subject.substr(notices[0].subject.size() - 4), " 503");
    EXPECT_NE(notices[0].body.find("+12125550123"), std::string::npos);
    // The detail is appended after a line break and closes the body. What comes before it must
    // equal the second notice's whole body, so the code belongs in the subject and not in the
    // body.
    EXPECT_EQ(notices[0].body.substr(notices[0].body.find("\r\nSIP/2.0")), "\r\nSIP/2.0 503 Service Unavailable");
    // Without a detail the wrapped text ends the body.
    EXPECT_EQ(notices[0].body.substr(0, notices[0].body.find("\r\nSIP/2.0")), notices[1].body);
}

TEST_F(trunk_failover_test, do_not_call_marks) {
    int alice = add_extension({"100"}), bob = add_extension({"101"});
    // An owner of 0 leaves the user cell empty, which makes the row part of the tenant's own
    // address book.
    auto entry = [&](int owner, const char* column, const char* number, const char* dnc) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::user, owner ? str(owner) : str(), false, false);
        adrbook::rows.set(row, column_named(adrbook::rows, str(column)), str(number), false, false);
        adrbook::rows.set(row, adrbook::dnc, str(dnc), false, false);
        return row;
    };
    // This number sits in the mobile column, so the lookup has to search more than the number
    // column.
    int mobile = entry(alice, "mobile", "+1001", "true");
    entry(alice, "number", "+1002", "false");
    entry(alice, "fax", "+1003", "");
    entry(bob, "number", "+1004", "true");
    entry(0, "number", "+1005", "true");
    // Two rows with the same number and owner, to show which one a clear reaches.
    int first = entry(alice, "number", "+1006", "true");
    int second = entry(alice, "number", "+1006", "true");
    int by_number = entry(alice, "number", "+1007", "true");
    int by_mobile = entry(alice, "mobile", "+1007", "true");
    // The mark must be "true": +1002 has "false" and +1003 an empty cell. +1004 belongs to bob and
    // doesn't count for alice. +1005 is in the tenant's book, so the domain lookup finds it and
    // the user lookup does not.
    struct {
        const char* number;
        bool user, domain;
    } cases[] = {{"+1001", true, false}, {"+1002", false, false}, {"+1003", false, false},
                 {"+1004", false, false}, {"+1005", false, true}, {"+1099", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(user_do_not_call(tenant, alice, str(c.number)), c.user) << c.number;
        EXPECT_EQ(domain_do_not_call(tenant, str(c.number)), c.domain) << c.number;
    }
    EXPECT_TRUE(user_do_not_call(tenant, bob, str("+1004")));
    EXPECT_TRUE(domain_do_not_call(tenant + 1, str("+1005")) == false);
    user_clear_do_not_call(tenant, alice, str("+1001"));
    EXPECT_EQ(adrbook::rows.get(mobile, adrbook::dnc), "");
    // One call clears one row, the first. The second keeps its mark, yet the lookup that follows
    // answers false.
    user_clear_do_not_call(tenant, alice, str("+1006"));
    EXPECT_EQ(adrbook::rows.get(first, adrbook::dnc), "");
    EXPECT_EQ(adrbook::rows.get(second, adrbook::dnc), "true");
    EXPECT_FALSE(user_do_not_call(tenant, alice, str("+1006")));
    // The same holds across columns: the row with the number in its number column is cleared and
    // the mobile one stays marked.
    user_clear_do_not_call(tenant, alice, str("+1007"));
    EXPECT_EQ(adrbook::rows.get(by_number, adrbook::dnc), "");
    EXPECT_EQ(adrbook::rows.get(by_mobile, adrbook::dnc), "true");
    // Reports false when no row holds the number.
    EXPECT_FALSE(adrbook_clear_dnc(tenant, alice, adrbook::number, str("+1099")));
}

}  // namespace

}  // namespace trunk_failover_test
