/*
 * Pins down the catalogue of configuration tables, those held in memory and those kept on disk,
 * together with the object stores for calls and legs. Most tests walk a list of cases and fetch
 * each table by name, which makes those lists the place to adjust when a declaration changes on
 * purpose. Tests of storage write rows, look at the row files and then call load_tables again, as
 * a restart would. The tables and stores are globals shared by the tests, so SetUp loads them from
 * the test's own directory and TearDown empties the disk tables.
 */
#include "../storage/storage_fixture.h"
#include "calls/call_facts.h"
#include "config/call_hooks.h"
#include "config/catalogue.h"
#include "config/columns/activity.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/autocallback.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/cells.h"
#include "config/columns/certificates.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/images.h"
#include "config/columns/integrations.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/outbounds.h"
#include "config/columns/recs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/smsopting.h"
#include "config/columns/smsprovider.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "core/file.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <string>

namespace catalogue_test {

using storage_test::s;
using storage_test::t;

namespace {

// Every catalogue object by name, the ones the lookups do not reach included.
struct catalogue_object {
    const char* name;
    // Exactly one of the two pointers is set, and which one tells the kind of table.
    table* memory;
    disk_table* disk;
};

// The name lookups refuse these tables, which lookups_by_name checks, so the helpers below need
// this direct way to reach them.
const catalogue_object hidden_objects[] = {
    {"groups", &groups::rows, nullptr},         {"group_permissions", &group_permissions::rows, nullptr},
    {"admins", &admins::rows, nullptr},         {"apptokens", &apptokens::rows, nullptr},
    {"activity", &activity::rows, nullptr},     {"availdata", &availdata::rows, nullptr},
    {"availbegin", &availbegin::rows, nullptr}, {"audiofiles", &audiofiles::rows, nullptr},
    {"integrations", &integrations::rows, nullptr}, {"chat", nullptr, &chat::rows},
    {"chist", nullptr, &chist::rows},           {"recs", nullptr, &recs::rows},
    {"outbounds", nullptr, &outbounds::rows},
};

// TearDown empties what is listed here, so each disk table of the catalogue has to be in it. One
// left out would carry its rows into the next test.
disk_table* const all_disk_tables[] = {&emails::rows, &extlog::rows, &login::rows, &weblogin::rows, &syncedcontacts::rows, &chat::rows, &chist::rows,
                                       &smsopting::rows, &billcdr::rows, &cdrt::rows, &cdr::rows, &cdre::rows, &cdri::rows, &gstatm::rows, &astatm::rows,
                                       &gstatw::rows, &astatw::rows, &gstatd::rows, &astatd::rows, &gstath::rows, &astath::rows, &recs::rows, &outbounds::rows};

// Hidden tables are looked at first, and a hidden disk table gives null at once. The names cobjs
// and legs pass the memory test although they are object stores; they are turned away here because
// table_by_name would answer them with its empty placeholder.
table* memory_table(const std::string& name) {
    for (const auto& h : hidden_objects)
        if (name == h.name) return h.memory;
    if (name == "cobjs" || name == "legs" || !table_name_is_memory_table(t(name))) return nullptr;
    return &table_by_name(t(name));
}

// Counterpart of memory_table. A catalogue name gets a pointer from one of the two and null from
// the other, while an unknown name gets null from both.
disk_table* disk_table_of(const std::string& name) {
    for (const auto& h : hidden_objects)
        if (name == h.name) return h.disk;
    return table_name_is_disk_table(t(name)) ? &disk_table_by_name(t(name)) : nullptr;
}

// Looks for the column as a key in the index statistics. The quote in front and the quote and
// colon behind it make the whole name match, so a longer name that merely contains the column does
// not count.
bool memory_column_indexed(table& tb, const std::string& column) {
    return s(tb.index_stats_json()).find("\"" + column + "\":") != std::string::npos;
}

// Counts calls of the hook that clear_tables is expected to trigger. It is a global, so the test
// that uses it sets it to 0 first.
int callbacks_cleared = 0;
void count_callbacks_clear() { callbacks_cleared++; }

// Starts each test with tables loaded from its own directory, empty object stores and the call
// handling registered.
class catalogue_test : public storage_test::storage_dir_test {
protected:
    void SetUp() override {
        storage_test::storage_dir_test::SetUp();
        // The call handling answers what this area reads of calls and legs.
        call_facts_register();
        set_server_start_time(usec_time(1));
        storage_test::settings()["random"] = "MDEyMzQ1Njc4OWFiY2RlZg==";
        // Loading from the new directory replaces what an earlier test left in the memory tables.
        // The two object stores are not covered by that and are cleared by themselves.
        load_tables();
        cobjs.clear();
        legs.clear();
    }
    void TearDown() override {
        // The disk tables are globals that outlive this directory: empty them
        // here so that the next test starts from nothing.
        for (disk_table* d : all_disk_tables) d->delete_all_rows();
        // One test provides this hook. Detaching it here keeps it from reaching the tests that
        // follow.
        call_object_callbacks_clear.provide(nullptr);
        // The base class goes last, because emptying the disk tables above can still delete row
        // files in the directory it looks after.
        storage_test::storage_dir_test::TearDown();
    }
    // ASSERT_TRUE needs a function that returns void. A failed write is recorded as a failure but
    // ends this helper alone, and the calling test goes on.
    static void write(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file(t(text), t(path))); }
};

// Fixes the column count and the way of storage for each table, so that a column gained or lost by
// accident is noticed.
TEST_F(catalogue_test, every_table_has_its_columns) {
    const struct {
        const char* name;
        int columns;
    } cases[] = {
        {"domains", 320}, {"domain_alias", 2}, {"users", 48}, {"user_alias", 10}, {"groups", 6},
        {"group_permissions", 3}, {"admins", 9}, {"extensions", 206}, {"apptokens", 11}, {"dnsentries", 3},
        {"emails", 7}, {"extlog", 6}, {"login", 7}, {"weblogin", 8}, {"macs", 18}, {"ipeis", 11}, {"btmpl", 5},
        {"cells", 3}, {"attendants", 84}, {"autocallback", 5}, {"callingcards", 7}, {"hunts", 33}, {"hoots", 21},
        {"srvflags", 23}, {"ivrnodes", 14}, {"doors", 4}, {"acds", 150}, {"conferences", 15}, {"orbits", 6},
        {"schedules", 14}, {"wipers", 4}, {"registrations", 21}, {"regidx", 3}, {"timelines", 4}, {"fcmregs", 7},
        {"dial_plan", 7}, {"dial_plan_entry", 8}, {"syncedcontacts", 13}, {"adrbook", 23}, {"chat", 6},
        {"chist", 8}, {"smsprovider", 6}, {"smsnumber", 9}, {"smspolicy", 43}, {"smsopting", 7}, {"activity", 7},
        {"availdata", 6}, {"availbegin", 5}, {"messages", 21}, {"trunks", 93}, {"colines", 11}, {"mohs", 30},
        {"audiofiles", 4}, {"pnp_parms", 4}, {"accesslist", 4}, {"blocklist", 6}, {"connections", 4},
        {"webpages", 7}, {"certificates", 6}, {"locations", 18}, {"images", 8}, {"billcfg", 3}, {"billdata", 16},
        {"billcdr", 8}, {"integrations", 12}, {"cdrt", 23}, {"cdr", 21}, {"cdre", 23}, {"cdri", 19},
        {"gstatm", 3}, {"astatm", 4}, {"gstatw", 3}, {"astatw", 4}, {"gstatd", 3}, {"astatd", 4}, {"gstath", 3},
        {"astath", 4}, {"recs", 15}, {"outbounds", 13},
    };
    int memory_count = 0, disk_count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table* m = memory_table(c.name);
        disk_table* d = disk_table_of(c.name);
        // One of the two helpers has to answer, not both and not none. The ASSERT stops before the
        // else branch could follow a null pointer.
        ASSERT_TRUE((m != nullptr) != (d != nullptr));
        if (m) {
            memory_count++;
            const std::string n = c.name;
            // These six tables keep their rows in the binary form, the others as XML text. The
            // test of the row forms looks at the files of the same six.
            bool binary = n == "btmpl" || n == "adrbook" || n == "messages" || n == "webpages" || n == "images" ||
                          n == "billcfg";
            // Rows of these three tables never reach a file, so a load leaves them empty.
            bool memory_only = n == "cells" || n == "autocallback" || n == "regidx";
            EXPECT_EQ(m->column_count(), c.columns);
            EXPECT_EQ(s(m->directory()), c.name);
            EXPECT_EQ(m->has_binary_rows(), binary);
            EXPECT_EQ(m->is_persistent(), !memory_only);
        } else {
            disk_count++;
            EXPECT_EQ(d->column_count(), c.columns);
            EXPECT_EQ(s(d->directory()), c.name);
        }
    }
    // The totals guard the list itself, where a dropped name would otherwise go unnoticed. 56 is
    // the 47 names the memory lookup knows plus nine hidden tables; 23 is 19 names plus four
    // hidden ones.
    EXPECT_EQ(memory_count, 56);
    EXPECT_EQ(disk_count, 23);
}

