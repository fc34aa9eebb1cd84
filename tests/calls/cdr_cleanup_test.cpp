// The clean-up pass of CDRs and recordings: count limits, age limits per
// tenant and the orphan sweep that spares the rows of calls still going.
#include "calls/cdr_cleanup.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace cdr_cleanup_test {

using cdr_test::add_row;

namespace {

// Runs the clean-up pass on tables filled by hand and checks which rows, files and log lines
// remain. The tests pass cdr_cleanup a time of their own instead of the real clock, so ages are
// exact to the second and a limit can be tried on both sides. The fixture makes a tenant for the
// CDRs and empties the call table before and after a test, because the calls in it decide which
// leg rows the orphan sweep spares. The order in which rows are added matters, since an earlier
// row can protect the ones behind it.
class cdr_cleanup_test : public loaded_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
        cobjs.clear();
    }
    void TearDown() override {
        cobjs.clear();
        loaded_dir_test::TearDown();
    }
    // A CDR of the tenant started at the given second, with one leg row.
    int call(int start, const char* call_id) {
        std::string t = std::to_string(start) + ".000000", d = std::to_string(tenant);
        // The leg row shares the call-ID with the CDR, so a test can see whether a removed CDR
        // took its leg rows along.
        add_row(cdre::rows, {{"cid", call_id}, {"i", "leg"}});
        return add_row(cdr::rows, {{"i", call_id}, {"d", d.c_str()}, {"t0", t.c_str()}});
    }
};

}  // namespace

TEST_F(cdr_cleanup_test, count_limit_removes_a_hundred_per_pass) {
    // The count starts 150 above the limit of 25000, so it goes to 25050 and then to 25000: the
    // second pass stops at the limit after 50 rows. The rows are empty, which shows that a CDR
    // without a call-ID is logged and still removed.
    for (int i = 0; i < 25150; i++) cdr::rows.new_row(false);
    log_clear();
    cdr_cleanup(usec_time::from_seconds(1000));
    EXPECT_EQ(cdr::rows.row_count(), 25050);
    EXPECT_TRUE(test_log::logged("Removed 100 CDR and 0 recordings"));
    EXPECT_TRUE(test_log::logged("Object 1 has no CDR call-ID"));
    cdr_cleanup(usec_time::from_seconds(1000));
    EXPECT_EQ(cdr::rows.row_count(), 25000);
    EXPECT_TRUE(test_log::logged("Removed 50 CDR and 0 recordings"));
    log_clear();
    cdr_cleanup(usec_time::from_seconds(1000));
    EXPECT_EQ(cdr::rows.row_count(), 25000);
    // A pass that removes nothing writes no summary line; the log was cleared before it so that
    // the earlier summaries do not count.
    EXPECT_FALSE(test_log::logged_prefix("Removed "));
}

TEST_F(cdr_cleanup_test, tenant_keep_time_and_the_first_young_cdr_protects_the_rest) {
    domains::rows.set(tenant, domains::cdr_keep, str("36h"), false, false);
    const int now = 1000000;
    // 36h is 129600 seconds. A CDR aged 129601 goes and one aged exactly 129600 stays, so the
    // limit itself still counts as young. The row without a start is removed too.
    int old_one = call(now - 129601, "a@pbx");
    int no_start = add_row(cdr::rows, {{"i", "b@pbx"}, {"d", std::to_string(tenant).c_str()}});
    int young = call(now - 129600, "c@pbx");
    int older_later = call(now - 200000, "d@pbx");
    cdr_cleanup(usec_time::from_seconds(now));
    EXPECT_FALSE(cdr::rows.exists(old_one));
    EXPECT_FALSE(cdr::rows.exists(no_start));
    EXPECT_TRUE(cdr::rows.exists(young));
    // At 200000 seconds this CDR is past the limit, but it was added after the young one, and the
    // pass does not get beyond that.
    EXPECT_TRUE(cdr::rows.exists(older_later));
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("a@pbx")), 0);
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("c@pbx")), 1);
    EXPECT_TRUE(test_log::logged("Removed 2 CDR and 0 recordings"));
}

