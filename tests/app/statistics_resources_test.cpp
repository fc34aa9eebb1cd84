// The statistics resources of the system, a tenant, a user and a trunk with
// the daemon's own counters behind them: the series forms, the exposition
// texts and their metric names, who may read them, and what is unsupported.
#include "app/memory_statistics.h"
#include "app/resource_usage.h"
#include "calls/mos_histograms.h"
#include "config/columns/fcmregs.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "core/resource_scope.h"
#include "rest/domain_statistics.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace statistics_resources_test {

namespace {

// Runs REST requests against live counters. The counters, histograms and script memory threshold
// are shared by the process, so they are reset around each test; otherwise the exact counts and
// zero series expected below would depend on the order of the tests.
class statistics_resources_test : public rest_test {
protected:
    // Clearing comes before starting, so the counters begin without a tick. Tests that need gauges
    // call ticked() themselves, and one relies on the state before it.
    void SetUp() override {
        rest_test::SetUp();
        resource_usage_clear();
        resource_usage_start();
        // Voice quality an earlier test's calls left under the same ids.
        mos_domain_histograms().clear();
        mos_extension_histograms().clear();
        mos_trunk_histograms().clear();
        mos_system_histogram() = mos_histogram();
        // The type=memory request gets its text through this provider, so it is filled here by
        // hand.
        memory_statistics_text.provide(memory_statistics_json);
    }
    // The system_types test sets the threshold through a request, and the permission test expects
    // it to be 0, so it is put back here.
    void TearDown() override {
        resource_usage_clear();
        resource_scope_set_memory_threshold(0);
        rest_test::TearDown();
    }
    // The first event starts the statistics tick clock, so the gauges have a time.
    static void ticked() { resource_usage_count("sip_all"); }

