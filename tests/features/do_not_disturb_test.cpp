// An extension's do-not-disturb: the stored state, reason, forward and end,
// who is told of a change and who is not, the period's end by its timer and
// after a restart, and whom the state holds against.
#include "calls/call_legs.h"
#include "config/account_hooks.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/clock.h"
#include "core/timer.h"
#include "features/do_not_disturb.h"
#include "features/call_handler.h"
#include "sip/feature_events.h"
#include "tests/calls/calls_fixture.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace do_not_disturb_test {

namespace {

// Notices from all the hooks, in order of arrival. The hooks are plain functions without access to
// the fixture, so the list lives here, and SetUp empties it to keep an earlier test's notices out.
std::vector<std::string>& told() {
    static std::vector<std::string> v;
    return v;
}
void record_csta(int, const str& feature, const str& value) {
    told().push_back("csta " + test_log::text(feature) + "=" + test_log::text(value));
}
void record_pms(int, const str& name, const str& state) {
    told().push_back("pms " + test_log::text(name) + " " + test_log::text(state));
}
void record_script(int, int, bool on, const str& reason) {
    // With an empty reason the text keeps its trailing space, so switching off is recorded as
    // "script off ".
    told().push_back(std::string("script ") + (on ? "on " : "off ") + test_log::text(reason));
}
void record_feature_event(int, unsigned, int) { told().push_back("feature event"); }
void record_lamp(int, const str& code, bool on) {
    told().push_back("lamp " + test_log::text(code) + (on ? " on" : " off"));
}
// Stands in for the permission check: 200 is the one forward destination allowed, which lets a
// test see both outcomes.
bool forward_to_200_only(int, int, const str& number) { return number == "200"; }

bool has(const std::string& what) {
    for (const std::string& t : told())
        if (t == what) return true;
    return false;
}

// An action URL without host logs the URL it would have asked for.
std::string asked(const std::string& url) { return "Action URL request " + url; }

class do_not_disturb_test : public calls_test {
protected:
    int ext = 0, row = 0, caller = 0;
    void SetUp() override {
        calls_test::SetUp();
        timezones_read(str());
        ext = add_extension({"101"});
        caller = add_extension({"100"});
        // The account id is not the row number in the extensions table. The id column of the
        // account's users row leads to it, and cell() and the restore test need that row.
        row = users::rows.get(ext, users::id).to_int();
        told().clear();
        csta_notify_feature.provide(record_csta);
        pms_notify_dnd.provide(record_pms);
        pms_script_dnd.provide(record_script);
        notify_feature_event.provide(record_feature_event);
        star_code_dialog_set.provide(record_lamp);
        call_forward_permitted.provide(forward_to_200_only);
        // The star code whose lamp is to follow the state; without it there would be no "lamp *78"
        // notice to look for.
        tenant_set("code_dndt", "*78");
        // The placeholders put the state, reason and duration into the logged URL, so one log line
        // shows all three values handed over.
        users::rows.set(ext, users::acturl_dnd, str("{\"url\":\"/on?s={state}&r={reason}&d={duration}\"}"), false, false);
        users::rows.set(ext, users::acturl_cleardnd, str("{\"url\":\"/off?s={state}&e={extension}\"}"), false, false);
    }
    void TearDown() override {
        // Both accounts are switched off first, because a pending end would stay in the count that
        // dnd_statistics() reports and spoil the next test's numbers.
        for (int a : {ext, caller}) account_set_dnd(a, str(), str("false"), str(), str(), str());
        csta_notify_feature.provide(nullptr);
        pms_notify_dnd.provide(nullptr);
        pms_script_dnd.provide(nullptr);
        notify_feature_event.provide(nullptr);
        star_code_dialog_set.provide(nullptr);
        call_forward_permitted.provide(nullptr);
        timezones_reset();
        calls_test::TearDown();
    }
    std::string cell(const char* column) { return test_log::text(extensions::rows.get(row, column_named(extensions::rows, str(column)))); }
    // Seconds from now to the stored end.
    int64_t stored_remaining() {
        // The stored end is seconds, optionally followed by a colon and a word, such as
        // "1700000000:eod". The part before the colon is read; ":eot" has nothing there and so no
        // end to measure.
        str end = extensions::rows.get(row, extensions::dnd_expiry);
        int colon = end.find(':');
        str first = colon < 0 ? end : end.substr(0, colon);
        return int64_t(usec_time::from_seconds_text(first).seconds()) - int64_t(usec_time::now().seconds());
    }
    // Empties the log as well as the notices, so that a later check for a logged URL cannot be met
    // by a line from an earlier step.
    void clear_told() {
        told().clear();
        log_buffer_global().records.clear();
    }
};

TEST_F(do_not_disturb_test, tenant_default_duration_ends_by_the_timer) {
    tenant_set("dnd_duration", "3600");
    // Taken before the state is set, so that armed plus 3590 seconds is sure to lie before the
    // end, however long the steps in between take.
    usec_time armed = scheduler_now();
    // The duration is left empty, which makes the tenant's dnd_duration of 3600 seconds apply.
    account_set_dnd(ext, str("web"), str("true"), str("lunch break"), str(), str());
    EXPECT_EQ(cell("dnd"), "true");
    EXPECT_EQ(cell("dnd_reason"), "lunch break");
    // The two seconds of tolerance cover the clock moving on between storing the end and reading
    // it.
    EXPECT_NEAR(double(stored_remaining()), 3600.0, 2.0);
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":1}");
    // The reason stays percent-encoded in the action URL.
    EXPECT_TRUE(test_log::logged(asked("/on?s=true&r=lunch%20break&d=3600"))) << "action URL";
    for (const char* t : {"lamp *78 on", "feature event", "csta dnd=true", "pms 101 1", "script on lunch break"})
        EXPECT_TRUE(has(t)) << t;
    clear_told();
    // Time is not waited for: the queue is told to run what is due at a given moment. Ten seconds
    // before the end the state must still hold.
    control_timer_queue.run_due(usec_time(armed.v + 3590 * uint64_t(1000000)));
    EXPECT_EQ(cell("dnd"), "true");
    control_timer_queue.run_due(usec_time(scheduler_now().v + 3700 * uint64_t(1000000)));
    EXPECT_EQ(cell("dnd"), "false");
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":0}");
    EXPECT_TRUE(test_log::logged(asked("/off?s=false&e=101")));
    // The end by timer tells the same receivers as switching off by hand would, and the reason is
    // gone by then.
    for (const char* t : {"lamp *78 off", "pms 101 0", "script off ", "csta dnd=false"}) EXPECT_TRUE(has(t)) << t;
}