// Each pass judges the tenant's oldest CDR by its start as read before while
// that row and its call-ID stay: later passes age it with their own time, and
// another oldest row, or the row under another call-ID, is read again.
TEST_F(cdr_cleanup_test, the_oldest_start_is_read_again_when_the_oldest_row_changes) {
    domains::rows.set(tenant, domains::cdr_keep, str("36h"), false, false);
    const int now = 1000000, keep = 129600;
    int first = call(now - 10, "a@pbx");
    int second = call(now - 5, "b@pbx");
    struct step {
        int at;                    // the pass's time
        const char* restamp_i;     // when set: the oldest row takes this call-ID
        int restamp_age;           // and a start this many seconds before the pass
        // The first CDR is 10 seconds old at now. In the second step its age is exactly 129600 and
        // it stays; one second later it is 129601 and goes, while the second CDR has reached
        // 129596. The last step turns the time back to now + 100, where the second CDR's first
        // start would make it 105 seconds old. It goes only if its new start is read.
        bool first_kept, second_kept;
    } steps[] = {
        {now, nullptr, 0, true, true},
        {now + keep - 10, nullptr, 0, true, true},
        {now + keep - 9, nullptr, 0, false, true},
        {now + 100, "c@pbx", keep + 1, false, false},
    };
    int n = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(n++);
        if (s.restamp_i) {
            // By the last step the first row is gone, so the second one is the oldest and takes
            // the new values.
            int oldest = cdr::rows.exists(first) ? first : second;
            std::string t = std::to_string(s.at - s.restamp_age) + ".000000";
            cdr::rows.set(oldest, cdr::i, str(s.restamp_i), false);
            cdr::rows.set(oldest, cdr::t0, str(t.c_str()), true);
        }
        cdr_cleanup(usec_time::from_seconds(uint64_t(s.at)));
        EXPECT_EQ(cdr::rows.exists(first), s.first_kept);
        EXPECT_EQ(cdr::rows.exists(second), s.second_kept);
    }
}

TEST_F(cdr_cleanup_test, empty_tenant_keep_uses_the_system_value) {
    const int now = 10000000;
    // The tenant's cdr_keep stays empty here. The limit that shows is 2419200 seconds, which is 28
    // days, again with the exact age still kept.
    int old_one = call(now - 2419201, "a@pbx");
    int kept = call(now - 2419200, "b@pbx");
    cdr_cleanup(usec_time::from_seconds(now));
    EXPECT_FALSE(cdr::rows.exists(old_one));
    EXPECT_TRUE(cdr::rows.exists(kept));
}

TEST_F(cdr_cleanup_test, orphan_sweep_spares_a_live_calls_leg_rows) {
    int live = cobjs.new_row();
    cobjs.set(live, cobj_col::call_id, str("live@pbx"));
    add_row(cdri::rows, {{"cid", "gone@pbx"}});
    add_row(cdre::rows, {{"cid", "gone@pbx"}});
    int live_leg = add_row(cdre::rows, {{"cid", "live@pbx"}});
    int behind = add_row(cdre::rows, {{"cid", "gone2@pbx"}});
    add_row(cdrt::rows, {{"cid", "gone@pbx"}});
    cdr_cleanup(usec_time::from_seconds(1000));
    EXPECT_EQ(cdri::rows.row_count(), 0);
    EXPECT_EQ(cdrt::rows.row_count(), 0);
    EXPECT_TRUE(cdre::rows.exists(live_leg));
    // This row has no live call either, yet it stays in this pass because it lies behind the
    // spared row. A leg row that is left does not prove that its call is still going.
    EXPECT_TRUE(cdre::rows.exists(behind));
    EXPECT_EQ(cdre::rows.row_count(), 2);
}

TEST_F(cdr_cleanup_test, recordings_go_with_their_files) {
    ctrl_write_setting(setting_max_rec_num, str("1"));
    ASSERT_EQ(mkdir("recordings", 0755), 0);
    cdr_test::write("recordings/1.wav", "x");
    cdr_test::write("recordings/2.wav", "y");
    // The recordings are one second old at the pass, so it is the count limit of 1 that removes
    // the first of them, not their age.
    std::string d = std::to_string(tenant), t = std::to_string(9999) + ".000000";
    int first = add_row(recs::rows, {{"d", d.c_str()}, {"f", "recordings/1.wav"}, {"t", t.c_str()}});
    int second = add_row(recs::rows, {{"d", d.c_str()}, {"f", "recordings/2.wav"}, {"t", t.c_str()}});
    cdr_cleanup(usec_time::from_seconds(10000));
    EXPECT_FALSE(recs::rows.exists(first));
    EXPECT_TRUE(recs::rows.exists(second));
    EXPECT_NE(access("recordings/1.wav", F_OK), 0);
    EXPECT_EQ(access("recordings/2.wav", F_OK), 0);
    EXPECT_TRUE(test_log::logged("Removed 0 CDR and 1 recordings"));
    // Puts the limit back to 25000, so that the value of 1 does not carry over to other tests.
    ctrl_write_setting(setting_max_rec_num, str("25000"));
}

}  // namespace cdr_cleanup_test
