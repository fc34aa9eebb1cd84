// The tenant's registrations and push entries, its log shown and cleared, and
// the audio-file and device dial-plan selection lists.
#include "config/columns/audiofiles.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "core/clock.h"
#include "core/log.h"
#include "rest/tenant_status_lists.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace tenant_status_lists_test {

namespace {

// Level, category and text are fixed, so only time and attachment vary in the expected JSON. The
// attachment is passed with its length, which keeps bytes that are no text.
log_record record(int64_t usec, const std::string& attachment) {
    log_record r;
    r.level = 5;
    r.category = log_sip;
    r.time = usec_time(uint64_t(usec));
    r.text = str("text");
    r.attachment = str(attachment.data(), int(attachment.size()));
    return r;
}

// Two tenants with one account each, so that every list can be tried with rows of a stranger.
// Registrations are stored with times relative to the clock, because the lists show them as
// seconds from now.
class tenant_status_lists_test : public rest_test {
protected:
    int a = 0, b = 0, u100 = 0, u200 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u200 = account(b, "200");
        // The log test compares the complete list, so lines already in the tenant's buffer must go
        // first.
        log_clear_for_domain(a);
    }
    void TearDown() override {
        // Removes the list function that the dial-plan test provides, also when that test ends
        // early.
        device_dial_plan_list.provide(nullptr);
        rest_test::TearDown();
    }
    // Adds a registration or, with an event name, a subscription, and returns its row.
    // expires_usec counts from now and may be negative for one that has run out; started_usec
    // counts back from now. A 0 leaves the cell unset.
    int registration(int tenant_id, int user, const char* event, int64_t expires_usec, int64_t started_usec) {
        int row = registrations::rows.new_row(false);
        auto put = [&](column c, const str& v) { registrations::rows.set(row, c, v, false, false); };
        put(registrations::domain, str(tenant_id));
        put(registrations::fuser, str(user));
        put(registrations::event, str(event));
        put(registrations::user_agent, str("ua-") + str(row));
        put(registrations::contact, str("sip:100@127.0.0.2:5060"));
        put(registrations::adr, str("udp:127.0.0.2:5060"));
        put(registrations::un, str("100"));
        put(registrations::www, str("100"));
        int64_t now = int64_t(scheduler_now().v);
        // Times are stored as the hex text of an absolute time in microseconds.
        if (expires_usec) put(registrations::date, usec_time(uint64_t(now + expires_usec)).to_hex());
        if (started_usec) put(registrations::start, usec_time(uint64_t(now - started_usec)).to_hex());
        // The cells above are set one by one, and the row is then saved once as a whole.
        registrations::rows.save_row(row, false);
        return row;
    }
};

}  // namespace

TEST_F(tenant_status_lists_test, registrations_then_push_entries) {
    // 45.6 seconds left are listed as a duration of 46, and a start 10 seconds ago as a total of
    // 10. The next one ran out 3 seconds ago and is still listed, with -3 and a total of 0 for the
    // missing start.
    registration(a, u100, "", 45600000, 10000000);
    registration(a, u100, "", -3000000, 0);
    // Same tenant and account, but the event makes it no registration, so the list must leave it
    // out.
    registration(a, u100, "message-summary", 60000000, 0);
    registration(b, u200, "", 60000000, 0);
    int push = fcmregs::rows.new_row(false);
    fcmregs::rows.set(push, fcmregs::domain, str(a), false, false);
    fcmregs::rows.set(push, fcmregs::user, str(u100), false, false);
    fcmregs::rows.set(push, fcmregs::token, str("tok"), false, false);
    fcmregs::rows.set(push, fcmregs::ua, str("app"), true, false);
    sign_in(session_level_tenant, 0, a);
    std::string body = get("/rest/domain/a.test/registrations").body;
    size_t first = body.find("\"duration\":46,\"total\":10,");
    size_t second = body.find("\"duration\":-3,\"total\":0,");
    // A push entry carries the id of its own row and shows its token twice, also as the contact.
    size_t wakeup = body.find("{\"id\":" + std::to_string(push) + ",\"event\":\"wakeup\",\"user\":\"100\",\"contact\":\"tok\","
                              "\"ua\":\"app\",\"token\":\"tok\"}");
    EXPECT_NE(first, std::string::npos) << body;
    EXPECT_NE(second, std::string::npos) << body;
    EXPECT_NE(wakeup, std::string::npos) << body;
    EXPECT_LT(second, wakeup);
    EXPECT_EQ(body.find("message-summary"), std::string::npos);
    EXPECT_EQ(body.find("\"user\":\"200\""), std::string::npos) << "another tenant's";
    // The entry of a registration carries the row id of the account, not that of the registration.
    EXPECT_NE(body.find("\"id\":" + std::to_string(u100) + ",\"user\":\"100\",\"ua\":"), std::string::npos) << body;
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/registrations").status, 404);
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/registrations").status, 403);
}

