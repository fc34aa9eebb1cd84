/*
 * Runs row replication against a local Python peer that speaks to the MongoDB client and records
 * the updates and deletes it receives in text files. The outgoing tests connect, start
 * replication, pass rows to the write or remove call, then serve the client until a sign of the
 * last expected command shows up and compare the recorded lines. The import tests need no
 * connection: they call import_row and look at the tables. Hooks, clients and tables are shared by
 * the whole process, so the fixture undoes them after each test.
 */
#include "integrations/rootdb/row_replication.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "config/columns/accesslist.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "storage/replication.h"
#include "storage/table.h"
#include "util/text.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/python_peer.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace row_replication_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Spells the 12-byte id made of c as the peer records it: 'u' is 0x75, giving "75" twelve times.
std::string hex(char c) {
    std::string out;
    for (int i = 0; i < 12; i++) out += "0123456789abcdef"[(c >> 4) & 15], out += "0123456789abcdef"[c & 15];
    return out;
}
// At file level because ready is passed as a plain function. It outlives a test, so connect()
// resets it before it starts a connection.
bool connected = false;
void ready() { connected = true; }

class row_replication_test : public loaded_dir_test {
protected:
    // Stays 0 in tests that don't call connect().
    pid_t peer = 0;
    // Replication and its hooks go first, then the clients, then the peer they talk to, and the
    // base's tables last. A hook left in place would still be called for rows of the next test.
    void TearDown() override {
        row_replication_clear();
        replicate_row.provide(nullptr);
        replicate_row_delete.provide(nullptr);
        mongodb_clients_clear();
        python_peer::stop(peer);
        loaded_dir_test::TearDown();
    }
    // The settings file is written before the peer starts; it makes the peer refuse writes to
    // trunks, which gives the first test an error to wait for. Returns false if the peer gets no
    // port or serving ends before ready was called.
    bool connect() {
        std::ofstream("mongo_config.json") << R"({"refuse": ["trunks"]})";
        std::string program =
            python_peer::read_file(std::string(QUILM_SOURCE_DIR) + "/tests/e2e/mongodb_stand_in.py");
        int port = python_peer::start(program, peer, "python3-bson");
        if (port <= 0) return false;
        connected = false;
        root_database_connect(str(("mongodb://127.0.0.1:" + std::to_string(port) + "/root").c_str()), ready);
        python_peer::serve_until(service_group::mongodb, [] { return connected; });
        return connected;
    }
    static std::vector<std::string> updates() {
        std::vector<std::string> out;
        std::istringstream in(python_peer::read_file("updates.txt"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Calls the replication hook itself with the row's stored cells, so the test decides which
    // rows go out and in what order.
    static void write(const char* table_name, table& t, int id) {
        std::map<str, str> cells;
        t.get_row(id, cells);
        replicate_row_write(str(table_name), id, cells, t.object_id(id));
    }
};

// Ten rows are written and six updates are expected. The extensions row without an account, the
// group without a tenant, the second tenant's trunk and the registrations row leave no line. The
// accesslist row has no tenant either, but goes to the database named in the connection URI.
TEST_F(row_replication_test, rows_go_to_their_tenants_database_as_upserts) {
    ASSERT_TRUE(connect());
    EXPECT_FALSE(root_database_client_registered());
    row_replication_start();
    EXPECT_TRUE(root_database_client_registered());
    int t = account_rows::add_tenant("Shared.Test");
    // Both names come out as shared_test, since the dot turns into an underscore and capitals are
    // lowered. The first tenant keeps the database and the clash is logged.
    int twin = account_rows::add_tenant("shared_test");
    int ext = extensions::rows.new_row(false);
    int user = account_rows::add_account(t, "extensions", ext, {"100"});
    users::rows.set_object_id(user, str('u', 12));
    int orphan = extensions::rows.new_row(false);
    int access = accesslist::rows.new_row(false);
    accesslist::rows.set_object_id(access, str('a', 12));
    int nobody_group = groups::rows.new_row(false);
    int group = groups::rows.new_row(false);
    groups::rows.set(group, groups::domain, str(t), false, false);
    groups::rows.set_object_id(group, str('g', 12));
    int twin_trunk = trunks::rows.new_row(false);
    trunks::rows.set(twin_trunk, trunks::domain, str(twin), false, false);
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(t), false, false);
    trunks::rows.set_object_id(trunk, str('t', 12));

    write("users", users::rows, user);
    write("extensions", extensions::rows, ext);
    write("extensions", extensions::rows, orphan);
    write("domains", domains::rows, t);
    write("accesslist", accesslist::rows, access);
    write("groups", groups::rows, nobody_group);
    write("groups", groups::rows, group);
    write("trunks", trunks::rows, twin_trunk);
    write("registrations", registrations::rows, 1);
    // Written last, so that its refusal in the log can mark the point where the earlier updates
    // have been recorded.
    write("trunks", trunks::rows, trunk);
    python_peer::serve_until(service_group::mongodb, [] {
        return test_log::logged_prefix("Root database: trunks row");
    });
    std::vector<std::string> u = updates();
    ASSERT_EQ(u.size(), 6u) << python_peer::read_file("updates.txt");
    std::string q_user = "{\"q\": {\"_id\": \"" + hex('u') + "\"}, \"u\": {\"$set\": {";
    // rfind with position 0 tests for a prefix. The extensions update carries the same _id as the
    // users update, because an account is one document under its users row's object id.
    EXPECT_EQ(u[0].rfind("shared_test users " + q_user, 0), 0u) << u[0];
    EXPECT_EQ(u[1].rfind("shared_test extensions " + q_user, 0), 0u) << u[1];
    // The query is empty: a tenant's database holds one domains document, so no id is needed to
    // find it.
    EXPECT_EQ(u[2].rfind("shared_test domains {\"q\": {}, ", 0), 0u) << u[2];
    EXPECT_EQ(u[3].rfind("root accesslist {\"q\": {\"_id\": \"" + hex('a') + "\"}", 0), 0u) << u[3];
    EXPECT_EQ(u[4].rfind("shared_test groups {\"q\": {\"_id\": \"" + hex('g') + "\"}", 0), 0u) << u[4];
    EXPECT_EQ(u[4].find("\"domain\""), std::string::npos) << u[4];
    EXPECT_NE(u[4].find("\"upsert\": true"), std::string::npos) << u[4];
    EXPECT_EQ(u[5].rfind("shared_test trunks ", 0), 0u) << u[5];
    EXPECT_TRUE(test_log::logged("Root database: tenants Shared.Test and shared_test share database shared_test"));
    EXPECT_TRUE(test_log::logged("Root database: trunks row " + std::to_string(trunk) + " refused: refused by test"));
}

// Five removals give three lines. The extensions row is passed no id, so its account's is used,
// which works because the users row is still in the table; the orphan has no account to take one
// from, and cobjs adds nothing.
TEST_F(row_replication_test, deleted_rows_leave_the_root_database) {
    ASSERT_TRUE(connect());
    row_replication_start();
    int t = account_rows::add_tenant("del.test");
    int ext = extensions::rows.new_row(false);
    int user = account_rows::add_account(t, "extensions", ext, {"100"});
    users::rows.set_object_id(user, str('u', 12));
    int orphan = extensions::rows.new_row(false);
    int access = accesslist::rows.new_row(false);
    replicate_row_remove(str("extensions"), ext, str());
    replicate_row_remove(str("users"), user, str('u', 12));
    replicate_row_remove(str("extensions"), orphan, str());
    replicate_row_remove(str("accesslist"), access, str('a', 12));
    replicate_row_remove(str("cobjs"), 1, str('c', 12));
    python_peer::serve_until(service_group::mongodb, [] {
        return python_peer::read_file("deletes.txt").find("accesslist") != std::string::npos;
    });
    std::string want = "{\"q\": {\"_id\": \"" + hex('u') + "\"}, \"limit\": 1}";
    EXPECT_EQ(python_peer::read_file("deletes.txt"), "del_test extensions " + want + "\ndel_test users " + want +
                                                         "\nroot accesslist {\"q\": {\"_id\": \"" + hex('a') +
                                                         "\"}, \"limit\": 1}\n");
}

// A known object id updates that row, sets its domain to the importing tenant and leaves cells the
// document lacks, such as code. An unknown id adds a row. A domains document goes to the tenant's
// own row without any id, and a table name that doesn't exist merely has to be survived.
TEST_F(row_replication_test, imports_update_the_row_of_the_object_id_or_make_one) {
    int t = account_rows::add_tenant("imp.test");
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set_object_id(trunk, str('k', 12));
    trunks::rows.set(trunk, trunks::name, str("old"), false, false);
    trunks::rows.set(trunk, column{"code", 4, -1}, str("kept"), false, false);
    import_row(t, str("trunks"), {{str("_id"), str('k', 12)}, {str("name"), str("new")}});
    EXPECT_EQ(s(trunks::rows.get(trunk, trunks::name)), "new");
    EXPECT_EQ(s(trunks::rows.get(trunk, trunks::domain)), std::to_string(t));
    EXPECT_EQ(s(trunks::rows.get(trunk, column{"code", 4, -1})), "kept");
    int before = trunks::rows.row_count();
    import_row(t, str("trunks"), {{str("_id"), str('z', 12)}, {str("name"), str("other")}});
    EXPECT_EQ(trunks::rows.row_count(), before + 1);
    import_row(t, str("domains"), {{str("display"), str("Imported")}});
    EXPECT_EQ(s(domains::rows.get(t, column{"display", 7, -1})), "Imported");
    import_row(t, str("no_such_table"), {{str("x"), str("y")}});
}

// What the trunks' change callback saw of the row, as activation reads it.
std::vector<std::string> activated;
// Reads the cells at the moment of the call, so a template filled in after the save would show up
// as blank. Each call adds an entry, which lets the test count activations too.
void on_trunk_saved(const str&, int id) {
    activated.push_back(std::to_string(id) + " " + s(trunks::rows.get(id, trunks::hru)) + " " +
                        s(trunks::rows.get(id, trunks::hf)) + " " + s(trunks::rows.get(id, trunks::ht)));
}

// An imported trunk is whole when its save activates it, as one made by the
// API, a form, SOAP or a restore: a trunk new here gets a UUID, one that was
// here keeps its identity, and a document's own UUID and templates stay.
TEST_F(row_replication_test, imported_trunks_are_made_whole_before_they_are_activated) {
    // The templates column shows when defaults are filled in. With the document's hf set to own,
    // the other two stay blank, hence " own "; with just ht set, hru and hf still get theirs. The
    // row that had a name but no UUID is not given one.
    int t = account_rows::add_tenant("trunk.test");
    struct {
        const char* what;
        char object_id;
        const char* before;     // the row here: none (null), the import's empty first-pass row (""), or its cells
        const char* document;   // cells beside _id and name, column=value, blank-separated
        const char* uuid;       // "new" for a fresh one, else the one kept
        const char* templates;  // request URI, From, To
    } cases[] = {
        {"a trunk new here", 'n', nullptr, "", "new", "{request-uri} {from} {to}"},
        {"the first pass's empty row", 'p', "", "", "new", "{request-uri} {from} {to}"},
        {"a document with its own UUID and From", 'd', nullptr, "uuid=doc-uuid hf=own", "doc-uuid", " own "},
        {"a row here before without a UUID", 's', "name=old", "", "", "{request-uri} {from} {to}"},
        {"a row here before with a UUID", 'k', "name=old uuid=row-uuid", "ht=to", "row-uuid",
         "{request-uri} {from} to"},
    };
    trunks::rows.set_change_callback(on_trunk_saved);
    for (const auto& c : cases) {
        str object_id(c.object_id, 12);
        // Tests the pointer, not the text: an empty string still makes a row, just without cells.
        if (c.before) {
            int row = trunks::rows.new_row(false);
            trunks::rows.set_object_id(row, object_id);
            for (const str& pair : str_split(str(c.before), ' ', -1))
                if (!pair.empty())
                    trunks::rows.set(row, column_named(trunks::rows, pair.field(0, '=')), pair.field(1, '='),
                                     false, false);
        }
        std::map<str, str> document{{str("_id"), object_id}, {str("name"), str(c.what)}};
        for (const str& pair : str_split(str(c.document), ' ', -1))
            if (!pair.empty()) document[pair.field(0, '=')] = pair.field(1, '=');
        // Drops whatever preparing the row may have recorded, so that what follows comes from the
        // import.
        activated.clear();
        import_row(t, str("trunks"), document);
        // The case's description doubles as the imported name, so the row is found the same way
        // whether it was added or updated.
        int id = trunks::rows.find(trunks::name, str(c.what));
        ASSERT_GT(id, 0) << c.what;
        EXPECT_EQ(s(trunks::rows.get(id, trunks::name)), c.what);
        if (std::string(c.uuid) == "new") EXPECT_EQ(trunks::rows.get(id, trunks::uuid).length(), 36) << c.what;
        else EXPECT_EQ(s(trunks::rows.get(id, trunks::uuid)), c.uuid) << c.what;
        // Comparing with a one-element list also demands that the import activates the trunk
        // exactly once.
        EXPECT_EQ(activated, std::vector<std::string>{std::to_string(id) + " " + c.templates}) << c.what;
    }
    // The table outlives this test, and would go on calling on_trunk_saved.
    trunks::rows.set_change_callback(nullptr);
}

}  // namespace

}  // namespace row_replication_test
