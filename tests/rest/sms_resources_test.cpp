// The tenant SMS resource (providers, numbers, policies, subscriptions) and
// the system administrator's list of every SMS number.
#include "config/columns/chist.h"
#include "config/columns/extlog.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/event_log.h"
#include "rest/sms_resources.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace sms_resources_test {

namespace {

using test_log::logged;

// Runs the SMS REST resource against the real disk tables. Each test prepares rows through the
// static helpers or by POST, signs in at some level, calls a URL, and then compares the reply with
// the table rows and the activity log. SetUp makes two tenants: a is the caller in most tests,
// while b owns the rows that a must not reach. The helpers write straight to the tables, so the
// checks of the REST calls do not apply to the rows they make.
class sms_resources_test : public rest_test {
protected:
    // Tenant ids, 0 until SetUp has made the tenants. Rows store them as decimal text.
    int a = 0, b = 0;
    void SetUp() override {
        // The tenants are made through the base fixture, so its own set-up has to come first.
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    // The URL names the tenant by its domain name while the rows hold its id, so the id is turned
    // back into the name here.
    std::string base(int t) { return "/rest/domain/" + s(domain_name(t)) + "/sms"; }
    rest_response del(const std::string& target) { return call("DELETE", target); }
    // Returns the row id, which number() takes as its provider and the requests take as "id".
    // Columns left unset show up as empty strings in the replies.
    static int provider(int t, const char* name) {
        int row = smsprovider::rows.new_row(false);
        smsprovider::rows.set(row, smsprovider::domain, str(t), false, false);
        smsprovider::rows.set(row, smsprovider::name, str(name), true, false);
        return row;
    }
    // Neither the tenant nor the provider is checked, and system_overview relies on that: it gives
    // tenant b a number on a provider of a, and makes another for a tenant id that was never
    // created.
    static int number(int t, const char* n, int prov, const char* global = "", const char* prefix = "") {
        int row = smsnumber::rows.new_row(false);
        smsnumber::rows.set(row, smsnumber::domain, str(t), false, false);
        smsnumber::rows.set(row, smsnumber::number, str(n), false, false);
        smsnumber::rows.set(row, smsnumber::provider, str(prov), false, false);
        smsnumber::rows.set(row, smsnumber::prefix, str(prefix), false, false);
        smsnumber::rows.set(row, smsnumber::global, str(global), true, false);
        return row;
    }
    static int policy(int t, const char* name, const char* n = "") {
        int row = smspolicy::rows.new_row(false);
        smspolicy::rows.set(row, smspolicy::domain, str(t), false, false);
        smspolicy::rows.set(row, smspolicy::number, str(n), false, false);
        smspolicy::rows.set(row, smspolicy::name, str(name), true, false);
        return row;
    }
    // Counts exact matches of the whole text instead of looking for one, so a change logged twice
    // fails a test just as a missing entry does.
    static int activity_count(int t, const std::string& text) {
        int n = 0;
        for (int row : extlog::rows.find_all(extlog::d, str(t)))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
    static std::string id(int row) { return std::to_string(row); }
};

TEST_F(sms_resources_test, access_and_refusals) {
    // This test has not signed in yet, so the refusal is the one for a caller without a tenant
    // session.
    EXPECT_EQ(get(base(a) + "?context=provider").status, 403);
    // The session level is right but the tenant is wrong: b must not open the resource of a.
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get(base(a) + "?context=provider").status, 403);
    // From here on access is granted, so the statuses below come from the requests themselves.
    sign_in(session_level_tenant, 0, a);
    // An unsupported method, an unknown or missing context and an id without a row answer 404. A
    // body that is not JSON, or a member of the wrong type such as a numeric name, answers 400.
    struct {
        const char* method;
        const char* query;
        const char* body;
        int status;
    } cases[] = {
        {"PUT", "?context=provider", "{}", 404},
        {"GET", "?context=other", "", 404},
        {"GET", "", "", 404},
        {"POST", "?context=provider", "not json", 400},
        {"POST", "?context=provider", "{\"name\":7}", 400},
        {"POST", "?context=provider&id=999", "{\"name\":\"x\"}", 404},
        {"DELETE", "?context=number&id=999", "", 404},
    };
    for (const auto& k : cases) {
        rest_response r = call(k.method, base(a) + k.query, k.body);
        EXPECT_EQ(r.status, k.status) << k.method << k.query << k.body;
    }
    // The logged path ends before the query string.
    EXPECT_TRUE(logged("REST: Unsupported call for sms: PUT " + base(a)));
    // None of the refused POSTs left a row, so an unknown id is not turned into a new provider
    // either.
    EXPECT_EQ(smsprovider::rows.find_all(smsprovider::domain, str(a)).size(), 0u);
}

TEST_F(sms_resources_test, provider_list_pages_filters_and_alike_names) {
    // The zero padding makes text order equal creation order, p01 to p25. Without it p10 would
    // sort before p2 and the page contents expected below would not hold.
    for (int i = 1; i <= 25; i++) provider(a, ("p" + std::string(i < 10 ? "0" : "") + std::to_string(i)).c_str());
    // Must not raise the total of 25, and is asked for by id at the end of the test.
    int foreign = provider(b, "Theirs");
    sign_in(session_level_tenant, 0, a);
    // With 25 rows, page 3 of size 10 holds p21 to p25, and page 4 is empty though the total stays
    // 25. A size of 0, below 0 or not numeric gives the whole list. The filter ignores case: P1
    // finds p10 to p19, ten rows, but not p01.
    struct {
        const char* query;
        std::string total;
        int items;
        const char* first;
    } cases[] = {
        {"&page=3&size=10", "25", 5, "p21"},  {"&page=4&size=10", "25", 0, ""},
        {"&size=0", "25", 25, "p01"},         {"&size=-3&page=0", "25", 25, "p01"},
        {"&size=abc", "25", 25, "p01"},       {"&filter=P1", "10", 10, "p10"},
    };
    for (const auto& k : cases) {
        std::string body = get(base(a) + "?context=provider" + k.query).body;
        // The comma after the number keeps a longer total, such as 250, from passing as 25.
        EXPECT_NE(body.find("{\"total\":" + k.total + ","), std::string::npos) << k.query << body;
        size_t items = 0;
        // Each listed item has one "id" member, so counting that key counts the items.
        for (size_t at = body.find("\"id\":"); at != std::string::npos; at = body.find("\"id\":", at + 1)) items++;
        EXPECT_EQ(int(items), k.items) << k.query;
        // An empty name marks the page without items, where there is nothing to look for.
        if (*k.first) {
            EXPECT_NE(body.find(std::string("\"name\":\"") + k.first), std::string::npos) << k.query;
        }
    }
    // Names alike in all but letter case are both there, by key then id.
    int x1 = provider(a, "Same"), x2 = provider(a, "same");
    // Comparing the whole body fixes the order as well as the members, and the password is not
    // among them.
    std::string both = get(base(a) + "?context=provider&filter=same").body;
    EXPECT_EQ(both, "{\"total\":2,\"data\":[{\"id\":" + id(x1) + ",\"name\":\"Same\",\"provider\":\"\",\"username\":\"\","
                    "\"aadr\":\"\"},{\"id\":" + id(x2) + ",\"name\":\"same\",\"provider\":\"\",\"username\":\"\",\"aadr\":\"\"}]}");
    // Another tenant's row by id answers the own list.
    EXPECT_EQ(get(base(a) + "?context=provider&filter=same&id=" + id(foreign)).body, both);
}

TEST_F(sms_resources_test, provider_create_edit_delete_cascades) {
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post(base(a) + "?context=provider", "{\"name\":\"Gw\",\"password\":\"secret\",\"aadr\":\"127.0.0.1\"}").body,
              "true");
    int row = smsprovider::rows.find(smsprovider::domain, str(a));
    // Row ids start above 0, and find gives 0 when nothing matches. The test stops here because
    // the following lines read and edit this row.
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(smsprovider::rows.get(row, smsprovider::password)), "secret");
    // The reply for one provider leaves out its id and its password, though the password was
    // stored as checked just above.
    EXPECT_EQ(get(base(a) + "?context=provider&id=" + id(row)).body,
              "{\"name\":\"Gw\",\"provider\":\"\",\"username\":\"\",\"aadr\":\"127.0.0.1\"}");
    // An edit changes only the members it is sent. The name stays Gw, and the activity entry takes
    // it from the row, since this body has none.
    EXPECT_EQ(post(base(a) + "?context=provider&id=" + id(row), "{\"username\":\"u\"}").body, "true");
    EXPECT_EQ(s(smsprovider::rows.get(row, smsprovider::username)), "u");
    EXPECT_EQ(s(smsprovider::rows.get(row, smsprovider::name)), "Gw");
    EXPECT_EQ(activity_count(a, "Add SMS provider Gw"), 1);
    EXPECT_EQ(activity_count(a, "Edit SMS provider Gw"), 1);
    // Two numbers show that the deletion takes every number of the provider and not just the first
    // one found. The third hangs on another provider and has to survive.
    int n1 = number(a, "+1001", row), n2 = number(a, "+1002", row);
    int kept = number(a, "+1003", provider(a, "Other"));
    EXPECT_EQ(del(base(a) + "?context=provider&id=" + id(row)).body, "true");
    EXPECT_FALSE(smsprovider::rows.exists(row));
    EXPECT_FALSE(smsnumber::rows.exists(n1));
    EXPECT_FALSE(smsnumber::rows.exists(n2));
    EXPECT_TRUE(smsnumber::rows.exists(kept));
    EXPECT_EQ(activity_count(a, "Delete SMS provider Gw"), 1);
    // The numbers removed along with the provider get no activity entries of their own.
    EXPECT_EQ(activity_count(a, "Delete SMS number +1001"), 0);
}

