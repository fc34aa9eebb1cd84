/*
 * Covers the endpoint ids of accounts, the removal of registrations and the dropping of recorded
 * mailbox prompts. The functions under test report to the layers above through hooks, and the
 * fixture points each of these at a small recorder. All the recorders append to one list, so a
 * test can compare what was reported and also in which order. The registrations are made by hand
 * after the rows are installed, and the tests refer to them by their row numbers.
 */
#include "account_fixture.h"
#include "calls/call_queries.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/wipe_list.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace endpoints_test {

using account_test::s;

namespace {

// Tenant 1: extensions 1 alice and 2 bob sharing epid E1, 3 carol with E3.
// Registrations: 1 and 2 bindings of alice, 3 a subscription of alice (with
// index rows), 4 a binding of bob.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><epid>E1</epid><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><epid>E1</epid><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><epid>E3</epid><id>3</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>carol</name><type>acc</type><user>3</user>"},
    {"extensions/1.xml", "<prompts>{\"name\":true,\"personal3\":true,\"personal4\":false}</prompts>"},
    {"extensions/2.xml", "<prompts>not json</prompts>"},
    {"extensions/3.xml", ""},
};

std::vector<std::string> events;
str scripted;
bool script_answers = false;
// Stands in for the script that computes an endpoint id. The found flag is separate from the text
// because an empty answer is still an answer: it clears the account's id, as carol's case shows.
str epid_script(int, int, bool& found) {
    found = script_answers;
    return scripted;
}
void on_location(int account, const str& event) { events.push_back(s(event) + " " + std::to_string(account)); }
// The last number is how many registrations the account has left, so removing both of alice's
// bindings records 1 and then 0.
void on_history(int, int account, int64_t, const str&, const str& adr, const str&, int remaining) {
    events.push_back("history " + std::to_string(account) + " " + s(adr) + " " + std::to_string(remaining));
}
void on_removed(int tenant, int account) { events.push_back("removed " + std::to_string(tenant) + " " + std::to_string(account)); }
void on_report(int account, const str& text) { events.push_back("report " + std::to_string(account) + " " + s(text)); }
// The word "quiet" is added just for quiet notices, so an expected line without it also states
// that the notice was not quiet.
void on_invalidate(int tenant, const str& path, bool quiet) {
    events.push_back("drop " + std::to_string(tenant) + " " + s(path) + (quiet ? " quiet" : ""));
}

class endpoints_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        events.clear();
        script_answers = false;
        // These two hooks may have been provided before the test, so their current values are kept
        // and restored in TearDown, while the other provided ones are set back to nullptr.
        previous_report = registration_event_report.current();
        previous_invalidate = invalidate_media_file.current();
        epid_from_script.provide(epid_script);
        location_event.provide(on_location);
        registration_history_add.provide(on_history);
        registration_removed.subscribe(on_removed);
        registration_event_report.provide(on_report);
        invalidate_media_file.provide(on_invalidate);
        // The order matters, as the rows get the numbers 1 to 4 in turn. An empty event makes a
        // row a binding, and "dialog" makes the third one a subscription.
        struct {
            const char* fuser;
            const char* event;
            const char* adr;
        } regs[] = {{"1", "", "udp:1.2.3.4:5060"}, {"1", "", "tls:5.6.7.8:5061"}, {"1", "dialog", "x"}, {"2", "", "y"}};
        for (const auto& r : regs) {
            int id = registrations::rows.new_row(false);
            registrations::rows.set(id, registrations::fuser, str(r.fuser), false, false);
            registrations::rows.set(id, registrations::tuser, str(r.fuser), false, false);
            registrations::rows.set(id, registrations::domain, str("1"), false, false);
            registrations::rows.set(id, registrations::event, str(r.event), false, false);
            registrations::rows.set(id, registrations::adr, str(r.adr), true, false);
        }
        // Two rows rather than one, so that the removal test shows all index rows of registration
        // 3 going, not just the first.
        for (int i = 0; i < 2; i++) regidx::rows.set(regidx::rows.new_row(false), regidx::reg, str("3"), false, false);
    }
    void TearDown() override {
        epid_from_script.provide(nullptr);
        location_event.provide(nullptr);
        registration_history_add.provide(nullptr);
        registration_removed.unsubscribe(on_removed);
        registration_event_report.provide(previous_report);
        invalidate_media_file.provide(previous_invalidate);
        account_test::account_dir_test::TearDown();
    }
    void (*previous_report)(int, const str&) = nullptr;
    void (*previous_invalidate)(int, const str&, bool) = nullptr;
};

