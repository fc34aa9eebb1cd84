// The resolver's cache and the static DNS entries over REST, and the
// diagnostic listings: the global log as JSON and the audio cache.
#include "config/columns/dnsentries.h"
#include "core/log.h"
#include "net/dns_resolver.h"
#include "rest/system_log.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace system_dns_log_test {

namespace {

// Fixture for the static entries and the resolver's cache. Both outlive a single test, so each
// test has to leave them empty for the next one.
class system_dns_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        // Row 0 stands for no particular administrator. The sign-in follows the base SetUp, which
        // prepares what it works on.
        sign_in(session_level_admin, 0);
    }
    // The static rows and the cache are cleared separately. A cache key is the record type and the
    // name joined by a space, as in "A relay.test"; a test that caches another name has to add it
    // here.
    void TearDown() override {
        dnsentries::rows.delete_rows(dnsentries::type, str("A"));
        for (const char* key : {"A relay.test", "A cached.test"}) dns_resolver::unregister_entry(str(key));
        rest_test::TearDown();
    }
    // Counts the static entries only; cached answers do not show in this number, but they do in
    // list().
    static int entries() { return dnsentries::rows.row_count(); }
    std::string list() { return get("/rest/system/dns").body; }
};

TEST_F(system_dns_test, replace_keeps_the_row_and_drops_the_cache) {
    dns_resolver_instance().add_record(str("relay.test"), str("10.0.0.1"), 60, dns_type_a, false);
    // The fragment ends at the key "duration", so the check does not depend on the number that
    // follows it.
    EXPECT_NE(list().find("\"name\":\"relay.test\",\"value\":\"10.0.0.1\",\"duration\""), std::string::npos);
    EXPECT_EQ(post("/rest/system/dns", R"({"type":"A","name":"relay.test","value":"127.0.0.7"})").body, "true");
    int row = dnsentries::rows.find(dnsentries::type, str("A"), dnsentries::adr, str("relay.test"));
    ASSERT_GT(row, 0);
    std::string after = list();
    EXPECT_EQ(after.find("10.0.0.1"), std::string::npos) << after;
    // The lower case type, the capitals and the final dot all normalise to the entry stored above.
    // The same row number is found again and the count stays at 1, so the value was replaced in
    // place.
    EXPECT_EQ(post("/rest/system/dns", R"({"type":"a","name":"Relay.Test.","value":"127.0.0.8"})").body, "true");
    EXPECT_EQ(dnsentries::rows.find(dnsentries::type, str("A"), dnsentries::adr, str("relay.test")), row);
    EXPECT_EQ(s(dnsentries::rows.get(row, dnsentries::value)), "127.0.0.8");
    EXPECT_EQ(entries(), 1);
    str answer;
    EXPECT_TRUE(dns_resolver_instance().lookup_cached(str("relay.test"), dns_type_a, answer, false));
    EXPECT_EQ(s(answer), "127.0.0.8");
}

TEST_F(system_dns_test, cache_before_static_and_both_gone_after_delete) {
    post("/rest/system/dns", R"({"type":"A","name":"cached.test","value":"127.0.0.9"})");
    // The order matters: storing a static entry drops the cached answer for its name, so the
    // cached one is added afterwards to have both in the list.
    dns_resolver_instance().add_record(str("cached.test"), str("10.0.0.2"), 60, dns_type_a, false);
    std::string both = list();
    size_t cached = both.find("10.0.0.2");
    size_t fixed = both.find("127.0.0.9");
    ASSERT_NE(cached, std::string::npos);
    ASSERT_NE(fixed, std::string::npos);
    EXPECT_LT(cached, fixed);
    // One delete removes the static entry and the cached answer, and type and name are matched
    // without regard to case.
    EXPECT_EQ(call("DELETE", "/rest/system/dns?type=a&name=Cached.Test").body, "true");
    EXPECT_EQ(list(), "[]");
    // A delete that names no entry still answers "true".
    EXPECT_EQ(call("DELETE", "/rest/system/dns").body, "true");
}

TEST_F(system_dns_test, entries_that_would_never_be_used_are_refused) {
    struct refused_case {
        const char* body;
        int status;
    };
    // Unsupported types, a type that is no text and a body that is no object give 400. The empty
    // name is different: it answers 200, yet stores nothing either.
    const refused_case cases[] = {
        {R"({"type":"MX","name":"relay.test","value":"x"})", 400},
        {R"({"type":"PTR","name":"relay.test","value":"x"})", 400},
        {R"({"type":1,"name":"relay.test","value":"x"})", 400},
        {R"(["A","relay.test"])", 400},
        {R"({"type":"A","name":"","value":"x"})", 200},
    };
    for (const refused_case& c : cases) {
        rest_response r = post("/rest/system/dns", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(entries(), 0) << c.body;
    }
    // A name without a dot is stored as lookups normalise it.
    post("/rest/system/dns", R"({"type":"A","name":"a","value":"127.0.0.5"})");
    int row = dnsentries::rows.first();
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(dnsentries::rows.get(row, dnsentries::adr)), s(dns_normalize_name(str("a"))));
    str answer;
    EXPECT_TRUE(dns_resolver_instance().lookup_cached(str("a"), dns_type_a, answer, false));
    EXPECT_EQ(s(answer), "127.0.0.5");
}