// Halves go towards the larger number on both sides of zero: 0.5 becomes 1, but -2.5 becomes -2.
// Rounding away from zero would give -3 there.
TEST(seconds_between_rounded, halves_up_on_both_sides) {
    struct row {
        int64_t usec;
        int64_t seconds;
    } rows[] = {{45600000, 46}, {45400000, 45}, {500000, 1}, {-3000000, -3}, {-2500000, -2}, {-2600000, -3}, {0, 0}};
    for (const row& r : rows) EXPECT_EQ(seconds_between_rounded(r.usec, 0), r.seconds) << r.usec;
}

TEST(tenant_log_record_json, rounding_and_attachments) {
    struct row {
        int64_t usec;
        std::string att;
        const char* json;
    } rows[] = {
        {1699999999999600, "", "{\"level\":5,\"ts\":1700000000.000,\"group\":\"SIP\",\"msg\":\"text\",\"att\":\"\"}"},
        {1700000000000250, "a\tb", "{\"level\":5,\"ts\":1700000000.000,\"group\":\"SIP\",\"msg\":\"text\",\"att\":\"a\\tb\"}"},
        {1700000000123500, "\xff", "{\"level\":5,\"ts\":1700000000.124,\"group\":\"SIP\",\"msg\":\"text\",\"att\":\"FF\"}"},
        {1700000000999500, "\xc0\xaf", "{\"level\":5,\"ts\":1700000001.000,\"group\":\"SIP\",\"msg\":\"text\",\"att\":\"C0AF\"}"},
    };
    for (const row& r : rows) EXPECT_EQ(test_log::text(tenant_log_record_json(record(r.usec, r.att))), r.json);
}

TEST_F(tenant_status_lists_test, tenant_log_shown_and_cleared) {
    // Put straight into the tenant's buffer, so that the time and text of the record are known
    // exactly.
    log_buffer_for_domain(a).records.push_back(record(1700000000000250, "x"));
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/a.test/log").body,
              "[{\"level\":5,\"ts\":1700000000.000,\"group\":\"SIP\",\"msg\":\"text\",\"att\":\"x\"}]");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/log").body, "{}");
    // The list is read again, because the "{}" of the DELETE alone does not show that the buffer
    // was emptied.
    EXPECT_EQ(get("/rest/domain/a.test/log").body, "[]");
    EXPECT_EQ(post("/rest/domain/a.test/log", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: POST /rest/domain/a.test/log"));
}

TEST_F(tenant_status_lists_test, audio_files_own_before_system) {
    // An empty domain makes a system file, a tenant's id a file of that tenant.
    auto file = [](const char* domain, const char* name) {
        int row = audiofiles::rows.new_row(false);
        audiofiles::rows.set(row, audiofiles::domain, str(domain), false, false);
        audiofiles::rows.set(row, audiofiles::name, str(name), false, false);
        audiofiles::rows.set(row, column_named(audiofiles::rows, str("atype")), str("moh"), false, false);
        audiofiles::rows.set(row, column_named(audiofiles::rows, str("desc")), str("d"), true, false);
        return row;
    };
    // The system file is created first but expected second, so the order of the rows cannot
    // produce the right answer by chance.
    int system = file("", "sys.wav");
    int own = file(std::to_string(a).c_str(), "own.wav");
    file(std::to_string(b).c_str(), "theirs.wav");
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/a.test/audiofiles").body,
              "[{\"id\":" + std::to_string(own) + ",\"name\":\"own.wav\",\"type\":\"moh\",\"description\":\"d\"},"
              "{\"id\":" + std::to_string(system) + ",\"name\":\"sys.wav\",\"type\":\"moh\",\"description\":\"d\"}]");
    // Tenants see system files within their own list, but the system path itself is closed to
    // them.
    EXPECT_EQ(get("/rest/system/audiofiles").status, 403);
    sign_in(session_level_admin, 0, 0);
    std::string all = get("/rest/system/audiofiles").body;
    // The system list adds the domain to an entry, empty for a system file, and it includes the
    // files of the tenants.
    EXPECT_NE(all.find("\"name\":\"sys.wav\",\"type\":\"moh\",\"description\":\"d\",\"domain\":\"\"}"), std::string::npos) << all;
    EXPECT_NE(all.find("theirs.wav"), std::string::npos);
}

TEST_F(tenant_status_lists_test, device_dial_plans_in_the_language_of_the_path) {
    // Static, so that the lambda below can write to it without a capture.
    static std::string asked;
    device_dial_plan_list.provide([](std::vector<str>& out, const str& language) {
        asked = test_log::text(language);
        // The function delivers finished JSON objects; the reply only puts them into a list.
        out.push_back(str("{\"id\":\"us\",\"name\":\"us\"}"));
    });
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/a.test/pnp_dialplans").body, "[{\"id\":\"us\",\"name\":\"us\"}]");
    // Without a language in the path the function is asked with an empty one; the second request
    // passes on its last path segment.
    EXPECT_EQ(asked, "");
    get("/rest/domain/a.test/pnp_dialplans/de");
    EXPECT_EQ(asked, "de");
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/pnp_dialplans").status, 403);
}

}  // namespace tenant_status_lists_test
