#include "deletion_fixture.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/audiofiles.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/locations.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/registrations.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/timelines.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/settings.h"
#include "config/tenant_delete.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tenant_delete_test {

using deletion_test::calls;
using deletion_test::s;
using deletion_test::t;

namespace {

// Tenant 1 alpha.net (also a.net), tenant 2 beta.org. Accounts of tenant 1:
// 1 alice (names alice, 201, +1555 of trunk 1), 2 bob (bob and +4930 of
// tenant 2), 3 dan (only +1666 of trunk 1). Account 20 of tenant 2 has only
// +1777, a number of tenant 1's trunk 1; row 9 is an unassigned number of
// trunk 1 in tenant 2; row 10 an unassigned number of tenant 1. Hunt group 4
// of tenant 1 lists alice and 201.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><intpub>{\"x\":true}</intpub>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>1</domain><name>A.net</name>"},
    {"domain_alias/3.xml", "<domain>2</domain><name>beta.org</name>"},
    {"domain_alias/4.xml", "<domain>1</domain><name>c.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>4</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>6</alias><domain>1</domain><id>3</id><type>extensions</type>"},
    {"users/4.xml", "<alias>11</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/20.xml", "<alias>7</alias><domain>2</domain><id>20</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>201</name><type>acc</type><user>1</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>+1555</name><trunk>1</trunk><type>did</type><user>1</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/5.xml", "<domain>2</domain><name>+4930</name><type>did</type><user>2</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>+1666</name><trunk>1</trunk><type>did</type><user>3</user>"},
    {"user_alias/7.xml", "<domain>2</domain><name>+1777</name><trunk>1</trunk><type>did</type><user>20</user>"},
    {"user_alias/9.xml", "<domain>2</domain><name>+1888</name><trunk>1</trunk><type>did</type>"},
    {"user_alias/10.xml", "<domain>1</domain><name>555</name><type>acc</type>"},
    {"user_alias/11.xml", "<domain>1</domain><name>sales</name><type>acc</type><user>4</user>"},
    {"extensions/1.xml", ""},
    {"extensions/2.xml", ""},
    {"extensions/3.xml", ""},
    {"extensions/20.xml", ""},
    {"hunts/1.xml", "<st1_ext>alice 201</st1_ext>"},
    {"trunks/1.xml", "<domain>1</domain><name>Carrier</name>"},
    {"trunks/2.xml", "<domain>2</domain><name>Other</name>"},
};

// A tenant's root directory two levels below the test directory, so that
// "../../x.wav" names a file that exists and lies outside it.
class alias_delete_test : public deletion_test::deletion_dir_test {
protected:
    void SetUp() override {
        deletion_test::deletion_dir_test::SetUp();
        ASSERT_EQ(mkdir("top", 0750), 0);
        ASSERT_EQ(mkdir("top/root", 0750), 0);
        ASSERT_EQ(chdir("top/root"), 0);
        install(installation);
        settings_apply_defaults();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(dir.c_str()), 0);
        deletion_test::deletion_dir_test::TearDown();
    }
    static std::string cell(table& rows, int id, const char* column) { return s(rows.get(id, column_named(rows, str(column)))); }
};

TEST_F(alias_delete_test, user_aliases) {
    // A second name: the account and its primary name stay, the references
    // through that name go.
    user_alias_delete(2);
    EXPECT_FALSE(user_alias::rows.exists(2));
    EXPECT_EQ(cell(users::rows, 1, "alias"), "1");
    EXPECT_EQ(cell(hunts::rows, 1, "st1_ext"), "alice");

    // The primary name of an account with two: the other one, of tenant 2, is
    // primary now and the account follows its tenant.
    user_alias_delete(4);
    EXPECT_EQ(cell(users::rows, 2, "alias"), "5");
    EXPECT_EQ(cell(users::rows, 2, "domain"), "2");

    // The only name, a trunk's number: the account goes, the number stays.
    user_alias_delete(6);
    EXPECT_FALSE(users::rows.exists(3));
    EXPECT_FALSE(extensions::rows.exists(3));
    ASSERT_TRUE(user_alias::rows.exists(6));
    EXPECT_EQ(cell(user_alias::rows, 6, "user"), "");
    EXPECT_TRUE(logged("Deleted user +1666"));

    // An unassigned number: just the row.
    user_alias_delete(10);
    EXPECT_FALSE(user_alias::rows.exists(10));

    // Every name of an account: it goes with the last; the trunk's number stays.
    account_aliases_delete(1);
    EXPECT_FALSE(users::rows.exists(1));
    EXPECT_FALSE(user_alias::rows.exists(1));
    EXPECT_TRUE(user_alias::rows.exists(3));
    EXPECT_EQ(cell(user_alias::rows, 3, "user"), "");
    EXPECT_TRUE(users::rows.exists(2));
}