TEST_F(system_dns_test, rights_and_methods) {
    EXPECT_EQ(call("PUT", "/rest/system/dns", "{}").status, 404);
    int t = tenant("t.test");
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/system/dns").status, 403);
    EXPECT_EQ(post("/rest/system/dns", R"({"type":"A","name":"relay.test","value":"x"})").status, 403);
    EXPECT_EQ(entries(), 0);
}

class system_log_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        log_clear();
        sign_in(session_level_admin, 0);
    }
    // Puts a record straight into the global buffer, so its level, time and tenant are exactly
    // those given and no log level can filter it out.
    static void record(int level, int tenant, uint64_t usec, const char* text, const str& attachment) {
        log_record r;
        r.level = level;
        r.category = log_sip;
        r.tenant = tenant;
        r.time = usec_time(usec);
        r.text = str(text);
        r.attachment = attachment;
        log_buffer_global().records.push_back(r);
    }
};

TEST_F(system_log_test, records_as_json) {
    int t = tenant("l.test");
    log_clear();
    struct record_case {
        uint64_t usec;
        int tenant;
        str attachment;
        const char* json;
    };
    // The times are microseconds shown as seconds rounded to three decimals. 12000999600 carries
    // over to 12001.000, 499 microseconds round down to .000, and 42500 round up to .043. An
    // attachment of text is escaped under "att", while the bytes FF 01 appear in hexadecimal under
    // "hex" instead. Tenant 0 gives an empty domain.
    const record_case cases[] = {
        {12000999600ull, 0, str(),
         "{\"level\":5,\"domain\":\"\",\"ts\":12001.000,\"group\":\"SIP\",\"msg\":\"m\",\"att\":\"\"}"},
        {12000000499ull, t, str("a\"b"),
         "{\"level\":5,\"domain\":\"l.test\",\"ts\":12000.000,\"group\":\"SIP\",\"msg\":\"m\",\"att\":\"a\\\"b\"}"},
        {12000042500ull, 0, str("\xff\x01", 2),
         "{\"level\":5,\"domain\":\"\",\"ts\":12000.043,\"group\":\"SIP\",\"msg\":\"m\",\"hex\":\"FF01\"}"},
    };
    for (const record_case& c : cases) {
        log_record r;
        r.level = 5;
        r.category = log_sip;
        r.tenant = c.tenant;
        r.time = usec_time(c.usec);
        r.text = str("m");
        r.attachment = c.attachment;
        EXPECT_EQ(s(log_record_json(r)), c.json);
    }
    record(3, 0, 1000000, "first", str());
    record(4, 0, 2000000, "second", str());
    rest_response r = get("/rest/system/log");
    EXPECT_EQ(r.status, 200);
    // The listing keeps the order of the buffer, with the older record first.
    EXPECT_LT(r.body.find("first"), r.body.find("second"));
    EXPECT_EQ(call("DELETE", "/rest/system/log").body, "{}");
    // The delete request may log lines of its own after the buffer was emptied, so webserver
    // records are allowed to remain, but none of the earlier SIP ones.
    for (const log_record& left : log_buffer_global().records) EXPECT_EQ(left.category, log_webserver);
}

TEST_F(system_log_test, empty_and_rights) {
    // The request's own lines stay out of the buffer it reads.
    log_set_level(log_webserver, str("0"));
    EXPECT_EQ(get("/rest/system/log").body, "[]");
    log_set_level(log_webserver, str("9"));
    // Only the opening bracket is checked, because the test does not control what the audio cache
    // holds.
    EXPECT_EQ(get("/rest/system/audiocache").body.front(), '[');
    EXPECT_EQ(call("PUT", "/rest/system/audiocache", "{}").status, 404);
    EXPECT_EQ(call("PUT", "/rest/system/log", "{}").status, 404);
    sign_out();
    for (const char* path : {"/rest/system/log", "/rest/system/audiocache"}) EXPECT_EQ(get(path).status, 403);
    // Added after signing out, so that there is a record which a wrongly accepted delete would
    // remove.
    record(3, 0, 1000000, "kept", str());
    EXPECT_EQ(call("DELETE", "/rest/system/log").status, 403);
    EXPECT_FALSE(log_buffer_global().records.empty());
}

}  // namespace

}  // namespace system_dns_log_test
