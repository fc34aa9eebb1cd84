// The end of a call in the stores: hang-up at once and by the deletion timer,
// leg removal with its CDR rows and recording durations, the cdr row of the
// deleted call (star codes, private calls, reused Call-IDs) and the CDR key;
// a deleted call handing its CDR to the receivers and running the clean-up pass.
#include "calls/call_hangup.h"
#include "tests/common/call_cells.h"
#include "calls/call_legs.h"
#include "calls/cdr_records.h"
#include "clients/webclient.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/timer.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "core/file.h"
#include "storage/save_log.h"
#include "tests/common/loaded_dir.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace call_hangup_test {

namespace {

class call_hangup_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        legs.clear();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    }
    void TearDown() override {
        // Pending deletion timers must not outlive the stores' test contents.
        for (int c : cobjs.all_ids()) cobj_delete(c);
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    int tenant = 0;

    int call(const char* call_id, const char* to = "<sip:201@example.com>") {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, tenant);
        cobjs.set(c, cobj_col::call_id, str(call_id));
        cobjs.set(c, cobj_col::to, str(to));
        cobjs.set(c, cobj_col::from, str("<sip:100@example.com>"));
        cobjs.set(c, cobj_col::start_time, usec_time::now());
        cobjs.set(c, cobj_col::state, str("connected"));
        return c;
    }
    int leg(int c, const char* ext) {
        int l = leg_create(true, str(), str("leg@x"), str("<sip:100@example.com>"), str("<sip:201@example.com>"),
                           str(), c);
        set_cell_text(legs, l, leg_col::account, str(ext));
        legs.set(l, leg_col::state, str("alerting"));
        return l;
    }
    static void fire_timers(int seconds) {
        control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(seconds) * 1000000u));
    }
};

TEST_F(call_hangup_test, at_once_deletes_the_call_and_writes_every_leg_cdr) {
    int c = call("a1@host");
    int l1 = leg(c, "7");
    int l2 = leg(c, "8");
    call_object_hangup(c, 503, str("Service Unavailable"), true);
    EXPECT_FALSE(cobjs.exists(c));
    EXPECT_FALSE(legs.exists(l1));
    EXPECT_FALSE(legs.exists(l2));
    // No leg row left the store without its CDR row.
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("a1@host")), 2);
    EXPECT_EQ(cdr::rows.count(cdr::i, str("a1@host")), 1);
    EXPECT_EQ(hangup_timeouts_size(), 0);
}

// The snapshot a leg keeps at hang-up: the sixteen cells in their order, each a
// JSON string (escaped), absent cells empty, no blanks.
TEST_F(call_hangup_test, snapshot_holds_the_sixteen_cells_in_order) {
    struct row {
        std::vector<std::pair<const char*, const char*>> cells;
        const char* snapshot;
    } rows[] = {
        {{},
         "{\"cdrid\":\"\",\"id\":\"\",\"domain\":\"\",\"from\":\"\",\"to\":\"\",\"final_to\":\"\",\"cmc\":\"\","
         "\"lang\":\"\",\"iu\":\"\",\"type\":\"\",\"t0\":\"\",\"dw\":\"\",\"dr\":\"\",\"dh\":\"\",\"ia\":\"\",\"missed\":\"\"}"},
        {{{"id", "s1@host"}, {"from", "\"Ann\" <sip:100@example.com>"}, {"missed", "101 102"}, {"t0", "17.000001"},
          {"state", "talking"}},
         "{\"cdrid\":\"\",\"id\":\"s1@host\",\"domain\":\"\",\"from\":\"\\\"Ann\\\" <sip:100@example.com>\",\"to\":\"\","
         "\"final_to\":\"\",\"cmc\":\"\",\"lang\":\"\",\"iu\":\"\",\"type\":\"\",\"t0\":\"17.000001\",\"dw\":\"\",\"dr\":\"\","
         "\"dh\":\"\",\"ia\":\"\",\"missed\":\"101 102\"}"},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n++);
        int c = cobjs.new_row();
        for (const auto& [name, value] : r.cells) cobjs.set_named(c, str(name), str(value));
        EXPECT_EQ(test_log::text(cdr_call_snapshot(c)), r.snapshot);
        cobjs.delete_row(c);
    }
}

