/*
 * Runs tenant imports against an in-process server and checks the rows, the callbacks and the
 * commands sent. An import queues its requests on the client "@"; fake_root::serve takes them off,
 * answers from its collections and calls back, which makes the import queue the next one until its
 * callbacks run. Nothing moves until a test serves the queue, so the state in the middle of an
 * import can be checked. The configuration tables, the log and the call list are shared, and the
 * fixture sets up and clears what the import needs around each test.
 */
#include "integrations/rootdb/tenant_import.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "config/columns/admins.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "storage/storage_config.h"
#include "config/settings_catalogue.h"
#include "integrations/rootdb/row_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "storage/replication.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace tenant_import_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Collects the texts of finished imports in the order their callbacks ran; SetUp empties it.
std::vector<std::string> calls;
void called(const str& text) { calls.push_back(s(text)); }

// An in-process server for the client "@": it answers the queued finds and
// getMores from these collections ("database.collection"), two documents a
// batch, and records every command as "database command collection".
struct fake_root {
    std::map<std::string, std::vector<str>> collections;
    // What is left to deliver, by cursor id.
    std::map<int64_t, std::vector<str>> cursors;
    std::vector<std::string> commands;
    // Starts at 1, since an id of 0 in a reply means the cursor is exhausted.
    int64_t next_cursor = 1;

    static str batch_reply(const char* array, const std::vector<str>& documents, int64_t id) {
        str items;
        for (size_t i = 0; i < documents.size(); i++) items += bson_subdocument(str(int(i)), documents[i], false);
        return bson_document(
            bson_subdocument(str("cursor"), bson_array(str(array), items) + bson_int64(str("id"), id), false) +
            bson_double(str("ok"), 1));
    }
    // Answers one command. A find or a getMore first gathers its documents in rest, and the shared
    // end of the method cuts the batch; any other command is recorded and acknowledged with ok 1.
    str answer(const std::string& database, const str& document) {
        bson_map d;
        bson_parse(document, d);
        std::vector<str> rest;
        const char* array = "firstBatch";
        if (d.count(str("find"))) {
            std::string coll = s(bson_member_string(d, str("find")));
            // The suffix " ids" marks a find with a projection, so the tests can tell the pass
            // that fetches only selected fields from the one that reads whole documents.
            commands.push_back(database + " find " + coll + (d.count(str("projection")) ? " ids" : ""));
            bson_map filter;
            bson_parse_member(d, str("filter"), filter);
            // Indexing the map creates a missing collection as empty, so a find on something no
            // test has filled gets an empty batch, not an error.
            for (const str& doc : collections[database + "." + coll]) {
                bson_map m;
                // The held documents are bare fields and need the wrapper before they can be
                // parsed.
                bson_parse(bson_document(doc), m);
                bool match = true;
                // A document matches when it has each filter key with an equal value; an empty
                // filter lets them all through.
                for (auto& [k, v] : filter)
                    if (!m.count(k) || m[k].value != v.value) match = false;
                if (match) rest.push_back(doc);
            }
        } else if (d.count(str("getMore"))) {
            array = "nextBatch";
            commands.push_back(database + " getMore " + s(bson_member_string(d, str("collection"))));
            rest = cursors[bson_member_int64(d, str("getMore"))];
        } else {
            commands.push_back(database + " " + s(d.begin()->first));
            return bson_document(bson_double(str("ok"), 1));
        }
        // With four documents the first reply carries two and a new id, the getMore then finds two
        // left and replies with id 0.
        std::vector<str> batch(rest.begin(), rest.begin() + std::min<size_t>(2, rest.size()));
        int64_t id = 0;
        if (rest.size() > 2) {
            id = next_cursor++;
            cursors[id] = std::vector<str>(rest.begin() + 2, rest.end());
        }
        return batch_reply(array, batch, id);
    }
    // Answers until nothing is queued.
    void serve() {
        // Works on the pending list directly, in place of a connection that would send it.
        mongodb_client& c = mongodb_client_for(str("@"));
        while (!c.pending.empty()) {
            // The request is copied and removed before the callback runs, because the callback may
            // queue another one, and that can move the elements of the list.
            mongodb_request r = c.pending.front();
            c.pending.erase(c.pending.begin());
            // Skips the 16-byte message header and the 4 bytes of flags of a MongoDB query. The
            // namespace follows as a zero-terminated string, then two 4-byte numbers, to skip and
            // to return, and then the command document.
            const char* m = r.message.data() + 20;
            std::string ns(m);
            str document = r.message.substr(20 + int(ns.length()) + 1 + 8);
            // Cuts the five characters ".$cmd": "shared_test.$cmd" becomes "shared_test".
            std::string database = ns.substr(0, ns.size() - 5);
            r.callback(r.context, answer(database, document));
        }
    }
};