// Positions count from 0, so the last column stands at the column count less one: domains has 320
// columns and oauth_list is at 319, users has 48 and shortname is at 47. Checking last columns as
// well as middle ones reveals an insertion anywhere before them.
TEST_F(catalogue_test, columns_have_their_position_and_flags) {
    // Column names are case-sensitive. In recs, f at position 3 and F at position 8 are two
    // different columns.
    const struct {
        const char* table_name;
        const char* column;
        int position;
        bool indexed;
        bool encrypted;
    } cases[] = {
        {"domains", "name", 0, true, false},
        {"domains", "email_pass", 83, false, true},
        {"domains", "reset_dnd", 160, true, false},
        {"domains", "google_client_secret", 294, false, true},
        {"domains", "google_voice2text_key", 295, true, true},
        {"domains", "oauth_list", 319, false, false},
        {"domain_alias", "name", 1, true, false},
        {"users", "alias", 0, false, false},
        {"users", "type", 2, true, false},
        {"users", "acturl_mailbox", 41, false, true},
        {"users", "shortname", 47, false, false},
        {"user_alias", "areas", 9, false, false},
        {"group_permissions", "ref", 0, true, false},
        {"admins", "password", 3, false, true},
        {"extensions", "password", 0, false, true},
        {"extensions", "ldap_pass", 4, true, true},
        {"extensions", "cell_night", 113, true, false},
        {"extensions", "euse", 170, true, false},
        {"extensions", "apphomescreen", 205, false, false},
        {"apptokens", "token", 0, true, true},
        {"macs", "pass", 4, false, true},
        {"macs", "check-sync", 10, false, false},
        {"srvflags", "pin", 3, false, true},
        {"srvflags", "mode", 4, true, false},
        {"conferences", "upin", 3, true, true},
        {"schedules", "mpin", 3, true, true},
        {"trunks", "reg_pass", 15, false, true},
        {"trunks", "teams", 89, true, false},
        {"trunks", "ani_emergency", 92, false, false},
        {"certificates", "private", 0, false, true},
        {"smsprovider", "password", 4, false, true},
        {"acds", "announce", 149, false, false},
        {"attendants", "digit_timeout", 83, false, false},
        {"adrbook", "category", 22, true, false},
        {"messages", "preview", 20, false, false},
        {"billdata", "conf", 15, false, false},
        {"extlog", "m", 5, true, false},
        {"smsopting", "r", 3, true, false},
        {"cdrt", "trace", 22, false, false},
        {"cdre", "trace", 22, true, false},
        {"astath", "agent", 1, true, false},
        {"recs", "f", 3, true, false},
        {"recs", "F", 8, true, false},
        {"recs", "D", 10, false, false},
        {"outbounds", "pos", 6, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table_name) + "." + c.column);
        // A null from memory_table means a disk table and leads to the else branch.
        if (table* m = memory_table(c.table_name)) {
            EXPECT_EQ(m->column_index(str(c.column)), c.position);
            EXPECT_EQ(memory_column_indexed(*m, c.column), c.indexed);
            EXPECT_EQ(m->is_encrypted(column_named(*m, str(c.column))), c.encrypted);
        } else {
            disk_table* d = disk_table_of(c.table_name);
            ASSERT_NE(d, nullptr);
            // There is no encryption flag to compare on this side. A case that claims one has to
            // fail here instead of passing without having been checked.
            EXPECT_FALSE(c.encrypted);
            EXPECT_EQ(d->column_number(str(c.column)), c.position);
            // A null index means that the column has none, so the pointer itself answers the
            // question.
            EXPECT_EQ(d->index_of(str(c.column)) != nullptr, c.indexed);
        }
    }
}

