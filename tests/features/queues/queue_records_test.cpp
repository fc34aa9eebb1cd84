// The queue call records kept parsed in memory: after each change of the
// rows, the statistics document and the report made from the kept records
// equal the ones made after reading every row from its file again.
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "features/queues/queue_records.h"
#include "features/queues/queue_reports.h"
#include "features/queues/queue_statistics.h"
#include "storage/disk_table.h"
#include "util/timezone.h"
#include "tests/common/account_rows.h"
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace queue_records_test {

namespace {

// One change of the rows: a new record (of a day, of our queue or of the
// other tenant's), a cell of an earlier one changed, or one deleted.
struct step {
    // The kind decides which fields count: add reads day, other_tenant and talk_ms; change and
    // change_main read which, column and value; remove reads which alone. The rest keep their
    // defaults.
    enum kind { add, change, change_main, remove } what;
    const char* day = "";
    bool other_tenant = false;
    // An empty text makes a missed call; any other makes an answered one, with an agent and no
    // reason.
    const char* talk_ms = "";
    int which = 0;              // the earlier record, by the order of adding
    const char* column = "";    // its cell to change
    const char* value = "";
};

// The steps run in order and the answers are compared after each one, so a case with two changes
// also checks the state between them.
struct records_case {
    const char* name;
    std::vector<step> steps;
};

}  // namespace

// Holds two tenants, each with a queue named 300, so that records kept for one queue and wrongly
// used for the other would change the answers.
class queue_records_test : public queue_test {
protected:
    int a201 = 0, a202 = 0, other = 0, other_queue = 0;
    // The two run in parallel: index n gives the queue record and the main record of the same
    // call.
    std::vector<int> added, mains;
    // 2024-03-06 00:10 UTC: the report covers the 5th and the 4th.
    const uint64_t now_seconds = 1709683800;
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        queue_set("all_agents", "201 202");
        other = account_rows::add_tenant("other.example.com");
        other_queue = account_rows::add_account(other, "acds", acds::rows.new_row(false), {"300"});
        timezones_reset();
        timezones_read(str());
        queue_fixture::wall() = usec_time::from_seconds(now_seconds);
    }
    void TearDown() override {
        acd_statistics_cache_clear(tenant);
        acd_statistics_cache_clear(other);
        cdri::rows.delete_all_rows();
        cdr::rows.delete_all_rows();
        // The kept records live outside the fixture, so they are dropped here together with the
        // rows they were read from.
        acd_records_forget();
        timezones_reset();
        queue_test::TearDown();
    }
    void apply(const step& s) {
        // The number of the record determines its agent, caller, start and reason, so that records
        // differ from one another while a run can be repeated exactly.
        int n = int(added.size());
        if (s.what == step::add) {
            int row = cdri::rows.new_row(false);
            std::string cid = "c" + std::to_string(row);
            bool answered = *s.talk_ms != 0;
            cdri::rows.set(row, cdri::u, str(s.other_tenant ? other_queue : queue), false);
            cdri::rows.set(row, cdri::ds, str(s.day), false);
            // Starts at 00:10 on the 5th plus n minutes, so record 2 starts at 00:12. This holds
            // whatever the day cell says; a record of the 4th differs in its day cell only.
            std::string start = std::to_string(now_seconds - 86400 + uint64_t(n) * 60) + ".000000";
            cdri::rows.set(row, cdri::s, str(start.c_str()), false);
            // Odd numbers go to 201 and even ones to 202, so two answered calls in a row belong to
            // different agents.
            cdri::rows.set(row, cdri::e, answered ? str(n % 2 ? a201 : a202) : str(), false);
            cdri::rows.set(row, cdri::f, str(("<sip:" + std::to_string(100 + n) + "@example.com>").c_str()), false);
            cdri::rows.set(row, cdri::di, str("10000"), false);
            cdri::rows.set(row, cdri::dr, str("4000"), false);
            cdri::rows.set(row, cdri::dt, str(s.talk_ms), false);
            cdri::rows.set(row, cdri::dl, str(answered ? "2000" : ""), false);
            // Read as answered, else by n % 3: missed record 1 gets "hw" and missed record 3 gets
            // "odd", so known and unusual reasons both occur.
            cdri::rows.set(row, cdri::r, str(answered ? "" : n % 3 ? "hw" : "odd"), false);
            cdri::rows.set(row, cdri::im, str(std::to_string(a202).c_str()), false);
            cdri::rows.set(row, cdri::cid, str(cid.c_str()), true);
            int main = cdr::rows.new_row(false);
            // The same text as in the cid cell of the queue record; it ties the main record to it.
            cdr::rows.set(main, cdr::i, str(cid.c_str()), false);
            cdr::rows.set(main, cdr::av, str(std::to_string(n + 1).c_str()), false);
            cdr::rows.set(main, cdr::ab, str(answered ? "" : "true"), true);
            added.push_back(row);
            mains.push_back(main);
        } else if (s.what == step::change) {
            cdri::rows.set(added[size_t(s.which)], column_named(cdri::rows, str(s.column)), str(s.value), true);
        } else if (s.what == step::change_main) {
            cdr::rows.set(mains[size_t(s.which)], column_named(cdr::rows, str(s.column)), str(s.value), true);
        } else {
            // The row goes, but its number stays in added, so the indexes of later steps do not
            // shift. The main record is kept.
            cdri::rows.delete_row(added[size_t(s.which)]);
        }
    }
    // Everything the two readers answer, one text.
    std::string answers() {
        usec_time now = queue_fixture::wall();
        // From now, 00:10 on the 6th, a day and 600 seconds back is 00:00 on the 5th; the end is a
        // day later.
        usec_time begin = usec_time::from_seconds(now_seconds - 86400 - 600), end = begin;
        end.add_seconds(86400);
        std::string all;
        for (const char* day : {"20240305", "20240304"}) {
            // Drops the finished statistics, so that the feed is worked out again from the
            // records. Otherwise both sides of the comparison could be the same stored answer. The
            // kept records themselves are not dropped by this.
            acd_statistics_cache_clear(tenant);
            acd_statistics_cache_clear(other);
            all += test_log::text(acd_statistics_feed(tenant, int_set(queue), str(day), now, begin, end)) + "\n";
            all += test_log::text(acd_statistics_feed(other, int_set(other_queue), str(day), now, begin, end)) + "\n";
        }
        for (int q : {queue, other_queue})
            for (const char* format : {"html", "txt"}) {
                std::map<str, str> v;
                acd_queue_report({q}, v, 2, str(format));
                // The map is sorted by name, so equal reports always give equal text.
                for (const auto& [name, value] : v) all += test_log::text(name) + "=" + test_log::text(value) + "\n";
            }
        return all;
    }
};