// The ids are not stored, so each is checked against those the installed users hold, not against
// the ones drawn before it.
TEST_F(endpoints_test, epid_generated_unique) {
    for (int i = 0; i < 20; i++) {
        std::string e = s(epid_generate());
        ASSERT_EQ(e.size(), 10u);
        EXPECT_EQ(users::rows.find(users::epid, str(e.c_str())), 0);
    }
}

TEST_F(endpoints_test, epid_sync) {
    event_origin origin;
    account_sync_epid(origin, 1, 1);   // no location provider: the setting is what is stored
    EXPECT_TRUE(events.empty());

    // With a location provider set and the script answering, the same call now compares the stored
    // id with the computed one.
    settings_store_value(setting_location_provider, str("x"));
    script_answers = true;
    // Each case starts from the ids the one before it left behind. Alice moves from E1 to F, which
    // nobody held yet, so F is created. Carol's empty answer gives up E3, whose last holder she
    // was, and creates nothing. Asking again with the same answer reports nothing.
    struct {
        int account;
        const char* computed;
        std::vector<std::string> events;
    } cases[] = {
        {1, "F", {"endpoint-create 1"}},                        // E1 still held by bob
        {2, "F", {"endpoint-delete 2"}},                        // bob was E1's last holder; F held already
        {3, "", {"endpoint-delete 3"}},
        {3, "", {}},
    };
    for (const auto& c : cases) {
        events.clear();
        scripted = str(c.computed);
        account_sync_epid(origin, 1, c.account);
        EXPECT_EQ(events, c.events) << c.account << " " << c.computed;
        EXPECT_EQ(s(users::rows.get(c.account, users::epid)), c.computed);
    }
}

TEST_F(endpoints_test, registration_removal) {
    registration_delete(3);   // a subscription: index rows go, no history or counters
    EXPECT_FALSE(registrations::rows.exists(3));
    EXPECT_EQ(regidx::rows.count(regidx::reg, str("3")), 0);
    EXPECT_TRUE(events.empty());

    // Takes the column by its name and removes the matching registrations one after the other,
    // each with its report, its history entry and its removal notice before the next begins.
    // Registration 3 is gone by now, so just alice's two bindings are left to match. The report
    // ends after "user-agent " because the rows have no user agent set.
    registrations_delete_where(str("fuser"), str("1"));
    EXPECT_EQ(registrations::rows.count(registrations::fuser, str("1")), 0);
    EXPECT_TRUE(registrations::rows.exists(4));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "report 1 Delete registration for account alice contact udp:1.2.3.4:5060 for user-agent ",
                          "history 1 udp:1.2.3.4:5060 1", "removed 1 1",
                          "report 1 Delete registration for account alice contact tls:5.6.7.8:5061 for user-agent ",
                          "history 1 tls:5.6.7.8:5061 0", "removed 1 1"}));
    events.clear();
    // A registration that does not exist is passed over without any notice.
    registration_delete(99);
    EXPECT_TRUE(events.empty());
}

// The prompts text of each extension says which recordings exist. For alice, "name" and
// "personal3" are true and one file is dropped for each, the second as personal1-3.wav, while
// "personal4" is false and drops none. Bob's text is not JSON and carol's is missing, and both
// count as having no recordings.
TEST_F(endpoints_test, mailbox_prompts) {
    mailbox_prompts_invalidate(1, 1);
    mailbox_prompts_invalidate(1, 2);
    mailbox_prompts_invalidate(1, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"drop 1 recordings/name1.wav", "drop 1 recordings/personal1-3.wav"}));
}

}  // namespace

}  // namespace endpoints_test
