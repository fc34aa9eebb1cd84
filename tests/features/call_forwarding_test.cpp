// When an extension's forwarding applies (caller filter, time condition by
// schedule or service flag) and the integer rule of the ringing timeouts.
#include "config/account_hooks.h"
#include "config/columns/srvflags.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "util/text.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace call_forwarding_test {

namespace {

struct schedule_call {
    int count = 0;
    std::string holidays, days, day_mark;
    bool invert = false;
};
schedule_call& last_schedule() {
    static schedule_call c;
    return c;
}
bool schedule_answer = true;

bool stub_working_hours(int, const str& time_text, const str& holidays, const str& sun, const str& mon, const str& tue,
                        const str& wed, const str& thu, const str& fri, const str& sat, const str& day_mark,
                        bool invert) {
    schedule_call& c = last_schedule();
    c.count++;
    c.holidays = test_log::text(holidays);
    c.days = test_log::text(sun + "|" + mon + "|" + tue + "|" + wed + "|" + thu + "|" + fri + "|" + sat);
    c.day_mark = test_log::text(day_mark);
    c.invert = invert;
    // "2024 03 05 07:04:09 3": five fields, the weekday last.
    EXPECT_EQ(str_split(time_text, ' ', -1).size(), 5u) << test_log::text(time_text);
    return schedule_answer != invert;
}

int flag_on = 0;
str stub_flag_state(int account) { return str(account == flag_on ? "true" : "false"); }

class call_forwarding_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int forwarding = 0, caller = 0, night = 0, call = 0, internal_leg = 0, external_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        forwarding = add_extension({"101"});
        caller = add_extension({"100"});
        night = add_account(srvflags::rows, "srvflags", {"night"});
        call = add_call();
        internal_leg = add_leg(call, 1, caller, true);
        external_leg = add_leg(call, 2, 0, true);
        working_hours_match.provide(stub_working_hours);
        service_flag_state_text.provide(stub_flag_state);
        last_schedule() = schedule_call();
    }
    void TearDown() override {
        working_hours_match.provide(nullptr);
        service_flag_state_text.provide(nullptr);
        calls_test::TearDown();
    }
    bool met(const char* times, int leg, const char* filter) {
        return forwarding_condition_met(call, tenant, forwarding, str(times), leg, str(filter));
    }
};

TEST_F(call_forwarding_test, caller_filter_and_time_conditions) {
    const char* week = R"({"selected":"%s","days":["mon","tue","wed","thu","fri","sat","sun"],"holidays":"12/24"})";
    auto with = [&](const char* selected) {
        static char buf[256];
        snprintf(buf, sizeof buf, week, selected);
        return std::string(buf);
    };
    std::string specify = with("specify"), specify2 = with("specify2");
    struct row {
        std::string times;
        bool internal;
        const char* filter;
        bool flag_set;      // the service flag "night" is on
        bool expected;
        const char* line;
    } rows[] = {
        {"", false, "internal", false, false, "Not forwarding external call"},
        {"", true, "external", false, false, "Not forwarding internal call"},
        {"", true, "internal", false, true, "Forward all calls"},
        {"", false, "external", false, true, "Forward all calls"},
        {"", false, "all", false, true, "Forward all calls"},
        {R"({"days":[]})", false, "", false, true, "No forward condition selected"},
        {specify, false, "", false, true, "Forwarding based on specific times"},
        {specify2, false, "", false, false, "Forwarding based on specific times"},
        // Six days: the text is taken as a flag name, which names nothing.
        {R"({"selected":"specify","days":["1","2","3","4","5","6"]})", false, "", false, true,
         "No forwarding condition found"},
        {R"({"selected":"-night"})", false, "", true, true, "Forwarding if night is active"},
        {R"({"selected":"-night"})", false, "", false, false, "Forwarding if night is active"},
        {R"({"selected":"night"})", false, "", false, true, "Forwarding if night is inactive"},
        {R"({"selected":"night"})", false, "", true, false, "Forwarding if night is inactive"},
        {R"({"selected":"-nosuchflag"})", false, "", false, true, "No forwarding condition found"},
        {R"({"selected":"nosuchflag"})", false, "", false, true, "No forwarding condition found"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.times + " " + r.filter);
        // A line of its own between the cases, so that a repeated line is
        // not folded into the one before.
        log_message(log_general, 1, 0, str(r.times.c_str()) + r.filter);
        flag_on = r.flag_set ? night : -1;
        EXPECT_EQ(met(r.times.c_str(), r.internal ? internal_leg : external_leg, r.filter), r.expected);
        EXPECT_TRUE(call_log_lines::logged(r.line));
    }
    // The schedule gets Sunday first (the array's last entry), the holidays,
    // no day mark, and the inversion for "specify2".
    EXPECT_EQ(last_schedule().count, 2);
    EXPECT_EQ(last_schedule().days, "sun|mon|tue|wed|thu|fri|sat");
    EXPECT_EQ(last_schedule().holidays, "12/24");
    EXPECT_EQ(last_schedule().day_mark, "");
    EXPECT_TRUE(last_schedule().invert);
}

TEST_F(call_forwarding_test, without_the_schedule_test_no_specified_time_holds) {
    working_hours_match.provide(nullptr);
    EXPECT_FALSE(met(R"({"selected":"specify","days":["","","","","","",""]})", external_leg, ""));
}

TEST_F(call_forwarding_test, timeouts_take_the_first_integer_text) {
    struct row {
        const char* first;
        const char* second;
        int seconds;
    } rows[] = {
        {"20", "", 20}, {" 7 ", "9", 7}, {"-5", "9", -5}, {"abc", "15", 15}, {"1.5", "x", 30},
        {"", "", 30},   {"", " 12", 12}, {"12s", "", 30}, {"-", "4", 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + "/" + r.second);
        EXPECT_EQ(ringing_timeout_seconds(str(r.first), str(r.second)), r.seconds);
    }
    // Mailbox: the extension's, else the tenant's; none without a mailbox.
    tenant_set("mb_timeout", "25");
    EXPECT_EQ(extension_mailbox_timeout(forwarding), 25);
    type_set(forwarding, "mb_timeout", "12");
    EXPECT_EQ(extension_mailbox_timeout(forwarding), 12);
    type_set(forwarding, "mb_enable", "fax");
    EXPECT_EQ(extension_mailbox_timeout(forwarding), -1);
    type_set(forwarding, "mb_enable", "false");
    EXPECT_EQ(extension_mailbox_timeout(forwarding), -1);
    EXPECT_EQ(extension_mailbox_timeout(night), -1);
    // No-answer forwarding: the extension's, else the tenant's, else 30.
    EXPECT_EQ(extension_cfn_timeout(forwarding), 30);
    tenant_set("cfn_timeout", "18");
    EXPECT_EQ(extension_cfn_timeout(forwarding), 18);
    type_set(forwarding, "cfn_timeout", "2");
    EXPECT_EQ(extension_cfn_timeout(forwarding), 2);
    // No answer: only the tenant's.
    EXPECT_EQ(domain_noanswer_timeout(forwarding), 30);
    tenant_set("noa_timeout", "45");
    EXPECT_EQ(domain_noanswer_timeout(forwarding), 45);
    tenant_set("noa_timeout", "soon");
    EXPECT_EQ(domain_noanswer_timeout(forwarding), 30);
}

}  // namespace

}  // namespace call_forwarding_test
