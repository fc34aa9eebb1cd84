// The registered-state bookkeeping and the offline snapshots of tenants: rows
// of the timelines table written, pruned and served, the pass over the
// tenants on a pinned scheduler clock, the reset when a tenant is deleted and
// the registrar's notice of a new registration row.
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/timelines.h"
#include "config/columns/users.h"
#include "config/tenant_delete.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/registrar.h"
#include "sip/registration_statistics.h"
#include "sip/registrations.h"
#include "sip_test_util.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/register_requests.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace registration_statistics_test {

namespace {

using sip_test::s;

usec_time pinned(uint64_t(1000) * 1000000);
usec_time pinned_now() { return pinned; }

std::vector<std::pair<int, int>> created;
void record_created(int tenant, int account) { created.push_back({tenant, account}); }

// An arbitrary wall-clock time for snapshots given their time explicitly.
const uint64_t t0_seconds = 1800000000;
usec_time at(int64_t seconds) { return usec_time(uint64_t(int64_t(t0_seconds) + seconds) * 1000000); }

class registration_statistics_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        pinned = usec_time(uint64_t(1000) * 1000000);
        scheduler_set_test_source(pinned_now);
        registration_statistics_reset();
        registrations_clear();
        registrar_reset();
        created.clear();
    }
    void TearDown() override {
        registration_statistics_reset();
        registration_timeline_update.provide(nullptr);
        registration_created.unsubscribe(record_created);
        registrations_clear();
        scheduler_set_test_source(nullptr);
        loaded_dir_test::TearDown();
    }

    int add_tenant(const char* name) { return account_rows::add_tenant(name); }
    int add_account(int tenant, const char* name, const char* group) {
        int account = account_rows::add_account(tenant, "extensions", extensions::rows.new_row(false), {name});
        users::rows.set(account, users::reggrp, str(group), false, false);
        return account;
    }
    static int add_row(int tenant, usec_time time, const char* content, const char* purpose = "regs") {
        int row = timelines::rows.new_row(false);
        timelines::rows.set(row, timelines::domain, str(tenant), false, false);
        timelines::rows.set(row, timelines::purpose, str(purpose), false, false);
        timelines::rows.set(row, timelines::time, time.to_text(), false, false);
        timelines::rows.set(row, timelines::content, str(content), true, false);
        return row;
    }
    // The contents of the tenant's "regs" rows, oldest first.
    static std::vector<std::string> contents(int tenant) {
        std::vector<std::string> out;
        for (int row : timelines::rows.find_all(timelines::domain, str(tenant), timelines::purpose, str("regs")))
            out.push_back(s(timelines::rows.get(row, timelines::content)));
        return out;
    }
    static std::string last_content(int tenant) {
        std::vector<std::string> all = contents(tenant);
        return all.empty() ? std::string() : all.back();
    }
};

TEST_F(registration_statistics_test, snapshots_count_accounts_offline_in_the_interval) {
    int tenant = add_tenant("pbx.test");
    int steady = add_account(tenant, "100", "front");    // registers before the first snapshot and stays
    int absent = add_account(tenant, "101", "front");    // never registers
    int flapping = add_account(tenant, "102", "back");   // registered, loses it for a moment later
    int settled = add_account(tenant, "103", "back");    // registered the whole time
    int loose = add_account(tenant, "104", "");          // no group: never listed
    registration_state_update(steady, true);
    registration_state_update(flapping, true);
    registration_state_update(settled, true);
    registration_state_update(loose, true);

    struct snapshot_case {
        std::vector<std::pair<int, bool>> updates_before;
        const char* want;
    };
    const snapshot_case cases[] = {
        {{}, "{\"back\":2,\"front\":2}"},                                     // every state changed since start
        {{}, "{\"back\":0,\"front\":1}"},                                     // only the absent one
        {{{steady, true}, {settled, true}}, "{\"back\":0,\"front\":1}"},     // repeated counts change nothing
        {{{flapping, false}, {flapping, true}}, "{\"back\":1,\"front\":1}"},  // registered again, still offline
        {{}, "{\"back\":0,\"front\":1}"},
        {{{absent, true}, {steady, false}}, "{\"back\":0,\"front\":2}"},
        {{}, "{\"back\":0,\"front\":1}"},
    };
    int step = 0;
    for (const snapshot_case& c : cases) {
        for (const auto& [account, registered] : c.updates_before) registration_state_update(account, registered);
        registration_snapshot(tenant, at(step * 360), 86400);
        EXPECT_EQ(last_content(tenant), c.want) << "snapshot " << step;
        step++;
    }
    EXPECT_EQ(contents(tenant).size(), std::size(cases));
    int row = timelines::rows.find(timelines::domain, str(tenant), timelines::purpose, str("regs"));
    EXPECT_EQ(s(timelines::rows.get(row, timelines::time)), std::to_string(t0_seconds) + ".000000");
}