TEST_F(alias_delete_test, tenant_names) {
    domain_alias_delete(4);
    EXPECT_EQ(cell(domains::rows, 1, "name"), "alpha.net");
    domain_alias_delete(1);
    EXPECT_EQ(cell(domains::rows, 1, "name"), "A.net");
    EXPECT_TRUE(users::rows.exists(1));
    domain_alias_delete(2);
    EXPECT_FALSE(domains::rows.exists(1));
    EXPECT_TRUE(logged("Deleting last alias, removing all domain data"));
    EXPECT_TRUE(domains::rows.exists(2));
}

TEST_F(alias_delete_test, tenant_with_rows_everywhere) {
    str one("1"), two("2");
    // Memory tables, each with a row of both tenants.
    table* by_domain[] = {&groups::rows, &dial_plan::rows, &registrations::rows, &adrbook::rows, &admins::rows, &availdata::rows, &availbegin::rows,
                          &locations::rows, &smsprovider::rows, &smsnumber::rows, &smspolicy::rows, &images::rows, &webpages::rows, &btmpl::rows, &ipeis::rows};
    for (table* rows : by_domain)
        for (const str& tenant : {one, two}) rows->set(rows->new_row(false), column_named(*rows, str("domain")), tenant, true, false);
    int group = groups::rows.find(groups::domain, one);
    group_permissions::rows.set(group_permissions::rows.new_row(false), group_permissions::ref, str(group), true, false);
    for (const str& tenant : {one, two}) {
        int row = timelines::rows.new_row(false);
        timelines::rows.set(row, timelines::domain, tenant, false, false);
        timelines::rows.set(row, timelines::purpose, str("regs"), true, false);
    }
    // Disk tables with their tenant column.
    struct {
        disk_table* rows;
        const char* column;
    } disk_rows[] = {{&extlog::rows, "d"},   {&cdr::rows, "d"},         {&cdre::rows, "d"},     {&cdrt::rows, "d"},
                     {&cdri::rows, "d"},     {&syncedcontacts::rows, "domain"}, {&smsopting::rows, "d"}, {&billcdr::rows, "d"},
                     {&recs::rows, "d"},     {&weblogin::rows, "domain"}};
    for (const auto& d : disk_rows)
        for (const str& tenant : {one, two}) d.rows->set(d.rows->new_row(false), column_named(*d.rows, str(d.column)), tenant, true);
    // Files: a recording of a CDR and of recs, music on hold, audio files, and
    // a cell that names a file outside the root directory.
    int call = cdr::rows.find(cdr::d, one);
    cdr::rows.set(call, cdr::p, str("recordings/call.wav"), true);
    int rec = recs::rows.find(recs::d, one);
    recs::rows.set(rec, recs::f, str("recordings/rec.wav"), true);
    // The tenant's rows also name shipped music, a file the system's row
    // names and one tenant 2's row names: those stay for the others.
    const char* moh[][3] = {{"1", "file", "a.wav"},         {"1", "file", "b/c.wav"},
                            {"1", "file", "d.wav"},         {"1", "rtp", "239.1.1.1:5000"},
                            {"1", "file", "../../x.wav"},   {"1", "file", "dingdong.wav"},
                            {"1", "file", "audio_moh/s.wav"}, {"", "file", "s.wav"},
                            {"1", "file", "shared.wav"},    {"2", "file", "audio_moh/shared.wav"}};
    for (const auto& m : moh) {
        int row = mohs::rows.new_row(false);
        mohs::rows.set(row, mohs::domain, str(m[0]), false, false);
        mohs::rows.set(row, mohs::type, str(m[1]), false, false);
        mohs::rows.set(row, mohs::file, str(m[2]), true, false);
    }
    int audio = audiofiles::rows.new_row(false);
    audiofiles::rows.set(audio, audiofiles::domain, one, false, false);
    audiofiles::rows.set(audio, audiofiles::name, str("audio/greeting.wav"), true, false);
    media({"recordings/call.wav", "recordings/rec.wav", "audio_moh/a.wav", "b/c.wav", "audio_moh/d.wav",
           "audio/greeting.wav", "audio_moh/dingdong.wav", "audio_moh/s.wav", "audio_moh/shared.wav"});
    // The file system's own write: the system's refuses a path outside the root.
    FILE* outside = fopen((dir + "/x.wav").c_str(), "w");
    ASSERT_NE(outside, nullptr);
    fclose(outside);

    domain_delete(1);

    EXPECT_TRUE(called("acme_delete alpha.net a.net c.net"));
    for (table* rows : by_domain) {
        EXPECT_EQ(rows->count(column_named(*rows, str("domain")), one), 0) << s(rows->directory());
        EXPECT_EQ(rows->count(column_named(*rows, str("domain")), two), 1) << s(rows->directory());
    }
    EXPECT_EQ(group_permissions::rows.size(), 0);
    EXPECT_EQ(timelines::rows.count(timelines::domain, one), 0);
    EXPECT_EQ(timelines::rows.count(timelines::domain, two), 1);
    for (const auto& d : disk_rows) {
        EXPECT_EQ(d.rows->count(column_named(*d.rows, str(d.column)), one), 0) << s(d.rows->directory());
        EXPECT_EQ(d.rows->count(column_named(*d.rows, str(d.column)), two), 1) << s(d.rows->directory());
    }
    for (table* rows : {&mohs::rows, &audiofiles::rows, &trunks::rows, &users::rows}) EXPECT_EQ(rows->count(column_named(*rows, str("domain")), one), 0);
    EXPECT_FALSE(domains::rows.exists(1));
    EXPECT_EQ(domain_alias::rows.count(domain_alias::domain, one), 0);
    EXPECT_EQ(user_alias::rows.count(user_alias::domain, one), 0);
    EXPECT_TRUE(trunks::rows.exists(2));
    EXPECT_TRUE(called("trunk_remove 1"));
    EXPECT_EQ(s(domains::rows.get(1, domains::intpub)), "");

    for (const char* gone : {"recordings/call.wav", "recordings/rec.wav", "audio_moh/a.wav", "b/c.wav",
                             "audio_moh/d.wav", "audio/greeting.wav"})
        EXPECT_FALSE(file_exists(gone)) << gone;
    for (const char* kept : {"audio_moh/dingdong.wav", "audio_moh/s.wav", "audio_moh/shared.wav"})
        EXPECT_TRUE(file_exists(kept)) << kept;
    EXPECT_EQ(mohs::rows.count(mohs::domain, str()), 1);
    EXPECT_EQ(mohs::rows.count(mohs::domain, two), 1);
    EXPECT_TRUE(file_exists("../../x.wav"));
    EXPECT_TRUE(logged("Not deleting media file ../../x.wav outside the root directory"));
    EXPECT_TRUE(logged("Deleting recording recordings/rec.wav"));

    // Another tenant's account whose only name is a number of the deleted
    // tenant's trunk keeps it; the trunk's unassigned number there goes.
    EXPECT_TRUE(users::rows.exists(20));
    ASSERT_TRUE(user_alias::rows.exists(7));
    EXPECT_EQ(s(user_alias::rows.get(7, user_alias::user)), "20");
    EXPECT_EQ(s(user_alias::rows.get(7, user_alias::trunk)), "");
    EXPECT_FALSE(user_alias::rows.exists(9));
    // Bob had a name in tenant 2 as well: he lives on there under it.
    EXPECT_EQ(s(users::rows.get(2, users::alias)), "5");
    EXPECT_EQ(s(users::rows.get(2, users::domain)), "2");
    EXPECT_TRUE(called("domain_deleted 1"));
    EXPECT_EQ(calls().back(), "mailbox_groups 1");
}

}  // namespace

}  // namespace tenant_delete_test