TEST_F(queue_records_test, kept_records_answer_as_the_files_do_after_each_change) {
    const step day5{step::add, "20240305", false, "60000"};
    const step day5_missed{step::add, "20240305", false, ""};
    const step day4{step::add, "20240304", false, "30000"};
    const step other5{step::add, "20240305", true, "45000"};
    const records_case cases[] = {
        {"a new record of the day", {day5, day5_missed, day5}},
        {"a new day", {day5, day4, day4, day5_missed}},
        {"a talk time changed", {day5, day5, {step::change, "", false, "", 1, "dt", "90000"}}},
        {"an answered call made a missed one",
         {day5, day5, {step::change, "", false, "", 0, "dt", ""}, {step::change, "", false, "", 0, "r", "rw"}}},
        {"a record moved to the day before", {day5, day5, {step::change, "", false, "", 1, "ds", "20240304"}}},
        {"a record deleted", {day5, day5_missed, day4, {step::remove, "", false, "", 1}}},
        {"the main record changed",
         {day5, day5_missed, {step::change_main, "", false, "", 1, "ab", ""},
          {step::change_main, "", false, "", 0, "ca", "7"}, {step::change_main, "", false, "", 0, "n", "true"}}},
        {"another tenant's queue", {day5, other5, other5, {step::change, "", false, "", 1, "dt", "1000"}, day5}},
    };
    for (const records_case& c : cases) {
        SCOPED_TRACE(c.name);
        acd_records_forget();
        for (const step& s : c.steps) {
            // Without this first reading nothing would be kept when the change comes, and the
            // later answer would be read from the files anyway, proving nothing about keeping
            // records up to date.
            answers();   // keeps what it read
            apply(s);
            std::string kept = answers();
            // Makes sure the answer above came with records in memory; otherwise the comparison
            // would set two fresh readings side by side.
            EXPECT_GT(acd_records_held(), 0);
            // Forces the next answers to read each row from its file, which gives the text to
            // compare with.
            acd_records_forget();
            std::string read = answers();
            EXPECT_EQ(kept, read);
        }
        cdri::rows.delete_all_rows();
        cdr::rows.delete_all_rows();
        // The next case counts its records from 0 again, so the indexes in its steps must not meet
        // entries of this case.
        added.clear();
        mains.clear();
    }
}

TEST_F(queue_records_test, deleted_rows_drop_what_was_kept) {
    apply({step::add, "20240305", false, "60000"});
    answers();
    EXPECT_GT(acd_records_held(), 0);
    cdri::rows.delete_all_rows();
    cdr::rows.delete_all_rows();
    // No acd_records_forget is called in between: deleting the rows has to empty the memory by
    // itself.
    EXPECT_EQ(acd_records_held(), 0);
}

}  // namespace queue_records_test