TEST_F(do_not_disturb_test, end_of_day_and_until_switched_off) {
    // 23:30 local time: half an hour to midnight.
    for (const char* zone : {"GMT", "Nowhere/Unknown"}) {
        // At 23:30 there are 30 minutes left, 30 * 60 = 1800 seconds. The unknown zone must give
        // the same, since the start and the period are worked out with the same zone name.
        int64_t start = local_time_to_epoch(str(zone), 2026, 3, 14, 23, 30, 0);
        EXPECT_EQ(dnd_period_seconds(str("eod"), start, str(zone)), 1800) << zone;
    }
    // Negative, unreadable and empty durations count as 0. Large ones are capped at 100 years of
    // 366 days, 3162240000 seconds, including a number too long for 64 bits. The int64_t in the
    // product matters, as that value does not fit a 32-bit int.
    struct c { const char* duration; int64_t seconds; } cases[] = {
        {"90", 90}, {"-5", 0}, {"soon", 0}, {"", 0}, {"99999999999999", int64_t(100) * 366 * 86400},
        {"999999999999999999999999999999", int64_t(100) * 366 * 86400}};
    for (const c& x : cases) EXPECT_EQ(dnd_period_seconds(str(x.duration), 0, str("UTC")), x.seconds) << x.duration;

    account_set_dnd(ext, str(), str("true"), str("away"), str("eod"), str());
    std::string end = cell("dnd_expiry");
    EXPECT_EQ(end.substr(end.size() - 4), ":eod");
    EXPECT_GT(stored_remaining(), 0);
    // The end of the day can be at most 86400 seconds away; the exact figure depends on when the
    // test runs, so just the range is checked.
    EXPECT_LE(stored_remaining(), 86400);
    // The same reason with "eot": no notice, the end becomes ":eot".
    clear_told();
    account_set_dnd(ext, str(), str("true"), str("away"), str("eot"), str());
    EXPECT_EQ(cell("dnd_expiry"), ":eot");
    EXPECT_TRUE(told().empty());
    // The end of the day no longer ends it.
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":0}");
    EXPECT_FALSE(test_log::logged(asked("/on?s=true&r=away&d=eot")));
}