TEST_F(sms_resources_test, number_admission) {
    int own = provider(a, "Own"), theirs = provider(b, "Theirs");
    int their_policy = policy(b, "P");
    // Taken by the other tenant: a number has to be unique over all tenants, not just within one.
    number(b, "+2001", theirs);
    sign_in(session_level_tenant, 0, a);
    std::string p = id(own);
    // In order: no provider, a provider of b, a policy of b, an empty number, a number already
    // taken, and a provider id sent as a JSON number. Ids travel as strings in these bodies, so
    // the last case is a type error with 400, while the others answer 404.
    struct {
        std::string body;
        int status;
    } cases[] = {
        {"{\"number\":\"+1001\"}", 404},
        {"{\"number\":\"+1001\",\"provider\":\"" + id(theirs) + "\"}", 404},
        {"{\"number\":\"+1001\",\"provider\":\"" + p + "\",\"policy\":\"" + id(their_policy) + "\"}", 404},
        {"{\"number\":\"\",\"provider\":\"" + p + "\"}", 404},
        {"{\"number\":\"+2001\",\"provider\":\"" + p + "\"}", 404},
        {"{\"number\":\"+1001\",\"provider\":" + p + "}", 400},
    };
    for (const auto& k : cases) EXPECT_EQ(post(base(a) + "?context=number", k.body).status, k.status) << k.body;
    // Five cases share the status 404, so the log line is what shows that this one failed on the
    // duplicate.
    EXPECT_TRUE(logged("SMS number +2001 already exists"));
    EXPECT_EQ(smsnumber::rows.find_all(smsnumber::domain, str(a)).size(), 0u);
    // Asking for "global" as a tenant does not refuse the request. The number is created and that
    // member is left unset.
    EXPECT_EQ(post(base(a) + "?context=number", "{\"number\":\"+1001\",\"provider\":\"" + p + "\",\"global\":\"true\"}").body,
              "true");
    int row = smsnumber::rows.find(smsnumber::number, str("+1001"));
    ASSERT_GT(row, 0);
    // Only a system administrator makes a number global.
    EXPECT_EQ(s(smsnumber::rows.get(row, smsnumber::global)), "");
    // Sends the row its own number again. The duplicate check has to pass over the row being
    // edited, or an edit that repeats the number would fail.
    EXPECT_EQ(post(base(a) + "?context=number&id=" + id(row), "{\"number\":\"+1001\",\"name\":\"Main\"}").body, "true");
    EXPECT_EQ(post(base(a) + "?context=number&id=" + id(row), "{\"number\":\"+2001\"}").status, 404);
    // The ownership check on the provider holds for edits as well as for creation.
    EXPECT_EQ(post(base(a) + "?context=number&id=" + id(row), "{\"provider\":\"" + id(theirs) + "\"}").status, 404);
    EXPECT_EQ(activity_count(a, "Add SMS number +1001"), 1);
    // One entry for three edit requests: the two refused ones write none.
    EXPECT_EQ(activity_count(a, "Edit SMS number +1001"), 1);
    sign_in(session_level_root);
    // The system administrator uses the tenant's own URL, and here the same member is stored.
    EXPECT_EQ(post(base(a) + "?context=number&id=" + id(row), "{\"global\":\"true\"}").body, "true");
    EXPECT_EQ(s(smsnumber::rows.get(row, smsnumber::global)), "true");
}

