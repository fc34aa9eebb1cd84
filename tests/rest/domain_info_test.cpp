// /rest/system/domaininfo: pages, the count, the registered share, capture
// marks, hidden tenants and the unsupported methods.
#include "config/columns/domains.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "rest/domain_info.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace domain_info_test {

namespace {

using test_log::logged;

// Adds no state to rest_test. The tests fill the tables themselves and look for pieces of the
// reply text, so member order and punctuation in the searched strings matter.
class domain_info_test : public rest_test {};

// Counts the hits of a text in a reply. The search goes on one character after the last hit.
int count_of(const std::string& body, const std::string& what) {
    int n = 0;
    for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) n++;
    return n;
}

TEST_F(domain_info_test, pages_and_the_count_walk_the_tenants) {
    sign_in(session_level_root);
    int first = 0;
    for (int i = 0; i < 15; i++) {
        int t = tenant(("t" + std::to_string(i) + ".test").c_str());
        if (i == 0) first = t;
    }
    // The total is read from the table and not taken as 15, since the setup may hold tenants of
    // its own. The page check below needs it to lie between 11 and 20: page 2 of 10 then holds the
    // total less 10.
    int all = int(domains::rows.all_ids().size());
    rest_response page = get("/rest/system/domaininfo?page=2&size=10");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(count_of(page.body, "\"id\":"), all - 10);
    // The comma after the id keeps a short id from matching the start of a longer one, such as 1
    // in 12. The first tenant made belongs on page 1.
    EXPECT_EQ(page.body.find("\"id\":" + std::to_string(first) + ","), std::string::npos);
    EXPECT_EQ(get("/rest/system/domaininfo?size=all").body, std::to_string(all));
    // Page 0 is empty here and does not stand for the first page.
    EXPECT_EQ(get("/rest/system/domaininfo?page=0&size=10").body, "[]");
    // Page times size does not fit 32 bits with these values. The answer must be an empty page and
    // not whatever a wrapped offset would point at.
    EXPECT_EQ(get("/rest/system/domaininfo?page=2147483647&size=2147483647").body, "[]");
    EXPECT_EQ(post("/rest/system/domaininfo", "").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for system admins: POST /rest/system/domaininfo"));
    sign_in(session_level_tenant, 0, first);
    EXPECT_EQ(get("/rest/system/domaininfo").status, 403);
}

// Two of three accounts are registered: 2 / 3 is 66.7 percent, reported as 67, with the plain
// count 2 in "regs". A tenant without accounts has nothing to divide by and reports -1.
TEST_F(domain_info_test, registered_share_and_capture_marks) {
    sign_in(session_level_root);
    int t = tenant("shared.test");
    int empty = tenant("empty.test");
    int a = account(t, "100"), b = account(t, "101");
    account(t, "102");
    // A registration counts through its tenant in domain and its account in fuser; account 102
    // gets none.
    for (int registered : {a, b}) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::domain, str(t), false, false);
        registrations::rows.set(r, registrations::fuser, str(registered), false, false);
    }
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(t), false, false);
    trunks::rows.set(trunk, trunks::pcap, str("1000.000 60"), true, false);
    std::string one = get("/rest/system/domaininfo?id=" + std::to_string(t)).body;
    EXPECT_NE(one.find("\"extensions\":3,"), std::string::npos) << one;
    EXPECT_NE(one.find("\"registrations\":67,\"regs\":2}"), std::string::npos) << one;
    EXPECT_NE(one.find("\"pcap\":false"), std::string::npos) << one;
    // Asking for the tenant is not a pure read: it reported this capture mark as false and emptied
    // the stored cell as well.
    EXPECT_TRUE(trunks::rows.get(trunk, trunks::pcap).empty());
    EXPECT_NE(get("/rest/system/domaininfo?id=" + std::to_string(empty)).body.find("\"registrations\":-1,"),
              std::string::npos);
    std::string list = get("/rest/system/domaininfo").body;
    // The alias list contains the tenant's own name, even though no other alias was given.
    EXPECT_NE(list.find("\"name\":\"shared.test\",\"alias\":[\"shared.test\"]"), std::string::npos) << list;
    EXPECT_NE(list.find("\"registrations\":67,\"regs\":2}"), std::string::npos) << list;
    // The mark "true", in contrast to the one above, is reported as a running capture.
    trunks::rows.set(trunk, trunks::pcap, str("true"), true, false);
    EXPECT_NE(get("/rest/system/domaininfo?id=" + std::to_string(t)).body.find("\"pcap\":true"),
              std::string::npos);
}

TEST_F(domain_info_test, hidden_tenants_stay_out_for_other_administrators) {
    int shown = tenant("shown.test");
    int hidden = tenant("hidden.test");
    // Hiding is a cell on the tenant's row, and what it does depends on who asks: the plain
    // administrator "helper" does not see the tenant, the one made with "manager" and root do.
    domains::rows.set(hidden, domains::visible, str("false"), true, false);
    sign_in(session_level_admin, admin("helper", 0, "pw"));
    std::string list = get("/rest/system/domaininfo").body;
    EXPECT_NE(list.find("shown.test"), std::string::npos);
    EXPECT_EQ(list.find("hidden.test"), std::string::npos);
    EXPECT_EQ(get("/rest/system/domaininfo?page=1&size=100").body.find("hidden.test"), std::string::npos);
    // Its id falls through to the list.
    EXPECT_EQ(get("/rest/system/domaininfo?id=" + std::to_string(hidden)).body.find("hidden.test"),
              std::string::npos);
    // The same request works for a tenant that helper may see, so the miss above is due to the
    // hidden one.
    EXPECT_NE(get("/rest/system/domaininfo?id=" + std::to_string(shown)).body.find("\"visible\":true"),
              std::string::npos);
    sign_in(session_level_admin, admin("boss", 0, "pw", "manager"));
    std::string one = get("/rest/system/domaininfo?id=" + std::to_string(hidden)).body;
    // The cell says "false" and the reply says true, so "visible" is not a copy of the stored
    // cell.
    EXPECT_NE(one.find("\"visible\":true"), std::string::npos) << one;
    sign_in(session_level_root);
    EXPECT_NE(get("/rest/system/domaininfo").body.find("hidden.test"), std::string::npos);
}

}  // namespace

}  // namespace domain_info_test