TEST_F(catalogue_test, object_stores_index_the_columns_calls_are_searched_by) {
    const char* const cobj_indexed[] = {"id", "leg", "type", "is", "i4", "iu", "il", "ia", "domain", "priority",
                                        "nolog", "outbound"};
    const char* const leg_indexed[] = {"ref", "id", "domain", "cid", "ext", "trunk", "reg", "state", "listener"};
    for (const char* c : cobj_indexed) EXPECT_TRUE(cobjs.is_indexed(str(c))) << c;
    for (const char* c : leg_indexed) EXPECT_TRUE(legs.is_indexed(str(c))) << c;
    // The counter-examples show that is_indexed does not simply agree to everything. The column
    // state is indexed for legs but not for call objects, so the two stores have to be asked
    // separately.
    for (const char* c : {"state", "ofrom", "i1", "final_to"}) EXPECT_FALSE(cobjs.is_indexed(str(c))) << c;
    for (const char* c : {"from", "prevstate", "sip"}) EXPECT_FALSE(legs.is_indexed(str(c))) << c;

    // A column that is not declared is written and read like any other and
    // found by a scan.
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::final_to, str("sip:200@alpha.net"));
    EXPECT_EQ(s(cobjs.get(call, cobj_col::final_to)), "sip:200@alpha.net");
    EXPECT_EQ(cobjs.find(cobj_col::final_to, str("sip:200@alpha.net")), call);
    int leg = legs.new_row();
    legs.set(leg, leg_col::final_to, str("x"));
    EXPECT_EQ(legs.find(leg_col::final_to, str("x")), leg);
}

