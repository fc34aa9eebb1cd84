// The MongoDB client: URLs, states and the wire message; SCRAM-SHA-1 against
// the RFC 5802 and RFC 6070 examples; and a login against the stand-in with
// two hosts, of which one is the primary, that checks our proof and signs
// its final message.
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/python_peer.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>

namespace mongodb_client_test {

namespace {

using test_log::text;

// Lowercase digits, since the expected values below are written that way and compared as text.
std::string hex(const str& bytes) { return text(hex_encode(bytes, false)); }

// Lives outside the fixture because connect() is handed a plain function, which has no test object
// to write to. It must therefore be reset before each login that checks it.
bool connected_called = false;
void on_connected() { connected_called = true; }

class mongodb_client_test : public loaded_dir_test {
protected:
    pid_t peer = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        connected_called = false;
    }
    void TearDown() override {
        python_peer::stop(peer);
        // Clients are kept by key beyond a single test, and "@" is used by two of them. Left in
        // place, the client put into state 42 would be found again by the login test. The fixed
        // nonce outlives its test in the same way.
        mongodb_clients_clear();
        scram_set_test_nonce(str());
        loaded_dir_test::TearDown();
    }
    // The stand-in's two ports, primary first.
    std::pair<int, int> start_stand_in(const std::string& config) {
        std::ofstream("mongo_config.json") << config;
        std::string program = python_peer::read_file(std::string(QUILM_SOURCE_DIR) + "/tests/e2e/mongodb_stand_in.py");
        EXPECT_FALSE(program.empty());
        python_peer::start(program, peer, "python3-bson");
        // Both stay 0 when ports.txt is missing or empty, so callers assert that the primary's
        // port is above 0 before building a URL.
        int primary = 0, secondary = 0;
        std::istringstream(python_peer::read_file("ports.txt")) >> primary >> secondary;
        return {primary, secondary};
    }
};

}  // namespace

TEST_F(mongodb_client_test, urls_give_credentials_hosts_and_database) {
    struct row {
        const char *url, *user, *password, *database, *hosts;
    };
    // Without a slash the database is "pbx", but a slash with nothing before the "?" gives an
    // empty one. A user without a password counts as no credentials. With "u:p@ss@" the password
    // ends at the first "@" and the hosts start after the last.
    const row rows[] = {
        {"mongodb://u:p@127.0.0.1,127.0.0.2:27018/db?x=1", "u", "p", "db", "127.0.0.1 127.0.0.2:27018"},
        {"mongodb://127.0.0.1", "", "", "pbx", "127.0.0.1"},
        {"mongodb://127.0.0.1/?x=1", "", "", "", "127.0.0.1"},
        {"mongodb://u@127.0.0.1", "", "", "pbx", "127.0.0.1"},
        {"mongodb://u:p@ss@127.0.0.1", "u", "p", "pbx", "127.0.0.1"},
    };
    for (const row& r : rows) {
        // The URL doubles as the key, so each row gets a fresh client; connect() on one that is
        // already connecting would leave its hosts unchanged.
        mongodb_client& c = mongodb_client_for(str(r.url));
        c.connect(str(r.url), nullptr);
        std::string hosts;
        for (const str& h : c.hosts) hosts += (hosts.empty() ? "" : " ") + text(h);
        EXPECT_EQ(text(c.user), r.user) << r.url;
        EXPECT_EQ(text(c.password), r.password) << r.url;
        EXPECT_EQ(text(c.database), r.database) << r.url;
        EXPECT_EQ(hosts, r.hosts) << r.url;
        EXPECT_EQ(text(c.state_name()), "connecting") << r.url;
    }
    mongodb_client& first = mongodb_client_for(str(rows[0].url));
    EXPECT_EQ(first.host_links.size(), 2u);
    // The hello goes to both hosts at once: the primary is not known yet.
    ASSERT_EQ(first.pending.size(), 1u);
    EXPECT_TRUE(first.pending[0].sent);
    // A second connect() with another URL changes nothing: the two hosts of the first row remain,
    // not the single new one.
    first.connect(str("mongodb://127.0.0.9"), nullptr);
    EXPECT_EQ(first.hosts.size(), 2u);
}

