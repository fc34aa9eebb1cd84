/*
 * Feeds batches of directory documents to the tenant directory and checks the pages, the alias
 * lookup and the count that come out. Most tests hand a built reply straight to
 * tenant_directory_on_reply; the last one goes through a real connection to a Python process that
 * serves the documents. The directory, the clients and the load-pending flag are shared by the
 * whole process, so the fixture resets them after each test.
 */
#include "integrations/rootdb/tenant_directory.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/python_peer.h"
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tenant_directory_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Returns bare fields without the document wrapper; batch_reply wraps them when it puts them into
// the array.
str directory_document(const char* database, const char* name, std::vector<str> aliases) {
    return bson_string(str("database"), str(database)) + bson_string(str("name"), str(name)) +
           bson_string_array(str("alias"), aliases);
}

// Shapes a reply as a MongoDB cursor does: the array elements are keyed "0", "1" and so on, and a
// cursor id of 0 says that no more batches follow.
str batch_reply(const char* array, const std::vector<str>& documents, int64_t id) {
    str items;
    for (size_t i = 0; i < documents.size(); i++) items += bson_subdocument(str(int(i)), documents[i], false);
    return bson_document(
        bson_subdocument(str("cursor"), bson_array(str(array), items) + bson_int64(str("id"), id), false) +
        bson_double(str("ok"), 1));
}

class tenant_directory_test : public loaded_dir_test {
protected:
    pid_t peer = 0;
    // The clients are dropped before the process they talk to is stopped, and the base class comes
    // last, after the state built on top of it is gone.
    void TearDown() override {
        tenant_directory_clear();
        mongodb_clients_clear();
        python_peer::stop(peer);
        root_database_set_load_pending(false);
        loaded_dir_test::TearDown();
    }
    // Five databases, e to a, each with its tenant name as its one alias.
    static void five() {
        // The documents arrive in reverse, so the pages can only come out a to e if the directory
        // sorts them.
        std::vector<str> docs;
        for (const char* d : {"e", "d", "c", "b", "a"})
            docs.push_back(directory_document(d, d, {str(d) + str(".test")}));
        tenant_directory_on_reply(str("firstBatch"), batch_reply("firstBatch", docs, 0));
    }
};

TEST_F(tenant_directory_test, pages_walk_the_databases_in_name_order) {
    five();
    // Tenant "x" matches no alias and appears on no page. "c.test" matches one, which is why only
    // that entry carries an id.
    account_rows::add_tenant("x");
    int c = account_rows::add_tenant("c.test");
    // Pages count from 1: page 2 of size 2 skips a and b and shows c and d, and page 3 has just e.
    // The two large cases guard the arithmetic: (65537 - 1) * 65536 is 2^32, which would wrap to 0
    // in 32 bits and show the first page, and 2 * 1073741824 is one more than a signed 32-bit int
    // holds.
    struct {
        int page, size;
        std::string want;
    } cases[] = {
        {0, 2, "[]"},
        {1, 0, "[]"},
        {-1, 2, "[]"},
        {1, -3, "[]"},
        {4, 2, "[]"},
        {2, 2, "[{\"id\":" + std::to_string(c) + ",\"display\":\"c\",\"alias\":[\"c.test\"]},"
               "{\"display\":\"d\",\"alias\":[\"d.test\"]}]"},
        {3, 2, "[{\"display\":\"e\",\"alias\":[\"e.test\"]}]"},
        {65537, 65536, "[]"},
        {2, 1073741824, "[]"},
    };
    for (auto& k : cases) EXPECT_EQ(s(tenant_directory_page(k.page, k.size)), k.want) << k.page << " " << k.size;
    EXPECT_EQ(tenant_directory_count(), 5);
    EXPECT_EQ(s(tenant_directory_database(str("b.test"))), "b");
    // The lookup is exact in case, so "B.test" finds nothing although "b.test" does.
    EXPECT_EQ(s(tenant_directory_database(str("B.test"))), "");
}