// An object id is 12 bytes; repeating one letter keeps the ids distinct and easy to recognise.
str oid(char c) { return str(c, 12); }

str directory_document(const char* database, const char* name, std::vector<str> aliases) {
    return bson_string(str("database"), str(database)) + bson_string(str("name"), str(name)) +
           bson_string_array(str("alias"), aliases);
}

class tenant_import_test : public loaded_dir_test {
protected:
    fake_root root;
    // Prepares the client by hand with a database name and marks it present, so requests gather in
    // its pending list without a server. The directory then learns one tenant, shared_test, with
    // two aliases.
    void SetUp() override {
        loaded_dir_test::SetUp();
        calls.clear();
        mongodb_client& c = mongodb_client_for(str("@"));
        c.database = str("root");
        root_database_client_set_present(true);
        row_replication_start();
        // Saved rows reach the row write, as in a system with a root database.
        ctrl_write_setting(setting_rootdb_url, str("mongodb://127.0.0.1/root"));
        // Lets the storage layer read the setting written above; without this provider it would
        // not see the address.
        storage_setting.provide(settings_value_for_storage);
        tenant_directory_on_reply(
            str("firstBatch"),
            fake_root::batch_reply("firstBatch",
                                   {directory_document("shared_test", "Shared", {str("Shared.Test"), str("alias.test")})},
                                   0));
    }
    // Ends any import first, while the client and the directory still exist, then takes back the
    // settings and hooks, so that rows saved by a later test do not reach this replication.
    void TearDown() override {
        tenant_import_clear();
        ctrl_write_setting(setting_rootdb_url, str());
        storage_setting.provide(nullptr);
        tenant_directory_clear();
        row_replication_clear();
        replicate_row.provide(nullptr);
        replicate_row_delete.provide(nullptr);
        root_database_client_set_present(false);
        mongodb_clients_clear();
        loaded_dir_test::TearDown();
    }
    void hold(const char* collection, std::vector<str> documents) {
        root.collections[collection] = documents;
    }
    // Compares the whole record, so "shared_test find groups" does not count the entries that end
    // in " ids".
    int count(const std::string& command) {
        int n = 0;
        for (const std::string& c : root.commands) n += c == command;
        return n;
    }
};

