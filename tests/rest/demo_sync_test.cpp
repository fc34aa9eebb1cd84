// Demonstration call records for a tenant and the re-announcement of the
// provisioned devices to the provisioning services.
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/macs.h"
#include "config/columns/recs.h"
#include "config/tenant_create.h"
#include "rest/demo_records.h"
#include "rest/device_sync.h"
#include "script/device_notifications.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <string>

namespace demo_sync_test {

namespace {

std::string announced;
int acme_runs = 0;
void record(const str& operation, const str& mac, const str& tenant, int http, int https, const str& vendor) {
    announced += s(operation) + "/" + s(mac) + "/" + s(tenant) + "/" + std::to_string(http) + "/" +
                 std::to_string(https) + "/" + s(vendor) + " ";
}

class demo_sync_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        timezones_reset();
        timezones_read(str("<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset></zone></timezones>"));
        for (disk_table* d : {&cdr::rows, &cdre::rows, &cdri::rows, &cdrt::rows, &recs::rows}) d->delete_all_rows();
        macs::rows.delete_all_rows();
        t = tenant("d.test");
        a = account(t, "100");
        b = account(t, "101");
        announced.clear();
        acme_runs = 0;
        rps_hook_replace(record);
        domain_acme.provide([](int) { acme_runs++; });
        sign_in(session_level_admin, 0);
    }
    void TearDown() override {
        rps_hook_replace(nullptr);
        domain_acme.provide(nullptr);
        timezones_reset();
        rest_test::TearDown();
    }
    void device(int tenant_id, const char* mac, const std::string& users) {
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str(mac), false, false);
        macs::rows.set(row, macs::domain, str(tenant_id), false, false);
        macs::rows.set(row, macs::vendor, str("snom"), false, false);
        macs::rows.set(row, macs::user, str(users.c_str()), true, false);
    }
};

TEST_F(demo_sync_test, demo_records_tied_to_the_call_id) {
    EXPECT_EQ(post("/rest/domain/d.test/demo/cdr", R"({"i":"c1"})").body, "true");
    ASSERT_EQ(cdr::rows.row_count(), 1);
    int main_row = cdr::rows.first();
    EXPECT_EQ(s(cdr::rows.get(main_row, cdr::i)), "c1");
    EXPECT_EQ(s(cdr::rows.get(main_row, cdr::d)), std::to_string(t));
    // Shortly before midnight UTC is the next day east of UTC.
    domains::rows.set(t, domains::tz, str("Europe/Berlin"), true, false);
    std::string body = R"({"i":"c2","f":"100","t0":"1704065400.5","t1":7,)"
                       R"("ext":[{"i":"e","s":"ok","sd":"x","dl":"1","ua":"phone"},5],)"
                       R"("ivr":[{"ic":"1"}],"trunk":[{"mos":"4.1"}],"recs":[{"f":"a.wav"}]})";
    for (int round = 0; round < 2; round++) EXPECT_EQ(post("/rest/domain/d.test/demo/cdr", body).body, "true");
    int_set mains = cdr::rows.find_all(cdr::i, str("c2"));
    ASSERT_EQ(mains.size(), 2u);
    int row = *mains.begin();
    EXPECT_EQ(s(cdr::rows.get(row, cdr::y)), "20240101");
    EXPECT_EQ(s(cdr::rows.get(row, cdr::t0)), "1704065400.5");
    EXPECT_EQ(s(cdr::rows.get(row, cdr::t1)), "");
    EXPECT_EQ(s(cdr::rows.get(row, cdr::f)), "100");
    EXPECT_EQ(cdre::rows.row_count(), 4);
    int ext = *cdre::rows.find_all(cdre::cid, str("c2")).begin();
    EXPECT_EQ(s(cdre::rows.get(ext, cdre::s)), "ok");
    EXPECT_EQ(s(cdre::rows.get(ext, cdre::sd)), "x");
    EXPECT_EQ(s(cdre::rows.get(ext, cdre::dl)), "1");
    EXPECT_EQ(s(cdre::rows.get(ext, cdre::ua)), "phone");
    EXPECT_EQ(cdri::rows.row_count(), 2);
    EXPECT_EQ(cdrt::rows.row_count(), 2);
    EXPECT_EQ(recs::rows.row_count(), 2);
    EXPECT_EQ(s(recs::rows.get(recs::rows.first(), recs::c)), "c2");
    // A plain number of seconds counts as time 0.
    EXPECT_EQ(post("/rest/domain/d.test/demo/cdr", R"({"i":"c3","t0":"1704063000"})").body, "true");
    EXPECT_EQ(s(cdr::rows.get(cdr::rows.find(cdr::i, str("c3")), cdr::y)), "19700101");
}

TEST_F(demo_sync_test, demo_refusals_write_nothing) {
    struct refusal {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const refusal cases[] = {{"POST", "/rest/domain/d.test/demo", R"({"i":"c"})", 404},
                             {"POST", "/rest/domain/d.test/demo/xdr", R"({"i":"c"})", 404},
                             {"GET", "/rest/domain/d.test/demo/cdr", "", 404},
                             {"POST", "/rest/domain/d.test/demo/cdr", R"({"f":"1"})", 400},
                             {"POST", "/rest/domain/d.test/demo/cdr", R"({"i":5})", 400},
                             {"POST", "/rest/domain/d.test/demo/cdr", "[]", 400}};
    for (const refusal& r : cases) EXPECT_EQ(call(r.method, r.target, r.body).status, r.status) << r.target << r.body;
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(post("/rest/domain/d.test/demo/cdr", R"({"i":"c"})").status, 403);
    EXPECT_EQ(cdr::rows.row_count(), 0);
}

TEST_F(demo_sync_test, devices_announced_after_a_reset) {
    device(t, "000413000001", std::to_string(a) + " " + std::to_string(a));
    device(t, "000413000002", std::to_string(b));
    device(tenant("o.test"), "000413000003", "");
    EXPECT_EQ(post("/rest/system/syncrpc", "").body, "true");
    EXPECT_EQ(announced, "reset///0/0/ add/000413000001/d.test/80/443/snom add/000413000002/d.test/80/443/snom "
                         "add/000413000003/o.test/80/443/snom ");
}

TEST_F(demo_sync_test, tenant_and_user_sync) {
    device(t, "000413000001", std::to_string(a) + " " + std::to_string(a));
    device(t, "000413000002", std::to_string(b));
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(post("/rest/domain/d.test/syncrpc", "").body, "true");
    EXPECT_EQ(announced.rfind("reset///0/0/ add/000413000001", 0), 0u) << announced;
    EXPECT_EQ(acme_runs, 1);
    announced.clear();
    sign_in(session_level_user, a, t);
    EXPECT_EQ(post("/rest/user/self/syncrpc", "").body, "true");
    EXPECT_EQ(announced, "reset///0/0/ add/000413000001/d.test/80/443/snom add/000413000001/d.test/80/443/snom ");
    announced.clear();
    EXPECT_EQ(get("/rest/user/self/syncrpc").status, 404);
    EXPECT_EQ(post("/rest/domain/d.test/syncrpc", "").status, 403);
    EXPECT_EQ(post("/rest/system/syncrpc", "").status, 403);
    EXPECT_EQ(announced, "");
    // The real hook with no provisioning service account set calls no script.
    rps_hook_replace(nullptr);
    sign_in(session_level_admin, 0);
    EXPECT_EQ(post("/rest/system/syncrpc", "").body, "true");
}

}  // namespace

}  // namespace demo_sync_test