TEST_F(tenant_directory_test, documents_merge_escape_and_skip_what_is_no_alias) {
    root_database_set_load_pending(true);
    // Of the three array members only the last counts as an alias: the empty string and the number
    // are passed over. The quotes and the backslash must come out escaped in the page.
    str odd = bson_string(str("database"), str("odd")) + bson_string(str("name"), str("q\"\\")) +
              bson_array(str("alias"), bson_string(str("0"), str("")) + bson_int32(str("1"), 5) +
                                          bson_string(str("2"), str("a\"b")));
    // Database m comes twice: the later name replaces the first and the aliases add up. "none" has
    // no alias and gets no entry, which leaves m, n and odd for the count of 3.
    tenant_directory_on_reply(
        str("firstBatch"),
        batch_reply("firstBatch",
                    {directory_document("m", "first", {str("m.test"), str("both")}),
                     directory_document("n", "", {str("both")}), directory_document("none", "x", {}), odd,
                     directory_document("m", "later", {str("m2.test")})},
                    0));
    EXPECT_FALSE(root_database_load_pending());
    EXPECT_EQ(s(tenant_directory_page(1, 10)),
              "[{\"display\":\"later\",\"alias\":[\"m.test\",\"both\",\"m2.test\"]},"
              "{\"display\":\"\",\"alias\":[\"both\"]},"
              "{\"display\":\"q\\\"\\\\\",\"alias\":[\"a\\\"b\"]}]");
    // Both m and n list this alias; the document read later wins the lookup, though the page still
    // shows it under both.
    EXPECT_EQ(s(tenant_directory_database(str("both"))), "n");
    EXPECT_EQ(tenant_directory_count(), 3);
}

TEST_F(tenant_directory_test, a_reply_without_cursor_or_documents_ends_the_wait) {
    // Three replies that bring nothing: an error, an empty batch at its end, and an empty batch
    // whose cursor id 77 is still open. Each must clear the flag, or a start waiting on it would
    // hang.
    for (const str& reply : {bson_document(bson_double(str("ok"), 0) + bson_string(str("errmsg"), str("no"))),
                             batch_reply("firstBatch", {}, 0), batch_reply("firstBatch", {}, 77)}) {
        root_database_set_load_pending(true);
        tenant_directory_on_reply(str("firstBatch"), reply);
        EXPECT_FALSE(root_database_load_pending());
    }
    EXPECT_EQ(tenant_directory_count(), 0);
}

// The start-up's connection reads every batch of the stand-in's "domains"
// (two at a time) before it lets the start go on.
TEST_F(tenant_directory_test, the_start_up_reads_the_directory_through_the_cursor) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the process is started.
    std::ofstream("mongo_config.json") << R"({"user": "pbx", "password": "pw", "iterations": 4096,
        "collections": {"root.domains": [
          {"database": "a_test", "name": "A", "alias": ["a.test"]},
          {"database": "b_test", "name": "B", "alias": ["b.test", "b2.test"]},
          {"database": "c_test", "name": "C", "alias": ["c.test"]},
          {"database": "d_test", "name": "D", "alias": ["d.test"]},
          {"database": "e_test", "name": "E", "alias": ["e.test"]}]}})";
    std::string program = python_peer::read_file(std::string(QUILM_SOURCE_DIR) + "/tests/e2e/mongodb_stand_in.py");
    int port = python_peer::start(program, peer, "python3-bson");
    ASSERT_GT(port, 0);
    root_database_set_load_pending(true);
    root_database_connect(str(("mongodb://pbx:pw@127.0.0.1:" + std::to_string(port) + "/root").c_str()),
                          tenant_directory_load);
    // Runs the mongodb services until the flag falls; the check after it tells a finished load
    // from a wait that gave up, and prints the log.
    python_peer::serve_until(service_group::mongodb, [] { return !root_database_load_pending(); });
    EXPECT_FALSE(root_database_load_pending()) << python_peer::read_file("mongo.log");
    EXPECT_EQ(tenant_directory_count(), 5);
    EXPECT_EQ(s(tenant_directory_database(str("b2.test"))), "b_test");
    EXPECT_EQ(s(root_database_address()), "127.0.0.1:" + std::to_string(port));
    std::string log = python_peer::read_file("mongo.log");
    // Five documents at two a batch come as 2, 2 and 1: the find brings the first batch and two
    // getMores the rest.
    size_t get_mores = 0;
    for (size_t at = log.find("root.$cmd getMore"); at != std::string::npos; at = log.find("root.$cmd getMore", at + 1))
        get_mores++;
    EXPECT_EQ(get_mores, 2u) << log;
}

}  // namespace

}  // namespace tenant_directory_test
