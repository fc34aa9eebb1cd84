// CO lines of a trunk: a trunk without lines always allows the call, a user's
// seized line wins until its seizure expires at seize_timeout + 1 seconds,
// line types keep directions apart, the in/iv/ih selection picks a line for
// an incoming call, every line busy tells the administrators, the keep-alive
// pass undoes stale seizures and the trunk's list of lines is kept in step.
#include "calls/co_lines.h"
#include "calls_fixture.h"
#include "config/columns/colines.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/trunk_form.h"
#include "core/clock.h"
#include "net/blocking.h"
#include "util/text.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace co_lines_test {

namespace {

// The clock the tests run on, in microseconds. It stands still until a test adds to it, so seizure
// ages come out exact.
uint64_t now_us = 0;
usec_time pinned_now() { return usec_time(now_us); }

std::vector<std::string>& notices() {
    // One list shared by all tests in the process, which is why SetUp empties it.
    static std::vector<std::string> v;
    return v;
}
// Flattens a notice into one string, so a single comparison checks tenant, setting, subject and
// body. The suffix appears unless both sms and email are set, which makes the same comparison
// cover the two flags.
void record_notice(int tenant, int setting, const str& subject, const str& body, const str&, bool sms, bool email) {
    notices().push_back(std::to_string(tenant) + " " + std::to_string(setting) + " " + test_log::text(subject) + " | " +
                        test_log::text(body) + (sms && email ? "" : " (not both)"));
}

// Fixture with one trunk of three lines, 301 outgoing, 302 for either direction and 303 incoming,
// and a second trunk without lines. Tests put a line into a state by writing its columns directly,
// then ask for an allocation and compare line names. The scheduler's clock and the administrators'
// notices are replaced in SetUp and restored in TearDown.
class co_lines_test : public calls_test {
protected:
    int trunk = 0, bare = 0;
    std::map<int, int> line_of;   // line name -> colines row

    void SetUp() override {
        calls_test::SetUp();
        // One million seconds, far enough from zero that seize can subtract an age without the
        // unsigned value wrapping.
        now_us = 1000000000000ULL;
        scheduler_set_test_source(pinned_now);
        notices().clear();
        admin_notification_send.provide(record_notice);
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
        trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
        bare = trunks::rows.new_row(false);
        add_line(301, "o");
        add_line(302, "");
        add_line(303, "i");
    }
    void TearDown() override {
        admin_notification_send.provide(nullptr);
        scheduler_set_test_source(nullptr);
        calls_test::TearDown();
    }
    // A line takes two rows: the colines row with trunk and type, and an account bearing its name,
    // tied to it through users::id. line_of keeps the colines row, not the account.
    void add_line(int name, const char* type) {
        int row = colines::rows.new_row(false);
        colines::rows.set(row, colines::trunk, str(trunk), false, false);
        colines::rows.set(row, colines::type, str(type), false, false);
        int account = add_account(colines::rows, "colines", {std::to_string(name).c_str()});
        users::rows.set(account, users::id, str(row), false, false);
        line_of[name] = row;
    }
    void seize(int name, int account, int seconds_ago) {
        colines::rows.set(line_of[name], colines::user, str(account), false, false);
        // The cast comes before the multiplication so that it is done in 64 bits; in 32 bits it
        // would wrap for ages above 4294 seconds.
        colines::rows.set(line_of[name], colines::ts, usec_time(now_us - uint64_t(seconds_ago) * 1000000u).to_hex(), false, false);
    }
    // A line counts as busy as soon as its leg is not empty.
    void occupy(int name) { colines::rows.set(line_of[name], colines::leg, str(99), false, false); }
    // The line name an allocation yields, 0 for line 0, -1 for a refusal.
    int allocate(const char* excluded, int account, const char* uri = "", const char* to = "", const char* contact = "") {
        // A value no allocation yields, so a success that failed to write the line would show up
        // as -7.
        int line = -7;
        bool ok = coline_allocate(trunk, str(excluded), account, str(uri), str(to), str(contact), line);
        if (!ok) return -1;
        for (const auto& [name, row] : line_of)
            if (row == line) return name;
        return line;
    }
};

TEST_F(co_lines_test, a_trunk_without_lines_allows_the_call) {
    int line = -7;
    EXPECT_TRUE(coline_allocate(bare, str("i"), 0, str(), str(), str(), line));
    EXPECT_EQ(line, 0);
}

TEST_F(co_lines_test, a_seized_line_wins_until_it_expires) {
    int user = add_extension({"100"});
    seize(302, user, 0);
    // 301 is free and would be picked otherwise; the seizure is what puts 302 first. The
    // allocation leaves it in place, as the next step relies on.
    EXPECT_EQ(allocate("i", user), 302);
    now_us += 60 * 1000000ULL;   // the age equal to the timeout does not expire
    EXPECT_EQ(allocate("i", user), 302);
    now_us += 1000000ULL;
    // At 61 seconds the seizure is over, so the choice falls back to 301, and the same call has
    // cleared the user and the stamp of 302.
    EXPECT_EQ(allocate("i", user), 301);
    EXPECT_TRUE(colines::rows.get(line_of[302], colines::user).empty());
    EXPECT_TRUE(colines::rows.get(line_of[302], colines::ts).empty());
}

TEST_F(co_lines_test, types_keep_directions_apart) {
    struct row {
        std::vector<int> busy;
        const char* excluded;
        int line;
    } rows[] = {
        {{}, "i", 301},         {{301}, "i", 302}, {{301, 302}, "i", -1},   // outgoing never takes 303
        {{}, "o", 302},         {{302}, "o", 303}, {{302, 303}, "o", -1},   // incoming never takes 301
    };
    for (const row& r : rows) {
        // Frees all lines first, so that each table row starts from the same state.
        for (const auto& [name, line] : line_of) colines::rows.set(line, colines::leg, str(), false, false);
        for (int name : r.busy) occupy(name);
        EXPECT_EQ(allocate(r.excluded, 0), r.line);
    }
}

TEST_F(co_lines_test, the_in_parameter_selects_an_incoming_line) {
    int line = line_of[303];
    colines::rows.set(line, colines::in, str("line"), false, false);
    colines::rows.set(line, colines::iv, str("3"), false, false);
    struct row {
        const char* ih;
        const char* uri;
        const char* to;
        const char* contact;
        int line;
    } rows[] = {
        {"to", "sip:100@pbx", "<sip:100@pbx;line=3>", "", 303},
        {"to", "sip:100@pbx;line=3", "<sip:100@pbx>", "", 302},
        {"to", "sip:100@pbx", "<sip:100@pbx;line=30>", "", 302},   // byte-exact value
        {"contact", "sip:100@pbx", "", "\"Far\" <sip:gw@10.0.0.1;line=3>", 303},
        {"", "sip:100@pbx;line=3", "", "", 303},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ih);
        colines::rows.set(line, colines::ih, str(r.ih), false, false);
        EXPECT_EQ(allocate("o", 0, r.uri, r.to, r.contact), r.line);
    }
}

