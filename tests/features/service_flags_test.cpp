// Service flags: the effective value, the clock step with and without an
// override, the keep-alive tick delay, and the announcement and classroom DND
// that a change sets off.
#include "calls/emergency_calls.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/audiofiles.h"
#include "config/columns/availbegin.h"
#include "config/columns/doors.h"
#include "config/columns/extlog.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/registrations.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "features/service_flags.h"
#include "features/door_opener.h"
#include "features/queues/activity_records.h"
#include "tests/calls/calls_fixture.h"
#include "storage/disk_table.h"
#include "util/date_format.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace service_flags_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }

// Filled by record_hoot and read by the tests. It outlives each fixture, so SetUp empties it.
std::vector<std::string> hoot_requests;
// Writes each request as one line: tenant, the account the target name leads to, file, requester.
// The words urgent and user are added only for those values, so an expected line without them also
// checks that the request was neither. Tenant 3 and group 7 would give "3 7 night_off.wav 7".
void record_hoot(int requester, int tenant, const str& target, const str& file, page_urgency urgency,
                 page_requester kind) {
    hoot_requests.push_back(std::to_string(tenant) + " " + std::to_string(account_find_by_alias(tenant, target)) +
                            " " + T(file) + " " + std::to_string(requester) +
                            (urgency == page_urgency::urgent ? " urgent" : "") +
                            (kind == page_requester::user ? " user" : ""));
}

// 2024-12-24 00:00:00 UTC, a Tuesday.
constexpr int64_t day_start = 1735000000 - (1735000000 % 86400);

usec_time at(int64_t seconds) { return usec_time::from_seconds(uint64_t(seconds)); }

// One flag, night, runs by the clock and pages one group. The tests pass their own times to the
// update step, so no result here waits for real time to go by.
class service_flags_test : public calls_test {
protected:
    int flag = 0, group = 0;
    void SetUp() override {
        calls_test::SetUp();
        hoot_requests.clear();
        hoot_play_request.provide(record_hoot);
        // The only zone read has no offset and no summer time, so local time equals UTC and
        // day_start plus n * 3600 is n o'clock for the tenant.
        timezones_reset();
        timezones_read(str("<timezones><zone name=\"Etc/Plain\"><gmt_offset>0</gmt_offset><dst_offset>0</dst_offset>"
                           "</zone></timezones>"));
        tenant_set("tz", "Etc/Plain");
        flag = add_account(srvflags::rows, "srvflags", {"night"});
        group = add_account(hoots::rows, "hoots", {"400"});
        // The hours are the day's open hours. The flag reads false inside them and true outside,
        // the same on each weekday, so a test may cross midnight without a change of rule.
        for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}) type_set(flag, day, "8am-6pm");
        type_set(flag, "mode", "clock");
        // The cell holds the group's account id as text, not its name 400.
        type_set(flag, "page", std::to_string(group).c_str());
        // These cells hold row numbers of audiofiles. audio1 is played when the flag turns true
        // and audio2 when it turns false.
        int on = audiofiles::rows.new_row(false), off = audiofiles::rows.new_row(false);
        audiofiles::rows.set(on, audiofiles::name, str("night_on.wav"), false, false);
        audiofiles::rows.set(off, audiofiles::name, str("night_off.wav"), false, false);
        type_set(flag, "audio1", std::to_string(on).c_str());
        type_set(flag, "audio2", std::to_string(off).c_str());
    }
    void TearDown() override {
        // Both the request hook and the zones are set outside the fixture and have to be undone
        // before the next test.
        hoot_play_request.provide(nullptr);
        timezones_reset();
        calls_test::TearDown();
    }
    // flag is an account id, that is a row of users; the id cell of that row holds the number of
    // the flag's own row in srvflags. Reading srvflags at flag itself would hit a different row.
    std::string cell(const char* column) {
        return T(srvflags::rows.get(users::rows.get(flag, users::id).to_int(), column_named(srvflags::rows, str(column))));
    }
};

}  // namespace

// The delay runs to the next quarter minute but is never under 10 seconds. At second 2 it is 13
// and at 47 it is 13, landing on 15 and 60. At 14 the quarter is 1 second away, so the wait is 10
// and the tick falls on 24.
TEST_F(service_flags_test, tick_delays_fall_on_quarter_minutes) {
    struct row {
        int64_t second;
        int delay;
    } rows[] = {{0, 15}, {2, 13}, {5, 10}, {6, 10}, {7, 10}, {14, 10}, {15, 15}, {17, 13}, {22, 10}, {47, 13}};
    for (const row& r : rows) EXPECT_EQ(service_flag_tick_delay(day_start + r.second), r.delay) << r.second;
}