TEST_F(catalogue_test, row_forms_and_memory_only_tables) {
    int b = btmpl::rows.new_row(true);
    btmpl::rows.set(b, btmpl::name, str("desk"), true, false);
    // The first four bytes tell a binary row file from an XML one.
    EXPECT_EQ(file("btmpl/" + std::to_string(b) + ".xml").substr(0, 4), "TLVB");
    for (table* binary : {&adrbook::rows, &messages::rows, &webpages::rows, &images::rows, &billcfg::rows}) {
        // No cell is set here, so creating a row with saving on must be enough to write its file.
        int id = binary->new_row(true);
        EXPECT_EQ(file(s(binary->directory()) + "/" + std::to_string(id) + ".xml").substr(0, 4), "TLVB")
            << s(binary->directory());
    }
    int d = domains::rows.new_row(true);
    domains::rows.set(d, domains::name, str("alpha.net"), true, false);
    EXPECT_NE(file("domains/" + std::to_string(d) + ".xml").find("<name>alpha.net</name>"), std::string::npos);

    // Both calls ask for saving on purpose. These tables must ignore that: the row counts as
    // present, yet not even a directory for it appears.
    for (table* memory_only : {&cells::rows, &autocallback::rows, &regidx::rows}) {
        int id = memory_only->new_row(true);
        memory_only->set(id, column_named(*memory_only, str("user")), str("7"), true, false);
        EXPECT_EQ(memory_only->row_count(), 1);
        EXPECT_FALSE(file_exists(s(memory_only->directory())));
    }
    int e = extlog::rows.new_row(true);
    extlog::rows.set(e, extlog::m, str("changed dnd"), true);
    EXPECT_TRUE(file_exists("extlog/" + std::to_string(e) + ".xml"));

    // Loads again as a restart would. Rows that have a file come back with their cells, and the
    // three tables without files must be empty, so no row may survive merely because the table
    // object does.
    load_tables();
    EXPECT_EQ(s(btmpl::rows.get(b, btmpl::name)), "desk");
    EXPECT_EQ(s(domains::rows.get(d, domains::name)), "alpha.net");
    EXPECT_EQ(cells::rows.row_count(), 0);
    EXPECT_EQ(autocallback::rows.row_count(), 0);
    EXPECT_EQ(regidx::rows.row_count(), 0);
    EXPECT_TRUE(extlog::rows.exists(e));
    EXPECT_EQ(s(extlog::rows.get(e, extlog::m)), "changed dnd");
}

// Takes an encrypted column from each of several tables and follows one value through the row
// file, the masked form, a new load and a search.
TEST_F(catalogue_test, secrets_never_reach_a_row_file_in_the_clear) {
    const struct {
        table* tb;
        const char* column;
    } cases[] = {
        {&domains::rows, "email_pass"}, {&domains::rows, "google_client_secret"}, {&domains::rows, "google_voice2text_key"},
        {&users::rows, "acturl_call"},  {&admins::rows, "password"},              {&extensions::rows, "password"},
        {&extensions::rows, "mb_pin"},  {&extensions::rows, "intpri"},            {&apptokens::rows, "token"},
        {&macs::rows, "macpin"},        {&srvflags::rows, "pin"},                 {&conferences::rows, "upin"},
        {&schedules::rows, "mpin"},     {&smsprovider::rows, "password"},         {&trunks::rows, "reg_pass"},
        {&certificates::rows, "private"},
    };
    // The text is distinctive enough that finding it in a row file can only mean that the cell was
    // written in the clear.
    const std::string secret = "Sesame-0451-open";
    std::vector<std::pair<table*, int>> rows;
    for (const auto& c : cases) {
        int id = c.tb->new_row(true);
        c.tb->set(id, column_named(*c.tb, str(c.column)), t(secret), true, false);
        // Rows are added in the order of the cases. The loop after the load uses one index for
        // both lists, and rows[11] further down is the conferences case, so inserting a case
        // before it shifts that number.
        rows.push_back({c.tb, id});
        std::string text = file(s(c.tb->directory()) + "/" + std::to_string(id) + ".xml");
        // An empty text would pass the next check without proving anything, so the file must have
        // content first.
        EXPECT_FALSE(text.empty()) << c.column;
        EXPECT_EQ(text.find(secret), std::string::npos) << s(c.tb->directory()) << "." << c.column;
        // The mask has eight characters while the secret has 16, so it does not give away the
        // length.
        EXPECT_EQ(s(c.tb->masked_value(column_named(*c.tb, str(c.column)), t(secret))), "********");
    }
    // Reading the files again shows that the stored form leads back to the plain value. Without
    // this step a cell that was simply lost would also pass the checks above.
    load_tables();
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(s(rows[i].first->get(rows[i].second, column_named(*rows[i].first, str(cases[i].column)))), secret) << cases[i].column;
    // An indexed secret is still found by its plain value.
    EXPECT_EQ(conferences::rows.find(conferences::upin, t(secret)), rows[11].second);
}