    // The parser reports through whole whether the entire text was one JSON value. Trailing text
    // fails the test with the body shown, but the value is still returned, so the caller's checks
    // run too.
    static json_value parsed(const std::string& body) {
        bool whole = false;
        json_value v = json_value::from_text(str(body.data(), int(body.size())), whole);
        EXPECT_TRUE(whole) << body;
        return v;
    }
    // The metric names of the sample lines, in order.
    static std::vector<std::string> samples(const std::string& text) {
        // Lines beginning with # are comments and are skipped, as are empty ones. A name ends at
        // the first space or brace: both a line such as name 3 and one such as name{le="4"} 3 give
        // name. A histogram therefore yields several entries, one for each of its lines.
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without a newline is still read; setting at to end + 1 then passes the
            // size and ends the loop.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] != '#') out.push_back(line.substr(0, line.find_first_of(" {")));
            at = end + 1;
        }
        return out;
    }
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        // The search moves on by one character, not by the length of the part, so overlapping
        // matches count: aa is found twice in aaa.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

// The same series is asked for in both forms: bare numbers, and objects with a timestamp.
TEST_F(statistics_resources_test, system_series_forms) {
    sign_in(session_level_admin, 0);
    // Taken before the first event, so the tick cannot be earlier than this apart from rounding to
    // whole seconds.
    int64_t before = int64_t(usec_time::now().seconds());
    ticked();
    rest_response plain = get("/rest/system/stats?type=calls");
    ASSERT_EQ(plain.status, 200);
    EXPECT_NE(plain.head.find("Cache-Control: no-cache"), std::string::npos) << plain.head;
    const json_items items = parsed(plain.body).array_items();
    // There are 240 slots of 360 seconds each, which is 86400 seconds or one day. The loop over
    // the timestamps below checks the 360.
    ASSERT_EQ(items.size(), 240u);
    for (const json_value& item : items) EXPECT_EQ(item.type(), json_type_number);
    const json_items stamped = parsed(get("/rest/system/stats?type=calls&format=timeseries").body).array_items();
    ASSERT_EQ(stamped.size(), 240u);
    for (size_t i = 1; i < 240; i++)
        EXPECT_EQ(stamped[i].get_int64(str("timestamp")) - stamped[i - 1].get_int64(str("timestamp")), 360);
    // The last slot is the time of the tick, within the seconds the test took
    // (however long a busy machine makes them).
    int64_t last = stamped[239].get_int64(str("timestamp"));
    // One second of slack on either side covers the loss of fractions when both clocks are cut to
    // seconds.
    EXPECT_GE(last, before - 1);
    EXPECT_LE(last, int64_t(usec_time::now().seconds()) + 1);
}

TEST_F(statistics_resources_test, system_types) {
    sign_in(session_level_admin, 0);
    struct type_case {
        const char* query;
        int status;
        const char* content_type;   // nullptr: none
        const char* body;           // nullptr: not compared
    };
    // An unknown type, an empty one and a query without a type must all give the same 404 body.
    // Note that sip-all with a hyphen is refused here, though the counter behind it is named
    // sip_all.
    const type_case cases[] = {
        {"type=fcmtoken", 200, "application/json", "[]"},
        {"type=buckets", 200, "plain/text", nullptr},
        {"type=memory", 200, "application/json", nullptr},
        {"type=callbacks", 200, "application/json", nullptr},
        {"type=mos", 200, "image/png", nullptr},
        {"type=script-memory&report=512", 200, "application/json", "{}"},
        {"type=sip-all", 404, "application/json", "{\"error\":\"unsupported\",\"field\":\"\"}"},
        {"type=", 404, "application/json", "{\"error\":\"unsupported\",\"field\":\"\"}"},
        {"", 404, "application/json", "{\"error\":\"unsupported\",\"field\":\"\"}"},
    };
    // A content type is matched as the beginning of the header's value, so a charset after it
    // would not fail the case.
    for (const type_case& t : cases) {
        rest_response r = get(std::string("/rest/system/stats?") + t.query);
        EXPECT_EQ(r.status, t.status) << t.query;
        if (t.content_type) {
            EXPECT_NE(r.head.find(std::string("Content-Type: ") + t.content_type), std::string::npos) << t.query << r.head;
        } else {
            EXPECT_EQ(r.head.find("Content-Type"), std::string::npos) << t.query;
        }
        if (t.body) {
            EXPECT_EQ(r.body, t.body) << t.query;
        }
    }
    // The script-memory case above had a side effect: its report=512 is taken in kilobytes, and
    // 512 * 1024 = 524288 bytes. The check has to follow the loop.
    EXPECT_EQ(resource_scope_memory_threshold(), 524288);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for stats: GET /rest/system/stats"));
    // The path answers GET; another method gets 404 even with a type that is known.
    EXPECT_EQ(call("POST", "/rest/system/stats?type=calls", "{}").status, 404);
    EXPECT_EQ(parsed(get("/rest/system/stats?type=memory").body).type(), json_type_object);
    int t = tenant("push.test");
    int a = account(t, "77");
    // The row is filled to show three conversions: the quote in the token is escaped, the fraction
    // of 1700000000.75 is dropped rather than rounded up, and the account id in the user column
    // comes out as the account's name and its tenant's domain.
    int reg = fcmregs::rows.new_row(false);
    fcmregs::rows.set(reg, fcmregs::token, str("tok\"1"), false, false);
    fcmregs::rows.set(reg, fcmregs::device, str("phone"), false, false);
    fcmregs::rows.set(reg, fcmregs::ts, str("1700000000.75"), false, false);
    fcmregs::rows.set(reg, fcmregs::user, str(a), false, false);
    EXPECT_EQ(get("/rest/system/stats?type=fcmtoken").body,
              "[{\"token\":\"tok\\\"1\",\"device\":\"phone\",\"timestamp\":1700000000,\"user\":\"77\","
              "\"domain\":\"push.test\"}]");
}

// Compares counts, order and help texts rather than the whole text, because the values depend on
// the machine running the test.
TEST_F(statistics_resources_test, system_exposition_text) {
    sign_in(session_level_admin, 0);
    ticked();
    rest_response r = get("/rest/system/stats?type=exposition-format");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "Ok");
    EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos);
    const std::string& text = r.body;
    EXPECT_EQ(text.rfind("# quilmd ", 0), 0u);
    size_t header_end = text.find('\n');
    // Two newlines in a row mean that the header is a single line followed by an empty one.
    EXPECT_EQ(text.substr(header_end, 2), "\n\n");
    // The part begins with a space and ends with the newline, so it matches the end of a TYPE line
    // and not the word inside a help text. The voice quality histogram has a TYPE of its own and
    // is not among the 27.
    EXPECT_EQ(count_of(text, " gauge\n"), 27);
    EXPECT_EQ(count_of(text, "# TYPE system_mos histogram\n"), 1);
    // Asserted first because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto help_of = [&](const std::string& name) {
        size_t at = text.find("# HELP " + name + " ");
        EXPECT_NE(at, std::string::npos) << name;
        // The 8 is the seven characters of "# HELP " plus the space after the name, so start is
        // the first character of the help text.
        size_t start = at + 8 + name.size();
        return text.substr(start, text.find('\n', start) - start);
    };
    EXPECT_EQ(help_of("system_cpu_ctrl_avg"), help_of("system_cpu_srv_max"));
    EXPECT_EQ(help_of("system_sip_udp"), "SIP/UDP");
    std::vector<std::string> names = samples(text);
    // The 27 gauges come first with one sample each, at indexes 0 to 26, and what the histogram
    // adds can only follow them. That is why a lower bound is enough, and why names[26] is the
    // last gauge.
    ASSERT_GE(names.size(), 27u);
    EXPECT_EQ(names[0], "system_cpu_srv_max");
    EXPECT_EQ(names[26], "system_ldaps");
    // Before the first tick a gauge block is empty and the lines stay.
    resource_usage_clear();
    resource_usage_start();
    std::string early = get("/rest/system/stats?type=exposition-format").body;
    EXPECT_EQ(count_of(early, " gauge\n"), 0);
    EXPECT_EQ(early.back(), '\n');
}