TEST_F(service_flags_test, clock_flag_with_an_override) {
    // Every later step counts hours from day_start, so the test stops here if the date, the zone
    // or the weekday, 3 for a Tuesday, is not as assumed.
    ASSERT_EQ(T(format_time_numeric_weekday(day_start + 12 * 3600, timezone_of_account(flag))), "2024 12 24 12:00:00 3");
    // Noon: the clock says false (inside the day's hours); the first step records it.
    service_flag_clock_update(at(day_start + 11 * 3600), flag, false);
    EXPECT_EQ(cell("last"), "false");
    // Whatever the first step asked for is dropped, so the checks below see only what the override
    // and later steps cause.
    hoot_requests.clear();
    type_set(flag, "state", "true");  // the override at 12:00
    EXPECT_EQ(T(service_flag_state(flag)), "true");
    // The clock still says false, as it did at the last step, so there is no clock change to act
    // on: the override stays and nothing is announced.
    service_flag_clock_update(at(day_start + 12 * 3600), flag, false);
    EXPECT_TRUE(hoot_requests.empty());
    // 18:00: the clock turns true, which the override already says: it stays, nothing is announced.
    service_flag_clock_update(at(day_start + 18 * 3600 + 5), flag, false);
    EXPECT_EQ(cell("last"), "true");
    EXPECT_EQ(cell("state"), "true");
    EXPECT_TRUE(hoot_requests.empty());
    // 08:00 the next day: the clock turns false, the override goes and false is applied.
    service_flag_clock_update(at(day_start + 86400 + 8 * 3600 + 5), flag, false);
    EXPECT_EQ(cell("last"), "false");
    EXPECT_EQ(cell("state"), "");
    ASSERT_EQ(hoot_requests.size(), 1u);
    // The last number is the requester, and it is the paged group itself, not the flag.
    EXPECT_EQ(hoot_requests[0], std::to_string(tenant) + " " + std::to_string(group) + " night_off.wav " +
                                    std::to_string(group));
    // Without an override the clock's own change is announced with audio1.
    service_flag_clock_update(at(day_start + 86400 + 19 * 3600), flag, false);
    ASSERT_EQ(hoot_requests.size(), 2u);
    EXPECT_NE(hoot_requests[1].find("night_on.wav"), std::string::npos);
}

// With an empty mode the hours play no part: the state cell alone decides, and last keeps what was
// applied, so only a difference between the two sets off a page.
TEST_F(service_flags_test, manual_flag_and_control_flag) {
    type_set(flag, "mode", "");
    type_set(flag, "state", "true");
    service_flag_clock_update(at(day_start), flag, false);
    EXPECT_EQ(cell("last"), "true");
    ASSERT_EQ(hoot_requests.size(), 1u);
    // The same state again applies nothing.
    service_flag_clock_update(at(day_start + 60), flag, false);
    EXPECT_EQ(hoot_requests.size(), 1u);
    int control = add_account(srvflags::rows, "srvflags", {"paging_on"});
    type_set(control, "state", "false");
    type_set(flag, "ctrlflag", "paging_on");
    // This is a real change from true to false, which would page with audio2. The count staying at
    // 1 therefore shows that the control flag held the page back.
    type_set(flag, "state", "false");
    service_flag_clock_update(at(day_start + 120), flag, false);
    EXPECT_TRUE(test_log::logged("Service flag paging_on inhibits paging"));
    EXPECT_EQ(hoot_requests.size(), 1u);
    // No paging group: nothing, silently.
    type_set(flag, "page", "");
    service_flag_page(tenant, flag, str("audio1"));
    EXPECT_EQ(hoot_requests.size(), 1u);
}

// Asking for the state of an account that is not a flag gives false and a log line.
TEST_F(service_flags_test, state_text_of_other_accounts) {
    int ext = add_extension({"100"});
    EXPECT_EQ(T(service_flag_state(ext)), "false");
    EXPECT_TRUE(test_log::logged("Account 100 is not a service flag"));
}