// A name must pass exactly one of the two tests, and the table found for it must have that name as
// its directory. The list is kept apart from the one with the column counts, so that a table the
// lookups forget is noticed.
TEST_F(catalogue_test, lookups_by_name) {
    const char* const memory_names[] = {
        "domains", "domain_alias", "users", "user_alias", "extensions", "dnsentries", "macs", "ipeis", "btmpl",
        "cells", "attendants", "autocallback", "callingcards", "hunts", "hoots", "srvflags", "ivrnodes", "doors",
        "acds", "conferences", "orbits", "schedules", "wipers", "registrations", "regidx", "timelines", "fcmregs",
        "dial_plan", "dial_plan_entry", "adrbook", "smsprovider", "smsnumber", "smspolicy", "messages", "trunks",
        "colines", "mohs", "pnp_parms", "accesslist", "blocklist", "connections", "webpages", "certificates",
        "locations", "images", "billcfg", "billdata"};
    const char* const disk_names[] = {"emails", "extlog", "login", "weblogin", "syncedcontacts", "smsopting",
                                      "billcdr", "cdrt", "cdr", "cdre", "cdri", "gstatm", "astatm", "gstatw",
                                      "astatw", "gstatd", "astatd", "gstath", "astath"};
    // Ties the list to the number of names the memory lookup is meant to know; the two object
    // stores are checked separately below and are not in it.
    EXPECT_EQ(sizeof(memory_names) / sizeof(memory_names[0]), 47u);
    for (const char* n : memory_names) {
        EXPECT_TRUE(table_name_is_memory_table(str(n))) << n;
        EXPECT_FALSE(table_name_is_disk_table(str(n))) << n;
        EXPECT_EQ(s(table_by_name(str(n)).directory()), n);
    }
    for (const char* n : disk_names) {
        EXPECT_FALSE(table_name_is_memory_table(str(n))) << n;
        EXPECT_TRUE(table_name_is_disk_table(str(n))) << n;
        EXPECT_EQ(s(disk_table_by_name(str(n)).directory()), n);
    }
    // Comparing addresses shows that the lookup hands out the catalogue's own object. A copy with
    // the same directory name would have passed the loop but lost whatever is written to it.
    EXPECT_EQ(&table_by_name(str("users")), &users::rows);
    EXPECT_EQ(&disk_table_by_name(str("cdr")), &cdr::rows);

    for (const auto& h : hidden_objects) {
        EXPECT_FALSE(table_name_is_memory_table(str(h.name))) << h.name;
        EXPECT_FALSE(table_name_is_disk_table(str(h.name))) << h.name;
    }
    // The table outbounds exists, yet a lookup by name must not reveal it. What comes back is a
    // different table without columns.
    EXPECT_NE(&disk_table_by_name(str("outbounds")), &outbounds::rows);
    EXPECT_EQ(disk_table_by_name(str("outbounds")).column_count(), 0);

    // The stores pass the memory test but are not memory tables.
    EXPECT_TRUE(table_name_is_memory_table(str("cobjs")));
    EXPECT_TRUE(table_name_is_memory_table(str("legs")));
    // The log is emptied first, so the message found below must come from the lookup that follows.
    log_clear();
    table& placeholder = table_by_name(str("cobjs"));
    EXPECT_EQ(placeholder.column_count(), 0);
    EXPECT_TRUE(logged("Table cobjs not found"));

    // Names are compared exactly. A capital letter, an empty name or a trailing blank makes a name
    // unknown, and the failed lookup returns the same placeholder object as before.
    EXPECT_FALSE(table_name_is_memory_table(str("Domains")));
    EXPECT_EQ(&table_by_name(str("Domains")), &placeholder);
    EXPECT_FALSE(table_name_is_memory_table(str("")));
    EXPECT_FALSE(table_name_is_disk_table(str("extlog ")));
}

// A failed lookup still returns a table, and a caller may go on to write to it. None of these
// writes may leave anything on disk.
TEST_F(catalogue_test, placeholder_writes_reach_no_file) {
    table& placeholder = table_by_name(str("no_such_table"));
    // new_row, set and save_row each ask for saving, so the three ways to a file are all tried.
    int id = placeholder.new_row(true);
    placeholder.set(id, column_named(placeholder, str("name")), str("x"), true, true);
    placeholder.save_row(id, true);
    std::vector<dir_entry> entries;
    list_directory(entries, str("."));
    // Directories may exist at the top level, but a plain file there could only have come from the
    // writes above.
    for (const auto& e : entries) EXPECT_TRUE(e.is_directory) << s(e.name);
    // The next failed lookup finds it empty again.
    EXPECT_EQ(table_by_name(str("other_missing")).row_count(), 0);
    // There is a single placeholder shared by failed lookups. A reference to it must not be kept
    // in the hope of finding rows again after the next lookup.
    EXPECT_EQ(&table_by_name(str("other_missing")), &placeholder);
}