TEST_F(co_lines_test, every_line_busy_tells_the_administrators) {
    for (int name : {301, 302, 303}) occupy(name);
    EXPECT_EQ(allocate("i", 0), -1);
    EXPECT_TRUE(notices().empty());   // send_email not set
    trunks::rows.set(trunk, trunks::send_email, str("true"), false, false);
    EXPECT_EQ(allocate("i", 0), -1);
    // Two refusals but one notice, as the first came before send_email was set. ASSERT is needed
    // because the element is read next.
    ASSERT_EQ(notices().size(), 1u);
    // A line with a type is listed as name:type, one without as its bare name.
    str body("All lines 301:o 302 303:i are busy. This is a notification email. Do not reply.");
    EXPECT_EQ(notices()[0], std::to_string(tenant) + " " + std::to_string(setting_email_coline_allocation) +
                                " CO-line allocation failed on trunk Carrier | " +
                                test_log::text(text_wrap_lines(body, 72)));
    EXPECT_EQ(test_log::text(trunk_coline_list(trunk)), "301:o 302 303:i");
}

TEST_F(co_lines_test, keep_alive_undoes_stale_seizures) {
    int user = add_extension({"100"});
    // One second past the 60-second limit, so the pass must undo it; the seizure of 302, 10
    // seconds old, must survive.
    seize(301, user, 61);
    seize(302, user, 10);
    // A user without a stamp has no age to measure and is treated as stale.
    colines::rows.set(line_of[303], colines::user, str(user), false, false);   // no stamp at all
    process_co_lines();
    EXPECT_TRUE(colines::rows.get(line_of[301], colines::user).empty());
    EXPECT_EQ(colines::rows.get(line_of[302], colines::user), str(user));
    EXPECT_TRUE(colines::rows.get(line_of[303], colines::user).empty());
    EXPECT_FALSE(coline_expire_seizure(line_of[302]));
    // Releasing does not wait for the timeout: the stamp goes although the seizure was still
    // valid.
    coline_release(line_of[302]);
    EXPECT_TRUE(colines::rows.get(line_of[302], colines::ts).empty());
}

TEST_F(co_lines_test, the_trunk_list_sets_the_lines) {
    std::map<str, str> attributes{{str("domain"), str(tenant)}};
    int kept = line_of[302];
    // The new list is compared with the present lines: 301 and 303 are missing from it and get
    // deleted, 302 keeps its row and only changes type, and 304 is created.
    trunk_set_colines(trunk, str("302:i 304"), attributes);
    int_set lines = colines::rows.find_all(colines::trunk, str(trunk));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(colines::rows.exists(line_of[301]));
    EXPECT_FALSE(colines::rows.exists(line_of[303]));
    EXPECT_EQ(colines::rows.get(kept, colines::type), "i");
    EXPECT_EQ(test_log::text(trunk_coline_list(trunk)), "302:i 304");
    EXPECT_TRUE(test_log::logged("CO-line 302 already exists"));
    EXPECT_TRUE(test_log::logged("Erasing CO-line 302 from the list"));
    EXPECT_TRUE(test_log::logged_prefix("Deleting CO-line 301 (user = "));
    // The size is 1 because 302 was already erased from the list of lines to create.
    EXPECT_TRUE(test_log::logged("coline 304 is being created, size = 1"));
}

}  // namespace

}  // namespace co_lines_test
