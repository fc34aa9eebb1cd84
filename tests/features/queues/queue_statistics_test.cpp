// The wallboards' statistics document: the day's records counted per queue
// and agent, the history, the agents' work timelines and the cache of
// finished documents.
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/login.h"
#include "features/queues/queue_statistics.h"
#include "storage/disk_table.h"
#include <algorithm>
#include "tests/features/queues/queue_fixture.h"
#include <gtest/gtest.h>

namespace queue_statistics_test {

class queue_statistics_test : public queue_test {
protected:
    int a201 = 0, a202 = 0;
    const char* day = "20240305";
    usec_time begin = usec_time::from_seconds(queue_fixture::wall0 - 12 * 3600);
    usec_time end = usec_time::from_seconds(queue_fixture::wall0 + 12 * 3600);
    void SetUp() override {
        queue_test::SetUp();
        a201 = add_extension({"201"});
        a202 = add_extension({"202"});
        queue_set("all_agents", "201 202");
    }
    void TearDown() override {
        acd_statistics_cache_clear(tenant);
        cdri::rows.delete_all_rows();
        cdr::rows.delete_all_rows();
        login::rows.delete_all_rows();
        queue_test::TearDown();
    }
    int record(int q, const char* start, int agent, const char* talk_ms, const char* reason, const char* idle = "",
               const char* missed = "") {
        int row = cdri::rows.new_row(false);
        cdri::rows.set(row, cdri::u, str(q), false);
        cdri::rows.set(row, cdri::ds, str(day), false);
        cdri::rows.set(row, cdri::s, str(start), false);
        cdri::rows.set(row, cdri::e, agent ? str(agent) : str(), false);
        cdri::rows.set(row, cdri::f, str("<sip:100@example.com>"), false);
        cdri::rows.set(row, cdri::di, str("10000"), false);
        cdri::rows.set(row, cdri::dr, str("4000"), false);
        cdri::rows.set(row, cdri::dt, str(talk_ms), false);
        cdri::rows.set(row, cdri::dh, str("1000"), false);
        cdri::rows.set(row, cdri::dl, str(idle), false);
        cdri::rows.set(row, cdri::r, str(reason), false);
        cdri::rows.set(row, cdri::im, str(missed), false);
        cdri::rows.set(row, cdri::cid, str("c") + str(row), true);
        return row;
    }
    str text(const int_set& queues, usec_time now) { return acd_statistics_feed(tenant, queues, str(day), now, begin, end); }
    int_set just(int q) {
        int_set s;
        s.insert(q);
        return s;
    }
    void login_row(int agent, const char* kind, bool on, uint64_t at) {
        int row = login::rows.new_row(false);
        login::rows.set(row, login::e, str(agent), false);
        login::rows.set(row, login::g, str(queue), false);
        login::rows.set(row, login::r, str(kind), false);
        login::rows.set(row, login::a, str(on ? "true" : "false"), false);
        login::rows.set(row, login::t, usec_time::from_seconds(at).to_text(), true);
    }
};

TEST_F(queue_statistics_test, records_count_by_outcome_and_answered_calls_by_agent) {
    record(queue, "1709630000.000000", a201, "60000", "", "3000");
    record(queue, "1709630100.000000", a201, "30000", "", "", std::to_string(a202).c_str());
    record(queue, "1709630200.000000", a202, "400", "hw");      // under 500 ms: not answered
    record(queue, "1709630300.000000", 0, "", "hb");            // an unknown reason
    record(queue, "1709630400.000000", 0, "", "rw");
    std::string q = test_log::text(text(just(queue), queue_fixture::wall()));
    EXPECT_NE(q.find("\"redirect\":{\"waiting\":1,\"ringing\":0,\"anonymous\":0}"), std::string::npos) << q;
    EXPECT_NE(q.find("\"hangup\":{\"waiting\":1,\"ringing\":0}"), std::string::npos) << q;
    EXPECT_NE(q.find("\"other\":1"), std::string::npos) << q;
    EXPECT_NE(q.find("\"sum\":{\"ivr\":20,\"ring\":8,\"talk\":90,\"hold\":2,\"idle\":3}"), std::string::npos) << q;
    EXPECT_NE(q.find("\"average\":{\"ivr\":10,\"ring\":4,\"talk\":45,\"hold\":1,\"idle\":3}"), std::string::npos) << q;
    EXPECT_NE(q.find("\"calls\":{\"count\":5,\"completed\":3}"), std::string::npos) << q;
    EXPECT_TRUE(test_log::logged("Don't count redirect reason hb"));
    std::string agents = q.substr(q.find("\"agents\""));
    EXPECT_NE(agents.find("\"account\":\"201\""), std::string::npos);
    EXPECT_NE(agents.find("\"calls\":2,\"missed\":0,\"duration\":{\"talk\":90,\"hold\":2,\"idle\":3},"
                          "\"average\":{\"talk\":45,\"hold\":1,\"idle\":3}"),
              std::string::npos)
        << agents;
    EXPECT_NE(agents.find("\"calls\":0,\"missed\":1"), std::string::npos) << agents;
}

TEST_F(queue_statistics_test, the_history_keeps_a_thousand_calls_in_start_order) {
    for (int i = 0; i < 1001; i++)
        record(queue, (std::to_string(1709630000 + 1000 - i) + ".000000").c_str(), 0, "", "hw");
    std::string q = test_log::text(text(just(queue), queue_fixture::wall()));
    std::string history = q.substr(q.find("\"history\""));
    EXPECT_EQ(std::count(history.begin(), history.end(), '{'), 1000);
    EXPECT_EQ(history.find("1709629999"), std::string::npos);   // the 1001st record
    EXPECT_LT(history.find("1709630001"), history.find("1709630002"));
    EXPECT_NE(q.find("\"count\":1001"), std::string::npos);
}

TEST_F(queue_statistics_test, two_queues_ask_for_any_login_and_never_jump_in) {
    int second = add_account(acds::rows, "acds", {"301"});
    type_set(second, "all_agents", "202");
    queue_set("jump", "*");
    int_set both = just(queue);
    both.insert(second);
    std::string text_both = test_log::text(text(both, queue_fixture::wall()));
    EXPECT_EQ(text_both.find("\"jumpin\":true"), std::string::npos);
    EXPECT_NE(text_both.find("\"301\":{"), std::string::npos);
    std::string one = test_log::text(text(just(queue), queue_fixture::wall()));
    EXPECT_NE(one.find("\"jumpin\":true"), std::string::npos);
}

TEST_F(queue_statistics_test, a_document_is_reused_for_nine_seconds) {
    usec_time t0 = queue_fixture::wall();
    str first = text(just(queue), t0);
    record(queue, "1709630000.000000", 0, "", "hw");
    usec_time t9 = t0;
    t9.add_seconds(9);
    EXPECT_EQ(test_log::text(text(just(queue), t9)), test_log::text(first));
    usec_time t10 = t0;
    t10.add_seconds(10);
    EXPECT_NE(test_log::text(text(just(queue), t10)), test_log::text(first));
    acd_statistics_cache_clear(tenant);
    EXPECT_EQ(acd_statistics_cache_size(), 0);
}

TEST_F(queue_statistics_test, an_idle_tenant_keeps_few_documents) {
    usec_time t = queue_fixture::wall();
    for (int i = 0; i < 100; i++) {
        t.add_seconds(10);
        text(just(queue), t);
    }
    EXPECT_EQ(acd_statistics_cache_size(), 1);
    // Many different queue sets within the window: at most the cap.
    for (int i = 0; i < 100; i++) {
        int_set s = just(queue);
        s.insert(1000 + i);
        text(s, t);
    }
    EXPECT_EQ(acd_statistics_cache_size(), acd_statistics_cache_most);
}

TEST_F(queue_statistics_test, the_work_timeline_follows_login_and_dnd) {
    uint64_t b = begin.seconds();
    login_row(a201, "login", true, b - 600);     // before the day: shown from its begin
    login_row(a201, "dndon", true, b + 100);
    login_row(a201, "dndoff", false, b + 200);
    login_row(a201, "logout", false, b + 300);
    login_row(a201, "login", true, b + 400);
    str timeline = acd_agent_work_timeline(a201, queue_fixture::wall(), begin, end);
    std::string expected = "{\"begin\":" + test_log::text(begin.to_text()) + ",\"end\":" + test_log::text(end.to_text()) +
                           ",\"now\":" + test_log::text(queue_fixture::wall().to_text()) + ",\"segments\":[[" +
                           std::to_string(b) + ".000000," + std::to_string(b + 100) + ".000000],[" +
                           std::to_string(b + 200) + ".000000," + std::to_string(b + 300) + ".000000]],\"since\":" +
                           std::to_string(b + 400) + ".000000}";
    EXPECT_EQ(test_log::text(timeline), expected);
    str none = acd_agent_work_timeline(a202, queue_fixture::wall(), begin, end);
    EXPECT_NE(test_log::text(none).find("\"segments\":[]}"), std::string::npos);
}

}  // namespace queue_statistics_test