TEST_F(call_hangup_test, by_timer_the_legs_terminate_and_the_call_goes_later) {
    int c = call("a2@host");
    int l1 = leg(c, "7");
    int l2 = leg(c, "8");
    call_object_hangup(c, 486, str("Busy Here"), false);
    EXPECT_TRUE(cobjs.exists(c));
    EXPECT_EQ(legs.get(l1, leg_col::state), "terminated");
    EXPECT_EQ(legs.get(l1, leg_col::previous_state), "alerting");
    EXPECT_EQ(legs.text(l2, leg_col::status_code), "486");
    EXPECT_FALSE(legs.get(l1, leg_col::cdr_snapshot).empty());
    EXPECT_EQ(hangup_timeouts_size(), 1);
    // A further hang-up re-arms; a hang-up of a call without active legs deletes it.
    fire_timers(5);
    EXPECT_TRUE(cobjs.exists(c));
    fire_timers(11);
    EXPECT_FALSE(cobjs.exists(c));
    EXPECT_EQ(legs.count(leg_col::call, c), 0);
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("a2@host")), 2);
    EXPECT_EQ(hangup_timeouts_size(), 0);
}

struct timer_deletion_case {
    const char* what;
    const char* to;
    const char* nolog;
    int cdr_rows, extension_rows, trunk_rows;
    bool marked_deleted;   // the extension rows carry dl=true
};

// The deletion timer finds the legs still there (their ports never closed):
// their CDR rows are written before the call's row decides what stays, so a
// star-code call keeps none and a private call's are marked like the rest.
TEST_F(call_hangup_test, by_timer_the_remaining_legs_follow_the_call_s_cdr_rules) {
    const timer_deletion_case cases[] = {
        {"plain", "<sip:201@example.com>", "", 1, 1, 1, false},
        {"star code", "<sip:*98@example.com>", "", 0, 0, 0, false},
        {"private", "<sip:201@example.com>", "true", 1, 1, 1, true},
    };
    int n = 0;
    for (const timer_deletion_case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string id = "t" + std::to_string(n++) + "@host";
        str key(id.c_str());
        int c = call(id.c_str(), k.to);
        cobjs.set(c, cobj_col::private_call, str(k.nolog));
        leg(c, "7");
        int trunk_leg = leg(c, "");
        legs.set(trunk_leg, leg_col::trunk, str("1"));
        call_object_hangup(c, 486, str("Busy Here"), false);
        fire_timers(11);
        ASSERT_FALSE(cobjs.exists(c));
        EXPECT_EQ(legs.count(leg_col::call, c), 0);
        EXPECT_EQ(cdr::rows.count(cdr::i, key), k.cdr_rows);
        EXPECT_EQ(cdre::rows.count(cdre::cid, key), k.extension_rows);
        EXPECT_EQ(cdrt::rows.count(cdrt::cid, key), k.trunk_rows);
        for (int e : cdre::rows.find_all(cdre::cid, key))
            EXPECT_EQ(cdre::rows.get(e, cdre::dl) == "true", k.marked_deleted);
    }
}

TEST_F(call_hangup_test, the_last_leg_removed_deletes_the_call_before_the_timer) {
    int c = call("a3@host");
    int l1 = leg(c, "7");
    int l2 = leg(c, "8");
    call_object_hangup(c, 486, str("Busy Here"), false);
    leg_remove(c, l1, str("q1"));
    EXPECT_TRUE(cobjs.exists(c));
    leg_remove(c, l2, str("q2"));
    EXPECT_FALSE(cobjs.exists(c));
    EXPECT_EQ(hangup_timeouts_size(), 0);
    EXPECT_EQ(cdr::rows.count(cdr::i, str("a3@host")), 1);
    fire_timers(11);   // the cancelled timer does nothing
}

TEST_F(call_hangup_test, a_call_without_active_legs_goes_at_once) {
    int c = call("a4@host");
    call_object_hangup(c, 486, str("Busy Here"), false);
    EXPECT_FALSE(cobjs.exists(c));
}