TEST_F(mongodb_client_test, states_status_and_messages) {
    mongodb_client& c = mongodb_client_for(str("@"));
    // "request" is the number the next request will get, so an unused client shows 1.
    EXPECT_EQ(text(c.status_json(str("@"))), "{\"id\":\"@\",\"request\":1,\"state\":\"init\",\"pending\":0,\"sent\":0}");
    // The scheme must be "mongodb", so this fails at once. The logged URL keeps the user but masks
    // the password.
    c.connect(str("mongo://u:secret@h"), nullptr);
    EXPECT_EQ(text(c.state_name()), "failed");
    EXPECT_TRUE(test_log::logged("Cannot connect to scheme in URL mongo://u:****@h"));
    c.state = 42;
    EXPECT_EQ(text(c.state_name()), "unknown");
    // Four little-endian 32-bit numbers, then the body: 0x12 is 18, the 16 header bytes plus 2 for
    // "ab"; then id 1, 0, and d4 07, which is 0x07d4 or 2004.
    EXPECT_EQ(hex(mongodb_wire_message(1, 2004, str("ab"))), "1200000001000000" "00000000" "d4070000" "6162");
    // A request waits while the client is not connected; its message starts
    // with the length, the id, 0 and 2004.
    mongodb_client& d = mongodb_client_for(str("d"));
    d.run_command(str("pbx.$cmd"), bson_document(bson_int32(str("ping"), 1)));
    ASSERT_EQ(d.pending.size(), 1u);
    EXPECT_EQ(d.pending[0].request_id, 1);
    // The 16 header bytes make 32 hex digits; skipping 8 drops the length, which depends on the
    // BSON body.
    EXPECT_EQ(hex(d.pending[0].message.left(16)).substr(8), "0100000000000000d4070000");
    EXPECT_FALSE(d.pending[0].sent);
}