TEST_F(do_not_disturb_test, reason_change_alone_tells_lamps_but_sends_no_action_url) {
    account_set_dnd(ext, str(), str("true"), str("meeting"), str("eot"), str());
    clear_told();
    // State and end stay as they are and the reason alone differs. Lamps, feature events and CSTA
    // are told again, while the PMS, its script and the action URL hear of changes of the state
    // itself.
    account_set_dnd(ext, str(), str("true"), str("call me later"), str("eot"), str());
    EXPECT_EQ(cell("dnd_reason"), "call me later");
    for (const char* t : {"lamp *78 on", "feature event", "csta dnd=true"}) EXPECT_TRUE(has(t)) << t;
    EXPECT_FALSE(has("pms 101 1"));
    EXPECT_FALSE(has("script on call me later"));
    EXPECT_FALSE(test_log::logged(asked("/on?s=true&r=call%20me%20later&d=eot")));
    // Nothing changed at all: nobody is told.
    clear_told();
    account_set_dnd(ext, str(), str("true"), str("call me later"), str("eot"), str());
    EXPECT_TRUE(told().empty());
}

TEST_F(do_not_disturb_test, forward_kept_only_when_permitted) {
    account_set_dnd(ext, str(), str("true"), str(), str("eot"), str("200"));
    EXPECT_EQ(cell("dnd_forward"), "200");
    // A refused destination also removes the permitted 200 stored before it. Do-not-disturb itself
    // still goes on, so the refusal affects the forward alone.
    account_set_dnd(ext, str(), str("true"), str(), str("eot"), str("0044123"));
    EXPECT_EQ(cell("dnd_forward"), "");
    EXPECT_EQ(cell("dnd"), "true");
    EXPECT_TRUE(test_log::logged("Call forward DND destination 0044123 for user 101 is not allowed"));
}

TEST_F(do_not_disturb_test, restore_after_a_restart) {
    // Offsets are seconds from now, and timers is the count of pending ends expected after the
    // restore. The ":eod" suffix must not keep the time in front of it from being read.
    struct c { const char* what; int64_t offset; const char* suffix; bool still_on; int timers; } cases[] = {
        {"end passed while down", -30, "", false, 0},
        {"end ahead", 600, "", true, 1},
        {"end of day ahead", 600, ":eod", true, 1},
    };
    for (const c& x : cases) {
        // The cells are written straight to the table, past account_set_dnd(), so the state is
        // stored but no timer runs, just as after a restart.
        extensions::rows.set(row, extensions::dnd, str("true"), false, false);
        // The sum is done in signed 64 bits because the offset may be negative, and is then turned
        // into microseconds, the unit of usec_time.
        usec_time end(uint64_t(int64_t(usec_time::now().seconds()) + x.offset) * 1000000u);
        extensions::rows.set(row, extensions::dnd_expiry, end.to_text() + str(x.suffix), false, false);
        dnd_restore_expiry(ext);
        EXPECT_EQ(cell("dnd") == "true", x.still_on) << x.what;
        EXPECT_EQ(test_log::text(dnd_statistics()), "{\"dnd_timeouts\":" + std::to_string(x.timers) + "}") << x.what;
        // Takes the armed timer away again, so that the next case starts from a count of 0.
        account_set_dnd(ext, str(), str("false"), str(), str(), str());
    }
    // Until switched off: nothing to re-arm.
    extensions::rows.set(row, extensions::dnd, str("true"), false, false);
    extensions::rows.set(row, extensions::dnd_expiry, str(":eot"), false, false);
    dnd_restore_expiry(ext);
    EXPECT_EQ(cell("dnd"), "true");
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":0}");
}

TEST_F(do_not_disturb_test, statistics_count_pending_ends) {
    // The count covers all accounts together, so two extensions with an end give 2, and switching
    // one off takes just its own timer away.
    account_set_dnd(ext, str(), str("true"), str(), str("100"), str());
    account_set_dnd(caller, str(), str("true"), str(), str("200"), str());
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":2}");
    account_set_dnd(caller, str(), str("false"), str(), str(), str());
    EXPECT_EQ(dnd_statistics(), "{\"dnd_timeouts\":1}");
}

}  // namespace

}  // namespace do_not_disturb_test