TEST(recordings_close, open_durations_round_to_whole_seconds) {
    usec_time now = usec_time::from_seconds(1000000);
    struct {
        uint64_t ago_ms;
        const char* duration;
    } cases[] = {{42400, "42"}, {42700, "43"}, {42500, "43"}, {0, "0"}};
    for (auto& k : cases) {
        usec_time start(now.v - k.ago_ms * 1000u);
        str list = str("[{\"id\":\"1\",\"start\":\"") + start.to_text() +
                   str("\",\"duration\":\"\"},{\"id\":\"2\",\"start\":\"1\",\"duration\":\"5\"}]");
        json_value out = json_value::from_text(recordings_close(list, now));
        ASSERT_EQ(out.array_items().size(), 2u);
        EXPECT_EQ(out.array_items()[0].get_string(str("duration")), k.duration) << k.ago_ms;
        EXPECT_EQ(out.array_items()[1].get_string(str("duration")), "5");
    }
}

TEST_F(call_hangup_test, cdr_rows_of_star_code_private_and_reused_calls) {
    // Star code: no cdr row and the leg rows go too, unless the tenant keeps them.
    int c = call("s1@host", "<sip:*98@example.com>");
    cdre::rows.set(cdre::rows.new_row(false), cdre::cid, str("s1@host"), true);
    cobj_delete(c);
    EXPECT_EQ(cdr::rows.count(cdr::i, str("s1@host")), 0);
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("s1@host")), 0);
    domains::rows.set(tenant, domains::ignore_star_cdr, str("false"), false, false);
    cobj_delete(call("s2@host", "<sip:*98@example.com>"));
    EXPECT_EQ(cdr::rows.count(cdr::i, str("s2@host")), 1);

    // Private: the cdr row says so and the extension rows are marked deleted.
    c = call("p1@host");
    cobjs.set(c, cobj_col::private_call, str("true"));
    int e = cdre::rows.new_row(false);
    cdre::rows.set(e, cdre::cid, str("p1@host"), true);
    cobj_delete(c);
    int row = cdr::rows.find(cdr::i, str("p1@host"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(cdr::rows.get(row, cdr::n), "true");
    EXPECT_EQ(cdre::rows.get(e, cdre::dl), "true");

    // pcap name and the date.
    c = call("x1@host");
    cobjs.set(c, cobj_col::capture_name, str("abc"));
    int id = c;
    cobj_delete(c);
    row = cdr::rows.find(cdr::i, str("x1@host"));
    EXPECT_EQ(cdr::rows.get(row, cdr::p), format_text("abc-%04x.pcap", {format_arg_int(id)}));
    EXPECT_EQ(cdr::rows.get(row, cdr::y).length(), 8);
    EXPECT_EQ(cdr::rows.get(row, cdr::ca), "");

    // A category ends the row, which is saved with it and with its end time.
    c = call("k1@host");
    cobjs.set(c, cobj_col::category, str("sales"));
    cobj_delete(c);
    row = cdr::rows.find(cdr::i, str("k1@host"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(cdr::rows.get(row, cdr::ca), "sales");
    EXPECT_FALSE(cdr::rows.get(row, cdr::t2).empty());
    cdr::rows.open(cdr::rows.directory());
    EXPECT_EQ(cdr::rows.get(row, cdr::ca), "sales");
    EXPECT_FALSE(cdr::rows.get(row, cdr::t2).empty());
}

TEST_F(call_hangup_test, a_reused_call_id_gets_its_own_cdr_key) {
    cobj_delete(call("r1@host"));
    ASSERT_EQ(cdr::rows.count(cdr::i, str("r1@host")), 1);
    // A peer sends the same Call-ID again: the new call must not write into or
    // delete the first call's records.
    int c = call("r1@host");
    cobj_claim_cdr_key(c);
    str key = cobjs.get(c, cobj_col::call_id);
    EXPECT_NE(key, "r1@host");
    EXPECT_TRUE(key.starts_with("r1@host"));
    // So does a second live call with the Call-ID of the first.
    int d = call("r2@host");
    cobj_claim_cdr_key(d);
    int e = call("r2@host");
    cobj_claim_cdr_key(e);
    EXPECT_EQ(cobjs.get(d, cobj_col::call_id), "r2@host");
    EXPECT_NE(cobjs.get(e, cobj_col::call_id), "r2@host");
    leg(c, "7");
    cobj_delete(c);
    EXPECT_EQ(cdr::rows.count(cdr::i, str("r1@host")), 1);
    EXPECT_EQ(cdr::rows.count(cdr::i, key), 1);
}

TEST_F(call_hangup_test, counters_of_answered_and_unanswered_calls) {
    uint32_t answered = calls_answered, unanswered = calls_unanswered, talk = talk_seconds_total;
    int c = call("k1@host");
    cobjs.set(c, cobj_col::connect_time, usec_time(usec_time::now().v - 125400000u));
    cobj_delete(c);
    EXPECT_EQ(calls_answered, answered + 1);
    EXPECT_EQ(talk_seconds_total, talk + 125);
    c = call("k2@host");
    cobjs.set(c, cobj_col::state, str("alerting"));
    cobj_delete(c);
    EXPECT_EQ(calls_unanswered, unanswered + 1);
    EXPECT_EQ(talk_seconds_total, talk + 125);
}

// The end of a call: its CDR goes to the tenant's receivers, a private call's
// does not, and the clean-up pass keeps the table within its limit.
class cdr_after_call_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int receiver = -1;
    void SetUp() override {
        calls_test::SetUp();
        cobj_hangup.provide(nullptr);
        // A receiver that takes the connection and never answers: the post
        // stays pending, which is all the test looks at.
        receiver = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&a), n), 0);
        ASSERT_EQ(listen(receiver, 4), 0);
        getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &n);
        std::string address = "webcdr:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/cdr";
        tenant_set("cdr_adr", address.c_str());
    }
    void TearDown() override {
        webclient_reset_all();
        close(receiver);
        ctrl_write_setting(setting_max_cdr_num, str("25000"));
        calls_test::TearDown();
    }
    int ended_call(const char* call_id, bool private_call) {
        int c = add_call("extcall");
        cobjs.set(c, cobj_col::call_id, str(call_id));
        cobjs.set(c, cobj_col::to, str("<sip:202@example.com>"));
        cobjs.set(c, cobj_col::start_time, usec_time::now());
        if (private_call) cobjs.set(c, cobj_col::private_call, str("true"));
        return c;
    }
};