TEST_F(tenant_import_test, a_tenant_arrives_with_its_rows_and_aliases_and_nothing_goes_back) {
    // The tenant document has the id the alias document below refers to in its "domain" field.
    hold("shared_test.domains", {bson_object_id(str("_id"), oid('d')) + bson_string(str("name"), str("Shared.Test")) +
                                 bson_string(str("display"), str("Shared"))});
    // Four documents need two batches. The int32 and null fields go in beside the strings to show
    // that such values do not stop a row.
    hold("shared_test.groups",
         {bson_object_id(str("_id"), oid('a')) + bson_string(str("name"), str("sales")) + bson_int32(str("x"), 3),
          bson_object_id(str("_id"), oid('b')) + bson_string(str("name"), str("support")),
          bson_object_id(str("_id"), oid('c')) + bson_string(str("name"), str("night")) + bson_null(str("members")),
          bson_object_id(str("_id"), oid('e')) + bson_string(str("name"), str("known"))});
    hold("shared_test.domain_alias", {bson_object_id(str("_id"), oid('f')) + bson_object_id(str("domain"), oid('d')) +
                                      bson_string(str("name"), str("alias.test"))});
    // A table the lookups by name do not see comes in like the others.
    hold("shared_test.admins", {bson_object_id(str("_id"), oid('g')) + bson_string(str("name"), str("boss")) +
                                bson_string(str("email"), str("boss@shared.test"))});
    // This row already carries the object id of the fourth document, so the import has to fill it
    // instead of adding another. That is why the groups grow by 3 and not by 4.
    int known = groups::rows.new_row(false);
    groups::rows.set_object_id(known, oid('e'));
    int domains_before = int(domains::rows.all_ids().size());
    int groups_before = int(groups::rows.all_ids().size());
    // Twice before the end: one import, both callbacks, first first.
    tenant_import_start(str("shared_test"), callback_argument(&called, str("first")));
    EXPECT_TRUE(tenant_import_pending(str("shared_test")));
    tenant_import_start(str("shared_test"), callback_argument(&called, str("second")));
    // The rows of the tenant under import stay out of the root database, by
    // id: the domains document renames the tenant on the way.
    int importing = domains::rows.all_ids().back();
    EXPECT_TRUE(tenant_import_pending_id(importing));
    root.serve();
    // Each callback ran once, in the order asked, although there was a single import.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(tenant_import_pending(str("shared_test")));
    EXPECT_FALSE(tenant_import_pending_id(importing));

    // Found in lower case although the row keeps "Shared.Test", so this lookup ignores case,
    // unlike the exact check on the name column below.
    int tenant = domain_find_by_name(str("shared.test"));
    ASSERT_GT(tenant, 0);
    EXPECT_EQ(int(domains::rows.all_ids().size()), domains_before + 1);
    // The row made at the start took over the id of the domains document; a second row for it
    // would have made the count differ by 2.
    EXPECT_EQ(domains::rows.object_id(tenant), oid('d'));
    EXPECT_EQ(s(domains::rows.get(tenant, domains::name)), "Shared.Test");
    EXPECT_EQ(int(groups::rows.all_ids().size()), groups_before + 3);
    int sales = groups::rows.find(groups::name, str("sales"));
    ASSERT_GT(sales, 0);
    // The domain column refers to the tenant by its local row id, written as text.
    EXPECT_EQ(s(groups::rows.get(sales, groups::domain)), std::to_string(tenant));
    EXPECT_EQ(groups::rows.object_id(sales), oid('a'));
    EXPECT_EQ(s(groups::rows.get(known, groups::name)), "known");
    int boss = admins::rows.find(admins::name, str("boss"));
    ASSERT_GT(boss, 0);
    EXPECT_EQ(s(admins::rows.get(boss, admins::domain)), std::to_string(tenant));
    EXPECT_EQ(s(admins::rows.get(boss, admins::email)), "boss@shared.test");
    EXPECT_EQ(admins::rows.object_id(boss), oid('g'));
    EXPECT_FALSE(test_log::logged_prefix("Table "));
    // The directory names two aliases and the domain_alias collection repeats one of them. Two
    // rows mean that the repeated one was not added again.
    int alias_rows = 0;
    for (int id : domain_alias::rows.all_ids())
        if (domain_alias::rows.get(id, domain_alias::domain).to_int() == tenant) alias_rows++;
    EXPECT_EQ(alias_rows, 2);
    EXPECT_EQ(domain_find_by_name(str("alias.test")), tenant);

    EXPECT_EQ(count("shared_test find domains ids"), 1);
    EXPECT_EQ(count("shared_test find groups ids"), 1);
    // Groups is read twice, once for ids and once in full, and each find leaves two documents for
    // one getMore.
    EXPECT_EQ(count("shared_test getMore groups"), 2);
    EXPECT_EQ(count("shared_test find groups"), 1);
    EXPECT_EQ(count("shared_test find billdata"), 1);
    // Nothing imported is written back, under either name.
    for (const std::string& c : root.commands) EXPECT_EQ(c.find(" update"), std::string::npos) << c;
    // The two messages carry different names: the one for the table uses the name from the domains
    // document, the one for the references still the database name.
    EXPECT_TRUE(test_log::logged("Shared.Test: Imported table groups"));
    EXPECT_TRUE(test_log::logged("shared_test: Imported references for groups"));
    // Afterwards the tenant's rows are written again.
    std::map<str, str> cells;
    groups::rows.get_row(sales, cells);
    replicate_row_write(str("groups"), sales, cells, groups::rows.object_id(sales));
    root.serve();
    EXPECT_EQ(count("shared_test update"), 1);
}