// Loading a second time must neither move nor double the columns, because the named column
// constants carry fixed numbers that would then point elsewhere.
TEST_F(catalogue_test, second_load_keeps_positions_and_rereads_files) {
    // The positions are noted before the second load, including the first and the last column of
    // domains, so a shift anywhere between them shows up.
    std::vector<std::pair<std::string, int>> before;
    for (const char* c : {"name", "cfn_timeout", "code_echo", "oauth_list"})
        before.push_back({c, domains::rows.column_index(column_named(domains::rows, str(c)))});
    int u = users::rows.new_row(true);
    users::rows.set(u, users::type, extensions_table_name, true, false);
    int r = registrations::rows.new_row(true);
    registrations::rows.set(r, registrations::callid, str("abc"), true, false);
    // A table without files: this row has to be gone after the load, while the two rows above
    // return.
    int c = cells::rows.new_row(false);
    cells::rows.set(c, cells::number, str("+4930123"), false, false);

    load_tables();
    for (const auto& [name, position] : before) EXPECT_EQ(domains::rows.column_index(column_named(domains::rows, t(name))), position) << name;
    // Columns declared twice would show up here as a count above 320.
    EXPECT_EQ(domains::rows.column_count(), 320);
    // The row is looked up by value and not by id, so the search must work on the rows just read,
    // too.
    EXPECT_EQ(users::rows.find(users::type, extensions_table_name), u);
    EXPECT_EQ(registrations::rows.find(registrations::callid, str("abc")), r);
    EXPECT_EQ(cells::rows.row_count(), 0);
}

TEST_F(catalogue_test, undeclared_cell_of_a_row_file_is_dropped) {
    // The file is written by hand, because a cell for an undeclared column cannot be produced
    // through the table itself.
    write("users/4.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                         "<row><alias>9</alias><bogus>left over</bogus><type>extensions</type></row>");
    load_tables();
    ASSERT_TRUE(users::rows.exists(4));
    EXPECT_EQ(s(users::rows.get(4, users::type)), "extensions");
    // The unknown cell does not hinder the load. It reads as empty instead of "left over", so
    // nothing can come to depend on it.
    EXPECT_EQ(s(users::rows.get(4, column_named(users::rows, str("bogus")))), "");
    // Changing one cell writes the whole row again from the declared columns. The stray cell
    // therefore disappears from the file at the first save, not already at the load.
    users::rows.set(4, users::alias, str("10"), true, false);
    std::string text = file("users/4.xml");
    EXPECT_EQ(text.find("bogus"), std::string::npos);
    EXPECT_NE(text.find("<alias>10</alias>"), std::string::npos);
}

// Separates what clear_tables empties from what it leaves alone: users, extensions, call objects
// and cdr rows go, while groups, doors, legs and billcdr rows stay. A table added to clear_tables
// or taken out of it should get a line here.
TEST_F(catalogue_test, clear_tables_empties_what_an_archive_replaces) {
    call_object_callbacks_clear.provide(count_callbacks_clear);
    callbacks_cleared = 0;
    int u = users::rows.new_row(true);
    int x = extensions::rows.new_row(true);
    int g = groups::rows.new_row(true);
    int d = doors::rows.new_row(true);
    int leg = legs.new_row();
    int call = cobjs.new_row();
    int record = cdr::rows.new_row(true);
    cdr::rows.set(record, cdr::d, str("1"), true);
    int bill = billcdr::rows.new_row(true);
    billcdr::rows.set(bill, billcdr::d, str("1"), true);
    // Makes sure that the file exists at this point. Otherwise its absence after the clearing
    // could mean that it was never written.
    ASSERT_TRUE(file_exists("cdr/" + std::to_string(record) + ".xml"));

    clear_tables();
    // The hook has to be called once for the whole clearing, not once per table or row.
    EXPECT_EQ(callbacks_cleared, 1);
    EXPECT_FALSE(users::rows.exists(u));
    EXPECT_FALSE(extensions::rows.exists(x));
    // The files go together with the rows; otherwise the next load would bring the cleared rows
    // back.
    EXPECT_FALSE(file_exists("users/" + std::to_string(u) + ".xml"));
    EXPECT_TRUE(groups::rows.exists(g));
    EXPECT_TRUE(doors::rows.exists(d));
    // Legs and call objects are separate stores, and only the call objects are emptied.
    EXPECT_TRUE(legs.exists(leg));
    EXPECT_FALSE(cobjs.exists(call));
    EXPECT_FALSE(cdr::rows.exists(record));
    EXPECT_FALSE(file_exists("cdr/" + std::to_string(record) + ".xml"));
    EXPECT_TRUE(billcdr::rows.exists(bill));
    EXPECT_TRUE(file_exists("billcdr/" + std::to_string(bill) + ".xml"));
}

// Covers three checks for names that come from outside: whether a table may be used, whether a
// column exists in it, and whether a column may be changed as a setting of an account.
TEST_F(catalogue_test, names_from_outside_are_checked) {
    // A table name has to belong to the catalogue and also be a whole word of the allowlist. Two
    // blanks between words do no harm, but extension does not match extensions in either
    // direction. Being listed is not enough, as no_table and the capitalised Extensions show.
    const struct {
        const char* name;
        const char* allowlist;
        bool allowed;
    } tables[] = {
        {"extensions", "extensions users", true},
        {"users", "extensions  users", true},
        {"admins", "extensions users", false},
        {"extension", "extensions", false},
        {"extensions", "extension", false},
        {"no_table", "no_table", false},
        {"", "extensions", false},
        {"Extensions", "extensions Extensions", false},
        {"cdr", "cdr", true},
    };
    for (const auto& c : tables)
        EXPECT_EQ(table_name_allowed(str(c.name), str(c.allowlist)), c.allowed) << c.name << " in " << c.allowlist;

    // This check goes by declared columns. For cobjs, leg passes and final_to does not, although a
    // call object can store it. It also knows recs, which the lookups by name hide.
    const struct {
        const char* table_name;
        const char* column;
        bool allowed;
    } columns[] = {
        {"extensions", "password", true}, {"extensions", "bogus", false}, {"extensions", "", false},
        {"recs", "F", true},              {"recs", "FF", false},          {"cobjs", "leg", true},
        {"cobjs", "final_to", false},     {"no_table", "name", false},    {"macs", "check-sync", true},
    };
    for (const auto& c : columns)
        EXPECT_EQ(table_column_allowed(str(c.table_name), str(c.column)), c.allowed) << c.table_name << "." << c.column;

    // The type names an account kind, and the column may come from that kind's own table or from
    // users. The structural users columns are refused: type is out for extensions but allowed for
    // conferences, which have a column of that name themselves. Since users is a table and not an
    // account kind, it is refused as a type.
    const struct {
        const char* type;
        const char* column;
        bool allowed;
    } settings[] = {
        {"extensions", "dnd", true},
        {"extensions", "domain", false},
        {"extensions", "type", false},
        {"extensions", "id", false},
        {"extensions", "alias", false},
        {"extensions", "disabled", true},      // a users column, not structural
        {"extensions", "acturl_call", true},
        {"conferences", "type", true},         // the conference's own column
        {"acds", "ani", true},
        {"acds", "domain", false},
        {"extensions", "no_column", false},
        {"users", "dnd", false},
        {"no_type", "dnd", false},
        {"extensions", "", false},
    };
    for (const auto& c : settings)
        EXPECT_EQ(account_setting_column_allowed(str(c.type), str(c.column)), c.allowed) << c.type << "." << c.column;
    // These four cells tie an account to its tenant, its kind, its row and its primary alias.
    // Changing one as an ordinary setting would turn the account into another one or detach it.
    for (const char* structural : {"domain", "type", "id", "alias"})
        EXPECT_TRUE(users_column_is_structural(str(structural)));
    EXPECT_FALSE(users_column_is_structural(str("disabled")));
}

}  // namespace