TEST_F(registration_statistics_test, a_tenant_without_groups_gets_no_row_and_keeps_its_changes) {
    int plain = add_tenant("plain.test");
    int account = add_account(plain, "100", "");
    registration_state_update(account, true);
    registration_snapshot(plain, at(0), 86400);
    EXPECT_TRUE(contents(plain).empty());
    int empty = add_tenant("empty.test");
    registration_snapshot(empty, at(0), 86400);
    EXPECT_TRUE(contents(empty).empty());
    // The change is still pending when the account joins a group.
    users::rows.set(account, users::reggrp, str("desk"), false, false);
    registration_snapshot(plain, at(360), 86400);
    EXPECT_EQ(contents(plain), (std::vector<std::string>{"{\"desk\":1}"}));
}

TEST_F(registration_statistics_test, rows_a_day_old_go_at_the_next_snapshot_oldest_first) {
    int tenant = add_tenant("pbx.test");
    int other = add_tenant("other.test");
    int account = add_account(tenant, "100", "desk");
    registration_state_update(account, true);
    struct row_case {
        int64_t age_seconds;   // before the snapshot time
        const char* content;
        bool kept;
    };
    // Pruning stops at the first younger row: an old row behind it stays.
    const row_case cases[] = {
        {90000, "{\"a\":1}", false},
        {86400, "{\"b\":1}", false},
        {86399, "{\"c\":1}", true},
        {86400, "{\"d\":1}", true},
        {10, "{\"e\":1}", true},
    };
    int64_t snapshot = 100000;
    for (const row_case& c : cases) add_row(tenant, at(snapshot - c.age_seconds), c.content);
    int foreign = add_row(other, at(0), "{\"x\":1}");
    int other_purpose = add_row(tenant, at(0), "{\"y\":1}", "calls");
    registration_snapshot(tenant, at(snapshot), 86400);
    std::vector<std::string> want;
    for (const row_case& c : cases)
        if (c.kept) want.push_back(c.content);
    want.push_back("{\"desk\":1}");
    EXPECT_EQ(contents(tenant), want);
    EXPECT_TRUE(timelines::rows.exists(foreign));
    EXPECT_TRUE(timelines::rows.exists(other_purpose));
}

TEST_F(registration_statistics_test, offline_history_lists_the_rows_of_the_window) {
    int tenant = add_tenant("pbx.test");
    int other = add_tenant("other.test");
    EXPECT_EQ(s(registration_offline_history(tenant, 86400)), "[]");
    usec_time now = usec_time::now();
    uint64_t now_s = now.seconds();
    auto ago = [&](int64_t seconds) { return usec_time(now.value() - uint64_t(seconds) * 1000000); };
    add_row(tenant, ago(90000), "{\"old\":3}");
    add_row(tenant, ago(7200), "{\"desk\":2}");
    add_row(other, ago(60), "{\"foreign\":1}");
    add_row(tenant, ago(60), "{\"calls\":9}", "calls");
    add_row(tenant, ago(0), "{\"desk\":0,\"lab\":1}");
    EXPECT_EQ(s(registration_offline_history(tenant, 86400)),
              "[{\"timestamp\":" + std::to_string(now_s - 7200) + ",\"values\":{\"desk\":2}},{\"timestamp\":" +
                  std::to_string(now_s) + ",\"values\":{\"desk\":0,\"lab\":1}}]");
    EXPECT_EQ(s(registration_offline_history(tenant, 3600)),
              "[{\"timestamp\":" + std::to_string(now_s) + ",\"values\":{\"desk\":0,\"lab\":1}}]");
}

