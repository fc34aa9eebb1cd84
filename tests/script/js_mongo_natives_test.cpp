// system.mongoInsert through the system's MongoDB client "@" against the
// stand-in: the script's object arrives as a BSON document and the reply
// reaches the callback; without the client nothing is sent.
#include "clients/mongodb_client.h"
#include "calls/call_objects.h"
#include "integrations/rootdb/root_naming.h"
#include "script/js_mongo_natives.h"
#include "tests/common/python_peer.h"
#include "tests/script/script_test_util.h"
#include "calls/call_records.h"
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

class mongo_script_test : public script_engine_test {
protected:
    pid_t peer = 0;
    void TearDown() override {
        // The clients are dropped while their server process still runs.
        mongodb_clients_clear();
        python_peer::stop(peer);
        script_engine_test::TearDown();
    }
};

// The object mixes a string, an integer, a nested boolean and an array with a fraction, so several
// BSON types are covered by one insert.
const char* script = R"js(
var sent = system.mongoInsert('cdr', { a: 'x', n: 5, o: { b: true }, l: [1, 2.5] },
                              function (r) { console.log('reply ' + r); });
console.log('sent ' + sent);
)js";

}  // namespace

TEST_F(mongo_script_test, a_script_inserts_through_the_system_client) {
    int call = cobjs.new_row();
    // No client "@" exists yet, so the insert returns false at once.
    js_call_context_run(1, 2, call, str(script), str("ivrnode.js"));
    EXPECT_TRUE(test_log::logged("sent false"));

    std::ofstream("mongo_config.json") << "{}";
    std::string program = python_peer::read_file(std::string(QUILM_SOURCE_DIR) + "/tests/e2e/mongodb_stand_in.py");
    int port = python_peer::start(program, peer, "python3-bson");
    ASSERT_GT(port, 0);
    mongodb_client& c = mongodb_client_for(str("@"));
    c.connect(str(("mongodb://127.0.0.1:" + std::to_string(port) + "/pbx").c_str()), nullptr);
    // The connection is completed by serving its socket, so the state is awaited before the script
    // may insert.
    python_peer::serve_until(service_group::mongodb, [&] { return c.state == mongodb_connected; });
    ASSERT_EQ(c.state, mongodb_connected);
    int second = cobjs.new_row();
    js_call_context_run(1, 2, second, str(script), str("ivrnode.js"));
    EXPECT_TRUE(test_log::logged("sent true"));
    python_peer::serve_until(service_group::mongodb, [] { return test_log::logged_prefix("reply "); });
    // The callback gets the reply as JSON text: an object joined to a string would log as [object
    // Object].
    EXPECT_TRUE(test_log::logged("reply {\"n\":1,\"ok\":1}")) << python_peer::read_file("mongo.log");
    // The keys are expected in sorted order, a, l, n, o, although the script wrote a, n, o, l.
    EXPECT_EQ(python_peer::read_file("inserts.txt"),
              "2004 pbx.$cmd cdr {\"a\": \"x\", \"l\": [1, 2.5], \"n\": 5, \"o\": {\"b\": true}}\n");
}

TEST_F(mongo_script_test, a_script_gets_the_database_name_of_a_tenant) {
    // The hook supplies the name rule: capitals become lower case, the dot and the space
    // underscores.
    script_database_name.provide(sanitize_database_name);
    js_call_context_run(1, 2, cobjs.new_row(), str("console.log('db ' + system.mongoDatabase('Shared.Test a'));"),
                        str("ivrnode.js"));
    script_database_name.provide(nullptr);
    EXPECT_TRUE(test_log::logged("db shared_test_a"));
}