TEST_F(sms_resources_test, number_prefix_and_global_lists) {
    // Two providers for a, because whether a prefix may be reused depends on the provider that
    // holds it.
    int own = provider(a, "Own"), second = provider(a, "Second"), theirs = provider(b, "Theirs");
    int mine = number(a, "+1001", own, "true", "in");
    number(a, "+1002", own, "", "shared");
    number(a, "+1003", second, "", "taken");
    int global = number(b, "+2001", theirs, "true");
    number(b, "+2002", theirs);
    sign_in(session_level_tenant, 0, a);
    // The cases build on each other. Going from "in" to "shared" works because +1002 has the same
    // provider. "taken" belongs to +1003 on the second provider, so "shared" stays. An empty
    // prefix clears the column.
    struct {
        const char* prefix;
        const char* stored;
    } cases[] = {{"shared", "shared"}, {"taken", "shared"}, {"", ""}};
    for (const auto& k : cases) {
        // The reply is "true" even when the prefix is not accepted, so only the stored value and
        // the log show the difference.
        EXPECT_EQ(post(base(a) + "?context=number&id=" + id(mine), std::string("{\"prefix\":\"") + k.prefix + "\"}").body,
                  "true");
        EXPECT_EQ(s(smsnumber::rows.get(mine, smsnumber::prefix)), k.stored) << k.prefix;
    }
    EXPECT_TRUE(logged("SMS prefix taken already in use by +1003"));
    // The own global number is listed once; another tenant's global one too.
    std::string list = get(base(a) + "?context=number").body;
    // Four is the three numbers of a plus the global +2001 of b. The number +1001 is both own and
    // global but counts once. A result of 0 from rfind with position 0 means that the body starts
    // with this text.
    EXPECT_EQ(list.rfind("{\"total\":4,", 0), 0u) << list;
    EXPECT_NE(list.find("\"number\":\"+2001\""), std::string::npos);
    EXPECT_EQ(list.find("\"number\":\"+2002\""), std::string::npos);
    // A plus sign in a query commonly means a space, hence %2B. Another tenant's global number
    // appears in the list but cannot be opened: by number the answer is false, by id it is the
    // list.
    EXPECT_EQ(get(base(a) + "?context=number&number=%2B2001").body, "false");
    EXPECT_EQ(get(base(a) + "?context=number&id=" + id(global)).body, list);
    EXPECT_EQ(get(base(a) + "?context=number&number=%2B1001").body,
              "{\"id\":" + id(mine) + ",\"name\":\"\",\"number\":\"+1001\",\"policy\":\"\",\"provider\":\"" + id(own) +
                  "\",\"global\":\"true\",\"destination\":\"\"}");
    // Matches +1001 to +1003 but not +2001. The total counts all matches, although a page holds
    // only one.
    EXPECT_EQ(get(base(a) + "?context=number&filter=10&size=1&page=2").body.rfind("{\"total\":3,", 0), 0u);
}