// Four extensions differ in one point each. cls and done name no flag of their own, so the
// tenant's dndflag, night, applies to them; other names day, which takes the place of the tenant's
// choice.
TEST_F(service_flags_test, dnd_follows_only_classroom_extensions) {
    int cls = add_extension({"201"}), office = add_extension({"202"}), done = add_extension({"203"}),
        other = add_extension({"204"});
    type_set(cls, "euse", "class");
    type_set(done, "euse", "class");
    type_set(done, "dnd", "true");
    type_set(other, "euse", "class");
    type_set(other, "dndflag", "day");
    add_account(srvflags::rows, "srvflags", {"day"});
    tenant_set("dndflag", "night");
    (void)office;
    service_flag_dnd(flag, true);
    // An applied DND change leaves one extlog row for the account, so the row count tells whether
    // the flag reached it.
    auto entries = [](int account) { return extlog::rows.find_all(extlog::u, str(account)).size(); };
    EXPECT_EQ(entries(cls), 1u);
    EXPECT_EQ(entries(office), 0u);  // not a classroom phone
    EXPECT_EQ(entries(done), 0u);    // already in DND
    EXPECT_EQ(entries(other), 0u);   // follows another flag
}

// Each account names the flag in another way, and about half of them must not count as references.
// Only those in want are expected back.
TEST_F(service_flags_test, references_of_a_flag) {
    int day = add_account(srvflags::rows, "srvflags", {"day"});
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    // One cell names two flags, so this hunt group has to show up for night and for day. Night is
    // written with a capital here while the flag's name has none, so case does not matter.
    type_set(hunt, "flag", "#nNight Day");
    int queue_i = add_account(acds::rows, "acds", {"600"});
    type_set(queue_i, "flag", "#i");
    int queue_wav = add_account(acds::rows, "acds", {"601"});
    type_set(queue_wav, "flag3", "night");  // no wavfile3: no reference
    int queue_cond = add_account(acds::rows, "acds", {"602"});
    // The condition and its parameter belong together by their number: cond2 makes parm2 the name
    // of a flag.
    type_set(queue_cond, "cond2", "flagn");
    type_set(queue_cond, "parm2", "night");
    int cell_minus = add_extension({"101"});
    // The cell holds an account id, and a minus in front inverts the flag. It still refers to the
    // flag, so the sign must be taken off before comparing.
    type_set(cell_minus, "cell_night", ("-" + std::to_string(flag)).c_str());
    int cell_specify = add_extension({"102"});
    type_set(cell_specify, "cell_night", "specify");
    int cell_abc = add_extension({"103"});
    // Neither an id nor a known word, so it refers to no flag.
    type_set(cell_abc, "cell_night", "abc");
    int forward_empty = add_extension({"104"});
    // The times select the flag, but there is no cfa target to forward to, so this does not count.
    // The next extension has a target and does, even with the inverted name.
    type_set(forward_empty, "cfa_times", "{\"selected\":\"night\"}");
    int forward = add_extension({"105"});
    type_set(forward, "cfa", "200");
    type_set(forward, "cfa_times", "{\"selected\":\"-night\"}");
    int disabled = add_account(hunts::rows, "hunts", {"301"});
    type_set(disabled, "flag", "night");
    // The flag cell alone would match; being disabled is what keeps this group out.
    user_set(disabled, "disabled", "true");
    type_set(flag, "ctrlflag", "night");  // the flag names itself
    int_set refs = service_flag_references(tenant, flag);
    std::vector<int> got;
    for (int r : refs) got.push_back(r);
    std::vector<int> want{flag, hunt, queue_cond, cell_minus, forward};
    // got keeps the order in which the set is walked, so the comparison also needs the set to run
    // in ascending ids.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    int_set day_refs = service_flag_references(tenant, day);
    EXPECT_EQ(day_refs.size(), 1u);
    EXPECT_TRUE(day_refs.contains(hunt));
    (void)queue_i;
    (void)queue_wav;
    (void)cell_specify;
    (void)cell_abc;
    (void)forward_empty;
    (void)disabled;
}