TEST_F(mongodb_client_test, scram_matches_the_published_examples) {
    struct pbkdf2_row {
        int iterations;
        const char* hex;
    };
    // RFC 6070.
    const pbkdf2_row rows[] = {{1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
                               {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
                               {4096, "4b007901b765489abead49d926f721d065a429c1"}};
    for (const pbkdf2_row& r : rows)
        EXPECT_EQ(hex(scram_salted_password(str("password"), str("salt"), r.iterations)), r.hex);
    // RFC 5802 section 5.
    str salt = base64_decode(str("QSXCR+Q6sek8bf92"));
    scram_key_set k = scram_keys(str("pencil"), salt, 4096);
    // The signed text is three messages joined by commas: the client's first without its "n,,"
    // prefix, the server's first, and the client's last without its proof. "biws" is that prefix
    // in base64. One differing byte changes both signatures.
    str auth = str("n=user,r=fyko+d2lbbFgONRv9qkxdawL,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,"
                   "s=QSXCR+Q6sek8bf92,i=4096,c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j");
    EXPECT_EQ(text(scram_client_proof(k.salted_password, auth)), "v0F8c0Ex4T9SZClXTaP5Q+WH7Ar=");
    EXPECT_TRUE(scram_server_signature_ok(k.server_key, auth, str("rmF9pqV8S7suAoZWja4dJRkFsKQ=")));
    // The same signature without its closing "=" is refused.
    EXPECT_FALSE(scram_server_signature_ok(k.server_key, auth, str("rmF9pqV8S7suAoZWja4dJRkFsKQ")));
    // Values are cut at the first "=" only, so the salt keeps its own padding; a part with no "="
    // yields no entry.
    str payload = bson_document(bson_binary(str("payload"), 0, str("r=abc,s=c2FsdA==,i=7,junk")));
    auto a = mongodb_scram_attributes(payload);
    EXPECT_EQ(text(a[str("s")]), "c2FsdA==");
    EXPECT_EQ(text(a[str("i")]), "7");
    EXPECT_EQ(a.count(str("junk")), 0u);
}

TEST_F(mongodb_client_test, server_first_replies_that_end_the_login) {
    // Fixed so that the replies below can be written in advance: a valid server nonce begins with
    // the client's, here followed by "x".
    scram_set_test_nonce(str("NONCENONCENONCENONCENONC"));
    struct row {
        const char* what;
        str reply;
        const char* line;
    };
    auto first = [](const char* text) {
        return bson_document(bson_int32(str("conversationId"), 1) + bson_bool(str("done"), false) +
                             bson_binary(str("payload"), 0, str(text)) + bson_double(str("ok"), 1));
    };
    // The iteration rows carry a valid nonce, so only the count can be the reason for failing. A
    // reply without payload is treated as one with an empty nonce.
    const row rows[] = {
        {"foreign nonce", first("r=OTHER,s=c2FsdA==,i=4096"),
         "c: Received wrong random (\"OTHER\" != \"NONCENONCENONCENONCENONC\")"},
        {"no payload", bson_document(bson_double(str("ok"), 1)),
         "c: Received wrong random (\"\" != \"NONCENONCENONCENONCENONC\")"},
        {"iterations too many", first("r=NONCENONCENONCENONCENONCx,s=c2FsdA==,i=1000001"), "c: Authentication failed"},
        {"iterations 0", first("r=NONCENONCENONCENONCENONCx,s=c2FsdA==,i=0"), "c: Authentication failed"},
        {"refused", bson_document(bson_double(str("ok"), 0) + bson_string(str("errmsg"), str("no"))),
         "c: Authentication failed"},
    };
    for (const row& r : rows) {
        // Several rows expect the same line under the same key "c", so an earlier row's log or
        // failed client could otherwise decide a later row.
        log_clear();
        mongodb_clients_clear();
        mongodb_client& c = mongodb_client_for(str("c"));
        // No server takes part: the state is set by hand and the reply passed in directly.
        // start_login() comes first, as the reply is checked against the nonce of the login under
        // way.
        c.state = mongodb_authentication;
        c.start_login();
        c.scram_server_first(r.reply);
        EXPECT_EQ(text(c.state_name()), "failed") << r.what;
        EXPECT_TRUE(test_log::logged(r.line)) << r.what;
    }
}

TEST_F(mongodb_client_test, logs_in_at_the_primary_of_two_hosts) {
    // The comma and "=" in the user name are separators in SCRAM messages, so the login succeeds
    // only if they are escaped there. The comma must not split the URL's host list either.
    auto [primary, secondary] = start_stand_in(R"({"user":"a,b=c","password":"pw","iterations":4096})");
    ASSERT_GT(primary, 0);
    // The secondary is listed first, so a client that simply took the first host would fail.
    std::string url = "mongodb://a,b=c:pw@127.0.0.1:" + std::to_string(secondary) + ",127.0.0.1:" +
                      std::to_string(primary) + "/calls";
    mongodb_client& c = mongodb_client_for(str("@"));
    c.connect(str(url.c_str()), on_connected);
    // Sent before the login: it must wait until the client is connected.
    c.run_command(str("calls.$cmd"),
                  bson_document(bson_string(str("insert"), str("cdr")) +
                                bson_array(str("documents"), bson_subdocument(str("0"), bson_string(str("k"), str("v")), false))));
    // A running count that other tests may have raised, hence compared by difference.
    int derived = scram_derivation_count();
    // The stand-in opens the file before it writes the line: the line's end
    // says the insert is there.
    python_peer::serve_until(service_group::mongodb, [&] {
        std::string inserts = python_peer::read_file("inserts.txt");
        return !inserts.empty() && inserts.back() == '\n';
    });
    std::string ours;
    for (const std::string& t : test_log::texts())
        if (t.rfind("@:", 0) == 0) ours += t + "\n";
    EXPECT_EQ(text(c.state_name()), "connected") << python_peer::read_file("mongo.log") << ours;
    EXPECT_TRUE(connected_called);
    // Once the primary is known, the link to the other host is dropped.
    EXPECT_EQ(c.host_links.size(), 1u);
    EXPECT_EQ(text(c.host_links.begin()->first), "127.0.0.1:" + std::to_string(primary));
    EXPECT_EQ(scram_derivation_count(), derived + 1);
    EXPECT_EQ(python_peer::read_file("inserts.txt"), "2004 calls.$cmd cdr {\"k\": \"v\"}\n");
    std::string log = python_peer::read_file("mongo.log");
    EXPECT_NE(log.find("proof ok"), std::string::npos) << log;
    EXPECT_NE(log.find("primary 2 calls.$cmd insert"), std::string::npos) << log;
    EXPECT_EQ(log.find("secondary 2"), std::string::npos) << log;
    EXPECT_TRUE(test_log::logged("@: Authentication successful"));
    EXPECT_EQ(text(c.local_address()), "127.0.0.1");
    // The insert's file can be complete before its answer arrives, and the status below expects
    // nothing pending.
    python_peer::serve_until(service_group::mongodb, [&] { return c.pending.empty(); });
    // The secondary's answer to the hello may come before or after the primary's.
    std::string status = text(c.status_json(str("@")));
    // Next number 5 means four requests were made: one hello shared by both hosts, the insert, and
    // two login steps.
    EXPECT_EQ(status.rfind("{\"id\":\"@\",\"request\":5,\"state\":\"connected\",\"pending\":0,\"sent\":", 0), 0u)
        << status;
    // Another client with the same credentials at the same server derives no key again.
    mongodb_client& again = mongodb_client_for(str("again"));
    again.connect(str(url.c_str()), nullptr);
    python_peer::serve_until(service_group::mongodb, [&] { return again.state == mongodb_connected; });
    EXPECT_EQ(text(again.state_name()), "connected");
    EXPECT_EQ(scram_derivation_count(), derived + 1);
}

TEST_F(mongodb_client_test, a_wrong_password_or_signature_fails_the_login) {
    // The empty mode pairs a wrong password with an honest server. "badsig" uses the right
    // password, so there the client itself must reject the server's final message.
    for (const char* mode : {"", "badsig"}) {
        python_peer::stop(peer);
        mongodb_clients_clear();
        log_clear();
        unlink("port.txt");
        unlink("ports.txt");
        connected_called = false;
        auto [primary, secondary] =
            start_stand_in(std::string(R"({"user":"u","password":"right","iterations":64,"mode":")") + mode + "\"}");
        ASSERT_GT(primary, 0);
        std::string pass = *mode ? "right" : "wrong";
        std::string url = "mongodb://u:" + pass + "@127.0.0.1:" + std::to_string(primary);
        mongodb_client& c = mongodb_client_for(str("x"));
        c.connect(str(url.c_str()), on_connected);
        python_peer::serve_until(service_group::mongodb, [&] { return c.state == mongodb_failed; });
        EXPECT_EQ(text(c.state_name()), "failed") << mode << python_peer::read_file("mongo.log");
        EXPECT_FALSE(connected_called) << mode;
        if (!*mode) {
            EXPECT_TRUE(test_log::logged("x: Authentication failed"));
        }
    }
}

}  // namespace mongodb_client_test