TEST_F(sms_resources_test, policies_all_members_and_deletion) {
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post(base(a) + "?context=policy", "{\"name\":\"Promo\",\"number\":\"5000\",\"keyword3\":\"STOP\"}").body,
              "true");
    int row = smspolicy::rows.find(smspolicy::domain, str(a));
    ASSERT_GT(row, 0);
    std::string one = get(base(a) + "?context=policy&id=" + id(row)).body;
    size_t members = 0;
    // The text ":" between quotes occurs once for each member with a string value, empty or not.
    // Counting it shows that the reply carries all members, including those never set.
    for (size_t at = one.find("\":\""); at != std::string::npos; at = one.find("\":\"", at + 1)) members++;
    EXPECT_EQ(members, 42u) << one;
    EXPECT_EQ(one.rfind("{\"name\":\"Promo\",\"number\":\"5000\",\"ani\":\"\"", 0), 0u);
    EXPECT_NE(one.find("\"keyword3\":\"STOP\""), std::string::npos);
    EXPECT_NE(one.find("\"text\":\"\"}"), std::string::npos);
    // A member of another type refuses the body: nothing is written.
    EXPECT_EQ(post(base(a) + "?context=policy&id=" + id(row), "{\"name\":\"New\",\"keyword3\":5}").status, 400);
    EXPECT_EQ(s(smspolicy::rows.get(row, smspolicy::keyword3)), "STOP");
    // The name comes before the bad member in the body, so storing members while reading them
    // would have left New here. The whole body is checked before the first write.
    EXPECT_EQ(s(smspolicy::rows.get(row, smspolicy::name)), "Promo");
    // Found through the number 5000, since Promo does not contain 500. The list items carry just
    // the id and the name.
    EXPECT_EQ(get(base(a) + "?context=policy&filter=500").body,
              "{\"total\":1,\"data\":[{\"id\":" + id(row) + ",\"name\":\"Promo\"}]}");
    // Subscriptions go with the policy; conversations keep its number.
    int o1 = smsopting::rows.new_row(false), o2 = smsopting::rows.new_row(false);
    for (int o : {o1, o2}) {
        smsopting::rows.set(o, smsopting::d, str(a), false);
        smsopting::rows.set(o, smsopting::p, str(row), true);
    }
    // The conversation refers to the policy as a dollar sign and the row id, for example $7 for
    // row 7. Once the policy is gone that reference leads nowhere, so the deletion has to put the
    // policy's number, 5000, in its place.
    int conversation = chist::rows.new_row(false);
    chist::rows.set(conversation, chist::n, str("$") + str(row), true);
    EXPECT_EQ(del(base(a) + "?context=policy&id=" + id(row)).body, "true");
    EXPECT_FALSE(smspolicy::rows.exists(row));
    EXPECT_FALSE(smsopting::rows.exists(o1));
    EXPECT_FALSE(smsopting::rows.exists(o2));
    EXPECT_EQ(s(chist::rows.get(conversation, chist::n)), "5000");
    EXPECT_EQ(activity_count(a, "Delete SMS policy Promo"), 1);
    // The two subscriptions have no number, so an entry for them would end right after the space.
    EXPECT_EQ(activity_count(a, "Delete SMS opting "), 0);
}

