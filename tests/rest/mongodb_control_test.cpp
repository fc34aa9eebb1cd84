// /rest/system/mongodb: the clients' states, connect, close, insert and
// removal by a system administrator; "@" stays while the replication uses it.
#include "clients/mongodb_client.h"
#include "rest/mongodb_control.h"
#include "storage/replication.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace mongodb_control_test {

namespace {

using test_log::logged;

void ignore_row(const str&, int, const std::map<str, str>&, const str&) {}

class mongodb_control_test : public rest_test {
protected:
    void TearDown() override {
        replicate_row.provide(nullptr);
        mongodb_clients_clear();
        rest_test::TearDown();
    }
};

TEST_F(mongodb_control_test, lists_drives_and_removes_clients) {
    sign_in(session_level_tenant, 0, tenant("a.test"));
    EXPECT_EQ(get("/rest/system/mongodb").status, 403);
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/system/mongodb").body, "[]");
    mongodb_client_for(str("s1"));
    EXPECT_EQ(get("/rest/system/mongodb").body,
              "[{\"id\":\"s1\",\"request\":1,\"state\":\"init\",\"pending\":0,\"sent\":0}]");
    EXPECT_EQ(post("/rest/system/mongodb", "{\"id\":\"s1\",\"action\":\"close\"}").body, "true");
    // "eA==" is one byte: sent as it is, the answer not awaited.
    EXPECT_EQ(post("/rest/system/mongodb", "{\"id\":\"s1\",\"action\":\"insert\",\"collection\":\"x.$cmd\","
                                           "\"document\":\"eA==\"}").body,
              "true");
    EXPECT_NE(get("/rest/system/mongodb").body.find("\"request\":2,"), std::string::npos);
    EXPECT_EQ(post("/rest/system/mongodb", "{\"id\":\"s1\",\"action\":\"connect\",\"url\":\"http://x/\"}").body,
              "true");
    EXPECT_NE(get("/rest/system/mongodb").body.find("\"state\":\"failed\""), std::string::npos);
    struct {
        const char* method;
        const char* target;
        const char* body;
    } unsupported[] = {
        {"POST", "/rest/system/mongodb", "{\"id\":\"none\",\"action\":\"close\"}"},
        {"POST", "/rest/system/mongodb", "{\"id\":\"s1\",\"action\":\"drop\"}"},
        {"DELETE", "/rest/system/mongodb", ""},
        {"PUT", "/rest/system/mongodb", ""},
    };
    for (auto& u : unsupported) EXPECT_EQ(call(u.method, u.target, u.body).status, 404) << u.method << u.body;
    EXPECT_TRUE(logged("REST: Unsupported call for mongodb: PUT /rest/system/mongodb"));
    EXPECT_EQ(call("DELETE", "/rest/system/mongodb?id=s1").body, "true");
    EXPECT_EQ(get("/rest/system/mongodb").body, "[]");
}

TEST_F(mongodb_control_test, the_root_client_stays_while_the_replication_uses_it) {
    sign_in(session_level_root);
    mongodb_client_for(str("@"));
    root_database_client_set_present(true);
    replicate_row.provide(ignore_row);
    EXPECT_EQ(call("DELETE", "/rest/system/mongodb?id=%40").status, 409);
    EXPECT_EQ(mongodb_clients().count(str("@")), 1u);
    replicate_row.provide(nullptr);
    EXPECT_EQ(call("DELETE", "/rest/system/mongodb?id=%40").body, "true");
    EXPECT_EQ(mongodb_clients().count(str("@")), 0u);
    EXPECT_FALSE(root_database_client_registered());
}

}  // namespace

}  // namespace mongodb_control_test