TEST_F(registration_statistics_test, a_pass_visits_the_tenants_in_ascending_id_every_100_ms) {
    int first = add_tenant("a.test");
    int second = add_tenant("b.test");
    int third = add_tenant("c.test");
    for (int tenant : {first, second, third}) add_account(tenant, "100", "desk");
    registration_snapshot_start();
    // A timer runs once the clock is past its time; each tenant's turn comes
    // 100 ms after the one before ran.
    struct step_case {
        int after_ms;
        std::vector<size_t> want_rows;   // of first, second, third
    };
    const step_case cases[] = {
        {99, {0, 0, 0}},
        {150, {1, 0, 0}},
        {249, {1, 0, 0}},
        {251, {1, 1, 0}},
        {352, {1, 1, 1}},
        {1000, {1, 1, 1}},
    };
    usec_time start = pinned;
    for (const step_case& c : cases) {
        pinned = start;
        pinned.add_milliseconds(c.after_ms);
        control_timer_queue.run_due(pinned);
        EXPECT_EQ(contents(first).size(), c.want_rows[0]) << c.after_ms;
        EXPECT_EQ(contents(second).size(), c.want_rows[1]) << c.after_ms;
        EXPECT_EQ(contents(third).size(), c.want_rows[2]) << c.after_ms;
    }
    EXPECT_EQ(last_content(first), "{\"desk\":1}");

    // A pass that starts while one runs replaces it: the first tenant again.
    registration_snapshot_start();
    pinned.add_milliseconds(150);
    control_timer_queue.run_due(pinned);
    registration_snapshot_start();
    pinned.add_milliseconds(150);
    control_timer_queue.run_due(pinned);
    EXPECT_EQ(contents(first).size(), 3u);
    EXPECT_EQ(contents(second).size(), 1u);
    registration_statistics_reset();
}

TEST_F(registration_statistics_test, deleting_a_tenant_drops_its_state_and_rows) {
    registration_timeline_update.provide(registration_snapshot);
    int doomed = add_tenant("doomed.test");
    int kept = add_tenant("kept.test");
    int gone = add_account(doomed, "100", "desk");
    int stays = add_account(kept, "100", "desk");
    registration_state_update(gone, true);
    registration_state_update(stays, true);
    registration_snapshot(kept, at(0), 86400);
    add_row(doomed, at(0), "{\"desk\":1}");
    add_row(doomed, at(0), "{\"calls\":1}", "calls");
    domain_delete(doomed);
    EXPECT_TRUE(contents(doomed).empty());
    EXPECT_EQ(timelines::rows.count(timelines::domain, str(doomed)), 1);
    // The other tenant's account is still registered and unchanged.
    registration_snapshot(kept, at(360), 86400);
    EXPECT_EQ(last_content(kept), "{\"desk\":0}");
    // The retention-0 form alone: the account counts offline, its mark gone.
    registration_snapshot(kept, at(720), 0);
    EXPECT_TRUE(contents(kept).empty());
    registration_snapshot(kept, at(1080), 86400);
    EXPECT_EQ(last_content(kept), "{\"desk\":1}");
}

TEST_F(registration_statistics_test, the_registrar_tells_of_each_new_row) {
    registration_created.subscribe(record_created);
    int tenant = add_tenant("pbx.test");
    int alice = add_account(tenant, "100", "desk");
    registrar_request q = udp_register_100("stat-1");
    registration_request(q);
    q.cseq = 2;
    registration_request(q);   // a refresh of the same row
    q.call_id = str("stat-2");
    q.event = str("message-summary");
    registration_request(q);
    EXPECT_EQ(created, (std::vector<std::pair<int, int>>{{tenant, alice}, {tenant, alice}}));
    EXPECT_EQ(registrations::rows.count(registrations::fuser, str(alice)), 2);
}

TEST_F(registration_statistics_test, statistics_fragment_without_history_is_empty) {
    EXPECT_EQ(s(registration_stats_json()), "{}");
    registration_history_entry_add(1, 7, int64_t(t0_seconds) * 1000000, true, str("ua"), str("udp:192.0.2.1:5060"),
                                   str("<sip:a@h>"), 1);
    EXPECT_EQ(s(registration_stats_json()), "{\"reg_histories\":1}");
}

}  // namespace

}  // namespace registration_statistics_test