TEST_F(sms_resources_test, subscriptions) {
    int own = policy(a, "Own"), theirs = policy(b, "Theirs");
    sign_in(session_level_tenant, 0, a);
    std::string add = "{\"policy\":\"" + id(own) + "\",\"number\":\"+1555\",\"name\":\"Zed\"}";
    EXPECT_EQ(post(base(a) + "?context=opting", add).body, "true");
    int row = smsopting::rows.find(smsopting::d, str(a), smsopting::p, str(own));
    ASSERT_GT(row, 0);
    EXPECT_FALSE(smsopting::rows.get(row, smsopting::e).empty());
    EXPECT_EQ(s(smsopting::rows.get(row, smsopting::s)), "");
    // The same policy and number without an id update the existing subscription instead of adding
    // a second one. That gives one row, one Add entry and one Edit entry, and the name Zed, not
    // sent this time, is kept.
    EXPECT_EQ(post(base(a) + "?context=opting", "{\"policy\":\"" + id(own) + "\",\"number\":\"+1555\",\"status\":\"out\"}").body,
              "true");
    EXPECT_EQ(smsopting::rows.find_all(smsopting::d, str(a)).size(), 1u);
    EXPECT_EQ(s(smsopting::rows.get(row, smsopting::s)), "out");
    EXPECT_EQ(activity_count(a, "Add SMS opting +1555"), 1);
    EXPECT_EQ(activity_count(a, "Edit SMS opting +1555"), 1);
    // A policy of another tenant, no policy at all, and an attempt to move an existing
    // subscription to a policy of another tenant.
    struct {
        std::string query, body;
    } refused[] = {
        {"", "{\"policy\":\"" + id(theirs) + "\",\"number\":\"+1666\"}"},
        {"", "{\"number\":\"+1666\"}"},
        {"&id=" + id(row), "{\"policy\":\"" + id(theirs) + "\"}"},
    };
    for (const auto& k : refused) EXPECT_EQ(post(base(a) + "?context=opting" + k.query, k.body).status, 404) << k.body;
    EXPECT_EQ(s(smsopting::rows.get(row, smsopting::p)), id(own));
    // Made after +1555 but sorts before it by name and by number, so the order checked below
    // cannot be the order of creation.
    post(base(a) + "?context=opting", "{\"policy\":\"" + id(own) + "\",\"number\":\"+1444\",\"name\":\"Amy\"}");
    std::string list = get(base(a) + "?context=opting&policy=" + id(own)).body;
    EXPECT_EQ(list.rfind("{\"total\":2,\"data\":[{\"id\":", 0), 0u) << list;
    EXPECT_LT(list.find("+1444"), list.find("+1555"));
    EXPECT_EQ(get(base(a) + "?context=opting&policy=" + id(own) + "&filter=zed").body.rfind("{\"total\":1,", 0), 0u);
    // Without a policy the list is empty; it does not fall back to all subscriptions of the
    // tenant.
    EXPECT_EQ(get(base(a) + "?context=opting").body, "{\"total\":0,\"data\":[]}");
    EXPECT_EQ(get(base(a) + "?context=opting&id=" + id(row)).body.rfind("{\"policy\":\"" + id(own) + "\",\"name\":\"Zed\"", 0),
              0u);
    EXPECT_EQ(del(base(a) + "?context=opting&id=" + id(row)).body, "true");
    EXPECT_FALSE(smsopting::rows.exists(row));
}