TEST_F(catalogue_test, registration_counts_by_tenant_account_and_event_follow_each_change) {
    // Each count of two columns equals the count of the rows that hold both
    // values, after cells change, rows go and the table is read again.
    const str event("event");
    // The yardstick for the counts: it walks over all rows and compares their cells one by one, so
    // it does not share the two-column search that it is used to judge.
    auto brute = [](const str& column, const str& value, const str& ev) {
        int n = 0;
        for (int id : registrations::rows.all_ids())
            if (registrations::rows.get(id, column_named(registrations::rows, column)) == value && registrations::rows.get(id, registrations::event) == ev) n++;
        return n;
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        // Tries all combinations of column, value and event, including the empty text and pairs
        // that no row holds, for which both sides must give 0.
        for (const char* column : {"domain", "fuser", "tuser"})
            for (const char* value : {"1", "2", "7", "8", ""})
                for (const char* ev : {"", "dialog", "message-summary"}) {
                    SCOPED_TRACE(std::string(column) + "=" + value + " event=" + ev);
                    EXPECT_EQ(registrations::rows.count(column_named(registrations::rows, str(column)), str(value), registrations::event, str(ev)),
                              brute(str(column), str(value), str(ev)));
                    // The count and the list of rows are separate calls, so both are compared with
                    // the yardstick.
                    EXPECT_EQ(registrations::rows.find_all(column_named(registrations::rows, str(column)), str(value), registrations::event, str(ev)).size(),
                              size_t(brute(str(column), str(value), str(ev))));
                }
    };
    // The rows overlap on purpose. The first two are alike, so a count above 1 occurs, and
    // accounts 7 and 8 appear under both tenants.
    struct row_case {
        const char* domain;
        const char* account;
        const char* event;
    } rows[] = {{"1", "7", ""}, {"1", "7", ""}, {"1", "8", "dialog"}, {"2", "8", ""}, {"2", "7", "message-summary"}};
    std::vector<int> ids;
    for (const row_case& c : rows) {
        int id = registrations::rows.new_row(false);
        registrations::rows.set(id, registrations::domain, str(c.domain), false, false);
        registrations::rows.set(id, registrations::fuser, str(c.account), false, false);
        registrations::rows.set(id, registrations::tuser, str(c.account), false, false);
        // The three cells before are set without saving, and this one saves. The row then has a
        // file and can come back from the load below.
        registrations::rows.set(id, registrations::event, str(c.event), true, false);
        ids.push_back(id);
    }
    check("made");
    // Three changes, each to another part of a pair: an event, a tenant and one of the two account
    // columns. For tenant 1, the count with an empty event stays at 2, since row 0 leaves and row
    // 3 joins, while the count with dialog rises from 1 to 2.
    registrations::rows.set(ids[0], registrations::event, str("dialog"), true, false);
    registrations::rows.set(ids[3], registrations::domain, str("1"), true, false);
    registrations::rows.set(ids[4], registrations::fuser, str("8"), true, false);
    check("changed");
    // The first two rows began alike, so deleting the second one checks that a single row is taken
    // off the counts. Tenant 1 with an empty event falls from 2 to 1.
    registrations::rows.delete_row(ids[1]);
    check("deleted");
    load_tables();
    // Five rows were made and one deleted. The deleted one must not return from its file.
    EXPECT_EQ(registrations::rows.row_count(), 4);
    check("read again");
}