TEST_F(cdr_after_call_test, deleted_call_delivers_its_cdr_and_cleans_up) {
    for (int i = 0; i < 3; i++) {
        int old = cdr::rows.new_row(false);
        cdr::rows.set(old, cdr::i, str(("old" + std::to_string(i)).c_str()), true);
    }
    ctrl_write_setting(setting_max_cdr_num, str("2"));
    cobj_delete(ended_call("private@x", true));
    EXPECT_EQ(webclient_pending_count(), 0);
    // The pass removed the oldest rows down to the limit, the new one stays.
    EXPECT_EQ(cdr::rows.row_count(), 2);
    EXPECT_GT(cdr::rows.find(cdr::i, str("private@x")), 0);

    cobj_delete(ended_call("public@x", false));
    EXPECT_EQ(webclient_pending_count(), 1);
    EXPECT_EQ(cdr::rows.row_count(), 2);
    EXPECT_GT(cdr::rows.find(cdr::i, str("public@x")), 0);
    EXPECT_GT(cdr::rows.find(cdr::i, str("private@x")), 0);
}

}  // namespace

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The rows one ended leg leaves: a trunk leg's cdrt row and an extension leg's
// cdre row carry the call's parties, the leg's times and the call type; an
// extension's idle time counts from its last connected leg.
TEST_F(call_hangup_test, leg_rows_carry_parties_times_and_call_type) {
    domains::rows.set(tenant, domains::max_idle, str("600"), false, false);
    int c = call("w1@host");
    cobjs.set(c, cobj_col::missed, str("9 12"));
    cobjs.set(c, cobj_col::app_name, str("pstn"));
    cobjs.set(c, cobj_col::final_to, str("<sip:+4930555@example.com>"));

    int trunk_leg = leg(c, "");
    legs.set(trunk_leg, leg_col::trunk, str("3"));
    legs.set(trunk_leg, leg_col::inbound, str("true"));
    set_cell_text(legs, trunk_leg, leg_col::start_time, str("1700000000.250000"));
    set_cell_text(legs, trunk_leg, leg_col::connect_time, str("1700000002.000000"));
    legs.set(trunk_leg, leg_col::status_code, 200);
    legs.set(trunk_leg, leg_col::remote_address, str("udp:192.0.2.7:5060"));
    legs.set(trunk_leg, leg_col::codec, str("PCMU"));
    cdr_write_leg(c, trunk_leg);
    int t = cdrt::rows.find(cdrt::cid, str("w1@host"));
    ASSERT_GT(t, 0);
    std::pair<const char*, const char*> trunk_cells[] = {
        {"id", "leg@x"}, {"f", "<sip:100@example.com>"}, {"t", "<sip:201@example.com>"},
        {"final_t", "<sip:+4930555@example.com>"}, {"o", "I"}, {"i", "3"}, {"s", "1700000000.250000"},
        {"c", "1700000002.000000"}, {"k", "200"}, {"p", "udp:192.0.2.7:5060"}, {"y", "pstn"}, {"tc", "PCMU"}};
    for (const auto& [column, value] : trunk_cells) EXPECT_EQ(s(cdrt::rows.get(t, column_named(cdrt::rows, str(column)))), value) << column;
    EXPECT_EQ(s(cdrt::rows.get(t, cdrt::d)), std::to_string(tenant));
    EXPECT_FALSE(cdrt::rows.get(t, cdrt::e).empty());
    EXPECT_EQ(cdre::rows.count(cdre::cid, str("w1@host")), 0);

    // Extension 12: an earlier connected leg ended 90 s before this one
    // connected; a later unconnected one does not count. Extension 14's last
    // leg ended 9,000 s before, beyond the tenant's limit.
    auto earlier = [&](const char* ext, const char* connect, const char* end) {
        int r = cdre::rows.new_row(false);
        cdre::rows.set(r, cdre::u, str(ext), false);
        cdre::rows.set(r, cdre::c, str(connect), false);
        cdre::rows.set(r, cdre::e, str(end), true);
    };
    earlier("12", "1699999000.000000", "1699999912.600000");
    earlier("12", "", "1699999990.000000");
    earlier("14", "1699999000.000000", "1700000000.000000");
    struct {
        const char* ext;
        const char* inbound;
        const char* connect;
        const char* type;
        const char* idle;
    } cases[] = {
        {"12", "false", "1700000002.100000", "m", "90"},   // 89.5 s rounds up
        {"7", "false", "1700000002.100000", "r", ""},      // no earlier connected leg
        {"12", "true", "", "d", ""},                       // never connected: no idle time
        {"14", "false", "1700009000.000000", "r", ""},     // beyond the tenant's limit
    };
    for (const auto& k : cases) {
        int l = leg(c, k.ext);
        legs.set(l, leg_col::inbound, str(k.inbound));
        set_cell_text(legs, l, leg_col::start_time, str("1700000000.000000"));
        set_cell_text(legs, l, leg_col::connect_time, str(k.connect));
        legs.set(l, leg_col::user_agent, str("phone/1.0"));
        int before = cdre::rows.next_id();
        cdr_write_leg(c, l);
        int row = cdre::rows.next_id() - 1;
        ASSERT_GE(row, before) << k.ext << " " << k.connect;
        EXPECT_EQ(s(cdre::rows.get(row, cdre::u)), k.ext);
        EXPECT_EQ(s(cdre::rows.get(row, cdre::ct)), k.type) << k.ext << " " << k.inbound;
        EXPECT_EQ(s(cdre::rows.get(row, cdre::idle)), k.idle) << k.ext << " " << k.connect;
        EXPECT_EQ(s(cdre::rows.get(row, cdre::o)), std::string(k.inbound) == "true" ? "I" : "O");
        EXPECT_EQ(s(cdre::rows.get(row, cdre::c)), k.connect);
        EXPECT_EQ(s(cdre::rows.get(row, cdre::s)), "1700000000.000000");
        EXPECT_EQ(s(cdre::rows.get(row, cdre::sd)).size(), 8u);
        EXPECT_EQ(s(cdre::rows.get(row, cdre::ua)), "phone/1.0");
        EXPECT_EQ(s(cdre::rows.get(row, cdre::cid)), "w1@host");
        legs.delete_row(l);
    }
}

}  // namespace