// Tries the tenant and user levels against four types, so that a type handled on a path of its own
// cannot miss the permission check.
TEST_F(statistics_resources_test, only_system_administrators_read_the_system) {
    int t = tenant("a.test");
    for (int level : {session_level_tenant, session_level_user}) {
        // A tenant administrator signs in without an account, hence the 0, while a user needs one
        // in the tenant.
        sign_in(level, level == session_level_user ? account(t, "10") : 0, t);
        for (const char* type : {"calls", "exposition-format", "mos", "script-memory&report=1"}) {
            rest_response r = get(std::string("/rest/system/stats?type=") + type);
            EXPECT_EQ(r.status, 403) << level << type;
            EXPECT_EQ(r.body, refused_permission);
        }
    }
    // The refused script-memory request carried report=1, which would have set 1024. A threshold
    // still at 0 shows that the refusal came before the side effect.
    EXPECT_EQ(resource_scope_memory_threshold(), 0);
}

// The names are built from a domain that may hold dots and hyphens, which metric names do not
// allow. For a user the account number follows the domain: 42 in a.b.c gives ext_a_b_c_42_.
TEST_F(statistics_resources_test, metric_names_of_tenants_and_users) {
    struct name_case {
        const char* tenant;
        const char* account;
        const char* tenant_prefix;
        const char* user_prefix;
    };
    const name_case cases[] = {
        {"a.b.c", "42", "tenant_a_b_c_", "ext_a_b_c_42_"},
        {"my-pbx.example", "71", "tenant_my_pbx_example_", "ext_my_pbx_example_71_"},
    };
    sign_in(session_level_admin, 0);
    ticked();
    for (const name_case& n : cases) {
        int t = tenant(n.tenant);
        int a = account(t, n.account);
        std::string text = get(std::string("/rest/domain/") + n.tenant + "/stats?type=exposition-format").body;
        EXPECT_NE(text.find(std::string("\n# Tenant ") + n.tenant + " ("), std::string::npos) << text;
        std::vector<std::string> names = samples(text);
        ASSERT_EQ(names.size(), 6u) << text;   // the MOS block is empty without a histogram
        // A result of 0 from rfind with position 0 means that the name begins with the prefix.
        // Every sample is tested, so one metric built without the tenant's part fails.
        for (const std::string& name : names) EXPECT_EQ(name.rfind(n.tenant_prefix, 0), 0u) << name;
        EXPECT_EQ(names[1], std::string(n.tenant_prefix) + "legs_global");
        EXPECT_EQ(text.back(), '\n');
        (void)a;
        rest_response user_reply = get(std::string("/rest/user/") + n.account + "@" + n.tenant + "/stats?type=exposition-format");
        EXPECT_EQ(user_reply.status, 200) << n.account << "@" << n.tenant;
        std::string user = user_reply.body;
        EXPECT_NE(user.find("\n# User "), std::string::npos) << user;
        std::vector<std::string> user_names = samples(user);
        // One fewer than the tenant's six, since a user has no legs metric; the count of legs
        // below confirms which one is absent.
        ASSERT_EQ(user_names.size(), 5u) << user;
        for (const std::string& name : user_names) EXPECT_EQ(name.rfind(n.user_prefix, 0), 0u) << name;
        EXPECT_EQ(count_of(user, "legs"), 0);
    }
}

TEST_F(statistics_resources_test, metric_name_parts) {
    struct part_case {
        const char* text;
        const char* part;
    };
    // Letters, digits and the underscore stay, and each other byte becomes one underscore. The
    // replacement goes by bytes, not characters: the last letter of the fifth text takes two bytes
    // in UTF-8 and so ends as two underscores. Nothing is added to an empty text.
    const part_case cases[] = {{"a.b.c", "a_b_c"}, {"my-pbx.example", "my_pbx_example"}, {"7-1", "7_1"},
                               {"Ab_9", "Ab_9"}, {"x y+z\xc3\xa9", "x_y_z__"}, {"", ""}};
    for (const part_case& c : cases) EXPECT_EQ(s(metric_name_part(str(c.text))), c.part) << c.text;
}