// A named column carries both a text and a number. The number has to be the position that its
// table gives to the text, or reading by number would reach a different cell.
TEST_F(catalogue_test, named_columns_carry_their_declared_numbers) {
    // Some C++ names differ from the column text. operator_, new_ and private_ end in an
    // underscore because the bare words are keywords, and check_sync replaces a hyphen, so
    // comparing by text is what makes these cases worth having.
    const struct {
        table* rows;
        column named;
    } memory_cases[] = {
        {&domains::rows, domains::name},       {&domains::rows, domains::email_pass},
        {&users::rows, users::domain},         {&attendants::rows, attendants::operator_},
        {&macs::rows, macs::check_sync},       {&messages::rows, messages::new_},
        {&certificates::rows, certificates::private_}, {&trunks::rows, trunks::glob},
    };
    for (const auto& c : memory_cases) {
        SCOPED_TRACE(c.named.text);
        // A plain text carries no number, so this asks the table alone. The call after it passes
        // the named column and must arrive at the same position.
        EXPECT_EQ(c.rows->column_index(str(c.named.text, c.named.length)), c.named.number);
        EXPECT_EQ(c.rows->column_index(c.named), c.named.number);
    }
    EXPECT_EQ(s(str(macs::check_sync.text, macs::check_sync.length)), "check-sync");
    // Disk tables answer through column_number instead of column_index, and the same agreement is
    // needed there.
    EXPECT_EQ(cdr::rows.column_number(cdr::f), cdr::f.number);
    EXPECT_EQ(outbounds::rows.column_number(outbounds::ani), outbounds::ani.number);
    EXPECT_EQ(recs::rows.column_number(recs::p), recs::p.number);
}

// Turns text into a named column at run time. A name must fit exactly, so a capital letter or a
// trailing blank gives number -1, like a name that does not exist at all.
TEST_F(catalogue_test, column_named_finds_catalogue_columns_and_only_those) {
    const struct {
        const char* text;
        int number;   // -1: unknown
    } cases[] = {
        {"domain", users::domain.number}, {"alias", users::alias.number}, {"type", users::type.number},
        {"bogus", -1}, {"Domain", -1}, {"", -1}, {"domain ", -1},
    };
    int row = users::rows.new_row(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const str text(c.text);
        column named = column_named(users::rows, text);
        EXPECT_EQ(named.number, c.number);
        // An unknown name reads as empty and is never written, as by its text.
        users::rows.set(row, named, str("42"), false, false);
        EXPECT_EQ(s(users::rows.get(row, named)), c.number < 0 ? "" : "42");
    }
    // Writing through unknown names must not have added columns.
    EXPECT_EQ(users::rows.column_count(), 48);
    int call = cdr::rows.new_row(false);
    EXPECT_EQ(column_named(cdr::rows, str("f")).number, cdr::f.number);
    const str unknown_text("ff");   // a column refers to its text: it lives as long
    column unknown_disk = column_named(cdr::rows, unknown_text);
    EXPECT_EQ(unknown_disk.number, -1);
    // The disk table has to drop a write to an unknown column just as the memory table does.
    cdr::rows.set(call, unknown_disk, str("x"), false);
    EXPECT_EQ(s(cdr::rows.get(call, unknown_disk)), "");
}

TEST_F(catalogue_test, a_named_column_reaches_a_table_declared_in_another_order) {
    // A table made apart from the catalogue (a test's or a tool's) numbers its
    // columns its own way: the text decides.
    table other(false);
    // In this table domain is at 0 and alias at 2, whereas in users alias is at 0.
    other.declare_column(str("domain"));
    other.declare_column(str("type"));
    other.declare_column(str("alias"));
    int row = other.new_row(false);
    other.set(row, users::domain, str("7"), false, false);
    EXPECT_EQ(s(other.get(row, column_named(other, str("domain")))), "7");
    // Going by the number alone would read position 0 here, which holds the 7 just written as the
    // domain. The empty result shows that the text was used to find the cell.
    EXPECT_EQ(s(other.get(row, users::alias)), "");
    EXPECT_EQ(s(other.get(row, column_named(other, str("alias")))), "");
    EXPECT_EQ(other.find(users::domain, str("7")), row);
    EXPECT_EQ(other.column_index(users::domain), 0);
    // This table has no id column. The number that users::id carries must not be passed off as a
    // valid position, so the answer is -1.
    EXPECT_EQ(other.column_index(users::id), -1);
}

}  // namespace catalogue_test