TEST_F(tenant_import_test, imports_run_one_at_a_time_in_the_order_asked) {
    hold("a_test.domains", {bson_object_id(str("_id"), oid('1')) + bson_string(str("name"), str("a.test"))});
    hold("b_test.domains", {bson_object_id(str("_id"), oid('2')) + bson_string(str("name"), str("b.test"))});
    tenant_import_start(str("a_test"), callback_argument(&called, str("a")));
    tenant_import_start(str("b_test"), callback_argument(&called, str("b")));
    // a_test is already running, so this request joins it and its callback comes before that of b,
    // which was asked for earlier.
    tenant_import_start(str("a_test"), callback_argument(&called, str("a2")));
    // Only the first import's query is out.
    EXPECT_EQ(int(mongodb_client_for(str("@")).pending.size()), 1);
    EXPECT_TRUE(tenant_import_pending(str("b_test")));
    root.serve();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a2", "b"}));
    // Folds runs of the same database into one entry. Had the two imports overlapped, a_test would
    // turn up again after b_test and the list would be longer than two.
    std::vector<std::string> databases;
    for (const std::string& c : root.commands) {
        std::string d = c.substr(0, c.find(' '));
        if (databases.empty() || databases.back() != d) databases.push_back(d);
    }
    EXPECT_EQ(databases, (std::vector<std::string>{"a_test", "b_test"}));
    int a = domains::rows.find(domains::name, str("a.test")), b = domains::rows.find(domains::name, str("b.test"));
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    // The second import wrote the id into its own row, not into the row of the first.
    EXPECT_EQ(domains::rows.object_id(b), oid('2'));
}

TEST_F(tenant_import_test, an_unknown_name_or_a_refused_find_still_ends_the_import) {
    tenant_import_start(str("nowhere"), callback_argument(&called, str("done")));
    mongodb_client& c = mongodb_client_for(str("@"));
    // Every find answered with an error: each table ends as if empty.
    int answered = 0;
    // The callbacks queue further finds, so the list is read afresh on each round and the loop
    // ends only when the import asks for nothing more.
    while (!c.pending.empty()) {
        mongodb_request r = c.pending.front();
        c.pending.erase(c.pending.begin());
        r.callback(r.context, bson_document(bson_double(str("ok"), 0) + bson_string(str("errmsg"), str("no"))));
        answered++;
    }
    // An error opens no cursor, so these are finds alone, without a getMore. The number follows
    // from the set of tables the import asks for and changes with it.
    EXPECT_EQ(answered, 58);
    EXPECT_EQ(calls, (std::vector<std::string>{"done"}));
    // The directory from SetUp lists this alias for shared_test, which was not imported here; a
    // result of 0 or less means no tenant was found.
    EXPECT_LE(domain_find_by_name(str("alias.test")), 0);
    // With no domains document to rename it, the tenant is still logged under the name it was
    // asked for.
    EXPECT_TRUE(test_log::logged("nowhere: Imported table billdata"));
}

}  // namespace

}  // namespace tenant_import_test