// The change handed to service_flag_set_state decides, not a comparison with what the flag reads
// at that moment; otherwise a flag that already reads on would leave its doors shut.
TEST_F(service_flags_test, doors_follow_the_flag_whatever_it_shows) {
    // Which doors are held open is kept apart from the tables, so it is cleared both before and
    // after the test.
    door_control_reset();
    int door = add_account(doors::rows, "doors", {"900"}), other = add_account(doors::rows, "doors", {"901"});
    type_set(door, "flag", "night");
    type_set(other, "flag", "day");
    add_account(srvflags::rows, "srvflags", {"day"});
    // The door needs a registered station to be told. This one row is the 1 in the logged count.
    int station = registrations::rows.new_row(false);
    registrations::rows.set(station, registrations::tuser, str(door), false, false);
    registrations::rows.set(station, registrations::callid, str("station-1"), false, true);
    // The flag already reads on when its change is applied: the door is told all the same.
    service_flag_state_text.provide([](int) { return str("true"); });
    service_flag_set_state(tenant, flag, str("true"));
    EXPECT_TRUE(test_log::logged("Automatically opening door 900 from service flag night"));
    EXPECT_TRUE(test_log::logged("Door 900: ALERT=OUT1_SOS to 1 registrations"));
    EXPECT_TRUE(door_is_held_open(door));
    EXPECT_FALSE(test_log::logged("Automatically opening door 901 from service flag night"));
    // Taken off before the closing step, so that neither it nor a later test reads the fixed true.
    service_flag_state_text.provide(nullptr);
    service_flag_set_state(tenant, flag, str("false"));
    EXPECT_TRUE(test_log::logged("Automatically closing door 900 from service flag night"));
    EXPECT_TRUE(test_log::logged("Door 900: ALERT=OUT1_CLR to 1 registrations"));
    EXPECT_FALSE(door_is_held_open(door));
    EXPECT_FALSE(door_is_open(door));
    door_control_reset();
}

// Two paths refresh availability: a flag change reaches the accounts whose rule names the flag,
// and the tick reaches those with specified hours. Each part of the test checks that the other
// path's accounts are left alone.
TEST_F(service_flags_test, availability_follows_the_cell_phone_rules) {
    // An open "available" period that a refresh closes (no registration):
    // whether it is still open tells whether the account was refreshed.
    local_time_fields then = time_to_local_fields(day_start, str("Etc/Plain"));
    auto open_period = [&](int account) { activity_begin(tenant, account, 0, str("available"), then); };
    // Closing a period empties its begin cell but keeps the row. A row that is not found gives
    // false, the same as a period still open.
    auto refreshed = [&](int account) {
        int row = availbegin::rows.find(availbegin::user, str(account), availbegin::activity, str("available"));
        return row > 0 && availbegin::rows.get(row, availbegin::begin).empty();
    };
    std::string id = std::to_string(flag);
    struct row {
        const char* name;
        std::string cell_night;
        bool refreshed;
    } rows[] = {
        {"301", id, true},           // the flag's account id
        {"302", "-" + id, true},     // the inverted flag
        {"303", "", true},           // follows the tenant's rule, which names the flag
        {"304", "specify", false},   // specified hours: the tick's
        {"305", "99", false},        // another flag
    };
    // Runs parallel to rows, so index i means the same extension in both, and in want further
    // down.
    std::vector<int> accounts;
    for (const row& r : rows) {
        int account = add_extension({r.name});
        type_set(account, "cell_night", r.cell_night.c_str());
        // Opened before the flag changes, because only an open period can show the refresh.
        open_period(account);
        accounts.push_back(account);
    }
    // Gives 303, whose own cell is empty, its rule. It must be set before the flag changes.
    tenant_set("cell_night", id.c_str());
    service_flag_set_state(tenant, flag, str("true"));
    for (size_t i = 0; i < accounts.size(); i++) EXPECT_EQ(refreshed(accounts[i]), rows[i].refreshed) << rows[i].name;

    // The tick refreshes the specified hours, of the extension and of a tenant's followers.
    tenant_set("cell_night", "specify");
    // The first part closed three of the periods, so all are opened again; without this they would
    // count as refreshed by the tick.
    for (int account : accounts) open_period(account);
    availability_refresh_specified_hours();
    // In the order of rows: 303 now gets specify from the tenant and 304 has it itself, so these
    // two are refreshed. The other three name a flag, which the tick leaves alone.
    bool want[] = {false, false, true, true, false};
    for (size_t i = 0; i < accounts.size(); i++) EXPECT_EQ(refreshed(accounts[i]), want[i]) << rows[i].name;
}

}  // namespace service_flags_test