TEST_F(sms_resources_test, system_overview) {
    sign_in(session_level_root);
    // A plain array, without the "total" and "data" wrapper of the tenant lists.
    EXPECT_EQ(get("/rest/system/sms").body, "[]");
    int p = provider(a, "P");
    // The numbers are made in the order b, a, unknown tenant, and the reply keeps that order
    // instead of sorting by number or domain.
    number(b, "+2001", p, "true");
    int n2 = number(a, "+1001", p);
    smsnumber::rows.set(n2, smsnumber::destination, str("100"), true, false);
    // No tenant has this id. The number must still be listed, with an empty domain.
    number(9999, "+3001", p);
    // This conversation makes +1001 unread and leaves the other two numbers as they are.
    int conversation = chist::rows.new_row(false);
    chist::rows.set(conversation, chist::e, str("+1001"), false);
    chist::rows.set(conversation, chist::r, str("true"), true);
    EXPECT_EQ(get("/rest/system/sms").body,
              "[{\"number\":\"+2001\",\"domain\":\"b.test\",\"account\":\"\",\"unread\":false},"
              "{\"number\":\"+1001\",\"domain\":\"a.test\",\"account\":\"100\",\"unread\":true},"
              "{\"number\":\"+3001\",\"domain\":\"\",\"account\":\"\",\"unread\":false}]");
    EXPECT_EQ(call("POST", "/rest/system/sms", "{}").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system SMS: POST /rest/system/sms"));
    // One of the listed numbers belongs to a, yet the system list stays closed to a tenant
    // session.
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/system/sms").status, 403);
}

}  // namespace

}  // namespace sms_resources_test
