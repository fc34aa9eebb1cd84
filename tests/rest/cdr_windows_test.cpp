// The call records read as windows counted from the newest, their counts and
// one record's document, with the tenant's numbers masked as it asks.
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/cdr_windows.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace cdr_windows_test {

namespace {

// Two tenants, so that the system-wide view can be told apart from what a single tenant gets to
// see.
class cdr_windows_test : public rest_test {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    // The time stamp is the same in each record, so newest first can only come from the order in
    // which the records are made. A nolog value of "true" hides the record from its tenant, but
    // not from system admins.
    int record(int tenant_id, const std::string& call_id, const std::string& from = "<sip:100@a.test>",
               const char* nolog = "") {
        int id = cdr::rows.new_row(false);
        cdr::rows.set(id, cdr::i, str(call_id.c_str()), false);
        cdr::rows.set(id, cdr::d, str(tenant_id), false);
        cdr::rows.set(id, cdr::f, str(from.c_str()), false);
        cdr::rows.set(id, cdr::t, str("<sip:200@a.test>"), false);
        cdr::rows.set(id, cdr::n, str(nolog), false);
        cdr::rows.set(id, cdr::t0, str("1700000000.000000"), true);
        return id;
    }
    // Returns the call ids in reply order, each followed by a space. The 11 skipped is the length
    // of the search text, up to and including the opening quote of the value.
    static std::string ids_of(const std::string& body) {
        std::string out;
        for (size_t at = body.find("\"call_id\":\""); at != std::string::npos; at = body.find("\"call_id\":\"", at + 1))
            out += body.substr(at + 11, body.find('"', at + 11) - at - 11) + " ";
        return out;
    }
};

}  // namespace

TEST_F(cdr_windows_test, system_windows_from_the_newest) {
    for (int k = 1; k <= 5; k++) record(k % 2 ? a : b, "c" + std::to_string(k));
    record(a, "");         // uses up a place
    record(a, "c7", "<sip:100@a.test>", "true");
    sign_in(session_level_admin);
    // The window counts places from the newest, and its end is exclusive. The places are 0 c7, 1
    // the record without a call id, 2 c5, 3 c4 and so on, so 0-3 shows just c7 and c5. A missing
    // or malformed window yields nothing.
    struct {
        const char* x;
        const char* ids;
    } cases[] = {
        {"0-3", "c7 c5 "}, {"1-4", "c5 c4 "}, {"3-20", "c4 c3 c2 c1 "}, {"", ""}, {"50", ""}, {"x-y", ""},
    };
    for (const auto& k : cases) {
        std::string target = std::string("/rest/system/cdr") + (*k.x ? "/" : "") + k.x;
        EXPECT_EQ(ids_of(get(target).body), k.ids) << k.x;
    }
    // The count takes in the record without a call id, which the windows leave out.
    EXPECT_EQ(get("/rest/system/cdr/count").body, "7");
    std::string one = get("/rest/system/cdr/0-1").body;
    EXPECT_NE(one.find(",\"pcap\":false,\"extensions\":[],\"trunks\":[]}"), std::string::npos) << one;
    EXPECT_EQ(post("/rest/system/cdr/0-1", "{}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for system admins: POST /rest/system/cdr/0-1"));
}

TEST_F(cdr_windows_test, tenant_windows_counts_documents_and_masks) {
    int first = record(a, "a1", "\"+4930123456\" <sip:+4930123456@a.test>");
    // Extension and trunk rows are tied to a record by its call id, not by its row id.
    int leg = cdre::rows.new_row(false);
    cdre::rows.set(leg, cdre::cid, str("a1"), false);
    cdre::rows.set(leg, cdre::u, str("42"), true);
    int trunk = cdrt::rows.new_row(false);
    cdrt::rows.set(trunk, cdrt::cid, str("a1"), false);
    cdrt::rows.set(trunk, cdrt::i, str("gw"), true);
    int hidden = record(a, "a2", "<sip:100@a.test>", "true");
    int theirs = record(b, "b1");
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/a.test/cdr/count").body, "1");
    std::string list = get("/rest/domain/a.test/cdr/0-10").body;
    EXPECT_EQ(ids_of(list), "a1 ");
    EXPECT_EQ(list.find("pcap"), std::string::npos);
    // Extensions appear as JSON numbers, trunks as strings.
    EXPECT_NE(list.find("\"extensions\":[42],\"trunks\":[\"gw\"]"), std::string::npos) << list;
    EXPECT_NE(list.find("+4930123456"), std::string::npos);

    domains::rows.set(a, domains::lastdigits, str("true"), true, false);
    ctrl_write_setting(setting_last_digits, str("4"));
    list = get("/rest/domain/a.test/cdr/0-10").body;
    // With 4 digits to mask, +4930123456 turns into +493012XXXX, in the display name as well as in
    // the address. The short extension 200 stays readable.
    EXPECT_NE(list.find("\\\"+493012XXXX\\\" <sip:+493012XXXX@a.test>"), std::string::npos) << list;
    EXPECT_NE(list.find("<sip:200@a.test>"), std::string::npos);

    EXPECT_EQ(get("/rest/domain/a.test/cdr?id=" + std::to_string(first)).status, 200);
    // A hidden record and another tenant's record both answer 404, so the reply does not tell
    // whether they exist.
    EXPECT_EQ(get("/rest/domain/a.test/cdr?id=" + std::to_string(hidden)).status, 404);
    EXPECT_EQ(get("/rest/domain/a.test/cdr?id=" + std::to_string(theirs)).status, 404);
    EXPECT_EQ(get("/rest/domain/b.test/cdr/0-10").status, 403);
}

}  // namespace cdr_windows_test