namespace {

// The idle time of an extension's next call counts from the end its last
// call's record was written with, also when that record is the one written
// just before (the table then holds another row in its cache).
TEST_F(call_hangup_test, idle_time_counts_from_the_record_just_written) {
    domains::rows.set(tenant, domains::max_idle, str("600"), false, false);
    int c = call("w2@host");
    auto write = [&](const char* ext, const str& connect) {
        int l = leg(c, ext);
        set_cell_text(legs, l, leg_col::start_time, str("1700000000.000000"));
        set_cell_text(legs, l, leg_col::connect_time, str(connect));
        cdr_write_leg(c, l);
        legs.delete_row(l);
        return cdre::rows.next_id() - 1;
    };
    int first = write("31", str("1700000001.000000"));
    int other = write("32", str("1700000001.000000"));
    ASSERT_GT(other, first);
    str end = cdre::rows.get(first, cdre::e);
    ASSERT_FALSE(end.empty());
    usec_time ended = usec_time::from_seconds_text(end);
    int second = write("31", usec_time(ended.value() + 42250000).to_text());
    EXPECT_EQ(s(cdre::rows.get(second, cdre::idle)), "42");
    // An unconnected record in between is passed over.
    write("31", str());
    usec_time second_end = usec_time::from_seconds_text(cdre::rows.get(second, cdre::e));
    int third = write("31", usec_time(second_end.value() + 7600000).to_text());
    EXPECT_EQ(s(cdre::rows.get(third, cdre::idle)), "8");
}

// An extension becomes available when its last leg goes after an answered
// call, also when the answered leg is not the last one: the other device of
// a forked call may still be tearing down.
TEST_F(call_hangup_test, availability_follows_the_last_leg_after_an_answered_call) {
    struct step {
        const char* leg;   // "a" or "b"
        bool avail_after;
    };
    struct {
        const char* name;
        const char* type;
        bool a_answered;
        std::vector<step> order;
    } cases[] = {
        {"answered leg last", "", true, {{"b", false}, {"a", true}}},
        {"answered leg first, fork still up", "", true, {{"a", false}, {"b", true}}},
        {"no leg answered", "", false, {{"a", false}, {"b", false}}},
        {"star code call", "starcode", true, {{"a", false}, {"b", false}}},
    };
    for (const auto& k : cases) {
        int row = extensions::rows.new_row(false);
        int ext = users::rows.new_row(false);
        users::rows.set(ext, users::domain, str(tenant), false, false);
        users::rows.set(ext, users::type, str("extensions"), false, false);
        users::rows.set(ext, users::id, str(row), false, false);
        std::string id = std::to_string(ext);
        int c = call((std::string("av-") + id + "@host").c_str());
        if (*k.type) cobjs.set(c, cobj_col::app_name, str(k.type));
        int a = leg(c, id.c_str()), b = leg(c, id.c_str());
        if (k.a_answered) set_cell_text(legs, a, leg_col::connect_time, str("1700000002.000000"));
        for (const step& s : k.order) {
            leg_remove(c, std::string(s.leg) == "a" ? a : b, str());
            EXPECT_EQ(!extensions::rows.get(row, extensions::avail).empty(), s.avail_after) << k.name << ", after leg " << s.leg;
        }
        // Every start empties the time: no call writes the extension's row
        // for it.
        save_log_settle();
        for (const char* suffix : {".xml", ".bin"}) {
            str file = load_file(extensions::rows.directory() + str("/") + str(row) + str(suffix), true);
            EXPECT_LT(file.find("avail"), 0) << k.name;
        }
    }
}

}  // namespace

}  // namespace call_hangup_test