TEST_F(statistics_resources_test, member_types) {
    int t = tenant("m.test");
    int a = account(t, "20");
    // A second tenant owns the foreign trunk, so a request under m.test can name a trunk that
    // exists but belongs elsewhere.
    int other = tenant("o.test");
    int own_trunk = trunks::rows.new_row(false);
    trunks::rows.set(own_trunk, trunks::domain, str(t), false, false);
    trunks::rows.set(own_trunk, trunks::name, str("carrier"), true, false);
    int foreign = trunks::rows.new_row(false);
    trunks::rows.set(foreign, trunks::domain, str(other), true, false);
    sign_in(session_level_admin, 0);
    ticked();
    (void)a;
    std::string user = "/rest/user/20@m.test/stats?type=";
    std::string trunk = "/rest/domain/m.test/trunk-stats?trunk=" + std::to_string(own_trunk) + "&type=";
    std::string foreign_trunk = "/rest/domain/m.test/trunk-stats?trunk=" + std::to_string(foreign) + "&type=";
    struct type_case {
        std::string target;
        int status;
    };
    // The set of types depends on whose statistics are asked for: legs and offline work for a
    // tenant but not for a user, and legs not for a trunk either. A foreign trunk gives 404 like
    // the unreadable id x, so the reply does not tell that it exists.
    const type_case cases[] = {
        {"/rest/domain/m.test/stats?type=calls", 200},  {"/rest/domain/m.test/stats?type=legs", 200},
        {"/rest/domain/m.test/stats?type=reg-sub", 200}, {"/rest/domain/m.test/stats?type=mos", 200},
        {"/rest/domain/m.test/stats?type=offline", 200}, {"/rest/domain/m.test/stats?type=cpu-max", 404},
        {user + "calls", 200},                          {user + "reg-add", 200},
        {user + "mos", 200},                            {user + "legs", 404},
        {user + "offline", 404},                        {trunk + "calls", 200},
        {trunk + "mos", 200},                           {trunk + "exposition-format", 200},
        {trunk + "legs", 404},                          {foreign_trunk + "calls", 404},
        {foreign_trunk + "exposition-format", 404},     {"/rest/domain/m.test/trunk-stats?trunk=x&type=calls", 404},
    };
    for (const type_case& c : cases) EXPECT_EQ(get(c.target).status, c.status) << c.target;
    // A tenant without calls still gets all 240 slots, filled with zeros, whereas the offline list
    // is simply empty.
    const json_items zeros = parsed(get("/rest/domain/m.test/stats?type=calls").body).array_items();
    ASSERT_EQ(zeros.size(), 240u);
    for (const json_value& item : zeros) EXPECT_EQ(item.number_value(), 0);
    EXPECT_EQ(get("/rest/domain/m.test/stats?type=offline").body, "[]");
    std::string trunk_text = get(trunk + "exposition-format").body;
    EXPECT_NE(trunk_text.find("\n# Trunk carrier\n"), std::string::npos) << trunk_text;
    // The MOS picture asked for above made the trunk's histogram.
    std::vector<std::string> names = samples(trunk_text);
    // The calls gauge is the trunk's only one; the further samples come from the histogram.
    EXPECT_EQ(count_of(trunk_text, " gauge\n"), 1);
    ASSERT_FALSE(names.empty());
    // The metric carries the trunk's row id and not its name, while the name carrier appears in
    // the comment line of the text.
    EXPECT_EQ(names[0], "trunk_" + std::to_string(own_trunk) + "_calls_global");
    EXPECT_EQ(call("POST", "/rest/domain/m.test/stats?type=calls", "{}").status, 404);
}

// The setting decides whether a tenant administrator may read trunk statistics. With it off the
// trunk request is refused, while the tenant's own statistics stay readable in the same session.
TEST_F(statistics_resources_test, trunk_statistics_follow_the_trunk_policy) {
    int t = tenant("p.test");
    ctrl_write_setting(setting_trunk_dom_admin, str("false"));
    sign_in(session_level_tenant, 0, t);
    // The test creates no trunk, so expecting 403 and not 404 also shows that the permission is
    // decided before the trunk is looked up.
    rest_response r = get("/rest/domain/p.test/trunk-stats?type=calls&trunk=1");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, refused_permission);
    EXPECT_EQ(get("/rest/domain/p.test/stats?type=calls").status, 200);
    ctrl_write_setting(setting_trunk_dom_admin, str("true"));
    account(t, "30");
    // User 31 asks for the figures of user 30 in the same tenant, then for those of the tenant;
    // both are refused. The trunk setting is back on by now, so it cannot be the cause.
    sign_in(session_level_user, account(t, "31"), t);
    EXPECT_EQ(get("/rest/user/30@p.test/stats?type=calls").status, 403);
    EXPECT_EQ(get("/rest/domain/p.test/stats?type=calls").status, 403);
}

}  // namespace

}  // namespace statistics_resources_test
